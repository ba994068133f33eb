/*
 * Turns what the shell's services, launcher and other program starts report into calls on the
 * application object and changes to its shared state. A handler locks the weak application pointer
 * for the length of its call, so the application cannot vanish halfway, and tests the optional
 * parts it uses, such as the launcher link, the runtime or the root window, before reaching
 * through them. Authentication and preference handlers may run twice for one event: once on the
 * notifying thread, which only queues a copy, and once on the UI thread, which does the work.
 * Sign-in results, launcher states and widget health also flow outward, to the launcher link, the
 * state folder and analytics.
 */
#include "App/NativeShell/Application/NativeShellEvents.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <any>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "App/Composition/NativeApplication.h"
#include "App/NativeShell/Activation/CompositorHotkeyActivation.h"
#include "App/NativeShell/Application/NativeShellApplication.h"
#include "App/NativeShell/Application/NativeShellApplicationState.h"
#include "App/NativeShell/Activation/ToneShareLink.h"
#include "Services/Analytics/Metrics/Metrics.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Preferences/LocalPreferencesService.h"
#include "Services/Preferences/OnboardingHintAppearancePreferences.h"
#include "Services/Preferences/PreferenceAccess.h"
#include "platform/core/Utf.h"
#include "platform/registry/Registry.h"
#include "platform/winui/FrameworkElement.h"
#include "platform/winui/Window.h"

namespace murmurquill {

namespace winui = platform::winui;

namespace {

// The preferences service and the authentication controller may notify on threads of their own;
// what the handlers touch lives on the UI thread. True when the call was handed to the UI thread
// (or dropped because the UI thread takes no more work) and the caller must return.
template <typename Call>
bool onUiThreadOnly(const std::shared_ptr<NativeShellApplication>& app, Call call) {
  // Without a queue the handler goes on in place, as it does on the UI thread itself. A queued
  // call enters the same handler again, and there hasThreadAccess() is true, so an event hops at
  // most once.
  auto queue = app->state().uiQueue;
  if (!queue || queue.hasThreadAccess()) return false;
  queue.tryEnqueue(std::move(call));
  return true;
}

// The appearance shown while no account's preferences are read (the sign-in page after a sign-out
// or at a start, the moments an account's file loads): the last one an account's preferences gave,
// kept for this user of the computer beside the installation's other values.
constexpr std::string_view lastAppearanceKey = "Software\\MurmurQuill";
constexpr std::string_view lastAppearanceValue = "LastAppearance";

// Chooses between two sources: the account's preferences once they are ready, otherwise the copy
// in the registry. The ready path also refreshes that copy, so calling this has a side effect.
AppearancePreference shownAppearance(ILocalPreferencesSource& preferences) {
  // Kept in the preference file's own form, which the preference's definition reads and writes.
  const AppearancePreferenceDefinition form;
  auto hive = platform::registry::currentUserHive();
  std::string stored;
  const bool known = hive.getString(lastAppearanceKey, lastAppearanceValue, stored) == platform::win32::success;
  // Nothing is written on this path, so the kept appearance survives a sign-out. A missing value,
  // a text that does not decode and a decoded value of another type all end as System.
  if (preferences.status().state != LocalPreferencesState::ready) {
    const auto read = known ? form.decode(stored) : std::nullopt;
    // The pointer form of any_cast gives null on a type mismatch, where the value form would
    // throw.
    const auto* appearance = read ? std::any_cast<AppearancePreference>(&*read) : nullptr;
    return appearance ? *appearance : AppearancePreference::System;
  }
  const auto appearance = readAppearancePreference(preferences);
  // The encoded texts are compared so that the registry is written only when the value is absent
  // or differs; the preferences handler comes through here for other preference changes too.
  const std::string text = form.encode(std::any(appearance));
  // Not kept (a full disk): the next start only shows the desktop's theme until the account loads.
  if (!known || stored != text) (void)hive.setString(lastAppearanceKey, lastAppearanceValue, text);
  return appearance;
}

// The event's integers are signed; a count beyond their range is sent as the largest one.
std::int64_t saturatedSigned(std::uint64_t value) {
  // The comparison is done unsigned, before the cast: 5 stays 5, while 9223372036854775808 becomes
  // 9223372036854775807 instead of turning negative.
  return static_cast<std::int64_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::int64_t>::max()));
}

}  // namespace

