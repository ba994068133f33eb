#pragma once
// Every authentication operation, and every access-token call, as one named call over the
// authentication page's bridge; replies become the plain records of AuthenticationService.h and
// AccessTokenProvider.h.
//
//  1. No session state, cache or lock of its own: the page owns the session, so any number of
//     operations may run at once on different worker threads.
//  2. The bridge is not owned and must outlive the service.
//  3. Token calls pass an empty stop token: only the bridge's own limits end them.
//  4. Whenever the page answers a token call with "signedOut", every live invalidation observer is
//     told on the calling thread before the call returns.
//  5. Destroying the service closes the observer list and waits for callbacks running elsewhere.

#include "Services/Authentication/AccessTokenProvider.h"
#include "Services/Authentication/AuthenticationService.h"
#include "Services/Authentication/ClerkJsBridge.h"

#include <memory>

namespace murmurquill {

class ClerkJsAuthenticationService final : public IAuthenticationService, public IAccessTokenProvider {
 public:
  explicit ClerkJsAuthenticationService(IClerkJsBridge& bridge);
  ~ClerkJsAuthenticationService() override;
  ClerkJsAuthenticationService(const ClerkJsAuthenticationService&) = delete;
  ClerkJsAuthenticationService& operator=(const ClerkJsAuthenticationService&) = delete;

  ObserverConnection addInvalidationObserver(std::weak_ptr<IAuthenticationInvalidationObserver> observer) override;

  SignInResult signInWithBrowser(std::stop_token stop) override;
  RestoreSessionResult restoreSession(std::stop_token stop) override;
  SignInResult signInWithPassword(SignInCredentials credentials, std::stop_token stop) override;
  SignInResult signInWithGoogle(std::stop_token stop) override;
  EmailAuthRouteResult resolveEmailAuthRoute(std::string email, std::stop_token stop) override;
  InteractiveAuthenticationResult signUpWithEmail(SignUpRequest request, std::stop_token stop) override;
  InteractiveAuthenticationResult beginEmailCodeSignIn(std::string email, std::stop_token stop) override;
  InteractiveAuthenticationResult beginPasswordReset(std::string email, std::stop_token stop) override;
  InteractiveAuthenticationResult verifyEmailCode(EmailCodePurpose purpose, SensitiveString code,
                                                  std::stop_token stop) override;
  InteractiveAuthenticationResult resendEmailCode(EmailCodePurpose purpose, std::stop_token stop) override;
  InteractiveAuthenticationResult verifySecondFactor(SensitiveString code, std::stop_token stop) override;
  InteractiveAuthenticationResult setNewPassword(SensitiveString password, std::stop_token stop) override;
  void abandonFlow(std::stop_token stop) override;
  SignOutResult signOut(std::stop_token stop) override;
  AccountProfileUpdateResult updateProfile(AccountProfileUpdate update, std::stop_token stop) override;
  void discardSession(std::string sessionId, std::stop_token stop) override;

  std::optional<AccessToken> getToken() override;
  std::optional<AccessToken> readyToken() override;
  RejectedTokenResult recoverRejectedToken(std::uint64_t generation) override;
  RejectedTokenResult confirmRejectedToken(std::uint64_t generation) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace murmurquill
