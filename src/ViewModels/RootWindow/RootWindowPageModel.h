#pragma once
// The root window's page model: what the main window shows at its top level (sign-in progress,
// the sign-in page, onboarding or the main content) and the state of the application-update
// indicator. Service-free; the root window's frame includes only this.
//
// 1. UI thread only; observers are called synchronously, so a view may touch its elements in the
//    callback. Registration delivers nothing: an observer reads `uiState` itself first.
// 2. `contentCommand` rises once per change of kind, and a command carrying an older number is
//    refused.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Services/Foundation/Threading/ObserverConnection.h"
#include "ViewModels/RootWindow/WelcomePageModel.h"

namespace murmurquill {

enum class RootWindowContent : std::int32_t {
  SignInProgress = 0,
  Welcome = 1,
  Authentication = 2,
  Onboarding = 3,
  Main = 4,
};

struct RootWindowUiState {
  bool updateReady = false;
  bool updateDownloading = false;
  bool updateInstalling = false;
  std::u16string updateButtonLabel;
  std::u16string updateDownloadingAccessibleName;
  // Beside the ring or the button when the launcher fetches the update again because its files
  // were found damaged at installation; empty otherwise.
  std::u16string updateNotice;
  bool runtimeRunning = false;
  RootWindowContent content = RootWindowContent::SignInProgress;
  std::optional<std::u16string> signInProgressName;
  std::optional<WelcomeUiState> welcome;
  std::optional<std::int32_t> onboardingProgress;
  std::u16string onboardingProgressAccessibleName;
  std::uint64_t contentCommand = 0;
  friend bool operator==(const RootWindowUiState&, const RootWindowUiState&) = default;
};

class IRootWindowUiStateObserver {
 public:
  virtual ~IRootWindowUiStateObserver() = default;
  virtual void onRootWindowUiStateChanged(const RootWindowUiState& state) = 0;
};

class IRootWindowPageModel {
 public:
  virtual ~IRootWindowPageModel() = default;
  virtual RootWindowUiState uiState() const = 0;
  virtual ObserverConnection addObserver(std::weak_ptr<IRootWindowUiStateObserver> observer) = 0;
  // The welcome screen's Continue; throws std::runtime_error "Stale Root Window content command"
  // unless the welcome screen shows under `contentCommand`.
  virtual void continueFromWelcome(std::uint64_t contentCommand) = 0;
  // The launcher's update kind: "readyToInstall", "downloading", "installing" or anything else.
  virtual void setApplicationUpdateState(std::string_view kind) = 0;
  // Whether the launcher fetches the update again after its files failed their check at
  // installation (a change publishes only when the notice changes).
  virtual void setApplicationUpdateDownloadingAgain(bool again) = 0;
};

}  // namespace murmurquill
