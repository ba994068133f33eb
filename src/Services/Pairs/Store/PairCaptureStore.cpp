#include "Services/Pairs/Store/PairCaptureStore.h"

#include <sqlite3.h>

#include <array>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Threading/ObserverList.h"
#include "Services/Foundation/Threading/OwnedDeadlineTimer.h"
#include "Services/Pairs/Store/PairDatabase.h"
#include "platform/core/Clock.h"
#include "platform/core/ClockWaits.h"
#include "platform/core/ExceptionReason.h"

namespace murmurquill::pairs {
namespace {

constexpr std::array<std::chrono::seconds, 4> retryDelays = {std::chrono::seconds(1), std::chrono::seconds(5),
                                                             std::chrono::seconds(30), std::chrono::seconds(120)};

struct Entry {
  PairStoreRequest request;
  std::unique_ptr<IPairStoreCallback> callback;
};

void answerFailed(const PairStoreRequest& request, IPairStoreCallback* callback) {
  if (callback == nullptr) return;
  try {
    callback->complete(
        PairStoreResult{request.requestId, request.operation, PairStoreStatus::failed, request.record, {}});
  } catch (...) {
    // A caller's failure is its own.
  }
}

class FunctionStep final : public ISerialWorkItem {
 public:
  explicit FunctionStep(std::function<void()> step) : step_(std::move(step)) {}
  void run() override { step_(); }

 private:
  std::function<void()> step_;
};

bool isDroppedAtShutdown(PairStoreOperation operation) {
  return operation == PairStoreOperation::repairAndList || operation == PairStoreOperation::purge ||
         operation == PairStoreOperation::listRecent;
}

}  // namespace

struct PairCaptureStore::State : std::enable_shared_from_this<PairCaptureStore::State> {
  std::filesystem::path path;
  PairCaptureContext context;
  ObserverList<IPairCaptureDiagnosticObserver> observers;
  std::mutex mutex;
  std::condition_variable done;
  std::deque<Entry> queue;
  bool stopping = false;
  bool finished = false;
  bool drainQueued = false;
  bool shutdownPostRefused = false;  // logged once
  std::chrono::steady_clock::time_point drainDeadline{};

  // Worker only.
  sqlite3* db = nullptr;
  bool finalFailure = false;
  int attempts = 0;
  bool failedBefore = false;
  bool transactionBegun = false;
  std::chrono::steady_clock::time_point retryAt{};

  // The store waits for hours between dictations: its requests run in order on the pool, and its
  // next open attempt is a shared deadline. Every item holds the state, so a request stuck past
  // the shutdown's wait keeps what it uses.
  OwnedDeadlineTimer<State> worker;

  class Drain final : public ISerialWorkItem {
   public:
    explicit Drain(std::shared_ptr<State> state) : state_(std::move(state)) {}
    void run() override { state_->drain(); }

   private:
    std::shared_ptr<State> state_;
  };

  void publish(PairCaptureDiagnostic diagnostic) {
    observers.notify(&IPairCaptureDiagnosticObserver::onDiagnostic, diagnostic);
  }

  void attemptOpen() {
    ++attempts;
    auto opening = openPairDatabase(path, context);
    PairCaptureDiagnostic diagnostic;
    diagnostic.stage = "store_init";
    diagnostic.reason = opening.reason;
    diagnostic.attempt = attempts;
    diagnostic.errorCode = opening.errorCode;
    if (opening.db != nullptr) {
      db = opening.db;
      diagnostic.status = attempts == 1 ? "ok" : "recovered";
    } else {
      finalFailure = !opening.retryable;
      diagnostic.status = attempts > 1 && opening.retryable ? "retrying" : "failed";
      const auto delay = retryDelays[static_cast<std::size_t>(std::min(attempts - 1, 3))];
      retryAt = platform::steadyNow() + delay;
    }
    publish(std::move(diagnostic));
  }

  // Called with `mutex` held; one drain item stands for however many posts come before it runs.
  // Throws std::system_error when the pool could not start a thread for it: none is queued then,
  // so that the next post tries again (nothing runs on the executor, which was idle).
  void postDrainLocked() {
    if (finished || drainQueued) return;
    drainQueued = true;
    try {
      worker.executor().post(std::make_unique<Drain>(shared_from_this()));
    } catch (...) {
      drainQueued = false;
      throw;
    }
  }

  ~State() {
    // A store whose drain never got a thread (its shutdown's post was refused until the wait ran
    // out) ends here, once nothing holds it: no item runs, so the worker's connection is closed
    // on this thread rather than left open for the rest of the process. What its transaction
    // wrote is kept; a pair still open is closed by the next start's recovery.
    if (db == nullptr) return;
    if (transactionBegun) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    closePairDatabase(db);
  }

  void begin() {
    attemptOpen();
    drain();
  }

