// The feature flags' refreshes on the application's manual clock, and the stored session's
// restore once the flags are prepared.

#include "App/Composition/NativeApplicationTestSupport.h"

namespace murmurquill::nativeapptest {
namespace {

// ---- Feature flags ----

constexpr std::int64_t flagSecond = 1'000'000'000;

// Answers the outstanding installation fetch with the flag on and waits until the service shows it.
bool answerInstallationFetch(testing::ScriptedFlagProviderState& provider, NativeApplication& app,
                             const std::function<bool(const std::function<bool()>&)>& pump) {
  FlagFetchResult complete;
  complete.status = FlagFetchStatus::complete;
  complete.entries = {{"windows-desktop-browser-auth", true}};
  if (!provider.answer(FlagScope::installation, complete)) return false;
  return pump([&] {
    const auto flags = app.featureFlagService()->snapshot().flags;
    const auto it = flags.find("windows-desktop-browser-auth");
    return it != flags.end() && it->second.source == FeatureFlagSource::remote;
  });
}

TEST_F(NativeApplicationTest, FlagsRefreshAtStartAgainAfterFiveSecondsAndOnActivationsAfterTheSpacing) {
  auto app = make();
  ASSERT_TRUE(flagProject);
  EXPECT_EQ(log.indexOf("restoreSession"), -1) << "nothing is restored before the window is up";
  app->onWindowActivationChanged(true);
  ui.runUntilIdle();
  EXPECT_TRUE(flagProvider->fetched.empty()) << "an activation before the start asks nothing";
  const auto pump = [this](const std::function<bool()>& done) { return pumpUntil(done); };

  // The installation's values are fetched as soon as its identity is known.
  app->startBackgroundServices();
  ASSERT_TRUE(pumpUntil([&] { return flagProvider->fetched.size() == 1; }));
  EXPECT_EQ(flagProvider->fetched[0].identity.scope, FlagScope::installation);
  ASSERT_TRUE(answerInstallationFetch(*flagProvider, *app, pump));
  flagClock->advance(5 * flagSecond - 1);
  ui.runUntilIdle();
  EXPECT_EQ(flagProvider->fetched.size(), 1u);
  flagClock->advance(1);
  ASSERT_TRUE(pumpUntil([&] { return flagProvider->fetched.size() == 2; })) << "the refresh five seconds after start";
  ASSERT_TRUE(answerInstallationFetch(*flagProvider, *app, pump));

  // The activation's refresh is not forced: right after a fetch it asks nothing.
  app->onWindowActivationChanged(true);
  ui.runUntilIdle();
  EXPECT_EQ(flagProvider->fetched.size(), 2u);
  flagClock->advance(900 * flagSecond);
  ui.runUntilIdle();
  EXPECT_EQ(flagProvider->fetched.size(), 2u) << "nothing refreshes on its own after a complete fetch";
  app->onWindowActivationChanged(false);
  ui.runUntilIdle();
  EXPECT_EQ(flagProvider->fetched.size(), 3u);
  app->onWindowActivationChanged(true);
  ui.runUntilIdle();
  EXPECT_EQ(flagProvider->fetched.size(), 3u) << "one activation, one refresh";

  app->shutdown();
  app->onWindowActivationChanged(true);
  EXPECT_EQ(flagProvider->fetched.size(), 3u);
  const auto steps = log.steps();
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "restoreSession"), 1);
}

TEST_F(NativeApplicationTest, AFlagProviderThatCannotBeMadeLeavesTheFlagsOnTheirDefaults) {
  flagProviderFails = true;
  auto app = make();
  const auto unavailable = log.indexOf("construct:featureFlagProviderUnavailable");
  ASSERT_GE(unavailable, 0);
  EXPECT_LT(unavailable, log.indexOf("construct:featureFlags"));
  app->startBackgroundServices();
  EXPECT_GE(log.indexOf("restoreSession"), 0) << "the session restore does not wait for a provider";
  flagClock->advance(10 * flagSecond);
  ASSERT_TRUE(pumpUntil([&] { return !app->featureFlagService()->snapshot().flags.empty(); }));
  for (const auto& [key, value] : app->featureFlagService()->snapshot().flags) {
    EXPECT_EQ(value.source, FeatureFlagSource::registryDefault) << key;
    EXPECT_FALSE(value.enabled) << key;
  }
  EXPECT_TRUE(flagProvider->fetched.empty());
}

TEST_F(NativeApplicationTest, TheFlagsFollowTheSignedInAccountOfTheShellsState) {
  auto app = make();
  app->startBackgroundServices();
  ASSERT_TRUE(pumpUntil([&] { return fs::exists(data / "FeatureFlags" / "installation-test.json"); }));
  authentication.publish(signedInSnapshot("user_a"));
  ASSERT_TRUE(pumpUntil([&] { return !app->featureFlagService()->snapshot().accountFingerprint.empty(); }));
  ASSERT_NE(app->dictationController(), nullptr);
  authentication.publish(stateSnapshot(AuthenticationState::signedOut));
  ASSERT_TRUE(pumpUntil([&] { return app->featureFlagService()->snapshot().accountFingerprint.empty(); }));
}

// ---- The application's own authentication controller ----

class NativeApplicationSignInTest : public NativeApplicationTest {
 protected:
  NativeApplicationSignInTest() { scriptedState = false; }

  AuthenticationState authenticationStateOf(NativeApplication& app) {
    return app.authenticationController()->snapshot().state;
  }
  bool reaches(NativeApplication& app, AuthenticationState state) {
    return pumpUntil([&] { return authenticationStateOf(app) == state; });
  }
  bool runtimeIs(NativeApplication& app, AuthenticatedRuntimeState state) {
    return pumpUntil([&] { return app.authenticatedRuntimeCoordinator()->state() == state; });
  }
};

