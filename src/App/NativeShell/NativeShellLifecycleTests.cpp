// The full mode's life after launch: presentation, shell events, session and runtime recovery,
// updates and exit under the launcher, with small doubles for the neighbours.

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

#include "App/NativeShell/LauncherHandOff.h"
#include "App/NativeShell/LauncherPeerTestSupport.h"
#include "App/NativeShell/NativeShellApplication.h"
#include "App/NativeShell/NativeShellApplicationState.h"
#include "App/NativeShell/NativeShellEvents.h"
#include "App/NativeShell/NativeShellOptions.h"
#include "App/NativeShell/NativeShellRuntime.h"
#include "App/NativeShell/NativeShellTray.h"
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

namespace murmurquill {
namespace {

namespace fs = std::filesystem;
namespace wm = platform::winmsg;
using namespace std::chrono_literals;
using json = nlohmann::json;

// The value is above the largest signed 32-bit number, so the cast makes it -2147023436, the form
// in which the result file is read back as an `int` and compared.
constexpr std::int32_t lifecycleTimeoutHr = static_cast<std::int32_t>(0x800705B4u);
// A hand-off carries this text twice, in its own variable and as the last part of the pipe name,
// so both places must take it from here.
const std::string launcherNonce = "0123456789abcdef0123456789abcdef";
// One run per test process, as test processes run side by side and a run's job is per name.
const std::string runJob = "Local\\MurmurQuill.Runtime.fedcba9876543210fedcba9876543210." + std::to_string(::getpid());

// An empty optional removes the variable, which is not the same as setting it to an empty text.
// Tests that loop over cases use this to take the hand-off away again.
void setVar(std::string_view name, std::optional<std::string> value) {
  if (value) {
    platform::setEnvironmentVariable(name, *value);
  } else {
    platform::removeEnvironmentVariable(name);
  }
}

using platform::testing::readFileBytes;

// Authentication as the shell sees it. A test either calls `publish`, which tells the observers,
// or edits `current` directly, which changes what the next `snapshot` returns without any
// notification.
class FakeAuthentication final : public IShellAuthentication {
 public:
  AuthenticationSnapshot snapshot() const override { return current; }
  ObserverConnection addObserver(std::weak_ptr<IAuthenticationStateObserver> observer) override {
    return observers.add(std::move(observer));
  }
  void retrySessionRestore() override { ++retries; }
  void reportBrowserAuthenticationStage(BrowserAuthenticationStage) override {}
  // Builds a new snapshot each time, so an attempt id set earlier is lost. With the default
  // channel even a failed or restoring state carries the profile of "user_1"; only an empty
  // channel on a state other than signed in leaves the profile out. The observers are told before
  // this returns, which tests rely on when they check `retries` on the next line.
  void publish(AuthenticationState state, AuthenticationOperation operation = AuthenticationOperation::restoreSession,
               std::string channel = "stable") {
    current = {};
    current.state = state;
    current.operation = operation;
    if (state == AuthenticationState::signedIn || !channel.empty()) {
      AccountProfile profile;
      profile.userId = "user_1";
      profile.updateChannel = channel;
      current.profile = profile;
    }
    observers.notify(&IAuthenticationStateObserver::onAuthenticationStateChanged, current);
  }
  // Built by a lambda that is called at once, so a launch finds a signed-out snapshot before
  // anything has been published.
  AuthenticationSnapshot current = [] {
    AuthenticationSnapshot s;
    s.state = AuthenticationState::signedOut;
    return s;
  }();
  ObserverList<IAuthenticationStateObserver> observers;
  int retries = 0;
};

// Keeps one observer, weakly, and returns an empty connection, so observation ends when the
// observer is destroyed and not when a connection is reset. `report` and `diagnose` play the
// page's side and do nothing once the observer is gone.
class FakeHost final : public IShellAuthenticationHost {
 public:
  ObserverConnection addObserver(std::weak_ptr<INativeClerkHostObserver> o) override {
    observer = o;
    return {};
  }
  void attachHostElement(const std::shared_ptr<platform::winui::ContentControl>&) override { ++attached; }
  // Answers true once for each time a test sets the flag, then clears it, so one pending request
  // leads to one immediate retry.
  bool takeRestoreRequest() override { return std::exchange(restoreRequested, false); }
  void handleAuthCallback(const std::string& link) override { callbacks.push_back(link); }
  void shutdown() override { ++shutdowns; }
  // In these tests 1 makes the start ready and 2 makes it fail. After readiness 0 and 3 both count
  // as host failures, and 3 also starts a recovery.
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

// The root window reduced to what the shell asks of it. `ready`, `kind` and `closed` steer the
// answers, and the vectors record calls in the order they came, so a test can compare whole
// sequences.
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
  void handleApplicationMessage(const std::string& method, const json&) override { messages.push_back(method); }
  void openToneShare(ToneShareLink link) override { toneShares.push_back(link.code); }
  // The link is recorded before the answer is given, so a refused one shows up in `accepted` as
  // well.
  bool acceptToneShareLink(const ToneShareLink& link) override {
    accepted.push_back(link.code + "/" + link.name);
    return acceptAnswer;
  }
  void setApplicationUpdateState(const std::string& k) override { updateStates.push_back(k); }

  std::shared_ptr<platform::winui::Grid> element = std::make_shared<platform::winui::Grid>();
  std::shared_ptr<platform::winui::ContentControl> container = std::make_shared<platform::winui::ContentControl>();
  RootContentKind kind = RootContentKind::signIn;
  bool ready = false, closed = false;
  int released = 0, rendered = 0;
  std::vector<bool> activeStates;
  std::vector<std::string> messages, toneShares, updateStates, accepted;
  bool acceptAnswer = false;
};

// Records requests as words and keeps their callbacks unanswered until the test calls `answer`.
// That lets a test look at the shell in the time between a request and its reply, or leave the
// reply out altogether.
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
  // The flag becomes part of the recorded word: installing from the shell gives
  // "activate:relaunch", while an exit that takes the update along gives plain "activate".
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
    // Activations and exit intents share one list, so replies must be given in the order of the
    // requests. The assertion leaves this helper only; the calling test carries on.
    ASSERT_FALSE(callbacks.empty());
    // The callback is taken out of the list before it runs, because its handler may send the next
    // request. An accepted activation does so: the list is emptied here and then receives the
    // callback of the exit intent.
    auto callback = std::move(callbacks.front());
    callbacks.erase(callbacks.begin());
    callback->onLauncherResult(result);
  }

  LauncherEnvironment environment;
  std::weak_ptr<INativeLauncherObserver> observer;
  std::vector<std::unique_ptr<INativeLauncherCallback>> callbacks;
  std::vector<std::string> requests, channels;
  int starts = 0, stops = 0, readyReports = 0, failureReports = 0;
};

// Counts refreshes and otherwise stays in its default state. Tests about the real service set
// `realLoginStartup` instead.
struct LoginStartup final : ILoginStartupService {
  void refresh() override { ++refreshes; }
  void setEnabled(bool, std::uint64_t) override {}
  LoginStartupState state() const override { return {}; }
  ObserverConnection addObserver(const std::shared_ptr<ILoginStartupObserver>&) override { return {}; }
  int refreshes = 0;
};

// Launches the full mode against doubles, on a dispatcher queue whose time moves only when a test
// moves it. A test sets options, flags and doubles, calls `launch` or `launchReady`, and may call
// `end` and launch again in the same fixture. File results go to a folder of its own, so a test
// reads what the shell wrote there.
class NativeShellLifecycleTest : public ::testing::Test {
 public:
  // The configuration, data and registry roots point into the temporary folder, and the launcher
  // variables start out unset whatever the surrounding process has. The scoped objects put the old
  // values back when the fixture is destroyed.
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
    fs::create_directories(temp / "widget");
    std::ofstream(temp / "widget" / "index.html") << "<!doctype html>";
    // The dialog texts are left out on purpose of the dialog tests: they expect the key itself as
    // the shown text, such as "ApplicationUpdate_BlockedTitle".
    std::ofstream(temp / "en-US.json") << R"({"Tray_Show":"Show","Tray_Exit":"Exit","About_Title":"About"})";
    options.stateRoot = temp / "state";
    fs::create_directories(options.stateRoot);
    options.stringsFile = temp / "en-US.json";
    options.authAssets = temp / "auth";
    options.widgetAssets = temp / "widget";
    options.dataDirectory = temp / "data";
    options.credentialProfile = temp / "credentials";
    // Together with `widgetAssets` this gives the full runtime and the long deadline of 80 s,
    // which one test below counts out to the second.
    options.systemRuntime = true;
  }
  // Shuts the application down even when a failed assertion left the test early; after an explicit
  // `end` it finds nothing to do.
  ~NativeShellLifecycleTest() override { end(); }

  // Follows the order of a real run: ask for the exit, let the queue run dry, release the
  // services, then drop the application. `options` and `link` are kept. A test can therefore still
  // inspect the link afterwards, but a loop has to reset the exit code and the link itself before
  // its next case.
  void end() {
    if (!app) return;
    app->exit();
    queue.runUntilIdle();
    app->releaseServices();
    app.reset();
    // The next launch meets fresh neighbours.
    authentication = std::make_shared<FakeAuthentication>();
    host = std::make_shared<FakeHost>();
    root = std::make_shared<FakeRootWindow>();
    loginStartup = std::make_shared<LoginStartup>();
  }

  // A launcher hand-off for an image installed at <temp>/install/versions/2.0.0/app.
  void handOff(std::string pidText = "4242", std::string jobName = runJob) {
    // The pipe name holds 4242 whatever `pidText` says, so a case can vary the process id alone.
    // The variables stay set until a test removes them or the fixture ends.
    setVar("MURMURQUILL_LAUNCHER_PIPE", "\\\\.\\pipe\\MurmurQuill.Launcher.4242." + launcherNonce);
    setVar("MURMURQUILL_RUNTIME_JOB", jobName);
    setVar("MURMURQUILL_LAUNCHER_NONCE", launcherNonce);
    setVar("MURMURQUILL_LAUNCHER_PID", pidText);
    setVar("MURMURQUILL_LAUNCHER_CREATED", "133000000000000000");
  }

  // The hooks read the fixture's members when they are called, so the doubles that `end` replaces
  // are the ones the next launch gets. The flags are read here and must be set beforehand. No
  // instance guard is passed; tests call the handler returned by `events` directly instead.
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
        link = std::make_shared<FakeLauncherLink>(e);
        return link;
      };
    }
    // The image path decides which installation a hand-off belongs to. The default lies in
    // versions/2.0.0/app below temp/install, which makes temp/install the root.
    hooks.processImagePath = [this] { return image; };
    // Stands for the running dictation's consent to an exit. The answer is read at each call, so a
    // test can change `runtimeAgrees` while the shell is waiting and see it go on.
    hooks.prepareForExit = [this] {
      ++preparations;
      return runtimeAgrees;
    };
    hooks.cancelExitPreparation = [this] {
      ++cancellations;
      return true;
    };
    app = NativeShellApplication::create(options, nullptr, hooks);
    app->attachToCurrentThread();
    app->onLaunched({});
    // Runs what the launch has queued without moving the clock, so timers have yet to tick when
    // this returns.
    queue.runUntilIdle();
  }
  // Launches and lets the first presentation and the ready result happen.
  void launchReady() {
    // The content is ready before the launch and the host reports ready after it, so the single 16
    // ms step, one period of the presentation timer, is enough to present the window and write the
    // result. The assertions end only this helper, not the test that called it.
    root->ready = true;
    launch();
    host->report(1);
    queue.advanceBy(16ms);
    ASSERT_TRUE(app->finished());
    ASSERT_EQ(options.exitCode, 0);
  }
  NativeShellEvents& events() { return *app->state().events; }
  std::string stage() const { return readFileBytes(options.stateRoot / "startup-stage.txt"); }
  json stateFile(std::string_view name) const {
    // Text that is not JSON gives a discarded value instead of an exception here. Asking that
    // value for a key then throws, so the test fails at that point rather than comparing a
    // default.
    return json::parse(readFileBytes(options.stateRoot / name), nullptr, false);
  }
  json result() const { return stateFile("result.json"); }

  // Declared first and so destroyed last, because the variables, the options and the image path
  // all point into it.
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
  // Choose between doubles and real parts for the next launch; changing one while an application
  // runs has no effect on it.
  bool withHost = true, withRootWindow = true, realLauncherLink = false, realLoginStartup = false;
  bool runtimeAgrees = true;
  int preparations = 0, cancellations = 0;
  std::shared_ptr<NativeShellApplication> app;
};