NativeShellEvents::NativeShellEvents(std::weak_ptr<NativeShellApplication> application)
    : application_(std::move(application)) {}

// State 1 marks the host ready and returns early. States 0, 2 and 3 tell the launcher of a
// failure, but only if the host had been ready before; 2 and 3 also finish the start as failed,
// and 3 alone then asks for recovery. So 1 followed by 3 gives the report, finish and
// requestRecovery in that order, while a 3 with no earlier 1 skips the report.
void NativeShellEvents::onHostStateChanged(std::int32_t hostState) {
  auto app = application_.lock();
  if (!app || app->closing()) return;
  auto& s = app->state();
  if (hostState == 1) {
    s.authHostReady = true;
    // The host is asked for a restore request last, so the question is put only while the recovery
    // timer is running. When it answers yes, the timer is stopped before the retry, which takes
    // the place of the timer's next tick.
    if (s.sessionRecoveryTimer && s.sessionRecoveryTimer.isRunning() && s.authenticationHost &&
        s.authenticationHost->takeRestoreRequest()) {
      s.sessionRecoveryTimer.stop();
      app->retrySessionRestore();
    }
    // The launcher hears of the ready start through the same check as every other start.
    app->checkStartupReadiness();
    return;
  }
  if (s.authHostReady && (hostState == 0 || hostState == 2 || hostState == 3) && s.launcherLink) {
    s.launcherLink->reportRuntimeFailure();
  }
  if (hostState == 2 || hostState == 3) app->finish(false, platform::hr::fail, {});
  if (hostState == 3) app->requestRecovery();
}

// Needs the runtime and its application object; a diagnostic that arrives before both exist is
// dropped, not kept for later.
void NativeShellEvents::onAuthDiagnostic(const NativeAuthDiagnostic& diagnostic) {
  auto app = application_.lock();
  if (!app || app->closing() || !app->runtime() || !app->runtime()->application()) return;
  // Also decides "auth_flow" below: the two named sign-in operations have a flow of their own, and
  // any other text, the empty one included, is sent as "other".
  const std::string& operation = diagnostic.operation;
  MetricEvent event;
  event.name = "auth_diagnostic";
  // Every property is always sent; what the host left empty goes as an empty text or a zero.
  event.properties = {
      {"auth_phase", diagnostic.phase},
      {"auth_error_code", diagnostic.code},
      {"auth_provider_code", diagnostic.providerCode},
      {"failure_reason", diagnostic.failure},
      {"auth_operation", operation},
      {"status", diagnostic.outcome},
      {"auth_stage", diagnostic.stage},
      {"auth_flow", std::string(operation == "signInWithBrowser"  ? "desktop_browser_v2"
                                : operation == "signInWithGoogle" ? "legacy_oauth"
                                                                  : "other")},
      {"auth_request_id", saturatedSigned(diagnostic.requestId)},
      {"auth_duration_ms", saturatedSigned(diagnostic.durationMs)},
      {"desktop_auth_attempt_id", diagnostic.attemptId},
      {"http_status", saturatedSigned(diagnostic.status)},
      {"diagnostic_version", std::int64_t{1}},
  };
  app->runtime()->application()->captureEvent(std::move(event));
}

void NativeShellEvents::onBrowserAuthenticationStage(BrowserAuthenticationStage stage) {
  auto app = application_.lock();
  if (!app || app->closing() || !app->runtime()) return;
  if (auto& auth = app->state().authentication) auth->reportBrowserAuthenticationStage(stage);
}

