// The application's construction and tear-down, its data folder and the account's preferences,
// and the signed-in runtime's start, stop, sign-out and exit preparation.

#include "App/Composition/NativeApplicationTestSupport.h"

namespace murmurquill::nativeapptest {
namespace {

// Drives a complete application object from make() and judges it by the ordered steps it leaves in
// a shared log, together with what its accessors answer. Published authentication snapshots reach
// the runtime through the coordinator, while calls on host(*app) start, stop, suspend or resume it
// directly. The log and the authentication source outlive each application, so a test clears the
// log just before the part it compares. Those comparisons are mostly exact lists, so a reordered,
// repeated or added step fails just as a lost one does.
const std::vector<std::string> constructionSteps = {
    "construct:localizer",
    "construct:dataDirectory",
    "construct:retireExecutor",
    "construct:configuration",
    "construct:analytics",
    "construct:authenticationService",
    "construct:flagsExecutor",
    "construct:featureFlags",
    "construct:authenticationController",
    "construct:featureFlagLifecycle",
    "construct:languageCatalog",
    "construct:preferencesExecutor",
    "construct:localPreferences",
    "construct:preferenceBinding",
    "construct:onboardingController",
    "construct:runtimeCoordinator",
    "construct:focusService",
};

// Tear-down from the coordinator down to the configuration runs in the reverse of
// constructionSteps, so a service goes before the ones built ahead of it. The retire executor is
// the exception: built third, it is shut down right after the runtime stops, while the services
// are still there for the retired runtime to be destroyed against.
TEST_F(NativeApplicationTest, BuildsAndTearsDownInOrderStoppingTheRuntimeBeforeItsServices) {
  auto app = make();
  EXPECT_EQ(log.steps(), constructionSteps);

  log.clear();
  // The runtime starts inside this call, so the state can be asserted on the next line without
  // pumping.
  authentication.publish(signedInSnapshot("user_a"));
  ASSERT_EQ(app->authenticatedRuntimeCoordinator()->state(), AuthenticatedRuntimeState::running);

  log.clear();
  app->shutdown();
  EXPECT_EQ(log.uiSteps(),
            (std::vector<std::string>{
                "shutdown:stopFeatureFlags", "views:closing", "runtime:stop", "shutdown:stopRuntime",
                "shutdown:retireExecutor", "shutdown:featureFlagLifecycle", "shutdown:growth", "shutdown:focusService",
                // The coordinator, still running, stops the host once more on its way out;
                // there is no runtime left to release.
                "views:closing", "runtime:stop", "shutdown:runtimeCoordinator", "shutdown:onboardingController",
                "shutdown:preferenceBinding", "shutdown:localPreferences", "shutdown:preferencesExecutor",
                "shutdown:authenticationController", "shutdown:featureFlags", "shutdown:flagsExecutor",
                "shutdown:authenticationService", "shutdown:analytics", "shutdown:configuration"}));
  // The retirement is not among the UI steps compared above, so its place is only bounded: after
  // the views began closing and before the retire executor's shutdown. The check for zero comes
  // first because a negative index for a missing step would satisfy the "less than" comparison.
  const auto retired = log.indexOf("runtime:retired");
  ASSERT_GE(retired, 0) << "the account's runtime was never retired";
  EXPECT_LT(retired, log.indexOf("shutdown:retireExecutor")) << "shutdown went on before the retired runtime was gone";
  EXPECT_GT(retired, log.indexOf("views:closing")) << "retired before the runtime was stopped";

  // A shut-down application can still be asked questions until it is destroyed: services and the
  // coordinator read as null, the environment as empty, the account as absent. The language falls
  // back to "en-US", and the localizer goes on translating.
  EXPECT_EQ(app->localPreferencesService(), nullptr);
  EXPECT_EQ(app->localPreferencesCommands(), nullptr);
  EXPECT_EQ(app->authenticatedRuntimeCoordinator(), nullptr);
  EXPECT_EQ(app->serviceEnvironment(), "");
  EXPECT_FALSE(app->authenticatedAccountId());
  EXPECT_EQ(app->uiLanguage(), "en-US");
  EXPECT_EQ(app->localizer().localize("Common_Continue"), u"Continue");
}

TEST_F(NativeApplicationTest, BackgroundStartAndShutdownRunOnceOnly) {
  auto app = make();
  log.clear();
  app->startBackgroundServices();
  app->startBackgroundServices();
  // Both calls are compared as one list, so anything the second call repeated would appear as an
  // extra entry.
  EXPECT_EQ(log.steps(), (std::vector<std::string>{"start:analytics", "start:focusService", "start:powerMonitor",
                                                   "restoreSession", "start:featureFlags", "startBackgroundServices"}))
      << "the session restore starts once, from the flags' preparation";

  ASSERT_NE(app->focusService(), nullptr);
  SessionId session;
  session.bytes[0] = 1;

  log.clear();
  app->shutdown();
  ASSERT_NE(app->focusService(), nullptr) << "stopped by the shutdown, destroyed with the application";
  EXPECT_FALSE(app->focusService()->captureTarget("1:a", session, platform::steadyNow(), true))
      << "a stopped focus service captures nothing";
  // Copied before the log is cleared for the second round. The configuration is the last step of a
  // shutdown, so finding it once shows that the sequence ran to its end and did not run twice.
  const auto firstShutdown = log.steps();
  EXPECT_EQ(std::count(firstShutdown.begin(), firstShutdown.end(), "shutdown:configuration"), 1);

  log.clear();
  app->shutdown();
  app->startBackgroundServices();
  app->onWindowActivationChanged(true);
  // Destroying the application inside the compared stretch puts the destructor under the same
  // empty-log check. It has to come last, since the pointer is null afterwards.
  app.reset();
  EXPECT_TRUE(log.steps().empty()) << "a second shutdown, a start after it or the destructor repeated work";
}

TEST_F(NativeApplicationTest, DestructorShutsDownOnceAndBackgroundStartAfterShutdownDoesNothing) {
  auto app = make();
  log.clear();
  app.reset();
  const auto steps = log.steps();
  // Nobody signed in here, yet the runtime's stop step is still part of the shutdown: the sequence
  // does not depend on a runtime having been started.
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "shutdown:stopRuntime"), 1);
  EXPECT_EQ(steps.back(), "shutdown:configuration");

