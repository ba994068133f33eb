#pragma once
// Lets the account preference binding follow the authentication state while it still reads the
// narrow sign-in record of its own: each authentication snapshot is passed on as an
// AccountSignInSnapshot {state number, failure number, account id}.
//
//  1. create() registers with the authentication source at once; the adapter's own observers are
//     told in their registration order, inside the source's notification. So the binding, which
//     registers here before the runtime coordinator registers with the source, hears a change
//     before the runtime reacts to it.
//  2. `currentSignIn` converts the source's current snapshot; any thread.
//  3. Destruction unregisters from the source and closes the adapter's own list.

#include "Services/Authentication/AuthenticationStateSource.h"
#include "Services/Foundation/Threading/ObserverList.h"
#include "Services/Preferences/AccountPreferenceBindingCoordinator.h"

#include <memory>

namespace murmurquill {

AccountSignInSnapshot toAccountSignInSnapshot(const AuthenticationSnapshot& snapshot);

class AccountSignInAdapter final : public IAccountSignInSource,
                                   public IAuthenticationStateObserver,
                                   public std::enable_shared_from_this<AccountSignInAdapter> {
 public:
  static std::shared_ptr<AccountSignInAdapter> create(IAuthenticationStateSource& source);
  ~AccountSignInAdapter() override;

  AccountSignInSnapshot currentSignIn() const override;
  ObserverConnection addSignInObserver(std::weak_ptr<IAccountSignInObserver> observer) override;
  void onAuthenticationStateChanged(const AuthenticationSnapshot& snapshot) override;

 private:
  struct Token {};

 public:
  AccountSignInAdapter(Token, IAuthenticationStateSource& source);

 private:
  IAuthenticationStateSource& source_;
  ObserverList<IAccountSignInObserver> observers_;
  ObserverConnection connection_;
};

}  // namespace murmurquill