// Works in two halves: session recovery and the host's commit notice first, then the launcher's
// update channel. The closing check stands before the second half only, so the first also runs for
// a snapshot that arrives during closing. The queued call captures the snapshot by value, because
// the reference need not outlive this call, and holds this object weakly.
void NativeShellEvents::onAuthenticationStateChanged(const AuthenticationSnapshot& snapshot) {
  if (auto app = application_.lock()) {
    auto self = weak_from_this();
    if (onUiThreadOnly(app, [self, snapshot] {
          if (auto events = self.lock()) events->onAuthenticationStateChanged(snapshot);
        })) {
      return;
    }
    app->scheduleSessionRecovery(snapshot);
    // The notice goes out only for a completed browser sign-in that names an account; the test on
    // accountId is what makes the dereference below valid.
    if (snapshot.state == AuthenticationState::signedIn &&
        snapshot.operation == AuthenticationOperation::signInWithBrowser && snapshot.accountId &&
        app->state().authenticationHost) {
      app->state().authenticationHost->notifyDesktopCommitted(*snapshot.accountId);
    }
  }
  auto app = application_.lock();
  if (!app || app->closing() || !app->state().launcherLink) return;
  const auto state = snapshot.state;
  // Only these four states decide the channel. In any other state the launcher keeps the channel
  // it was last given, so it does not flip to stable while a sign-in is still under way.
  if (state != AuthenticationState::signedOut && state != AuthenticationState::signedIn &&
      state != AuthenticationState::unsupported && state != AuthenticationState::failed) {
    return;
  }
  // Beta needs a signed-in account whose profile says exactly "beta"; a missing profile or another
  // channel name gives stable, as does being signed out.
  const bool beta =
      state == AuthenticationState::signedIn && snapshot.profile && snapshot.profile->updateChannel == "beta";
  app->state().launcherLink->setUpdateChannel(beta ? "beta" : "stable");
}

// The change only triggers the work: the appearance is read afresh from the service, so a late or
// repeated notification still applies the current value.
void NativeShellEvents::onLocalPreferencesChanged(const LocalPreferencesChange& change) {
  auto app = application_.lock();
  if (!app || app->closing()) return;
  auto self = weak_from_this();
  if (onUiThreadOnly(app, [self, change] {
        if (auto events = self.lock()) events->onLocalPreferencesChanged(change);
      })) {
    return;
  }
  auto* application = app->state().application();
  auto window = app->mainWindow();
  if (!application || !window || !application->localPreferencesService()) return;
  // Read before the content check, so the registry copy is refreshed even when the window has no
  // content to theme yet.
  const auto appearance = shownAppearance(*application->localPreferencesService());
  auto content = std::dynamic_pointer_cast<winui::FrameworkElement>(window->content());
  if (!content) return;
  auto& titleBar = window->appWindow().titleBar();
  // The content and the title bar have separate theme settings and must be set together, or the
  // caption would keep the former theme. System falls to the default case, which hands both back
  // to the defaults.
  switch (appearance) {
    case AppearancePreference::Dark:
      content->setRequestedTheme(winui::ElementTheme::Dark);
      titleBar.preferredTheme = winui::TitleBarTheme::Dark;
      break;
    case AppearancePreference::Light:
      content->setRequestedTheme(winui::ElementTheme::Light);
      titleBar.preferredTheme = winui::TitleBarTheme::Light;
      break;
    default:
      content->setRequestedTheme(winui::ElementTheme::Default);
      titleBar.preferredTheme = winui::TitleBarTheme::UseDefaultAppMode;
      break;
  }
  app->themeAboutWindow();
}

