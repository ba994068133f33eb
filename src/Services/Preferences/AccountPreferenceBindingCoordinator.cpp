#include "Services/Preferences/AccountPreferenceBindingCoordinator.h"

namespace murmurquill {

std::shared_ptr<AccountPreferenceBindingCoordinator> AccountPreferenceBindingCoordinator::create(
    IAccountSignInSource& source, ILocalPreferencesAccountBinding& binding, std::string environment) {
  auto coordinator = std::make_shared<AccountPreferenceBindingCoordinator>(Token{}, source, binding, std::move(environment));
  coordinator->connection_ = source.addSignInObserver(std::weak_ptr<IAccountSignInObserver>(coordinator));
  coordinator->apply(source.currentSignIn());
  return coordinator;
}

AccountPreferenceBindingCoordinator::AccountPreferenceBindingCoordinator(Token, IAccountSignInSource& source,
                                                                         ILocalPreferencesAccountBinding& binding,
                                                                         std::string environment)
    : source_(source), binding_(binding), environment_(std::move(environment)) {}

AccountPreferenceBindingCoordinator::~AccountPreferenceBindingCoordinator() { connection_.reset(); }

void AccountPreferenceBindingCoordinator::onAccountSignInChanged(const AccountSignInSnapshot& snapshot) { apply(snapshot); }

void AccountPreferenceBindingCoordinator::apply(const AccountSignInSnapshot& snapshot) {
  if (snapshot.stateCode == signInStateSignedIn) {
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
  const bool signedOut = snapshot.stateCode == signInStateSignedOut;
  const bool sessionExpired = snapshot.stateCode == signInStateFailed && snapshot.lastErrorCode == signInErrorSessionExpired;
  if (boundAccountId_ && (signedOut || sessionExpired)) {
    binding_.unbindAccount();
    boundAccountId_.reset();
  }
}

}  // namespace murmurquill
