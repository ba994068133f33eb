/*
 * Checks the runtime holder with a real application built in a temporary folder, with nobody
 * signed in. The fixture redirects the storage variables, binds a manual executor to the test
 * thread and replaces the analytics and flag clients. Signed-in states are simulated by calling
 * the runtime's observer methods directly, so the coordinator itself stays stopped throughout. A
 * recorder counts what observers are told, and a fake widget shows when views are made, started
 * and closed.
 */
#include "App/NativeShell/Application/NativeShellRuntime.h"

#include "Services/Analytics/Metrics/Metrics.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "Services/Foundation/Threading/SerialExecutorTestSupport.h"
#include "platform/core/Environment.h"
#include "platform/fs/FsTestSupport.h"
#include "Services/FeatureFlags/RemoteFlagProvider.h"

namespace murmurquill {
namespace {

namespace fs = std::filesystem;
using platform::testing::TempFolder;

// Counts each kind of notice and keeps only the method names of messages. The tests must hold it
// in a shared_ptr, because the runtime takes its observers as weak pointers.
class ContentRecorder final : public INativeShellRuntimeObserver {
 public:
  void onRuntimeContentReleased() override { ++released; }
  void onRuntimeContentChanged() override { ++changed; }
  void onAuthenticatedRuntimeFailed() override { ++failed; }
  void onApplicationMessage(const std::string& method, const nlohmann::json&) override { messages.push_back(method); }
  int released = 0, changed = 0, failed = 0;
  std::vector<std::string> messages;
};

// Stands in for the widget view without opening a window. It keeps the navigation observer it is
// given, so a test can send messages as the page would.
class FakeWidget final : public IDesktopWidgetView {
 public:
  void start() override { ++starts; }
  void close() override { ++closes; }
  ObserverConnection addNavigationObserver(std::weak_ptr<IWidgetNavigationObserver> o) override {
    observer = std::move(o);
    // The empty connection means that resetting it in the runtime does not detach this fake. The
    // weak pointer stays usable for as long as the runtime lives.
    return {};
  }
  void setRootWindowFocused(bool focused) override { focus.push_back(focused); }
  std::weak_ptr<IWidgetNavigationObserver> observer;
  int starts = 0, closes = 0;
  // Keeps the values in order, so a test can check both what was sent and how often.
  std::vector<bool> focus;
};

class NativeShellRuntimeTest : public ::testing::Test {
 protected:
  NativeShellRuntimeTest()
      : config("XDG_CONFIG_HOME", (temp / "config").string()),
        data("XDG_DATA_HOME", (temp / "local").string()),
        registry("MURMURQUILL_REGISTRY_ROOT", (temp / "registry").string()) {
    // The widget folder and its index file must exist before any runtime is created, because
    // creation refuses a widget folder without them.
    fs::create_directories(temp / "widget");
    // The stream is a temporary that closes at the end of the statement, so the content is on disk
    // before the first test reads it.
    std::ofstream(temp / "widget" / "index.html") << "<!doctype html>";
    std::ofstream(temp / "en-US.json") << "{}";
    // The test's thread is the UI thread the application's services are owned by.
    ui.bindToCurrentThread();
  }

  // Events and flag requests stay off the network: the application's own clients would reach
  // the real services.
  static NativeApplicationOptions offlineAnalytics() {
    NativeApplicationOptions options;
    options.analytics = std::make_shared<NullMetrics>();
    options.featureFlagProvider = [](const FlagProjectConfiguration&) {
      // The provider is an empty pointer, so no flag client is made in its place here.
      return std::unique_ptr<IRemoteFlagProvider>();
    };
    return options;
  }

  // Passes no widget factory, so runtimes made this way never open a view, even when a test
  // reports a state to them.
  std::shared_ptr<NativeShellRuntime> create(fs::path dataDirectory, fs::path widgetAssets, fs::path webViewFolder) {
    return NativeShellRuntime::create(ui, temp / "en-US.json", std::move(dataDirectory), "production",
                                      std::move(widgetAssets), std::move(webViewFolder), offlineAnalytics());
  }

