#include "Services/Pairs/Runtime/PairCaptureRuntime.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "Services/Foundation/Text/Identifiers.h"
#include "Services/Foundation/Threading/ObserverList.h"
#include "Services/Foundation/Threading/OwnedDeadlineTimer.h"
#include "Services/Pairs/Capture/PairCaptureCoordinator.h"
#include "Services/Pairs/Observation/WindowsPairObservationService.h"
#include "Services/Pairs/Store/PairCaptureStore.h"
#include "platform/core/Clock.h"
#include "platform/core/ClockWaits.h"

namespace murmurquill::pairs {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::array<std::chrono::seconds, 4> retryDelays = {std::chrono::seconds(1), std::chrono::seconds(5),
                                                             std::chrono::seconds(30), std::chrono::seconds(120)};
constexpr std::chrono::seconds heartbeatInterval{60};

class FunctionItem final : public ISerialWorkItem {
 public:
  explicit FunctionItem(std::function<void()> f) : f_(std::move(f)) {}
  void run() override { f_(); }

 private:
  std::function<void()> f_;
};

PairCaptureDiagnostic runtimeDiagnostic(std::string status, std::string reason, std::int64_t attempt) {
  PairCaptureDiagnostic d;
  d.stage = "runtime";
  d.status = std::move(status);
  d.reason = std::move(reason);
  d.attempt = attempt;
  return d;
}

}  // namespace

