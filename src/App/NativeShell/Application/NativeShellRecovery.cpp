// The application object's launcher hand-off, session and runtime recovery, updates and exit.

#include <nlohmann/json.hpp>

#include "App/Composition/NativeApplication.h"
#include "App/NativeShell/Launcher/LauncherHandOff.h"
#include "App/NativeShell/Launcher/NativeLauncherClient.h"
#include "App/NativeShell/Application/NativeShellApplication.h"
#include "App/NativeShell/Application/NativeShellApplicationState.h"
#include "App/NativeShell/Application/NativeShellEvents.h"
#include "App/NativeShell/Tray/NativeShellTray.h"
#include "App/Runtime/NativeApplicationRecovery.h"
#include "Services/Foundation/Configuration/StringLocalizer.h"
#include "ViewModels/App/AboutWindowTexts.h"
#include "Views/App/AboutWindowView.h"
#include "platform/winui/FrameworkElement.h"
#include "App/UiThread/DispatcherQueueSerialExecutor.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Threading/PooledSerialExecutor.h"
#include "platform/crypto/CodeSignature.h"
#include "platform/core/Environment.h"
#include "platform/core/Thread.h"
#include "platform/process/ProcessInfo.h"
#include "platform/winmsg/NativeWindows.h"
#include "platform/winui/Window.h"

namespace murmurquill {

namespace fs = std::filesystem;
namespace wm = platform::winmsg;

namespace {

// Timer intervals here count 100 ns ticks, so a delay of 3 seconds becomes 3 * 10,000,000 =
// 30,000,000.
constexpr std::int64_t secondsTo100ns = 10000000;
// In the same 100 ns ticks this is 250 ms, so 240 refused ticks add up to the 60 seconds named
// below.
constexpr std::int64_t recoveryExitInterval100ns = 2500000;
// A runtime that keeps refusing to prepare for the exit (a dictation that never ends) would keep
// a failed process alive for good; after this many refused ticks (60 s) the exit goes on.
constexpr std::int32_t maxRecoveryExitRefusals = 240;

// The launcher's answer to an update activation or an exit intent.
class ShellLauncherCallback final : public INativeLauncherCallback {
 public:
  // The `activation` flag picks the route for the answer: true hands it to
  // handleUpdateActivationResult, false closes the main window whatever the result is. The
  // application is held weakly, so an answer that arrives after it is gone does nothing.
  ShellLauncherCallback(std::weak_ptr<NativeShellApplication> app, bool activation)
      : app_(std::move(app)), activation_(activation) {}
  void onLauncherResult(NativeLauncherResult result) override {
    auto app = app_.lock();
    if (!app || app->closing()) return;
    if (activation_) {
      app->handleUpdateActivationResult(result);
    } else {
      app->closeMainWindow();
    }
  }

