#include "Services/Preferences/AccountPreferenceBindingCoordinator.h"

namespace murmurquill {

std::shared_ptr<AccountPreferenceBindingCoordinator> AccountPreferenceBindingCoordinator::create(
    IAuthenticationStateSource& source, ILocalPreferencesAccountBinding& binding, std::string environment) {
  auto coordinator =
      std::make_shared<AccountPreferenceBindingCoordinator>(Token{}, binding, std::move(environment));
  coordinator->connection_ = source.addObserver(std::weak_ptr<IAuthenticationStateObserver>(coordinator));
  coordinator->apply(source.snapshot());
  return coordinator;
}

AccountPreferenceBindingCoordinator::AccountPreferenceBindingCoordinator(Token, ILocalPreferencesAccountBinding& binding,
                                                                         std::string environment)
    : binding_(binding), environment_(std::move(environment)) {}

AccountPreferenceBindingCoordinator::~AccountPreferenceBindingCoordinator() { connection_.reset(); }

void AccountPreferenceBindingCoordinator::onAuthenticationStateChanged(const AuthenticationSnapshot& snapshot) {
  apply(snapshot);
}

void AccountPreferenceBindingCoordinator::apply(const AuthenticationSnapshot& snapshot) {
  if (snapshot.state == AuthenticationState::signedIn) {
    if (!snapshot.accountId || boundAccountId_ == snapshot.accountId) return;
    if (boundAccountId_) {
      // Another account is signed in than the one whose preferences are bound: the service
      // ignores a bind while bound, so release the old scope first.
      binding_.unbindAccount();
      boundAccountId_.reset();
    }
    binding_.bindAccount(AccountPreferenceScope{environment_, *snapshot.accountId});
    boundAccountId_ = snapshot.accountId;
    return;
  }
  const bool signedOut = snapshot.state == AuthenticationState::signedOut;
  const bool sessionExpired =
      snapshot.state == AuthenticationState::failed && snapshot.error == AuthenticationFailure::sessionExpired;
  if (boundAccountId_ && (signedOut || sessionExpired)) {
    binding_.unbindAccount();
    boundAccountId_.reset();
  }
}

}  // namespace murmurquill
