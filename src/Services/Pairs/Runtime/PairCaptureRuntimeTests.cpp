#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "Services/Foundation/Threading/ObserverList.h"
#include "Services/Pairs/Capture/PairCaptureTestSupport.h"
#include "Services/Pairs/Runtime/PairCaptureRuntime.h"
#include "platform/core/Clock.h"
#include "platform/core/ClockWaits.h"
#include "platform/fs/FsTestSupport.h"

namespace murmurquill::pairs {
namespace {

using platform::testing::TempFolder;

struct Seen {
  std::string name;
  std::string stage, status, reason;
  std::int64_t attempt = 0;
};

std::string textOf(const MetricProperties& p, const char* key) {
  const auto found = p.find(key);
  return found != p.end() && std::holds_alternative<std::string>(found->second) ? std::get<std::string>(found->second)
                                                                                : std::string();
}

class RecordingTransport final : public IPairEventTransport {
 public:
  PairDeliveryOutcome deliverPairEvent(PairEvent e) override {
    Seen s{e.event.name, textOf(e.event.properties, "stage"), textOf(e.event.properties, "status"),
           textOf(e.event.properties, "reason"), 0};
    if (const auto a = e.event.properties.find("attempt"); a != e.event.properties.end()) {
      s.attempt = std::get<std::int64_t>(a->second);
    }
    std::lock_guard lock(mutex);
    seen.push_back(std::move(s));
    changed.notify_all();
    return PairDeliveryOutcome::queued;
  }
  // Waits (real time, the test's safety net) for the n-th event that `match` accepts.
  std::optional<Seen> waitFor(const std::function<bool(const Seen&)>& match, std::size_t n = 1) {
    std::unique_lock lock(mutex);
    const auto until = platform::realSteadyNow() + std::chrono::seconds(10);
    for (;;) {
      std::size_t found = 0;
      for (const auto& s : seen) {
        if (match(s) && ++found == n) return s;
      }
      if (platform::realSteadyNow() >= until) return std::nullopt;
      changed.wait_for(lock, std::chrono::milliseconds(5));
    }
  }
  std::size_t count(const std::function<bool(const Seen&)>& match) {
    std::lock_guard lock(mutex);
    return static_cast<std::size_t>(std::count_if(seen.begin(), seen.end(), match));
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Seen> seen;
};

auto runtimeReport() {
  return [](const Seen& s) { return s.name == "pair_capture_diagnostic" && s.stage == "runtime"; };
}
auto stageIs(std::string stage) {
  return [stage](const Seen& s) { return s.name == "pair_capture_diagnostic" && s.stage == stage; };
}

// What an observation service saw of the coordinator; outlives the service, which the runtime
// destroys at its shutdown.
struct ObservationLog {
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t subscription = 0;
  std::vector<std::string> observed;
  // Each field let go, and whether the coordinator could still hear from this service then.
  std::vector<std::pair<std::string, bool>> released;

  bool waitObserved() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [this] { return !observed.empty(); });
  }
};

class LoggingObservation final : public IPairObservationService {
 public:
  explicit LoggingObservation(std::shared_ptr<ObservationLog> log) : log_(std::move(log)) {}
  bool isAvailable() const override { return true; }
  ObserverConnection addObserver(const std::weak_ptr<IPairObservationObserver>& observer) override {
    auto connection = observers_.add(observer);
    std::lock_guard lock(log_->mutex);
    log_->subscription = connection.id();
    return connection;
  }
  void observe(const std::string& key, std::uint64_t, const TargetSnapshot&, std::optional<std::uint64_t>,
               const std::u16string&) override {
    std::lock_guard lock(log_->mutex);
    log_->observed.push_back(key);
    log_->changed.notify_all();
  }
  void requestRead(const std::string&, const std::string&, std::int64_t) override {}
  void setReadWindow(const std::string&, std::uint64_t, PairReadWindow) override {}
  void stopObserving(const std::string& key) override {
    std::lock_guard lock(log_->mutex);
    log_->released.emplace_back(key, observers_.isConnected(log_->subscription));
  }
  void watchAppReturn(const PairAppReturnWatch&) override {}
  void stop() override {}

