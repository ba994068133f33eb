#pragma once
// The application's single authority on the signed-in account.
//
//  1. Commands only post to the executor given at construction (the UI executor as composed);
//     a command that does not fit the current state is dropped without notice. Callers follow
//     the published snapshots.
//  2. Until `restoreSession` has been started every other command is dropped.
//  3. Each sign-in, restore, sign-out or profile change runs its service call on one worker
//     thread; a new worker first waits for the previous one, so service calls never overlap.
//  4. A result is applied only while its attempt id is still the snapshot's; a result that is
//     not applied never changes the snapshot, and a session it carries is discarded.
//  5. Snapshots are published on the executor, outside the lock, once per change, and only while
//     running. `snapshot`, `addObserver`, `recordSignInViewed` and `stop` act on the caller's
//     thread. `stop`, invalidation, sign-out and profile change wait for the running service
//     call on their thread; the service honours the stop token, so the wait is short.
//  6. The service, metrics and flag source must outlive the controller.

#include "Services/Authentication/AuthenticationFlagSource.h"
#include "Services/Authentication/AuthenticationService.h"
#include "Services/Authentication/AuthenticationStateSource.h"
#include "Services/Authentication/BrowserAuthenticationCommands.h"
#include "Services/Foundation/Threading/SerialExecutor.h"

#include <memory>

namespace murmurquill {

class IMetrics;

class AuthenticationController final : public IAuthenticationStateSource {
 public:
  // `metrics` absent: no analytics or identity calls. `flags` may be null.
  AuthenticationController(ISerialExecutor& executor, IAuthenticationService& service, IMetrics* metrics,
                           const IAuthenticationFlagSource* flags);
  ~AuthenticationController() override;
  AuthenticationController(const AuthenticationController&) = delete;
  AuthenticationController& operator=(const AuthenticationController&) = delete;

  AuthenticationSnapshot snapshot() const override;
  ObserverConnection addObserver(std::weak_ptr<IAuthenticationStateObserver> observer) override;

  void restoreSession();
  void retrySessionRestore();
  void handleSessionInvalidated();
  void signOut();
  void updateProfile(AccountProfileUpdate update);
  void reportBrowserAuthenticationStage(BrowserAuthenticationStage stage,
                                        std::weak_ptr<IBrowserAuthenticationCommands> commands);
  void recordSignInViewed();
  void stop();

  // E-mail account flows.
  void resolveEmailAuthRoute(std::string email);
  void signInWithPassword(SignInCredentials credentials);
  void signUpWithEmail(SignUpRequest request);
  void beginEmailCodeSignIn(std::string email);
  void beginPasswordReset(std::string email);
  void verifyEmailCode(EmailCodePurpose purpose, SensitiveString code);
  void resendEmailCode(EmailCodePurpose purpose);
  void verifySecondFactor(SensitiveString code);
  void setNewPassword(SensitiveString password);
  void abandonFlow();

  // Google and desktop-browser sign-in: the variant follows the flag
  // "windows-desktop-browser-auth" (the legacy OAuth sign-in without a flag source). A session
  // the host committed natively is delivered even after a cancellation and never discarded.
  void signInWithGoogle();
  // Reopens the browser while a desktop-browser attempt waits for the user.
  void reopenBrowserSignIn();
  // Stops the running Google or browser attempt and abandons the flow, unless the host already
  // committed it.
  void cancelGoogleSignIn();

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace murmurquill