  // Runs what waits, one request at a time; then arms the next open attempt, or ends the store
  // once it is stopping and nothing (or nothing in time) is left.
  void drain() {
    std::unique_lock lock(mutex);
    drainQueued = false;
    for (;;) {
      if (finished) return;
      if (db == nullptr && !finalFailure && !stopping && platform::steadyNow() >= retryAt) {
        lock.unlock();
        attemptOpen();
        lock.lock();
        continue;
      }
      if (stopping && (queue.empty() || platform::steadyNow() >= drainDeadline)) break;
      if (queue.empty()) {
        if (db == nullptr && !finalFailure && !stopping) {
          worker.arm(retryAt, weak_from_this(), &State::drain);
        }
        return;
      }
      Entry entry = std::move(queue.front());
      queue.pop_front();
      const bool stoppingBefore = stopping;
      lock.unlock();

      if (stoppingBefore && db != nullptr && !transactionBegun) {
        // What is written while stopping lands in one transaction, so the drain ends fast. The
        // entry is taken first: a begin the database refuses (busy, locked by another program)
        // leaves it to its own statements within the time left, instead of spending the time on
        // begins and dropping every closing pair. One whose write fails too leaves its pair open
        // in the file, where the next start's recovery closes and reports it.
        transactionBegun = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
      }
      PairStoreResult result{
          entry.request.requestId, entry.request.operation, PairStoreStatus::failed, entry.request.record, {}};
      if (db != nullptr) {
        try {
          result = executePairStoreRequest(db, context, entry.request);
        } catch (...) {
          writeRecordingDiagnostic("stage=pair_store_request_failed reason=", platform::currentExceptionKind());
          result = PairStoreResult{
              entry.request.requestId, entry.request.operation, PairStoreStatus::failed, entry.request.record, {}};
        }
      }
      lock.lock();
      if (!stoppingBefore && !stopping && entry.callback) {
        lock.unlock();
        try {
          entry.callback->complete(std::move(result));
        } catch (...) {
          // A caller's failure is its own; the next request still runs.
        }
        entry.callback.reset();
        lock.lock();
      } else {
        lock.unlock();
        entry.callback.reset();
        lock.lock();
      }
    }
    std::deque<Entry> dropped;
    dropped.swap(queue);
    lock.unlock();
    worker.cancel();
    dropped.clear();
    if (transactionBegun) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    closePairDatabase(db);
    db = nullptr;
    lock.lock();
    finished = true;
    lock.unlock();
    done.notify_all();
  }
};

namespace {

std::mutex retiringMutex;
std::weak_ptr<PairCaptureStore::State> retiringStoreState;

}  // namespace

PairCaptureStore::PairCaptureStore(std::filesystem::path path, PairCaptureContext context,
                                   std::weak_ptr<IPairCaptureDiagnosticObserver> observer,
                                   ObserverConnection& connection)
    : state_(std::make_shared<State>()) {
  state_->path = std::move(path);
  state_->context = std::move(context);
  if (!observer.expired()) connection = state_->observers.add(observer);
  std::lock_guard retiringLock(retiringMutex);
  if (const auto retiring = retiringStoreState.lock()) {
    std::lock_guard stateLock(retiring->mutex);
    if (!retiring->finished) {
      state_->publish(PairCaptureDiagnostic{"store_init", "failed", "worker_quarantined", 0, 0, {}, {}, {}, {}});
      throw std::runtime_error("Previous Pair store worker is still retiring");
    }
  }
  state_->worker.executor().post(std::make_unique<FunctionStep>([state = state_] { state->begin(); }));
}

PairCaptureStore::~PairCaptureStore() { shutdown(pairStoreShutdownTimeout); }

// Called with the state's mutex held. A refused thread start is not the shutdown's failure: the
// wait asks again, and a store that never got a thread ends with its state (State's destructor).
void PairCaptureStore::postDrainForShutdownLocked() noexcept {
  try {
    state_->postDrainLocked();
  } catch (...) {
    if (!state_->shutdownPostRefused) {
      state_->shutdownPostRefused = true;
      writeRecordingDiagnostic("stage=pair_store_drain_refused reason=", platform::currentExceptionKind());
    }
  }
}

void PairCaptureStore::submit(PairStoreRequest request, std::unique_ptr<IPairStoreCallback> callback) {
  {
    std::unique_lock lock(state_->mutex);
    if (state_->stopping || state_->queue.size() >= maxQueuedPairStoreRequests) {
      lock.unlock();
      answerFailed(request, callback.get());
      return;
    }
    state_->queue.push_back(Entry{std::move(request), std::move(callback)});
    try {
      state_->postDrainLocked();
    } catch (...) {
      // No thread to run it now. The executor was idle, so no drain runs or waits and this
      // request is the only one queued: it is answered failed here, as a full queue is, and the
      // next request posts a drain anew.
      Entry refused = std::move(state_->queue.back());
      state_->queue.pop_back();
      lock.unlock();
      writeRecordingDiagnostic("stage=pair_store_request_failed reason=", platform::currentExceptionKind());
      answerFailed(refused.request, refused.callback.get());
    }
  }
}

void PairCaptureStore::shutdown(std::chrono::milliseconds timeout) {
  std::deque<Entry> dropped;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->stopping) {
      state_->stopping = true;
      state_->drainDeadline = platform::steadyNow() + timeout;
      std::deque<Entry> kept;
      for (auto& entry : state_->queue) {
        (isDroppedAtShutdown(entry.request.operation) ? dropped : kept).push_back(std::move(entry));
      }
      state_->queue.swap(kept);
      // Also with nothing left: the drain then ends the store.
      postDrainForShutdownLocked();
    }
  }
  dropped.clear();
  {
    std::unique_lock lock(state_->mutex);
    while (!state_->finished && platform::steadyNow() < state_->drainDeadline) {
      state_->done.wait_for(lock, platform::waitSliceUntil(state_->drainDeadline));
      // A drain the pool could not start a thread for is asked for again within the wait.
      postDrainForShutdownLocked();
    }
  }
  bool finished = false;
  {
    std::lock_guard lock(state_->mutex);
    finished = state_->finished;
  }
  if (finished) return;
  // A request still running past the wait keeps the state (its item holds it) and ends the store
  // when it returns; until then no new store opens the file beside it.
  std::lock_guard retiringLock(retiringMutex);
  retiringStoreState = state_;
}

}  // namespace murmurquill::pairs