 private:
  std::shared_ptr<ObservationLog> log_;
  ObserverList<IPairObservationObserver> observers_;
};

struct RuntimeFixture : ::testing::Test {
  std::unique_ptr<PairCaptureRuntime> start(PairObservationServiceFactory factory = {}) {
    if (!factory) {
      factory = [this]() -> std::unique_ptr<IPairObservationService> {
        if (!available) return nullptr;
        auto service = std::make_unique<testing::FakeObservation>();
        made = service.get();
        return service;
      };
    }
    return std::make_unique<PairCaptureRuntime>(
        mutations, transport, PairCaptureContext{"user_1", "production", std::string(64, 'a'), "run-1", 0},
        temp / "PairCapture" / "production" / std::string(64, 'a') / "pairs.sqlite3", std::move(factory), nullptr,
        "http://127.0.0.1:1/api", std::weak_ptr<IPairDictionaryFeed>());
  }
  TextMutationEvent event(TextMutationKind kind, std::uint8_t session) {
    TextMutationEvent e;
    e.kind = kind;
    e.sessionId.bytes[15] = session;
    if (kind == TextMutationKind::deliveryStarted) {
      e.pairContext = DictationObservationContext{e.sessionId, true, "en", "audio-1", "recorder.exe"};
    }
    return e;
  }
  // A round trip through the runtime's queue: the abandoned report of a dictation nobody knows.
  void roundTrip() {
    const auto before = transport.count(stageIs("abandoned"));
    mutations.publish(event(TextMutationKind::deliveryCancelled, 200));
    ASSERT_TRUE(transport.waitFor(stageIs("abandoned"), before + 1));
  }