  auto second = make();
  second->shutdown();
  log.clear();
  second->startBackgroundServices();
  EXPECT_TRUE(log.steps().empty());
}

TEST_F(NativeApplicationTest, ConstructionRefusesBadInputAndReportsTheReason) {
  {
    SCOPED_TRACE("relative data directory");
    // Written as try and catch because the message is checked as well as the type. The environment
    // "test" is a valid one, which leaves the relative path as the only reason to refuse.
    try {
      make("test", "relative/data");
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "Application data directory must be absolute");
    }
  }
  {
    SCOPED_TRACE("unknown service environment");
    // The counts below must belong to this attempt alone. The retire executor is built directly
    // before the configuration, so one of the former and none of the latter place the refusal
    // exactly between the two.
    log.clear();
    EXPECT_THROW(make("staging"), std::invalid_argument);
    // What was built before the failure is gone again; nothing after it was started.
    const auto steps = log.steps();
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "construct:retireExecutor"), 1);
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "construct:configuration"), 0);
  }
  {
    SCOPED_TRACE("missing catalogue");
    // Keep this case last: with the catalogue file gone, any later make() in this test would throw
    // too. A missing file gives a runtime_error, whereas the bad arguments above give
    // invalid_argument.
    fs::remove(catalog);
    EXPECT_THROW(make(), std::runtime_error);
  }
}

TEST_F(NativeApplicationTest, ExistingDataIsRememberedFromConstruction) {
  {
    auto fresh = make();
    EXPECT_FALSE(fresh->hasExistingApplicationData());
    EXPECT_EQ(fresh->dataDirectory(), data);
  }
  // The first application has already been destroyed by the end of its block. An empty folder is
  // enough for the second one to report existing data.
  fs::create_directories(data / "History");
  auto again = make();
  EXPECT_TRUE(again->hasExistingApplicationData());
}

