#pragma once
// What the main window shows at its top level (sign-in progress, the sign-in page, onboarding or
// the main content) and the state of the application-update indicator.
//
// Contract
// 1. UI thread only: construction, commands, the sources' notifications and every publication;
//    observers are called synchronously, so a view may touch its elements in the callback.
// 2. The content follows the authentication state and the onboarding phase; the runtime phase only
//    says whether the main content may be built. `contentCommand` rises once per change of kind,
//    and a command carrying an older number is refused.
// 3. Every authentication, onboarding and update notification publishes the whole state, also
//    when it did not change; a runtime notification publishes only when "running" flips.
// 4. Registration delivers nothing: an observer reads `uiState` itself first.
//
// Why it keeps its own observer list rather than the page state publisher: the window swaps its
// whole content in the callback, before the notification that caused it returns (1), so the page
// being left is gone before the next source speaks; and an unchanged record is published again
// (3), which the publisher, delivering only changes, would drop.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Services/Authentication/AuthenticatedRuntimePhase.h"
#include "Services/Authentication/AuthenticationStateSource.h"
#include "Services/Foundation/Threading/ObserverList.h"
#include "Services/Onboarding/OnboardingState.h"
#include "ViewModels/RootWindow/RootWindowPageModel.h"

namespace murmurquill {

class IStringLocalizer;

// The signed-in runtime's phase as the root window reads it (the runtime coordinator).
class IAuthenticatedRuntimePhaseSource {
 public:
  virtual ~IAuthenticatedRuntimePhaseSource() = default;
  virtual AuthenticatedRuntimeState state() const = 0;
  virtual ObserverConnection addObserver(std::weak_ptr<IAuthenticatedRuntimeStateObserver> observer) = 0;
};

class RootWindowViewModel final : public IRootWindowPageModel,
                                  public IAuthenticationStateObserver,
                                  public IAuthenticatedRuntimeStateObserver,
                                  public IOnboardingStateObserver,
                                  public std::enable_shared_from_this<RootWindowViewModel> {
 public:
  // The sources and the localizer outlive the model; `runtime` may be null (then the runtime is
  // never seen running).
  static std::shared_ptr<RootWindowViewModel> create(IAuthenticationStateSource& authentication,
                                                     IOnboardingStateSource& onboarding,
                                                     const IStringLocalizer& localizer,
                                                     IAuthenticatedRuntimePhaseSource* runtime);
  ~RootWindowViewModel() override;
  RootWindowViewModel(const RootWindowViewModel&) = delete;
  RootWindowViewModel& operator=(const RootWindowViewModel&) = delete;

  RootWindowUiState uiState() const override { return state_; }
  ObserverConnection addObserver(std::weak_ptr<IRootWindowUiStateObserver> observer) override;
  // The welcome screen's Continue; throws std::runtime_error "Stale Root Window content command"
  // unless the welcome screen shows under `contentCommand`.
  void continueFromWelcome(std::uint64_t contentCommand) override;
  // The launcher's update kind: "readyToInstall", "downloading", "installing" or anything else.
  void setApplicationUpdateState(std::string_view kind) override;
  void setApplicationUpdateDownloadingAgain(bool again) override;

  void onAuthenticationStateChanged(const AuthenticationSnapshot& snapshot) override;
  void onAuthenticatedRuntimeStateChanged(const AuthenticatedRuntimeState& state) override;
  void onOnboardingStateChanged(const OnboardingState& state) override;

 private:
  RootWindowViewModel(IAuthenticationStateSource& authentication, IOnboardingStateSource& onboarding,
                      const IStringLocalizer& localizer);
  void observeSources(IAuthenticationStateSource& authentication, IOnboardingStateSource& onboarding,
                      IAuthenticatedRuntimePhaseSource* runtime);
  void recompute();
  void showContent(RootWindowContent content);
  void publish();
  // The update notice for the kind shown and the launcher's "downloading again".
  std::u16string updateNotice() const;

  const IStringLocalizer& localizer_;
  bool updateDownloadingAgain_ = false;
  AuthenticationSnapshot snapshot_;
  OnboardingState onboarding_;
  RootWindowUiState state_;
  std::shared_ptr<ObserverList<IRootWindowUiStateObserver>> observers_;
  ObserverConnection authenticationConnection_;
  ObserverConnection onboardingConnection_;
  ObserverConnection runtimeConnection_;
};

}  // namespace murmurquill
