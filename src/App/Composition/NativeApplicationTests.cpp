#include "App/Composition/NativeApplication.h"
#include "Services/Dictionary/DictionaryDataSession.h"
#include "Services/System/SystemPowerMonitor.h"
#include "Services/System/LoginStartupService.h"
#include "Services/System/SystemIntegrationService.h"
#include "Services/System/ShellIconResolver.h"
#include "platform/winmsg/AppIcons.h"

#include "App/Composition/AuthenticatedRuntimeCoordinator.h"
#include "App/Composition/AuthenticationAdapters.h"
#include "Services/Authentication/AuthenticationController.h"
#include "Services/Authentication/ClerkJsBridgeTestSupport.h"
#include "Services/Authentication/AuthenticationTestSupport.h"
#include "Services/FeatureFlags/FeatureFlagService.h"
#include "Services/FeatureFlags/FeatureFlagTestSupport.h"
#include "Services/Focus/FocusService.h"
#include "Services/Foundation/Configuration/StringLocalizer.h"
#include "Services/Foundation/Threading/SerialExecutorTestSupport.h"
#include "Services/DictationLanguages/DictationLanguageCatalog.h"
#include "Services/Home/HomeDataSession.h"
#include "Services/Preferences/DictationLanguagePreference.h"
#include "Services/Preferences/JsonLocalPreferencesStore.h"
#include "Services/Preferences/LocalPreferencesService.h"
#include "Services/Preferences/OnboardingHintAppearancePreferences.h"
#include "Services/Dictation/DictationController.h"
#include "platform/winmsg/PowerNotifications.h"
#include "platform/core/Clock.h"
#include "Services/Analytics/Metrics/MetricsTestSupport.h"
#include "Services/Audio/AudioCaptureRecords.h"
#include "Services/Audio/CaptureEndpointResolution.h"
#include "Services/Preferences/MicrophonePreferences.h"
#include "Services/Analytics/Metrics/Metrics.h"
#include "platform/audio/AudioDevices.h"
#include "platform/core/ClockWaits.h"
#include "platform/fs/FsTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace murmurquill {
namespace {

namespace fs = std::filesystem;
using platform::testing::TempFolder;
using testing::ScriptedAuthenticationStateSource;
using testing::signedInSnapshot;
using testing::signingOutSnapshot;
using testing::stateSnapshot;

// Steps are reported from the UI thread and, for retired runtimes, from the retire worker. The
// runtime's own steps (each service built, stopped, released or retired) are kept apart, so the
// composition's outline and the runtime's inner order are checked each on its own.
class StepLog {
 public:
  static bool isRuntimeDetail(std::string_view step) {
    for (std::string_view prefix : {"build:", "stop:", "release:", "retire:"}) {
      if (step.starts_with(prefix)) return true;
    }
    return false;
  }
  void add(std::string_view step) {
    std::lock_guard lock(mutex_);
    if (step == "runtime:retired") retiredOn_ = std::this_thread::get_id();
    (isRuntimeDetail(step) ? details_ : steps_).emplace_back(step);
  }
  // The thread that finished the last retirement (a default id until one finished).
  std::thread::id retiredOn() const {
    std::lock_guard lock(mutex_);
    return retiredOn_;
  }
  std::vector<std::string> details() const {
    std::lock_guard lock(mutex_);
    return details_;
  }
  // The runtime's steps on the UI thread (without those of the retire worker).
  std::vector<std::string> uiDetails() const {
    auto all = details();
    std::erase_if(all, [](const std::string& step) { return step.starts_with("retire:"); });
    return all;
  }
  std::vector<std::string> retireDetails() const {
    auto all = details();
    std::erase_if(all, [](const std::string& step) { return !step.starts_with("retire:"); });
    return all;
  }
  std::vector<std::string> steps() const {
    std::lock_guard lock(mutex_);
    return steps_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    steps_.clear();
    details_.clear();
  }
  // The steps without those of the retire worker, whose moment relative to the UI thread's steps
  // is the worker's; where they may fall is checked separately.
  std::vector<std::string> uiSteps() const {
    auto all = steps();
    std::erase(all, "runtime:retired");
    return all;
  }
  std::ptrdiff_t indexOf(std::string_view step) const {
    const auto all = steps();
    const auto it = std::find(all.begin(), all.end(), step);
    return it == all.end() ? -1 : it - all.begin();
  }

