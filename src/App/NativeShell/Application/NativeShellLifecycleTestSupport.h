/*
 * Launches the application on a manually timed queue, swaps its collaborators for recording
 * doubles through creation hooks, and lets a test push events in and read back what was called. A
 * test picks its flags and may call handOff() before launch(), because launch() decides from them
 * which hooks to fill in. The doubles are shared pointers held by the fixture, so test and
 * application work on the same objects. end() shuts the application down and puts new doubles in
 * place, which allows a second launch in the same test.
 */
#pragma once
// The full mode's life after launch as its tests drive it: the application launched on the test's
// own dispatcher queue, its neighbours played by small doubles, the launcher's hand-off set in the
// environment.

#include "Services/Analytics/Metrics/Metrics.h"
#include "Services/Analytics/Metrics/MetricsTestSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <fstream>
#include <nlohmann/json.hpp>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <semaphore>
#include <thread>

#include "App/NativeShell/Launcher/LauncherHandOff.h"
#include "App/NativeShell/Launcher/LauncherPeerTestSupport.h"
#include "App/NativeShell/Application/NativeShellApplication.h"
#include "App/NativeShell/Application/NativeShellApplicationState.h"
#include "App/NativeShell/Application/NativeShellEvents.h"
#include "App/NativeShell/Entry/NativeShellOptions.h"
#include "App/NativeShell/Application/NativeShellRuntime.h"
#include "App/NativeShell/Tray/NativeShellTray.h"
#include "App/Composition/NativeApplication.h"
#include "App/Runtime/NativeApplicationRecovery.h"
#include "Services/Preferences/LocalPreferencesService.h"
#include "Services/Preferences/PreferenceAccess.h"
#include "Services/System/WindowsLoginStartupService.h"
#include "platform/registry/Registry.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnosticTestSupport.h"
#include "Services/Foundation/Threading/ObserverList.h"
#include "platform/core/ClockWaits.h"
#include "platform/core/Environment.h"
#include "platform/fs/FsTestSupport.h"
#include "platform/winmsg/NativeWindowsTestControl.h"
#include "platform/audio/DesktopSessionTestSupport.h"
#include "platform/xdisplay/DesktopTrayTestSupport.h"
#include "platform/xdisplay/X11NotificationArea.h"
#include "platform/xdisplay/X11WindowHost.h"
#include "platform/winmsg/NetworkStatus.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/DispatcherQueueTestControl.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Renderer.h"
#include "platform/winui/Input.h"
#include "platform/winui/Layout.h"
#include "platform/winui/Window.h"
#include "Services/FeatureFlags/RemoteFlagProvider.h"
#include "Views/Shared/Controls/WinUI/ControlFoundations.h"
#include "platform/core/Utf.h"
#include "platform/process/SystemBrowser.h"
#include "platform/winui/ContentDialog.h"

