#pragma once
// What the shell uses of the objects it wires together but does not own the design of: the
// authentication controller's session side, the authentication host, the root window, the
// start-at-login service and the launcher link. The shell reaches each through the interface
// here; whoever builds the object implements it (a thin adapter where the object's own interface
// is wider) and hands a factory to `NativeShellApplicationHooks`. Without a factory the shell runs
// without that neighbour, as each interface says.
// All calls are made on the UI thread unless an operation says otherwise.

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "App/NativeShell/Auth/NativeClerkHostObserver.h"
#include "App/NativeShell/Activation/ToneShareLink.h"
#include "Services/Authentication/AuthenticationRecords.h"
#include "Services/Authentication/AuthenticationStateSource.h"
#include "Services/Foundation/Threading/ObserverConnection.h"
#include "Services/System/LoginStartupService.h"

namespace murmurquill {

namespace platform::winui {
class UIElement;
class ContentControl;
}  // namespace platform::winui

// The authentication controller as the shell sees it: its state (also what the composition root
// observes) and the retry of a failed session restore. Without a factory the shell reaches the
// controller that the composition root builds; a factory's object (a test's script) replaces
// that controller's state for the shell and the composition root alike.
class IShellAuthentication : public IAuthenticationStateSource {
 public:
  // Posts a restart of the session restore; it runs only when the controller waits for a retry.
  virtual void retrySessionRestore() = 0;
  virtual void reportBrowserAuthenticationStage(BrowserAuthenticationStage stage) = 0;
};

// The hidden sign-in host.
class IShellAuthenticationHost {
 public:
  virtual ~IShellAuthenticationHost() = default;
  virtual ObserverConnection addObserver(std::weak_ptr<INativeClerkHostObserver> observer) = 0;
  // Places the host's hidden web view in `container`; once.
  virtual void attachHostElement(const std::shared_ptr<platform::winui::ContentControl>& container) = 0;
  // True (and the request cleared) when the host runs and its page asked for a session restore.
  virtual bool takeRestoreRequest() = 0;
  // A forwarded sign-in callback link of the application scheme.
  virtual void handleAuthCallback(const std::string& link) = 0;
  // The controller is signed in to `accountId` after a desktop-browser sign-in; the host tells its
  // page when it committed that sign-in.
  virtual void notifyDesktopCommitted(const std::string& accountId) { (void)accountId; }
  virtual void shutdown() = 0;
};

// The root window's commands to the shell; the event sink implements it.
class IRootWindowCommands {
 public:
  virtual ~IRootWindowCommands() = default;
  // The update button: activates the staged update when the launcher has one ready.
  virtual void requestApplicationUpdate() = 0;
};

enum class RootContentKind : std::int32_t { none = 0, welcome = 1, signIn = 2, onboarding = 3, main = 4 };

// The main window's root content.
class IShellRootWindow {
 public:
  virtual ~IShellRootWindow() = default;
  virtual std::shared_ptr<platform::winui::UIElement> rootElement() = 0;
  // Where the authentication host places its hidden web view; may be null.
  virtual std::shared_ptr<platform::winui::ContentControl> authenticationHostContainer() = 0;
  virtual RootContentKind contentKind() const = 0;
  virtual bool isClosed() const = 0;
  virtual bool isContentReady() const = 0;
  virtual void close() = 0;
  virtual void releaseRuntimeContent() = 0;
  // Clears the released-content mark and renders the content again.
  virtual void renderContent() = 0;
  virtual void setWindowActive(bool active) = 0;
  virtual void handleApplicationMessage(const std::string& method, const nlohmann::json& params) = 0;
  virtual void openToneShare(ToneShareLink link) = 0;
  // A share the authentication page hands over for the signed-in account: true when it was
  // already opened for that account (nothing is done); false otherwise, after passing it on.
  virtual bool acceptToneShareLink(const ToneShareLink& link) = 0;
  // "readyToInstall", "downloading" or "installing"; any other text shows no update.
  virtual void setApplicationUpdateState(const std::string& kind) = 0;
  // The launcher fetches the update again: its staged files failed their check at installation.
  virtual void setApplicationUpdateDownloadingAgain(bool again) = 0;
};

// The launcher link's answers and states.
enum class NativeLauncherResult : std::int32_t { accepted = 0, rejected = 1, uncertain = 2 };

class INativeLauncherCallback {
 public:
  virtual ~INativeLauncherCallback() = default;
  virtual void onLauncherResult(NativeLauncherResult result) = 0;
};

class INativeLauncherObserver {
 public:
  virtual ~INativeLauncherObserver() = default;
  virtual void onLauncherStateChanged(const nlohmann::json& state) = 0;
};

// The application's link to the launcher that started it; exists only with a launcher hand-off.
// States and answers arrive on the UI thread.
class INativeLauncherLink {
 public:
  virtual ~INativeLauncherLink() = default;
  virtual void start() = 0;
  virtual void stop() = 0;
  virtual ObserverConnection addObserver(std::weak_ptr<INativeLauncherObserver> observer) = 0;
  virtual void notifyApplicationReady() = 0;
  virtual void reportRuntimeFailure() = 0;
  virtual void activateUpdate(std::unique_ptr<INativeLauncherCallback> callback, bool relaunch) = 0;
  virtual void setExitIntent(std::unique_ptr<INativeLauncherCallback> callback) = 0;
  // "stable" or "beta"; anything else throws std::invalid_argument "Invalid update channel".
  virtual void setUpdateChannel(const std::string& channel) = 0;
};

}  // namespace murmurquill
