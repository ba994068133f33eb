#include "App/Composition/NativeApplication.h"

#include "App/Composition/ApplicationAnalytics.h"
#include "Services/Pairs/Capture/PairCaptureTelemetry.h"

#include "Services/Analytics/Metrics/Metrics.h"
#include "Services/Preferences/JsonLocalPreferencesStore.h"
#include "Services/Authentication/ClerkJsBridgeTestSupport.h"
#include "Services/History/HistoryMutationService.h"
#include "Services/Backend/PrivacySettings.h"
#include "Services/Backend/SupportFeedback.h"
#include "Services/Growth/Store/GrowthStoreTestSupport.h"
#include "Services/Authentication/AuthenticationTestSupport.h"
#include "Services/Foundation/Threading/SerialExecutorTestSupport.h"
#include "platform/core/Environment.h"
#include "platform/fs/FsTestSupport.h"
#include "platform/http/HttpClient.h"
#include "platform/registry/Registry.h"
#include "platform/core/Clock.h"
#include "standins/analytics/AnalyticsServiceStandin.h"
#include "standins/common/TestCertificateAuthority.h"
#include "Services/FeatureFlags/RemoteFlagProvider.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <fstream>
#include <string>
#include <vector>

namespace murmurquill {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Sets an environment variable for the length of a test.
class ScopedVariable {
 public:
  ScopedVariable(std::string name, const std::string& value)
      : name_(std::move(name)), previous_(platform::environmentVariable(name_)) {
    platform::setEnvironmentVariable(name_, value);
  }
  ~ScopedVariable() {
    if (previous_) {
      platform::setEnvironmentVariable(name_, *previous_);
    } else {
      platform::removeEnvironmentVariable(name_);
    }
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// The application's own analytics client, pointed at the analytics stand-in through the service
// settings, as a run against the local stand-ins does.
class ApplicationAnalyticsTest : public ::testing::Test {
 protected:
  ApplicationAnalyticsTest() : standin_(standinOptions()) {
    ui_.bindToCurrentThread();
    std::ofstream(catalog_) << "{}";
    platform::http::NetworkOverrides overrides;
    overrides.extraTrustedCaPem.push_back(authority_.certificatePem());
    platform::http::setNetworkOverrides(overrides);
    standin_.acceptApiKey("phc_test_key");
  }
  ~ApplicationAnalyticsTest() override {
    EXPECT_TRUE(platform::http::waitForNoActiveSessions(10s));
    platform::http::setNetworkOverrides({});
  }

  standins::LoopbackHttpServer::Options standinOptions() {
    standins::LoopbackHttpServer::Options o;
    o.authority = &authority_;
    return o;
  }

  std::unique_ptr<NativeApplication> make(bool analyticsEnabled, fs::path outbox, std::string environment = "test",
                                          std::shared_ptr<IClerkJsBridge> bridge = nullptr) {
    NativeApplicationOptions options;
    options.authenticationBridge = std::move(bridge);
    options.dataDirectory = temp_ / "data";
    options.analyticsEnabled = analyticsEnabled;
    options.analyticsOutboxPath = std::move(outbox);
    options.featureFlagProvider = [](const FlagProjectConfiguration&) {
      return std::unique_ptr<IRemoteFlagProvider>();
    };
    options.authenticationState = &authentication_;
    return std::make_unique<NativeApplication>(ui_, 4242u, catalog_, std::move(environment), std::move(options));
  }

  // Waits until the events the stand-in has taken satisfy `enough`, with a generous bound.
  bool waitForDelivered(const std::function<bool(const std::vector<std::string>&)>& enough) {
    const auto deadline = platform::steadyNow() + 30s;
    while (!enough(standin_.deliveredEventNames())) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - platform::steadyNow());
      if (left <= 0ms) return false;
      standin_.waitForBatches(standin_.batches().size() + 1, left);
    }
    return true;
  }

  static bool isNullMetrics(NativeApplication& app) { return dynamic_cast<NullMetrics*>(app.metrics()) != nullptr; }