namespace murmurquill::lifecycletest {

namespace fs = std::filesystem;
namespace wm = platform::winmsg;
using namespace std::chrono_literals;
using json = nlohmann::json;

// The literal is too large for a signed 32-bit integer, so it is written unsigned and then cast,
// which keeps the bit pattern and gives a negative value that can be compared with signed result
// codes.
inline constexpr std::int32_t lifecycleTimeoutHr = static_cast<std::int32_t>(0x800705B4u);
// handOff() puts this same value in the pipe name and in the nonce variable, so the two agree.
inline const std::string launcherNonce = "0123456789abcdef0123456789abcdef";
// One run per test process, as test processes run side by side and a run's job is per name.
inline const std::string runJob =
    "Local\\MurmurQuill.Runtime.fedcba9876543210fedcba9876543210." + std::to_string(::getpid());

// No value and an empty value differ here: setVar(name, std::nullopt) removes the variable, while
// setVar(name, "") passes an empty string on to be set. The previous value is not kept, so nothing
// here puts it back.
inline void setVar(std::string_view name, std::optional<std::string> value) {
  if (value) {
    platform::setEnvironmentVariable(name, *value);
  } else {
    platform::removeEnvironmentVariable(name);
  }
}

using platform::testing::readFileBytes;

// Plays the account side by holding one snapshot that publish() replaces. Both ways of learning
// the state, asking through snapshot() and being notified, read from that same object.
class FakeAuthentication final : public IShellAuthentication {
 public:
  AuthenticationSnapshot snapshot() const override { return current; }
  ObserverConnection addObserver(std::weak_ptr<IAuthenticationStateObserver> observer) override {
    return observers.add(std::move(observer));
  }
  void retrySessionRestore() override { ++retries; }
  void reportBrowserAuthenticationStage(BrowserAuthenticationStage) override {}
  // The profile depends on the channel as well as the state. With the default channel even
  // signedOut carries a profile for "user_1"; pass an empty channel with a state other than
  // signedIn to publish without one. signedIn with an empty channel still has a profile, whose
  // updateChannel is empty.
  void publish(AuthenticationState state, AuthenticationOperation operation = AuthenticationOperation::restoreSession,
               std::string channel = "stable") {
    // Starts from a default snapshot so that nothing from the previous publish, such as its
    // profile, carries over into this one.
    current = {};
    current.state = state;
    current.operation = operation;
    if (state == AuthenticationState::signedIn || !channel.empty()) {
      AccountProfile profile;
      profile.userId = "user_1";
      profile.updateChannel = channel;
      current.profile = profile;
    }
    // Comes last, once the snapshot is complete, so that an observer calling snapshot() from its
    // handler finds the state it was just told of.
    observers.notify(&IAuthenticationStateObserver::onAuthenticationStateChanged, current);
  }
  // Until the first publish() the snapshot reads signedOut, set explicitly rather than left to the
  // default state.
  AuthenticationSnapshot current = [] {
    AuthenticationSnapshot s;
    s.state = AuthenticationState::signedOut;
    return s;
  }();
  ObserverList<IAuthenticationStateObserver> observers;
  int retries = 0;
};

// Plays the sign-in host: calls from the application are counted or stored, and the test speaks
// back through report() and diagnose().
class FakeHost final : public IShellAuthenticationHost {
 public:
  // Keeps a single observer, so a later registration replaces the earlier one. The returned
  // connection is empty and dropping it unregisters nothing; deliveries end when the observer
  // itself is destroyed.
  ObserverConnection addObserver(std::weak_ptr<INativeClerkHostObserver> o) override {
    observer = o;
    return {};
  }
  void attachHostElement(const std::shared_ptr<platform::winui::ContentControl>&) override { ++attached; }
  // Reading the request also clears it: after a test sets restoreRequested, the first call returns
  // true and the next returns false.
  bool takeRestoreRequest() override { return std::exchange(restoreRequested, false); }
  void handleAuthCallback(const std::string& link) override { callbacks.push_back(link); }
  void shutdown() override { ++shutdowns; }
  // Does nothing when no observer has registered or it is already gone, so a test that reports too
  // early sees no effect rather than a failure.
  void report(std::int32_t state) {
    if (auto o = observer.lock()) o->onHostStateChanged(state);
  }
  void diagnose(const NativeAuthDiagnostic& diagnostic) {
    if (auto o = observer.lock()) o->onAuthDiagnostic(diagnostic);
  }
  std::weak_ptr<INativeClerkHostObserver> observer;
  bool restoreRequested = false;
  std::vector<std::string> callbacks;
  int attached = 0, shutdowns = 0;
};

// Records calls without showing a window. Its answers come from plain fields that the test sets,
// and apart from close(), which sets closed, no call changes them: content becomes ready only when
// the test sets ready.
class FakeRootWindow final : public IShellRootWindow {
 public:
  std::shared_ptr<platform::winui::UIElement> rootElement() override { return element; }
  std::shared_ptr<platform::winui::ContentControl> authenticationHostContainer() override { return container; }
  RootContentKind contentKind() const override { return kind; }
  bool isClosed() const override { return closed; }
  bool isContentReady() const override { return ready; }
  void close() override { closed = true; }
  void releaseRuntimeContent() override { ++released; }
  void renderContent() override { ++rendered; }
  void setWindowActive(bool active) override { activeStates.push_back(active); }
  // Keeps the method name only; the JSON payload is dropped, so tests can check which messages
  // arrived and in what order, but not their contents.
  void handleApplicationMessage(const std::string& method, const json&) override { messages.push_back(method); }
  void openToneShare(ToneShareLink link) override { toneShares.push_back(link.code); }
  // Each offered link is recorded whether or not it is accepted, as code and name joined by a
  // slash: code "abc" with name "Warm" becomes "abc/Warm". The answer is false unless the test
  // sets acceptAnswer.
  bool acceptToneShareLink(const ToneShareLink& link) override {
    accepted.push_back(link.code + "/" + link.name);
    return acceptAnswer;
  }
  void setApplicationUpdateState(const std::string& k) override { updateStates.push_back(k); }
  void setApplicationUpdateDownloadingAgain(bool again) override { downloadingAgain.push_back(again); }