// The fault this guards against: a signed-in state for another account than the running one must
// never leave the second account on the first account's runtime or preferences, not even for the
// moment between the runtime's start and the preference service's next turn on the UI executor.
TEST_F(NativeApplicationTest, AnotherAccountSignedInNeverSeesThePreviousAccountsPreferences) {
  const std::string key(onboardingCompletedPreferenceKey);
  // What the preference service answers at the moment each signed-in runtime starts, which is
  // when the runtime reads the account's stored preferences.
  struct AtStart {
    LocalPreferencesStatus status;
    std::optional<std::any> value;
  };
  std::vector<AtStart> atStart;
  // Declared ahead of the step callback, which captures it by reference. The pointer is still null
  // while make() runs, so the callback must return on every construction step before it reaches
  // the dereference; the "runtime:start" filter does that as well as keeping the worker's steps
  // out.
  std::unique_ptr<NativeApplication> app;
  // Set before the application exists: the retire worker reports its steps through it too.
  onStep = [&](std::string_view step) {
    if (step != "runtime:start") return;  // the one step reported on the UI thread only
    atStart.push_back({app->localPreferencesService()->status(), app->localPreferencesService()->value(key)});
  };
  app = make();

  authentication.publish(signedInSnapshot("user_a"));
  ASSERT_EQ(app->authenticatedAccountId(), "user_a");
  // The scope key is derived from the environment and the account together, and its text is also
  // the name of the account's preference file, as the check on the ".json" file relies on.
  const auto keyA = localPreferencesFileStem({"test", "user_a"});
  EXPECT_EQ(app->authenticatedAccountScopeKey(), keyA);
  ASSERT_TRUE(preferencesReady(*app));

  // The first account writes a preference of its own.
  std::optional<LocalPreferenceWriteResult> written;
  struct Done final : ILocalPreferenceWriteCallback {
    std::optional<LocalPreferenceWriteResult>* result;
    explicit Done(std::optional<LocalPreferenceWriteResult>* r) : result(r) {}
    void onWriteCompleted(LocalPreferenceWriteResult r) override { *result = r; }
  };
  // The mutation carries the revision just read from the service. The callback writes through a
  // raw pointer to the local result, so the test pumps until the result has arrived before it goes
  // on.
  app->localPreferencesCommands()->apply(app->localPreferencesService()->status().revision, PendingMutation{key, true},
                                         std::make_unique<Done>(&written));
  ASSERT_TRUE(pumpUntil([&] { return written.has_value(); }));
  ASSERT_EQ(written, LocalPreferenceWriteResult::written);
  EXPECT_TRUE(fs::exists(data / "Preferences" / (keyA.value + ".json")));

  // Every value a preference reader is ever told about from here on, as the runtime's adapters
  // would read it when notified.
  struct Reader final : ILocalPreferencesObserver {
    LocalPreferencesService* service = nullptr;
    std::string key;
    std::vector<std::pair<LocalPreferencesStatus, std::optional<bool>>> seen;
    // The value is asked of the service during the notification, not taken from the change,
    // because that is what a notified reader would get. An absent value is recorded as nullopt,
    // which keeps "nothing loaded" apart from a stored or default false.
    void onLocalPreferencesChanged(const LocalPreferencesChange& change) override {
      const auto value = service->value(key);
      seen.emplace_back(change.status, value ? std::optional<bool>(std::any_cast<bool>(*value)) : std::nullopt);
    }
  };
  auto reader = std::make_shared<Reader>();
  reader->service = app->localPreferencesService();
  reader->key = key;
  // Being declared after the application, the connection and the reader are destroyed before it,
  // also when an assertion ends the test early.
  const auto readerConnection = app->localPreferencesService()->addObserver({key}, reader);

  // Taken before the switch as the base for the revision check. If the first account stands at
  // revision 4, the second runtime must start at 6; reading 4 there would mean that the first
  // account's binding was still in place.
  const auto revisionOfA = app->localPreferencesService()->status().revision;
  atStart.clear();
  log.clear();
  authentication.publish(signedInSnapshot("user_b"));
  EXPECT_EQ(app->authenticatedRuntimeCoordinator()->state(), AuthenticatedRuntimeState::running);
  EXPECT_EQ(app->authenticatedAccountId(), "user_b");
  const auto keyB = localPreferencesFileStem({"test", "user_b"});
  EXPECT_NE(keyA, keyB);
  EXPECT_EQ(app->authenticatedAccountScopeKey(), keyB);
  EXPECT_EQ(log.uiSteps(), (std::vector<std::string>{"views:closing", "runtime:stop", "runtime:start"}));

  // Nothing was pumped: the second runtime started inside the sign-in notification itself.
  ASSERT_EQ(atStart.size(), 1u);
  EXPECT_EQ(atStart[0].status.state, LocalPreferencesState::loading);
  EXPECT_EQ(atStart[0].status.revision, revisionOfA + 2) << "the first account was still bound at the start";
  EXPECT_FALSE(atStart[0].value.has_value()) << "the second account's runtime read the first account's preferences";

  ASSERT_TRUE(preferencesReady(*app));
  // Once loading has finished the second account has a value, the default false, where at the
  // runtime's start it had none. Only the first account wrote true in this test, so a true here or
  // in the reader's list can only have come from that account.
  const auto completed = app->localPreferencesService()->value(key);
  ASSERT_TRUE(completed);
  EXPECT_FALSE(std::any_cast<bool>(*completed)) << "the second account sees the first account's preferences";
  for (const auto& [status, value] : reader->seen) {
    SCOPED_TRACE(::testing::Message() << "state " << static_cast<int>(status.state) << " revision " << status.revision);
    EXPECT_NE(value, std::optional<bool>(true)) << "a reader was told the first account's value after the switch";
  }
  // Without this check the loop above would pass on an empty list, having compared nothing.
  EXPECT_FALSE(reader->seen.empty());

  // Back to the first account: its own value again, and again nothing of the other account's at
  // the runtime's start.
  atStart.clear();
  authentication.publish(signedInSnapshot("user_a"));
  ASSERT_EQ(atStart.size(), 1u);
  EXPECT_EQ(atStart[0].status.state, LocalPreferencesState::loading);
  EXPECT_FALSE(atStart[0].value.has_value());
  ASSERT_TRUE(preferencesReady(*app));
  const auto again = app->localPreferencesService()->value(key);
  ASSERT_TRUE(again);
  EXPECT_TRUE(std::any_cast<bool>(*again)) << "the first account lost its own preference";
}