// Takes in one launcher state: the window is told first, then the installer details are stored,
// then the state file is written, and last an uncertain activation is settled. A missing "kind"
// counts as "unavailable".
void NativeShellEvents::onLauncherStateChanged(const nlohmann::json& launcherState) {
  auto app = application_.lock();
  if (!app || app->closing()) return;
  auto& s = app->state();
  // Type errors (a state that is not an object, a "kind" that is not text) leave before any change.
  const std::string kind = launcherState.value("kind", std::string("unavailable"));
  s.launcherUpdateKind = kind;
  if (s.rootWindowOpen()) {
    // Told first, so that the kind's change shows its notice at once.
    const auto again = launcherState.find("downloadingAgain");
    s.rootWindow->setApplicationUpdateDownloadingAgain(again != launcherState.end() && again->is_boolean() &&
                                                       again->get<bool>());
    // Once an activation has been requested the window shows "installing" whatever kind arrives;
    // the real kind stays in launcherUpdateKind.
    s.rootWindow->setApplicationUpdateState(s.updateActivationRequested ? "installing" : s.launcherUpdateKind);
  }
  // An "unavailable" state leaves the earlier installer address, upgrade flag and pending prompt
  // untouched. Any other kind replaces the first two, so a state without "installerUrl" clears the
  // address.
  if (kind != "unavailable") {
    const auto url = launcherState.find("installerUrl");
    s.installerUrl = url != launcherState.end() && url->is_string() ? url->get<std::string>() : std::string();
    const auto minimum = launcherState.find("minimumLauncherVersion");
    // No versions are compared here: any non-empty text counts as an upgrade requirement, and an
    // absent, empty or non-text value as none.
    s.launcherUpgradeRequired =
        minimum != launcherState.end() && minimum->is_string() && !minimum->get<std::string>().empty();
    // The pending prompt is used up by the first kind other than "unavailable", whether or not it
    // is shown. If that kind is not "readyToInstall", a later "readyToInstall" no longer prompts.
    if (s.startFailedPromptPending) {
      s.startFailedPromptPending = false;
      if (kind == "readyToInstall") app->promptUpdateStartFailed();
    }
  }
  // The text is remembered only after a successful write, so an unchanged state costs no write,
  // while a failed write is tried again at the next state even if that state is the same.
  if (auto text = launcherState.dump(); text != s.launcherStateWritten) {
    if (writeStateFile(s.options.stateRoot, "launcher-state.json", text)) s.launcherStateWritten = std::move(text);
  }
  const auto requested = launcherState.find("activationRequested");
  // Only an explicit true or false settles the outcome; without a boolean it stays uncertain until
  // a later state brings one.
  if (s.activationOutcomeUncertain && requested != launcherState.end() && requested->is_boolean()) {
    app->handleUpdateActivationResult(requested->get<bool>() ? NativeLauncherResult::accepted
                                                             : NativeLauncherResult::rejected);
  }
}

// Has no closing check, unlike onRuntimeContentChanged, so the root window lets go of the content
// during an exit as well.
void NativeShellEvents::onRuntimeContentReleased() {
  auto app = application_.lock();
  if (!app) return;
  if (auto& root = app->state().rootWindow) root->releaseRuntimeContent();
}

void NativeShellEvents::onRuntimeContentChanged() {
  auto app = application_.lock();
  if (!app || app->closing()) return;
  if (app->state().rootWindowOpen()) app->state().rootWindow->renderContent();
}

void NativeShellEvents::onAuthenticatedRuntimeFailed() {
  auto app = application_.lock();
  if (!app || app->closing()) return;
  app->state().stage("authenticated-runtime-failed");
  app->requestRecovery();
}

void NativeShellEvents::onApplicationMessage(const std::string& method, const nlohmann::json& params) {
  auto app = application_.lock();
  if (!app || app->closing()) return;
  auto& s = app->state();
  // Widget health is dealt with entirely here and neither reaches the root window nor brings the
  // program forward. "recovering" and "failed" both count as a runtime failure for the launcher,
  // but only "failed" asks for recovery.
  if (method == "application.widgetRecoveryChanged") {
    const std::string status = params.value("status", std::string());
    if (s.launcherLink && (status == "recovering" || status == "failed")) s.launcherLink->reportRuntimeFailure();
    writeStateFile(s.options.stateRoot, "widget-health.json", params.dump());
    writeRecordingDiagnostic("stage=widget_health status=", status.empty() ? "none" : status);
    if (status == "failed") app->requestRecovery();
    return;
  }
  if (s.rootWindow) s.rootWindow->handleApplicationMessage(method, params);
  if (s.tray) s.tray->showAndActivate();
}

// The flag is passed on inverted: a session end calls beginExit(false), the same argument the exit
// request from another instance uses, and an ordinary exit calls beginExit(true).
void NativeShellEvents::requestExit(bool sessionEnding) {
  if (auto app = application_.lock()) app->beginExit(!sessionEnding);
}

void NativeShellEvents::openAbout() {
  if (auto app = application_.lock()) app->openAboutWindow();
}