  std::shared_ptr<platform::winui::Grid> element = std::make_shared<platform::winui::Grid>();
  std::shared_ptr<platform::winui::ContentControl> container = std::make_shared<platform::winui::ContentControl>();
  RootContentKind kind = RootContentKind::signIn;
  bool ready = false, closed = false;
  int released = 0, rendered = 0;
  std::vector<bool> activeStates;
  std::vector<std::string> messages, toneShares, updateStates, accepted;
  std::vector<bool> downloadingAgain;
  bool acceptAnswer = false;
};

// Stands in for the connection to the launcher. Requests that expect a result stay open until the
// test calls answer(), so a test can look at the application while it is still waiting.
class FakeLauncherLink final : public INativeLauncherLink {
 public:
  explicit FakeLauncherLink(LauncherEnvironment e) : environment(std::move(e)) {}
  void start() override { ++starts; }
  void stop() override { ++stops; }
  ObserverConnection addObserver(std::weak_ptr<INativeLauncherObserver> o) override {
    observer = o;
    return {};
  }
  void notifyApplicationReady() override { ++readyReports; }
  void reportRuntimeFailure() override { ++failureReports; }
  void activateUpdate(std::unique_ptr<INativeLauncherCallback> callback, bool relaunch) override {
    requests.push_back(relaunch ? "activate:relaunch" : "activate");
    callbacks.push_back(std::move(callback));
  }
  void setExitIntent(std::unique_ptr<INativeLauncherCallback> callback) override {
    requests.push_back("exitIntent");
    callbacks.push_back(std::move(callback));
  }
  void setUpdateChannel(const std::string& channel) override { channels.push_back(channel); }
  void state(const json& s) {
    if (auto o = observer.lock()) o->onLauncherStateChanged(s);
  }
  // Answers the oldest unanswered request.
  void answer(NativeLauncherResult result) {
    // On an empty list the assertion records a failure and returns from answer(), so front() below
    // is not reached.
    ASSERT_FALSE(callbacks.empty());
    // The callback is taken out of the list before it runs, because it may make another request
    // and so append to the same vector. That new request then waits its turn for a later answer().
    auto callback = std::move(callbacks.front());
    callbacks.erase(callbacks.begin());
    callback->onLauncherResult(result);
  }