TEST_F(NativeApplicationSignInTest, RestoresTheStoredSessionOnceFlagsArePreparedAndRunsThatAccountsRuntime) {
  bridge->reply("restoreSession", nlohmann::json{{"status", "signedIn"}, {"profile", testing::profileJson("user_a")}});
  auto app = make();
  ASSERT_NE(app->authenticationController(), nullptr);
  ui.runUntilIdle();
  EXPECT_TRUE(bridge->callsOf("restoreSession").empty()) << "nothing is restored before the window is up";
  EXPECT_EQ(authenticationStateOf(*app), AuthenticationState::restoring);

  app->startBackgroundServices();
  ASSERT_TRUE(reaches(*app, AuthenticationState::signedIn));
  const AuthenticationSnapshot snapshot = app->authenticationController()->snapshot();
  EXPECT_EQ(snapshot.accountId, "user_a");
  EXPECT_EQ(snapshot.operation, AuthenticationOperation::restoreSession);
  EXPECT_EQ(bridge->callsOf("restoreSession").size(), 1u);
  ASSERT_TRUE(runtimeIs(*app, AuthenticatedRuntimeState::running));
  EXPECT_EQ(app->authenticatedAccountId(), "user_a");
  EXPECT_TRUE(app->isSignedInAccount(std::string("user_a")));
  EXPECT_FALSE(app->isSignedInAccount(std::string("user_b")));
  ASSERT_TRUE(preferencesReady(*app)) << "the account's preferences are bound and loaded";
  const auto identified = analytics->identifications();
  ASSERT_EQ(identified.size(), 1u);
  EXPECT_EQ(identified[0].first, "user_a");

  // The runtime's backend client asks the page for its token through the runtime's own service.
  ASSERT_TRUE(bridge->waitForCalls("getToken", 1));
  app->shutdown();
  EXPECT_EQ(app->authenticationController(), nullptr);
  EXPECT_EQ(app->authenticationState().snapshot().accountId, "user_a") << "the last state stays readable";
}

TEST_F(NativeApplicationSignInTest, StoppingTheRuntimeEndsItsWaitingTokenCallsWithoutAReply) {
  bridge->reply("restoreSession", nlohmann::json{{"status", "signedIn"}, {"profile", testing::profileJson("user_a")}});
  bridge->hold("getToken");
  auto app = make();
  app->startBackgroundServices();
  ASSERT_TRUE(runtimeIs(*app, AuthenticatedRuntimeState::running));
  ASSERT_TRUE(bridge->waitForCalls("getToken", 1));
  EXPECT_FALSE(bridge->callsOf("getToken")[0].stopped);

  bridge->reply("signOut", nlohmann::json{{"status", "signedOut"}});
  app->authenticationController()->signOut();
  ASSERT_TRUE(reaches(*app, AuthenticationState::signedOut));
  ASSERT_TRUE(runtimeIs(*app, AuthenticatedRuntimeState::stopped));
  EXPECT_EQ(app->dictationController(), nullptr);
  EXPECT_TRUE(bridge->waitForStoppedCalls("getToken")) << "a token call outlived its runtime";
  const auto tokenCalls = bridge->callsOf("getToken");
  ASSERT_FALSE(tokenCalls.empty());
  for (const auto& call : tokenCalls) EXPECT_TRUE(call.stopped) << "a token call outlived its runtime";
  EXPECT_EQ(bridge->callsOf("signOut").size(), 1u);
  EXPECT_EQ(analytics->resets(), 1);
}

TEST_F(NativeApplicationSignInTest, APageThatSignedOutUnderTheRuntimeEndsTheSessionThroughTheController) {
  bridge->reply("restoreSession", nlohmann::json{{"status", "signedIn"}, {"profile", testing::profileJson("user_a")}});
  bridge->always("getToken", nlohmann::json{{"status", "signedOut"}});
  auto app = make();
  app->startBackgroundServices();
  // The runtime's first token call hears "signed out": the session expired.
  ASSERT_TRUE(reaches(*app, AuthenticationState::failed));
  const AuthenticationSnapshot snapshot = app->authenticationController()->snapshot();
  EXPECT_EQ(snapshot.error, AuthenticationFailure::sessionExpired);
  EXPECT_EQ(snapshot.operation, AuthenticationOperation::sessionInvalidated);
  EXPECT_FALSE(snapshot.accountId);
  ASSERT_TRUE(runtimeIs(*app, AuthenticatedRuntimeState::stopped));
  EXPECT_GE(analytics->resets(), 1);
  EXPECT_EQ(app->authenticatedAccountId(), std::nullopt);
}

TEST_F(NativeApplicationSignInTest, TheControllersFlagSourceAnswersTheDefaultBeforeTheFirstFlagsAndTheirValueAfter) {
  auto app = make();
  const AuthenticationFlagAdapter flags(*app->featureFlagService(), knownFeatureFlags());
  EXPECT_TRUE(app->featureFlagService()->snapshot().flags.empty()) << "no flag snapshot was published yet";
  EXPECT_FALSE(flags.isEnabled("windows-desktop-browser-auth"));
  app->startBackgroundServices();
  ASSERT_TRUE(pumpUntil([&] { return flagProvider->fetched.size() == 1; }));
  const auto pump = [this](const std::function<bool()>& done) { return pumpUntil(done); };
  ASSERT_TRUE(answerInstallationFetch(*flagProvider, *app, pump));
  EXPECT_TRUE(flags.isEnabled("windows-desktop-browser-auth"));
}

}  // namespace
}  // namespace murmurquill::nativeapptest