  platform::testing::TempFolder temp_;
  standins::TestCertificateAuthority authority_;
  standins::AnalyticsServiceStandin standin_;
  ScopedVariable host_{"MURMURQUILL_ANALYTICS_HOST", "127.0.0.1:" + std::to_string(standin_.server().port())};
  ScopedVariable key_{"MURMURQUILL_ANALYTICS_PROJECT_KEY", "phc_test_key"};
  ScopedVariable registry_{"MURMURQUILL_REGISTRY_ROOT", (temp_ / "registry").string()};
  fs::path catalog_ = temp_ / "en-US.json";
  ManualSerialExecutor ui_;
  testing::ScriptedAuthenticationStateSource authentication_;
};

TEST_F(ApplicationAnalyticsTest, NullMetricsWhenAnalyticsAreOffOrTheClientCannotBeMade) {
  std::ofstream(temp_ / "a-file") << "x";
  struct Case {
    std::string_view name;
    bool enabled;
    fs::path outbox;
    bool nullMetrics;
  };
  const Case cases[] = {
      {"on", true, temp_ / "outbox" / "events.db", false},
      {"off", false, temp_ / "outbox" / "events.db", true},
      {"outbox below a file", true, temp_ / "a-file" / "events.db", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto app = make(c.enabled, c.outbox);
    ASSERT_NE(app->metrics(), nullptr);
    EXPECT_EQ(isNullMetrics(*app), c.nullMetrics);
    app->shutdown();
    EXPECT_EQ(app->metrics(), nullptr) << "released at shutdown";
  }
  EXPECT_TRUE(standin_.batches().empty()) << "nothing was started, so nothing was sent";
}

TEST_F(ApplicationAnalyticsTest, FirstLaunchOncePerOutboxAndAppReadyOnceTheWindowIsUp) {
  const fs::path outbox = temp_ / "outbox" / "events.db";
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    auto app = make(true, outbox);
    ASSERT_FALSE(isNullMetrics(*app));
    app->startBackgroundServices();
    MetricEvent ready;
    ready.name = "app_ready";
    app->captureEvent(ready);
    app->captureEvent(ready);
    // The client sends on its own thread, and shutdown gives what is left only 2 s: a loaded test
    // machine can miss that, so each run's events are awaited before it ends.
    const auto expected = static_cast<std::ptrdiff_t>(run + 1);
    EXPECT_TRUE(waitForDelivered([&](const std::vector<std::string>& names) {
      return std::count(names.begin(), names.end(), "app_ready") >= expected &&
             std::count(names.begin(), names.end(), "app_opened") >= expected;
    }));
    app->shutdown();  // flushes what is left
  }
  std::vector<std::string> names = standin_.deliveredEventNames();
  const auto count = [&](std::string_view name) { return std::count(names.begin(), names.end(), name); };
  EXPECT_EQ(count("app_first_launch"), 1) << "once per outbox, not once per run";
  EXPECT_EQ(count("app_opened"), 2);
  EXPECT_EQ(count("app_ready"), 2) << "once per run";
  for (const auto& batch : standin_.batches()) {
    EXPECT_NE(batch.body.find("\"api_key\":\"phc_test_key\""), std::string::npos);
  }
}

TEST_F(ApplicationAnalyticsTest, SignUpsOutsideProductionGoToTheRegistrationStoreWithTheirChannel) {
  auto app = make(true, temp_ / "outbox" / "events.db");
  ASSERT_NE(app->growthEvents(), nullptr);
  AuthenticationSnapshot beta = testing::signedInSnapshot("user_a");
  beta.profile->updateChannel = "beta";
  authentication_.setSilently(beta);
  const auto now = platform::systemTimeMs();
  EXPECT_TRUE(app->acceptRegistrationFact({"user_a", "email", now, std::nullopt})) << "classified as beta";
  EXPECT_TRUE(app->acceptRegistrationFact({"user_b", "google", now, std::nullopt})) << "not the signed-in user";
  EXPECT_TRUE(app->acceptRegistrationFact({"user_c", "email", now, false}));
  EXPECT_FALSE(app->acceptRegistrationFact({"user_d", "apple", now, false}));
  const fs::path database = temp_ / "data" / "Preferences" / "Attribution" / "posthog-registration-test.sqlite3";
  EXPECT_EQ(testing::queryRows(database,
                               "SELECT m.account, o.state FROM milestones m JOIN outbox o USING(eventId)"
                               " ORDER BY o.rowid"),
            (std::vector<std::vector<std::string>>{
                {"user_a", "skipped_beta"}, {"user_b", "awaiting_account"}, {"user_c", "pending"}}));
  EXPECT_FALSE(fs::exists(temp_ / "data" / "Preferences" / "Attribution" / "growth.sqlite3"));
  app->startBackgroundServices();
  EXPECT_TRUE(waitForDelivered([](const std::vector<std::string>& names) {
    return std::count(names.begin(), names.end(), "user_registered") >= 1;
  }));
  app->shutdown();
  std::vector<std::string> names = standin_.deliveredEventNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), "user_registered"), 1) << "only the released sign-up went out";
}

