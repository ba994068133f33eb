#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>

#include "Services/Analytics/Client/CommonEventProperties.h"
#include "Services/Analytics/Client/InstallationOutbox.h"
#include "Services/Analytics/Client/PostHogMetrics.h"
#include "platform/core/Clock.h"
#include "platform/core/ClockWaits.h"
#include "platform/core/Environment.h"

namespace murmurquill {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
namespace fs = std::filesystem;

// Stands in for the network: records each body, answers from a script (true when it runs out).
class Wire {
 public:
  bool send(const std::string& body) {
    std::lock_guard lock(mutex_);
    bodies_.push_back(Json::parse(body));
    const bool answer = answers_.empty() ? defaultAnswer_ : answers_.front();
    if (!answers_.empty()) answers_.erase(answers_.begin());
    changed_.notify_all();
    return answer;
  }
  void failAlways() {
    std::lock_guard lock(mutex_);
    defaultAnswer_ = false;
  }
  bool waitFor(std::size_t count, std::chrono::milliseconds bound = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return bodies_.size() >= count; });
  }
  std::vector<Json> bodies() {
    std::lock_guard lock(mutex_);
    return bodies_;
  }
  std::vector<std::string> eventNames() {
    std::vector<std::string> names;
    for (const auto& body : bodies()) {
      for (const auto& event : body["batch"]) names.push_back(event["event"]);
    }
    return names;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Json> bodies_;
  std::vector<bool> answers_;
  bool defaultAnswer_ = true;
};

class PostHogMetricsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("mq-metrics-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}()));
  }
  void TearDown() override { fs::remove_all(dir_); }

  PostHogMetricsConfiguration configuration() {
    return {"project-key", "https://events.example", "dev", "test", true, ""};
  }
  PostHogMetricsOptions options() {
    PostHogMetricsOptions o;
    o.send = [this](const std::string& body) { return wire_.send(body); };
    o.loadDistinctId = [] { return std::string("anon_fixed"); };
    o.storeDistinctId = [this](const std::string& id) { stored_.push_back(id); };
    o.outboxPath = dir_ / "outbox.db";
    o.idleWait = 1h;  // only size, flush and outbox writes start a send in these tests
    o.backoffUnit = 1ms;
    o.onBackoff = [this](std::chrono::milliseconds wait) {
      std::lock_guard lock(backoffMutex_);
      backoffs_.push_back(wait);
    };
    return o;
  }
  static MetricEvent history(int i) { return MetricEvent{"history", {{"days", std::int64_t{i}}}}; }

  fs::path dir_;
  Wire wire_;
  std::vector<std::string> stored_;
  std::mutex backoffMutex_;
  std::vector<std::chrono::milliseconds> backoffs_;
};