struct PairCaptureRuntime::State final : ISerialExecutor,
                                         ITextMutationObserver,
                                         ITextMutationSource,
                                         IPairCaptureDiagnosticObserver,
                                         std::enable_shared_from_this<State> {
  PairCaptureContext context;
  std::filesystem::path databasePath;
  PairObservationServiceFactory observationFactory;
  std::shared_ptr<PairCaptureTelemetry> telemetry;
  IAccessTokenProvider* tokens = nullptr;
  std::string restBase;
  std::weak_ptr<IPairDictionaryFeed> dictionary;

  // Worker only.
  std::unique_ptr<PairCaptureStore> store;
  std::unique_ptr<DictationPairUploader> uploader;
  std::unique_ptr<IPairObservationService> observation;
  std::shared_ptr<PairCaptureCoordinator> coordinator;
  ObserverConnection storeDiagnostics;
  std::map<std::string, DictationObservationContext> pendingCaptureRequests;
  bool suspended = false;
  bool recovering = false;
  std::uint64_t attempts = 0;
  Clock::time_point nextAttemptAt = platform::steadyNow();
  Clock::time_point recoveryTickAt{};

  ObserverList<ITextMutationObserver> mutationObservers;
  mutable std::mutex mutex;
  std::condition_variable ended;
  std::size_t queued = 0;    // items posted and not yet finished
  bool stopped = false;      // set by the shutdown item; the queue then runs dry and ends
  bool tornDown = false;     // the components are gone; later posts are dropped
  bool finished = false;     // the teardown has returned
  bool shutdownRequested = false;

  // The runtime sleeps for hours between a build attempt and the next dictation: its items run on
  // the pool in order, and its next attempt or heartbeat is a shared deadline.
  OwnedDeadlineTimer<State> worker;

  // Runs one posted item, then what is due after it; the last item after the shutdown tears down.
  class RuntimeItem final : public ISerialWorkItem {
   public:
    RuntimeItem(std::weak_ptr<State> state, std::unique_ptr<ISerialWorkItem> item)
        : state_(std::move(state)), item_(std::move(item)) {}
    ~RuntimeItem() override {
      // Dropped unrun (an executor that stopped): it no longer counts as queued.
      if (item_) {
        if (const auto state = state_.lock()) state->finishItem(false);
      }
    }
    void run() override {
      const auto state = state_.lock();
      if (!state) return;
      state->runItem(std::move(item_));
    }

   private:
    std::weak_ptr<State> state_;
    std::unique_ptr<ISerialWorkItem> item_;
  };

  // ISerialExecutor.
  void post(std::unique_ptr<ISerialWorkItem> item) override { (void)postCounted(std::move(item)); }
  // False when the item was dropped: posted after the teardown, or no thread could run it.
  bool postCounted(std::unique_ptr<ISerialWorkItem> item) {
    if (!item) return false;
    {
      std::lock_guard guard(mutex);
      if (tornDown) return false;  // the item is destroyed unrun here, after the lock
      ++queued;
    }
    try {
      worker.executor().post(std::make_unique<RuntimeItem>(weak_from_this(), std::move(item)));
    } catch (const std::system_error&) {
      report(runtimeDiagnostic("failed", "executor_unavailable", 0));
      return false;
    }
    return true;
  }
  bool isCurrent() const override { return worker.executor().isCurrent(); }
  bool postTask(std::function<void(State&)> task) {
    std::weak_ptr<State> weak = weak_from_this();
    return postCounted(std::make_unique<FunctionItem>([weak, task = std::move(task)] {
      if (auto self = weak.lock()) task(*self);
    }));
  }

  // ITextMutationObserver: text delivery's thread.
  void onTextMutation(const TextMutationEvent& event) override {
    postTask([event](State& s) { s.handleTextMutation(event); });
  }
  // ITextMutationSource: the coordinator subscribes here.
  ObserverConnection addObserver(const std::weak_ptr<ITextMutationObserver>& observer) override {
    return mutationObservers.add(observer);
  }
  // IPairCaptureDiagnosticObserver: the store's worker.
  void onDiagnostic(const PairCaptureDiagnostic& diagnostic) override {
    postTask([diagnostic](State& s) { s.telemetry->reportDiagnostic(diagnostic); });
  }

  void report(const PairCaptureDiagnostic& d) { telemetry->reportDiagnostic(d); }

  void skipped(const DictationObservationContext& request) {
    PairSkipDetails details;
    details.sourcePageState = "not_requested";
    telemetry->reportCaptureSkipped(request, "unknown", "unknown", "runtime_unavailable", std::move(details));
  }

  void handleTextMutation(const TextMutationEvent& event) {
    const std::string dictationId = formatUuid(event.sessionId);
    if (event.kind == TextMutationKind::deliveryStarted && event.pairContext && !suspended) {
      PairCaptureDiagnostic accepted;
      accepted.stage = "accepted";
      accepted.status = "ok";
      accepted.reason = "none";
      accepted.dictationId = dictationId;
      accepted.audioId = event.pairContext->audioId;
      report(accepted);
      if (!coordinator && !pendingCaptureRequests.contains(dictationId)) {
        // A lost end event must not grow this for the account's lifetime.
        if (pendingCaptureRequests.size() >= maxPendingRuntimeInsertions) {
          skipped(*event.pairContext);
          return;
        }
        pendingCaptureRequests.emplace(dictationId, *event.pairContext);
      }
    }
    if (event.kind == TextMutationKind::deliveryCancelled) {
      PairCaptureDiagnostic abandoned;
      abandoned.stage = "abandoned";
      abandoned.status = "ok";
      abandoned.reason = "none";
      abandoned.dictationId = dictationId;
      report(abandoned);
    }
    if (const auto pending = pendingCaptureRequests.find(dictationId); pending != pendingCaptureRequests.end()) {
      if (event.kind == TextMutationKind::deliveryFinished) {
        skipped(pending->second);
        pendingCaptureRequests.erase(pending);
      } else if (event.kind == TextMutationKind::deliveryCancelled) {
        pendingCaptureRequests.erase(pending);
      }
      return;
    }
    mutationObservers.notify(&ITextMutationObserver::onTextMutation, event);
  }

  std::unique_ptr<IPairObservationService> makeObservation() {
    auto service = observationFactory ? observationFactory() : std::make_unique<WindowsPairObservationService>();
    if (!service || !service->isAvailable()) throw std::runtime_error("Observation service unavailable");
    return service;
  }

  Clock::time_point delayAfter(std::uint64_t failures) const {
    return platform::steadyNow() + retryDelays[static_cast<std::size_t>(std::min<std::uint64_t>(failures, 3))];
  }

  void buildAttempt() {
    ++attempts;
    std::string stage = "observation_init";
    try {
      observation = makeObservation();
      stage = "store_init";
      store = std::make_unique<PairCaptureStore>(
          databasePath, context, std::weak_ptr<IPairCaptureDiagnosticObserver>(shared_from_this()), storeDiagnostics);
      if (tokens != nullptr) uploader = std::make_unique<DictationPairUploader>(*store, *tokens, restBase, dictionary);
      stage = "coordinator_init";
      coordinator =
          PairCaptureCoordinator::create(*this, *this, *observation, *store, *telemetry, context, uploader.get());
      report(runtimeDiagnostic(attempts == 1 ? "ok" : "recovered", "none", static_cast<std::int64_t>(attempts)));
    } catch (...) {
      storeDiagnostics.reset();
      if (observation) observation->stop();
      uploader.reset();
      observation.reset();
      store.reset();
      // The delay counts from the failure, before anyone hears of it.
      nextAttemptAt = delayAfter(attempts - 1);
      report(runtimeDiagnostic(attempts == 1 ? "failed" : "retrying", stage, static_cast<std::int64_t>(attempts)));
    }
  }

  void checkObservationLoss() {
    if (!coordinator || recovering || !coordinator->observationLost()) return;
    if (observation) observation->stop();
    recovering = true;
    attempts = 0;
    const auto now = platform::steadyNow();
    nextAttemptAt = now + retryDelays[0];
    recoveryTickAt = now + heartbeatInterval;
  }

  void rebuildAttempt() {
    try {
      auto replacement = makeObservation();
      coordinator->rebindObservation(*replacement);
      observation = std::move(replacement);
      recovering = false;
      ++attempts;
      report(runtimeDiagnostic("recovered", "none", static_cast<std::int64_t>(attempts)));
    } catch (...) {
      ++attempts;
      nextAttemptAt = delayAfter(attempts);
      report(runtimeDiagnostic("retrying", "observation_init", static_cast<std::int64_t>(attempts)));
    }
  }

  void handleSuspend(const std::string& reason) {
    suspended = true;
    if (coordinator) coordinator->suspend(reason);
  }
  void handleResume() {
    suspended = false;
    if (coordinator) coordinator->resume();
  }
  void handleShutdown(const std::string& reason) {
    if (uploader) uploader->stop();
    storeDiagnostics.reset();
    handleSuspend(reason);
    // The closing work is queued; nothing heard or answered from now on is, so the queue ends.
    if (coordinator) coordinator->detach();
    std::lock_guard guard(mutex);
    stopped = true;
  }

  void afterItem() {
    bool isStopped = false;
    {
      std::lock_guard guard(mutex);
      isStopped = stopped;
    }
    if (isStopped) return;
    checkObservationLoss();
    if (suspended) return;
    const auto now = platform::steadyNow();
    if (recovering && now >= recoveryTickAt) {
      PairObservationEvent heartbeat;
      heartbeat.kind = PairObservationKind::minuteTick;
      coordinator->onObservation(heartbeat);
      recoveryTickAt = now + heartbeatInterval;
    }
    if (now < nextAttemptAt) return;
    if (recovering) {
      rebuildAttempt();
    } else if (!coordinator) {
      buildAttempt();
    }
  }

  void runItem(std::unique_ptr<ISerialWorkItem> item) {
    try {
      if (item) item->run();
      afterItem();
    } catch (...) {
      report(runtimeDiagnostic("failed", "component_init", 0));
    }
    item.reset();
    finishItem(true);
  }

  // On the executor, or on the thread that destroyed an item unrun.
  void finishItem(bool onExecutor) {
    bool tearDown = false;
    {
      std::lock_guard guard(mutex);
      --queued;
      if (stopped && queued == 0 && !tornDown) {
        tornDown = true;
        tearDown = true;
      }
    }
    if (tearDown) {
      teardown();
      return;
    }
    if (onExecutor) armForNextDue();
  }

  // The next attempt or heartbeat, as the shared deadline; none while suspended or stopped.
  void armForNextDue() {
    std::optional<Clock::time_point> deadline;
    {
      std::lock_guard guard(mutex);
      if (stopped) {
        deadline.reset();
      } else if (!suspended) {
        if (recovering) {
          deadline = std::min(nextAttemptAt, recoveryTickAt);
        } else if (!coordinator) {
          deadline = nextAttemptAt;
        }
      }
    }
    if (!deadline) {
      worker.cancel();
      return;
    }
    worker.arm(*deadline, weak_from_this(), &State::onDue);
  }

  void onDue() {
    try {
      afterItem();
    } catch (...) {
      report(runtimeDiagnostic("failed", "component_init", 0));
    }
    armForNextDue();
  }

  void teardown() {
    worker.cancel();
    // The coordinator first, then what it used.
    coordinator.reset();
    uploader.reset();
    if (observation) observation->stop();
    if (store) store->shutdown(pairStoreShutdownTimeout);
    observation.reset();
    store.reset();
    {
      std::lock_guard guard(mutex);
      finished = true;
    }
    ended.notify_all();
  }
};

