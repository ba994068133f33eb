/*
 * Runs the main window from launch to shutdown. create() wires up the state and the failure
 * handler, onLaunched() builds the window, and timers and observers carry the start on from there.
 * A presentation timer polls until the content can be shown, and finish() settles the start once,
 * as ready, timed out or aborted. The methods share one state object, which callbacks reach
 * through weak pointers to the application. Shutdown has two stages: stopServices() disconnects
 * and stops the parts and may be repeated, then releaseServices() destroys them in an order that
 * follows their dependencies.
 */
#include "App/NativeShell/Application/NativeShellApplication.h"

#include "App/NativeShell/Auth/ClerkCredentialStore.h"
#include "App/NativeShell/Auth/NativeAuthValidationPage.h"
#include "App/NativeShell/Auth/NativeClerkAuthHost.h"
#include "Views/App/AboutWindowView.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "App/Composition/NativeApplication.h"
#include "App/NativeShell/Activation/NativeInstanceGuard.h"
#include "App/NativeShell/Application/NativeShellApplicationState.h"
#include "App/NativeShell/Application/NativeShellEvents.h"
#include "App/NativeShell/Application/NativeShellHangMonitor.h"
#include "App/NativeShell/Application/NativeShellRuntime.h"
#include "App/NativeShell/Tray/NativeShellTray.h"
#include "App/Startup/StartupMilestones.h"
#include "App/Runtime/NativeApplicationRecovery.h"
#include "App/UiThread/DispatcherQueueSerialExecutor.h"
#include "Services/Authentication/AuthenticationController.h"
#include "Services/Authentication/ClerkJsAuthenticationService.h"
#include "Services/Foundation/Configuration/ConfigurationProvider.h"
#include "Services/Foundation/Configuration/StringLocalizer.h"
#include "Services/Foundation/CrashReporting/HandledErrorReports.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Threading/PooledSerialExecutor.h"
#include "Services/Onboarding/OnboardingController.h"
#include "Services/Preferences/LocalPreferencesService.h"
#include "Services/System/WindowsLoginStartupService.h"
#include "Services/System/WindowsSystemIntegrationService.h"
#include "Views/Shared/Controls/WinUI/KitMarkup.h"
#include "Views/Shared/Controls/WinUI/ResourceDictionaries.h"
#include "Views/Shared/Controls/WinUI/WindowViewport.h"
#include "platform/clipboard/TextBoxPaste.h"
#include "platform/core/KnownFolders.h"
#include "platform/process/WorkingSet.h"
#include "platform/fs/File.h"
#include "platform/registry/Registry.h"
#include "platform/webview/WebView.h"
#include "platform/winui/ContentDialog.h"
#include "platform/core/Utf.h"
#include "App/Startup/StartFailure.h"
#include "platform/winmsg/NativeWindows.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/DispatcherQueue.h"
#include "platform/winui/DispatcherQueueActivity.h"
#include "platform/winui/HresultError.h"
#include "platform/winui/Media.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Window.h"

namespace murmurquill {

namespace fs = std::filesystem;
namespace winui = platform::winui;
namespace wm = platform::winmsg;

namespace {

constexpr std::string_view launchFailureMessage = "Native authentication startup failed";
// These intervals count units of 100 ns: 20 seconds here, 80 seconds for a system runtime, 16
// milliseconds between presentation checks and 30 seconds for the trim.
constexpr std::int64_t startupDeadline100ns = 200000000;
constexpr std::int64_t systemStartupDeadline100ns = 800000000;
constexpr std::int64_t presentationInterval100ns = 160000;
// How long after a ready start, and after the main window last went to the tray, the working set
// is trimmed: the sign-in, the first backend passes and the pages' drawing are done by then, and
// what they touched stays resident otherwise for the whole day (most of the program's code, the
// arenas' freed start-up buffers).
constexpr std::int64_t restTrimDelay100ns = 300000000;
// In milliseconds, unlike the intervals above: five seconds.
constexpr std::int64_t hangThresholdMilliseconds = 5000;

// A failure's message for the result file; one that does not convert says so instead of vanishing.
std::string messageText(const std::u16string& text) { return platform::utf16ToUtf8(text).value_or("(not UTF-16)"); }

// A diagnostic value is one unquoted word: blanks become underscores, line breaks are dropped.
std::string sanitizedReason(std::string text) {
  // Line breaks vanish without leaving a gap, so "no room\r\nleft" becomes "no_roomleft" and stays
  // one word on one log line.
  std::erase_if(text, [](char c) { return c == '\n' || c == '\r'; });
  for (char& c : text) {
    if (c == ' ' || c == '\t') c = '_';
  }
  return text;
}

// By default the credential files share the user's profile directory with the instance guard,
// whose "native.lock" the credential store then holds as its own.
fs::path credentialDirectory(const NativeShellOptions& o) {
  if (!o.credentialProfile.empty()) return o.credentialProfile;
  return roamingUserDataDirectory();
}

// The application's authentication controller as the shell reaches it. The controller lives
// inside the composition root, which the runtime holder destroys before the shell lets go of this
// object: once it is gone, the state reads signed out, observers are refused and commands do
// nothing.
class ControllerShellAuthentication final : public IShellAuthentication {
 public:
  ControllerShellAuthentication(std::weak_ptr<NativeShellRuntime> runtime,
                                std::weak_ptr<IBrowserAuthenticationCommands> browserCommands)
      : runtime_(std::move(runtime)), browserCommands_(std::move(browserCommands)) {}

