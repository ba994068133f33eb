/*
 * Drives the whole shell application on one thread with a manually advanced clock, so that
 * launches, deadlines, failures and shutdown run without real waiting. Each test launches through
 * the fixture, moves the queue on, and then reads what the run left behind: the traced steps, the
 * files in the state root and the exit code in the fixture's options. A run ends in a fixed order:
 * exit, drain the queue, release the services, drop the application. Tests that launch several
 * times repeat that order for each case, because the folders and the options are shared between
 * cases.
 */
#include "App/NativeShell/Application/NativeShellApplication.h"

#include "Services/Analytics/Metrics/Metrics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "App/NativeShell/Entry/NativeShellOptions.h"
#include "App/NativeShell/Application/NativeShellRuntime.h"
#include "App/Composition/NativeApplication.h"
#include "Services/Onboarding/OnboardingController.h"
#include "Services/System/SystemIntegrationService.h"
#include "platform/core/Environment.h"
#include "platform/core/ThreadStart.h"
#include "platform/fs/FsTestSupport.h"
#include "platform/winmsg/NativeWindows.h"
#include "platform/winui/DispatcherQueue.h"
#include "platform/winui/DispatcherQueueTestControl.h"
#include "platform/winui/HresultError.h"
#include "platform/winui/Window.h"
#include "Services/FeatureFlags/RemoteFlagProvider.h"

namespace murmurquill {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::winui::DispatcherQueueController;
using platform::winui::DispatcherQueueTestControl;
using platform::winui::DispatcherQueueTime;
using platform::testing::TempFolder;

// The cast makes the code negative (0x80070005 becomes -2147024891), which is the signed form the
// result file is compared in.
constexpr std::int32_t accessDenied = static_cast<std::int32_t>(0x80070005u);

// A UI thread on manual time with the shell's application attached, and everything the full
// runtime needs on disk: a strings catalogue, widget content, data and credential folders.
class NativeShellApplicationTest : public ::testing::Test {
 protected:
  // Members initialise in declaration order, so the folder exists before the environment variables
  // point into it, and those are set before any application is created.
  NativeShellApplicationTest()
      : config("XDG_CONFIG_HOME", (temp / "config").string()),
        data("XDG_DATA_HOME", (temp / "local").string()),
        registry("MURMURQUILL_REGISTRY_ROOT", (temp / "registry").string()),
        controller(DispatcherQueueController::createOnCurrentThread(DispatcherQueueTime::manual)),
        queue(controller.dispatcherQueue()) {
    fs::create_directories(temp / "widget");
    std::ofstream(temp / "widget" / "index.html") << "<!doctype html>";
    std::ofstream(temp / "en-US.json") << R"({"Tray_Show":"Show"})";
    options.stateRoot = temp / "state";
    fs::create_directories(options.stateRoot);
    options.stringsFile = temp / "en-US.json";
    options.authAssets = temp / "auth";
    options.widgetAssets = temp / "widget";
    options.dataDirectory = temp / "data";
    options.credentialProfile = temp / "credentials";
    options.systemRuntime = true;
    // Copied only once every path is set, so that assigning it back undoes whatever a case
    // changed, including cleared paths and the exit code.
    initial = options;
  }
  // Covers tests that end with the application still alive. The reset has to happen in this body:
  // `steps` is declared after `app` and would otherwise be destroyed first, while the trace hook
  // still writes to it.
  ~NativeShellApplicationTest() override {
    if (app) {
      app->exit();
      queue.runUntilIdle();
      app->releaseServices();
      app.reset();
    }
  }