// Hand-off

TEST_F(NativeShellLifecycleTest, WithoutThePipeVariableNothingIsCreatedWhateverElseIsSet) {
  // Sets a full, valid hand-off and then takes the pipe variable alone away. Neither the remaining
  // variables nor the recovery flag may bring up a recovery record or a link.
  handOff();
  setVar("MURMURQUILL_LAUNCHER_PIPE", std::nullopt);
  setVar("MURMURQUILL_RECOVERY_LAUNCH", "1");
  launchReady();
  EXPECT_EQ(app->recovery(), nullptr);
  EXPECT_EQ(link, nullptr);
  EXPECT_FALSE(fs::exists(temp / "install" / "state" / "main-recovery.json"));
}

TEST_F(NativeShellLifecycleTest, AValidHandOffKeepsTheRecordStartsTheLinkAndReportsReadyOnce) {
  // Digits followed by letters are accepted: "12ab" gives process id 12. The rest of the hand-off
  // is valid, so this also shows that such an id does not stop the start.
  handOff("12ab");
  launchReady();
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->starts, 1);
  EXPECT_EQ(link->environment.launcherProcessId, 12u) << "the conversion stops at the first non-digit";
  EXPECT_EQ(link->environment.launcherExecutable, temp / "install" / "MurmurQuill.exe");
  EXPECT_EQ(link->environment.backendEnvironment, "production");
  EXPECT_EQ(link->environment.launcherCreationTime, "133000000000000000");
  ASSERT_NE(app->recovery(), nullptr);
  // Leaves time for many more ticks of the presentation timer, any of which could wrongly send the
  // report again.
  queue.advanceBy(1s);
  EXPECT_EQ(link->readyReports, 1);
  link->state({{"kind", "idle"}, {"version", "2.0.0"}, {"activationRequested", false}});
  // Compared as text, not as parsed JSON: the file is compact and its keys are sorted, although
  // the state was given in another order.
  EXPECT_EQ(readFileBytes(options.stateRoot / "launcher-state.json"),
            R"({"activationRequested":false,"kind":"idle","version":"2.0.0"})");
  end();
  // The fixture still holds the link after `end`. At least one stop is expected rather than
  // exactly one, since stopping may be repeated during a shut-down.
  EXPECT_GE(link->stops, 1);
  EXPECT_TRUE(fs::exists(temp / "install" / "state" / "main-recovery.json"));
}

TEST_F(NativeShellLifecycleTest, WithALauncherTheApplicationShakesHandsReportsReadyOnceAndKeepsItsState) {
  // Uses the real link against a launcher that runs inside this test process and speaks over the
  // pipe.
  testing::ScriptedLauncher launcher(launcherNonce, runJob);
  fs::create_directories(temp / "install");
  // The launcher named by the hand-off is this very process, so the installed launcher's path has
  // to lead to the test's own executable, and the process id set below is the test's own as well.
  fs::create_symlink(fs::read_symlink("/proc/self/exe"), temp / "install" / "MurmurQuill.exe");
  setVar("MURMURQUILL_LAUNCHER_PIPE", launcher.pipeName());
  setVar("MURMURQUILL_RUNTIME_JOB", runJob);
  setVar("MURMURQUILL_LAUNCHER_NONCE", launcherNonce);
  setVar("MURMURQUILL_LAUNCHER_PID", std::to_string(platform::currentProcessId()));
  setVar("MURMURQUILL_LAUNCHER_CREATED", launcher.created());
  realLauncherLink = true;
  launcher.setState(
      {{"kind", "readyToInstall"}, {"version", "2.0.0"}, {"latestVersion", "2.1.0"}, {"activationRequested", false}});
  launchReady();
  ASSERT_TRUE(launcher.waitFor("launcher.applicationReady", 1));
  const auto deadline = platform::realSteadyNow() + 30s;
  // The launcher answers on its own threads, which the manual clock does not govern. The queue is
  // therefore pumped in real time, and the 30 s only bound a run that has gone wrong.
  while (!fs::exists(options.stateRoot / "launcher-state.json") && platform::realSteadyNow() < deadline) {
    queue.runUntilIdle();
    std::this_thread::yield();
  }
  EXPECT_EQ(readFileBytes(options.stateRoot / "launcher-state.json"),
            R"({"activationRequested":false,"kind":"readyToInstall","latestVersion":"2.1.0","version":"2.0.0"})");
  // Four state requests show that polling goes on. The counts below then show that it repeats
  // neither the handshake nor the ready report.
  ASSERT_TRUE(launcher.waitFor("launcher.getState", 4)) << "the state is polled";
  EXPECT_EQ(launcher.count("launcher.applicationReady"), 1u);
  EXPECT_EQ(launcher.count("launcher.initialize"), 1u);
  end();
}

TEST_F(NativeShellLifecycleTest, AnInconsistentHandOffEndsTheStartWithExitCodeOne) {
  struct Case {
    std::string_view name;
    std::string pid;
    std::string job;
    std::string_view reason;  // the error's own message, as the launch failure's log line gives it
  };
  // Two cases fail while the process id is converted and one in the check of the run identity.
  // 99999999999 is far above 4294967295, the largest 32-bit id.
  const Case cases[] = {
      {"process id that is not a number", "ab12", runJob, "reason=invalid_stoul_argument"},
      {"process id beyond 32 bits", "99999999999", runJob, "reason=stoul_argument_out_of_range"},
      {"run identity without the runtime prefix", "4242", "Local\\Other.Runtime.1",
       "reason=Invalid_native_recovery_identity"},
  };
  const auto log = std::make_shared<testing::CollectedDiagnosticLines>();
  // The sink is shared by the whole process, so the old one is kept and put back after the loop.
  const auto previousSink = recordingDiagnosticSink.exchange(log);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Remembers how much was logged before this case, so a line left by an earlier case cannot
    // satisfy the search below.
    const std::size_t before = log->lines().size();
    handOff(c.pid, c.job);
    launch();
    EXPECT_EQ(options.exitCode, 1);
    EXPECT_EQ(result().value("ready", true), false);
    EXPECT_EQ(result().value("diagnostic", ""), "Native authentication startup failed");
    EXPECT_EQ(link, nullptr);
    const auto lines = log->lines();
    // The reason has to be the last field of the line, directly before the newline. Its words are
    // joined by underscores, so the message reads as a single value.
    const auto namesItsCause = [&](const std::string& l) {
      return l.find("stage=native_launch result=failed") != std::string::npos &&
             l.ends_with(std::string(c.reason) + "\n");
    };
    EXPECT_TRUE(std::any_of(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end(), namesItsCause))
        << "the launch failure names its cause";
    end();
    options.exitCode = 0;
  }
  recordingDiagnosticSink.store(previousSink);
}

TEST_F(NativeShellLifecycleTest, AnImageOutsideAnInstallationCountsAsNoHandOff) {
  // The variables are complete, but the image does not lie in a versions/<version>/app folder.
  // That is treated like a start without a launcher and not as the failed launch of the test
  // above.
  handOff();
  image = temp / "MurmurQuill.exe";
  launchReady();
  EXPECT_EQ(app->recovery(), nullptr);
  EXPECT_EQ(link, nullptr);
}

TEST(LauncherHandOffTest, RecoveryFlagProcessIdAndLayout) {
  struct Flag {
    std::optional<std::string> value;
    bool recovery;
  };
  // Any pipe value will do here: the reader is expected to return a hand-off for it, and the cases
  // vary the recovery flag alone.
  platform::ScopedEnvironmentVariable pipe("MURMURQUILL_LAUNCHER_PIPE", "p");
  // The flag is compared as exact text. "true", "01" and a "1" with a trailing space all mean an
  // ordinary launch, as does an unset variable.
  for (const Flag& f :
       {Flag{"1", true}, Flag{"true", false}, Flag{"01", false}, Flag{"1 ", false}, Flag{std::nullopt, false}}) {
    SCOPED_TRACE(f.value.value_or("<unset>"));
    platform::ScopedEnvironmentVariable flag("MURMURQUILL_RECOVERY_LAUNCH", f.value);
    auto h = readLauncherHandOff("/opt/mq/versions/2.0.0/app/MurmurQuill.exe");
    ASSERT_TRUE(h);
    EXPECT_EQ(h->recoveryLaunch, f.recovery);
    EXPECT_EQ(h->recoveryRecordPath(), fs::path("/opt/mq/state/main-recovery.json"));
  }
  // Leading white space is skipped and the conversion stops at the first character that is not a
  // digit, so "12ab" gives 12 and " 77" gives 77. Text without a leading number is refused below.
  EXPECT_EQ(parseLauncherProcessId("12ab"), 12u);
  EXPECT_EQ(parseLauncherProcessId(" 77"), 77u);
  for (std::string_view bad : {"ab12", "", "-", " "}) {
    SCOPED_TRACE(bad);
    // Written out instead of using a throw assertion so that the message can be compared; that
    // text ends up as the reason in the launch failure's log line.
    try {
      parseLauncherProcessId(bad);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "invalid stoul argument");
    }
  }
  // One more than the largest 32-bit value, 4294967295, so the result must not wrap round to 0.
  EXPECT_THROW(parseLauncherProcessId("4294967296"), std::out_of_range);
  // Each path breaks the layout in one way: too few folders, nothing above "versions", a folder
  // other than "app" around the image, or a path that is not absolute.
  for (std::string_view image : {"/MurmurQuill.exe", "/app/MurmurQuill.exe", "/versions/2/app/MurmurQuill.exe",
                                 "/opt/mq/versions/2.0.0/bin/MurmurQuill.exe", "relative/versions/2/app/x"}) {
    SCOPED_TRACE(image);
    EXPECT_FALSE(installationRootOf(image));
  }
  // A value of 40000 characters is refused with an exception and is not treated as missing.
  platform::ScopedEnvironmentVariable huge("MURMURQUILL_LAUNCHER_NONCE", std::string(40000, 'a'));
  EXPECT_THROW(readLauncherHandOff("/opt/mq/versions/2.0.0/app/MurmurQuill.exe"), std::invalid_argument);
}

