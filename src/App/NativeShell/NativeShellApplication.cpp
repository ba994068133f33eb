/*
 * Runs one launch of the shell from window creation to shut-down, with its working objects kept in
 * `State` and its handlers holding the application weakly. A launch creates the window, the
 * services when widget assets are given, then a deadline timer and, with a runtime, a timer that
 * polls for readiness. Their outcomes go to `finish`, which takes the first and ignores later
 * ones. A failed launch or an unhandled exception writes its own result and sets `endedByFailure`
 * before the window closes, so the close adds no second result. Services are stopped when the
 * window closes and destroyed later by `releaseServices`, the runtime before the objects it was
 * built on.
 */
#include "App/NativeShell/NativeShellApplication.h"

#include <optional>
#include <stdexcept>

#include "App/NativeShell/NativeInstanceGuard.h"
#include "App/NativeShell/NativeShellHangMonitor.h"
#include "App/NativeShell/NativeShellOptions.h"
#include "App/NativeShell/NativeShellRuntime.h"
#include "App/NativeShell/SignedOutAuthenticationState.h"
#include "App/NativeShell/StartupFiles.h"
#include "App/NativeShell/StartupMilestones.h"
#include "App/NativeShell/ToneShareLink.h"
#include "Services/Foundation/Configuration/StringLocalizer.h"
#include "Services/Foundation/CrashReporting/HandledErrorReports.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Threading/DispatcherQueueSerialExecutor.h"
#include "Services/Foundation/Threading/ThreadSerialExecutor.h"
#include "platform/core/KnownFolders.h"
#include "platform/core/Utf.h"
#include "platform/winui/DispatcherQueue.h"
#include "platform/winui/HresultError.h"
#include "platform/winui/Window.h"

namespace murmurquill {

namespace fs = std::filesystem;
namespace winui = platform::winui;

namespace {

constexpr std::u16string_view applicationDisplayName = u"Murmur Quill";
constexpr std::string_view launchFailureMessage = "Native authentication startup failed";
// Counted in units of 100 ns, as the timer takes them: 200000000 is 20 s, the 800000000 below is
// 80 s and the 160000 of the presentation interval is 16 ms.
constexpr std::int64_t startupDeadline100ns = 200000000;
constexpr std::int64_t systemStartupDeadline100ns = 800000000;
constexpr std::int64_t presentationInterval100ns = 160000;
constexpr std::int64_t hangThresholdMilliseconds = 5000;

// Text that is not valid UTF-16 becomes an empty string, so a failure result can still be written
// without its message.
std::string narrow(const std::u16string& text) { return platform::utf16ToUtf8(text).value_or(std::string()); }

// A configured profile folder is used as it stands, without the "MurmurQuill" part that is added
// under the roaming folder. The exception for a missing roaming folder is not an `hresult_error`,
// so `onLaunched` reports it with the general launch failure message.
fs::path credentialDirectory(const NativeShellOptions& o) {
  if (!o.credentialProfile.empty()) return o.credentialProfile;
  auto roaming = platform::knownFolderPath(platform::KnownFolder::roamingAppData);
  if (!roaming) throw std::runtime_error("Clerk credential storage unavailable");
  return *roaming / "MurmurQuill";
}

// Takes the single-instance guard's activations and exit requests for the application.
class InstanceRequests final : public INativeInstanceObserver {
public:
  explicit InstanceRequests(std::weak_ptr<NativeShellApplication> app) : app_(std::move(app)) {}
  void onNativeInstanceActivation(const std::u16string& text) override {
    const char* kind = text.empty() ? "show" : parseToneShareLink(text) ? "tone_share" : "auth";
    writeRecordingDiagnostic("stage=native_instance_activation kind=", kind);
  }
  NativeExitOutcome onNativeInstanceExitRequested() override {
    writeRecordingDiagnostic("stage=native_exit_requested result=ok");
    // The exit is posted rather than run here, so the caller has its answer before the shut-down
    // starts. The posted handler finds nothing to do if the application has gone by then.
    std::weak_ptr<NativeShellApplication> weak = app_;
    (void)platform::DispatcherQueue::getForCurrentThread().tryEnqueue([weak] {
      if (auto app = weak.lock()) app->exit();
    });
    return NativeExitOutcome::exitScheduled;
  }

private:
  std::weak_ptr<NativeShellApplication> app_;
};

}  // namespace

struct NativeShellApplication::State {
  State(NativeShellOptions& o, NativeInstanceGuard* g, NativeShellApplicationHooks h)
      : options(o), instanceGuard(g), hooks(std::move(h)) {}