PairCaptureRuntime::PairCaptureRuntime(ITextMutationSource& mutations, IPairEventTransport& transport,
                                       PairCaptureContext context, std::filesystem::path databasePath,
                                       PairObservationServiceFactory observationFactory, IAccessTokenProvider* tokens,
                                       std::string restBase, std::weak_ptr<IPairDictionaryFeed> dictionary)
    : state_(std::make_shared<State>()) {
  state_->tokens = tokens;
  state_->restBase = std::move(restBase);
  state_->dictionary = std::move(dictionary);
  state_->context = std::move(context);
  state_->databasePath = std::move(databasePath);
  state_->observationFactory = std::move(observationFactory);
  state_->telemetry = std::make_shared<PairCaptureTelemetry>(transport, state_->context);
  mutationConnection_ = mutations.addObserver(std::weak_ptr<ITextMutationObserver>(state_));
  // The first build attempt is due at once.
  state_->postTask([](State&) {});
}

PairCaptureRuntime::~PairCaptureRuntime() { shutdown("mq_terminating"); }

void PairCaptureRuntime::suspend(std::string reason) {
  state_->postTask([reason = std::move(reason)](State& s) { s.handleSuspend(reason); });
}

void PairCaptureRuntime::resume() {
  state_->postTask([](State& s) { s.handleResume(); });
}

void PairCaptureRuntime::shutdown(std::string reason) {
  mutationConnection_.reset();
  bool queueIt = false;
  {
    std::lock_guard guard(state_->mutex);
    queueIt = !state_->shutdownRequested;
    state_->shutdownRequested = true;
  }
  if (!queueIt) return;
  if (!state_->postTask([reason = std::move(reason)](State& s) { s.handleShutdown(reason); })) {
    // Nothing can run any more: the components end with the state.
    return;
  }
  std::unique_lock guard(state_->mutex);
  state_->ended.wait(guard, [&] { return state_->finished; });
}

}  // namespace murmurquill::pairs