  AuthenticationSnapshot snapshot() const override {
    if (auto* controller = this->controller()) return controller->snapshot();
    AuthenticationSnapshot none;
    none.state = AuthenticationState::signedOut;
    return none;
  }
  ObserverConnection addObserver(std::weak_ptr<IAuthenticationStateObserver> observer) override {
    auto* controller = this->controller();
    return controller ? controller->addObserver(std::move(observer)) : ObserverConnection();
  }
  void retrySessionRestore() override {
    if (auto* controller = this->controller()) controller->retrySessionRestore();
  }
  void reportBrowserAuthenticationStage(BrowserAuthenticationStage stage) override {
    if (auto* controller = this->controller()) controller->reportBrowserAuthenticationStage(stage, browserCommands_);
  }

 private:
  // Looked up anew for each call, because the runtime, its application or the controller may be
  // missing. The returned pointer carries no ownership: use it at once and do not store it.
  AuthenticationController* controller() const {
    auto runtime = runtime_.lock();
    NativeApplication* application = runtime ? runtime->application() : nullptr;
    return application ? application->authenticationController() : nullptr;
  }

  std::weak_ptr<NativeShellRuntime> runtime_;
  std::weak_ptr<IBrowserAuthenticationCommands> browserCommands_;
};

// The native host as the shell holds it.
class NativeClerkShellHost final : public IShellAuthenticationHost {
 public:
  explicit NativeClerkShellHost(std::shared_ptr<NativeClerkAuthHost> host) : host_(std::move(host)) {}
  ObserverConnection addObserver(std::weak_ptr<INativeClerkHostObserver> observer) override {
    return host_->addObserver(std::move(observer));
  }
  void attachHostElement(const std::shared_ptr<winui::ContentControl>& container) override {
    host_->attachHostElement(container);
  }
  bool takeRestoreRequest() override { return host_->takeRestoreRequest(); }
  void handleAuthCallback(const std::string& link) override {
    // A link that is not valid UTF-8 reaches the host as an empty string instead of throwing.
    host_->handleAuthCallback(platform::utf8ToUtf16(link).value_or(std::u16string()));
  }
  void notifyDesktopCommitted(const std::string& accountId) override { host_->notifyDesktopCommitted(accountId); }
  void shutdown() override { host_->shutdown(); }