  // A reference to the caller's object, because the exit code written into it is how the run's
  // outcome gets back out.
  NativeShellOptions& options;
  NativeInstanceGuard* instanceGuard;
  NativeShellApplicationHooks hooks;
  // Weak because the application owns this state; a shared pointer here would keep both alive for
  // good. `create` fills it in, as a constructor has no shared pointer to hand out yet.
  std::weak_ptr<NativeShellApplication> self;

  std::shared_ptr<winui::Window> mainWindow;
  platform::DispatcherQueueTimer deadlineTimer;
  platform::DispatcherQueueTimer presentationTimer;
  std::shared_ptr<DispatcherQueueSerialExecutor> uiExecutor;
  std::unique_ptr<JsonStringLocalizer> localizer;
  std::unique_ptr<ThreadSerialExecutor> workerExecutor;
  std::shared_ptr<NativeShellHangMonitor> hangMonitor;
  std::unique_ptr<SignedOutAuthenticationState> authenticationState;
  std::shared_ptr<NativeShellRuntime> runtime;
  std::shared_ptr<InstanceRequests> instanceRequests;
  ObserverConnection instanceConnection;
  std::optional<StartupFinisher> finisher;

  // Set on window close and not cleared again. From then on `live` returns null, which turns away
  // timer ticks and activations that were already queued.
  bool closing = false;
  // A failed launch or an unhandled exception ends the run without `finish`.
  bool endedByFailure = false;

  void trace(std::string_view step) const {
    if (hooks.trace) hooks.trace(step);
  }
  void stage(std::string_view name) const { writeStartupStage(options.stateRoot, name); }
  // `finisher` is empty until `create` has emplaced it, hence the check before it is asked.
  bool finished() const { return endedByFailure || (finisher && finisher->finished()); }

