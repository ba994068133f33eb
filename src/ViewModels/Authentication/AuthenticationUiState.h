#pragma once
// The sign-in page's render record: which form it shows and every text, label and flag of that
// form, already localized. A plain value, copied to each observer.

#include <cstdint>
#include <optional>
#include <string>

#include "Services/Authentication/AuthenticationRecords.h"

namespace murmurquill {

enum class AuthenticationRoute : std::int32_t {
  emailEntry = 0,
  signIn = 1,
  signUp = 2,
  verification = 3,
  passwordResetRequest = 4,
  newPassword = 5,
};

enum class SignInMethod : std::int32_t { password = 0, emailCode = 1 };

// Six one-digit boxes, or one text field for a backup code.
enum class VerificationCodeEntry : std::int32_t { sixDigits = 0, backupCode = 1 };

struct AuthenticationUiState {
  AuthenticationRoute route = AuthenticationRoute::emailEntry;
  SignInMethod signInMethod = SignInMethod::password;  // meaningful on signIn only
  VerificationCodeEntry codeEntry = VerificationCodeEntry::sixDigits;
  EmailCodePurpose codePurpose = EmailCodePurpose::signIn;
  // Rises whenever the page must rebuild its inputs; every route command carries the value the
  // page was rendered with.
  std::uint64_t routeGeneration = 0;
  std::u16string brandName;
  std::u16string title;
  std::u16string subtitle;
  std::u16string emailPlaceholder;
  std::u16string passwordPlaceholder;
  std::u16string fullNamePlaceholder;
  std::u16string confirmPasswordPlaceholder;
  std::u16string primaryLabel;
  std::u16string errorMessage;
  std::u16string emailLabel;
  std::u16string passwordLabel;
  std::u16string fullNameLabel;
  std::u16string showPasswordLabel;
  std::u16string hidePasswordLabel;
  std::u16string email;  // the address in use
  std::optional<std::u16string> backLabel;
  std::u16string googleLabel;
  bool browserAttemptActive = false;
  bool browserWaiting = false;
  std::u16string statusHint;
  std::u16string orLabel;
  std::u16string forgotPasswordLabel;
  std::u16string switchMethodLabel;
  std::u16string signUpFooterPrompt;
  std::u16string signInLabel;
  std::u16string resendPrompt;
  std::u16string resendLabel;
  std::u16string codeLabel;
  std::u16string invalidEmailMessage;
  std::u16string requiredPasswordMessage;
  std::u16string requiredFullNameMessage;
  std::u16string incompleteCodeMessage;
  std::u16string passwordMismatchMessage;
  std::u16string weakPasswordMessage;
  std::u16string fieldHint;
  bool showsPasswordField = false;
  bool canSubmit = true;
  bool busy = false;
  bool canCancel = false;
  bool hasError = false;
  bool errorOnFields = false;
  bool showsSignInForm = true;
  bool welcomeBack = false;
  bool showSignOut = false;
  bool showResend = false;
  std::u16string signOutLabel;
  friend bool operator==(const AuthenticationUiState&, const AuthenticationUiState&) = default;
};

class IAuthenticationUiStateObserver {
 public:
  virtual ~IAuthenticationUiStateObserver() = default;
  virtual void onAuthenticationUiStateChanged(const AuthenticationUiState& state) = 0;
};

}  // namespace murmurquill
