#pragma once
// The sign-in page's model: its render record (which form it shows and every text, label and
// flag of that form, already localized; a plain value, copied to each observer) and the page's
// commands. Service-free; the view includes only this.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Services/Foundation/Threading/ObserverConnection.h"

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

// What an e-mailed code is for (the values of the sign-in service's purposes, one for one).
enum class AuthenticationCodePurpose : std::int32_t { signUp = 0, signIn = 1, passwordReset = 2 };

// Six one-digit boxes, or one text field for a backup code.
enum class VerificationCodeEntry : std::int32_t { sixDigits = 0, backupCode = 1 };

struct AuthenticationUiState {
  AuthenticationRoute route = AuthenticationRoute::emailEntry;
  SignInMethod signInMethod = SignInMethod::password;  // meaningful on signIn only
  VerificationCodeEntry codeEntry = VerificationCodeEntry::sixDigits;
  AuthenticationCodePurpose codePurpose = AuthenticationCodePurpose::signIn;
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

// What the sign-in page asks of its model. UI thread only. Every route command carries the route
// generation the page was rendered with and throws std::runtime_error when it is stale or does
// not fit the route shown; texts are UTF-8, and the secrets are cleared once taken.
class IAuthenticationPageModel {
 public:
  virtual ~IAuthenticationPageModel() = default;
  virtual AuthenticationUiState state() const = 0;
  // Empty for an empty pointer or an observer already listed.
  virtual ObserverConnection addObserver(std::weak_ptr<IAuthenticationUiStateObserver> observer) = 0;
  // Asks for the "viewed" record while the sign-in form is shown (it is sent once).
  virtual void reportSignInViewed() = 0;

  virtual void continueWithEmail(std::uint64_t generation, const std::string& email) = 0;
  virtual void signInWithPassword(std::uint64_t generation, const std::string& email, std::string& password) = 0;
  virtual void useEmailCode(std::uint64_t generation, const std::string& email) = 0;
  virtual void usePassword(std::uint64_t generation, const std::string& email) = 0;
  virtual void forgotPassword(std::uint64_t generation, const std::string& email) = 0;
  virtual void requestPasswordReset(std::uint64_t generation, const std::string& email) = 0;
  virtual void signUp(std::uint64_t generation, const std::string& email, std::string& password,
                      const std::string& fullName) = 0;
  virtual void returnToEmailEntry(std::uint64_t generation) = 0;
  virtual void submitCode(std::uint64_t generation, std::string& code) = 0;
  virtual void resendCode(std::uint64_t generation) = 0;
  virtual void setNewPassword(std::uint64_t generation, std::string& password) = 0;
  virtual void goBack(std::uint64_t generation) = 0;
  virtual void continueWithGoogle(std::uint64_t generation) = 0;
  // Throws "Stale Google authentication cancellation" unless the generation is current and a
  // cancellable attempt runs.
  virtual void cancelBrowserSignIn(std::uint64_t generation) = 0;

  // Welcome back: the onboarding refuses to continue outside that phase; signing out there throws
  // "Welcome back is not active" outside it.
  virtual void continueFromWelcomeBack() = 0;
  virtual void signOutFromWelcomeBack() = 0;
};

}  // namespace murmurquill
