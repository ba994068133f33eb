#pragma once
// The application object of the main program: owns every object the shell creates and runs on
// the UI thread from its construction inside Application::start until `releaseServices`.
//
// 1. `onLaunched` calls `launchWindow`, which creates the main window and starts one launch mode:
//    the full system runtime when `widgetAssets` is set; otherwise the authentication-only
//    renderer when `systemRuntime` is set; otherwise the validation page.
// 2. A launch that throws stops the services, writes the failure result (the error's HRESULT and
//    message for a UI-layer error; E_FAIL and "Native startup failed: the system refused to start
//    a thread the start needs" for a refused thread start; else E_FAIL and "Native authentication
//    startup failed"; the error's own text in the diagnostic log), sets the exit code to 1 and
//    exits. The failure result is final: the
//    close that follows writes no other result.
// 3. An exception that escapes a later handler is reported, written as the failure result and
//    marked handled; the exit code becomes 1, the run counts as finished and the main window
//    closes, which ends the loop in order.
// 4. `stopServices` may run any number of times; `releaseServices` runs after the loop has ended
//    and destroys the services in a fixed order.
// 5. In the full mode the window lives in the tray: it stays hidden until its content is ready
//    (then "startup-presentation.json" records what the user saw first), closing it hides it, and
//    the process ends through `beginExit` (tray exit, session end, another process's request, an
//    accepted update) or a runtime recovery exit (exit code 1).
// Deferred handlers (window events, timer ticks) hold the application weakly and do nothing once
// it is gone or closing.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "App/NativeShell/Application/ShellNeighbours.h"
#include "platform/core/Errors.h"
#include "platform/winui/Application.h"

namespace murmurquill {

struct NativeShellOptions;
struct LauncherEnvironment;
class NativeApplication;
class IClerkJsBridge;
class IMetrics;
class IRemoteFlagProvider;
struct FlagProjectConfiguration;
class NativeApplicationRecovery;
class NativeInstanceGuard;
class NativeShellRuntime;
class NativeShellTray;
class IDesktopWidgetView;
class ISystemIntegrationService;

namespace platform::winui {
class ContentDialog;
class XamlRoot;
enum class ContentDialogResult : std::int32_t;
}  // namespace platform::winui

namespace platform::webview {
class CoreWebView2;
class CoreWebView2Environment;
}  // namespace platform::webview

struct NativeShellApplicationHooks {
  // Told each step of launch and shut-down as it is taken ("launch:window",
  // "stop:hangMonitor", "release:runtime", ...). May throw during launch, which then fails
  // there. For diagnostics and tests.
  std::function<void(std::string_view step)> trace;
  // The composition root's own steps (NativeApplicationOptions::compositionTrace), told apart from
  // the shell's so that a list of the shell's steps stays the shell's. For diagnostics and tests.
  std::function<void(std::string_view step)> compositionTrace;
  // Neighbours (ShellNeighbours.h); each absent one is simply not there.
  std::function<std::shared_ptr<IShellAuthentication>()> createAuthentication;
  std::function<std::shared_ptr<IShellAuthenticationHost>()> createAuthenticationHost;
  // Without `createAuthenticationHost`: the shell makes the native authentication host itself
  // (the real run), which also becomes the runtime's authentication bridge unless
  // `createAuthenticationBridge` gives another.
  bool nativeAuthenticationHost = false;
  // The authentication page's call channel, through which the signed-in runtime takes its tokens;
  // none until the page is hosted.
  std::function<std::shared_ptr<IClerkJsBridge>()> createAuthenticationBridge;
  // The analytics member to use instead of the analytics client the application makes from its
  // settings (tests keep their events off the network with it).
  std::function<std::shared_ptr<IMetrics>()> createAnalytics;
  // Makes the remote flag provider instead of the application's own choice (tests keep flag
  // requests off the network with it; none: the flags run on their cache and defaults).
  std::function<std::unique_ptr<IRemoteFlagProvider>(const FlagProjectConfiguration&)> createFeatureFlagProvider;
  std::function<std::shared_ptr<IShellRootWindow>(NativeApplication&, std::weak_ptr<IRootWindowCommands>)>
      createRootWindow;
  std::function<std::shared_ptr<ILoginStartupService>()> createLoginStartupService;
  // The floating widget's view while the signed-in runtime runs (NativeShellRuntime.h).
  std::function<std::shared_ptr<IDesktopWidgetView>(NativeApplication&, const std::filesystem::path& assets,
                                                    const std::filesystem::path& webViewFolder)>
      createWidgetView;
  // The launcher link for a valid hand-off; the pipe client (NativeLauncherClient) when unset.
  std::function<std::shared_ptr<INativeLauncherLink>(const LauncherEnvironment&,
                                                     std::shared_ptr<NativeApplicationRecovery>)>
      createLauncherLink;
  // This program's image; the process's own when unset.
  std::function<std::filesystem::path()> processImagePath;
  // Stand in for the composition root's exit preparation (prepareForExit, cancelExitPreparation)
  // when set; for tests of a runtime that refuses to suspend.
  std::function<bool()> prepareForExit;
  std::function<bool()> cancelExitPreparation;
  // Gives back what start-up left resident once the ready application has settled
  // (platform::process::trimWorkingSet when unset); tests count the calls with it.
  std::function<void()> trimWorkingSet;
};

class NativeShellApplication final : public platform::winui::Application {
 public:
  // `options` and `instanceGuard` (null outside the full system runtime) outlive the object.
  // Call on the UI thread, inside the creation callback of Application::start (or, in tests,
  // with a dispatcher queue on this thread).
  static std::shared_ptr<NativeShellApplication> create(NativeShellOptions& options, NativeInstanceGuard* instanceGuard,
                                                        NativeShellApplicationHooks hooks = {});
  ~NativeShellApplication() override;