  // Draining the queue runs the work that is already due but does not move the clock. A full start
  // is therefore not finished when this returns; the tests advance 16 ms to reach ready.
  void launch() {
    NativeShellApplicationHooks hooks;
    hooks.createAnalytics = [] { return std::make_shared<NullMetrics>(); };
    hooks.createFeatureFlagProvider = [](const FlagProjectConfiguration&) {
      return std::unique_ptr<IRemoteFlagProvider>();
    };
    // The step is recorded before the throw, so a step that fails still appears in `steps`. With
    // no `thrower` set, the second condition keeps an empty function from being called.
    hooks.trace = [this](std::string_view step) {
      steps.emplace_back(step);
      if (step == throwAt && thrower) thrower();
    };
    // The application's state keeps a reference to `options`, which is how a test sees the exit
    // code, and why the options are restored only after the application has been dropped.
    app = NativeShellApplication::create(options, nullptr, hooks);
    app->attachToCurrentThread();
    app->onLaunched({});
    queue.runUntilIdle();
  }

  // Parsing without exceptions turns a missing or broken file into a discarded value, on which
  // `value` throws and so fails the test. Callers pass the opposite of what they expect as the
  // default, so an absent key fails too.
  nlohmann::json result() const {
    std::ifstream in(options.stateRoot / "result.json");
    std::stringstream s;
    s << in.rdbuf();
    return nlohmann::json::parse(s.str(), nullptr, false);
  }
  // Reads the first line only; a missing file gives an empty string.
  std::string stage() const {
    std::ifstream in(options.stateRoot / "startup-stage.txt");
    std::string s;
    std::getline(in, s);
    return s;
  }
  std::vector<std::string> stepsFrom(std::string_view prefix) const {
    std::vector<std::string> out;
    for (const auto& s : steps)
      if (s.starts_with(prefix)) out.push_back(s);
    return out;
  }
  // Both prefixes are gathered in one pass to keep the order in which stops and releases were
  // interleaved, which two calls to `stepsFrom` would lose.
  std::vector<std::string> shutdownSteps() const {
    std::vector<std::string> out;
    for (const auto& s : steps)
      if (s.starts_with("stop:") || s.starts_with("release:")) out.push_back(s);
    return out;
  }