 private:
  mutable std::mutex mutex_;
  std::thread::id retiredOn_;
  std::vector<std::string> steps_;
  std::vector<std::string> details_;
};

class ViewRecorder final : public IRuntimeViewLifecycleObserver {
 public:
  ViewRecorder(StepLog& log, NativeApplication*& app) : log_(log), app_(app) {}
  void onRuntimeViewsClosing() override {
    // What a closing view still needs must exist when it is told to close.
    log_.add(app_ && app_->localPreferencesService() ? "views:closing" : "views:closing-without-preferences");
  }
  void onRuntimeViewsReopened() override { log_.add("views:reopened"); }

 private:
  StepLog& log_;
  NativeApplication*& app_;
};

class NativeApplicationTest : public ::testing::Test {
 protected:
  NativeApplicationTest() {
    ui.bindToCurrentThread();
    std::ofstream(catalog) << R"({"Common_Continue":"Continue"})";
  }

  std::unique_ptr<NativeApplication> make(std::string environment = "test", fs::path dataDirectory = {}) {
    NativeApplicationOptions options;
    options.analytics = analytics;
    options.dataDirectory = dataDirectory.empty() ? data : dataDirectory;
    options.compositionTrace = [this](std::string_view step) {
      log.add(step);
      if (onStep) onStep(step);
    };
    // Flags come from a scripted provider on a manual clock: no test reaches the network.
    options.featureFlagProvider =
        [this](const FlagProjectConfiguration& project) -> std::unique_ptr<IRemoteFlagProvider> {
      flagProject = project;
      if (flagProviderFails) throw std::runtime_error("flag worker unavailable");
      return std::make_unique<testing::ScriptedFlagProvider>(flagProvider);
    };
    options.featureFlagScheduler = [this] { return std::make_unique<testing::ManualFlagScheduler>(flagClock); };
    if (scriptedState) options.authenticationState = &authentication;
    options.authenticationBridge = bridge;
    auto app = std::make_unique<NativeApplication>(ui, 4242u, catalog, std::move(environment), std::move(options));
    appPointer = app.get();
    viewConnection = app->addRuntimeViewLifecycleObserver(views);
    return app;
  }

  IAuthenticatedRuntimeHost& host(NativeApplication& app) { return app; }

  // Runs the UI executor until `done` holds; the preferences worker answers from its own thread.
  template <class Predicate>
  bool pumpUntil(Predicate done) {
    const auto deadline = platform::realSteadyNow() + std::chrono::seconds(10);
    while (!done()) {
      if (platform::realSteadyNow() > deadline) return false;
      if (ui.runUntilIdle() == 0) std::this_thread::yield();
    }
    return true;
  }

  bool preferencesReady(NativeApplication& app) {
    return pumpUntil([&] { return app.localPreferencesService()->status().state == LocalPreferencesState::ready; });
  }

