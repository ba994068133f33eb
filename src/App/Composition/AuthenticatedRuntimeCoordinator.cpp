#include "App/Composition/AuthenticatedRuntimeCoordinator.h"

#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Threading/ObserverList.h"
#include "platform/core/ExceptionReason.h"

#include <mutex>
#include <optional>
#include <string>

namespace murmurquill {

class AuthenticatedRuntimeCoordinator::Impl final : public IAuthenticationStateObserver {
 public:
  explicit Impl(IAuthenticatedRuntimeHost& host) : host_(host) {}

  void onAuthenticationStateChanged(const AuthenticationSnapshot& snapshot) override {
    switch (snapshot.state) {
      case AuthenticationState::signingOut:
        onSigningOut(snapshot);
        return;
      case AuthenticationState::signedIn:
        onSignedIn(snapshot);
        return;
      default:
        onNotSignedIn();
        return;
    }
  }

  AuthenticatedRuntimeState state() const {
    std::lock_guard lock(mutex_);
    return state_;
  }

  ObserverConnection addObserver(std::weak_ptr<IAuthenticatedRuntimeStateObserver> observer) {
    std::lock_guard lock(mutex_);
    if (!open_) return {};
    return observers_.add(observer);
  }

  void shutdown() {
    AuthenticatedRuntimeState last;
    {
      std::lock_guard lock(mutex_);
      if (!open_) return;
      open_ = false;
      last = state_;
    }
    if (last != AuthenticatedRuntimeState::stopped) stopHost();
    observers_.close();
  }

 private:
  void onSigningOut(const AuthenticationSnapshot& snapshot) {
    if (state() != AuthenticatedRuntimeState::running) return;
    // A sign-out of another account than the running one would leave that runtime suspended under
    // an account nobody is signed in with: release it instead.
    if (!isRunningAccount(snapshot) || !suspendHost()) {
      stopHost();
      setState(AuthenticatedRuntimeState::stopped);
    }
  }

  void onSignedIn(const AuthenticationSnapshot& snapshot) {
    const AuthenticatedRuntimeState current = state();
    if (current == AuthenticatedRuntimeState::starting) return;
    if (current == AuthenticatedRuntimeState::running) {
      // Resuming is only right for the account the runtime was built for; a signed-in snapshot of
      // another account must never run on the first account's runtime.
      if (isRunningAccount(snapshot) && resumeHost()) return;
      stopHost();
      setState(AuthenticatedRuntimeState::stopped);
    }
    setState(AuthenticatedRuntimeState::starting);
    const std::string accountId = snapshot.accountId.value_or(std::string());
    const bool started = startHost(accountId);
    if (started) runningAccountId_ = accountId;
    setState(started ? AuthenticatedRuntimeState::running : AuthenticatedRuntimeState::failed);
  }

  void onNotSignedIn() {
    if (state() == AuthenticatedRuntimeState::stopped) return;
    setState(AuthenticatedRuntimeState::stopping);
    stopHost();
    setState(AuthenticatedRuntimeState::stopped);
  }

  bool isRunningAccount(const AuthenticationSnapshot& snapshot) const {
    return runningAccountId_ && snapshot.accountId == runningAccountId_;
  }

  bool startHost(const std::string& accountId) {
    try {
      return host_.startAuthenticatedRuntime(accountId);
    } catch (...) {
      writeRecordingDiagnostic("stage=runtime_host_call_failed call=start reason=", platform::currentExceptionReason());
      return false;
    }
  }

  bool suspendHost() {
    try {
      return host_.suspendAuthenticatedRuntime();
    } catch (...) {
      writeRecordingDiagnostic("stage=runtime_host_call_failed call=suspend reason=",
                               platform::currentExceptionReason());
      return false;
    }
  }

  bool resumeHost() {
    try {
      return host_.resumeAuthenticatedRuntime();
    } catch (...) {
      writeRecordingDiagnostic("stage=runtime_host_call_failed call=resume reason=",
                               platform::currentExceptionReason());
      return false;
    }
  }

  // Whatever the host did, no runtime is counted as running for any account afterwards.
  void stopHost() {
    runningAccountId_.reset();
    try {
      host_.stopAuthenticatedRuntime();
    } catch (...) {
      writeRecordingDiagnostic("stage=runtime_host_stop_failed dropped=rest_of_stop");
    }
  }

  void setState(AuthenticatedRuntimeState next) {
    AuthenticatedRuntimeState copy;
    {
      std::lock_guard lock(mutex_);
      if (!open_) return;
      state_ = next;
    }
    {
      std::lock_guard lock(mutex_);
      if (!open_) return;
      copy = state_;
    }
    observers_.notify(&IAuthenticatedRuntimeStateObserver::onAuthenticatedRuntimeStateChanged, copy);
  }

  IAuthenticatedRuntimeHost& host_;
  mutable std::mutex mutex_;
  AuthenticatedRuntimeState state_ = AuthenticatedRuntimeState::stopped;
  ObserverList<IAuthenticatedRuntimeStateObserver> observers_;
  bool open_ = true;
  // The account the host's runtime was built for; set only after a start that succeeded. Touched
  // on the notifying thread, and by shutdown after the source connection was reset (which waits
  // for a notification in flight), so it needs no lock.
  std::optional<std::string> runningAccountId_;
};

AuthenticatedRuntimeCoordinator::AuthenticatedRuntimeCoordinator(IAuthenticationStateSource& source,
                                                                 IAuthenticatedRuntimeHost& host)
    : impl_(std::make_shared<Impl>(host)), observer_(impl_) {
  connection_ = source.addObserver(observer_);
}

AuthenticatedRuntimeCoordinator::~AuthenticatedRuntimeCoordinator() {
  connection_.reset();
  observer_.reset();
  impl_->shutdown();
  impl_.reset();
}

AuthenticatedRuntimeState AuthenticatedRuntimeCoordinator::state() const { return impl_->state(); }

ObserverConnection AuthenticatedRuntimeCoordinator::addObserver(
    std::weak_ptr<IAuthenticatedRuntimeStateObserver> observer) {
  return impl_->addObserver(std::move(observer));
}

}  // namespace murmurquill