TEST_F(NativeApplicationTest, DictationLanguageIsCheckedAgainstTheLanguageCatalogue) {
  auto app = make();
  ASSERT_EQ(app->dictationLanguageCatalog().languages().size(), 99u);
  authentication.publish(signedInSnapshot("user_a"));
  ASSERT_TRUE(preferencesReady(*app));
  const std::string key(dictationLanguagePreferenceKey);
  const auto initial = app->localPreferencesService()->value(key);
  ASSERT_TRUE(initial) << "the language preference is registered";
  EXPECT_EQ(std::any_cast<DictationLanguagePreference>(*initial), (DictationLanguagePreference{false, {"en"}}));

  struct Done final : ILocalPreferenceWriteCallback {
    std::optional<LocalPreferenceWriteResult>* result;
    explicit Done(std::optional<LocalPreferenceWriteResult>* r) : result(r) {}
    void onWriteCompleted(LocalPreferenceWriteResult r) override { *result = r; }
  };
  struct Case {
    std::string_view name;
    DictationLanguagePreference value;
    LocalPreferenceWriteResult expected;
  };
  const Case cases[] = {
      {"catalogue codes", {false, {"haw", "zh-TW"}}, LocalPreferenceWriteResult::written},
      {"a code outside the catalogue", {false, {"en", "xx"}}, LocalPreferenceWriteResult::failed},
      {"a catalogue code in another case", {false, {"ZH-tw"}}, LocalPreferenceWriteResult::failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    std::optional<LocalPreferenceWriteResult> written;
    // The revision is read anew for each case, because an accepted write may have moved it on
    // since the previous one.
    app->localPreferencesCommands()->apply(app->localPreferencesService()->status().revision,
                                           PendingMutation{key, c.value}, std::make_unique<Done>(&written));
    ASSERT_TRUE(pumpUntil([&] { return written.has_value(); }));
    EXPECT_EQ(written, c.expected);
  }
  // The first case wrote "haw" and "zh-TW" and the two refused ones must leave that in place. In
  // the second case "en" is valid by itself, so finding it here would mean that a list with one
  // bad code had been filtered instead of refused whole.
  const auto kept = app->localPreferencesService()->value(key);
  ASSERT_TRUE(kept);
  EXPECT_EQ(std::any_cast<DictationLanguagePreference>(*kept), (DictationLanguagePreference{false, {"haw", "zh-TW"}}));
}

// A stored choice is read against the catalogue: one code outside it makes the stored value
// invalid, and the account reads the default instead (the entry is dropped, not kept half).
TEST_F(NativeApplicationTest, AStoredLanguageOutsideTheCatalogueReadsAsTheDefault) {
  struct Case {
    std::string_view name;
    std::string stored;
    DictationLanguagePreference expected;
  };
  // The first case uses automatic set to true and two codes, so it cannot be mistaken for the
  // default of false with "en". In the second, "de" is dropped together with "xx": the result is
  // "en", not "de".
  const Case cases[] = {
      {"catalogue codes", R"({"automatic":true,"languages":["zh-TW","jw"]})", {true, {"zh-TW", "jw"}}},
      {"one code outside", R"({"automatic":false,"languages":["de","xx"]})", {false, {"en"}}},
      {"a regional form the catalogue lacks", R"({"automatic":false,"languages":["en-US"]})", {false, {"en"}}},
  };
  const std::string key(dictationLanguagePreferenceKey);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    fs::remove_all(data);
    fs::create_directories(data / "Preferences");
    const auto file = data / "Preferences" / (localPreferencesFileStem({"test", "user_a"}).value + ".json");
    // The stream is a temporary that closes at the end of this statement, so the whole file is on
    // disk before the application is built. The result has the form
    // {"schemaVersion":1,"entries":{"key":{...}}}, with the case's text as the entry's value.
    std::ofstream(file) << R"({"schemaVersion":1,"entries":{")" << key << R"(":)" << c.stored << "}}";
    auto app = make();
    authentication.publish(signedInSnapshot("user_a"));
    ASSERT_TRUE(preferencesReady(*app));
    const auto value = app->localPreferencesService()->value(key);
    ASSERT_TRUE(value);
    EXPECT_EQ(std::any_cast<DictationLanguagePreference>(*value), c.expected);
    // Ends this round's use of the data folder before the next round removes it.
    app->shutdown();
  }
}