  TempFolder temp;
  fs::path catalog = temp / "en-US.json";
  fs::path data = temp / "data";
  ManualSerialExecutor ui;
  ScriptedAuthenticationStateSource authentication;
  // False: the application's own authentication controller decides, over `bridge`.
  bool scriptedState = true;
  std::shared_ptr<testing::ScriptedClerkJsBridge> bridge = std::make_shared<testing::ScriptedClerkJsBridge>();
  std::shared_ptr<testing::RecordingMetrics> analytics = std::make_shared<testing::RecordingMetrics>();
  std::shared_ptr<testing::ScriptedFlagProviderState> flagProvider =
      std::make_shared<testing::ScriptedFlagProviderState>();
  std::shared_ptr<testing::ManualFlagClockState> flagClock = std::make_shared<testing::ManualFlagClockState>();
  std::optional<FlagProjectConfiguration> flagProject;
  bool flagProviderFails = false;
  StepLog log;
  // Called after each composition step is logged; on the UI thread for every step it is used for.
  std::function<void(std::string_view)> onStep;
  NativeApplication* appPointer = nullptr;
  std::shared_ptr<ViewRecorder> views = std::make_shared<ViewRecorder>(log, appPointer);
  ObserverConnection viewConnection;
};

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

TEST_F(NativeApplicationTest, BuildsAndTearsDownInOrderStoppingTheRuntimeBeforeItsServices) {
  auto app = make();
  EXPECT_EQ(log.steps(), constructionSteps);

  log.clear();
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
  const auto retired = log.indexOf("runtime:retired");
  ASSERT_GE(retired, 0) << "the account's runtime was never retired";
  EXPECT_LT(retired, log.indexOf("shutdown:retireExecutor")) << "shutdown went on before the retired runtime was gone";
  EXPECT_GT(retired, log.indexOf("views:closing")) << "retired before the runtime was stopped";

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
  const auto firstShutdown = log.steps();
  EXPECT_EQ(std::count(firstShutdown.begin(), firstShutdown.end(), "shutdown:configuration"), 1);

  log.clear();
  app->shutdown();
  app->startBackgroundServices();
  app->onWindowActivationChanged(true);
  app.reset();
  EXPECT_TRUE(log.steps().empty()) << "a second shutdown, a start after it or the destructor repeated work";
}

TEST_F(NativeApplicationTest, DestructorShutsDownOnceAndBackgroundStartAfterShutdownDoesNothing) {
  auto app = make();
  log.clear();
  app.reset();
  const auto steps = log.steps();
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
    try {
      make("test", "relative/data");
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "Application data directory must be absolute");
    }
  }
  {
    SCOPED_TRACE("unknown service environment");
    log.clear();
    EXPECT_THROW(make("staging"), std::invalid_argument);
    // What was built before the failure is gone again; nothing after it was started.
    const auto steps = log.steps();
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "construct:retireExecutor"), 1);
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "construct:configuration"), 0);
  }
  {
    SCOPED_TRACE("missing catalogue");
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
  std::unique_ptr<NativeApplication> app;
  // Set before the application exists: the retire worker reports its steps through it too.
  onStep = [&](std::string_view step) {
    if (step != "runtime:start") return;  // the one step reported on the UI thread only
    atStart.push_back({app->localPreferencesService()->status(), app->localPreferencesService()->value(key)});
  };
  app = make();

  authentication.publish(signedInSnapshot("user_a"));
  ASSERT_EQ(app->authenticatedAccountId(), "user_a");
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
    void onLocalPreferencesChanged(const LocalPreferencesChange& change) override {
      const auto value = service->value(key);
      seen.emplace_back(change.status, value ? std::optional<bool>(std::any_cast<bool>(*value)) : std::nullopt);
    }
  };
  auto reader = std::make_shared<Reader>();
  reader->service = app->localPreferencesService();
  reader->key = key;
  const auto readerConnection = app->localPreferencesService()->addObserver({key}, reader);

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
  const auto completed = app->localPreferencesService()->value(key);
  ASSERT_TRUE(completed);
  EXPECT_FALSE(std::any_cast<bool>(*completed)) << "the second account sees the first account's preferences";
  for (const auto& [status, value] : reader->seen) {
    SCOPED_TRACE(::testing::Message() << "state " << static_cast<int>(status.state) << " revision " << status.revision);
    EXPECT_NE(value, std::optional<bool>(true)) << "a reader was told the first account's value after the switch";
  }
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
    app->localPreferencesCommands()->apply(app->localPreferencesService()->status().revision,
                                           PendingMutation{key, c.value}, std::make_unique<Done>(&written));
    ASSERT_TRUE(pumpUntil([&] { return written.has_value(); }));
    EXPECT_EQ(written, c.expected);
  }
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
    std::ofstream(file) << R"({"schemaVersion":1,"entries":{")" << key << R"(":)" << c.stored << "}}";
    auto app = make();
    authentication.publish(signedInSnapshot("user_a"));
    ASSERT_TRUE(preferencesReady(*app));
    const auto value = app->localPreferencesService()->value(key);
    ASSERT_TRUE(value);
    EXPECT_EQ(std::any_cast<DictationLanguagePreference>(*value), c.expected);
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
    authentication.publish(stateSnapshot(AuthenticationState::signedOut));
  }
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
  EXPECT_EQ(log.steps(), (std::vector<std::string>{"views:closing", "runtime:stop"}));

  authentication.setSilently(signedInSnapshot("user_a"));
  log.clear();
  EXPECT_TRUE(host(*app).startAuthenticatedRuntime("user_a"));
  EXPECT_TRUE(host(*app).startAuthenticatedRuntime("user_a"));
  EXPECT_EQ(log.steps(), (std::vector<std::string>{"runtime:start"}));
  EXPECT_TRUE(app->isAuthenticatedRuntimeActive());
  EXPECT_TRUE(app->isSignedInAccount(std::nullopt));
  EXPECT_TRUE(app->isSignedInAccount(std::string("user_a")));
  EXPECT_FALSE(app->isSignedInAccount(std::string("user_A")));
}