TEST_F(PostHogMetricsTest, UnusableConfigurationsAreDisabledAndInert) {
  struct Case {
    std::string_view name;
    PostHogMetricsConfiguration configuration;
  };
  const Case cases[] = {
      {"switched off", {"project-key", "https://events.example", "dev", "test", false, ""}},
      {"empty key", {"", "https://events.example", "dev", "test", true, ""}},
      {"plain http host", {"project-key", "http://events.example", "dev", "test", true, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PostHogMetrics metrics(c.configuration, options());
    EXPECT_FALSE(metrics.isEnabled());
    for (int i = 0; i < 25; ++i) metrics.track(history(i));
    metrics.identify("user");
    EXPECT_EQ(metrics.queuedEventCount(), 0u);
    const auto started = platform::realSteadyNow();
    metrics.flushAndWait(60'000);
    EXPECT_LT(platform::realSteadyNow() - started, 10s);
  }
  EXPECT_TRUE(wire_.bodies().empty());
}

TEST_F(PostHogMetricsTest, FlushSendsBatchesOfTwentyInQueueOrder) {
  PostHogMetrics metrics(configuration(), options());
  // Hold the sender until everything is queued: the first 20 start a send on their own.
  for (int i = 0; i < 45; ++i) metrics.track(history(i));
  metrics.flushAndWait(10'000);
  ASSERT_TRUE(wire_.waitFor(3));
  std::vector<std::size_t> sizes;
  std::vector<std::int64_t> days;
  for (const auto& body : wire_.bodies()) {
    EXPECT_EQ(body["api_key"], "project-key");
    sizes.push_back(body["batch"].size());
    for (const auto& event : body["batch"]) days.push_back(event["properties"]["days"]);
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{20, 20, 5}));
  for (std::size_t i = 0; i < days.size(); ++i) EXPECT_EQ(days[i], static_cast<std::int64_t>(i));
}

TEST_F(PostHogMetricsTest, TwentiethEventStartsASendWithoutAFlush) {
  PostHogMetrics metrics(configuration(), options());
  for (int i = 0; i < 19; ++i) metrics.track(history(i));
  EXPECT_FALSE(wire_.waitFor(1, 200ms)) << "19 events wait for the idle timer";
  metrics.track(history(19));
  ASSERT_TRUE(wire_.waitFor(1));
  EXPECT_EQ(wire_.bodies()[0]["batch"].size(), 20u);
}

// The idle wait keeps the platform clock: a short batch goes out once that much of the client's
// time has passed, and not while its clock stands still.
TEST_F(PostHogMetricsTest, ShortBatchGoesOutAtTheIdleDeadlineOfThePlatformClock) {
  platform::ManualClock clock;
  platform::ScopedClockOverride pin{clock};
  PostHogMetrics metrics(configuration(), options());
  for (int i = 0; i < 3; ++i) metrics.track(history(i));
  EXPECT_FALSE(wire_.waitFor(1, 200ms)) << "3 events went out before the idle wait";
  clock.advance(59min);
  EXPECT_FALSE(wire_.waitFor(1, 200ms)) << "3 events went out a minute before the idle wait";
  clock.advance(1min);
  ASSERT_TRUE(wire_.waitFor(1)) << "the idle wait passed and the short batch stayed";
  EXPECT_EQ(wire_.bodies()[0]["batch"].size(), 3u);
}

TEST_F(PostHogMetricsTest, FailedBatchBacksOffDoublingAndIsDroppedAfterTheFifthSend) {
  wire_.failAlways();
  PostHogMetrics metrics(configuration(), options());
  metrics.track(history(1));
  metrics.flush();
  ASSERT_TRUE(wire_.waitFor(5));
  metrics.flushAndWait(10'000);
  EXPECT_EQ(metrics.queuedEventCount(), 0u);
  EXPECT_EQ(wire_.bodies().size(), 5u);
  std::lock_guard lock(backoffMutex_);
  EXPECT_EQ(backoffs_, (std::vector<std::chrono::milliseconds>{1ms, 2ms, 4ms, 8ms}));
}

TEST_F(PostHogMetricsTest, QueueKeepsTheNewestThousand) {
  auto o = options();
  std::mutex gate;
  std::unique_lock hold(gate);
  std::mutex startedMutex;
  std::condition_variable startedChanged;
  bool started = false;
  o.send = [&](const std::string& body) {
    {
      std::lock_guard lock(startedMutex);
      started = true;
    }
    startedChanged.notify_all();
    std::lock_guard wait(gate);  // the sender stalls on its first batch until the test lets go
    return wire_.send(body);
  };
  PostHogMetrics metrics(configuration(), o);
  for (int i = 0; i < 20; ++i) metrics.track(history(i));
  {
    std::unique_lock lock(startedMutex);
    ASSERT_TRUE(startedChanged.wait_for(lock, 10s, [&] { return started; }));
  }
  for (int i = 20; i < 1021; ++i) metrics.track(history(i));
  EXPECT_EQ(metrics.queuedEventCount(), 1000u) << "the 1001st waiting event evicts the oldest";
  hold.unlock();
  metrics.flushAndWait(10'000);
  ASSERT_FALSE(wire_.bodies().empty());
  EXPECT_EQ(wire_.bodies()[1]["batch"][0]["properties"]["days"], 21) << "event 20 was evicted";
}

TEST_F(PostHogMetricsTest, UnknownAndPairEventsAreNeverQueued) {
  PostHogMetrics metrics(configuration(), options());
  metrics.track(MetricEvent{"pair_closed", {}});
  metrics.track(MetricEvent{"made_up", {}});
  EXPECT_EQ(metrics.queuedEventCount(), 0u);
  metrics.track(MetricEvent{"app_opened", {{"cpu_arch", std::string("mips")}, {"secret", std::string("x")}}});
  ASSERT_EQ(metrics.queuedEventCount(), 1u);
  metrics.flushAndWait(10'000);
  ASSERT_TRUE(wire_.waitFor(1));
  const auto props = wire_.bodies()[0]["batch"][0]["properties"];
  EXPECT_FALSE(props.contains("secret"));
  EXPECT_NE(props["cpu_arch"], "mips");
  EXPECT_EQ(props["launch_trigger"], "unknown");
  EXPECT_EQ(props["app_name"], "MurmurQuill");
  EXPECT_EQ(props["distinct_id"], "anon_fixed");
}

TEST_F(PostHogMetricsTest, DurableEventWaitsInTheOutboxUntilDelivered) {
  wire_.failAlways();
  {
    PostHogMetrics metrics(configuration(), options());
    metrics.track(MetricEvent{"app_ready", {{"schema_version", std::int64_t{7}}}});
    ASSERT_TRUE(wire_.waitFor(1));
  }  // the service never accepted it
  sqlite3* db = openInstallationOutbox(dir_ / "outbox.db");
  const auto now = platform::systemTimeMs() / 1000;
  const auto row = leaseInstallationEvent(db, "inspect", now + 3600);
  closeInstallationOutbox(db);
  ASSERT_TRUE(row) << "the launch event must survive the run";
  const auto body = Json::parse(row->body);
  const auto props = body["batch"][0]["properties"];
  EXPECT_EQ(body["batch"][0]["event"], "app_ready");
  EXPECT_EQ(props["schema_version"], 7);
  EXPECT_EQ(props["source"], "application");
  EXPECT_EQ(props["environment"], "dev");
}

TEST_F(PostHogMetricsTest, DeliveredDurableEventIsNotSentAgain) {
  {
    PostHogMetrics metrics(configuration(), options());
    metrics.track(MetricEvent{"user_sign_in_viewed", {}});
    ASSERT_TRUE(wire_.waitFor(1));
    metrics.flushAndWait(10'000);
  }
  { PostHogMetrics again(configuration(), options()); }
  EXPECT_EQ(wire_.eventNames(), std::vector<std::string>{"user_sign_in_viewed"});
}

TEST_F(PostHogMetricsTest, FirstLaunchIsReportedOncePerInstallation) {
  for (int run = 0; run < 2; ++run) {
    PostHogMetrics metrics(configuration(), options());
    metrics.noteFirstLaunchCandidate(false);
    metrics.recordAppLaunch(false);
    metrics.flushAndWait(10'000);
  }
  EXPECT_EQ(wire_.eventNames(), std::vector<std::string>{"app_first_launch"});
  EXPECT_EQ(wire_.bodies()[0]["batch"][0]["properties"]["is_new_installation"], true);
}

TEST_F(PostHogMetricsTest, DisabledFirstRunConsumesTheFirstLaunch) {
  {
    auto off = configuration();
    off.enabled = false;
    PostHogMetrics metrics(off, options());
    metrics.noteFirstLaunchCandidate(false);
    metrics.recordAppLaunch(false);
  }
  PostHogMetrics metrics(configuration(), options());
  metrics.recordAppLaunch(false);
  metrics.flushAndWait(2'000);
  EXPECT_TRUE(wire_.eventNames().empty());
}

TEST_F(PostHogMetricsTest, ExistingInstallationNeverSendsFirstLaunch) {
  PostHogMetrics metrics(configuration(), options());
  metrics.noteFirstLaunchCandidate(true);
  metrics.recordAppLaunch(true);
  metrics.flushAndWait(2'000);
  EXPECT_TRUE(wire_.eventNames().empty());
}

TEST_F(PostHogMetricsTest, IdentifyLinksTheAnonymousIdAndLaterEventsUseTheUser) {
  PostHogMetrics metrics(configuration(), options());
  metrics.identify("", {{"k", "v"}});
  metrics.identify("user-a", {{"plan", "pro"}});
  metrics.identify("user-a");  // same user, no properties: nothing
  metrics.track(history(1));
  metrics.flushAndWait(10'000);
  const auto bodies = wire_.bodies();
  std::vector<Json> events;
  for (const auto& body : bodies) {
    for (const auto& event : body["batch"]) events.push_back(event);
  }
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["event"], "$identify");
  EXPECT_EQ(events[0]["properties"]["$anon_distinct_id"], "anon_fixed");
  EXPECT_EQ(events[0]["properties"]["$set"]["plan"], "pro");
  EXPECT_EQ(events[0]["properties"]["$set"]["user_id"], "user-a");
  EXPECT_FALSE(events[0]["properties"].contains("app_platform")) << "$identify carries no common properties";
  EXPECT_EQ(events[1]["properties"]["distinct_id"], "user-a");
}

TEST_F(PostHogMetricsTest, IdentifyOfAnotherUserPassesThroughAFreshAnonymousId) {
  PostHogMetrics metrics(configuration(), options());
  metrics.identify("user-a");
  metrics.identify("user-b");
  ASSERT_EQ(stored_.size(), 1u);
  const auto names = wire_.bodies();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[1]["batch"][0]["properties"]["$anon_distinct_id"], stored_[0]);
  EXPECT_TRUE(stored_[0].starts_with("anon_"));
}

TEST_F(PostHogMetricsTest, ResetStoresANewAnonymousIdAndKeepsQueuedEvents) {
  PostHogMetrics metrics(configuration(), options());
  metrics.track(history(1));
  metrics.reset();
  metrics.track(history(2));
  metrics.flushAndWait(10'000);
  ASSERT_EQ(stored_.size(), 1u);
  const auto batch = wire_.bodies().at(0)["batch"];
  ASSERT_EQ(batch.size(), 2u);
  EXPECT_EQ(batch[0]["properties"]["distinct_id"], "anon_fixed");
  EXPECT_EQ(batch[1]["properties"]["distinct_id"], stored_[0]);
}

TEST_F(PostHogMetricsTest, SenderOutlivesASendAndARequeueThatBothThrow) {
  auto o = options();
  std::atomic<int> sends{0};
  o.send = [&](const std::string& body) -> bool {
    if (sends++ == 0) throw std::runtime_error("send failed");
    return wire_.send(body);
  };
  std::atomic<int> backoffs{0};
  o.onBackoff = [&](std::chrono::milliseconds) {
    if (backoffs++ == 0) throw std::runtime_error("re-queue failed");
  };
  PostHogMetrics metrics(configuration(), o);
  metrics.track(history(1));
  metrics.flush();
  metrics.flushAndWait(10'000);
  ASSERT_GE(backoffs.load(), 1);
  // The failed pass may cost its batch; the sender must live on and deliver what follows.
  metrics.track(history(2));
  metrics.flushAndWait(10'000);
  ASSERT_TRUE(wire_.waitFor(1));
  const auto days = wire_.bodies().back()["batch"].back()["properties"]["days"];
  EXPECT_EQ(days, 2);
  EXPECT_EQ(metrics.queuedEventCount(), 0u);
}

TEST_F(PostHogMetricsTest, MalformedLaunchContextLeavesAnalyticsOnWithoutLaunchProperties) {
  ASSERT_EQ(platform::setEnvironmentVariable("MURMURQUILL_INSTALL_CONTEXT", "{not json"), platform::win32::success);
  struct Restore {
    ~Restore() { platform::removeEnvironmentVariable("MURMURQUILL_INSTALL_CONTEXT"); }
  } restore;
  PostHogMetrics metrics(configuration(), options());
  EXPECT_TRUE(metrics.isEnabled());
  metrics.track(MetricEvent{"app_opened", {}});
  metrics.flushAndWait(10'000);
  ASSERT_TRUE(wire_.waitFor(1));
  const auto props = wire_.bodies()[0]["batch"][0]["properties"];
  EXPECT_EQ(props["launch_trigger"], "unknown");
  EXPECT_FALSE(props.contains("app_run_id"));
}

TEST_F(PostHogMetricsTest, UserContentLeavesOnlyWithPrivacyModeKnownOff) {
  struct Case {
    std::string_view name;
    std::function<std::optional<bool>()> privacyMode;
    bool userContentSent;
  };
  const Case cases[] = {
      {"no privacy source", nullptr, false},
      {"unknown", [] { return std::optional<bool>(); }, false},
      {"on", [] { return std::optional<bool>(true); }, false},
      {"source throws", []() -> std::optional<bool> { throw std::runtime_error("x"); }, false},
      {"off", [] { return std::optional<bool>(false); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Wire wire;
    auto o = options();
    o.send = [&](const std::string& body) { return wire.send(body); };
    o.privacyMode = c.privacyMode;
    PostHogMetrics metrics(configuration(), o);
    metrics.track(MetricEvent{"onboarding_voiceinput_completed",
                              {{"transcript", std::string("hello there")}, {"onboarding_version", std::string("2")}}});
    metrics.track(MetricEvent{"account", {{"auth_email", std::string("a@b.example")}, {"action", std::string("x")}}});
    metrics.track(MetricEvent{"windows_update", {{"console_log", std::string("log")}, {"action", std::string("y")}}});
    metrics.track(MetricEvent{"dictation",
                              {{"error", std::string("free text")},
                               {"audio_input_device_name", std::string("Desk mic")},
                               {"audio_input_manufacturer", std::string("Maker")},
                               {"phase", std::string("done")}}});
    metrics.flushAndWait(10'000);
    ASSERT_TRUE(wire.waitFor(1));
    const auto batch = wire.bodies().at(0)["batch"];
    ASSERT_EQ(batch.size(), 4u);
    const std::pair<int, const char*> userContent[] = {{0, "transcript"},
                                                       {1, "auth_email"},
                                                       {2, "console_log"},
                                                       {3, "error"},
                                                       {3, "audio_input_device_name"},
                                                       {3, "audio_input_manufacturer"}};
    for (const auto& [index, key] : userContent) {
      EXPECT_EQ(batch[index]["properties"].contains(key), c.userContentSent) << key;
    }
    EXPECT_EQ(batch[0]["properties"]["onboarding_version"], "2") << "other properties stay";
    EXPECT_EQ(batch[3]["properties"]["phase"], "done");
  }
}

TEST_F(PostHogMetricsTest, GrowthChannelFacesOfTheClient) {
  GrowthEvent event;
  event.account = "user_1";
  event.environment = "production";
  event.name = "mq_first_real_edit";
  event.eventId = "e-1";
  event.appVersion = "1.0.15";
  {
    auto off = configuration();
    off.enabled = false;
    PostHogMetrics disabled(off, options());
    EXPECT_FALSE(disabled.isReady());
    EXPECT_FALSE(disabled.encode(event).has_value()) << "a disabled client encodes nothing";
    EXPECT_EQ(disabled.deliver("{}"), GrowthDeliveryOutcome::deferred);
  }
  PostHogMetrics metrics(configuration(), options());
  EXPECT_TRUE(metrics.isReady());
  struct Observer : IGrowthTransportReadyObserver {
    void onTransportReady() override { ++calls; }
    int calls = 0;
  };
  auto observer = std::make_shared<Observer>();
  EXPECT_FALSE(metrics.addReadyObserver(observer).isConnected()) << "ready whenever enabled: nothing to announce";
  const auto body = metrics.encode(event);
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(Json::parse(*body)["api_key"], "project-key");
  EXPECT_EQ(metrics.deliver(*body), GrowthDeliveryOutcome::accepted);
  ASSERT_TRUE(wire_.waitFor(1));
  EXPECT_EQ(wire_.eventNames(), std::vector<std::string>{"mq_first_real_edit"});
  wire_.failAlways();
  EXPECT_EQ(metrics.deliver(*body), GrowthDeliveryOutcome::retry);
  EXPECT_EQ(metrics.queuedEventCount(), 0u) << "growth delivery never goes through the queue";

  auto throwing = options();
  throwing.send = [](const std::string&) -> bool { throw std::runtime_error("x"); };
  PostHogMetrics failing(configuration(), throwing);
  EXPECT_EQ(failing.deliver(*body), GrowthDeliveryOutcome::retry);
  EXPECT_EQ(observer->calls, 0);
}

TEST(PostHogMetricsPaths, OutboxFileIsNamedByTheKeyHash) {
  // FNV-1a of the empty key is the offset basis.
  EXPECT_EQ(defaultOutboxPath("/data", ""), fs::path("/data/MurmurQuill/Analytics/14695981039346656037.db"));
  EXPECT_EQ(defaultOutboxPath("/data", "a").filename(), "12638187200555641996.db");
}

TEST(PostHogMetricsIds, UuidsAreVersionFourAndDistinct) {
  const auto a = newEventUuid();
  const auto b = newEventUuid();
  EXPECT_NE(a, b);
  ASSERT_EQ(a.size(), 36u);
  EXPECT_EQ(a[14], '4');
  EXPECT_TRUE(newAnonymousDistinctId().starts_with("anon_"));
}

}  // namespace
}  // namespace murmurquill

namespace murmurquill {
namespace {

MetricEvent leftAppReturn() {
  return MetricEvent{"pair_left_app_return",
                     {{"app_platform", std::string("murmurquill_windows")},
                      {"capture_version", std::int64_t{2}},
                      {"flag_source", std::string("default")},
                      {"pair_id", std::string("pair-1")},
                      {"app_bundle", std::string("notepad.exe")},
                      {"seconds_away", std::int64_t{12}}}};
}

PairEvent pairEvent(std::string uuid = "3f0b6f55-0d1e-4a7b-9c2d-1e2f3a4b5c6d") {
  return PairEvent{leftAppReturn(), "user", "test", std::move(uuid)};
}

TEST_F(PostHogMetricsTest, PairDeliveryOutcomes) {
  struct Case {
    std::string_view name;
    std::function<void(PairEvent&)> change;
    bool identify = true;
    PairDeliveryOutcome outcome;
  };
  const Case cases[] = {
      {"queued", [](PairEvent&) {}, true, PairDeliveryOutcome::queued},
      {"not a pair event", [](PairEvent& e) { e.event.name = "history"; }, true, PairDeliveryOutcome::invalid},
      {"empty account scope", [](PairEvent& e) { e.distinctId.clear(); }, true, PairDeliveryOutcome::invalid},
      {"empty event UUID", [](PairEvent& e) { e.eventId.clear(); }, true, PairDeliveryOutcome::invalid},
      {"refused by the filter", [](PairEvent& e) { e.event.properties.erase("seconds_away"); }, true,
       PairDeliveryOutcome::invalid},
      {"identity not established", [](PairEvent&) {}, false, PairDeliveryOutcome::identityMismatch},
      {"another account", [](PairEvent& e) { e.distinctId = "someone-else"; }, true,
       PairDeliveryOutcome::identityMismatch},
      {"another environment", [](PairEvent& e) { e.environment = "production"; }, true,
       PairDeliveryOutcome::identityMismatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PostHogMetrics metrics(configuration(), options());
    if (c.identify) metrics.identify("user");
    const std::size_t before = metrics.queuedEventCount();
    PairEvent event = pairEvent();
    c.change(event);
    EXPECT_EQ(metrics.deliverPairEvent(event), c.outcome);
    EXPECT_EQ(metrics.queuedEventCount(), before + (c.outcome == PairDeliveryOutcome::queued ? 1 : 0));
  }
  auto off = configuration();
  off.enabled = false;
  PostHogMetrics disabled(off, options());
  EXPECT_EQ(disabled.deliverPairEvent(pairEvent()), PairDeliveryOutcome::unavailable);
}

TEST_F(PostHogMetricsTest, PairEventsGoOutFilteredUnderTheirOwnUuidAndWakeTheSenderAtTwenty) {
  PostHogMetrics metrics(configuration(), options());
  metrics.identify("user");
  metrics.flushAndWait(10'000);
  const std::size_t identifyBodies = wire_.bodies().size();
  for (int i = 0; i < 19; ++i) {
    PairEvent event = pairEvent("uuid-" + std::to_string(i));
    event.event.properties["made_up"] = std::string("dropped by the filter");
    ASSERT_EQ(metrics.deliverPairEvent(event), PairDeliveryOutcome::queued);
  }
  EXPECT_FALSE(wire_.waitFor(identifyBodies + 1, 200ms)) << "19 events wait for more";
  ASSERT_EQ(metrics.deliverPairEvent(pairEvent("uuid-19")), PairDeliveryOutcome::queued);
  ASSERT_TRUE(wire_.waitFor(identifyBodies + 1)) << "the twentieth wakes the sender";
  const auto batch = wire_.bodies()[identifyBodies]["batch"];
  ASSERT_EQ(batch.size(), 20u);
  EXPECT_EQ(batch[0]["event"], "pair_left_app_return");
  EXPECT_EQ(batch[0]["uuid"], "uuid-0");
  EXPECT_EQ(batch[0]["properties"]["distinct_id"], "user");
  EXPECT_FALSE(batch[0]["properties"].contains("made_up"));
  EXPECT_EQ(batch[0]["properties"]["seconds_away"], 12);
  // The common properties every event carries, without the application's name.
  EXPECT_EQ(batch[0]["properties"]["platform"], "windows");
  EXPECT_EQ(batch[0]["properties"]["app_version"], std::string(applicationVersion()));
  EXPECT_EQ(batch[0]["properties"]["os_version"], osVersionText());
  EXPECT_FALSE(batch[0]["properties"].contains("app_name"));
}

TEST_F(PostHogMetricsTest, PairEventsFindAFullQueue) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto o = options();
  o.send = [this, released](const std::string& body) {
    released.wait();
    return wire_.send(body);
  };
  PostHogMetrics metrics(configuration(), std::move(o));
  metrics.identify("user");
  // The sender holds the first batch until released; the queue then fills behind it.
  for (int i = 0; i < 1100; ++i) metrics.track(history(i));
  EXPECT_EQ(metrics.queuedEventCount(), 1000u);
  EXPECT_EQ(metrics.deliverPairEvent(pairEvent()), PairDeliveryOutcome::queueFull);
  release.set_value();
}

}  // namespace
}  // namespace murmurquill
