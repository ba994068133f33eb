#pragma once
// The members of `NativeShellApplication`, shared by the files that implement its parts (launch
// and presentation, recovery, updates and exit) and by the shell's event sink. Not for other
// areas.

#include <memory>
#include <optional>
#include <string>

#include "App/NativeShell/SignInCallbacks/NativeAuthActivation.h"
#include "App/NativeShell/Application/NativeShellApplication.h"
#include "App/NativeShell/Entry/NativeShellOptions.h"
#include "App/NativeShell/Entry/StartupFiles.h"
#include "Services/Foundation/Threading/ObserverConnection.h"
#include "platform/winmsg/NetworkStatus.h"
#include "platform/winui/DispatcherQueue.h"

namespace murmurquill {

class AboutWindowView;
class DispatcherQueueSerialExecutor;
class JsonStringLocalizer;
class PooledSerialExecutor;
class NativeShellHangMonitor;
class NativeShellEvents;
class WindowsSystemIntegrationService;

class NativeClerkAuthHost;
class ClerkJsAuthenticationService;
class NativeAuthValidationPage;

namespace platform::winui {
class ContentDialog;
class Grid;
class ScrollViewer;
class Window;
class XamlRoot;
}  // namespace platform::winui

namespace platform::webview {
class WebView2Control;
}  // namespace platform::webview

struct NativeShellApplication::State {
  State(NativeShellOptions& o, NativeInstanceGuard* g, NativeShellApplicationHooks h);
  ~State();

  NativeShellOptions& options;
  NativeInstanceGuard* instanceGuard;
  NativeShellApplicationHooks hooks;
  std::weak_ptr<NativeShellApplication> self;

  std::shared_ptr<platform::winui::Window> mainWindow;
  platform::winui::DispatcherQueue uiQueue;  // the main window's
  platform::winui::DispatcherQueueTimer deadlineTimer;
  platform::winui::DispatcherQueueTimer presentationTimer;
  platform::winui::DispatcherQueueTimer sessionRecoveryTimer;
  platform::winui::DispatcherQueueTimer recoveryExitTimer;
  std::shared_ptr<NativeShellEvents> events;
  std::shared_ptr<DispatcherQueueSerialExecutor> uiExecutor;
  std::unique_ptr<JsonStringLocalizer> localizer;
  // The About window while the shell holds one (the user may have closed it since).
  std::unique_ptr<AboutWindowView> aboutWindow;
  std::unique_ptr<PooledSerialExecutor> workerExecutor;
  std::shared_ptr<NativeShellHangMonitor> hangMonitor;
  std::shared_ptr<IShellAuthentication> authentication;
  std::shared_ptr<IShellAuthenticationHost> authenticationHost;
  // Ownership of the sign-in callbacks of this state root and environment; released after the
  // host has shut down.
  std::unique_ptr<NativeAuthActivation> authActivation;
  std::shared_ptr<NativeShellRuntime> runtime;
  std::shared_ptr<ILoginStartupService> loginStartup;
  std::shared_ptr<WindowsSystemIntegrationService> systemIntegration;
  bool systemIntegrationShutDown = false;
  std::shared_ptr<IShellRootWindow> rootWindow;
  std::shared_ptr<platform::winui::Grid> rootGrid;
  // Holds the root window's element at no less than the window's minimum size.
  std::shared_ptr<platform::winui::ScrollViewer> rootViewport;
  std::shared_ptr<platform::winui::Grid> dragRegion;
  std::unique_ptr<NativeShellTray> tray;
  std::unique_ptr<PooledSerialExecutor> recoveryExecutor;
  std::shared_ptr<NativeApplicationRecovery> recovery;
  std::shared_ptr<INativeLauncherLink> launcherLink;
  std::optional<StartupFinisher> finisher;
  // The update dialog on screen, if any.
  std::shared_ptr<platform::winui::ContentDialog> updateDialog;

  // Validation page mode: the window's whole content.
  std::shared_ptr<platform::webview::WebView2Control> validationWebView;
  // Authentication-only mode (the host worker is `workerExecutor`).
  std::unique_ptr<PooledSerialExecutor> viewWorker;
  std::shared_ptr<NativeClerkAuthHost> authOnlyHost;
  std::unique_ptr<ClerkJsAuthenticationService> authOnlyService;
  std::unique_ptr<NativeAuthValidationPage> authOnlyPage;
  platform::winui::DispatcherQueueTimer authResultTimer;
  // Smoke runs: the supervision after `finish`, and the moment its exit deadline counts from, on
  // the UI queue's clock (moved on while an authentication-only page reports an unfinished
  // bootstrap).
  platform::winui::DispatcherQueueTimer smokeTimer;
  // One trim of the working set once the ready start has settled.
  platform::winui::DispatcherQueueTimer restTrimTimer;
  platform::winui::TimeSpan smokeFinishTime{};

  ObserverConnection runtimeConnection;
  ObserverConnection instanceConnection;
  ObserverConnection preferencesConnection;
  ObserverConnection authenticationConnection;
  ObserverConnection hostConnection;
  ObserverConnection launcherConnection;
  platform::winmsg::NetworkStatusToken networkToken = 0;

  std::int64_t sessionRecoveryDelaySeconds = 3;
  bool closing = false;
  // A failed launch or an unhandled exception ends the run without `finish`.
  bool endedByFailure = false;
  bool presented = false;
  bool visibleBeforeReady = false;
  bool authHostReady = false;
  bool absentNeighboursLogged = false;

  // Update state under the launcher.
  std::string launcherUpdateKind;
  // What "launcher-state.json" holds since its last successful write. The launcher link reports its
  // state every second; a state equal to the file's is not written again, so a day at rest writes
  // and syncs nothing.
  std::string launcherStateWritten;
  std::string installerUrl;
  bool launcherUpgradeRequired = false;
  bool startFailedPromptPending = false;
  bool updateActivationRequested = false;
  bool activationOutcomeUncertain = false;
  bool exitRequested = false;
  bool updateDialogOpen = false;
  // Recovery-exit ticks on which the runtime refused to prepare for the exit.
  std::int32_t recoveryExitRefusals = 0;

  void trace(std::string_view step) const {
    if (hooks.trace) hooks.trace(step);
  }
  void stage(std::string_view name) const { writeStartupStage(options.stateRoot, name); }
  bool finished() const { return endedByFailure || (finisher && finisher->finished()); }
  NativeApplication* application() const;
  // The composition root's exit preparation; true without a runtime.
  bool prepareForExit() const;
  bool cancelExitPreparation() const;
  bool rootWindowOpen() const;
  // The launcher's installer address when it may be opened (https on the download host), else
  // empty.
  std::u16string safeInstallerUrl() const;
  // The XamlRoot of the main window's content, which dialogs open on; null without content.
  std::shared_ptr<platform::winui::XamlRoot> contentXamlRoot() const;
  // A text of the strings catalogue; the key itself without a localizer.
  std::u16string localized(std::string_view key) const;

  // Resolves the application for a deferred handler; null once it is gone or closing.
  static std::shared_ptr<NativeShellApplication> live(const std::weak_ptr<NativeShellApplication>& weak) {
    auto app = weak.lock();
    return app && !app->state_->closing ? app : nullptr;
  }
};

}  // namespace murmurquill