TEST_F(NativeApplicationTest, SignOutSuspendsAndExitPreparationQuiescesTheRuntime) {
  auto app = make();
  EXPECT_TRUE(app->prepareForExit()) << "nothing to quiesce without a runtime";
  EXPECT_TRUE(app->cancelExitPreparation());
  EXPECT_THROW(app->waitForDictationExecutor(), std::future_error);

  authentication.publish(signedInSnapshot("user_a"));
  ASSERT_TRUE(app->isAuthenticatedRuntimeActive());

  struct Step {
    std::string_view name;
    std::function<void()> act;
    std::vector<std::string> expected;
    bool active;
  };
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
  EXPECT_FALSE(host(*app).suspendAuthenticatedRuntime()) << "no runtime to suspend";
  EXPECT_FALSE(host(*app).resumeAuthenticatedRuntime()) << "no runtime to resume";
}

class LambdaWorkItem final : public ISerialWorkItem {
 public:
  explicit LambdaWorkItem(std::function<void()> work) : work_(std::move(work)) {}
  void run() override { work_(); }

 private:
  std::function<void()> work_;
};

const std::vector<std::string> runtimeBuildSteps = {
    "build:runtimeAuthentication",
    "build:invalidationObserver",
    "build:backendClient",
    "build:recordingArtifacts",
    "build:historyStore",
    "build:homeDataSession",
    "build:historyAudioPlayback",
    "build:capture",
    "build:deviceCatalog",
    "build:microphoneSelection",
    "build:dictionarySession",
    "build:network",
    "build:transcriber",
    "build:textInjection",
    "build:pairCapture",
    "build:clipboardSync",
    "build:dictationController",
    "build:escapeService",
    "build:hotkeyService",
    "build:learnedLanguages",
    "build:adapters",
    "build:widgetServices",
};
const std::vector<std::string> runtimeStopSteps = {
    "stop:historyAudioPlayback",
    "stop:invalidationObserver",
    "stop:runtimeBridge",
    "stop:learnedLanguages",
    "stop:dictionarySession",
    "stop:hotkeyAdapter",
    "stop:escapeAdapter",
    "stop:widgetTemporaryHide",
    "stop:widgetPlacement",
    "stop:preferenceAdapter",
    "stop:hotkeyService",
    "stop:escapeService",
    "stop:clipboardSync",
    "stop:dictationController",
    "stop:dictationExecutor",
    "stop:pairCapture",
    "stop:textInjection",
    "stop:targetInteraction",
    "stop:clipboard",
    "stop:network",
    "release:hotkeyService",
    "release:escapeService",
    "release:microphoneSelection",
    "release:deviceCatalog",
    "stop:capture",
    "release:historyAudioPlayback",
};
const std::vector<std::string> runtimeRetireSteps = {
    "retire:dictionarySession", "retire:transcriber",       "retire:homeDataSession",    "retire:historyEventSink",
    "retire:historyStore",      "retire:historyExecutor",   "retire:backendClient",      "retire:runtimeAuthentication",
    "retire:runtimeBridge",     "retire:historyRecordings", "retire:recordingArtifacts",
};

std::string scopeKeyOf(std::string environment, std::string account) {
  return localPreferencesFileStem(AccountPreferenceScope{std::move(environment), std::move(account)}).value;
}

// The home page's data lives exactly as long as the runtime whose history and backend it reads.
TEST_F(NativeApplicationTest, EachRuntimeHasItsOwnHomeDataRetiredWithItsHistory) {
  auto app = make();
  EXPECT_EQ(app->homeDataSession(), nullptr);
  authentication.setSilently(signedInSnapshot("user_a"));
  ASSERT_TRUE(host(*app).startAuthenticatedRuntime("user_a"));
  IHomeDataSession* first = app->homeDataSession();
  ASSERT_NE(first, nullptr);
  EXPECT_NE(app->historyStoreMutations(), nullptr);
  EXPECT_NE(app->textInjectionService(), nullptr);
  EXPECT_NE(app->historyAudioPlayback(), nullptr);
  EXPECT_FALSE(first->snapshot().loading) << "nothing is read until the page asks";
  host(*app).stopAuthenticatedRuntime();
  EXPECT_EQ(app->homeDataSession(), nullptr);
  EXPECT_EQ(app->historyStoreMutations(), nullptr);
  app->shutdown();
}