TEST_F(NativeApplicationTest, OneAccountGetsDifferentKeysPerEnvironment) {
  std::optional<LocalPreferencesScopeKey> keys[2];
  const char* environments[] = {"production", "test"};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(environments[i]);
    auto app = make(environments[i]);
    EXPECT_EQ(app->serviceEnvironment(), environments[i]);
    authentication.publish(signedInSnapshot("user_a"));
    keys[i] = app->authenticatedAccountScopeKey();
    ASSERT_TRUE(keys[i]);
    // The authentication source is shared by both rounds, so the account is signed out before the
    // second application is built.
    authentication.publish(stateSnapshot(AuthenticationState::signedOut));
  }
  // Both keys were asserted to be present, so they differ in content and not because one of them
  // is missing.
  EXPECT_NE(keys[0], keys[1]);
}

TEST_F(NativeApplicationTest, StartIsRefusedWithoutTheSignedInAccountAndLeavesNoRuntime) {
  auto app = make();
  struct Case {
    std::string_view name;
    AuthenticationSnapshot state;
    std::string account;
  };
  const Case cases[] = {
      {"empty account id", signedInSnapshot("user_a"), ""},
      {"nobody signed in", stateSnapshot(AuthenticationState::signedOut), "user_a"},
      {"another account signed in", signedInSnapshot("user_b"), "user_a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Changes the state without notifying the coordinator, so the direct start below is the only
    // attempt in the log. A refused start still runs the stop sequence, which is why closing and
    // stopping steps are expected although no runtime existed.
    authentication.setSilently(c.state);
    log.clear();
    EXPECT_FALSE(host(*app).startAuthenticatedRuntime(c.account));
    EXPECT_FALSE(app->authenticatedAccountId());
    EXPECT_FALSE(app->isAuthenticatedRuntimeActive());
    EXPECT_FALSE(app->dictationController());
    EXPECT_FALSE(app->historyStore());
    EXPECT_EQ(log.uiSteps(), (std::vector<std::string>{"views:closing", "runtime:stop"}));
    // Only the runtime's authentication channel came before the account check; it is cancelled
    // and retired, and nothing account-bound was made.
    EXPECT_EQ(log.uiDetails(), (std::vector<std::string>{"build:runtimeAuthentication", "build:invalidationObserver",
                                                         "stop:invalidationObserver", "stop:runtimeBridge"}));
    for (const char* folder : {"Recordings", "History", "Clipboard", "Tone"}) {
      EXPECT_FALSE(fs::exists(data / folder)) << folder;
    }
  }

  // A signed-in state without an account id goes through the coordinator this time, and must leave
  // it failed, not running.
  AuthenticationSnapshot withoutAccount = signedInSnapshot("user_a");
  withoutAccount.accountId.reset();
  authentication.publish(withoutAccount);
  EXPECT_EQ(app->authenticatedRuntimeCoordinator()->state(), AuthenticatedRuntimeState::failed);
  EXPECT_FALSE(app->authenticatedAccountId());
}

TEST_F(NativeApplicationTest, StartTwiceBuildsOnceAndStopWithoutRuntimeRetiresNothing) {
  auto app = make();
  log.clear();
  host(*app).stopAuthenticatedRuntime();
  // Compares the full log, not just the UI steps, so that a retirement recorded by then would
  // show.
  EXPECT_EQ(log.steps(), (std::vector<std::string>{"views:closing", "runtime:stop"}));

  authentication.setSilently(signedInSnapshot("user_a"));
  log.clear();
  EXPECT_TRUE(host(*app).startAuthenticatedRuntime("user_a"));
  // Starting again for the account that is already running answers true and adds no step.
  EXPECT_TRUE(host(*app).startAuthenticatedRuntime("user_a"));
  EXPECT_EQ(log.steps(), (std::vector<std::string>{"runtime:start"}));
  EXPECT_TRUE(app->isAuthenticatedRuntimeActive());
  // No id given matches whoever is signed in; a given id must match exactly, including upper and
  // lower case.
  EXPECT_TRUE(app->isSignedInAccount(std::nullopt));
  EXPECT_TRUE(app->isSignedInAccount(std::string("user_a")));
  EXPECT_FALSE(app->isSignedInAccount(std::string("user_A")));
}

TEST_F(NativeApplicationTest, SignOutSuspendsAndExitPreparationQuiescesTheRuntime) {
  auto app = make();
  EXPECT_TRUE(app->prepareForExit()) << "nothing to quiesce without a runtime";
  EXPECT_TRUE(app->cancelExitPreparation());
  // With no runtime there is no executor to wait for, and the call throws instead of returning at
  // once.
  EXPECT_THROW(app->waitForDictationExecutor(), std::future_error);

  authentication.publish(signedInSnapshot("user_a"));
  ASSERT_TRUE(app->isAuthenticatedRuntimeActive());

  struct Step {
    std::string_view name;
    std::function<void()> act;
    std::vector<std::string> expected;
    bool active;
  };
  // The steps form one chain, each starting from the state the previous one left, so they cannot
  // be reordered or run singly. An empty list means that nothing may be logged. Signing in again
  // after the suspension expects a resume and no "runtime:start": the suspended runtime is kept
  // and used again.
  const Step steps[] = {
      {"signing out suspends",
       [&] { authentication.publish(signingOutSnapshot("user_a")); },
       {"views:closing", "runtime:suspend"},
       false},
      {"a second suspend is a no-op", [&] { EXPECT_TRUE(host(*app).suspendAuthenticatedRuntime()); }, {}, false},
      {"exit while suspended for a sign-out goes on at once", [&] { EXPECT_TRUE(app->prepareForExit()); }, {}, false},
      {"signed in again resumes",
       [&] { authentication.publish(signedInSnapshot("user_a")); },
       {"views:reopened", "runtime:resume"},
       true},
      {"a second resume is a no-op", [&] { EXPECT_TRUE(host(*app).resumeAuthenticatedRuntime()); }, {}, true},
      {"prepare for exit quiesces",
       [&] { EXPECT_TRUE(app->prepareForExit()); },
       {"views:closing", "runtime:suspend"},
       false},
      {"cancelled exit resumes",
       [&] { EXPECT_TRUE(app->cancelExitPreparation()); },
       {"views:reopened", "runtime:resume"},
       true},
      {"signed out stops",
       [&] { authentication.publish(stateSnapshot(AuthenticationState::signedOut)); },
       {"views:closing", "runtime:stop"},
       false},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    log.clear();
    step.act();
    EXPECT_EQ(log.uiSteps(), step.expected);
    EXPECT_EQ(app->isAuthenticatedRuntimeActive(), step.active);
  }
  // The last step stopped the runtime, so both calls now answer false. The earlier no-ops answered
  // true, because a runtime existed and was already in the requested state.
  EXPECT_FALSE(host(*app).suspendAuthenticatedRuntime()) << "no runtime to suspend";
  EXPECT_FALSE(host(*app).resumeAuthenticatedRuntime()) << "no runtime to resume";
}

}  // namespace
}  // namespace murmurquill::nativeapptest