  void onLaunched(const platform::winui::LaunchActivatedEventArgs& args) override;

  void launchWindow();
  void finish(bool ready, platform::hresult hr, std::string_view webView2Version);
  // Arms the trim of the working set that follows a ready start (restTrimDelay100ns later), and
  // arms it again after the main window goes to the tray; nothing before a ready start.
  void scheduleRestTrim();
  void rearmRestTrim();
  // Ends the start as ready once content, runtime and host all are, telling the launcher first;
  // the only path by which a start finishes ready.
  void checkStartupReadiness();
  // The authentication page's tone hooks: whether `accountId` is the signed-in account of a
  // running application, and the hand-over of a shared tone to the root window for it.
  bool isSignedInAccount(const std::string& accountId) const;
  bool openSharedTone(const std::string& accountId, const std::string& code, const std::string& name);
  void stopServices();
  void releaseServices();

  // Session and runtime recovery.
  void scheduleSessionRecovery(const AuthenticationSnapshot& snapshot);
  void retrySessionRestore();
  void requestRecovery();

  // Updates and exit under the launcher.
  void installReadyUpdate();
  void beginExit(bool installReadyUpdate);
  void handleUpdateActivationResult(NativeLauncherResult result);
  void closeMainWindow();
  // The session (or a termination request) ends the process: in the full mode the window's
  // session-end path runs (the exit is announced and recorded, no update is installed); in the
  // other modes, or when an exit already runs, the loop ends at once.
  void endSession();
  // The update dialogs, one at a time, on the main window while its content has a XamlRoot;
  // `updateDialogOpen` is set while one is on screen and cleared when it closes, also while the
  // application closes. The start-failed dialog offers the download only for an https address
  // of the download host, and opens it in the user's browser from a worker.
  void promptUpdateBlocked();
  void promptUpdateStartFailed();
  void openAboutWindow();
  // Gives an open About window the main window's current theme.
  void themeAboutWindow();

  std::shared_ptr<platform::winui::Window> mainWindow() const;
  NativeShellRuntime* runtime() const;
  NativeShellTray* tray() const;
  NativeApplicationRecovery* recovery() const;
  INativeLauncherLink* launcherLink() const;
  // The desktop services for the views; null outside the full mode.
  ISystemIntegrationService* systemIntegration() const;
  bool finished() const;
  bool closing() const;
  bool exitIntentRequested() const;
  bool updateActivationRequested() const;
  bool presented() const;

  struct State;
  State& state() { return *state_; }
  NativeShellApplication();

 private:
  void launchSystemRuntime();
  void startLauncherLink();
  void startSessionRecovery();
  void presentStartupContent();
  void onWindowClosed();
  void onWindowActivated(bool active);
  // Shows `dialog`; `done` runs with the result once it has closed. False when it could not be
  // shown (another dialog is open on the window).
  // The window's content root for an update prompt, brought forward and marked as showing one;
  // null while the shell closes, a prompt is open or there is no window content.
  std::shared_ptr<platform::winui::XamlRoot> beginUpdatePrompt();
  bool openUpdateDialog(std::shared_ptr<platform::winui::ContentDialog> dialog,
                        std::function<void(platform::winui::ContentDialogResult)> done);
  // The two smoke-only launch modes.
  void initializeWebView();
  void serveValidationPage(platform::webview::CoreWebView2& core,
                           const platform::webview::CoreWebView2Environment& environment);
  void launchAuthentication();
  void pollAuthenticationResult();
  void startSmokeSupervision();
  void superviseSmokeRun();

  std::unique_ptr<State> state_;
};

}  // namespace murmurquill