// The power monitor comes with the background services; each signed-in runtime adds the dictation's
// observer last and drops it first.
TEST_F(NativeApplicationTest, EachRuntimeObservesTheBackgroundPowerMonitor) {
  auto app = make();
  EXPECT_EQ(app->systemPowerMonitor(), nullptr);
  app->startBackgroundServices();
  ASSERT_NE(app->systemPowerMonitor(), nullptr);
  authentication.setSilently(signedInSnapshot("user_a"));
  log.clear();
  ASSERT_TRUE(host(*app).startAuthenticatedRuntime("user_a"));
  std::vector<std::string> expected = runtimeBuildSteps;
  expected.push_back("build:powerObserver");
  EXPECT_EQ(log.uiDetails(), expected);
  platform::winmsg::broadcastPowerEvent(platform::winmsg::pbtApmSuspend);
  EXPECT_TRUE(app->systemPowerMonitor()->isSuspended());
  platform::winmsg::broadcastPowerEvent(platform::winmsg::pbtApmResumeAutomatic);

  log.clear();
  host(*app).stopAuthenticatedRuntime();
  expected = runtimeStopSteps;
  expected.insert(std::find(expected.begin(), expected.end(), "stop:hotkeyAdapter"), "stop:powerObserver");
  EXPECT_EQ(log.uiDetails(), expected);
  app->shutdown();
}

// The application owns one icon resolver for its whole life; it answers even when the icon pool
// refuses its worker (with the fall-back), so no caller waits forever.
TEST_F(NativeApplicationTest, TheIconResolverLivesWithTheApplication) {
  struct Answer final : IAppIconCallback {
    explicit Answer(std::shared_ptr<std::vector<AppIcon>> s) : seen(std::move(s)) {}
    void onIconResolved(AppIcon icon) override { seen->push_back(std::move(icon)); }
    std::shared_ptr<std::vector<AppIcon>> seen;
  };
  auto seen = std::make_shared<std::vector<AppIcon>>();
  platform::winmsg::iconWorkPool().refuseSubmissions(true);  // keep the request waiting: no worker
  {
    auto app = make();
    ShellIconResolver& resolver = app->iconResolver();
    EXPECT_EQ(&resolver, &app->iconResolver());
    EXPECT_FALSE(resolver.cachedIcon("editor.exe").has_value());
    ForegroundContext editor;
    editor.executablePath = u"C:\\Programs\\Editor.exe";
    resolver.resolveIcon(editor, {20, 20}, 1, std::make_unique<Answer>(seen));
    ASSERT_EQ(seen->size(), 1u) << "the refused worker answers at once";
    EXPECT_TRUE(seen->front().isFallback);
    app->shutdown();
  }
  platform::winmsg::iconWorkPool().refuseSubmissions(false);
}

TEST_F(NativeApplicationTest, RuntimeIsBuiltOverTheAccountsFoldersAndRetiredInOrder) {
  auto app = make();
  authentication.setSilently(signedInSnapshot("user_a"));
  log.clear();
  ASSERT_TRUE(host(*app).startAuthenticatedRuntime("user_a"));
  EXPECT_EQ(log.uiDetails(), runtimeBuildSteps);
  ASSERT_TRUE(app->dictationController());
  ASSERT_TRUE(app->historyStore());
  ASSERT_TRUE(app->recordingHotkeyService());
  ASSERT_TRUE(app->escapeCancellationService());
  const std::string keyA = scopeKeyOf("test", "user_a");
  EXPECT_TRUE(fs::is_directory(data / "Recordings" / "v1" / keyA));
  EXPECT_TRUE(fs::is_directory(data / "History" / "v1" / keyA));
  const std::weak_ptr<DictionaryDataSession> dictionaryA = app->dictionaryDataSession();
  ASSERT_FALSE(dictionaryA.expired());

  // The retire worker reports on its own time: the log is not cleared before both retirements ran.
  host(*app).stopAuthenticatedRuntime();
  EXPECT_FALSE(app->dictionaryDataSession());
  std::vector<std::string> expected = runtimeBuildSteps;
  expected.insert(expected.end(), runtimeStopSteps.begin(), runtimeStopSteps.end());
  EXPECT_EQ(log.uiDetails(), expected);
  EXPECT_FALSE(app->dictationController());
  EXPECT_FALSE(app->historyStore());

  // Another account's runtime gets folders of its own.
  authentication.setSilently(signedInSnapshot("user_b"));
  ASSERT_TRUE(host(*app).startAuthenticatedRuntime("user_b"));
  const std::string keyB = scopeKeyOf("test", "user_b");
  EXPECT_NE(keyA, keyB);
  EXPECT_TRUE(fs::is_directory(data / "Recordings" / "v1" / keyB));
  const std::weak_ptr<DictionaryDataSession> dictionaryB = app->dictionaryDataSession();
  ASSERT_FALSE(dictionaryB.expired());
  EXPECT_NE(dictionaryB.lock(), dictionaryA.lock()) << "a session of the new account's own";

  app->shutdown();
  // Retired with their runtimes: no dictionary worker is left running.
  EXPECT_TRUE(dictionaryA.expired());
  EXPECT_TRUE(dictionaryB.expired());
  // The shutdown waited for both retirements; each ran every step, in order, the first before the second.
  std::vector<std::string> twice = runtimeRetireSteps;
  twice.insert(twice.end(), runtimeRetireSteps.begin(), runtimeRetireSteps.end());
  EXPECT_EQ(log.retireDetails(), twice);
  for (const auto& key : {keyA, keyB}) {
    EXPECT_TRUE(fs::exists(data / "History" / "v1" / key / "history.sqlite3")) << key;
  }
}