// Presentation

TEST_F(NativeShellLifecycleTest, TheWindowStaysHiddenUntilContentIsReadyAndThePresentationIsWrittenOnce) {
  struct Case {
    std::string_view name;
    RootContentKind kind;
    std::string destination;
  };
  // The first three kinds have a destination name of their own; the welcome content is reported as
  // "Other".
  const Case cases[] = {{"main", RootContentKind::main, "Main"},
                        {"sign-in", RootContentKind::signIn, "Authentication"},
                        {"onboarding", RootContentKind::onboarding, "Onboarding"},
                        {"welcome", RootContentKind::welcome, "Other"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    root->kind = c.kind;
    launch();
    // Ten ticks of 16 ms pass without ready content, and the window must still be hidden. The host
    // reports nothing in this test, so the presentation depends on the content alone.
    queue.advanceBy(160ms);
    EXPECT_FALSE(app->mainWindow()->appWindow().isVisible());
    EXPECT_FALSE(fs::exists(options.stateRoot / "startup-presentation.json"));
    root->ready = true;
    // One more tick presents the window. The record says that it was invisible before the content
    // was ready and visible after.
    queue.advanceBy(16ms);
    EXPECT_TRUE(app->mainWindow()->appWindow().isVisible());
    EXPECT_EQ(readFileBytes(options.stateRoot / "startup-presentation.json"),
              R"({"contentReady":true,"destination":")" + c.destination +
                  R"(","visibleAfterReady":true,"visibleBeforeReady":false})");
    EXPECT_EQ(stage(), "valid-content-presented");
    // Removing the file makes a second write visible: if any of the next ten ticks presented
    // again, the file would be back.
    fs::remove(options.stateRoot / "startup-presentation.json");
    queue.advanceBy(160ms);
    EXPECT_FALSE(fs::exists(options.stateRoot / "startup-presentation.json")) << "written more than once";
    end();
  }
}

TEST_F(NativeShellLifecycleTest, ContentThatNeverBecomesReadyEndsAtTheDeadlineWithoutAPresentation) {
  // The host does report ready, so the missing content is the one thing that holds up the start.
  launch();
  host->report(1);
  // 79 s leave the start undecided and one more second reaches the 80 s deadline, which records a
  // timeout as the result and sets exit code 1.
  queue.advanceBy(79s);
  EXPECT_FALSE(app->finished());
  queue.advanceBy(1s);
  ASSERT_TRUE(app->finished());
  EXPECT_EQ(result().value("hresult", 0), lifecycleTimeoutHr);
  EXPECT_EQ(options.exitCode, 1);
  EXPECT_FALSE(fs::exists(options.stateRoot / "startup-presentation.json"));
  EXPECT_FALSE(app->mainWindow()->appWindow().isVisible());
}

TEST_F(NativeShellLifecycleTest, AStartAtLoginOnTheMainContentIsPresentedHidden) {
  // For a start at login the main content counts as presented although the window stays hidden.
  // The run still ends its start with exit code 0, which `launchReady` asserts, and the
  // presentation record says that the window is not visible.
  options.launchAtLogin = true;
  root->kind = RootContentKind::main;
  launchReady();
  EXPECT_TRUE(app->presented());
  EXPECT_FALSE(app->mainWindow()->appWindow().isVisible());
  EXPECT_EQ(stateFile("startup-presentation.json").value("visibleAfterReady", true), false);
  EXPECT_EQ(host->attached, 1) << "the host goes into the root window's container";
}

TEST_F(NativeShellLifecycleTest, TheWindowContentIsTheRootGridWithItsDragRegionLanguageAndBackdrop) {
  launchReady();
  auto grid = std::dynamic_pointer_cast<platform::winui::Grid>(app->mainWindow()->content());
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(grid->language(), u"en-US");
  // The first child is the drag region and the second the root window's element; the checks below
  // rely on these positions.
  ASSERT_EQ(grid->children().size(), 2u);
  EXPECT_EQ(grid->children().at(1), root->element);
  // The content spans both rows and so lies beneath the drag region as well. The drag region's
  // z-index of 1 keeps it on top, where it can take the pointer.
  EXPECT_EQ(platform::winui::Grid::getRowSpan(*root->element), 2);
  EXPECT_EQ(platform::winui::Canvas::getZIndex(*grid->children().at(0)), 1);
  EXPECT_EQ(app->mainWindow()->titleBarElement(), grid->children().at(0)) << "the drag region is the title bar";
  EXPECT_TRUE(app->mainWindow()->extendsContentIntoTitleBar());
  ASSERT_NE(app->mainWindow()->systemBackdrop(), nullptr);
  EXPECT_EQ(app->mainWindow()->systemBackdrop()->type().name(), u"DesktopAcrylicBackdrop");
}

TEST_F(NativeShellLifecycleTest, WithoutRootWindowAndHostTheStartIsReadyAndSaysSo) {
  // With neither part there is nothing to wait for, so the first tick finishes the start as ready
  // and the destination falls back to "Other".
  withHost = false;
  withRootWindow = false;
  launch();
  queue.advanceBy(16ms);
  ASSERT_TRUE(app->finished());
  EXPECT_EQ(options.exitCode, 0);
  EXPECT_EQ(stateFile("startup-presentation.json").value("destination", ""), "Other");
}

TEST_F(NativeShellLifecycleTest, AReadyPageWithoutRootWindowStillTellsTheLauncher) {
  handOff();
  // Without a root window the host's report is what makes the start ready, and the launcher must
  // hear of it all the same. The full second of ticks shows that it hears of it once.
  withRootWindow = false;
  launch();
  host->report(1);
  queue.advanceBy(1s);
  ASSERT_TRUE(app->finished());
  EXPECT_EQ(options.exitCode, 0);
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->readyReports, 1);
}

// Shell events