TEST_F(ApplicationAnalyticsTest, ProductionGrowthStoreIsMadeForTheInstallation) {
  auto app = make(true, temp_ / "outbox" / "events.db", "production");
  ASSERT_NE(app->growthEvents(), nullptr);
  std::string deviceId;
  platform::registry::RegistryHive hive(temp_ / "registry");
  ASSERT_EQ(hive.getString("Software\\MurmurQuill\\Attribution\\AppsFlyer\\murmurquill-windows", "DeviceId", deviceId),
            platform::win32::success);
  const fs::path database = temp_ / "data" / "Preferences" / "Attribution" / "growth.sqlite3";
  // No activation state beside a test program: the installation's history is unknown.
  EXPECT_EQ(testing::queryRows(database, "SELECT id, eligible, reason FROM installations"),
            (std::vector<std::vector<std::string>>{{deviceId, "0", "unknown"}}));
  EXPECT_FALSE(fs::exists(temp_ / "data" / "Preferences" / "Attribution" / "posthog-registration-production.sqlite3"));
  auto off = make(false, temp_ / "outbox2" / "events.db", "production");
  EXPECT_EQ(off->growthEvents(), nullptr) << "no analytics, no attribution, no growth";
}

TEST_F(ApplicationAnalyticsTest, TheBackendClientsNetworkFailureReachesTheService) {
  std::uint16_t closedPort = 0;
  {
    standins::LoopbackHttpServer gone;
    closedPort = gone.port();
  }
  ScopedVariable api{"MURMURQUILL_API_HOST", "127.0.0.1:" + std::to_string(closedPort)};
  auto bridge = std::make_shared<testing::ScriptedClerkJsBridge>();
  bridge->always("getToken", nlohmann::json{{"status", "token"}, {"token", "t"}, {"generation", 1}});
  auto app = make(true, temp_ / "outbox" / "events.db", "test", bridge);
  authentication_.publish(testing::signedInSnapshot("user_a"));
  // The runtime's backend client itself (its support-feedback side is the accessor's).
  auto* mutations = dynamic_cast<IHistoryMutationService*>(app->supportFeedbackService());
  ASSERT_NE(mutations, nullptr) << "the signed-in runtime runs";
  struct Completion final : IHistoryMutationCallback {
    explicit Completion(std::promise<HistoryMutationStatus>& p) : promise(p) {}
    void onHistoryMutation(HistoryMutationResult result) override { promise.set_value(result.status); }
    std::promise<HistoryMutationStatus>& promise;
  };
  std::promise<HistoryMutationStatus> done;
  auto answered = done.get_future();
  // Feedback on an entry: the backend cannot be reached.
  mutations->sendEntryFeedback(7, u"thanks", std::make_unique<Completion>(done));
  ASSERT_EQ(answered.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(answered.get(), HistoryMutationStatus::networkFailure);
  app->shutdown();  // flushes the client
  const auto names = standin_.deliveredEventNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), "network_failure"), 1);
}

TEST_F(ApplicationAnalyticsTest, UserContentLeavesOnlyWhileTheAccountsPrivacyModeIsKnownOff) {
  // user_a's privacy mode is known to be off (the backend client's stored answer); user_b's is
  // unknown.
  const std::string key = localPreferencesFileStem(AccountPreferenceScope{"test", "user_a"}).value;
  fs::create_directories(temp_ / "data" / "Clipboard" / key);
  platform::testing::writeFileBytes(temp_ / "data" / "Clipboard" / key / "privacy.json",
                                    R"({"data_sync_enabled":true,"privacy_mode_enabled":false})");
  auto bridge = std::make_shared<testing::ScriptedClerkJsBridge>();
  auto app = make(true, temp_ / "outbox" / "events.db", "test", bridge);
  const auto account = [&] {
    MetricEvent event;
    event.name = "account";
    event.properties["action"] = std::string("viewed");
    event.properties["auth_email"] = std::string("someone@example.com");
    app->captureEvent(event);
  };
  account();  // no account's runtime: privacy mode unknown
  authentication_.publish(testing::signedInSnapshot("user_b"));
  ASSERT_TRUE(app->authenticatedAccountScopeKey());
  account();  // unknown for this account
  authentication_.publish(testing::signedInSnapshot("user_a"));
  ASSERT_EQ(app->authenticatedAccountId(), "user_a");
  auto* privacy = dynamic_cast<IPrivacySettingsService*>(app->supportFeedbackService());
  ASSERT_NE(privacy, nullptr);
  ASSERT_TRUE(privacy->privacySettings().settings) << "the stored answer was read";
  account();  // known off
  app->shutdown();
  std::vector<bool> carriedEmail;
  for (const auto& batch : standin_.batches()) {
    const auto body = nlohmann::json::parse(batch.body);
    for (const auto& event : body["batch"]) {
      if (event["event"] == "account") carriedEmail.push_back(event["properties"].contains("auth_email"));
    }
  }
  EXPECT_EQ(carriedEmail, (std::vector<bool>{false, false, true}));
}

