#pragma once
// The one value record through which the application learns whether a user is signed in, which
// sign-in step runs, what the sign-in page shows next and why the last step failed.
//
// The authentication controller owns the only live copy and hands out copies; readers never change
// it. Field rules every published snapshot keeps (the controller enforces them):
//  1. `profile` and `accountId` are present only while `state` is signedIn or signingOut;
//  2. `error` is cleared whenever a new operation starts;
//  3. `browserStage` changes only while `state` is working with `operation` signInWithBrowser;
//  4. the two profile-update flags are true only while an updateProfile call runs.
// Enumeration numbers are fixed: other components read them as numbers ("5 is signed in").

#include "Services/Authentication/AuthenticationRecords.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace murmurquill {

enum class AuthenticationState : std::int32_t {
  restoring = 0,      // the stored session has not been restored yet
  signedOut = 1,      // no account; the sign-in page is idle
  working = 2,        // a service call runs for the attempt in attemptId
  awaitingInput = 3,  // the flow waits for the user; challenge says for what
  signingOut = 4,     // sign-out runs; the account fields are still present
  signedIn = 5,       // accountId and profile describe the account
  unsupported = 6,    // the account needs something this application cannot satisfy
  failed = 7,         // the last step failed; error is present
};

enum class AuthenticationOperation : std::int32_t {
  none = 0,
  restoreSession = 1,
  resolveEmailAuthRoute = 2,
  signInWithPassword = 3,
  signUpWithEmail = 4,
  beginEmailCodeSignIn = 5,
  beginPasswordReset = 6,
  verifyEmailCode = 7,
  resendEmailCode = 8,
  verifySecondFactor = 9,
  setNewPassword = 10,
  signInWithGoogle = 11,
  signInWithBrowser = 12,
  abandonFlow = 13,
  signOut = 14,
  sessionInvalidated = 15,
  updateProfile = 16,
};

enum class AuthenticationFlow : std::int32_t {
  none = 0,
  passwordSignIn = 1,
  signUp = 2,
  emailCodeSignIn = 3,
  passwordReset = 4,
};

enum class AuthenticationChallenge : std::int32_t {
  none = 0,
  emailCode = 1,     // a code was e-mailed
  secondFactor = 2,  // secondFactor holds the challenge
  newPassword = 3,   // a new password is needed after a reset code
};

// Values 0 to 22 come from the authentication service's replies; 23 to 25 are set by the
// controller itself. A value outside the table is treated as `provider` wherever it is shown.
enum class AuthenticationFailure : std::int32_t {
  requiredFields = 0,
  invalidEmail = 1,
  weakPassword = 2,
  passwordTooShort = 3,
  passwordTooLong = 4,
  passwordMissingUppercase = 5,
  passwordMissingLowercase = 6,
  passwordMissingNumber = 7,
  passwordMissingSpecialCharacter = 8,
  passwordCompromised = 9,
  passwordMatchesIdentifier = 10,
  accountAlreadyExists = 11,
  unsupportedRequirements = 12,
  invalidCredentials = 13,
  incorrectVerificationCode = 14,
  expiredVerificationCode = 15,
  rateLimited = 16,
  authorizationCancelled = 17,
  network = 18,
  configuration = 19,
  sessionToken = 20,
  provider = 21,
  sessionExpired = 22,
  signOutSessionStillActive = 23,
  signOutOutcomeUnknown = 24,
  accountProfileUpdateFailed = 25,
};

// Every field starts absent, zero or false: a fresh snapshot is `restoring` without an attempt.
struct AuthenticationSnapshot {
  AuthenticationState state = AuthenticationState::restoring;
  std::optional<std::uint64_t> attemptId;
  std::optional<AuthenticationFailure> error;
  AuthenticationOperation operation = AuthenticationOperation::none;
  std::optional<AccountProfile> profile;
  AuthenticationFlow flow = AuthenticationFlow::none;
  std::optional<EmailCodePurpose> codePurpose;
  std::optional<std::string> pendingEmail;
  std::optional<EmailAuthRoute> emailRoute;
  AuthenticationChallenge challenge = AuthenticationChallenge::none;
  std::optional<SecondFactorChallenge> secondFactor;
  bool profileUpdateInProgress = false;
  std::optional<std::string> accountId;
  bool profileImageUpdateInProgress = false;
  BrowserAuthenticationStage browserStage = BrowserAuthenticationStage::none;
  friend bool operator==(const AuthenticationSnapshot&, const AuthenticationSnapshot&) = default;
};

// The fixed snake_case text of a failure code ("session_expired"), as analytics carry it in
// "failure_reason". A value outside the table gives "provider".
std::string_view authenticationFailureText(AuthenticationFailure failure) noexcept;
// An absent code is reported as "provider".
std::string_view authenticationFailureText(const std::optional<AuthenticationFailure>& failure) noexcept;

// True when the snapshot says signed in and names the account. A signed-in snapshot without an
// account id breaks rule 1 above and is not treated as a usable account.
bool hasSignedInAccount(const AuthenticationSnapshot& snapshot) noexcept;

}  // namespace murmurquill
