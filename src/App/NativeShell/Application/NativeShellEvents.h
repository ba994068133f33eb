#pragma once
// The shell's single observer and command sink in the full mode: the one object through which
// the authentication host and controller, the preferences, the launcher link, the shell runtime,
// the tray, the single-instance guard and the root window reach the application object.
//
// 1. It holds the application weakly; every operation does nothing once the application is gone
//    (an exit request is then refused), and most also once it is closing.
// 2. Every service holds it weakly, so no service keeps it alive.
// 3. It writes "launcher-state.json" and "widget-health.json" in the state folder (compact JSON,
//    keys in order, replaced whole).
// UI thread only; authentication states and preference changes that arrive on another thread are
// handed to the UI thread first.

#include <memory>

#include "App/NativeShell/Auth/RegistrationFacts.h"
#include "App/NativeShell/Activation/NativeInstanceGuard.h"
#include "App/NativeShell/Application/NativeShellRuntime.h"
#include "App/NativeShell/Tray/NativeShellTray.h"
#include "App/NativeShell/Application/ShellNeighbours.h"
#include "Services/Preferences/LocalPreferences.h"

namespace murmurquill {

class NativeShellApplication;

class NativeShellEvents final : public INativeClerkHostObserver,
                                public IRegistrationFactSink,
                                public IAuthenticationStateObserver,
                                public ILocalPreferencesObserver,
                                public INativeLauncherObserver,
                                public INativeShellRuntimeObserver,
                                public INativeShellCommands,
                                public INativeInstanceObserver,
                                public IRootWindowCommands,
                                public std::enable_shared_from_this<NativeShellEvents> {
 public:
  explicit NativeShellEvents(std::weak_ptr<NativeShellApplication> application);

  void onHostStateChanged(std::int32_t state) override;
  // Sends the host's diagnostic as the analytics event "auth_diagnostic".
  void onAuthDiagnostic(const NativeAuthDiagnostic& diagnostic) override;
  void onBrowserAuthenticationStage(BrowserAuthenticationStage stage) override;
  void onAuthenticationStateChanged(const AuthenticationSnapshot& snapshot) override;
  void onLocalPreferencesChanged(const LocalPreferencesChange& change) override;
  void onLauncherStateChanged(const nlohmann::json& state) override;
  void onRuntimeContentReleased() override;
  void onRuntimeContentChanged() override;
  void onAuthenticatedRuntimeFailed() override;
  void onApplicationMessage(const std::string& method, const nlohmann::json& params) override;
  void requestExit(bool sessionEnding) override;
  void openAbout() override;
  void retrySessionRestore() override;
  void mainWindowHidden() override;
  void onNativeInstanceActivation(const std::u16string& text) override;
  NativeExitOutcome onNativeInstanceExitRequested() override;
  void requestApplicationUpdate() override;
  // A checked registration fact of the sign-in page: the application classifies and records it.
  bool recordRegistrationFact(const RegistrationFact& fact) override;

 private:
  std::weak_ptr<NativeShellApplication> application_;
};

}  // namespace murmurquill