TEST_F(NativeApplicationTest, AStartThatFailsHalfwayReleasesAndRetiresWhatItBuilt) {
  auto app = make();
  authentication.setSilently(signedInSnapshot("user_a"));
  // A file where the account's history folder belongs: the history database cannot be opened.
  const fs::path historyFolder = data / "History" / "v1" / scopeKeyOf("test", "user_a");
  fs::create_directories(historyFolder.parent_path());
  std::ofstream(historyFolder) << "not a folder";
  log.clear();
  EXPECT_FALSE(host(*app).startAuthenticatedRuntime("user_a"));
  EXPECT_EQ(log.uiDetails(), (std::vector<std::string>{"build:runtimeAuthentication", "build:invalidationObserver",
                                                       "build:backendClient", "build:recordingArtifacts",
                                                       "stop:invalidationObserver", "stop:runtimeBridge"}));
  EXPECT_EQ(log.uiSteps(), (std::vector<std::string>{"views:closing", "runtime:stop"}));
  EXPECT_FALSE(app->isAuthenticatedRuntimeActive());
  EXPECT_FALSE(app->authenticatedAccountId());
  EXPECT_FALSE(app->dictationController());
  app->shutdown();
  // Whenever the retire worker got to it, the retirement ran there, never inline on the caller.
  ASSERT_NE(log.indexOf("runtime:retired"), -1);
  EXPECT_NE(log.retiredOn(), std::this_thread::get_id()) << "the retirement is the retire worker's";
  EXPECT_EQ(log.retireDetails(), (std::vector<std::string>{"retire:historyExecutor", "retire:backendClient",
                                                           "retire:runtimeAuthentication", "retire:runtimeBridge",
                                                           "retire:historyRecordings", "retire:recordingArtifacts"}));
}

// Holds the dictation executor until released, and runs a wait of the UI thread while manual
// time moves on, so the wait must notice its limit passing.
class StuckDictationExecutor {
 public:
  explicit StuckDictationExecutor(NativeApplication& app) {
    std::promise<void> entered;
    app.dictationExecutor()->post(std::make_unique<LambdaWorkItem>([released = released_, &entered] {
      entered.set_value();
      released.wait();
    }));
    entered.get_future().wait();
  }
  ~StuckDictationExecutor() { release(); }
  StuckDictationExecutor(const StuckDictationExecutor&) = delete;
  StuckDictationExecutor& operator=(const StuckDictationExecutor&) = delete;

  // Runs `wait` with the platform clock overridden by `clock`, which a thread of its own moves on
  // meanwhile; returns how much manual time passed.
  std::chrono::steady_clock::duration whileTimeMoves(platform::ManualClock& clock, const std::function<void()>& wait) {
    std::atomic<bool> waiting{true};
    platform::ScopedClockOverride manualTime(clock);
    std::thread mover([&] {
      while (waiting) {
        clock.advance(std::chrono::seconds(1));
        std::this_thread::yield();
      }
    });
    const auto before = clock.steadyNow();
    wait();
    waiting = false;
    mover.join();
    return clock.steadyNow() - before;
  }
  void release() {
    if (!releasedOnce_.exchange(true)) release_.set_value();
  }

 private:
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
  std::atomic<bool> releasedOnce_{false};
};