  LauncherEnvironment environment;
  std::weak_ptr<INativeLauncherObserver> observer;
  std::vector<std::unique_ptr<INativeLauncherCallback>> callbacks;
  // Entries stay after their request is answered, so requests is the full history while callbacks
  // holds what is still open. After activateUpdate(), setExitIntent() and one answer(), requests
  // has two entries and callbacks has one, the exit intent.
  std::vector<std::string> requests, channels;
  int starts = 0, stops = 0, readyReports = 0, failureReports = 0;
};

// Only refreshes are counted; setEnabled() is ignored and state() keeps returning a default value,
// so a test that needs a real change must set realLoginStartup.
struct LoginStartup final : ILoginStartupService {
  void refresh() override { ++refreshes; }
  void setEnabled(bool, std::uint64_t) override {}
  LoginStartupState state() const override { return {}; }
  ObserverConnection addObserver(const std::shared_ptr<ILoginStartupObserver>&) override { return {}; }
  int refreshes = 0;
};

class NativeShellLifecycleTest : public ::testing::Test {
 public:
  // The initialisers depend on the declaration order of the members: temp comes first because the
  // folder variables are built from its path, and controller comes before the queue control made
  // from it.
  NativeShellLifecycleTest()
      : config("XDG_CONFIG_HOME", (temp / "config").string()),
        data("XDG_DATA_HOME", (temp / "local").string()),
        registry("MURMURQUILL_REGISTRY_ROOT", (temp / "registry").string()),
        pipe("MURMURQUILL_LAUNCHER_PIPE", std::nullopt),
        recoveryLaunch("MURMURQUILL_RECOVERY_LAUNCH", std::nullopt),
        job("MURMURQUILL_RUNTIME_JOB", std::nullopt),
        nonceVar("MURMURQUILL_LAUNCHER_NONCE", std::nullopt),
        pid("MURMURQUILL_LAUNCHER_PID", std::nullopt),
        created("MURMURQUILL_LAUNCHER_CREATED", std::nullopt),
        controller(platform::winui::DispatcherQueueController::createOnCurrentThread(
            platform::winui::DispatcherQueueTime::manual)),
        queue(controller.dispatcherQueue()) {
    // Only the widget page, the strings file and the state folder are created here. The auth, data
    // and credentials paths are merely named in the options.
    fs::create_directories(temp / "widget");
    std::ofstream(temp / "widget" / "index.html") << "<!doctype html>";
    std::ofstream(temp / "en-US.json") << R"({"Tray_Show":"Show","Tray_Exit":"Exit","About_Title":"About"})";
    options.stateRoot = temp / "state";
    fs::create_directories(options.stateRoot);
    options.stringsFile = temp / "en-US.json";
    options.authAssets = temp / "auth";
    options.widgetAssets = temp / "widget";
    options.dataDirectory = temp / "data";
    options.credentialProfile = temp / "credentials";
    options.systemRuntime = true;
  }
  // Shutting down in the destructor body means the application goes while the queue, the doubles,
  // the environment variables and the temporary folder all still exist.
  ~NativeShellLifecycleTest() override { end(); }

  // May be called more than once, as it returns at once without an application. The queue is
  // drained between exit() and releaseServices(), so work that exit() posted still runs with the
  // services in place.
  void end() {
    if (!app) return;
    app->exit();
    queue.runUntilIdle();
    app->releaseServices();
    app.reset();
    // The next launch meets fresh neighbours.
    authentication = std::make_shared<FakeAuthentication>();
    // Pointers a test copied before end() still refer to the old doubles. The flags, counters,
    // metrics, link and options are not renewed: after one trim in each of two launches, trims is
    // 2.
    host = std::make_shared<FakeHost>();
    root = std::make_shared<FakeRootWindow>();
    loginStartup = std::make_shared<LoginStartup>();
  }

  // A launcher hand-off for an image installed at <temp>/install/versions/2.0.0/app.
  void handOff(std::string pidText = "4242", std::string jobName = runJob) {
    // The 4242 in the pipe name is fixed, so handOff("17") leaves the name and
    // MURMURQUILL_LAUNCHER_PID disagreeing, which gives a test a mismatched hand-off.
    setVar("MURMURQUILL_LAUNCHER_PIPE", "\\\\.\\pipe\\MurmurQuill.Launcher.4242." + launcherNonce);
    setVar("MURMURQUILL_RUNTIME_JOB", jobName);
    setVar("MURMURQUILL_LAUNCHER_NONCE", launcherNonce);
    setVar("MURMURQUILL_LAUNCHER_PID", pidText);
    setVar("MURMURQUILL_LAUNCHER_CREATED", "133000000000000000");
  }

