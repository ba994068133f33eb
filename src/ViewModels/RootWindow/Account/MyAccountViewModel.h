#pragma once
// The account menu's state: who is signed in (name, e-mail, picture or initials), since when,
// the connected sign-in providers, and signing out behind a confirmation.
//
// 1. UI thread only: the authentication state and the commands come there.
// 2. The confirmation survives every rebuild from a snapshot; it cannot be dismissed while the
//    sign-out runs. Commands in the wrong state change nothing and notify nobody.
// 3. Publishes the whole state after every change through the page state publisher: on the UI
//    executor, the newest of a burst, only when it changed. Nothing is sent on registration; the
//    first record is `uiState()`.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Services/Authentication/AuthenticationStateSource.h"
#include "Services/Foundation/Threading/SerialExecutor.h"
#include "ViewModels/RootWindow/Account/MyAccountPageModel.h"
#include "ViewModels/Shared/PageStatePublisher.h"

namespace murmurquill {

class IStringLocalizer;

// Signing the account out (the authentication controller's `signOut`).
class IAccountSignOut {
 public:
  virtual ~IAccountSignOut() = default;
  virtual void signOut() = 0;
};

// The provider's display name and kind: the three known ids with or without "oauth_", any other
// id without "oauth_" and with its first letter upper-cased, "MyAccount_ProviderAccount" when
// nothing is left.
std::pair<std::u16string, std::int32_t> connectedProviderName(const std::string& provider,
                                                              const IStringLocalizer& localizer);
// "MyAccount_MemberSinceFormat" with the month and year the account was made, in the user's
// locale; values of at most 99,999,999,999 in magnitude count as seconds, larger ones as
// milliseconds. "MyAccount_Member" when the date is unknown or cannot be shown.
std::u16string memberSinceText(const std::optional<std::int64_t>& createdAt, const IStringLocalizer& localizer);

class MyAccountViewModel final : public IMyAccountPageModel,
                                 public IAuthenticationStateObserver,
                                 public std::enable_shared_from_this<MyAccountViewModel> {
 public:
  // The state source, the sign-out, the localizer and `uiExecutor` outlive the view model;
  // records reach observers on `uiExecutor`.
  static std::shared_ptr<MyAccountViewModel> create(IAuthenticationStateSource& authentication,
                                                    IAccountSignOut& signOut, const IStringLocalizer& localizer,
                                                    ISerialExecutor& uiExecutor);
  ~MyAccountViewModel() override;
  MyAccountViewModel(const MyAccountViewModel&) = delete;
  MyAccountViewModel& operator=(const MyAccountViewModel&) = delete;

  MyAccountUiState uiState() const override { return accountState_; }
  ObserverConnection addObserver(std::weak_ptr<IMyAccountUiStateObserver> observer) override;

  void requestSignOut() override;
  void confirmSignOut() override;
  void dismissDialog() override;
  void onAuthenticationStateChanged(const AuthenticationSnapshot& snapshot) override;

 private:
  MyAccountViewModel(IAuthenticationStateSource& authentication, IAccountSignOut& signOut,
                     const IStringLocalizer& localizer);
  void build();
  void notify();

  IAccountSignOut& signOut_;
  const IStringLocalizer& localizer_;
  AuthenticationSnapshot lastSnapshot_;
  MyAccountUiState accountState_;
  std::shared_ptr<PageStatePublisher<MyAccountUiState, IMyAccountUiStateObserver>> publisher_;
  ObserverConnection controllerConnection_;
  std::uint64_t imageRevision_ = 0;
};

}  // namespace murmurquill
