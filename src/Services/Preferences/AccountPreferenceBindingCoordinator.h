#pragma once
// Keeps the local preferences bound to the signed-in account.
//
// It observes the authentication state and, through the account side of the preferences service,
// binds the preferences to the scope of the account that signs in and unbinds them when the
// account signs out or its session expires. A signed-in state for another account than the bound
// one unbinds and binds again, so a second account never runs on the first account's preferences.
//
// Threads: create() and every notification run on the UI thread, one at a time, and the
// preferences service runs its binding steps on that same thread: called there, bindAccount and
// unbindAccount take effect before they return. The coordinator registers with the authentication
// state before the runtime coordinator, so when the signed-in runtime starts for a notification,
// the service already serves the new account (loading its file) and never the previous one.

#include "Services/Authentication/AuthenticationStateSource.h"
#include "Services/Foundation/Threading/ObserverConnection.h"
#include "Services/Preferences/LocalPreferences.h"

#include <memory>
#include <optional>
#include <string>

namespace murmurquill {

class AccountPreferenceBindingCoordinator final
    : public IAuthenticationStateObserver,
      public std::enable_shared_from_this<AccountPreferenceBindingCoordinator> {
 public:
  // Registers with the source, then applies its current snapshot, so an account already signed
  // in is bound at once.
  static std::shared_ptr<AccountPreferenceBindingCoordinator> create(IAuthenticationStateSource& source,
                                                                     ILocalPreferencesAccountBinding& binding,
                                                                     std::string environment);
  // Stops observing; does not unbind (the service keeps whatever scope is bound).
  ~AccountPreferenceBindingCoordinator() override;

  // Signed in with an account id: binds that account (first unbinding another bound account).
  // Signed out, or failed because the session expired: unbinds. Every other state, signing out
  // included, leaves the binding as it is.
  void onAuthenticationStateChanged(const AuthenticationSnapshot& snapshot) override;

 private:
  struct Token {};

 public:
  AccountPreferenceBindingCoordinator(Token, ILocalPreferencesAccountBinding& binding, std::string environment);

 private:
  void apply(const AuthenticationSnapshot& snapshot);

  ILocalPreferencesAccountBinding& binding_;
  const std::string environment_;
  ObserverConnection connection_;
  std::optional<std::string> boundAccountId_;  // set from a bindAccount until its unbindAccount
};

}  // namespace murmurquill