  // The hooks capture the fixture and read its members when they are called, so replies such as
  // runtimeAgrees and image can still be changed after launch. The with and real flags are read
  // once, here, and changing them later has no effect on this application.
  void launch() {
    NativeShellApplicationHooks hooks;
    hooks.createAnalytics = [this] { return metrics; };
    hooks.createFeatureFlagProvider = [](const FlagProjectConfiguration&) {
      return std::unique_ptr<IRemoteFlagProvider>();
    };
    hooks.createAuthentication = [this] { return authentication; };
    if (withHost) hooks.createAuthenticationHost = [this] { return host; };
    if (withRootWindow) {
      hooks.createRootWindow = [this](NativeApplication&, std::weak_ptr<IRootWindowCommands> c) {
        commands = c;
        return root;
      };
    }
    if (!realLoginStartup) hooks.createLoginStartupService = [this] { return loginStartup; };
    if (!realLauncherLink) {
      hooks.createLauncherLink = [this](const LauncherEnvironment& e, std::shared_ptr<NativeApplicationRecovery>) {
        // link stays null until the application calls this hook, so a test may use it only after a
        // launch that creates one.
        link = std::make_shared<FakeLauncherLink>(e);
        return link;
      };
    }
    hooks.processImagePath = [this] { return image; };
    hooks.prepareForExit = [this] {
      ++preparations;
      return runtimeAgrees;
    };
    hooks.cancelExitPreparation = [this] {
      ++cancellations;
      return true;
    };
    hooks.trimWorkingSet = [this] { ++trims; };
    app = NativeShellApplication::create(options, nullptr, hooks);
    app->attachToCurrentThread();
    app->onLaunched({});
    queue.runUntilIdle();
  }
  // Launches and lets the first presentation and the ready result happen.
  void launchReady() {
    // Set before launching so that the application finds the content ready whenever it first asks.
    root->ready = true;
    launch();
    // Reaches the application only if it has registered with the host during launch(), so this
    // helper relies on withHost being true.
    host->report(1);
    queue.advanceBy(16ms);
    // A failed assertion leaves only this helper; the calling test goes on unless it checks for a
    // fatal failure itself.
    ASSERT_TRUE(app->finished());
    ASSERT_EQ(options.exitCode, 0);
  }
  // Valid only between launch() and end(), as it dereferences app.
  NativeShellEvents& events() { return *app->state().events; }
  std::string stage() const { return readFileBytes(options.stateRoot / "startup-stage.txt"); }
  // Parsing is told not to throw: text that is empty or cut short gives a discarded JSON value,
  // which a test can detect with is_discarded().
  json stateFile(std::string_view name) const {
    return json::parse(readFileBytes(options.stateRoot / name), nullptr, false);
  }
  json result() const { return stateFile("result.json"); }

  platform::testing::TempFolder temp;
  platform::ScopedEnvironmentVariable config, data, registry;
  platform::ScopedEnvironmentVariable pipe, recoveryLaunch, job, nonceVar, pid, created;
  platform::winui::DispatcherQueueController controller;
  platform::winui::DispatcherQueueTestControl queue;
  wm::NativeWindowsTestControl desktop;
  NativeShellOptions options;
  fs::path image = temp / "install" / "versions" / "2.0.0" / "app" / "MurmurQuill.exe";
  std::shared_ptr<FakeAuthentication> authentication = std::make_shared<FakeAuthentication>();
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  std::shared_ptr<FakeRootWindow> root = std::make_shared<FakeRootWindow>();
  std::shared_ptr<LoginStartup> loginStartup = std::make_shared<LoginStartup>();
  std::shared_ptr<testing::RecordingMetrics> metrics = std::make_shared<testing::RecordingMetrics>();
  std::shared_ptr<FakeLauncherLink> link;
  std::weak_ptr<IRootWindowCommands> commands;
  // Choose these before launch(). A false with flag or a true real flag leaves the matching hook
  // unset, and the double for it is then not handed to the application.
  bool withHost = true, withRootWindow = true, realLauncherLink = false, realLoginStartup = false;
  bool runtimeAgrees = true;
  int preparations = 0, cancellations = 0, trims = 0;
  std::shared_ptr<NativeShellApplication> app;
};

}  // namespace murmurquill::lifecycletest
