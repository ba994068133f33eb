#pragma once
// How readers follow the authentication state: read the current snapshot, and observe each change.
//
//  1. `snapshot` returns a copy taken under the publisher's lock; any thread, also after the
//     publisher stopped (it then keeps returning the last state).
//  2. `addObserver` holds the observer weakly. An empty observer, one already added, or any
//     observer after the publisher stopped yields an empty connection. Adding does not call the
//     observer: a new observer reads `snapshot` itself.
//  3. Each change is published once, to every live observer in registration order, on the
//     publisher's executor (the UI executor in the application), with the publisher's lock
//     released, so an observer may call back into the publisher. An observer that throws is
//     dropped; the others are still called.

#include "Services/Authentication/AuthenticationSnapshot.h"
#include "Services/Foundation/Threading/ObserverConnection.h"

#include <memory>

namespace murmurquill {

class IAuthenticationStateObserver {
 public:
  virtual ~IAuthenticationStateObserver() = default;
  virtual void onAuthenticationStateChanged(const AuthenticationSnapshot& snapshot) = 0;
};

class IAuthenticationStateSource {
 public:
  virtual ~IAuthenticationStateSource() = default;
  virtual AuthenticationSnapshot snapshot() const = 0;
  virtual ObserverConnection addObserver(std::weak_ptr<IAuthenticationStateObserver> observer) = 0;
};

}  // namespace murmurquill
