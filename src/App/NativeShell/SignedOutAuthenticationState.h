#pragma once
// An authentication state that says signed out and never changes: what the composition root
// observes while the application has no sign-in of its own. Observers are never called.

#include "Services/Authentication/AuthenticationStateSource.h"

namespace murmurquill {

class SignedOutAuthenticationState final : public IAuthenticationStateSource {
public:
  AuthenticationSnapshot snapshot() const override {
    AuthenticationSnapshot s;
    s.state = AuthenticationState::signedOut;
    return s;
  }
  ObserverConnection addObserver(std::weak_ptr<IAuthenticationStateObserver>) override { return {}; }
};

}  // namespace murmurquill