  // Declared first because members are initialised in this order, and the variables below take
  // their paths from the folder. Destruction runs the other way, so the variables go before the
  // folder does.
  TempFolder temp;
  platform::ScopedEnvironmentVariable config, data, registry;
  ManualSerialExecutor ui;
};

// Runs each path rule on its own: in every refused case exactly one argument is wrong, so a
// failure points at one check.
TEST_F(NativeShellRuntimeTest, RefusesRelativeStorageOrMissingWidgetContent) {
  struct Case {
    std::string_view name;
    fs::path dataDirectory, widgetAssets, webViewFolder;
    bool accepted;
  };
  const Case cases[] = {
      {"absolute paths with widget content", temp / "data", temp / "widget", temp / "WebView2", true},
      {"empty data directory takes the default", {}, temp / "widget", temp / "WebView2", true},
      {"relative data directory", "data", temp / "widget", temp / "WebView2", false},
      {"relative widget web-view folder", temp / "data", temp / "widget", "WebView2", false},
      {"widget folder without index.html", temp / "data", temp.path(), temp / "WebView2", false},
      {"index.html that is a folder", temp / "data", temp / "folder-widget", temp / "WebView2", false},
  };
  // The cases above only hold paths. This folder has to exist before the loop, or its case would
  // test a missing file instead of a folder named index.html.
  fs::create_directories(temp / "folder-widget" / "index.html");
  for (const Case& c : cases) {
    // Adds the case name to failure messages, since all cases share the same assertions.
    SCOPED_TRACE(c.name);
    if (c.accepted) {
      auto runtime = create(c.dataDirectory, c.widgetAssets, c.webViewFolder);
      ASSERT_NE(runtime->application(), nullptr);
      // Shut down before the next case, so two applications do not use the same temporary storage
      // at once.
      runtime->shutdown();
    } else {
      try {
        create(c.dataDirectory, c.widgetAssets, c.webViewFolder);
        // Reached only if creation did not throw. An exception of another type is not caught here
        // and fails the test as well.
        ADD_FAILURE() << "accepted";
      } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Native runtime requires absolute storage paths and Widget assets");
      }
    }
  }
}

// Walks through the two stages of shutting down. After the first, the runtime is no longer ready
// although its application still exists; after the second, the application is gone.
TEST_F(NativeShellRuntimeTest, SignedOutRuntimeIsReadyUntilShutDown) {
  auto runtime = create(temp / "data", temp / "widget", temp / "WebView2");
  EXPECT_TRUE(runtime->isRuntimeReady());
  runtime->closeRuntimeViews();
  EXPECT_FALSE(runtime->isRuntimeReady());
  EXPECT_NE(runtime->application(), nullptr) << "closing the views keeps the application";
  runtime->shutdown();
  EXPECT_EQ(runtime->application(), nullptr);
}

// The second close must return early, which keeps the release count at 1. The reopen must be
// ignored too: it would otherwise raise the change count to 1.
TEST_F(NativeShellRuntimeTest, ClosingViewsReleasesContentOnceAndIgnoresLaterReopen) {
  auto runtime = create(temp / "data", temp / "widget", temp / "WebView2");
  auto recorder = std::make_shared<ContentRecorder>();
  auto connection = runtime->addObserver(recorder);
  runtime->closeRuntimeViews();
  runtime->closeRuntimeViews();
  runtime->onRuntimeViewsReopened();
  EXPECT_EQ(recorder->released, 1);
  EXPECT_EQ(recorder->changed, 0);
}

// Feeds four states and expects one failure notice, which shows that starting, stopping and
// stopped pass silently.
TEST_F(NativeShellRuntimeTest, FailedRuntimeIsReportedAndOtherStatesAreNot) {
  auto runtime = create(temp / "data", temp / "widget", temp / "WebView2");
  auto recorder = std::make_shared<ContentRecorder>();
  auto connection = runtime->addObserver(recorder);
  for (auto state : {AuthenticatedRuntimeState::starting, AuthenticatedRuntimeState::failed,
                     AuthenticatedRuntimeState::stopping, AuthenticatedRuntimeState::stopped}) {
    runtime->onAuthenticatedRuntimeStateChanged(state);
  }
  EXPECT_EQ(recorder->failed, 1);
  // The views were not shut down here, so reopening still reaches the observers. The coordinator
  // is stopped, so no further failure is reported.
  runtime->onRuntimeViewsReopened();
  EXPECT_EQ(recorder->changed, 1);
}

// Sends two health messages around an unrelated one and expects all three names in order, so
// handling the health status must not swallow the message.
TEST_F(NativeShellRuntimeTest, WidgetRecoveryStatusIsTrackedAndEveryMessageIsPassedOn) {
  auto runtime = create(temp / "data", temp / "widget", temp / "WebView2");
  auto recorder = std::make_shared<ContentRecorder>();
  auto connection = runtime->addObserver(recorder);
  runtime->onWidgetNavigation("application.widgetRecoveryChanged", {{"status", "healthy"}});
  runtime->onWidgetNavigation("application.openSettings", nlohmann::json::object());
  runtime->onWidgetNavigation("application.widgetRecoveryChanged", {{"status", "recovering"}});
  EXPECT_EQ(recorder->messages,
            (std::vector<std::string>{"application.widgetRecoveryChanged", "application.openSettings",
                                      "application.widgetRecoveryChanged"}));
  // Nobody is signed in: the runtime is ready whatever the widget says.
  EXPECT_TRUE(runtime->isRuntimeReady());
  // An array has no "status" key to look up, so the JSON library throws before the observers are
  // notified. The count of 3 below confirms that the fourth message went no further.
  EXPECT_THROW(runtime->onWidgetNavigation("application.widgetRecoveryChanged", nlohmann::json::array()),
               nlohmann::json::type_error);
  EXPECT_EQ(recorder->messages.size(), 3u) << "a malformed message reached the observers";
}

// Follows the view through three lives: the first ends with a failed state, the second with
// closing views and the third with the final close. Each new running state makes a fresh view
// until the runtime is shut down.
TEST_F(NativeShellRuntimeTest, TheWidgetViewLivesWhileTheSignedInRuntimeRuns) {
  std::vector<std::shared_ptr<FakeWidget>> made;
  auto runtime = NativeShellRuntime::create(ui, temp / "en-US.json", temp / "data", "production", temp / "widget",
                                            temp / "WebView2", offlineAnalytics(),
                                            [&made](NativeApplication&, const fs::path& assets, const fs::path&) {
                                              EXPECT_TRUE(fs::exists(assets / "index.html"));
                                              made.push_back(std::make_shared<FakeWidget>());
                                              // The test keeps its own pointer to each view, so
                                              // the counters can still be read after the runtime
                                              // has let go of it.
                                              return made.back();
                                            });
  auto recorder = std::make_shared<ContentRecorder>();
  auto connection = runtime->addObserver(recorder);
  EXPECT_TRUE(made.empty()) << "nobody is signed in";
  // Focus is set before any view exists, so the runtime has to remember it and pass it to the view
  // made by the next line.
  runtime->setRootWindowFocused(true, false);
  runtime->onAuthenticatedRuntimeStateChanged(AuthenticatedRuntimeState::running);
  runtime->onAuthenticatedRuntimeStateChanged(AuthenticatedRuntimeState::running);
  ASSERT_EQ(made.size(), 1u) << "running twice makes one view";
  EXPECT_EQ(made[0]->starts, 1);
  EXPECT_EQ(made[0]->focus, std::vector<bool>{true}) << "the view starts with the window's focus";
  // The page's messages come back through the runtime.
  auto observer = made[0]->observer.lock();
  // The lock succeeds only if the runtime registered itself through a valid shared pointer.
  ASSERT_NE(observer, nullptr);
  observer->onWidgetNavigation("application.openHistory", nlohmann::json::object());
  EXPECT_EQ(recorder->messages, std::vector<std::string>{"application.openHistory"});
  runtime->onAuthenticatedRuntimeStateChanged(AuthenticatedRuntimeState::failed);
  EXPECT_EQ(made[0]->closes, 1);
  EXPECT_EQ(recorder->failed, 1);
  runtime->onAuthenticatedRuntimeStateChanged(AuthenticatedRuntimeState::running);
  ASSERT_EQ(made.size(), 2u);
  runtime->onRuntimeViewsClosing();
  EXPECT_EQ(made[1]->closes, 1);
  // onRuntimeViewsClosing is not final, so this running state makes the third view.
  runtime->onAuthenticatedRuntimeStateChanged(AuthenticatedRuntimeState::running);
  ASSERT_EQ(made.size(), 3u);
  runtime->closeRuntimeViews();
  EXPECT_EQ(made[2]->closes, 1);
  // After closeRuntimeViews the same state must be ignored, and the number of views stays at 3.
  runtime->onAuthenticatedRuntimeStateChanged(AuthenticatedRuntimeState::running);
  EXPECT_EQ(made.size(), 3u) << "no view after the views were closed";
}

}  // namespace
}  // namespace murmurquill