  platform::ManualClock clock;
  platform::ScopedClockOverride useClock{clock};
  TempFolder temp;
  testing::FakeMutationSource mutations;
  RecordingTransport transport;
  std::atomic<bool> available{false};
  testing::FakeObservation* made = nullptr;
};

TEST_F(RuntimeFixture, BuildsAreRetriedAfter1_5_30_120And120SecondsUntilTheyRecover) {
  auto runtime = start();
  ASSERT_TRUE(transport.waitFor(runtimeReport()));
  const std::chrono::seconds gaps[] = {std::chrono::seconds(1), std::chrono::seconds(5), std::chrono::seconds(30),
                                       std::chrono::seconds(120), std::chrono::seconds(120)};
  std::size_t reports = 1;
  for (const auto gap : gaps) {
    SCOPED_TRACE(gap.count());
    clock.advance(gap - std::chrono::milliseconds(1));
    roundTrip();
    EXPECT_EQ(transport.count(runtimeReport()), reports) << "no attempt before the delay";
    if (reports == 5) available = true;
    clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(transport.waitFor(runtimeReport(), ++reports));
  }
  std::vector<std::string> statuses;
  for (const auto& s : transport.seen) {
    if (runtimeReport()(s)) statuses.push_back(s.status + "/" + s.reason + "/" + std::to_string(s.attempt));
  }
  EXPECT_EQ(statuses, (std::vector<std::string>{"failed/observation_init/1", "retrying/observation_init/2",
                                                "retrying/observation_init/3", "retrying/observation_init/4",
                                                "retrying/observation_init/5", "recovered/none/6"}));
  runtime->shutdown("account_changed");
}

TEST_F(RuntimeFixture, InsertionsWithoutACoordinatorEndAsOneRuntimeUnavailableSkip) {
  auto runtime = start();
  ASSERT_TRUE(transport.waitFor(runtimeReport()));
  mutations.publish(event(TextMutationKind::deliveryStarted, 1));
  mutations.publish(event(TextMutationKind::textInserted, 1));
  mutations.publish(event(TextMutationKind::deliveryFinished, 1));
  mutations.publish(event(TextMutationKind::deliveryStarted, 2));
  mutations.publish(event(TextMutationKind::deliveryCancelled, 2));
  roundTrip();
  const auto skips = [](const Seen& s) { return s.name == "pair_capture_skipped"; };
  EXPECT_EQ(transport.count(stageIs("accepted")), 2u);
  EXPECT_EQ(transport.count(skips), 1u) << "the abandoned dictation is no skip";

  // Lost end events cannot grow the remembered insertions without bound.
  for (int i = 0; i < 300; ++i) {
    auto e = event(TextMutationKind::deliveryStarted, 0);
    e.sessionId.bytes[0] = static_cast<std::uint8_t>(i);
    e.sessionId.bytes[1] = static_cast<std::uint8_t>(i >> 8);
    mutations.publish(e);
  }
  roundTrip();
  EXPECT_EQ(transport.count(skips), 1u + 300u - maxPendingRuntimeInsertions);
  runtime->shutdown("account_changed");
}

TEST_F(RuntimeFixture, ALostObservationServiceIsRebuiltAfterOneAndFiveSeconds) {
  available = true;
  auto runtime = start();
  ASSERT_TRUE(transport.waitFor(runtimeReport()));
  roundTrip();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(transport.seen.front().status, "ok");
  available = false;
  PairObservationEvent lost;
  lost.kind = PairObservationKind::observationLost;
  made->emit(lost);
  ASSERT_TRUE(transport.waitFor(runtimeReport(), 2)) << "the coordinator's own report of the loss";
  roundTrip();
  clock.advance(std::chrono::seconds(1));
  ASSERT_TRUE(transport.waitFor(runtimeReport(), 3));
  available = true;
  clock.advance(std::chrono::seconds(5));
  ASSERT_TRUE(transport.waitFor(runtimeReport(), 4));
  std::vector<std::string> statuses;
  for (const auto& s : transport.seen) {
    if (runtimeReport()(s)) statuses.push_back(s.status + "/" + s.reason + "/" + std::to_string(s.attempt));
  }
  EXPECT_EQ(statuses, (std::vector<std::string>{"ok/none/1", "failed/observation_lost/0", "retrying/observation_init/1",
                                                "recovered/none/2"}));
  runtime->shutdown("account_changed");
  runtime->shutdown("account_changed");  // a second call does nothing
}

// The coordinator's closing work runs after the shutdown; by then it hears from nobody, so nothing
// reaches a queue that is about to end.
TEST_F(RuntimeFixture, TheShutdownsClosingWorkRunsWithTheCoordinatorNoLongerListening) {
  const auto log = std::make_shared<ObservationLog>();
  auto runtime = start([log] { return std::make_unique<LoggingObservation>(log); });
  ASSERT_TRUE(transport.waitFor(runtimeReport()));
  auto inserted = event(TextMutationKind::textInserted, 1);
  inserted.target.application.processId = 40;
  inserted.target.application.normalizedExecutablePath = "c:\\apps\\chat.exe";
  inserted.target.window = 0x100;
  inserted.target.elementKey = "el-1";
  inserted.pairContext = DictationObservationContext{inserted.sessionId, true, "en", "audio-1", "recorder.exe"};
  inserted.insertedText = u"hello";
  auto started = event(TextMutationKind::deliveryStarted, 1);
  started.target = inserted.target;
  mutations.publish(started);
  mutations.publish(inserted);
  ASSERT_TRUE(log->waitObserved()) << "the coordinator asked for the field";

  runtime->shutdown("mq_terminating");
  std::lock_guard lock(log->mutex);
  ASSERT_FALSE(log->released.empty()) << "the closing work let the field go";
  for (const auto& [key, heard] : log->released) {
    EXPECT_EQ(key, log->observed[0]);
    EXPECT_FALSE(heard) << "the coordinator still heard the observation service";
  }
}

}  // namespace
}  // namespace murmurquill::pairs
