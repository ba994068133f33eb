// The signed-in runtime's members: what each runtime builds over the account's folders, the order
// it retires them in, and the bounded waits on its dictation executor.

#include "App/Composition/NativeApplicationTestSupport.h"

namespace murmurquill::nativeapptest {
namespace {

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

}  // namespace
}  // namespace murmurquill::nativeapptest