TEST_F(NativeApplicationTest, SuspendGivesUpOnAStuckDictationExecutorWithinItsLimit) {
  // Outlives the application: its workers may still be reading the clock they saw overridden.
  platform::ManualClock clock;
  auto app = make();
  authentication.setSilently(signedInSnapshot("user_a"));
  ASSERT_TRUE(host(*app).startAuthenticatedRuntime("user_a"));
  StuckDictationExecutor stuck(*app);
  const auto waited = stuck.whileTimeMoves(clock, [&] { EXPECT_FALSE(host(*app).suspendAuthenticatedRuntime()); });
  EXPECT_GE(waited, std::chrono::milliseconds(5000));
  stuck.release();
  // The UI thread went on: the runtime is still there and can be suspended once the executor is free.
  EXPECT_TRUE(app->dictationController());
  EXPECT_TRUE(host(*app).suspendAuthenticatedRuntime());
  EXPECT_TRUE(host(*app).resumeAuthenticatedRuntime());
}

TEST_F(NativeApplicationTest, AnExitPreparationThatTimesOutLeavesTheDictationControllerAsItWas) {
  platform::ManualClock clock;
  auto app = make();
  authentication.setSilently(signedInSnapshot("user_a"));
  ASSERT_TRUE(host(*app).startAuthenticatedRuntime("user_a"));
  app->waitForDictationExecutor();
  const ControllerPhase before = app->dictationController()->snapshot().phase;
  ASSERT_NE(before, ControllerPhase::unavailable);
  StuckDictationExecutor stuck(*app);
  const auto waited = stuck.whileTimeMoves(clock, [&] { EXPECT_FALSE(app->prepareForExit()); });
  EXPECT_GE(waited, std::chrono::milliseconds(5000));
  // The refused exit's suspend request runs once the executor is free; it must not leave the
  // controller unavailable behind the application's back.
  stuck.release();
  app->waitForDictationExecutor();
  EXPECT_EQ(app->dictationController()->snapshot().phase, before);
  EXPECT_TRUE(app->isAuthenticatedRuntimeActive());
  EXPECT_TRUE(app->prepareForExit()) << "a later exit still quiesces the runtime";
  EXPECT_TRUE(app->cancelExitPreparation());
}

TEST_F(NativeApplicationTest, AppReadyIsSentOnceAndOtherEventsAlways) {
  auto app = make();
  for (const char* name : {"app_ready", "app_opened", "app_ready", "app_opened"}) {
    MetricEvent event;
    event.name = name;
    app->captureEvent(std::move(event));
  }
  std::vector<std::string> names;
  for (const auto& event : analytics->events()) names.push_back(event.name);
  EXPECT_EQ(names, (std::vector<std::string>{"app_ready", "app_opened", "app_opened"}));
}

TEST_F(NativeApplicationTest, TheLoginStartupServiceIsKeptAndAReplacedOneReleased) {
  struct KeptLoginStartup final : ILoginStartupService {
    void refresh() override {}
    void setEnabled(bool, std::uint64_t) override {}
    LoginStartupState state() const override { return {}; }
    ObserverConnection addObserver(const std::shared_ptr<ILoginStartupObserver>&) override { return {}; }
  };
  auto app = make();
  EXPECT_EQ(app->loginStartupService(), nullptr);
  auto first = std::make_shared<KeptLoginStartup>();
  const std::weak_ptr<KeptLoginStartup> firstSeen = first;
  app->setLoginStartupService(std::move(first));
  EXPECT_FALSE(firstSeen.expired()) << "kept by the composition root alone";
  auto second = std::make_shared<KeptLoginStartup>();
  app->setLoginStartupService(second);
  EXPECT_TRUE(firstSeen.expired()) << "the replaced service is released";
  EXPECT_EQ(app->loginStartupService(), second);
}

TEST_F(NativeApplicationTest, TheSystemIntegrationServiceIsKeptAndAReplacedOneReleased) {
  struct KeptIntegration final : ISystemIntegrationService {
    void selectProfileImage(std::u16string, std::unique_ptr<IProfileImageSelectionCallback>) override {}
    void cancelProfileImageSelection() override {}
    bool openExternalLink(const std::string&) override { return false; }
  };
  auto app = make();
  EXPECT_EQ(app->systemIntegrationService(), nullptr);
  auto first = std::make_shared<KeptIntegration>();
  const std::weak_ptr<KeptIntegration> firstSeen = first;
  app->setSystemIntegrationService(std::move(first));
  EXPECT_FALSE(firstSeen.expired()) << "kept by the composition root alone";
  auto second = std::make_shared<KeptIntegration>();
  app->setSystemIntegrationService(second);
  EXPECT_TRUE(firstSeen.expired()) << "the replaced service is released";
  EXPECT_EQ(app->systemIntegrationService(), second);
}

