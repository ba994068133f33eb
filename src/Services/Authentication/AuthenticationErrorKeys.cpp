/*
 * Turns a failure code into the localization key of its message with one switch. The function
 * keeps no state and returns views of string literals, which live as long as the program, so a
 * caller may hold on to the result. A key's prefix does not say which operation failed: the
 * password rules give `PasswordReset_` keys and the network failure a `SignIn_` key, whatever the
 * user was doing.
 */
#include "Services/Authentication/AuthenticationErrorKeys.h"

namespace murmurquill {

std::string_view authenticationErrorMessageKey(AuthenticationFailure code) {
  switch (code) {
    case AuthenticationFailure::requiredFields:
      return "SignIn_ErrorRequiredFields";
    case AuthenticationFailure::invalidEmail:
      return "Authentication_ErrorInvalidEmail";
    case AuthenticationFailure::passwordTooShort:
      return "PasswordReset_ErrorWeakPassword";
    case AuthenticationFailure::passwordTooLong:
      return "PasswordReset_ErrorTooLong";
    case AuthenticationFailure::passwordMissingUppercase:
      return "PasswordReset_ErrorMissingUppercase";
    case AuthenticationFailure::passwordMissingLowercase:
      return "PasswordReset_ErrorMissingLowercase";
    case AuthenticationFailure::passwordMissingNumber:
      return "PasswordReset_ErrorMissingNumber";
    case AuthenticationFailure::passwordMissingSpecialCharacter:
      return "PasswordReset_ErrorMissingSpecialCharacter";
    case AuthenticationFailure::passwordCompromised:
      return "PasswordReset_ErrorCompromised";
    case AuthenticationFailure::passwordMatchesIdentifier:
      return "PasswordReset_ErrorMatchesIdentifier";
    case AuthenticationFailure::unsupportedRequirements:
      return "SignIn_ErrorUnsupportedRequirements";
    case AuthenticationFailure::invalidCredentials:
      return "SignIn_ErrorInvalidCredentials";
    case AuthenticationFailure::incorrectVerificationCode:
      return "Verification_ErrorIncorrectCode";
    case AuthenticationFailure::expiredVerificationCode:
      return "Verification_ErrorExpiredCode";
    case AuthenticationFailure::rateLimited:
      return "Authentication_ErrorRateLimited";
    case AuthenticationFailure::network:
      return "SignIn_ErrorNetwork";
    case AuthenticationFailure::sessionExpired:
      return "SignIn_ErrorSessionExpired";
    case AuthenticationFailure::signOutSessionStillActive:
      return "SignOut_ErrorSessionStillActive";
    case AuthenticationFailure::signOutOutcomeUnknown:
      return "SignOut_ErrorOutcomeUnknown";
    // `configuration`, `sessionToken` and `provider` have no case and end here. So does a newly
    // added enumerator until it gets its own case, and because of this default a compiler's
    // unhandled-enumerator warning will not point it out.
    default:
      return "Common_ErrorGeneric";
  }
}

}  // namespace murmurquill