  // Declared first so that it is destroyed last, after everything that uses paths inside it.
  TempFolder temp;
  platform::ScopedEnvironmentVariable config, data, registry;
  DispatcherQueueController controller;
  DispatcherQueueTestControl queue;
  NativeShellOptions options;
  NativeShellOptions initial;
  std::shared_ptr<NativeShellApplication> app;
  std::vector<std::string> steps;
  std::string throwAt;
  std::function<void()> thrower;
};

TEST_F(NativeShellApplicationTest, LaunchModeFollowsWidgetAssetsThenSystemRuntime) {
  struct Case {
    std::string_view name;
    bool widgetAssets, systemRuntime, smoke;
    std::string_view mode;
    // Whether the window ends up at exactly 1080 by 720; of these cases only the start without
    // smoke does.
    bool resized;
  };
  const Case cases[] = {
      {"widget assets win over both smoke flags", true, true, true, "launch:systemRuntime", false},
      {"the normal start", true, true, false, "launch:systemRuntime", true},
      {"system smoke without widget assets", false, true, true, "launch:authentication", false},
      {"plain smoke shows the validation page", false, false, true, "launch:validation", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.widgetAssets) options.widgetAssets.clear();
    options.systemRuntime = c.systemRuntime;
    options.smoke = c.smoke;
    steps.clear();
    launch();
    const auto modes = stepsFrom("launch:");
    // Searched for rather than compared as a list, since a launch traces other steps with the same
    // prefix.
    EXPECT_NE(std::find(modes.begin(), modes.end(), c.mode), modes.end());
    EXPECT_EQ(app->runtime() != nullptr, c.widgetAssets);
    const auto size = app->mainWindow()->appWindow().size();
    EXPECT_EQ(size == (platform::winui::SizeInt32{1080, 720}), c.resized);
    EXPECT_EQ(app->mainWindow()->title(), u"Murmur Quill");
    app->exit();
    queue.runUntilIdle();
    app->releaseServices();
    app.reset();
    // The state root outlives the case, so a result left here would still be readable during the
    // next run.
    fs::remove(options.stateRoot / "result.json");
    options = initial;
  }
}

TEST_F(NativeShellApplicationTest, FullModeStartsTheRuntimeAndFinishesReady) {
  launch();
  queue.advanceBy(16ms);
  ASSERT_TRUE(app->finished());
  const auto r = result();
  EXPECT_EQ(r.value("ready", false), true) << r.dump();
  EXPECT_EQ(r.value("hresult", -1), 0);
  EXPECT_EQ(options.exitCode, 0);
  EXPECT_TRUE(app->mainWindow()->isVisible());
  EXPECT_EQ(stage(), "valid-content-presented");
  // The deadline was stopped by the ready result: it cannot turn it into a failure.
  queue.advanceBy(90s);
  EXPECT_EQ(result().value("ready", false), true);
  EXPECT_EQ(options.exitCode, 0);
}

TEST_F(NativeShellApplicationTest, TheRuntimeKnowsTheMainWindowAndWhetherThisStartIsALogin) {
  for (const bool atLogin : {false, true}) {
    SCOPED_TRACE(atLogin ? "started at login" : "started by the user");
    options = initial;
    options.launchAtLogin = atLogin;
    launch();
    // Guards against a missing runtime, so that the assertion below reports it instead of the test
    // crashing.
    auto* application = app->runtime() ? app->runtime()->application() : nullptr;
    ASSERT_NE(application, nullptr);
    // The window whose focus makes the shortcut an assisted input (onboarding, shortcut capture).
    EXPECT_NE(application->assistedInputWindow(), 0u);
    EXPECT_EQ(application->assistedInputWindow(), platform::winmsg::windowHandleOf(*app->mainWindow()));
    ASSERT_NE(application->onboardingController(), nullptr);
    EXPECT_EQ(application->onboardingController()->startMarkedAtLogin(), atLogin);
    app->exit();
    queue.runUntilIdle();
    app->releaseServices();
    app.reset();
    fs::remove(options.stateRoot / "result.json");
  }
}

// Checks each deadline from both sides. For the authentication-only run the clock moves 79 s and
// the run must still be open, then 1 s more must end it; for the validation page the steps are 19
// s and 1 s.
TEST_F(NativeShellApplicationTest, StartWithoutReadinessEndsAtItsDeadlineAsNotReady) {
  struct Case {
    std::string_view name;
    bool systemRuntime;
    std::chrono::seconds deadline;
  };
  for (const Case& c : {Case{"authentication-only", true, 80s}, Case{"validation page", false, 20s}}) {
    SCOPED_TRACE(c.name);
    // Both cases need the widget assets absent, so the options are not restored between them.
    options.widgetAssets.clear();
    options.systemRuntime = c.systemRuntime;
    options.smoke = true;
    launch();
    queue.advanceBy(c.deadline - 1s);
    EXPECT_FALSE(app->finished());
    queue.advanceBy(1s);
    ASSERT_TRUE(app->finished());
    EXPECT_EQ(result().value("ready", true), false);
    EXPECT_EQ(result().value("hresult", 0), platform::hr::timeout);
    EXPECT_EQ(options.exitCode, 1);
    app->exit();
    queue.runUntilIdle();
    app->releaseServices();
    app.reset();
    // Back to zero, so that the 1 expected in the next case comes from that case's own run.
    options.exitCode = 0;
  }
}

// Throws from the trace hook at a chosen launch step, which places the failure exactly there. A
// UI-layer error keeps its own code and message, a refused thread start has a text of its own, and
// the other exceptions share one general diagnostic.
TEST_F(NativeShellApplicationTest, FailedLaunchWritesItsFailureAndExitsWithOne) {
  struct Case {
    std::string_view name;
    std::string_view at;
    std::function<void()> thrower;
    std::int32_t hresult;
    std::string_view diagnostic;
  };
  const Case cases[] = {
      {"UI-layer error while the window is created", "launch:window",
       [] { throw platform::winui::hresult_error(static_cast<platform::hresult>(0x80070005u), u"Window refused"); },
       accessDenied, "Window refused"},
      {"any other error while the runtime is built", "launch:runtime", [] { throw std::runtime_error("disk gone"); },
       platform::hr::fail, "Native authentication startup failed"},
      {"a thread start the system refused", "launch:runtime", [] { platform::throwThreadStartRefused(); },
       platform::hr::fail, "Native startup failed: the system refused to start a thread the start needs"},
      {"another system error", "launch:runtime",
       [] { throw std::system_error(std::make_error_code(std::errc::io_error), "read"); }, platform::hr::fail,
       "Native authentication startup failed"},
      // The Closed handler exists by now: closing must not replace the failure result.
      {"error after the window handlers exist", "launch:deadline", [] { throw std::logic_error("late"); },
       platform::hr::fail, "Native authentication startup failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    throwAt = c.at;
    thrower = c.thrower;
    steps.clear();
    launch();
    const auto r = result();
    EXPECT_EQ(r.value("ready", true), false) << r.dump();
    EXPECT_EQ(r.value("hresult", 0), c.hresult);
    EXPECT_EQ(r.value("diagnostic", ""), c.diagnostic);
    EXPECT_EQ(options.exitCode, 1);
    EXPECT_TRUE(app->exitRequested());
    // The window may be absent when the failure strikes while it is being created.
    if (auto w = app->mainWindow()) {
      EXPECT_TRUE(w->isClosed());
    }
    // Services built before the failure were stopped on the failure path.
    if (c.at != "launch:window") {
      const auto stops = shutdownSteps();
      EXPECT_NE(std::find(stops.begin(), stops.end(), "stop:hangMonitor"), stops.end());
      EXPECT_NE(std::find(stops.begin(), stops.end(), "stop:runtimeViews"), stops.end());
    }
    // Longer than the 80 s and 20 s deadlines checked above, so a deadline timer left running
    // would have fired by now.
    queue.advanceBy(90s);
    EXPECT_EQ(result().value("diagnostic", ""), c.diagnostic) << "a later deadline replaced the failure";
    app->releaseServices();
    app.reset();
    options.exitCode = 0;
  }
}

// The run has already reported ready, yet a later exception must overwrite that result and the
// exit code. Unlike a failed launch, the diagnostic here is the exception's own text.
TEST_F(NativeShellApplicationTest, ExceptionFromALaterHandlerClosesTheWindowWithExitCodeOne) {
  launch();
  queue.advanceBy(16ms);
  ASSERT_EQ(options.exitCode, 0);
  ASSERT_TRUE(controller.dispatcherQueue().tryEnqueue([] { throw std::runtime_error("handler broke"); }));
  // The queued handler runs only here, and its exception must be dealt with by the application and
  // not escape from the queue.
  EXPECT_NO_THROW(queue.runUntilIdle());
  EXPECT_EQ(options.exitCode, 1);
  const auto r = result();
  EXPECT_EQ(r.value("ready", true), false) << r.dump();
  EXPECT_EQ(r.value("diagnostic", ""), "handler broke");
  EXPECT_TRUE(app->mainWindow()->isClosed());
  EXPECT_TRUE(app->exitRequested());
  EXPECT_TRUE(app->closing());
}

// The clock is not advanced after the launch, so the exception arrives before ready; the 90 s that
// follow show that no deadline replaces its result.
TEST_F(NativeShellApplicationTest, ExceptionBeforeReadyIsTheFinalResult) {
  launch();
  ASSERT_FALSE(app->finished());
  ASSERT_TRUE(controller.dispatcherQueue().tryEnqueue(
      [] { throw platform::winui::hresult_error(static_cast<platform::hresult>(0x80070005u), u"denied"); }));
  queue.runUntilIdle();
  queue.advanceBy(90s);
  EXPECT_EQ(options.exitCode, 1);
  EXPECT_EQ(result().value("hresult", 0), accessDenied);
  EXPECT_EQ(result().value("diagnostic", ""), "denied");
}

TEST_F(NativeShellApplicationTest, StopServicesMayRunAgainAndReleasedMembersAreAbsent) {
  launch();
  app->stopServices();
  app->stopServices();
  app->mainWindow()->close();
  queue.runUntilIdle();
  EXPECT_EQ(result().value("hresult", 0), platform::hr::abort) << "closing before ready ends the run as aborted";
  app->releaseServices();
  EXPECT_EQ(app->runtime(), nullptr);
  // Cleared after the first release, so the empty list below proves that a further stop and
  // release find nothing left to do.
  steps.clear();
  app->stopServices();
  app->releaseServices();
  EXPECT_TRUE(steps.empty());
}

// Pins two sequences. Exit only stops; the release repeats three of the stops, which therefore
// have to tolerate a second call, and then lets the members go, with the runtime shut down before
// it is released and the worker executor last.
TEST_F(NativeShellApplicationTest, ShutDownStopsBeforeItReleasesInOrder) {
  launch();
  queue.advanceBy(16ms);
  steps.clear();
  app->exit();
  queue.runUntilIdle();
  EXPECT_EQ(shutdownSteps(),
            (std::vector<std::string>{"stop:networkStatus", "stop:sessionRecoveryTimer", "stop:systemIntegration",
                                      "stop:hangMonitor", "stop:runtimeViews"}));
  steps.clear();
  app->releaseServices();
  EXPECT_EQ(shutdownSteps(),
            (std::vector<std::string>{"stop:sessionRecoveryTimer", "stop:hangMonitor", "stop:runtimeViews",
                                      "release:tray", "release:runtimeShutdown", "release:runtime",
                                      "release:hangMonitor", "release:workerExecutor"}));
  EXPECT_EQ(options.exitCode, 0) << "an orderly close after ready keeps the ready exit code";
}

TEST_F(NativeShellApplicationTest, TheSystemServicesAreComposedForTheViewsAndIntegrationShutsDownOnce) {
  launch();
  const auto launched = stepsFrom("launch:");
  // A missing step yields the end iterator. Once the integration step is known to exist, the two
  // comparisons also fail if either earlier step is absent, because the end is not less than a
  // valid position.
  const auto at = [&](std::string_view step) { return std::find(launched.begin(), launched.end(), step); };
  ASSERT_NE(at("launch:systemIntegration"), launched.end());
  EXPECT_LT(at("launch:workerExecutor"), at("launch:loginStartup"));
  EXPECT_LT(at("launch:loginStartup"), at("launch:systemIntegration"));
  // A plain pointer that is good only until `releaseServices`. The call on it below comes after
  // the stop but before the release, where the object still exists and refuses to open the link.
  ISystemIntegrationService* integration = app->systemIntegration();
  ASSERT_NE(integration, nullptr);
  EXPECT_EQ(app->runtime()->application()->systemIntegrationService().get(), integration)
      << "the composition root hands the same service to the views";

  app->stopServices();
  app->stopServices();
  const auto stops = shutdownSteps();
  EXPECT_EQ(std::count(stops.begin(), stops.end(), "stop:systemIntegration"), 1) << "shut down once";
  EXPECT_FALSE(integration->openExternalLink("ms-settings:startupapps")) << "closed for good";
  app->mainWindow()->close();
  queue.runUntilIdle();
  app->releaseServices();
  EXPECT_EQ(app->systemIntegration(), nullptr);
}

// With a system runtime but no widget assets the launch takes the authentication-only path, which
// must leave the integration service unmade.
TEST_F(NativeShellApplicationTest, OnlyTheFullModeMakesTheSystemServices) {
  options.widgetAssets.clear();
  options.systemRuntime = true;
  launch();
  EXPECT_EQ(app->systemIntegration(), nullptr);
  EXPECT_TRUE(stepsFrom("launch:systemIntegration").empty());
}

}  // namespace
}  // namespace murmurquill