 private:
  std::weak_ptr<NativeShellApplication> app_;
  bool activation_;
};

}  // namespace

// Reads the launcher's hand-off for this process image and builds the recovery object and the
// launcher link from it. Without a hand-off it returns before creating either, which is why the
// other methods test `s.recovery` and `s.launcherLink` before using them.
void NativeShellApplication::startLauncherLink() {
  State& s = *state_;
  fs::path image;
  if (s.hooks.processImagePath) {
    image = s.hooks.processImagePath();
  } else {
    // If the image path cannot be read, the lookup goes on with an empty path instead of throwing.
    image = platform::process::processImagePath(platform::currentProcessId()).value_or(fs::path());
  }
  auto handOff = readLauncherHandOff(image);
  if (!handOff) {
    // The diagnostic is written only when the pipe variable is set, so a start without that
    // variable leaves no entry.
    if (platform::environmentVariable("MURMURQUILL_LAUNCHER_PIPE")) {
      writeRecordingDiagnostic("stage=launcher_handoff result=ignored reason=installation_layout");
    }
    return;
  }
  // The recovery object is created with a reference to this executor, so the executor is made
  // first and kept in the state.
  s.recoveryExecutor = std::make_unique<PooledSerialExecutor>();
  s.recovery = NativeApplicationRecovery::create(*s.recoveryExecutor, handOff->recoveryRecordPath(),
                                                 handOff->runtimeJobName, handOff->recoveryLaunch);
  const LauncherEnvironment environment = launcherEnvironmentOf(*handOff, s.options.environment);
  if (s.hooks.createLauncherLink) {
    s.launcherLink = s.hooks.createLauncherLink(environment, s.recovery);
  } else {
    // A new launcher is only started when it chains to the machine's signing roots.
    platform::crypto::configureSigningRootsFromEnvironment();
    s.launcherLink = NativeLauncherClient::create(*s.uiExecutor, environment, s.recovery);
  }
  writeRecordingDiagnostic("stage=launcher_handoff result=ok recovery_launch=", handOff->recoveryLaunch ? 1 : 0,
                           " link=", s.launcherLink ? 1 : 0);
  // The recovery object stays in place even when no link could be made, so beginExit can still
  // record the exit intent.
  if (!s.launcherLink) return;
  // The observer is attached before the link starts, so nothing the link reports from its start
  // onwards is missed.
  s.launcherConnection = s.launcherLink->addObserver(std::weak_ptr<INativeLauncherObserver>(s.events));
  s.launcherLink->start();
}

void NativeShellApplication::startSessionRecovery() {
  State& s = *state_;
  std::weak_ptr<NativeShellApplication> weak = s.self;
  auto queue = platform::winui::DispatcherQueue::getForCurrentThread();
  s.sessionRecoveryTimer = queue.createTimer();
  s.sessionRecoveryTimer.setIsRepeating(false);
  s.sessionRecoveryTimer.tick([weak](const platform::winui::DispatcherQueueTimer&) {
    if (auto app = State::live(weak)) app->retrySessionRestore();
  });
  s.authenticationConnection = s.authentication->addObserver(std::weak_ptr<IAuthenticationStateObserver>(s.events));
  // The current snapshot is handled by hand after subscribing, so a restore that had already
  // failed by then still gets its retry.
  scheduleSessionRecovery(s.authentication->snapshot());
  // An earlier registration is removed first and its token zeroed, so calling this method again
  // does not leave two network callbacks behind.
  if (s.networkToken != 0) wm::removeNetworkStatusChanged(std::exchange(s.networkToken, 0));
  // Runs on a system thread: it only posts the retry to the UI thread; a refused post is dropped.
  s.networkToken = wm::addNetworkStatusChanged([weak, queue] {
    queue.tryEnqueue([weak] {
      if (auto app = State::live(weak)) app->retrySessionRestore();
    });
  });
}

// Decides from one authentication snapshot whether a session restore is retried, and when.
// Starting from 3 seconds, repeated restore failures wait 3, 6, 12, 24 and then 30 seconds each
// time.
void NativeShellApplication::scheduleSessionRecovery(const AuthenticationSnapshot& snapshot) {
  State& s = *state_;
  if (!s.sessionRecoveryTimer || s.closing || s.exitRequested) return;
  // Each new snapshot cancels the pending retry, so at most one is armed, and it reflects the
  // latest state.
  s.sessionRecoveryTimer.stop();
  if (snapshot.state == AuthenticationState::failed) {
    // A failure of another operation is not retried here. It only puts the delay back to 3
    // seconds.
    if (snapshot.operation != AuthenticationOperation::restoreSession) {
      s.sessionRecoveryDelaySeconds = 3;
      return;
    }
    // A waiting restore request is answered at once. The timer stays stopped and the delay does
    // not grow.
    if (s.authenticationHost && s.authenticationHost->takeRestoreRequest()) {
      retrySessionRestore();
      return;
    }
    s.sessionRecoveryTimer.setInterval(s.sessionRecoveryDelaySeconds * secondsTo100ns);
    s.sessionRecoveryTimer.start();
    writeRecordingDiagnostic("stage=session_recovery_scheduled delay_s=", s.sessionRecoveryDelaySeconds);
    // The delay for the next failure is set after this one is armed. 12 is not above 14 and
    // doubles to 24; 24 is above 14 and becomes 30, which then stays 30.
    s.sessionRecoveryDelaySeconds = s.sessionRecoveryDelaySeconds > 14 ? 30 : s.sessionRecoveryDelaySeconds * 2;
    return;
  }
  // The delay is kept while a restore is running. Resetting it here would put every retry back to
  // 3 seconds and the wait would never grow.
  if (snapshot.state == AuthenticationState::restoring) return;
  s.sessionRecoveryDelaySeconds = 3;
}

void NativeShellApplication::retrySessionRestore() {
  State& s = *state_;
  if (s.closing || s.exitRequested || !s.runtime || !s.authentication) return;
  s.authentication->retrySessionRestore();
}

// Reports the runtime failure to the launcher, then polls every 250 ms until the runtime can be
// prepared for exit and closes the window. The timer object is kept after it stops, so it also
// marks that recovery was requested, and a second call returns at once.
void NativeShellApplication::requestRecovery() {
  State& s = *state_;
  if (s.closing || s.exitRequested || s.recoveryExitTimer) return;
  if (s.launcherLink) s.launcherLink->reportRuntimeFailure();
  writeRecordingDiagnostic("stage=runtime_recovery_requested");
  std::weak_ptr<NativeShellApplication> weak = s.self;
  s.recoveryExitTimer = platform::winui::DispatcherQueue::getForCurrentThread().createTimer();
  s.recoveryExitTimer.setInterval(recoveryExitInterval100ns);
  s.recoveryExitTimer.setIsRepeating(true);
  s.recoveryExitTimer.tick([weak](const platform::winui::DispatcherQueueTimer&) {
    auto app = weak.lock();
    if (!app) return;
    State& st = *app->state_;
    // While an update activation is pending the tick does nothing, but the timer keeps running. If
    // the launcher rejects the update, the flag is cleared and the recovery exit resumes on a
    // later tick.
    if (st.closing || st.exitRequested || st.updateActivationRequested) return;
    if (st.runtime && !st.prepareForExit()) {
      // The first 239 refusals wait for the next tick; the 240th goes on to the exit without
      // preparation. With no runtime there is nothing to prepare, and the first tick gets here
      // directly.
      if (++st.recoveryExitRefusals < maxRecoveryExitRefusals) return;
      writeRecordingDiagnostic("stage=runtime_recovery_exit reason=preparation_refused_too_long");
    }
    st.recoveryExitTimer.stop();
    st.options.exitCode = 1;
    app->closeMainWindow();
    st.stage("runtime-recovery-exit");
  });
  s.recoveryExitTimer.start();
}

// Starts a ready update while the application is still running. The answer comes back through
// ShellLauncherCallback to handleUpdateActivationResult, which either begins the exit or undoes
// the preparation made here.
void NativeShellApplication::installReadyUpdate() {
  State& s = *state_;
  if (s.closing) return;
  if (!s.launcherLink || s.updateActivationRequested || s.exitRequested || s.launcherUpdateKind != "readyToInstall") {
    s.stage("update-unavailable");
    return;
  }
  if (!s.prepareForExit()) {
    s.stage("update-blocked");
    promptUpdateBlocked();
    return;
  }
  s.stage("update-activate");
  // The flag is set before the launcher is called, so a rejection delivered during that call can
  // clear it and is not overwritten afterwards.
  s.updateActivationRequested = true;
  if (s.rootWindowOpen()) s.rootWindow->setApplicationUpdateState("installing");
  s.launcherLink->activateUpdate(std::make_unique<ShellLauncherCallback>(s.self, true), true);
}

// Begins the exit once; later calls return at the first check. With a launcher link the window
// closes only when the launcher has answered the exit intent, otherwise it closes right away.
void NativeShellApplication::beginExit(bool installReadyUpdate) {
  State& s = *state_;
  if (s.closing || s.exitRequested) return;
  const bool updateRequestedBefore = s.updateActivationRequested;
  bool prepared =
      installReadyUpdate && !s.updateActivationRequested && s.launcherLink && s.launcherUpdateKind == "readyToInstall";
  // Preparation is tried only when an update could be installed. If it is refused, the exit still
  // goes on, just without the update.
  if (prepared) prepared = s.prepareForExit();
  if (s.options.smoke) {
    const nlohmann::json request{{"installReadyUpdate", installReadyUpdate},
                                 {"kind", s.launcherUpdateKind},
                                 {"prepared", prepared},
                                 {"updateRequested", updateRequestedBefore}};
    writeStateFile(s.options.stateRoot, "exit-request.json", request.dump());
  }
  if (prepared) {
    s.stage("exit-update-activate");
    s.updateActivationRequested = true;
    s.launcherLink->activateUpdate(std::make_unique<ShellLauncherCallback>(s.self, true), false);
  }
  // From here on, a late activation result is ignored by handleUpdateActivationResult, and session
  // retries and recovery requests return early.
  s.exitRequested = true;
  writeRecordingDiagnostic("stage=native_exit_begun update=", prepared ? 1 : 0, " launcher=", s.launcherLink ? 1 : 0);
  if (s.tray) s.tray->scheduleClose();
  if (s.recovery) s.recovery->recordExitIntent();
  if (s.launcherLink) {
    s.launcherLink->setExitIntent(std::make_unique<ShellLauncherCallback>(s.self, false));
  } else {
    closeMainWindow();
  }
}

// Settles an activation started by installReadyUpdate. Acceptance begins the exit without asking
// for the update a second time.
void NativeShellApplication::handleUpdateActivationResult(NativeLauncherResult result) {
  State& s = *state_;
  if (s.closing || s.exitRequested) return;
  if (result == NativeLauncherResult::accepted) {
    s.stage("update-accepted");
    s.activationOutcomeUncertain = false;
    beginExit(false);
    return;
  }
  if (result == NativeLauncherResult::uncertain) {
    s.stage("update-uncertain");
    // The update request flag stays set and the exit preparation is kept, so another install
    // attempt ends as "update-unavailable" until the outcome is settled.
    s.activationOutcomeUncertain = true;
    return;
  }
  s.stage("update-rejected");
  // A rejection undoes installReadyUpdate step by step: the flag is cleared, the window shows the
  // launcher's update kind again, and the exit preparation is cancelled so that work can go on.
  s.updateActivationRequested = false;
  s.activationOutcomeUncertain = false;
  if (s.rootWindowOpen()) s.rootWindow->setApplicationUpdateState(s.launcherUpdateKind);
  s.startFailedPromptPending = s.launcherUpgradeRequired;
  s.cancelExitPreparation();
}

void NativeShellApplication::closeMainWindow() {
  State& s = *state_;
  if (s.tray) s.tray->prepareClose();
  if (s.mainWindow) s.mainWindow->close();
}

// Sends the main window an end-of-session message when a tray and an open window exist, and calls
// exit() if that did not start the closing.
void NativeShellApplication::endSession() {
  State& s = *state_;
  if (s.tray && s.mainWindow && !s.mainWindow->isClosed() && !s.closing && !s.exitRequested) {
    wm::sendMessage(wm::windowHandleOf(*s.mainWindow), wm::wmEndSession, 1, 0);
    // sendMessage returns only after the window has handled the message, so the flags are read
    // again here to see whether the handler already began the exit.
    if (s.exitRequested || s.closing) return;
  }
  exit();
}

// An about window that is still open is reused; a closed one is replaced by a new object. The
// theme is applied before each show, so a reused window also picks up a theme changed in the
// meantime.
void NativeShellApplication::openAboutWindow() {
  State& s = *state_;
  if (s.closing || s.exitRequested) return;
  if (!s.aboutWindow || s.aboutWindow->isClosed()) {
    // Without a catalogue every text shows as its key.
    s.aboutWindow =
        std::make_unique<AboutWindowView>(aboutWindowTexts(s.localizer ? *s.localizer : keyEchoLocalizer()));
    setWindowIcons(s.aboutWindow->handle());
  }
  themeAboutWindow();
  s.aboutWindow->show();
}

void NativeShellApplication::themeAboutWindow() {
  State& s = *state_;
  if (!s.aboutWindow || s.aboutWindow->isClosed() || !s.mainWindow) return;
  auto content = std::dynamic_pointer_cast<platform::winui::FrameworkElement>(s.mainWindow->content());
  // The theme follows the main window's content. If that content is not a FrameworkElement, the
  // default theme is used.
  s.aboutWindow->applyTheme(content ? content->requestedTheme() : platform::winui::ElementTheme::Default);
}

}  // namespace murmurquill