TEST_F(NativeApplicationTest, AudioDeviceDiscoveryDescribesTheDefaultAndTheConfiguredMicrophone) {
  auto system = std::make_shared<platform::audio::AudioSystem>();
  platform::audio::ScopedAudioSystem systemOverride{system};
  platform::audio::ScriptedEndpointDescription headset;
  headset.id = u"{headset}";
  headset.name = u"Ana's Headset";
  headset.mixFormat = platform::audio::makeWaveFormat(48000, 2, 32, true, true);
  system->addEndpoint(headset);
  for (auto role : {platform::audio::AudioRole::console, platform::audio::AudioRole::multimedia,
                    platform::audio::AudioRole::communications}) {
    system->setDefault(platform::audio::AudioDataFlow::capture, role, u"{headset}");
  }
  auto app = make();
  EXPECT_TRUE(app->reportAudioDeviceDiscovery("probe").empty()) << "no runtime, no capture: no endpoint";
  authentication.setSilently(signedInSnapshot("user_a"));
  ASSERT_TRUE(host(*app).startAuthenticatedRuntime("user_a"));

  using Properties = std::map<std::string, std::string>;
  struct Case {
    std::string_view name;
    MicrophonePreference microphone;
    Properties expected;
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {"system default",
       {"windows", "default-input"},
       {{"selected_device_id", "auto"}, {"selected_device_status", "auto"}},
       {"selected_device_name"}},
      {"the headset",
       {"bluetooth", "{headset}"},
       {{"selected_device_id", "{headset}"},
        {"selected_device_status", "available"},
        {"selected_device_name", "Ana's Headset"},
        {"selected_device_type", "Unknown Device"}},
       {}},
      {"a microphone that is gone",
       {"bluetooth", "{gone}"},
       {{"selected_device_id", "{gone}"}, {"selected_device_status", "unavailable"}},
       {"selected_device_name", "selected_device_type", "selected_channel_count"}},
      {"built-in marker without a built-in microphone",
       {"windows", "built-in"},
       {{"selected_device_id", std::string(builtInMicrophoneDeviceId)}, {"selected_device_status", "unavailable"}},
       {"selected_device_name"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app->applyMicrophonePreference(c.microphone);
    const auto before = analytics->events().size();
    const auto endpoints = app->reportAudioDeviceDiscovery("probe");
    ASSERT_EQ(endpoints.size(), 1u);
    const auto events = analytics->events();
    ASSERT_EQ(events.size(), before + 1);
    const auto& event = events.back();
    EXPECT_EQ(event.name, "audio_device_discovery");
    const auto& p = event.properties;
    const auto text = [&p](const std::string& key) {
      const auto it = p.find(key);
      if (it == p.end() || !std::holds_alternative<std::string>(it->second)) return std::string("<missing>");
      return std::get<std::string>(it->second);
    };
    const auto number = [&p](const std::string& key) {
      const auto it = p.find(key);
      if (it == p.end() || !std::holds_alternative<std::int64_t>(it->second)) return std::int64_t{-1};
      return std::get<std::int64_t>(it->second);
    };
    EXPECT_EQ(text("reason"), "probe");
    EXPECT_EQ(text("discovery_backend"), "wasapi");
    EXPECT_EQ(number("device_count"), 1);
    EXPECT_EQ(text("default_device_id"), "{headset}");
    EXPECT_EQ(text("default_device_name"), "Ana's Headset");
    // The enumeration does not open the endpoint, so it knows no channel count: none is sent.
    EXPECT_EQ(endpoints[0].channelCount, 0u);
    EXPECT_FALSE(p.contains("default_channel_count"));
    EXPECT_FALSE(p.contains("selected_channel_count"));
    for (const auto& [key, value] : c.expected) EXPECT_EQ(text(key), value) << key;
    for (const auto& key : c.absent) EXPECT_FALSE(p.contains(key)) << key;
  }
  host(*app).stopAuthenticatedRuntime();
}

TEST_F(NativeApplicationTest, RegistrationFactsTakeTheSignedInAccountsChannelOnly) {
  auto app = make();
  AuthenticationSnapshot beta = signedInSnapshot("user_a");
  beta.profile->updateChannel = "beta";
  authentication.setSilently(beta);
  struct Case {
    std::string_view name;
    RegistrationFact fact;
  };
  const Case cases[] = {
      {"the signed-in account is classified", {"user_a", "email", 1, std::nullopt}},
      {"another account keeps its fields", {"user_b", "google", 1, std::nullopt}},
      {"a classified fact is not reclassified", {"user_a", "email", 1, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(app->acceptRegistrationFact(c.fact)) << "nothing composed refuses a fact";
  }
}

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
}  // namespace murmurquill
