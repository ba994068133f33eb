/*
 * Tests the adapters and the analytics that the real controller emits through a scripted bridge.
 * The analytics test takes one controller through restore, a failed sign-in, a good one and a
 * sign-out, then compares the events and identity recorded on the way. The other two check how
 * flag values are chosen and that the diagnostic lines carry a state number without account data.
 * Replies are scripted before the call that uses them, because the controller's workers run on
 * their own threads.
 */
#include "App/Composition/AuthenticationAdapters.h"

#include "Services/Analytics/Metrics/MetricsTestSupport.h"
#include "Services/Authentication/AuthenticationController.h"
#include "Services/Authentication/ClerkJsAuthenticationService.h"
#include "Services/Authentication/ClerkJsBridgeTestSupport.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnosticTestSupport.h"
#include "Services/Foundation/Threading/SerialExecutorTestSupport.h"
#include "platform/core/ClockWaits.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace murmurquill {
namespace {

using nlohmann::json;

// The controller's workers deliver on their own threads; the test runs the executor until the
// snapshot says `state`, for at most ten seconds.
bool pumpAuthenticationUntil(ManualSerialExecutor& ui, const AuthenticationController& controller,
                             AuthenticationState state) {
  const auto deadline = platform::realSteadyNow() + std::chrono::seconds(10);
  // The state is tested before anything runs, so a wait for the state already current returns at
  // once. The wanted state therefore has to differ from the one held before the call under test.
  while (controller.snapshot().state != state) {
    if (platform::realSteadyNow() > deadline) return false;
    // When nothing was queued, the thread yields to give the workers a chance to deliver.
    if (ui.runUntilIdle() == 0) std::this_thread::yield();
  }
  return true;
}

std::map<std::string, std::string> textProperties(const MetricEvent& event) {
  std::map<std::string, std::string> out;
  for (const auto& [name, value] : event.properties) {
    const auto* text = std::get_if<std::string>(&value);
    // A value of another type becomes a marker instead of being dropped, so it makes the
    // comparison fail with a visible difference.
    out[name] = text ? *text : std::string("<not text>");
  }
  return out;
}

TEST(AuthenticationAnalytics, TheControllersEventsAndIdentityReachTheApplicationsAnalyticsInOrder) {
  ManualSerialExecutor ui;
  ui.bindToCurrentThread();
  testing::ScriptedClerkJsBridge bridge;
  ClerkJsAuthenticationService service(bridge);
  testing::RecordingMetrics analytics;
  AuthenticationController controller(ui, service, &analytics, nullptr);

  // No stored session is found, so the restore ends in signedOut and the test starts from there.
  bridge.reply("restoreSession", json{{"status", "noSession"}});
  controller.restoreSession();
  ASSERT_TRUE(pumpAuthenticationUntil(ui, controller, AuthenticationState::signedOut));
  controller.recordSignInViewed();
  bridge.reply("signInWithPassword", json{{"status", "failed"}, {"failure", "invalidCredentials"}});
  controller.signInWithPassword(SignInCredentials{"ada@example.com", SensitiveString(std::string("wrong"))});
  // Waiting here keeps the two attempts apart: the second begins only after the first has failed,
  // which fixes the order of the events.
  ASSERT_TRUE(pumpAuthenticationUntil(ui, controller, AuthenticationState::failed));
  bridge.reply("signInWithPassword", testing::signedInReply("user_ada"));
  controller.signInWithPassword(SignInCredentials{"ada@example.com", SensitiveString(std::string("right"))});
  ASSERT_TRUE(pumpAuthenticationUntil(ui, controller, AuthenticationState::signedIn));
  bridge.reply("signOut", json{{"status", "signedOut"}});
  controller.signOut();
  ASSERT_TRUE(pumpAuthenticationUntil(ui, controller, AuthenticationState::signedOut));

  struct Expected {
    std::string name;
    std::map<std::string, std::string> properties;
  };
  // The restore and the sign-out add no event. One view and two attempts with a start and a result
  // each make 1 + 2 * 2 = 5 entries, and the bridge's invalidCredentials appears as
  // invalid_credentials.
  const std::vector<Expected> expected = {
      {"user_sign_in_viewed", {}},
      {"user_sign_in_started", {{"auth_method", "email"}}},
      {"user_signed_in", {{"auth_method", "email"}, {"status", "failure"}, {"failure_reason", "invalid_credentials"}}},
      {"user_sign_in_started", {{"auth_method", "email"}}},
      {"user_signed_in", {{"auth_method", "email"}, {"status", "success"}}},
  };
  const auto events = analytics.events();
  // Has to be an ASSERT, since the loop below indexes events up to the expected size.
  ASSERT_EQ(events.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(events[i].name, expected[i].name);
    EXPECT_EQ(textProperties(events[i]), expected[i].properties);
  }
  for (const auto& event : events) {
    for (const auto& [name, value] : event.properties) {
      const auto* text = std::get_if<std::string>(&value);
      // A null pointer means the value is not text and so cannot equal either password.
      EXPECT_TRUE(text == nullptr || (*text != "wrong" && *text != "right")) << "a password reached analytics";
    }
  }
  const auto identified = analytics.identifications();
  // Exactly one identification: the failed attempt must not make one. The ASSERT also protects the
  // access to the first element below.
  ASSERT_EQ(identified.size(), 1u);
  EXPECT_EQ(identified[0].first, "user_ada");
  // The email expected here is not the one typed at sign-in, so passing the typed credentials on
  // as identity would fail the comparison.
  EXPECT_EQ(identified[0].second,
            (std::map<std::string, std::string>{
                {"update_channel", "stable"}, {"email", "a@example.com"}, {"first_name", "Ada"}, {"last_name", "L"}}));
  EXPECT_EQ(analytics.resets(), 1) << "a clean sign-out starts a new anonymous identity";
  controller.stop();
}

// A flag source whose snapshot the test sets.
class FixedFlagSource final : public IFeatureFlagSource {
 public:
  FeatureFlagSnapshot snapshot() const override { return current; }
  ObserverConnection addObserver(std::weak_ptr<IFeatureFlagObserver>) override { return {}; }
  FeatureFlagSnapshot current;
};

TEST(AuthenticationFlagAdapter, AnswersTheRegistryDefaultUntilTheSnapshotHoldsTheFlag) {
  const FeatureFlagRegistry registry({
      {"windows-desktop-browser-auth", "windows-desktop-browser-auth", FlagScope::installation, FlagStartupMode::noWait,
       false, 1},
      {"windows-on-by-default", "windows-on-by-default", FlagScope::installation, FlagStartupMode::noWait, true, 1},
  });
  FixedFlagSource flags;
  const AuthenticationFlagAdapter adapter(flags, registry);
  struct Case {
    std::string_view name;
    std::map<std::string, FeatureFlagValue> published;
    std::string key;
    bool enabled;
  };
  // The two rows that publish the requested key give it the opposite of its default, so answering
  // from the wrong source cannot pass.
  const Case cases[] = {
      {"nothing published yet, default off", {}, "windows-desktop-browser-auth", false},
      {"nothing published yet, default on", {}, "windows-on-by-default", true},
      {"published on",
       {{"windows-desktop-browser-auth", {true, FeatureFlagSource::remote}}},
       "windows-desktop-browser-auth",
       true},
      {"published off over a default on",
       {{"windows-on-by-default", {false, FeatureFlagSource::override}}},
       "windows-on-by-default",
       false},
      {"another flag published",
       {{"windows-on-by-default", {false, FeatureFlagSource::remote}}},
       "windows-desktop-browser-auth",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The adapter was built before this loop, so the rows also show that it reads the snapshot on
    // each call and does not keep the first one.
    flags.current.flags = c.published;
    EXPECT_EQ(adapter.isEnabled(c.key), c.enabled);
  }
  try {
    (void)adapter.isEnabled("windows-unknown");
    ADD_FAILURE() << "an unregistered key was answered";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "Unregistered feature flag");
  }
}

using AuthenticationStateLines = testing::CollectedDiagnosticLines;

// The signed-in snapshot is filled with an id and an email so that there is something to leak;
// both must be absent from the written lines.
TEST(AuthenticationStateDiagnostics, WritesTheStatesNumberAndNothingOfTheAccount) {
  auto sink = std::make_shared<AuthenticationStateLines>();
  recordingDiagnosticSink.store(sink);
  AuthenticationStateDiagnostics diagnostics;
  AuthenticationSnapshot restoring;
  AuthenticationSnapshot signedIn;
  signedIn.state = AuthenticationState::signedIn;
  signedIn.accountId = "user_secretive";
  signedIn.profile = AccountProfile{};
  signedIn.profile->userId = "user_secretive";
  signedIn.profile->email = "ada@example.com";
  diagnostics.onAuthenticationStateChanged(restoring);
  diagnostics.onAuthenticationStateChanged(signedIn);
  // Removed before the first ASSERT, so an early return cannot leave this sink installed for later
  // tests. The local pointer keeps the collected lines readable.
  recordingDiagnosticSink.store(nullptr);

  const auto lines = sink->lines();
  ASSERT_EQ(lines.size(), 2u);
  // The newline in the pattern pins the whole number: "state=0" alone would also match a longer
  // one that begins with 0.
  EXPECT_NE(lines[0].find("stage=authentication_state state=0\n"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("stage=authentication_state state=5\n"), std::string::npos) << lines[1];
  for (const auto& line : lines) {
    EXPECT_EQ(line.find("user_secretive"), std::string::npos);
    EXPECT_EQ(line.find("example.com"), std::string::npos);
  }
}

}  // namespace
}  // namespace murmurquill