// False means that the fact was not taken; nothing here keeps it for a later try.
bool NativeShellEvents::recordRegistrationFact(const RegistrationFact& fact) {
  auto app = application_.lock();
  if (!app || app->closing() || !app->runtime() || !app->runtime()->application()) return false;
  return app->runtime()->application()->acceptRegistrationFact(fact);
}

void NativeShellEvents::retrySessionRestore() {
  auto app = application_.lock();
  if (!app || app->closing() || app->exitIntentRequested() || !app->runtime()) return;
  if (auto& auth = app->state().authentication) auth->retrySessionRestore();
}

void NativeShellEvents::mainWindowHidden() {
  auto app = application_.lock();
  if (!app || app->closing()) return;
  app->rearmRestTrim();
}

// Sorts the text by elimination: hotkey, tone share link, any other non-empty text as a sign-in
// callback, and empty text as a plain request to show the program. The order matters, since the
// callback branch accepts whatever the first two did not claim.
void NativeShellEvents::onNativeInstanceActivation(const std::u16string& text) {
  auto app = application_.lock();
  if (!app || app->closing()) return;
  auto& s = app->state();
  // The compositor's binding of the recording shortcut ran another start of the program: the
  // hotkey's press or release, never a window to show.
  if (takeCompositorHotkeyActivation(text)) return;
  if (auto link = parseToneShareLink(text)) {
    writeRecordingDiagnostic("stage=native_instance_activation kind=tone_share root_window=", s.rootWindow ? 1 : 0);
    if (s.rootWindow) {
      s.rootWindow->openToneShare(std::move(*link));
    } else {
      // With no root window yet, links are queued in order of arrival in the start options.
      s.options.pendingToneShareLinks.push_back(std::move(*link));
    }
  } else if (!text.empty()) {
    writeRecordingDiagnostic("stage=native_instance_activation kind=auth host=", s.authenticationHost ? 1 : 0);
    // Text that cannot be converted, such as one with a lone surrogate, is refused and only
    // recorded; the program is still brought forward below.
    if (const std::optional<std::string> link = platform::utf16ToUtf8(text)) {
      if (s.authenticationHost) s.authenticationHost->handleAuthCallback(*link);
    } else {
      writeRecordingDiagnostic("stage=native_instance_activation_refused kind=auth reason=not_utf16");
    }
  } else {
    writeRecordingDiagnostic("stage=native_instance_activation kind=show");
  }
  if (s.tray) s.tray->showAndActivate();
}

// Answers at once, while the exit itself runs later on the UI queue. The checks only read state
// until prepareForExit(), which comes last because it is the one step that has to be undone.
NativeExitOutcome NativeShellEvents::onNativeInstanceExitRequested() {
  auto app = application_.lock();
  auto refuse = [](const char* reason) {
    writeRecordingDiagnostic("stage=native_exit_requested result=refused reason=", reason);
    return NativeExitOutcome::refused;
  };
  if (!app) return refuse("gone");
  auto& s = app->state();
  if (!app->finished()) return refuse("starting");
  if (s.options.exitCode != 0) return refuse("start_failed");
  if (s.closing) return refuse("closing");
  if (s.exitRequested) return refuse("exiting");
  if (s.updateActivationRequested) return refuse("updating");
  if (!s.application()) return refuse("no_runtime");
  if (!s.prepareForExit()) return refuse("busy");
  std::weak_ptr<NativeShellApplication> weak = app;
  // A missing queue and a refused enqueue both leave `queued` false, and the preparation is then
  // cancelled so that the program can carry on as before. The weak capture keeps a waiting call
  // from prolonging the application's life.
  const bool queued = s.uiQueue && s.uiQueue.tryEnqueue([weak] {
    if (auto a = weak.lock()) a->beginExit(false);
  });
  if (!queued) {
    s.cancelExitPreparation();
    return refuse("dispatcher");
  }
  writeRecordingDiagnostic("stage=native_exit_requested result=ok");
  return NativeExitOutcome::exitScheduled;
}

void NativeShellEvents::requestApplicationUpdate() {
  auto app = application_.lock();
  if (!app || app->closing()) return;
  app->installReadyUpdate();
}

}  // namespace murmurquill
