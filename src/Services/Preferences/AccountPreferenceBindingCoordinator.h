#pragma once
// Keeps the local preferences bound to the signed-in account.
//
// It observes the sign-in state and, through the account side of the preferences service, binds
// the preferences to the scope of the account that signs in and unbinds them when the account
// signs out or its session expires. A signed-in state for another account than the bound one
// unbinds and binds again, so a second account never runs on the first account's preferences.
//
// Threads: create() and every notification run on the UI thread, one at a time; the binding calls
// only post. The coordinator registers with the sign-in source before the runtime coordinator, so
// the bind request of a sign-in is posted before the signed-in runtime starts.

#include "Services/Foundation/Threading/ObserverConnection.h"
#include "Services/Preferences/LocalPreferences.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace murmurquill {

// What the binding reads of the authentication controller's published state.
struct AccountSignInSnapshot {
  std::int32_t stateCode = 0;                 // 1 signed out, 4 signing out, 5 signed in, 7 failed, ...
  std::optional<std::int32_t> lastErrorCode;  // 22: the session expired
  std::optional<std::string> accountId;       // present while signed in
};

inline constexpr std::int32_t signInStateSignedOut = 1;
inline constexpr std::int32_t signInStateSignedIn = 5;
inline constexpr std::int32_t signInStateFailed = 7;
inline constexpr std::int32_t signInErrorSessionExpired = 22;

class IAccountSignInObserver {
public:
  virtual ~IAccountSignInObserver() = default;
  virtual void onAccountSignInChanged(const AccountSignInSnapshot& snapshot) = 0;
};

// The authentication controller as the binding sees it: its current snapshot, and observers told
// of each change in registration order on the controller's executor.
class IAccountSignInSource {
public:
  virtual ~IAccountSignInSource() = default;
  virtual AccountSignInSnapshot currentSignIn() const = 0;
  virtual ObserverConnection addSignInObserver(std::weak_ptr<IAccountSignInObserver> observer) = 0;
};

class AccountPreferenceBindingCoordinator final : public IAccountSignInObserver,
                                                  public std::enable_shared_from_this<AccountPreferenceBindingCoordinator> {
public:
  // Registers with the source, then applies its current snapshot, so an account already signed
  // in is bound at once.
  static std::shared_ptr<AccountPreferenceBindingCoordinator> create(IAccountSignInSource& source,
                                                                     ILocalPreferencesAccountBinding& binding,
                                                                     std::string environment);
  // Stops observing; does not unbind (the service keeps whatever scope is bound).
  ~AccountPreferenceBindingCoordinator() override;

  void onAccountSignInChanged(const AccountSignInSnapshot& snapshot) override;

private:
  struct Token {};

public:
  AccountPreferenceBindingCoordinator(Token, IAccountSignInSource& source, ILocalPreferencesAccountBinding& binding,
                                      std::string environment);

private:
  void apply(const AccountSignInSnapshot& snapshot);

  IAccountSignInSource& source_;
  ILocalPreferencesAccountBinding& binding_;
  const std::string environment_;
  ObserverConnection connection_;
  std::optional<std::string> boundAccountId_;  // set from a bindAccount until its unbindAccount
};

}  // namespace murmurquill
