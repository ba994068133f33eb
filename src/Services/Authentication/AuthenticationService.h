#pragma once
// The application's typed operations of the hosted authentication service, and the records they
// take and return.
//
//  1. Every operation blocks its thread until the page has answered; callers run them on worker
//     threads. The stop token ends the wait without a reply.
//  2. No reply (failure, time-out, cancellation, refusal) is never an exception: each operation
//     maps it to its own result (network for sign-in, restore and profile update; failed with
//     failure network for interactive operations and the route; failed for sign-out).
//  3. A reply that is not an object, or a key of the wrong JSON type, throws the JSON library's
//     type error from every operation except `abandonFlow` and `discardSession`, which never throw.
//  4. Passwords and codes travel as SensitiveString and are wiped once the call has returned.
//  5. Wherever a result carries both a userId and a profile, the userId is the profile's.

#include "Services/Authentication/AuthenticationRecords.h"
#include "Services/Authentication/AuthenticationSnapshot.h"
#include "Services/Foundation/Text/SensitiveString.h"
#include "Services/Foundation/Threading/ObserverConnection.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace murmurquill {

struct SignInCredentials {
  std::string email;
  SensitiveString password;
};

struct SignUpRequest {
  std::string email;
  SensitiveString password;
  std::string fullName;
};

struct AccountProfileImage {
  std::string mimeType;
  std::vector<std::uint8_t> bytes;  // the picture, encoded as mimeType says
};

struct AccountProfileUpdate {
  std::string firstName;
  std::string lastName;
  std::optional<AccountProfileImage> image;
};

enum class SignInStatus : std::int32_t {
  signedIn = 0,
  needsSecondFactor = 1,
  authorizationCancelled = 2,
  unsupportedRequirements = 3,
  invalidCredentials = 4,
  network = 5,
  configuration = 6,
  sessionToken = 7,
  failed = 8,
  missingSession = 9,
};

struct SignInResult {
  SignInStatus status = SignInStatus::failed;
  std::optional<std::string> userId;
  std::optional<AccountProfile> profile;
  std::optional<std::string> sessionId;
  std::optional<SecondFactorChallenge> secondFactor;
  bool desktopCommitted = false;
};

enum class InteractiveAuthenticationStatus : std::int32_t {
  signedIn = 0,
  emailCodeSent = 1,
  needsSecondFactor = 2,
  needsNewPassword = 3,
  failed = 5,
};

struct InteractiveAuthenticationResult {
  InteractiveAuthenticationStatus status = InteractiveAuthenticationStatus::failed;
  std::optional<AuthenticationFailure> failure;  // present exactly when status is failed
  std::optional<std::string> userId;
  std::optional<AccountProfile> profile;
  std::optional<std::string> sessionId;
  std::optional<SecondFactorChallenge> secondFactor;
  std::optional<std::string> createdUserId;
};

enum class RestoreSessionStatus : std::int32_t {
  signedIn = 0,
  noSession = 1,
  network = 2,
  configuration = 3,
  failed = 4
};

struct RestoreSessionResult {
  RestoreSessionStatus status = RestoreSessionStatus::failed;
  std::optional<std::string> userId;
  std::optional<AccountProfile> profile;
};

struct EmailAuthRouteResult {
  EmailAuthRoute route = EmailAuthRoute::failed;
  std::optional<AuthenticationFailure> failure;  // present exactly when route is failed
  std::optional<std::string> userId;
  std::optional<AccountProfile> profile;
};

enum class SignOutStatus : std::int32_t { signedOut = 0, sessionStillActive = 1, failed = 2 };

struct SignOutResult {
  SignOutStatus status = SignOutStatus::failed;
  bool authorizationBlocked = false;
};

enum class AccountProfileUpdateStatus : std::int32_t {
  updated = 0,
  invalidInput = 1,
  noActiveSession = 2,
  network = 3,
  failed = 4,
};

struct AccountProfileUpdateResult {
  AccountProfileUpdateStatus status = AccountProfileUpdateStatus::failed;
  std::optional<AccountProfile> profile;  // present exactly when status is updated
};

// Told, on the thread of the token call, whenever the page says the session is gone. Carries no
// data and may come repeatedly: observers re-post to their own executor and tolerate repeats.
class IAuthenticationInvalidationObserver {
 public:
  virtual ~IAuthenticationInvalidationObserver() = default;
  virtual void onAuthenticationInvalidated() = 0;
};

class IAuthenticationInvalidationSource {
 public:
  virtual ~IAuthenticationInvalidationSource() = default;
  // Held weakly; the connection's reset ends the registration.
  virtual ObserverConnection addInvalidationObserver(std::weak_ptr<IAuthenticationInvalidationObserver> observer) = 0;
};

class IAuthenticationService : public IAuthenticationInvalidationSource {
 public:
  virtual SignInResult signInWithBrowser(std::stop_token stop) = 0;
  virtual RestoreSessionResult restoreSession(std::stop_token stop) = 0;
  virtual SignInResult signInWithPassword(SignInCredentials credentials, std::stop_token stop) = 0;
  virtual SignInResult signInWithGoogle(std::stop_token stop) = 0;
  virtual EmailAuthRouteResult resolveEmailAuthRoute(std::string email, std::stop_token stop) = 0;
  virtual InteractiveAuthenticationResult signUpWithEmail(SignUpRequest request, std::stop_token stop) = 0;
  virtual InteractiveAuthenticationResult beginEmailCodeSignIn(std::string email, std::stop_token stop) = 0;
  virtual InteractiveAuthenticationResult beginPasswordReset(std::string email, std::stop_token stop) = 0;
  virtual InteractiveAuthenticationResult verifyEmailCode(EmailCodePurpose purpose, SensitiveString code,
                                                          std::stop_token stop) = 0;
  virtual InteractiveAuthenticationResult resendEmailCode(EmailCodePurpose purpose, std::stop_token stop) = 0;
  virtual InteractiveAuthenticationResult verifySecondFactor(SensitiveString code, std::stop_token stop) = 0;
  virtual InteractiveAuthenticationResult setNewPassword(SensitiveString password, std::stop_token stop) = 0;
  virtual void abandonFlow(std::stop_token stop) = 0;
  virtual SignOutResult signOut(std::stop_token stop) = 0;
  virtual AccountProfileUpdateResult updateProfile(AccountProfileUpdate update, std::stop_token stop) = 0;
  virtual void discardSession(std::string sessionId, std::stop_token stop) = 0;
};

}  // namespace murmurquill