TEST_F(NativeShellLifecycleTest, ExitRequestsOfAnotherProcessAreAnsweredByState) {
  // `arrange` brings the fixture into the state in question, and then the same exit request is
  // made. `cancellations` counts how often a consent already obtained had to be given back.
  struct Case {
    std::string_view name;
    std::function<void(NativeShellLifecycleTest&)> arrange;
    NativeExitOutcome outcome;
    int cancellations;
  };
  const Case cases[] = {
      {"before the start-up result", [](NativeShellLifecycleTest& t) { t.launch(); }, NativeExitOutcome::refused, 0},
      {"after a failed start",
       [](NativeShellLifecycleTest& t) {
         t.launch();
         t.host->report(2);
       },
       NativeExitOutcome::refused, 0},
      {"while an exit runs",
       [](NativeShellLifecycleTest& t) {
         t.handOff();
         t.launchReady();
         t.app->beginExit(false);
       },
       NativeExitOutcome::refused, 0},
      {"during an update",
       [](NativeShellLifecycleTest& t) {
         t.handOff();
         t.launchReady();
         t.link->state({{"kind", "readyToInstall"}});
         t.app->installReadyUpdate();
       },
       NativeExitOutcome::refused, 0},
      {"dictation refuses to suspend",
       [](NativeShellLifecycleTest& t) {
         // The consent is withdrawn after the start. No preparation succeeded in this case, so
         // there is nothing to cancel.
         t.launchReady();
         t.runtimeAgrees = false;
       },
       NativeExitOutcome::refused, 0},
      {"the dispatcher refuses the exit handler",
       [](NativeShellLifecycleTest& t) {
         t.launchReady();
         // An empty queue object refuses the posted handler. By then the runtime had already
         // agreed to the exit, so the preparation has to be undone once, or dictation would stay
         // suspended for an exit that never comes.
         t.app->state().uiQueue = platform::winui::DispatcherQueue();
       },
       NativeExitOutcome::refused, 1},
      {"accepted", [](NativeShellLifecycleTest& t) { t.launchReady(); }, NativeExitOutcome::exitScheduled, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runtimeAgrees = true;
    cancellations = 0;
    c.arrange(*this);
    // One case is already exiting before the request, so the flag is compared with its earlier
    // value and not with false.
    const bool exitingBefore = app->exitIntentRequested();
    EXPECT_EQ(events().onNativeInstanceExitRequested(), c.outcome);
    EXPECT_EQ(cancellations, c.cancellations);
    EXPECT_EQ(app->exitIntentRequested(), exitingBefore) << "the exit must start later, on the UI thread";
    if (c.outcome == NativeExitOutcome::exitScheduled) {
      // Runs the posted handler; the assertion above has shown that nothing started while the
      // request was being answered.
      queue.runUntilIdle();
      EXPECT_TRUE(app->exitIntentRequested());
      EXPECT_TRUE(app->mainWindow()->isClosed()) << "without a launcher the window closes at once";
      EXPECT_EQ(options.exitCode, 0);
    }
    end();
    options.exitCode = 0;
    // The link and the pipe variable outlive `end`. Cleared here, they cannot turn the next case
    // into one with a launcher.
    link.reset();
    setVar("MURMURQUILL_LAUNCHER_PIPE", std::nullopt);
  }
}

TEST_F(NativeShellLifecycleTest, ForwardedActivationsReachTheRootWindowOrTheHostOnce) {
  // Without a root window the tone link has nowhere to go, so it waits in the options. These
  // survive `end`, and the second launch below delivers the link and empties the list.
  withRootWindow = false;
  launchReady();
  const std::u16string share = u"murmurquill://tone-share?code=AB12CD34&n=Focus";
  events().onNativeInstanceActivation(share);
  EXPECT_EQ(options.pendingToneShareLinks.size(), 1u) << "kept until the root window exists";
  end();
  withRootWindow = true;
  launchReady();
  EXPECT_EQ(root->toneShares, (std::vector<std::string>{"AB12CD34"}));
  EXPECT_TRUE(options.pendingToneShareLinks.empty());
  events().onNativeInstanceActivation(share);
  // The second link makes two in total: with a root window in place it is passed on at once
  // instead of being stored.
  EXPECT_EQ(root->toneShares.size(), 2u);
  // A link that is not a tone link goes to the authentication host, unchanged, and the root window
  // does not see it.
  events().onNativeInstanceActivation(u"murmurquill://auth/callback?code=1");
  EXPECT_EQ(host->callbacks, (std::vector<std::string>{"murmurquill://auth/callback?code=1"}));
  app->mainWindow()->appWindow().hide();
  events().onNativeInstanceActivation(u"");
  EXPECT_TRUE(app->mainWindow()->appWindow().isVisible()) << "an empty activation only shows the window";
  EXPECT_EQ(host->callbacks.size(), 1u);
}

TEST_F(NativeShellLifecycleTest, WidgetHealthIsWrittenReportedAndRecovered) {
  struct Case {
    std::string status;
    int failureReports;
    bool recovery;
  };
  // "failed" is reported by the message and again by the recovery it starts.
  for (const Case& c : {Case{"healthy", 0, false}, Case{"recovering", 1, false}, Case{"failed", 2, true}}) {
    SCOPED_TRACE(c.status);
    handOff();
    launchReady();
    // The attempt number goes into the file with the status. The expected text has its keys
    // sorted, so "attempt" comes before "status" whatever the order in the message.
    app->runtime()->onWidgetNavigation("application.widgetRecoveryChanged", {{"status", c.status}, {"attempt", 2}});
    EXPECT_EQ(readFileBytes(options.stateRoot / "widget-health.json"),
              R"({"attempt":2,"status":")" + c.status + R"("})");
    EXPECT_EQ(link->failureReports, c.failureReports);
    // A recovery closes the window after 250 ms once the runtime agrees, as it does by default.
    // The other two statuses must leave the window open over the same time.
    queue.advanceBy(250ms);
    EXPECT_EQ(app->mainWindow()->isClosed(), c.recovery);
    end();
    options.exitCode = 0;
  }
}

TEST_F(NativeShellLifecycleTest, OtherWidgetMessagesGoToTheRootWindowAndShowIt) {
  launchReady();
  // Hidden first, so that the message can be seen to bring the window back.
  app->mainWindow()->appWindow().hide();
  app->runtime()->onWidgetNavigation("application.openSettings", json::object());
  EXPECT_EQ(root->messages, (std::vector<std::string>{"application.openSettings"}));
  EXPECT_TRUE(app->mainWindow()->appWindow().isVisible());
}

TEST_F(NativeShellLifecycleTest, TheUpdateChannelFollowsTheAccount) {
  handOff();
  launchReady();
  // Three publications, two channel changes. Signing in with "beta" sends "beta". Restoring
  // carries the default "stable" profile but sends nothing, so the channel does not flip during a
  // restore. Signing out sends "stable" although the profile still says "beta".
  authentication->publish(AuthenticationState::signedIn, AuthenticationOperation::none, "beta");
  authentication->publish(AuthenticationState::restoring);
  authentication->publish(AuthenticationState::signedOut, AuthenticationOperation::none, "beta");
  EXPECT_EQ(link->channels, (std::vector<std::string>{"beta", "stable"}));
}

TEST_F(NativeShellLifecycleTest, DefaultAppearanceGivesTheDefaultThemes) {
  launchReady();
  auto content = std::dynamic_pointer_cast<platform::winui::FrameworkElement>(app->mainWindow()->content());
  ASSERT_NE(content, nullptr);
  // Both themes are set to dark by hand first; starting from the default, the test could not tell
  // a reset from no action at all.
  content->setRequestedTheme(platform::winui::ElementTheme::Dark);
  app->mainWindow()->appWindow().titleBar().preferredTheme = platform::winui::TitleBarTheme::Dark;
  events().onLocalPreferencesChanged({});
  EXPECT_EQ(content->requestedTheme(), platform::winui::ElementTheme::Default);
  EXPECT_EQ(app->mainWindow()->appWindow().titleBar().preferredTheme,
            platform::winui::TitleBarTheme::UseDefaultAppMode);
}

// Ignores the write's outcome, since the test waits for the themes to change on the window
// instead.
struct IgnoreWrite final : ILocalPreferenceWriteCallback {
  void onWriteCompleted(LocalPreferenceWriteResult) override {}
};

TEST_F(NativeShellLifecycleTest, AppearanceSetsTheContentAndTitleBarThemes) {
  launchReady();
  auto* preferences = app->state().application()->localPreferencesService();
  ASSERT_NE(preferences, nullptr);
  // The preferences belong to an account, so one has to be bound before the service can become
  // ready and take a write.
  preferences->bindAccount({"production", "user_1"});
  auto content = std::dynamic_pointer_cast<platform::winui::FrameworkElement>(app->mainWindow()->content());
  ASSERT_NE(content, nullptr);
  auto& titleBar = app->mainWindow()->appWindow().titleBar();
  // Loading and saving go on outside the manual clock, so the queue is pumped in real time for at
  // most 30 s. The condition is asked once more at the end, so one that came true just as the time
  // ran out still counts.
  auto pumpUntil = [this](auto done) {
    const auto deadline = platform::realSteadyNow() + 30s;
    while (!done() && platform::realSteadyNow() < deadline) {
      queue.runUntilIdle();
      std::this_thread::yield();
    }
    return done();
  };
  ASSERT_TRUE(pumpUntil([&] { return preferences->status().state == LocalPreferencesState::ready; }));
  struct Case {
    AppearancePreference value;
    platform::winui::ElementTheme theme;
    platform::winui::TitleBarTheme titleBar;
  };
  // System comes last because it maps to the default themes. After dark and light, those values
  // cannot simply be left over from the launch.
  for (const Case& c :
       {Case{AppearancePreference::Dark, platform::winui::ElementTheme::Dark, platform::winui::TitleBarTheme::Dark},
        Case{AppearancePreference::Light, platform::winui::ElementTheme::Light, platform::winui::TitleBarTheme::Light},
        Case{AppearancePreference::System, platform::winui::ElementTheme::Default,
             platform::winui::TitleBarTheme::UseDefaultAppMode}}) {
    SCOPED_TRACE(static_cast<int>(c.value));
    writeAppearancePreference(*preferences, *preferences, c.value, std::make_unique<IgnoreWrite>());
    EXPECT_TRUE(
        pumpUntil([&] { return content->requestedTheme() == c.theme && titleBar.preferredTheme == c.titleBar; }));
  }
}

TEST_F(NativeShellLifecycleTest, NotificationsFromOtherThreadsAreHandledOnTheUiThread) {
  launchReady();
  auto content = std::dynamic_pointer_cast<platform::winui::FrameworkElement>(app->mainWindow()->content());
  ASSERT_NE(content, nullptr);
  content->setRequestedTheme(platform::winui::ElementTheme::Dark);
  AuthenticationSnapshot failed;
  failed.state = AuthenticationState::failed;
  failed.operation = AuthenticationOperation::restoreSession;
  // Calls the shell's observers from a thread that is not the UI thread, as a service might.
  // Joining it before the check guarantees that both calls have returned while the queue has not
  // run yet.
  std::thread service([this, failed] {
    events().onLocalPreferencesChanged({});
    events().onAuthenticationStateChanged(failed);
  });
  service.join();
  EXPECT_EQ(content->requestedTheme(), platform::winui::ElementTheme::Dark) << "touched off the UI thread";
  queue.runUntilIdle();
  EXPECT_EQ(content->requestedTheme(), platform::winui::ElementTheme::Default);
  // The first retry after a failed restore is due after 3 s, so moving the clock by that much
  // fires it if the timer was set up on the UI queue.
  queue.advanceBy(3s);
  EXPECT_EQ(authentication->retries, 1) << "the failed restore was scheduled on the UI thread";
}

TEST_F(NativeShellLifecycleTest, HostStatesAfterReadinessReportFailuresAndRecover) {
  handOff();
  launchReady();
  // State 0 is reported to the launcher and nothing more: the ready result stays, and a second
  // later the window is still open.
  host->report(0);
  EXPECT_EQ(link->failureReports, 1);
  EXPECT_EQ(result().value("ready", false), true) << "a host restart records no result";
  queue.advanceBy(1s);
  EXPECT_FALSE(app->mainWindow()->isClosed());
  // State 3 adds two reports to the first, one for the host's failure and one for the recovery it
  // starts, which makes three. The recovery then closes the window with exit code 1.
  host->report(3);
  EXPECT_EQ(link->failureReports, 3) << "the host's failure, then the recovery it starts";
  queue.advanceBy(250ms);
  EXPECT_TRUE(app->mainWindow()->isClosed());
  EXPECT_EQ(options.exitCode, 1);
}

// Session and runtime recovery

TEST_F(NativeShellLifecycleTest, FailedRestoresAreRetriedWithGrowingDelays) {
  launchReady();
  // Doubles from 3 s up to a limit: 3, 6, 12, 24, and then 30 in place of 48. The second 30 shows
  // that the limit holds.
  const std::chrono::seconds delays[] = {3s, 6s, 12s, 24s, 30s, 30s};
  for (auto delay : delays) {
    SCOPED_TRACE(delay.count());
    const int before = authentication->retries;
    authentication->publish(AuthenticationState::failed);
    // Stops one second short of the delay to show that the retry does not come early; the next
    // second completes it.
    queue.advanceBy(delay - 1s);
    EXPECT_EQ(authentication->retries, before);
    queue.advanceBy(1s);
    EXPECT_EQ(authentication->retries, before + 1);
    // Going back to restoring is part of the same series and must not reset the delay, or the
    // second round would already retry at 3 s.
    authentication->publish(AuthenticationState::restoring);
  }
  // Signed out ends the series. The failure after it waits 3 s again instead of 30.
  authentication->publish(AuthenticationState::signedOut, AuthenticationOperation::none);
  const int before = authentication->retries;
  authentication->publish(AuthenticationState::failed);
  queue.advanceBy(3s);
  EXPECT_EQ(authentication->retries, before + 1) << "another state starts the next series at 3 s";
}

TEST_F(NativeShellLifecycleTest, OtherFailuresResetTheDelayAndLeaveTheTimerStopped) {
  launchReady();
  authentication->publish(AuthenticationState::failed);
  // A failed sign-in is not a failed restore, so it cancels the retry that the line above had
  // scheduled. In the 60 s that follow nothing is retried.
  authentication->publish(AuthenticationState::failed, AuthenticationOperation::signInWithPassword);
  queue.advanceBy(60s);
  EXPECT_EQ(authentication->retries, 0);
  // The new failure waits 3 s. Had the cancelled one still counted, the delay would be 6 s and the
  // retry would be missing here.
  authentication->publish(AuthenticationState::failed);
  queue.advanceBy(3s);
  EXPECT_EQ(authentication->retries, 1);
}

TEST_F(NativeShellLifecycleTest, NetworkChangesAndHostRequestsRetryAtOnce) {
  launchReady();
  // A network change leads to a retry even though no restore has failed before it.
  wm::raiseNetworkStatusChanged();
  queue.runUntilIdle();
  EXPECT_EQ(authentication->retries, 1);
  host->restoreRequested = true;
  // The pending host request turns this failure into an immediate retry that does not count in the
  // series, so the next failure waits the first delay of 3 s and not 6 s. The request is used up
  // by being asked for once.
  authentication->publish(AuthenticationState::failed);
  EXPECT_EQ(authentication->retries, 2) << "a pending restore request retries at once";
  authentication->publish(AuthenticationState::failed);
  queue.advanceBy(3s);
  EXPECT_EQ(authentication->retries, 3) << "the immediate retry left the delay unchanged";
  // With the window closed, another network change must not reach the authentication any more; the
  // count stays at 3.
  app->mainWindow()->close();
  wm::raiseNetworkStatusChanged();
  queue.runUntilIdle();
  EXPECT_EQ(authentication->retries, 3) << "nothing after the window closed";
}

TEST_F(NativeShellLifecycleTest, PowerResumeRetriesTheRestore) {
  launchReady();
  // The message is handled before the call returns, so the retry is counted without running the
  // queue or moving the clock.
  wm::sendMessage(wm::windowHandleOf(*app->mainWindow()), wm::wmPowerBroadcast, wm::pbtApmResumeAutomatic, 0);
  EXPECT_EQ(authentication->retries, 1);
}

TEST_F(NativeShellLifecycleTest, RuntimeFailureEndsInARecoveryExitReportedOnce) {
  handOff();
  launchReady();
  // The runtime refuses from the outset, so the recovery has to wait, and the test can make a
  // second request while the first is still pending.
  runtimeAgrees = false;
  events().onAuthenticatedRuntimeFailed();
  app->requestRecovery();
  EXPECT_EQ(link->failureReports, 1) << "a second request is not reported again";
  queue.advanceBy(10s);
  EXPECT_FALSE(app->mainWindow()->isClosed()) << "waits while the runtime refuses";
  runtimeAgrees = true;
  // The consent is noticed within the next 250 ms, and the window then closes with exit code 1.
  // Ten seconds of refusal before it did not end the wait.
  queue.advanceBy(250ms);
  EXPECT_TRUE(app->mainWindow()->isClosed());
  EXPECT_EQ(options.exitCode, 1);
  EXPECT_EQ(stage(), "runtime-recovery-exit");
}

TEST_F(NativeShellLifecycleTest, ARecoveryExitGoesOnWhenTheRuntimeNeverAgrees) {
  launchReady();
  runtimeAgrees = false;
  app->requestRecovery();
  // The wait is limited to 60 s: at 59 s the window is still open, and one second later it closes
  // although the runtime still refuses.
  queue.advanceBy(59s);
  EXPECT_FALSE(app->mainWindow()->isClosed());
  queue.advanceBy(1s);
  EXPECT_TRUE(app->mainWindow()->isClosed());
  EXPECT_EQ(options.exitCode, 1);
}

TEST_F(NativeShellLifecycleTest, AnUpdateInProgressHoldsTheRecoveryExit) {
  handOff();
  launchReady();
  link->state({{"kind", "readyToInstall"}});
  app->installReadyUpdate();
  // The runtime agrees by default, so without the update the window would close after 250 ms. The
  // activation that has not been answered is what keeps it open here.
  app->requestRecovery();
  queue.advanceBy(5s);
  EXPECT_FALSE(app->mainWindow()->isClosed());
}

// Updates and exit

TEST_F(NativeShellLifecycleTest, InstallReadyUpdateFollowsKindRuntimeAndAnswer) {
  // Follows one press of the update through its possible ends. `stage` is the last stage written,
  // `answer` is empty where the launcher is left silent, and `cancellations` counts consents given
  // back.
  struct Case {
    std::string_view name;
    bool launcher;
    std::string kind;
    bool agrees;
    std::optional<NativeLauncherResult> answer;
    std::string stage;
    bool exiting;
    int cancellations;
  };
  const Case cases[] = {
      {"no launcher", false, "readyToInstall", true, std::nullopt, "update-unavailable", false, 0},
      {"nothing ready", true, "downloading", true, std::nullopt, "update-unavailable", false, 0},
      {"dictation refuses", true, "readyToInstall", false, std::nullopt, "update-blocked", false, 0},
      {"sent", true, "readyToInstall", true, std::nullopt, "update-activate", false, 0},
      {"accepted", true, "readyToInstall", true, NativeLauncherResult::accepted, "update-accepted", true, 0},
      {"uncertain", true, "readyToInstall", true, NativeLauncherResult::uncertain, "update-uncertain", false, 0},
      {"rejected", true, "readyToInstall", true, NativeLauncherResult::rejected, "update-rejected", false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.launcher) {
      handOff();
    }
    launchReady();
    runtimeAgrees = c.agrees;
    cancellations = 0;
    // There is no link in the case without a launcher, hence the check.
    if (link) link->state({{"kind", c.kind}});
    app->installReadyUpdate();
    if (c.answer) link->answer(*c.answer);
    EXPECT_EQ(stage(), c.stage);
    EXPECT_EQ(app->exitIntentRequested(), c.exiting);
    EXPECT_EQ(cancellations, c.cancellations);
    // The two excluded stages end before anything is sent to the launcher, so there is no request
    // and no page state to look at.
    if (link && c.stage != "update-unavailable" && c.stage != "update-blocked") {
      ASSERT_FALSE(link->requests.empty());
      ASSERT_FALSE(root->updateStates.empty());
      EXPECT_EQ(link->requests.front(), "activate:relaunch");
      // The page shows "installing" from the moment the request is sent. A rejection takes it back
      // to "readyToInstall", so that the button can be used again.
      EXPECT_EQ(root->updateStates.back(),
                c.answer == NativeLauncherResult::rejected ? "readyToInstall" : "installing");
    }
    // Acceptance is followed by an exit intent, the second and last request.
    if (c.exiting) {
      EXPECT_EQ(link->requests, (std::vector<std::string>{"activate:relaunch", "exitIntent"}));
    }
    end();
    options.exitCode = 0;
    link.reset();
    setVar("MURMURQUILL_LAUNCHER_PIPE", std::nullopt);
  }
}

TEST_F(NativeShellLifecycleTest, ASecondPressAfterTheActivationIsUnavailable) {
  handOff();
  launchReady();
  link->state({{"kind", "readyToInstall"}});
  app->installReadyUpdate();
  // The first activation is still unanswered, so the second press finds an update that is no
  // longer on offer and must not send another request.
  app->installReadyUpdate();
  EXPECT_EQ(stage(), "update-unavailable");
  EXPECT_EQ(link->requests.size(), 1u);
}

TEST_F(NativeShellLifecycleTest, TheRootWindowsUpdateButtonActivatesTheReadyUpdateUntilTheShellCloses) {
  handOff();
  launchReady();
  link->state({{"kind", "readyToInstall"}});
  // The shell's commands are held weakly by the root window. The strong pointer taken here is
  // dropped again before `end`, so that the test does not keep them alive through the shut-down.
  auto button = commands.lock();
  ASSERT_NE(button, nullptr) << "the root window is given the shell's commands";
  button->requestApplicationUpdate();
  EXPECT_EQ(stage(), "update-activate");
  EXPECT_EQ(link->requests, (std::vector<std::string>{"activate:relaunch"}));
  ASSERT_FALSE(root->updateStates.empty());
  EXPECT_EQ(root->updateStates.back(), "installing");
  button.reset();
  end();
  link.reset();

  handOff();
  launchReady();
  link->state({{"kind", "readyToInstall"}});
  app->exit();
  queue.runUntilIdle();
  // Whether the commands still exist at this point is left open. If they do, a press during the
  // shut-down must not reach the launcher, although an update is ready.
  if (auto late = commands.lock()) late->requestApplicationUpdate();
  EXPECT_EQ(std::count(link->requests.begin(), link->requests.end(), "activate:relaunch"), 0)
      << "a press while the shell closes installs nothing";
  end();
  // The same once everything has been released: either the pointer is empty or the call has no
  // effect.
  if (auto gone = commands.lock()) gone->requestApplicationUpdate();
}

TEST_F(NativeShellLifecycleTest, AnUncertainActivationIsDecidedByTheNextLauncherState) {
  struct Case {
    std::string_view name;
    json state;
    bool exiting;
    bool stillRequested;
  };
  const Case cases[] = {
      {"requested true exits", {{"kind", "installing"}, {"activationRequested", true}}, true, true},
      {"requested false rolls back", {{"kind", "readyToInstall"}, {"activationRequested", false}}, false, false},
      {"without the flag nothing changes", {{"kind", "readyToInstall"}}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    handOff();
    launchReady();
    link->state({{"kind", "readyToInstall"}});
    app->installReadyUpdate();
    link->answer(NativeLauncherResult::uncertain);
    link->state(c.state);
    EXPECT_EQ(app->exitIntentRequested(), c.exiting);
    EXPECT_EQ(app->updateActivationRequested(), c.stillRequested);
    end();
    link.reset();
  }
}

TEST_F(NativeShellLifecycleTest, TrayExitAnnouncesTheExitRecordsItAndClosesOnTheAnswer) {
  handOff();
  launchReady();
  link->state({{"kind", "readyToInstall"}});
  // The answer is arranged before the click, because the menu is opened and answered while the
  // click is being handled.
  desktop.chooseNextMenuCommand(trayCommandExit);
  ASSERT_TRUE(desktop.clickTrayIcon(wm::windowHandleOf(*app->mainWindow()), trayIconId, wm::wmRButtonUp));
  // Both requests go out at once; the exit does not wait for the reply to the activation. This one
  // asks for no relaunch, as the user is leaving.
  EXPECT_EQ(link->requests, (std::vector<std::string>{"activate", "exitIntent"}))
      << "a user's exit installs the update";
  EXPECT_EQ(stage(), "exit-update-activate");
  EXPECT_FALSE(app->mainWindow()->isClosed());
  // Replies go to the oldest request first, so this one belongs to the activation and the next to
  // the exit intent. Only the latter closes the window, and a rejection does so just as well.
  link->answer(NativeLauncherResult::accepted);  // the activation: the exit already runs
  EXPECT_FALSE(app->mainWindow()->isClosed());
  link->answer(NativeLauncherResult::rejected);  // the exit intent: any answer closes
  EXPECT_TRUE(app->mainWindow()->isClosed());
  EXPECT_EQ(options.exitCode, 0);
  // Called ahead of `end`, which calls it a second time later and finds the services already gone.
  app->releaseServices();
  const auto record = json::parse(readFileBytes(temp / "install" / "state" / "main-recovery.json"), nullptr, false);
  EXPECT_EQ(record.value("intent", ""), "exit");
}

TEST_F(NativeShellLifecycleTest, ASessionEndNeverActivatesAnUpdateAndClosesAfterTwoSecondsUnanswered) {
  options.smoke = true;
  handOff();
  launchReady();
  link->state({{"kind", "readyToInstall"}});
  // An update is ready, yet the only request is the exit intent: the end of a session must not
  // begin an installation.
  wm::sendMessage(wm::windowHandleOf(*app->mainWindow()), wm::wmEndSession, 1, 0);
  EXPECT_EQ(link->requests, (std::vector<std::string>{"exitIntent"}));
  EXPECT_EQ(readFileBytes(options.stateRoot / "exit-request.json"),
            R"({"installReadyUpdate":false,"kind":"readyToInstall","prepared":false,"updateRequested":false})");
  // One millisecond short of the 2 s, the window still waits for the launcher's reply; the last
  // millisecond brings the limit and the close.
  queue.advanceBy(1999ms);
  EXPECT_FALSE(app->mainWindow()->isClosed());
  queue.advanceBy(1ms);
  queue.runUntilIdle();
  EXPECT_TRUE(app->mainWindow()->isClosed());
}

// Update dialogs

std::shared_ptr<platform::winui::ContentDialog> openDialogOf(NativeShellApplication& app) {
  // Gives null both when no dialog is open and when the window has no content to hold one, so
  // callers need no check of their own.
  auto content = app.mainWindow()->content();
  auto root = content ? content->xamlRoot() : nullptr;
  return root ? platform::winui::ContentDialog::openDialog(*root) : nullptr;
}

std::string textOf(const platform::winui::Value& value) {
  // The "?" stands for text that cannot be converted, which matches none of the expected keys.
  return platform::utf16ToUtf8(value.get<std::u16string>()).value_or("?");
}

// Lets a closing dialog fade out and complete.
void settleDialog(platform::winui::DispatcherQueueTestControl& queue) { queue.advanceBy(1s); }

TEST_F(NativeShellLifecycleTest, AnUpdateBlockedByADictationShowsOneDialogUntilItCloses) {
  handOff();
  launchReady();
  link->state({{"kind", "readyToInstall"}});
  // Withdrawn after the launch, so the update is ready but dictation does not agree to stop.
  runtimeAgrees = false;
  app->installReadyUpdate();
  EXPECT_EQ(stage(), "update-blocked");
  auto dialog = openDialogOf(*app);
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(app->state().updateDialogOpen);
  EXPECT_EQ(textOf(dialog->title()), "ApplicationUpdate_BlockedTitle");
  EXPECT_EQ(textOf(dialog->content()), "ApplicationUpdate_BlockedMessage");
  EXPECT_EQ(platform::utf16ToUtf8OrThrow(dialog->closeButtonText()), "Common_Close");
  EXPECT_TRUE(dialog->primaryButtonText().empty());
  EXPECT_TRUE(dialog->secondaryButtonText().empty());
  EXPECT_TRUE(app->mainWindow()->appWindow().isVisible()) << "the window comes forward for it";

  // Without the removal the second check would find the stage of the first refusal and prove
  // nothing.
  fs::remove(options.stateRoot / "startup-stage.txt");
  app->installReadyUpdate();
  EXPECT_EQ(stage(), "update-blocked") << "recorded again";
  // Compares the object and not just its text, so a new dialog in place of the old one would be
  // noticed too.
  EXPECT_EQ(openDialogOf(*app), dialog) << "no second dialog";
  EXPECT_TRUE(link->requests.empty());

  auto close = winUI::findTemplatePart<platform::winui::Button>(dialog, u"CloseButton");
  ASSERT_NE(close, nullptr);
  // Pressed through the button in the dialog's template, the way a user would, and not by closing
  // the dialog in code. The fade-out then has to finish before the flag clears.
  EXPECT_TRUE(close->invoke());
  settleDialog(queue);
  EXPECT_EQ(openDialogOf(*app), nullptr);
  EXPECT_FALSE(app->state().updateDialogOpen);
  app->installReadyUpdate();
  EXPECT_NE(openDialogOf(*app), nullptr) << "a later refusal shows it again";
}

TEST_F(NativeShellLifecycleTest, NoDialogOpensWithoutContentAndAnOpenOneClearsWhileTheShellCloses) {
  handOff();
  launchReady();
  link->state({{"kind", "readyToInstall"}});
  runtimeAgrees = false;
  auto content = app->mainWindow()->content();
  // Without content there is nothing for the dialog to be shown on. The flag must stay false in
  // that case, or the later refusal, with the content back, would be taken for a second one and
  // show nothing.
  app->mainWindow()->setContent(nullptr);
  app->installReadyUpdate();
  EXPECT_EQ(stage(), "update-blocked");
  EXPECT_FALSE(app->state().updateDialogOpen);
  app->mainWindow()->setContent(content);
  app->installReadyUpdate();
  ASSERT_NE(openDialogOf(*app), nullptr);

  // Closes the window with the dialog still open, to show that the flag does not stay set when the
  // shell goes first.
  app->mainWindow()->close();
  settleDialog(queue);
  EXPECT_FALSE(app->state().updateDialogOpen) << "closed with the shell";
}

// A rejected activation under a launcher that needs an upgrade arms the start-failed dialog.
TEST_F(NativeShellLifecycleTest, AStartFailedDialogOffersRetryAndOnlyASafeDownload) {
  platform::ScopedEnvironmentVariable downloadHost("MURMURQUILL_DOWNLOAD_HOST", std::string("downloads.example"));
  struct Case {
    std::string_view name;
    std::string url;
    bool download;
  };
  // The download button appears only for https at exactly the configured host, with no port given.
  // One address merely begins with that host's name, so comparing the start of the text would not
  // be enough.
  const Case cases[] = {
      {"the download host", "https://downloads.example/windows-launcher-prod-x64/MurmurQuill-Setup.exe", true},
      {"a local file", "file:///C:/Windows/System32/calc.exe", false},
      {"plain http", "http://downloads.example/MurmurQuill-Setup.exe", false},
      {"another host", "https://downloads.example.evil.test/MurmurQuill-Setup.exe", false},
      {"another port", "https://downloads.example:8443/MurmurQuill-Setup.exe", false},
      {"a program", "C:\\Users\\Public\\setup.exe", false},
      {"none", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The address is opened on another thread, so the test waits on a semaphore. It is declared
    // before the browser script, whose callback uses it, and therefore outlives that script.
    std::counting_semaphore<> opened(0);
    platform::process::ScopedBrowserLaunchScript browser([&](const std::u16string&) {
      opened.release();
      return true;
    });
    handOff();
    launchReady();
    json state{{"kind", "readyToInstall"}, {"minimumLauncherVersion", "3.0.0"}};
    // In the case without an address the key is left out altogether and is not sent as an empty
    // text.
    if (!c.url.empty()) state["installerUrl"] = c.url;
    link->state(state);
    app->installReadyUpdate();
    // A rejection alone shows nothing, it only arms the dialog. The "downloading" state that
    // follows disarms it, so even the next ready state brings no dialog.
    link->answer(NativeLauncherResult::rejected);
    EXPECT_EQ(openDialogOf(*app), nullptr) << "armed, shown by the next ready state";
    link->state({{"kind", "downloading"}});
    link->state(state);
    EXPECT_EQ(openDialogOf(*app), nullptr) << "a state of another kind disarmed it";

    // The second round goes straight from the rejection to a ready state, and this time the dialog
    // appears.
    app->installReadyUpdate();
    link->answer(NativeLauncherResult::rejected);
    link->state(state);
    auto dialog = openDialogOf(*app);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(textOf(dialog->title()), "ApplicationUpdate_DownloadFailedTitle");
    EXPECT_EQ(textOf(dialog->content()), "ApplicationUpdate_StartFailed");
    EXPECT_EQ(platform::utf16ToUtf8OrThrow(dialog->primaryButtonText()), "Recovery_Retry");
    EXPECT_EQ(platform::utf16ToUtf8OrThrow(dialog->closeButtonText()), "Common_Cancel");
    EXPECT_EQ(dialog->defaultButton(), platform::winui::ContentDialogButton::Primary);
    // An address that is not accepted leaves the button without text; the dialog still offers the
    // retry and the cancel.
    EXPECT_EQ(platform::utf16ToUtf8OrThrow(dialog->secondaryButtonText()), c.download ? "Common_Download" : "");
    if (c.download) {
      winUI::findTemplatePart<platform::winui::Button>(dialog, u"SecondaryButton")->invoke();
      settleDialog(queue);
      // The opener runs on the shell's worker; real time only bounds the wait.
      ASSERT_TRUE(opened.try_acquire_for(30s)) << "the download address never reached the browser";
      EXPECT_EQ(browser.launched(), (std::vector<std::u16string>{platform::utf8ToUtf16(c.url).value()}));
    } else {
      winUI::findTemplatePart<platform::winui::Button>(dialog, u"CloseButton")->invoke();
      settleDialog(queue);
    }
    EXPECT_FALSE(app->state().updateDialogOpen);
    end();
    // Checked after the shut-down, so an address opened late by the worker would be counted as
    // well.
    EXPECT_TRUE(browser.launched().size() == (c.download ? 1u : 0u)) << "nothing else is ever opened";
    link.reset();
  }
}

TEST_F(NativeShellLifecycleTest, RetryInTheStartFailedDialogRunsTheUpdateChecksAgain) {
  // The first installation is the same in both rounds. The runtime's answer is changed only once
  // the dialog is open, so the retry has to ask it afresh.
  for (const bool agrees : {true, false}) {
    SCOPED_TRACE(agrees);
    handOff();
    launchReady();
    const json state{{"kind", "readyToInstall"}, {"minimumLauncherVersion", "3.0.0"}};
    link->state(state);
    app->installReadyUpdate();
    link->answer(NativeLauncherResult::rejected);
    link->state(state);
    auto dialog = openDialogOf(*app);
    ASSERT_NE(dialog, nullptr);
    runtimeAgrees = agrees;
    winUI::findTemplatePart<platform::winui::Button>(dialog, u"PrimaryButton")->invoke();
    settleDialog(queue);
    if (agrees) {
      EXPECT_EQ(stage(), "update-activate");
      // Two equal requests: the rejected one and the one sent by the retry.
      EXPECT_EQ(link->requests, (std::vector<std::string>{"activate:relaunch", "activate:relaunch"}));
    } else {
      EXPECT_EQ(stage(), "update-blocked");
      // The dialog that was answered has faded out by now, so an open one must be new: the refusal
      // shown in the retry's place.
      EXPECT_NE(openDialogOf(*app), nullptr) << "now the blocked dialog";
    }
    end();
    link.reset();
    runtimeAgrees = true;
  }
}

// After a turn-down under a launcher that needs an upgrade, the dialog shown on the next ready
// state is drawn over the page and takes the pointer where it is drawn; a click on the update
// button behind its smoke cancels the dialog and goes no further, and its retry installs again.
TEST_F(NativeShellLifecycleTest, TheStartFailedDialogIsDrawnOverThePageAndAClickOnItsSmokeCancelsIt) {
  namespace winui = platform::winui;
  withRootWindow = true;
  // The page's update button in the header, as the root window shows it over every content.
  auto update = std::make_shared<winui::Button>();
  // Given a fixed size and margin: 160 by 32 at (16, 8) within the root element. The button's
  // place then does not depend on fonts or on the text.
  update->setContent(winui::Value(std::u16string(u"Restart to update")));
  update->setWidth(160);
  update->setHeight(32);
  update->setHorizontalAlignment(winui::HorizontalAlignment::Left);
  update->setVerticalAlignment(winui::VerticalAlignment::Top);
  update->setMargin(winui::Thickness{16, 8, 0, 0});
  int updateClicks = 0;
  update->click.add([&](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
    ++updateClicks;
    app->installReadyUpdate();
  });
  // Added before the launch, so the button is part of the page from its first layout.
  root->element->children().append(update);
  handOff();
  launchReady();
  auto xamlRoot = app->mainWindow()->xamlRoot();
  ASSERT_NE(xamlRoot, nullptr);
  // Sets the window size by hand, so that layout, hit tests and images have definite dimensions to
  // work with.
  xamlRoot->setSize({1080, 720});
  // The centre of an element in window coordinates, which is what taps, hit tests and pixels are
  // given in. The element must have been laid out, as its actual size is used.
  const auto middleOf = [](const winui::FrameworkElement& e) {
    return winui::localToWindow(e).transform({e.actualWidth() / 2, e.actualHeight() / 2});
  };
  const json state{{"kind", "readyToInstall"}, {"minimumLauncherVersion", "3.0.0"}};
  link->state(state);
  xamlRoot->updateLayout();
  // Kept as a plain point because it is used again later, when the dialog covers the button.
  const winui::Point updateAt = middleOf(*update);
  winui::tap(*xamlRoot, updateAt);
  EXPECT_EQ(updateClicks, 1);
  EXPECT_EQ(stage(), "update-activate");
  link->answer(NativeLauncherResult::rejected);
  EXPECT_EQ(stage(), "update-rejected");
  // Taken after the rejection but before the state that opens the dialog, so any difference in the
  // later image comes from the dialog.
  const auto page = winui::renderToImage(*xamlRoot);

  link->state(state);  // the first state over the link made again
  queue.runUntilIdle();
  auto dialog = openDialogOf(*app);
  ASSERT_NE(dialog, nullptr);
  auto retry = winUI::findTemplatePart<winui::Button>(dialog, u"PrimaryButton");
  ASSERT_NE(retry, nullptr);
  EXPECT_EQ(platform::utf16ToUtf8OrThrow(dialog->primaryButtonText()), "Recovery_Retry");
  const auto drawn = winui::renderToImage(*xamlRoot);
  // Both images must have the same width, or the same coordinates would not mean the same place in
  // them.
  ASSERT_EQ(drawn.width, page.width);
  ASSERT_GT(retry->actualWidth(), 0) << "the dialog is laid out in the window";
  const winui::Point retryAt = middleOf(*retry);
  const auto pixelAt = [](const winui::RenderedImage& image, winui::Point p) {
    return image.pixel(static_cast<int>(p.x), static_cast<int>(p.y));
  };
  EXPECT_NE(pixelAt(drawn, retryAt), pixelAt(page, retryAt)) << "the dialog's button is drawn";
  EXPECT_NE(pixelAt(drawn, updateAt), pixelAt(page, updateAt)) << "the smoke dims the page";
  const auto hit = winui::hitTest(*xamlRoot, retryAt);
  bool onRetry = false;
  // The hit test may return a part inside the button, such as its text, so the search walks up the
  // visual parents until it meets the button or runs out of them.
  for (auto e = hit; e && !onRetry; e = e->visualParent()) onRetry = e == retry;
  EXPECT_TRUE(onRetry) << "the retry takes the pointer where it is drawn";

  // A click outside it, on the update button behind the smoke, closes it as the kit's dialogs
  // close on a tap on their smoke (a cancel) and reaches nothing behind it; the next click on the
  // button is the button's.
  winui::tap(*xamlRoot, updateAt);
  // The click count stays at 1 and the stage at "update-rejected": the tap closed the dialog and
  // was not passed on to the button behind it. The next tap at the same point reaches the button
  // again.
  settleDialog(queue);
  EXPECT_EQ(openDialogOf(*app), nullptr);
  EXPECT_FALSE(app->state().updateDialogOpen);
  EXPECT_EQ(updateClicks, 1);
  EXPECT_EQ(stage(), "update-rejected");
  EXPECT_EQ(link->requests, (std::vector<std::string>{"activate:relaunch"}));
  winui::tap(*xamlRoot, updateAt);
  EXPECT_EQ(updateClicks, 2);
  EXPECT_EQ(stage(), "update-activate");

  // Turned down once more: the user answers the dialog with its retry, where it is drawn.
  link->answer(NativeLauncherResult::rejected);
  link->state(state);
  queue.runUntilIdle();
  dialog = openDialogOf(*app);
  ASSERT_NE(dialog, nullptr);
  retry = winUI::findTemplatePart<winui::Button>(dialog, u"PrimaryButton");
  ASSERT_NE(retry, nullptr);
  // The dialog is a new one, so it has to be laid out before its button has a place that can be
  // tapped.
  xamlRoot->updateLayout();
  winui::tap(*xamlRoot, middleOf(*retry));
  settleDialog(queue);
  EXPECT_EQ(openDialogOf(*app), nullptr);
  EXPECT_EQ(updateClicks, 2);
  EXPECT_EQ(stage(), "update-activate") << "the retry installs the update again";
  // Three requests from two clicks and one retry. The dialog that was cancelled by the tap on its
  // smoke added none.
  EXPECT_EQ(link->requests, (std::vector<std::string>{"activate:relaunch", "activate:relaunch", "activate:relaunch"}));
}

// Smoke supervision of the full runtime

TEST_F(NativeShellLifecycleTest, AFullSmokeRunWritesItsSystemResultOnEveryTickAndExitsOnTheUsersMarker) {
  options.smoke = true;
  launchReady();
  // The exact text of the file, with sorted keys. The process id is the test's own, as the
  // application runs inside the test.
  const std::string expected = std::string(R"({"authenticationAttemptId":0,"busy":false,"processId":)") +
                               std::to_string(::getpid()) +
                               R"(,"runtimeReady":false,"schemaVersion":1,"sessionRecoveryDelaySeconds":0,)"
                               R"("sessionRecoveryScheduled":false,"signedIn":false})";
  queue.advanceBy(100ms);
  EXPECT_EQ(readFileBytes(options.stateRoot / "system-result.json"), expected);

  // Changed without a notification, so the new values can only get into the file if each tick
  // reads the snapshot again. Removing the file first shows that it is written anew and not left
  // as it was.
  authentication->current.attemptId = 7;
  authentication->current.state = AuthenticationState::working;
  fs::remove(options.stateRoot / "system-result.json");
  queue.advanceBy(100ms);
  const auto working = stateFile("system-result.json");
  EXPECT_EQ(working.value("authenticationAttemptId", 0u), 7u);
  EXPECT_EQ(working.value("busy", false), true);

  // Publishing replaces the edited snapshot. The failed restore schedules its first retry, which
  // the file reports together with the 3 s delay.
  authentication->publish(AuthenticationState::failed);  // a failed restore: the retry is scheduled
  queue.advanceBy(100ms);
  const auto failed = stateFile("system-result.json");
  EXPECT_EQ(failed.value("sessionRecoveryScheduled", false), true);
  EXPECT_EQ(failed.value("sessionRecoveryDelaySeconds", 0), 3);

  // An empty file is enough as the marker. The next tick removes it, so one marker asks for one
  // exit.
  std::ofstream(options.stateRoot / "user-exit-requested") << "";
  queue.advanceBy(100ms);
  EXPECT_FALSE(fs::exists(options.stateRoot / "user-exit-requested"));
  // A user's exit would take a ready update along, hence true for the first key. There is no
  // launcher here, so the kind is empty and no update is requested.
  EXPECT_EQ(readFileBytes(options.stateRoot / "exit-request.json"),
            R"({"installReadyUpdate":true,"kind":"","prepared":false,"updateRequested":false})");
  EXPECT_TRUE(app->exitIntentRequested());
}

TEST_F(NativeShellLifecycleTest, ATerminationRequestEndsTheSessionInOrder) {
  handOff();
  launchReady();
  link->state({{"kind", "readyToInstall"}});
  // The first request announces the exit and waits for the launcher, which stays silent in this
  // test. The second one gives up that wait. The update that is ready is left alone, as at the end
  // of a session.
  app->endSession();
  EXPECT_EQ(link->requests, (std::vector<std::string>{"exitIntent"})) << "announced, and no update installed";
  EXPECT_FALSE(app->mainWindow()->isClosed());
  app->endSession();
  queue.runUntilIdle();
  EXPECT_TRUE(app->mainWindow()->isClosed()) << "a second request does not wait for the launcher";
  EXPECT_EQ(options.exitCode, 0);
}

TEST_F(NativeShellLifecycleTest, ClosingTheWindowOnlyHidesIt) {
  launchReady();
  // The window's close command hides it, and the application goes on without entering its
  // shut-down. Exits take other ways, such as the tray menu.
  wm::sendMessage(wm::windowHandleOf(*app->mainWindow()), wm::wmClose, 0, 0);
  EXPECT_FALSE(app->mainWindow()->isClosed());
  EXPECT_FALSE(app->mainWindow()->appWindow().isVisible());
  EXPECT_FALSE(app->closing());
}

TEST_F(NativeShellLifecycleTest, ActivationRefreshesLoginStartupAndTellsTheRootWindow) {
  launchReady();
  ASSERT_NE(app->runtime()->application(), nullptr);
  EXPECT_EQ(app->runtime()->application()->loginStartupService(), loginStartup)
      << "the composition root keeps the service the shell created";
  // The launch may have refreshed the service already, so only the difference counts: going
  // inactive adds nothing and coming back adds one.
  const int before = loginStartup->refreshes;
  app->mainWindow()->setActivationState(platform::winui::WindowActivationState::Deactivated);
  app->mainWindow()->setActivationState(platform::winui::WindowActivationState::PointerActivated);
  EXPECT_EQ(loginStartup->refreshes, before + 1);
  ASSERT_GE(root->activeStates.size(), 2u);
  // Only the last two entries belong to this test; the launch may have recorded activations before
  // them.
  EXPECT_EQ(root->activeStates[root->activeStates.size() - 2], false);
  EXPECT_EQ(root->activeStates.back(), true);
}

// Authentication diagnostics

TEST_F(NativeShellLifecycleTest, HostDiagnosticsAreSentAsAuthDiagnosticEventsWithEveryProperty) {
  launchReady();
  // Every field is set, and to a different value, so a property filled from the wrong field would
  // show up.
  NativeAuthDiagnostic browser;
  browser.phase = "desktop.commit";
  browser.code = "auth_request_timeout";
  browser.providerCode = "form_code_incorrect";
  browser.failure = "network";
  browser.operation = "signInWithBrowser";
  browser.outcome = "failure";
  browser.requestId = 7;
  browser.durationMs = 1250;
  browser.status = 503;
  browser.stage = "commit";
  browser.attemptId = "0f8e6d4c-2b1a-4c3d-9e8f-7a6b5c4d3e2f";
  NativeAuthDiagnostic google;
  google.phase = "oauth.end";
  google.operation = "signInWithGoogle";
  // Metrics take signed numbers, so this id cannot be sent as it is. It is expected as
  // 9223372036854775807, the largest signed value, and not as the -1 that a plain cast would give.
  google.requestId = std::numeric_limits<std::uint64_t>::max();
  const NativeAuthDiagnostic empty;
  struct Case {
    const char* name;
    NativeAuthDiagnostic diagnostic;
    MetricProperties expected;
  };
  // The names cross over in places: the property "status" carries `outcome`, while `status` is
  // sent as "http_status". The flow is derived from the operation and is "other" when there is
  // none. Fields that are not filled in are sent as empty texts or zeros and not left out, so an
  // event has the same 13 properties in each case.
  const std::vector<Case> cases = {
      {"desktop browser, every field",
       browser,
       {{"auth_phase", std::string("desktop.commit")},
        {"auth_error_code", std::string("auth_request_timeout")},
        {"auth_provider_code", std::string("form_code_incorrect")},
        {"failure_reason", std::string("network")},
        {"auth_operation", std::string("signInWithBrowser")},
        {"status", std::string("failure")},
        {"auth_stage", std::string("commit")},
        {"auth_flow", std::string("desktop_browser_v2")},
        {"auth_request_id", std::int64_t{7}},
        {"auth_duration_ms", std::int64_t{1250}},
        {"desktop_auth_attempt_id", std::string("0f8e6d4c-2b1a-4c3d-9e8f-7a6b5c4d3e2f")},
        {"http_status", std::int64_t{503}},
        {"diagnostic_version", std::int64_t{1}}}},
      {"legacy Google, an id beyond the signed range",
       google,
       {{"auth_phase", std::string("oauth.end")},
        {"auth_error_code", std::string()},
        {"auth_provider_code", std::string()},
        {"failure_reason", std::string()},
        {"auth_operation", std::string("signInWithGoogle")},
        {"status", std::string()},
        {"auth_stage", std::string()},
        {"auth_flow", std::string("legacy_oauth")},
        {"auth_request_id", std::numeric_limits<std::int64_t>::max()},
        {"auth_duration_ms", std::int64_t{0}},
        {"desktop_auth_attempt_id", std::string()},
        {"http_status", std::int64_t{0}},
        {"diagnostic_version", std::int64_t{1}}}},
      {"nothing filled in",
       empty,
       {{"auth_phase", std::string()},
        {"auth_error_code", std::string()},
        {"auth_provider_code", std::string()},
        {"failure_reason", std::string()},
        {"auth_operation", std::string()},
        {"status", std::string()},
        {"auth_stage", std::string()},
        {"auth_flow", std::string("other")},
        {"auth_request_id", std::int64_t{0}},
        {"auth_duration_ms", std::int64_t{0}},
        {"desktop_auth_attempt_id", std::string()},
        {"http_status", std::int64_t{0}},
        {"diagnostic_version", std::int64_t{1}}}},
  };
  // Picks out the diagnostic events, since the recording also takes whatever else the shell sends.
  const auto sent = [&] {
    std::vector<MetricEvent> out;
    for (auto& event : metrics->events()) {
      if (event.name == "auth_diagnostic") out.push_back(std::move(event));
    }
    return out;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The recording grows over the cases, so each one checks for a single new event and compares
    // the last.
    const std::size_t before = sent().size();
    host->diagnose(c.diagnostic);
    const auto events = sent();
    ASSERT_EQ(events.size(), before + 1);
    EXPECT_EQ(events.back().properties, c.expected);
  }
  // The queue is not run after the exit request, so sending has to stop as soon as the exit
  // begins. The diagnostic used is one that was sent without trouble above.
  app->exit();
  const std::size_t before = sent().size();
  host->diagnose(browser);
  EXPECT_EQ(sent().size(), before) << "nothing once the application is closing";
}

// Start at login in the real run: the installed launcher's path reaches the service, whose first
// load writes the Run value once; a run without a launcher writes none.
TEST_F(NativeShellLifecycleTest, TheLaunchersPathReachesLoginStartupWhichAppliesTheDefaultOnce) {
  realLoginStartup = true;
  const fs::path installation = temp / "install";
  // Builds the installation the service expects to find: a launcher file, a state folder for its
  // marker, and the install location in the registry.
  fs::create_directories(installation / "state");
  std::ofstream(installation / "MurmurQuill.exe") << "launcher";
  platform::registry::RegistryHive hive = platform::registry::currentUserHive();
  ASSERT_EQ(hive.setString(loginStartup::installerKey, loginStartup::installLocationValue, installation.string()),
            platform::win32::success);
  // On this desktop the entry is the session's autostart file (the fixture's XDG_CONFIG_HOME).
  const fs::path entry = temp / "config" / "autostart" / "MurmurQuill.desktop";
  // The two placeholders keep a missing entry apart from an entry that has no command.
  const auto runValue = [&] {
    std::ifstream in(entry);
    if (!in) return std::string("<none>");
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("Exec=")) return line.substr(5);
    }
    return std::string("<no command>");
  };
  // The service loads on its own, so the queue is run until it knows its state, for at most 60 s.
  const auto settled = [&](const std::shared_ptr<ILoginStartupService>& service) {
    queue.runUntil([&] { return service->state().known; }, 60s);
    return service->state();
  };

  launchReady();  // no launcher: the path is empty
  auto service = app->runtime()->application()->loginStartupService();
  ASSERT_NE(service, nullptr);
  queue.runUntilIdle();
  EXPECT_EQ(service->state(), LoginStartupState{});
  EXPECT_EQ(runValue(), "<none>");
  end();

  // The options outlive `end`, so the path set here also holds for the third launch. With it the
  // first load switches the start at login on and leaves a marker in the state folder.
  options.launcherExecutable = installation / "MurmurQuill.exe";
  launchReady();
  service = app->runtime()->application()->loginStartupService();
  const LoginStartupState first = settled(service);
  EXPECT_TRUE(first.enabled);
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(runValue(), (installation / "MurmurQuill.exe").string() + " --launch-at-login");
  EXPECT_TRUE(fs::exists(installation / "state" / "login-startup-v1.applied"));
  end();

  // Plays a user who has removed the entry. The marker from the run before is still there, so the
  // default is not applied a second time and the entry stays away.
  ASSERT_TRUE(fs::remove(entry));
  launchReady();
  const LoginStartupState later = settled(app->runtime()->application()->loginStartupService());
  EXPECT_FALSE(later.enabled) << "a later start never switches it on again";
  EXPECT_EQ(runValue(), "<none>");
}

// The application on a real desktop: its main window on the X server and its tray icon on the
// session bus, the desktop's notification host played by the test, the menu answered on the
// screen by the user.
class NativeShellOnDesktopTest : public NativeShellLifecycleTest {
 protected:
  // The session must be up before anything connects to it. The notification area is installed
  // before the test launches the application, so the tray icon goes to this desktop from the
  // start.
  void SetUp() override {
    ASSERT_TRUE(session.started()) << "scripts/desktop could not start a session";
    ASSERT_TRUE(watcher.ok());
    xhost = platform::xdisplay::X11WindowHost::connect();
    ASSERT_TRUE(xhost);
    showing.emplace(xhost);
    area = platform::xdisplay::X11NotificationArea::connect();
    ASSERT_TRUE(area);
    wm::setNotificationAreaHost(area);
    ASSERT_TRUE(user.ok());
  }
  void TearDown() override {
    // The application ends first, while the host that shows its tray icon is still installed.
    end();
    wm::setNotificationAreaHost(nullptr);
  }

  bool pumpUntil(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + platform::xdisplay::testing::hungLimit;
    for (;;) {
      xhost->sync();
      queue.runUntilIdle();
      // Asked before the time limit is looked at, so a condition that comes true in a slow last
      // round still counts.
      if (done()) return true;
      if (std::chrono::steady_clock::now() > limit) return false;
      // The X server answers on its own: synced and asked again in turn.
      std::this_thread::sleep_for(5ms);
    }
  }
  // The user opens the tray's menu and clicks its `row`-th item (0 Show, 1 About, 2 Exit).
  bool chooseFromTrayMenu(int row) {
    using platform::xdisplay::MenuMetrics;
    // The menu has three rows with a separator between neighbours and padding at both ends. The
    // middle of row 2, for example, is the padding, two rows with their separators, and half a
    // row.
    constexpr int rowsHeight =
        2 * MenuMetrics::padding + 3 * MenuMetrics::itemHeight + 2 * MenuMetrics::separatorHeight;
    const int middle = MenuMetrics::padding + row * (MenuMetrics::itemHeight + MenuMetrics::separatorHeight) +
                       MenuMetrics::itemHeight / 2;
    std::atomic<bool> clicked{false};
    // The click has to come from a second thread, because this one is busy running the queue that
    // shows the menu. The thread uses local variables by reference and is therefore joined before
    // the function returns.
    std::thread person([&] {
      platform::xdisplay::testing::MenuUser u;
      if (auto menu = u.waitForMenu()) {
        // The position is scaled by the height the menu really has on the screen, so the right row
        // is hit even when the desktop enlarges the menu.
        u.click(menu->x + 40, menu->y + static_cast<int>(middle * static_cast<double>(menu->height) / rowsHeight));
        clicked = true;
      }
    });
    const bool asked = watcher.ask(area->itemName(), "ContextMenu");
    const bool answered = asked && pumpUntil([&] { return clicked.load(); });
    person.join();
    // One more round of the queue lets the chosen command run before the caller looks at its
    // effect.
    return answered && pumpUntil([] { return true; });
  }

  // Declared first and so destroyed last among these members: the others connect to this session.
  platform::testing::ScopedDesktopSession session;
  platform::xdisplay::testing::TrayWatcher watcher;
  std::shared_ptr<platform::xdisplay::X11WindowHost> xhost;
  std::optional<platform::xdisplay::ScopedX11WindowHost> showing;
  std::shared_ptr<platform::xdisplay::X11NotificationArea> area;
  platform::xdisplay::testing::User user;
};

TEST_F(NativeShellOnDesktopTest, ClosingHidesToTheTrayWhoseMenuShowsTheWindowAndExitsWithCodeZero) {
  launchReady();
  auto window = app->mainWindow();
  ASSERT_TRUE(window);
  // Kept for the whole test, since hiding only unmaps the window and showing it maps the same one
  // again.
  const std::uint32_t xWindow = xhost->xWindowOf(*window);
  ASSERT_NE(xWindow, 0u) << "the main window never showed on the display";
  ASSERT_TRUE(pumpUntil([&] { return user.isMapped(xWindow); }));
  ASSERT_FALSE(area->itemName().empty());
  ASSERT_TRUE(pumpUntil([&] { return watcher.registered() == area->itemName(); }));

  // The window manager's close button hides the window; the application goes on.
  user.requestClose(xWindow);
  ASSERT_TRUE(pumpUntil([&] { return !user.isMapped(xWindow); }));
  EXPECT_FALSE(window->isClosed());
  EXPECT_FALSE(app->exitIntentRequested());

  ASSERT_TRUE(chooseFromTrayMenu(0)) << "Show";
  ASSERT_TRUE(pumpUntil([&] { return user.isMapped(xWindow); }));
  EXPECT_FALSE(app->exitIntentRequested());

  ASSERT_TRUE(chooseFromTrayMenu(2)) << "Exit";
  ASSERT_TRUE(pumpUntil([&] { return window->isClosed(); }));
  EXPECT_TRUE(app->exitIntentRequested());
  // Unlike a hidden window, a closed one no longer has an X window at all, and the lookup gives 0.
  EXPECT_EQ(xhost->xWindowOf(*window), 0u);
  EXPECT_EQ(options.exitCode, 0);
}

}  // namespace
}  // namespace murmurquill