  // Resolves the application for a deferred handler; null once it is gone or closing.
  static std::shared_ptr<NativeShellApplication> live(const std::weak_ptr<NativeShellApplication>& weak) {
    auto app = weak.lock();
    return app && !app->state_->closing ? app : nullptr;
  }
};

NativeShellApplication::NativeShellApplication() = default;

NativeShellApplication::~NativeShellApplication() = default;

std::shared_ptr<NativeShellApplication> NativeShellApplication::create(NativeShellOptions& options,
                                                                       NativeInstanceGuard* instanceGuard,
                                                                       NativeShellApplicationHooks hooks) {
  auto app = std::make_shared<NativeShellApplication>();
  app->state_ = std::make_unique<State>(options, instanceGuard, std::move(hooks));
  State& s = *app->state_;
  s.self = app;
  // The finish hooks and the exception handler are owned by the application itself, so a strong
  // capture would form a cycle and the object would never be destroyed.
  std::weak_ptr<NativeShellApplication> weak = app;
  StartupFinishHooks finishHooks;
  finishHooks.isClosing = [weak] {
    auto a = weak.lock();
    // An application that no longer exists counts as closing.
    return !a || a->state_->closing;
  };
  finishHooks.stopDeadlineTimer = [weak] {
    if (auto a = weak.lock(); a && a->state_->deadlineTimer) a->state_->deadlineTimer.stop();
  };
  finishHooks.closeMainWindow = [weak] {
    if (auto a = weak.lock(); a && a->state_->mainWindow) a->state_->mainWindow->close();
  };
  finishHooks.now = [] { return std::chrono::steady_clock::now(); };
  s.finisher.emplace(options.stateRoot, options.smoke, options.exitCode, std::move(finishHooks));

  s.stage("application-constructor");
  // The raw pointer lets the exception handler write the failure result and the exit code even
  // when the application is gone; the options outlive it.
  NativeShellOptions* opts = &options;
  app->unhandledException.add([weak, opts](const std::shared_ptr<winui::Object>&, winui::UnhandledExceptionEventArgs& e) {
    reportWinUiUnhandledError(e.code);
    writeFailureResult(opts->stateRoot, e.code, narrow(e.message));
    e.handled = true;
    opts->exitCode = 1;
    auto a = weak.lock();
    if (!a) return;
    a->state_->trace("unhandled:closeWindow");
    // Must come before the close: `onWindowClosed` would otherwise find no result and have
    // `finish` record an abort after the failure written above.
    a->state_->endedByFailure = true;
    if (a->state_->mainWindow) a->state_->mainWindow->close();
  });
  s.stage("application-ready");
  return app;
}

void NativeShellApplication::onLaunched(const winui::LaunchActivatedEventArgs&) {
  // These defaults stand for an exception that carries no HRESULT of its own; the first handler
  // below replaces both.
  platform::hresult code = platform::hr::fail;
  std::string message(launchFailureMessage);
  try {
    launchWindow();
    return;
  } catch (const winui::hresult_error& e) {
    code = e.code();
    message = narrow(e.message());
  } catch (...) {
  }
  State& s = *state_;
  s.trace("launch:failed");
  writeRecordingDiagnostic("stage=native_launch result=failed hr=", static_cast<std::int32_t>(code));
  // The failure result is the run's outcome: the close that follows must not replace it, and the
  // process must not report success.
  s.endedByFailure = true;
  // A launch can throw after the hang monitor, the runtime or the instance connection came to
  // life, so whatever exists by now is stopped before the exit.
  stopServices();
  writeFailureResult(s.options.stateRoot, code, message);
  s.options.exitCode = 1;
  exit();
}

void NativeShellApplication::launchWindow() {
  State& s = *state_;
  const NativeShellOptions& o = s.options;
  std::weak_ptr<NativeShellApplication> weak = s.self;

  s.stage("application-resources");
  s.trace("launch:resources");
  s.stage("window-create");
  s.mainWindow = winui::Window::create();
  s.trace("launch:window");
  s.mainWindow->setTitle(std::u16string(applicationDisplayName));

  if (!o.widgetAssets.empty()) {
    s.trace("launch:systemRuntime");
    launchSystemRuntime();
  } else if (o.systemRuntime) {
    s.trace("launch:authentication");
  } else {
    s.trace("launch:validation");
  }

  if (!o.smoke) s.mainWindow->appWindow().resize({1080, 720});

  // Attached before the window is activated, so a close during the rest of the launch already runs
  // the shut-down. It locks the pointer directly instead of using `live`, since this is the
  // handler that sets `closing`.
  s.mainWindow->closed.add([weak](const std::shared_ptr<winui::Object>&, winui::WindowEventArgs&) {
    if (auto app = weak.lock()) app->onWindowClosed();
  });

  auto queue = platform::DispatcherQueue::getForCurrentThread();
  s.deadlineTimer = queue.createTimer();
  // 80 s with `systemRuntime`, 20 s without. The timer fires once, and the resulting timeout is
  // dropped by `finish` if a result exists.
  s.deadlineTimer.setInterval(o.systemRuntime ? systemStartupDeadline100ns : startupDeadline100ns);
  s.deadlineTimer.setIsRepeating(false);
  s.deadlineTimer.tick([weak] {
    if (auto app = State::live(weak)) app->finish(false, platform::hr::timeout, {});
  });
  s.deadlineTimer.start();
  s.trace("launch:deadline");

  // `runtime` is set by `launchSystemRuntime` alone, so the other modes get no instance requests
  // and no readiness polling.
  if (s.runtime) {
    if (s.instanceGuard) {
      s.instanceRequests = std::make_shared<InstanceRequests>(weak);
      s.instanceConnection = s.instanceGuard->addObserver(s.instanceRequests);
    }
    // Added before `activate` below, so the first activation can already pass its focus state to
    // the runtime.
    s.mainWindow->activated.add([weak](const std::shared_ptr<winui::Object>&, winui::WindowActivatedEventArgs& e) {
      if (auto app = State::live(weak)) app->onWindowActivated(e.state != winui::WindowActivationState::Deactivated);
    });
  }

  s.stage("window-activate");
  s.mainWindow->activate();
  if (s.runtime) {
    s.presentationTimer = queue.createTimer();
    s.presentationTimer.setInterval(presentationInterval100ns);
    s.presentationTimer.setIsRepeating(true);
    s.presentationTimer.tick([weak] {
      if (auto app = State::live(weak)) app->checkStartupReadiness();
    });
    s.presentationTimer.start();
  }

  s.stage("webview-initialize");
  if (s.runtime) {
    s.trace("launch:backgroundServices");
    s.runtime->startBackgroundServices();
  }
}

void NativeShellApplication::launchSystemRuntime() {
  State& s = *state_;
  const NativeShellOptions& o = s.options;
  // Bound to the queue of the calling thread, so this must run on the UI thread. It comes first
  // because the hang monitor and the runtime are both built on it.
  s.uiExecutor = std::make_shared<DispatcherQueueSerialExecutor>(platform::DispatcherQueue::getForCurrentThread());
  s.trace("launch:uiExecutor");
  s.hangMonitor = NativeShellHangMonitor::create(s.uiExecutor, o.stateRoot / "native-hang.json", hangThresholdMilliseconds);
  s.trace("launch:hangMonitor");
  s.localizer = std::make_unique<JsonStringLocalizer>(o.stringsFile);
  s.trace("launch:localizer");
  s.workerExecutor = std::make_unique<ThreadSerialExecutor>();
  s.trace("launch:workerExecutor");
  const fs::path credentials = credentialDirectory(o);
  // The runtime is given a reference to this object, which must therefore exist before it and be
  // destroyed after it; `releaseServices` keeps that order.
  s.authenticationState = std::make_unique<SignedOutAuthenticationState>();
  s.runtime = NativeShellRuntime::create(*s.uiExecutor, *s.authenticationState, o.stringsFile, o.dataDirectory,
                                         o.environment, o.widgetAssets, credentials / "WebView2", {});
  s.trace("launch:runtime");
}

// Runs every 16 ms until a result exists. A visible window and a ready runtime must be seen in the
// same tick to finish the start. The check at the top catches a start that ended between two
// ticks, by the deadline for example; the one at the bottom stops the timer in the very tick that
// finished it.
void NativeShellApplication::checkStartupReadiness() {
  State& s = *state_;
  if (s.finished()) {
    s.presentationTimer.stop();
    return;
  }
  const bool contentReady = s.mainWindow && s.mainWindow->isVisible();
  const bool runtimeReady = s.runtime && s.runtime->isRuntimeReady();
  if (contentReady) startupMilestones().record("local.content.ready", 0, -1);
  if (runtimeReady) startupMilestones().record("local.runtime.ready", 0, -1);
  if (contentReady && runtimeReady) finish(true, 0, {});
  if (s.finished()) s.presentationTimer.stop();
}

void NativeShellApplication::finish(bool ready, platform::hresult hr, std::string_view webView2Version) {
  State& s = *state_;
  // The first outcome stands. Closing the window long after a ready start, for example, does not
  // turn that result into an abort.
  if (s.finished()) return;
  s.finisher->finish(ready, hr, webView2Version);
  writeRecordingDiagnostic("stage=native_startup_finished ready=", ready ? 1 : 0, " hr=", static_cast<std::int32_t>(hr));
}

void NativeShellApplication::onWindowClosed() {
  State& s = *state_;
  if (s.options.smoke) s.stage("window-closed");
  // Set before anything is stopped, so handlers that run during the shut-down already see the
  // application as closing.
  s.closing = true;
  if (s.deadlineTimer) s.deadlineTimer.stop();
  if (s.presentationTimer) s.presentationTimer.stop();
  stopServices();
  // A window closed before the start was decided still leaves a result, recorded as an abort.
  if (!s.finished()) finish(false, platform::hr::abort, {});
}

void NativeShellApplication::onWindowActivated(bool active) {
  State& s = *state_;
  if (s.runtime) s.runtime->setRootWindowFocused(active, false);
}

// Can run again at any point: the connection is reset on the first pass, while the hang monitor
// and the runtime stay in place and are simply told again. The connection goes first, so no
// request from another process arrives while the rest is stopping.
void NativeShellApplication::stopServices() {
  State& s = *state_;
  if (s.instanceConnection.isConnected()) {
    s.trace("stop:instanceConnection");
    s.instanceConnection.reset();
  }
  if (s.hangMonitor) {
    s.trace("stop:hangMonitor");
    s.hangMonitor->stop();
  }
  if (s.runtime) {
    s.trace("stop:runtimeViews");
    s.runtime->closeRuntimeViews();
  }
}

// The runtime is shut down and destroyed first because it was created with references to the UI
// executor and the authentication state. The executor is not reset here and lives as long as
// `State`.
void NativeShellApplication::releaseServices() {
  State& s = *state_;
  stopServices();
  if (s.runtime) {
    s.trace("release:runtimeShutdown");
    s.runtime->shutdown();
    s.trace("release:runtime");
    s.runtime.reset();
  }
  if (s.hangMonitor) {
    s.trace("release:hangMonitor");
    s.hangMonitor.reset();
  }
  if (s.workerExecutor) {
    s.trace("release:workerExecutor");
    s.workerExecutor.reset();
  }
  s.authenticationState.reset();
  s.instanceRequests.reset();
}

std::shared_ptr<winui::Window> NativeShellApplication::mainWindow() const { return state_->mainWindow; }
NativeShellRuntime* NativeShellApplication::runtime() const { return state_->runtime.get(); }
bool NativeShellApplication::finished() const { return state_->finished(); }
bool NativeShellApplication::closing() const { return state_->closing; }

}  // namespace murmurquill
