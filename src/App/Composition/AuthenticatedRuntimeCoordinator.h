#pragma once
// Ties the life of the signed-in runtime to the authentication state, and publishes the runtime's
// phase.
//
// Reactions to each authentication notification (only the state and the account id are read):
//  - signed in: from stopped, failed or stopping, start the runtime for the snapshot's account
//    (`starting`, then `running` or `failed`). While running for the same account, resume it (a
//    runtime is resumed also when nothing was suspended); when resuming fails, stop, publish
//    `stopped` and start afresh. While running for another account, never resume: stop the first
//    account's runtime, publish `stopped` and start the second's. While starting, nothing.
//  - signing out: while running, suspend, so a sign-out that fails can resume; when suspending
//    fails, or the snapshot names another account than the running one, stop and publish
//    `stopped`. In any other phase, nothing.
//  - any other state: unless stopped, publish `stopping`, stop, publish `stopped`.
// A start that fails is only reported as `failed`; the next signed-in notification starts again.
//
// Threads: notifications arrive one at a time on the publisher's executor (the UI thread) and the
// host is called synchronously there; `state` and `addObserver` may be called from any thread.
// The lock guards only the phase, the open flag and registration, and is never held across a host
// or observer call, so observers may call `state` from their callback. Observers are called on the
// notifying thread, for every change, also when the value repeats.
//
// Construction registers with the source and reads no snapshot: a coordinator created while the
// source already says signed in stays `stopped` until the next notification.
// Destruction stops notifications (waiting for one in flight on another thread), then stops the
// host unless the phase is `stopped`, publishes nothing and closes the observer list.

#include "App/Composition/AuthenticatedRuntimeHost.h"
#include "Services/Authentication/AuthenticationStateSource.h"
#include "Services/Foundation/Threading/ObserverConnection.h"

#include <memory>

namespace murmurquill {

class AuthenticatedRuntimeCoordinator {
 public:
  // The host outlives the coordinator.
  AuthenticatedRuntimeCoordinator(IAuthenticationStateSource& source, IAuthenticatedRuntimeHost& host);
  ~AuthenticatedRuntimeCoordinator();
  AuthenticatedRuntimeCoordinator(const AuthenticatedRuntimeCoordinator&) = delete;
  AuthenticatedRuntimeCoordinator& operator=(const AuthenticatedRuntimeCoordinator&) = delete;

  // The last stored phase; after destruction began it keeps the last value.
  AuthenticatedRuntimeState state() const;
  // Registers weakly; delivers nothing at registration (read `state`). Empty once shut down, and
  // for an empty or already registered observer.
  ObserverConnection addObserver(std::weak_ptr<IAuthenticatedRuntimeStateObserver> observer);

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
  std::shared_ptr<IAuthenticationStateObserver> observer_;  // the same Impl, as registered
  ObserverConnection connection_;
};

}  // namespace murmurquill