TEST_F(ApplicationAnalyticsTest, PairEventsLeaveThroughTheApplicationsClientOnly) {
  ApplicationAnalyticsSettings settings;
  settings.projectKey = "phc_test_key";
  settings.host = "https://127.0.0.1:" + std::to_string(standin_.server().port());
  settings.serviceEnvironment = "test";
  settings.outboxPath = temp_ / "outbox" / "events.db";
  settings.dataDirectory = temp_ / "data";
  settings.enabled = false;
  {
    ApplicationAnalytics off(settings, nullptr);
    pairs::PairCaptureTelemetry telemetry(off.pairEventTransport(), {"user_a", "test", "key", "run", 0});
    pairs::PairRecord pair;
    pair.pair_id = "p";
    pair.event_uuid = "u";
    EXPECT_EQ(telemetry.reportPairClosed(pair), PairDeliveryOutcome::unavailable);
  }
  settings.enabled = true;
  ApplicationAnalytics analytics(settings, nullptr);
  ASSERT_TRUE(analytics.isClient());
  analytics.metrics()->identify("user_a");
  pairs::PairCaptureTelemetry telemetry(analytics.pairEventTransport(),
                                        {"user_a", "test", "key", "0b0e9d4a-3c1f-4e2a-9b7d-5f6a7b8c9d0e", 0});
  pairs::PairRecord pair;
  pair.pair_id = "pair-1";
  pair.app_bundle = "notepad.exe";
  pair.t0 = u"hello";
  pair.t0_len = 5;
  pair.opened_at_ms = 1767225600000;
  pair.closed_at_ms = 1767225601000;
  pair.event_uuid = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
  pair.flag_event_uuid = "ffffffff-bbbb-4ccc-8ddd-eeeeeeeeeeee";
  pair.flagged_at_ms = 1767225602000;
  EXPECT_EQ(telemetry.reportPairClosed(pair), PairDeliveryOutcome::queued);
  EXPECT_EQ(telemetry.reportPairClosed(pair), PairDeliveryOutcome::queued) << "offered again";
  EXPECT_EQ(telemetry.reportPairFlagged(pair), PairDeliveryOutcome::queued);
  DictationObservationContext request;
  request.sessionId = randomUuid();
  pairs::PairSkipDetails details;
  details.sourcePageState = "not_requested";
  telemetry.reportCaptureSkipped(request, "terminal.exe", "terminal", "terminal_app", details);
  telemetry.reportDiagnostic({"runtime", "failed", "component_init", 0, 0, "", std::nullopt, "", std::nullopt});
  telemetry.reportLeftAppReturn(pair, 9);
  analytics.release();  // flushes the client
  std::vector<std::pair<std::string, std::string>> delivered;
  for (const auto& batch : standin_.batches()) {
    const auto body = nlohmann::json::parse(batch.body);
    for (const auto& event : body["batch"]) {
      const std::string name = event["event"];
      if (name.starts_with("pair_")) delivered.emplace_back(name, event["uuid"]);
    }
  }
  ASSERT_EQ(delivered.size(), 6u);
  EXPECT_EQ(delivered[0], std::make_pair(std::string("pair_closed"), pair.event_uuid));
  EXPECT_EQ(delivered[1], delivered[0]) << "the same pair event keeps its UUID";
  EXPECT_EQ(delivered[2], std::make_pair(std::string("pair_flagged"), *pair.flag_event_uuid));
  EXPECT_EQ(delivered[3].first, "pair_capture_skipped");
  EXPECT_EQ(delivered[4].first, "pair_capture_diagnostic");
  EXPECT_EQ(delivered[5].first, "pair_left_app_return");
}

}  // namespace
}  // namespace murmurquill
