#pragma once
// Test double of the authentication controller's published state: the test sets the snapshot and
// publishes it to the registered observers on the calling thread, as the controller does on its
// executor. Header-only; usable by any area's tests.

#include "Services/Authentication/AuthenticationStateSource.h"
#include "Services/Foundation/Threading/ObserverList.h"

#include <mutex>
#include <optional>
#include <string>

namespace murmurquill::testing {

class ScriptedAuthenticationStateSource final : public IAuthenticationStateSource {
 public:
  AuthenticationSnapshot snapshot() const override {
    std::lock_guard lock(mutex_);
    return snapshot_;
  }

  ObserverConnection addObserver(std::weak_ptr<IAuthenticationStateObserver> observer) override {
    std::lock_guard lock(mutex_);
    if (stopped_) return {};
    return observers_.add(observer);
  }

  // Stores the snapshot and, unless stopped, tells every observer.
  void publish(const AuthenticationSnapshot& next) {
    AuthenticationSnapshot copy;
    {
      std::lock_guard lock(mutex_);
      snapshot_ = next;
      if (stopped_) return;
      copy = snapshot_;
    }
    observers_.notify(&IAuthenticationStateObserver::onAuthenticationStateChanged, copy);
  }

  // Sets the snapshot without telling anyone, as if it changed before the observers registered.
  void setSilently(const AuthenticationSnapshot& next) {
    std::lock_guard lock(mutex_);
    snapshot_ = next;
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    observers_.close();
  }

 private:
  mutable std::mutex mutex_;
  AuthenticationSnapshot snapshot_;
  ObserverList<IAuthenticationStateObserver> observers_;
  bool stopped_ = false;
};

// Snapshots in the shapes the controller publishes them.
inline AuthenticationSnapshot signedInSnapshot(std::string accountId) {
  AuthenticationSnapshot s;
  s.state = AuthenticationState::signedIn;
  s.operation = AuthenticationOperation::restoreSession;
  s.attemptId = 1;
  AccountProfile profile;
  profile.userId = accountId;
  s.profile = profile;
  s.accountId = std::move(accountId);
  return s;
}

inline AuthenticationSnapshot signingOutSnapshot(std::string accountId) {
  AuthenticationSnapshot s = signedInSnapshot(std::move(accountId));
  s.state = AuthenticationState::signingOut;
  s.operation = AuthenticationOperation::signOut;
  s.attemptId.reset();
  return s;
}

inline AuthenticationSnapshot stateSnapshot(AuthenticationState state,
                                            std::optional<AuthenticationFailure> error = std::nullopt) {
  AuthenticationSnapshot s;
  s.state = state;
  s.error = error;
  return s;
}

inline AuthenticationSnapshot sessionExpiredSnapshot() {
  AuthenticationSnapshot s = stateSnapshot(AuthenticationState::failed, AuthenticationFailure::sessionExpired);
  s.operation = AuthenticationOperation::sessionInvalidated;
  return s;
}

}  // namespace murmurquill::testing