 private:
  std::shared_ptr<NativeClerkAuthHost> host_;
};

// These words go into startup-presentation.json and the log. A kind without a case of its own is
// written as "Other", the same word presentStartupContent() uses when there is no root window.
const char* destinationOf(RootContentKind kind) {
  switch (kind) {
    case RootContentKind::main:
      return "Main";
    case RootContentKind::signIn:
      return "Authentication";
    case RootContentKind::onboarding:
      return "Onboarding";
    default:
      return "Other";
  }
}

}  // namespace

NativeShellApplication::State::State(NativeShellOptions& o, NativeInstanceGuard* g, NativeShellApplicationHooks h)
    : options(o), instanceGuard(g), hooks(std::move(h)) {}

NativeShellApplication::State::~State() = default;

NativeApplication* NativeShellApplication::State::application() const {
  return runtime ? runtime->application() : nullptr;
}

// A hook, when set, answers in place of the application. With neither a hook nor an application
// there is nothing to hold up the exit, so the answer is true. cancelExitPreparation() follows the
// same pattern.
bool NativeShellApplication::State::prepareForExit() const {
  if (hooks.prepareForExit) return hooks.prepareForExit();
  auto* app = application();
  return !app || app->prepareForExit();
}

bool NativeShellApplication::State::cancelExitPreparation() const {
  if (hooks.cancelExitPreparation) return hooks.cancelExitPreparation();
  auto* app = application();
  return !app || app->cancelExitPreparation();
}

bool NativeShellApplication::State::rootWindowOpen() const { return rootWindow && !rootWindow->isClosed(); }

NativeShellApplication::NativeShellApplication() = default;

NativeShellApplication::~NativeShellApplication() = default;

// The exception handler keeps a bare pointer to `options` and the finisher is given its exit code,
// so the caller's object must outlive the application. A failure's exit code is written back
// through it.
std::shared_ptr<NativeShellApplication> NativeShellApplication::create(NativeShellOptions& options,
                                                                       NativeInstanceGuard* instanceGuard,
                                                                       NativeShellApplicationHooks hooks) {
  auto app = std::make_shared<NativeShellApplication>();
  app->state_ = std::make_unique<State>(options, instanceGuard, std::move(hooks));
  State& s = *app->state_;
  s.self = app;
  // The hooks and handlers below are stored inside the application itself. A strong pointer in
  // them would form a cycle and the application would never be destroyed.
  std::weak_ptr<NativeShellApplication> weak = app;
  StartupFinishHooks finishHooks;
  // An application that is already gone counts as closing, so the finisher does not go on working
  // for it.
  finishHooks.isClosing = [weak] {
    auto a = weak.lock();
    return !a || a->state_->closing;
  };
  finishHooks.stopDeadlineTimer = [weak] {
    if (auto a = weak.lock(); a && a->state_->deadlineTimer) a->state_->deadlineTimer.stop();
  };
  finishHooks.closeMainWindow = [weak] {
    if (auto a = weak.lock()) a->closeMainWindow();
  };
  finishHooks.startSmokeSupervision = [weak] {
    if (auto a = weak.lock()) a->startSmokeSupervision();
  };
  s.finisher.emplace(options.stateRoot, options.smoke, options.exitCode, std::move(finishHooks));

  s.stage("application-constructor");
  NativeShellOptions* opts = &options;
  app->unhandledException.add(
      [weak, opts](const std::shared_ptr<winui::Object>&, winui::UnhandledExceptionEventArgs& e) {
        // The error is reported and the failure result written before the weak pointer is tried,
        // so both happen even when the application is gone. Marking the event handled keeps the
        // process alive long enough for the window to close in the ordinary way.
        reportWinUiUnhandledError(e.code);
        writeFailureResult(opts->stateRoot, e.code, messageText(e.message));
        e.handled = true;
        opts->exitCode = 1;
        auto a = weak.lock();
        if (!a) return;
        a->state_->trace("unhandled:closeWindow");
        a->state_->endedByFailure = true;
        a->closeMainWindow();
      });
  s.stage("application-ready");
  return app;
}

void NativeShellApplication::onLaunched(const winui::LaunchActivatedEventArgs&) {
  // What is reported when the exception offers nothing better. An hresult_error replaces both the
  // code and the message, a refused thread start replaces the message alone, and other standard
  // exceptions add just a reason to the log.
  platform::hresult code = platform::hr::fail;
  std::string message(launchFailureMessage);
  std::string reason;
  try {
    launchWindow();
    return;
  } catch (const winui::hresult_error& e) {
    code = e.code();
    message = messageText(e.message());
  } catch (const std::system_error& e) {
    // Said apart from the other failures (its launcher tells the user): nothing of the program is
    // at fault, and a start once the machine has room may well succeed.
    if (e.code() == std::errc::resource_unavailable_try_again) message = threadStartRefusedDiagnostic;
    reason = e.what();
  } catch (const std::exception& e) {
    // The result keeps the fixed text; the log says what went wrong.
    reason = e.what();
  } catch (...) {
    // Not a standard exception: the launch is reported failed without a reason of its own.
  }
  State& s = *state_;
  s.trace("launch:failed");
  writeRecordingDiagnostic("stage=native_launch result=failed hr=", static_cast<std::int32_t>(code),
                           reason.empty() ? "" : " reason=", sanitizedReason(reason));
  // The failure result is the run's outcome: the close that follows must not replace it, and the
  // process must not report success.
  s.endedByFailure = true;
  // The launch may have broken off at any step, so this call relies on stopServices() testing for
  // parts that were never made.
  stopServices();
  writeFailureResult(s.options.stateRoot, code, message);
  s.options.exitCode = 1;
  exit();
}

// The window comes first because the icons, the system integration and the tray need its handle.
// Background services start last, once the tray, the observers and a place for the hidden sign-in
// page are set up. Nothing is caught here: an exception ends in onLaunched(), which stops whatever
// exists by then.
void NativeShellApplication::launchWindow() {
  State& s = *state_;
  const NativeShellOptions& o = s.options;
  std::weak_ptr<NativeShellApplication> weak = s.self;

  s.stage("application-resources");
  winUI::installSharedResources(*this);
  platform::clipboard::connectTextBoxPaste();  // paste into text boxes reads the system clipboard
  s.trace("launch:resources");
  s.stage("window-create");
  s.mainWindow = winui::Window::create();
  s.trace("launch:window");
  s.mainWindow->setTitle(std::u16string(applicationDisplayName()));
  s.uiQueue = platform::winui::DispatcherQueue::getForCurrentThread();
  const wm::WindowHandle handle = wm::windowHandleOf(*s.mainWindow);
  setWindowIcons(handle);
  s.trace("launch:icons");

  // Widget assets take precedence over the `systemRuntime` flag: with them the whole application
  // is built, with the flag alone just the sign-in part, and with neither a bare web view. The
  // tests of `s.runtime`, `s.validationWebView` and `s.authOnlyPage` further down depend on this
  // choice.
  if (!o.widgetAssets.empty()) {
    s.trace("launch:systemRuntime");
    launchSystemRuntime();
  } else if (o.systemRuntime) {
    s.trace("launch:authentication");
    launchAuthentication();
  } else {
    s.trace("launch:validation");
    s.validationWebView = std::make_shared<platform::webview::WebView2Control>();
    s.mainWindow->setContent(s.validationWebView);
  }

  if (!o.smoke) {
    // The size is meant for 96 DPI and is scaled to the window's own: at 144 DPI, 1080 by 720
    // becomes 1620 by 1080. A smoke run keeps the size the window was created with.
    const auto dpi = static_cast<std::int32_t>(wm::getDpiForWindow(handle));
    s.mainWindow->appWindow().resize({wm::mulDiv(1080, dpi, 96), wm::mulDiv(720, dpi, 96)});
  }

  s.mainWindow->closed.add([weak](const std::shared_ptr<winui::Object>&, winui::WindowEventArgs&) {
    if (auto app = weak.lock()) app->onWindowClosed();
  });

  auto queue = platform::winui::DispatcherQueue::getForCurrentThread();
  s.deadlineTimer = queue.createTimer();
  s.deadlineTimer.setInterval(o.systemRuntime ? systemStartupDeadline100ns : startupDeadline100ns);
  s.deadlineTimer.setIsRepeating(false);
  // One shot that reports a timeout. If the start has been settled by then, finish() returns at
  // once and the late tick changes nothing.
  s.deadlineTimer.tick([weak](const platform::winui::DispatcherQueueTimer&) {
    if (auto app = State::live(weak)) app->finish(false, platform::hr::timeout, {});
  });
  s.deadlineTimer.start();
  s.trace("launch:deadline");

  if (s.runtime) {
    s.tray = std::make_unique<NativeShellTray>(handle, std::u16string(applicationDisplayName()),
                                               s.localizer->localize("Tray_Show"), s.localizer->localize("Tray_Exit"),
                                               s.localizer->localize("About_Title"),
                                               std::weak_ptr<INativeShellCommands>(s.events), s.recovery);
    s.trace("launch:tray");
    if (s.instanceGuard) s.instanceConnection = s.instanceGuard->addObserver(s.events);
    s.mainWindow->activated.add([weak](const std::shared_ptr<winui::Object>&, winui::WindowActivatedEventArgs& e) {
      if (auto app = State::live(weak)) app->onWindowActivated(e.state != winui::WindowActivationState::Deactivated);
    });
  }

  // With a tray the window is not activated here: presentStartupContent() brings it up when the
  // content is ready, so the user does not see an empty window first. Without a tray nothing would
  // ever show it, so it is activated right away.
  if (s.tray) {
    s.presentationTimer = queue.createTimer();
    s.presentationTimer.setInterval(presentationInterval100ns);
    s.presentationTimer.setIsRepeating(true);
    s.presentationTimer.tick([weak](const platform::winui::DispatcherQueueTimer&) {
      if (auto app = State::live(weak)) app->presentStartupContent();
    });
    s.presentationTimer.start();
  } else {
    s.stage("window-activate");
    s.mainWindow->activate();
  }

  s.stage("webview-initialize");
  if (s.validationWebView) {
    initializeWebView();
  } else if (s.authOnlyPage) {
    s.authOnlyHost->attachHostElement(s.authOnlyPage->view()->controls().hostArea);
    s.trace("launch:authenticationAttached");
  }
  if (s.runtime) {
    if (s.authenticationHost) {
      std::shared_ptr<winui::ContentControl> container =
          s.rootWindow ? s.rootWindow->authenticationHostContainer() : nullptr;
      if (!container && s.rootGrid) {
        // Until a root window gives the page its place, the hidden page lives in the shell's grid.
        container = std::make_shared<winui::ContentControl>();
        container->setVisibility(winui::Visibility::Collapsed);
        s.rootGrid->children().append(container);
      }
      if (container) s.authenticationHost->attachHostElement(container);
    }
    s.trace("launch:backgroundServices");
    s.runtime->startBackgroundServices();
  }
}

// Builds the whole application in dependency order: the executors, authentication, the runtime,
// the services handed to its application, then the root window and the layout around it. The
// observers registered here are weak references to `s.events`, which the state keeps alive, so
// dropping the state cannot leave an observed part calling into freed memory.
void NativeShellApplication::launchSystemRuntime() {
  State& s = *state_;
  NativeShellOptions& o = s.options;
  s.events = std::make_shared<NativeShellEvents>(s.self);
  s.uiExecutor =
      std::make_shared<DispatcherQueueSerialExecutor>(platform::winui::DispatcherQueue::getForCurrentThread());
  s.trace("launch:uiExecutor");
  s.hangMonitor =
      NativeShellHangMonitor::create(s.uiExecutor, o.stateRoot / "native-hang.json", hangThresholdMilliseconds,
                                     platform::winui::waitingForWorkOfCurrentQueue());
  // While the UI thread waits for work the monitor sleeps; the queue wakes it only when another
  // thread's work waits behind a busy UI thread, so the UI thread's short turns (the clipboard
  // poll's tick, a timer) cost the monitor nothing.
  platform::winui::setQueuedWhileBusyObserverOfCurrentQueue(s.hangMonitor->uiWorkQueuedNotifier());
  s.trace("launch:hangMonitor");
  s.localizer = std::make_unique<JsonStringLocalizer>(o.stringsFile);
  s.trace("launch:localizer");
  s.workerExecutor = std::make_unique<PooledSerialExecutor>();
  s.trace("launch:workerExecutor");
  const fs::path credentials = credentialDirectory(o);
  // A test's scripted authentication stands in for the controller's state; a real run follows the
  // controller the composition root builds.
  s.authentication = s.hooks.createAuthentication ? s.hooks.createAuthentication() : nullptr;
  NativeApplicationOptions applicationOptions;
  // A bare pointer, null unless a hook supplied the authentication. `s.authentication` owns the
  // object and must therefore outlive the runtime, which is why releaseServices() lets go of it
  // last.
  applicationOptions.authenticationState = s.authentication.get();
  std::weak_ptr<IBrowserAuthenticationCommands> browserCommands;
  if (s.hooks.createAuthenticationHost) {
    s.authenticationHost = s.hooks.createAuthenticationHost();
  } else if (s.hooks.nativeAuthenticationHost) {
    // Without an instance guard, or when the guard returns no lock handle for the credential
    // directory, the host receives -1 in place of a descriptor.
    const platform::fs::FileHandle* lock = s.instanceGuard ? s.instanceGuard->lockHandleFor(credentials) : nullptr;
    NativeClerkAuthHostOptions hostOptions;
    hostOptions.recordMilestone = [](std::string_view name, std::int32_t value, std::int32_t tag) {
      startupMilestones().record(name, value, tag);
    };
    auto host = NativeClerkAuthHost::create(platform::winui::DispatcherQueue::getForCurrentThread(), *s.workerExecutor,
                                            o.authAssets, credentials / "AuthWebView2" / o.environment, credentials,
                                            o.environment, lock ? lock->nativeHandle() : -1, std::move(hostOptions));
    applicationOptions.authenticationBridge = host;
    host->setRegistrationFactSink(std::weak_ptr<IRegistrationFactSink>(s.events));
    std::weak_ptr<NativeShellApplication> toneApp = s.self;
    // The first hook tells whether the account is signed in now, the second opens a tone and tells
    // whether it was accepted. Both answer false once the application is gone or closing, the
    // second by the test inside openSharedTone().
    host->setToneHooks(
        [toneApp](const std::string& accountId) {
          auto app = toneApp.lock();
          return app && !app->closing() && app->isSignedInAccount(accountId);
        },
        [toneApp](const std::string& accountId, const std::string& code, const std::string& name) {
          auto app = toneApp.lock();
          return app && app->openSharedTone(accountId, code, name);
        });
    browserCommands = host;
    std::weak_ptr<NativeShellApplication> weakApp = s.self;
    // The tray is created after this method returns, so an activation arriving before then has
    // nothing to show and is ignored.
    s.authActivation =
        acquireNativeAuthActivation(o.stateRoot, o.environment, std::weak_ptr<INativeClerkHost>(host), [weakApp] {
          auto app = weakApp.lock();
          if (app && !app->state_->closing && app->state_->tray) app->state_->tray->showAndActivate();
        });
    // This moves `host` away, so whatever needs it, such as the bridge, the tone hooks, the
    // browser commands and the activation, has to be set up above this line.
    s.authenticationHost = std::make_shared<NativeClerkShellHost>(std::move(host));
    s.trace("launch:authenticationHost");
  }
  // A bridge from the hook replaces the native host that may have been set as the bridge above.
  if (s.hooks.createAuthenticationBridge)
    applicationOptions.authenticationBridge = s.hooks.createAuthenticationBridge();
  if (s.hooks.createAnalytics) applicationOptions.analytics = s.hooks.createAnalytics();
  applicationOptions.compositionTrace = s.hooks.compositionTrace;
  if (s.hooks.createFeatureFlagProvider) applicationOptions.featureFlagProvider = s.hooks.createFeatureFlagProvider;
  s.runtime =
      NativeShellRuntime::create(*s.uiExecutor, o.stringsFile, o.dataDirectory, o.environment, o.widgetAssets,
                                 credentials / "WebView2", std::move(applicationOptions), s.hooks.createWidgetView);
  // Created after the runtime because it needs a weak reference to it. By now the application has
  // been built with a null authentication state, and this object reads the controller's state back
  // out of it.
  if (!s.authentication) s.authentication = std::make_shared<ControllerShellAuthentication>(s.runtime, browserCommands);
  s.trace("launch:runtime");
  // Started with the session: a restored account that never finished onboarding is not led
  // through it at every login.
  if (o.launchAtLogin) {
    if (auto* application = s.runtime->application()) {
      if (auto* onboarding = application->onboardingController()) onboarding->markLaunchAtLogin();
    }
  }
  if (s.hooks.createLoginStartupService) {
    s.loginStartup = s.hooks.createLoginStartupService();
  } else {
    // Empty unless the installed launcher started this version: the service then stays unavailable.
    // On this desktop the session's autostart entry is what starts programs at login.
    auto loginStartup = WindowsLoginStartupService::create(*s.uiExecutor, *s.workerExecutor, o.launcherExecutable,
                                                           platform::registry::currentUserHive(),
                                                           autostartEntryStore(userAutostartFolder()));
    loginStartup->start();
    s.loginStartup = std::move(loginStartup);
  }
  s.trace("launch:loginStartup");
  // The composition root keeps it; activations reach it through the root.
  if (auto* application = s.runtime->application()) application->setLoginStartupService(s.loginStartup);
  const wm::WindowHandle mainHandle = wm::windowHandleOf(*s.mainWindow);
  // The shortcut held while this window is in front belongs to onboarding's shortcut step and to
  // shortcut capture, not to a dictation.
  if (auto* application = s.runtime->application()) application->setAssistedInputWindow(mainHandle);
  s.systemIntegration = WindowsSystemIntegrationService::create(mainHandle, *s.uiExecutor, *s.workerExecutor,
                                                                configuredExternalLinks(o.environment));
  s.trace("launch:systemIntegration");
  if (auto* application = s.runtime->application()) application->setSystemIntegrationService(s.systemIntegration);
  if (s.hooks.createRootWindow) {
    s.rootWindow = s.hooks.createRootWindow(*s.runtime->application(), std::weak_ptr<IRootWindowCommands>(s.events));
    s.trace("launch:rootWindow");
  }
  if (s.rootWindow) {
    // Links that came in before there was a root window are handed over in list order. Without a
    // root window they stay in the options.
    auto links = std::move(o.pendingToneShareLinks);
    o.pendingToneShareLinks.clear();
    for (auto& link : links) s.rootWindow->openToneShare(std::move(link));
  }
  s.runtimeConnection = s.runtime->addObserver(std::weak_ptr<INativeShellRuntimeObserver>(s.events));

  // The window's own tint lies over the backdrop: without it the sidebar sits on the backdrop's
  // bare fill, which follows the desktop rather than the application's theme.
  s.rootGrid = winUI::markupElement<winui::Grid>(u"Grid", u"Background=\"{ThemeResource MqWindowTint}\"");
  // The language is the name of the strings file without its extension: "en-US.json" would give
  // "en-US".
  s.rootGrid->setLanguage(o.stringsFile.stem().u16string());
  auto titleRow = std::make_shared<winui::RowDefinition>();
  titleRow->setHeight(winui::GridLength{48, winui::GridUnitType::Pixel});
  auto contentRow = std::make_shared<winui::RowDefinition>();
  contentRow->setHeight(winui::GridLength{1, winui::GridUnitType::Star});
  s.rootGrid->rowDefinitions().append(titleRow);
  s.rootGrid->rowDefinitions().append(contentRow);
  // The drag region fills the 48-pixel title row except for its first 96 pixels, which stay free
  // for what lies beneath. The root content spans both rows and so reaches under it; the z-index
  // of 1 set further down keeps the region on top, where it can receive the drag.
  s.dragRegion = std::make_shared<winui::Grid>();
  s.dragRegion->setHeight(48);
  s.dragRegion->setMargin(winui::Thickness{96, 0, 0, 0});
  s.rootGrid->children().append(s.dragRegion);
  if (s.rootWindow) {
    if (auto element = std::dynamic_pointer_cast<winui::FrameworkElement>(s.rootWindow->rootElement())) {
      // A tiling window manager may give the window less than its minimum size: the pages keep
      // the layout they have at the minimum and the window shows a part of it.
      s.rootViewport = winUI::minimumSizeViewport(element, winUI::mainWindowMinimumSize);
      winui::Grid::setRowSpan(*s.rootViewport, 2);
      s.rootGrid->children().append(s.rootViewport);
    }
  }
  winui::Canvas::setZIndex(*s.dragRegion, 1);
  s.mainWindow->setSystemBackdrop(std::make_shared<winui::DesktopAcrylicBackdrop>());
  s.mainWindow->setContent(s.rootGrid);
  s.trace("launch:rootGrid");

  if (auto* preferences = s.application()->localPreferencesService()) {
    s.preferencesConnection =
        preferences->addObserver({"ui.appearance"}, std::weak_ptr<ILocalPreferencesObserver>(s.events));
    // The sign-in page of this start shows the appearance the user chose last, not the desktop's,
    // until an account's preferences are read.
    s.events->onLocalPreferencesChanged({});
  }
  startLauncherLink();
  s.trace("launch:launcherLink");
  startSessionRecovery();
  s.trace("launch:sessionRecovery");
  if (s.authenticationHost) {
    s.hostConnection = s.authenticationHost->addObserver(std::weak_ptr<INativeClerkHostObserver>(s.events));
  }
}

// Called at each tick of the presentation timer until the content has been shown and the start has
// been settled, in whichever order these happen. After presenting, the ticks go on checking
// readiness; after a start that settled early, they go on waiting for content. That is why the
// timer is stopped in two places.
void NativeShellApplication::presentStartupContent() {
  State& s = *state_;
  if (s.closing) return;
  if (!s.dragRegion) return;
  // The window's own property records that the title bar is set up, so this runs on the first tick
  // and is skipped on later ones.
  if (!s.mainWindow->extendsContentIntoTitleBar()) {
    s.mainWindow->setExtendsContentIntoTitleBar(true);
    s.mainWindow->setTitleBar(s.dragRegion);
    s.mainWindow->appWindow().titleBar().preferredHeightOption = winui::TitleBarHeightOption::Tall;
  }
  checkStartupReadiness();
  if (s.presented) {
    if (s.finished()) s.presentationTimer.stop();
    return;
  }
  // Stays true once set: a single sighting of the window before it is presented is enough for the
  // state file to report it.
  if (s.mainWindow->appWindow().isVisible()) s.visibleBeforeReady = true;
  // Until the root window is built in, its missing content counts as ready.
  const bool contentReady = !s.rootWindow || s.rootWindow->isContentReady();
  if (!contentReady) return;
  s.presented = true;
  if (s.finished()) s.presentationTimer.stop();
  const bool mainContent = s.rootWindow && s.rootWindow->contentKind() == RootContentKind::main;
  // Starting hidden is meant for a login start that lands on the main page. A login start that
  // needs sign-in or onboarding passes false, because the user has something to do there. Whether
  // the window really shows is read back afterwards, and just a visible window is activated.
  s.tray->presentInitially(s.options.launchAtLogin && mainContent);
  const bool visible = s.mainWindow->appWindow().isVisible();
  if (visible) s.mainWindow->activate();
  const char* destination = s.rootWindow ? destinationOf(s.rootWindow->contentKind()) : "Other";
  const std::string text = nlohmann::ordered_json{
      {"contentReady", true},
      {"destination", destination},
      {"visibleAfterReady", visible},
      {"visibleBeforeReady",
       s.visibleBeforeReady}}.dump();
  writeStateFile(s.options.stateRoot, "startup-presentation.json", text);
  writeRecordingDiagnostic("stage=startup_presentation destination=", destination, " visible=", visible ? 1 : 0,
                           s.rootWindow ? "" : " root_window=absent");
  s.stage("valid-content-presented");
}

void NativeShellApplication::checkStartupReadiness() {
  State& s = *state_;
  if (s.finished() || s.closing) return;
  const bool contentReady = !s.rootWindow || s.rootWindow->isContentReady();
  const bool runtimeReady = s.runtime && s.runtime->isRuntimeReady();
  if (contentReady) startupMilestones().record("local.content.ready", 0, -1);
  if (runtimeReady) startupMilestones().record("local.runtime.ready", 0, -1);
  // Without an authentication host there is no page whose readiness to wait for.
  const bool hostReady = s.authHostReady || !s.authenticationHost;
  // The check runs every 16 milliseconds, so the flag keeps this line from being written to the
  // log at each tick.
  if (!s.absentNeighboursLogged && (!s.rootWindow || !s.authenticationHost)) {
    s.absentNeighboursLogged = true;
    writeRecordingDiagnostic("stage=startup_readiness root_window=", s.rootWindow ? "present" : "absent",
                             " authentication_host=", s.authenticationHost ? "present" : "absent");
  }
  // All three must hold in the same check. The launcher is told before finish(), and just once,
  // because a finished start returns at the top of this method from then on.
  if (hostReady && contentReady && runtimeReady) {
    if (s.launcherLink) s.launcherLink->notifyApplicationReady();
    finish(true, 0, {});
  }
}

bool NativeShellApplication::isSignedInAccount(const std::string& accountId) const {
  const State& s = *state_;
  if (!s.runtime || !s.runtime->application() || !s.authentication) return false;
  const AuthenticationSnapshot snapshot = s.authentication->snapshot();
  // The dereference relies on hasSignedInAccount() being tested first; swapping the two operands
  // could read an empty optional.
  return hasSignedInAccount(snapshot) && *snapshot.accountId == accountId;
}

bool NativeShellApplication::openSharedTone(const std::string& accountId, const std::string& code,
                                            const std::string& name) {
  State& s = *state_;
  if (s.closing || !s.rootWindow || !s.runtime || !s.authentication) return false;
  if (code.size() != 8 || name.empty() || name.size() > 64) return false;
  const AuthenticationSnapshot snapshot = s.authentication->snapshot();
  // The account is compared with the current snapshot at the moment of opening, so a request made
  // for one account does not reach the window after another has signed in.
  if (!snapshot.accountId || *snapshot.accountId != accountId) return false;
  // The code and name must already be in their final form: "ab12cd34" is refused here, not
  // upper-cased as it would be in a link from outside.
  const std::optional<ToneShareLink> link = sharedToneLink(code, name);
  if (!link || link->code != code || link->name != name) return false;
  return s.rootWindow->acceptToneShareLink(*link);
}

// Settles the start; the first caller wins and later ones return at once. It is reached from the
// readiness check with success, from the deadline timer with a timeout, and from the closing
// window with an abort, so these need no coordination among themselves.
void NativeShellApplication::finish(bool ready, platform::hresult hr, std::string_view webView2Version) {
  State& s = *state_;
  if (s.finished()) return;
  // The smoke run's exit deadline counts from here, on the clock the UI's timers run on.
  if (s.uiQueue) s.smokeFinishTime = s.uiQueue.now();
  s.finisher->finish(ready, hr, webView2Version);
  writeRecordingDiagnostic("stage=native_startup_finished ready=", ready ? 1 : 0,
                           " hr=", static_cast<std::int32_t>(hr));
  // Tested after the finisher has run, because its hooks can close the window, and a closing
  // application must not start a new timer.
  if (ready && s.uiQueue && !s.closing) scheduleRestTrim();
}

// Creates the one-shot timer that trims the working set 30 seconds after a ready start. The timer
// is kept in the state, so rearmRestTrim() can start the same one again and the closing window can
// stop it.
void NativeShellApplication::scheduleRestTrim() {
  State& s = *state_;
  std::weak_ptr<NativeShellApplication> weak = s.self;
  s.restTrimTimer = s.uiQueue.createTimer();
  s.restTrimTimer.setInterval(restTrimDelay100ns);
  s.restTrimTimer.setIsRepeating(false);
  s.restTrimTimer.tick([weak](const platform::winui::DispatcherQueueTimer&) {
    auto app = State::live(weak);
    if (!app) return;
    State& state = *app->state_;
    // A hook takes the place of the real trim and of its log line.
    if (state.hooks.trimWorkingSet) {
      state.hooks.trimWorkingSet();
      return;
    }
    const platform::process::WorkingSetTrim trim = platform::process::trimWorkingSet();
    writeRecordingDiagnostic("stage=working_set_trim image_resident_kb=", trim.imageResidentBytes / 1024,
                             " image_released_kb=", trim.imageReleasedBytes / 1024,
                             " resident_before_kb=", trim.residentBeforeBytes / 1024,
                             " resident_after_kb=", trim.residentAfterBytes / 1024);
  });
  s.restTrimTimer.start();
}

void NativeShellApplication::rearmRestTrim() {
  State& s = *state_;
  // The timer exists only after a ready start, so a window sent to the tray earlier leaves the
  // trim to scheduleRestTrim().
  if (!s.restTrimTimer || s.closing) return;
  // Starting it again restarts the wait: the trim comes once the window has stayed away a while.
  s.restTrimTimer.start();
}

void NativeShellApplication::onWindowClosed() {
  State& s = *state_;
  if (s.options.smoke) s.stage("window-closed");
  // Set before anything is stopped, so callbacks that fire during the shutdown see a closing
  // application and hold back. The timers go next, so no tick finds services that are half
  // stopped.
  s.closing = true;
  s.aboutWindow.reset();
  if (s.deadlineTimer) s.deadlineTimer.stop();
  if (s.presentationTimer) s.presentationTimer.stop();
  if (s.recoveryExitTimer) s.recoveryExitTimer.stop();
  if (s.authResultTimer) s.authResultTimer.stop();
  if (s.smokeTimer) s.smokeTimer.stop();
  if (s.restTrimTimer) s.restTrimTimer.stop();
  stopServices();
  // A window closed before the start was settled ends the start as aborted. A start already
  // settled, whether ready or timed out, keeps its result.
  if (!s.finished()) finish(false, platform::hr::abort, {});
}

void NativeShellApplication::onWindowActivated(bool active) {
  State& s = *state_;
  if (!s.runtime) return;
  s.runtime->setRootWindowFocused(active, false);
  if (active) {
    // The login startup service is refreshed when the window comes to the front, not when it loses
    // focus. It is looked up through the application, which may be missing.
    if (auto* application = s.runtime->application()) {
      if (auto loginStartup = application->loginStartupService()) loginStartup->refresh();
    }
  }
  if (s.rootWindow) s.rootWindow->setWindowActive(active);
}

// Stops the parts but leaves most of them allocated, since releaseServices() destroys them later.
// It can run after a failed launch, when the window closes and again on release, so each step has
// to bear being repeated or reaching a part that was never made.
void NativeShellApplication::stopServices() {
  State& s = *state_;
  if (s.updateDialog && s.updateDialog->isShowing()) {
    // Its completion clears `updateDialogOpen` and does nothing more once the shell closes.
    s.trace("stop:updateDialog");
    s.updateDialog->hide();
  }
  if (s.authResultTimer) s.authResultTimer.stop();
  if (s.authOnlyPage) {
    // The page's view model shuts its host down as it closes.
    s.trace("stop:authenticationPage");
    s.authOnlyPage->close();
  }
  if (s.authOnlyHost && !s.authOnlyHost->isClosed()) {
    s.trace("stop:authenticationHost");
    s.authOnlyHost->shutdown();
  }
  if (s.networkToken != 0) {
    s.trace("stop:networkStatus");
    // The exchange sets the stored token to zero as it hands over the old one, so a second pass
    // skips the removal.
    wm::removeNetworkStatusChanged(std::exchange(s.networkToken, 0));
  }
  if (s.sessionRecoveryTimer) {
    s.trace("stop:sessionRecoveryTimer");
    s.sessionRecoveryTimer.stop();
  }
  if (s.instanceConnection.isConnected()) {
    s.trace("stop:instanceConnection");
    s.instanceConnection.reset();
  }
  // The connections are cut before the launcher link, the runtime's views and the authentication
  // host stop, so what these report while shutting down no longer comes back to the shell through
  // them.
  s.hostConnection.reset();
  s.authenticationConnection.reset();
  s.preferencesConnection.reset();
  s.launcherConnection.reset();
  if (s.launcherLink) {
    s.trace("stop:launcherLink");
    s.launcherLink->stop();
  }
  if (s.systemIntegration && !s.systemIntegrationShutDown) {
    s.trace("stop:systemIntegration");
    // The service object stays until releaseServices(), so its presence alone cannot show whether
    // it was shut down. This flag keeps a second pass from doing it again.
    s.systemIntegrationShutDown = true;
    s.systemIntegration->shutdown();
  }
  if (s.hangMonitor) {
    s.trace("stop:hangMonitor");
    s.hangMonitor->stop();
  }
  if (s.rootWindow) {
    s.trace("stop:rootWindow");
    // The root window may provide the container of the sign-in page, so it closes while the
    // authentication host is still running; the host is shut down last.
    s.rootWindow->close();
  }
  if (s.runtime) {
    s.trace("stop:runtimeViews");
    s.runtime->closeRuntimeViews();
  }
  if (s.authenticationHost) {
    s.trace("stop:authenticationHost");
    s.authenticationHost->shutdown();
  }
}

// Destroys what stopServices() has stopped, and calls it first so that a direct release is
// complete too. Users go before what they use; moving a line here can leave a part holding a
// reference to something already destroyed.
void NativeShellApplication::releaseServices() {
  State& s = *state_;
  stopServices();
  s.sessionRecoveryTimer = nullptr;
  s.recoveryExitTimer = nullptr;
  if (s.tray) {
    s.trace("release:tray");
    s.tray.reset();
  }
  if (s.runtime) {
    s.trace("release:runtimeShutdown");
    // The runtime shuts down while the root window still exists, but is destroyed after it,
    // because the root window was created with a reference to the runtime's application.
    s.runtime->shutdown();
  }
  s.rootWindow.reset();
  if (s.runtime) {
    s.trace("release:runtime");
    // The shell stops observing the runtime before letting go of it.
    s.runtimeConnection.reset();
    s.runtime.reset();
  }
  if (s.launcherLink) {
    s.trace("release:launcherLink");
    s.launcherLink.reset();
  }
  if (s.recoveryExecutor) {
    s.trace("release:recoveryExecutor");
    s.recoveryExecutor.reset();
  }
  s.recovery.reset();
  if (s.hangMonitor) {
    s.trace("release:hangMonitor");
    s.hangMonitor.reset();
  }
  if (s.authOnlyPage) {
    s.trace("release:authenticationPage");
    s.authOnlyPage.reset();
  }
  s.authOnlyService.reset();
  // The host's worker and the page's worker outlive what posts to them.
  s.authOnlyHost.reset();
  s.viewWorker.reset();
  s.authResultTimer = nullptr;
  s.smokeTimer = nullptr;
  s.restTrimTimer = nullptr;
  s.updateDialog.reset();
  s.validationWebView.reset();
  // Their work items hold them weakly; they must not outlive the executors they post to.
  s.loginStartup.reset();
  s.systemIntegration.reset();
  // The login startup and system integration services post work to this executor by reference, so
  // it is released after both.
  if (s.workerExecutor) {
    s.trace("release:workerExecutor");
    s.workerExecutor.reset();
  }
  s.authenticationHost.reset();
  s.authActivation.reset();
  // Last on purpose: a scripted authentication was lent to the application as a bare pointer, and
  // the application is gone by now.
  s.authentication.reset();
}

std::shared_ptr<winui::Window> NativeShellApplication::mainWindow() const { return state_->mainWindow; }
// The pointers returned here and by the next four accessors are not owned by the caller. Each is
// null until its part has been made and again after releaseServices(), so test it at each use and
// do not keep it.
NativeShellRuntime* NativeShellApplication::runtime() const { return state_->runtime.get(); }
NativeShellTray* NativeShellApplication::tray() const { return state_->tray.get(); }
NativeApplicationRecovery* NativeShellApplication::recovery() const { return state_->recovery.get(); }
INativeLauncherLink* NativeShellApplication::launcherLink() const { return state_->launcherLink.get(); }
ISystemIntegrationService* NativeShellApplication::systemIntegration() const { return state_->systemIntegration.get(); }
bool NativeShellApplication::finished() const { return state_->finished(); }
bool NativeShellApplication::closing() const { return state_->closing; }
bool NativeShellApplication::exitIntentRequested() const { return state_->exitRequested; }
bool NativeShellApplication::updateActivationRequested() const { return state_->updateActivationRequested; }
bool NativeShellApplication::presented() const { return state_->presented; }

}  // namespace murmurquill
