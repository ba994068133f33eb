#include "ViewModels/Authentication/AuthenticationViewModel.h"

#include <stdexcept>
#include <utility>

#include "Services/Authentication/AuthenticationErrorKeys.h"
#include "Services/Foundation/Configuration/ConfigurationProvider.h"
#include "Services/Foundation/Configuration/StringLocalizer.h"
#include "platform/core/Utf.h"

namespace murmurquill {

static_assert(static_cast<std::int32_t>(AuthenticationCodePurpose::signUp) ==
                      static_cast<std::int32_t>(EmailCodePurpose::signUp) &&
                  static_cast<std::int32_t>(AuthenticationCodePurpose::signIn) ==
                      static_cast<std::int32_t>(EmailCodePurpose::signIn) &&
                  static_cast<std::int32_t>(AuthenticationCodePurpose::passwordReset) ==
                      static_cast<std::int32_t>(EmailCodePurpose::passwordReset),
              "the page's code purposes are the service's, one for one");
namespace {

constexpr const char* staleRouteCommand = "Stale Authentication route command";
constexpr const char* staleCancellation = "Stale Google authentication cancellation";
constexpr const char* welcomeBackInactive = "Welcome back is not active";
constexpr std::int32_t welcomeBackPhase = 2;
constexpr std::size_t minimumPasswordBytes = 8;
constexpr std::size_t longestBackupCodeBytes = 256;

bool isCSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Addresses and names reach here from the page as well-formed UTF-8, and from the service
// through its JSON; a text that is not well-formed shows as nothing rather than as something else.
std::u16string utf16(const std::string& text) { return platform::utf8ToUtf16(text).value_or(std::u16string()); }

// Overwrites a caller's secret however the command ends (refused, checked out, or handed on).
class WipeOnExit {
 public:
  explicit WipeOnExit(std::string& secret) : secret_(secret) {}
  ~WipeOnExit() { SensitiveString discard(std::move(secret_)); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  std::string& secret_;
};

bool isSixDigits(const std::string& code) {
  if (code.size() != 6) return false;
  for (char c : code)
    if (c < '0' || c > '9') return false;
  return true;
}

bool isRunning(AuthenticationState state) {
  return state == AuthenticationState::restoring || state == AuthenticationState::working;
}

}  // namespace

std::shared_ptr<AuthenticationViewModel> AuthenticationViewModel::create(IAuthenticationStateSource& authentication,
                                                                         IAuthenticationPageCommands& commands,
                                                                         IOnboardingStateSource& onboarding,
                                                                         IOnboardingCommands& onboardingCommands,
                                                                         const IStringLocalizer& localizer) {
  std::shared_ptr<AuthenticationViewModel> model(
      new AuthenticationViewModel(authentication, commands, onboarding, onboardingCommands, localizer));
  model->authenticationConnection_ =
      authentication.addObserver(std::weak_ptr<IAuthenticationStateObserver>(model->shared_from_this()));
  model->onboardingConnection_ =
      onboarding.addObserver(std::weak_ptr<IOnboardingStateObserver>(model->shared_from_this()));
  return model;
}

AuthenticationViewModel::AuthenticationViewModel(IAuthenticationStateSource& authentication,
                                                 IAuthenticationPageCommands& commands,
                                                 IOnboardingStateSource& onboarding,
                                                 IOnboardingCommands& onboardingCommands,
                                                 const IStringLocalizer& localizer)
    : authentication_(authentication),
      commands_(commands),
      onboardingCommands_(onboardingCommands),
      localizer_(localizer),
      onboardingState_(onboarding.state()) {
  applySnapshot(authentication_.snapshot());
  rebuild();
}

AuthenticationViewModel::~AuthenticationViewModel() {
  onboardingConnection_.reset();
  authenticationConnection_.reset();
  observers_.close();
}

ObserverConnection AuthenticationViewModel::addObserver(std::weak_ptr<IAuthenticationUiStateObserver> observer) {
  return observers_.add(observer);
}

void AuthenticationViewModel::onAuthenticationStateChanged(const AuthenticationSnapshot& snapshot) {
  applySnapshot(snapshot);
  rebuild();
  notify();
}

void AuthenticationViewModel::onOnboardingStateChanged(const OnboardingState& state) {
  onboardingState_ = state;
  rebuild();
  notify();
}

void AuthenticationViewModel::reportSignInViewed() {
  if (ui_.showsSignInForm) commands_.recordSignInViewed();
}

// --- checks -------------------------------------------------------------------------------------

std::string AuthenticationViewModel::trimmed(const std::string& text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && isCSpace(text[begin])) ++begin;
  while (end > begin && isCSpace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

bool AuthenticationViewModel::isAcceptedEmailAddress(const std::string& email) {
  const std::string address = trimmed(email);
  const auto at = address.find('@');
  if (address.empty() || at == std::string::npos || at == 0 || at + 1 == address.size()) return false;
  if (address.size() > longestEmailAddressBytes) return false;
  return address.find('.', at + 1) != std::string::npos;
}

void AuthenticationViewModel::requireGeneration(std::uint64_t generation) const {
  if (generation != ui_.routeGeneration) throw std::runtime_error(staleRouteCommand);
}

void AuthenticationViewModel::requireRoute(std::uint64_t generation, bool fits) const {
  requireGeneration(generation);
  if (!fits) throw std::runtime_error(staleRouteCommand);
}

void AuthenticationViewModel::storeEmail(const std::string& trimmedEmail) { ui_.email = utf16(trimmedEmail); }

bool AuthenticationViewModel::acceptEmail(const std::string& email) {
  const std::string address = trimmed(email);
  if (!isAcceptedEmailAddress(address)) {
    ui_.errorMessage = text("Authentication_ErrorInvalidEmail");
    ui_.hasError = true;
    notify();
    return false;
  }
  storeEmail(address);
  return true;
}

void AuthenticationViewModel::showFieldError(std::u16string message) {
  ui_.errorMessage = std::move(message);
  ui_.hasError = true;
  ui_.errorOnFields = true;
  notify();
}

// --- route commands -----------------------------------------------------------------------------

void AuthenticationViewModel::continueWithEmail(std::uint64_t generation, const std::string& email) {
  requireRoute(generation, ui_.route == AuthenticationRoute::emailEntry);
  if (!acceptEmail(email)) return;
  rebuild();
  notify();
  commands_.resolveEmailAuthRoute(trimmed(email));
}

void AuthenticationViewModel::signInWithPassword(std::uint64_t generation, const std::string& email,
                                                 std::string& password) {
  WipeOnExit wipe(password);
  requireRoute(generation, ui_.route == AuthenticationRoute::signIn && ui_.signInMethod == SignInMethod::password);
  const std::string address = trimmed(email);
  // An address no service takes is not sent; an empty one goes on to the service's own answer.
  if (!address.empty() && address.size() > longestEmailAddressBytes)
    return showFieldError(text("Authentication_ErrorInvalidEmail"));
  storeEmail(address);
  commands_.signInWithPassword(SignInCredentials{address, SensitiveString(std::move(password))});
}

void AuthenticationViewModel::useEmailCode(std::uint64_t generation, const std::string& email) {
  requireRoute(generation, ui_.route == AuthenticationRoute::signIn);
  if (!acceptEmail(email)) return;
  ui_.signInMethod = SignInMethod::emailCode;
  ui_.codePurpose = AuthenticationCodePurpose::signIn;
  returnRoute_ = AuthenticationRoute::signIn;
  enterNewRoute();
  commands_.beginEmailCodeSignIn(trimmed(email));
}

void AuthenticationViewModel::usePassword(std::uint64_t generation, const std::string& email) {
  requireRoute(generation, ui_.route == AuthenticationRoute::signIn);
  storeEmail(trimmed(email));
  ui_.signInMethod = SignInMethod::password;
  enterNewRoute();
}

void AuthenticationViewModel::forgotPassword(std::uint64_t generation, const std::string& email) {
  requireRoute(generation, ui_.route == AuthenticationRoute::signIn);
  if (!acceptEmail(email)) return;
  ui_.route = AuthenticationRoute::passwordResetRequest;
  enterNewRoute();
}

void AuthenticationViewModel::requestPasswordReset(std::uint64_t generation, const std::string& email) {
  requireRoute(generation, ui_.route == AuthenticationRoute::passwordResetRequest);
  if (!acceptEmail(email)) return;
  ui_.codePurpose = AuthenticationCodePurpose::passwordReset;
  returnRoute_ = AuthenticationRoute::passwordResetRequest;
  ui_.route = AuthenticationRoute::verification;
  enterNewRoute();
  commands_.beginPasswordReset(trimmed(email));
}

void AuthenticationViewModel::signUp(std::uint64_t generation, const std::string& email, std::string& password,
                                     const std::string& fullName) {
  WipeOnExit wipe(password);
  requireRoute(generation, ui_.route == AuthenticationRoute::signUp);
  const std::string address = trimmed(email);
  if (!isAcceptedEmailAddress(address)) return showFieldError(text("Authentication_ErrorInvalidEmail"));
  // Bytes of UTF-8, not characters: the service counts the same way.
  if (password.size() < minimumPasswordBytes) return showFieldError(text("PasswordReset_ErrorWeakPassword"));
  std::string name = trimmed(fullName);
  if (name.empty()) return showFieldError(text("SignUp_ErrorRequiredFullName"));
  storeEmail(address);
  ui_.codePurpose = AuthenticationCodePurpose::signUp;
  returnRoute_ = AuthenticationRoute::signUp;
  commands_.signUpWithEmail(SignUpRequest{address, SensitiveString(std::move(password)), std::move(name)});
}

void AuthenticationViewModel::returnToEmailEntry(std::uint64_t generation) {
  requireRoute(generation, ui_.route == AuthenticationRoute::signUp);
  ui_.route = AuthenticationRoute::emailEntry;
  ui_.codePurpose = AuthenticationCodePurpose::signIn;
  enterNewRoute();
}

void AuthenticationViewModel::submitCode(std::uint64_t generation, std::string& code) {
  WipeOnExit wipe(code);
  requireRoute(generation,
               ui_.route == AuthenticationRoute::verification ||
                   (ui_.route == AuthenticationRoute::signIn && ui_.signInMethod == SignInMethod::emailCode));
  const bool wellFormed = ui_.codeEntry == VerificationCodeEntry::backupCode
                              ? !code.empty() && code.size() <= longestBackupCodeBytes
                              : isSixDigits(code);
  if (!wellFormed) return showFieldError(ui_.incompleteCodeMessage);
  if (snapshot_.challenge == AuthenticationChallenge::secondFactor) {
    commands_.verifySecondFactor(SensitiveString(std::move(code)));
  } else {
    commands_.verifyEmailCode(static_cast<EmailCodePurpose>(ui_.codePurpose), SensitiveString(std::move(code)));
  }
}

void AuthenticationViewModel::resendCode(std::uint64_t generation) {
  requireRoute(generation, ui_.route == AuthenticationRoute::verification && ui_.showResend);
  commands_.resendEmailCode(static_cast<EmailCodePurpose>(ui_.codePurpose));
}

void AuthenticationViewModel::setNewPassword(std::uint64_t generation, std::string& password) {
  WipeOnExit wipe(password);
  requireRoute(generation, ui_.route == AuthenticationRoute::newPassword);
  commands_.setNewPassword(SensitiveString(std::move(password)));
}

void AuthenticationViewModel::goBack(std::uint64_t generation) {
  const AuthenticationRoute from = ui_.route;
  requireRoute(generation, from == AuthenticationRoute::verification ||
                               from == AuthenticationRoute::passwordResetRequest ||
                               from == AuthenticationRoute::newPassword);
  commands_.abandonFlow();
  if (from == AuthenticationRoute::verification) {
    ui_.route = returnRoute_;
    if (snapshot_.challenge == AuthenticationChallenge::secondFactor) ui_.signInMethod = SignInMethod::password;
  } else {
    ui_.route = AuthenticationRoute::signIn;
    ui_.signInMethod = SignInMethod::password;
  }
  enterNewRoute();
}

void AuthenticationViewModel::continueWithGoogle(std::uint64_t generation) {
  requireRoute(generation, ui_.route == AuthenticationRoute::emailEntry || ui_.route == AuthenticationRoute::signIn ||
                               ui_.route == AuthenticationRoute::signUp);
  if (ui_.browserWaiting) {
    commands_.reopenBrowserSignIn();
  } else if (!ui_.busy) {
    commands_.signInWithGoogle();
  }
}

void AuthenticationViewModel::cancelBrowserSignIn(std::uint64_t generation) {
  if (generation != ui_.routeGeneration || !ui_.canCancel) throw std::runtime_error(staleCancellation);
  commands_.cancelGoogleSignIn();
}

void AuthenticationViewModel::continueFromWelcomeBack() { onboardingCommands_.leaveWelcomeBack(); }

void AuthenticationViewModel::signOutFromWelcomeBack() {
  if (onboardingState_.phase != welcomeBackPhase) throw std::runtime_error(welcomeBackInactive);
  commands_.signOut();
}

// --- snapshot to route --------------------------------------------------------------------------

void AuthenticationViewModel::applySnapshot(const AuthenticationSnapshot& snapshot) {
  snapshot_ = snapshot;
  const auto& s = snapshot_;
  if (s.pendingEmail) ui_.email = utf16(*s.pendingEmail);
  if (s.codePurpose) ui_.codePurpose = static_cast<AuthenticationCodePurpose>(*s.codePurpose);

  if (s.operation == AuthenticationOperation::resolveEmailAuthRoute && s.state == AuthenticationState::signedOut &&
      s.emailRoute) {
    const auto target =
        *s.emailRoute == EmailAuthRoute::existingAccount ? AuthenticationRoute::signIn : AuthenticationRoute::signUp;
    if (ui_.route != target) {
      ++ui_.routeGeneration;
      ui_.route = target;
      ui_.signInMethod = SignInMethod::password;
    }
  }
  if (s.state == AuthenticationState::failed) {
    if (s.operation == AuthenticationOperation::signUpWithEmail &&
        s.error == AuthenticationFailure::accountAlreadyExists && ui_.route == AuthenticationRoute::signUp) {
      ++ui_.routeGeneration;
      ui_.route = AuthenticationRoute::signIn;
      ui_.signInMethod = SignInMethod::password;
    }
    if (s.operation == AuthenticationOperation::beginPasswordReset && ui_.route == AuthenticationRoute::verification) {
      ++ui_.routeGeneration;
      ui_.route = AuthenticationRoute::passwordResetRequest;
    }
  }

  const bool challengeState = s.state == AuthenticationState::working ||
                              s.state == AuthenticationState::awaitingInput || s.state == AuthenticationState::failed;
  if (s.challenge == AuthenticationChallenge::none || !challengeState) return;

  bool changed = false;
  if (s.challenge == AuthenticationChallenge::emailCode && s.codePurpose == EmailCodePurpose::signIn) {
    if (ui_.route != AuthenticationRoute::signIn || ui_.signInMethod != SignInMethod::emailCode) {
      ui_.route = AuthenticationRoute::signIn;
      ui_.signInMethod = SignInMethod::emailCode;
      changed = true;
    }
  } else {
    if (s.challenge == AuthenticationChallenge::emailCode) {
      returnRoute_ = s.codePurpose == EmailCodePurpose::signUp          ? AuthenticationRoute::signUp
                     : s.codePurpose == EmailCodePurpose::passwordReset ? AuthenticationRoute::passwordResetRequest
                                                                        : AuthenticationRoute::signIn;
    }
    const auto target = s.challenge == AuthenticationChallenge::newPassword ? AuthenticationRoute::newPassword
                                                                            : AuthenticationRoute::verification;
    if (ui_.route != target) {
      if (s.challenge == AuthenticationChallenge::secondFactor) {
        returnRoute_ = AuthenticationRoute::signIn;
        ui_.signInMethod = SignInMethod::password;
      }
      ui_.route = target;
      changed = true;
    }
  }
  const bool codeResent =
      s.state == AuthenticationState::awaitingInput && s.operation == AuthenticationOperation::resendEmailCode;
  if (changed || codeResent) ++ui_.routeGeneration;
}

// --- the record ---------------------------------------------------------------------------------

std::u16string AuthenticationViewModel::text(std::string_view key) const { return localizer_.localize(key); }

std::u16string AuthenticationViewModel::format(std::string_view key, const std::u16string& value) const {
  std::u16string templateText = text(key);
  if (templateText.size() <= 2) return templateText;
  const auto at = templateText.find(u"{0}");
  if (at == std::u16string::npos) return templateText;
  return templateText.replace(at, 3, value);
}

void AuthenticationViewModel::rebuild() {
  const auto& s = snapshot_;
  AuthenticationUiState& ui = ui_;
  const std::int32_t phase = onboardingState_.phase;
  if (s.state == AuthenticationState::signedIn && (phase == 0 || phase == 1 || phase == 4) && !ui.title.empty()) {
    // Signed in: the page stays as it was, inert, until the root window replaces it.
    ui.canSubmit = false;
    ui.busy = true;
    return;
  }

  ui.brandName = std::u16string(applicationDisplayName());
  ui.emailPlaceholder = text("SignIn_EmailLabel");
  ui.passwordPlaceholder = text("SignIn_PasswordLabel");
  ui.fullNamePlaceholder = text("SignUp_FullNameLabel");
  ui.confirmPasswordPlaceholder = text("PasswordReset_ConfirmPasswordPlaceholder");
  ui.emailLabel = text("SignIn_EmailLabel");
  ui.passwordLabel = text("SignIn_PasswordLabel");
  ui.fullNameLabel = text("SignUp_FullNameLabel");
  ui.showPasswordLabel = text("SignIn_ShowPasswordAccessibleName");
  ui.hidePasswordLabel = text("SignIn_HidePasswordAccessibleName");

  const bool centred = ui.route == AuthenticationRoute::verification ||
                       ui.route == AuthenticationRoute::passwordResetRequest ||
                       ui.route == AuthenticationRoute::newPassword;
  ui.backLabel = centred ? std::optional<std::u16string>(text("Common_Back")) : std::nullopt;

  ui.googleLabel = text("SignIn_GoogleButton");
  ui.orLabel = text("Common_Or");
  ui.forgotPasswordLabel = text("SignIn_ForgotPassword");
  ui.signUpFooterPrompt = text("SignUp_FooterPrompt");
  ui.signInLabel = text("Common_SignIn");
  ui.resendPrompt = text("Verification_ResendPrompt");
  ui.resendLabel = text("Verification_ResendAction");
  ui.codeLabel = text("Verification_CodeAccessibleName");
  ui.invalidEmailMessage = text("Authentication_ErrorInvalidEmail");
  ui.requiredPasswordMessage = text("SignIn_ErrorRequiredPassword");
  ui.requiredFullNameMessage = text("SignUp_ErrorRequiredFullName");
  ui.incompleteCodeMessage = text("Verification_ErrorIncompleteCode");
  ui.codeEntry = VerificationCodeEntry::sixDigits;
  ui.showResend = ui.route == AuthenticationRoute::verification;
  ui.passwordMismatchMessage = text("PasswordReset_ErrorMismatch");
  ui.weakPasswordMessage = text("PasswordReset_ErrorWeakPassword");
  ui.fieldHint.clear();

  const bool codeMode = ui.route == AuthenticationRoute::signIn && ui.signInMethod == SignInMethod::emailCode;
  ui.showsPasswordField = ui.route == AuthenticationRoute::signUp ||
                          (ui.route == AuthenticationRoute::signIn && ui.signInMethod == SignInMethod::password);

  // Activity. Two running cases leave the form usable: the user may type a code already on its way.
  const bool running = isRunning(s.state);
  ui.busy = ui.canCancel = ui.browserAttemptActive = ui.browserWaiting = false;
  const bool usableWhileRunning =
      (ui.route == AuthenticationRoute::verification && s.operation == AuthenticationOperation::beginPasswordReset) ||
      (codeMode && s.operation == AuthenticationOperation::beginEmailCodeSignIn);
  if (running && !usableWhileRunning) {
    ui.busy = true;
    ui.canCancel = s.operation == AuthenticationOperation::signInWithGoogle;
    ui.browserAttemptActive = s.operation == AuthenticationOperation::signInWithBrowser;
    ui.browserWaiting = ui.browserAttemptActive && s.browserStage == BrowserAuthenticationStage::waiting;
  }
  if (ui.browserWaiting) ui.googleLabel = text("SignIn_BrowserReopen");
  if (!ui.browserAttemptActive) {
    ui.statusHint.clear();
  } else if (s.browserStage == BrowserAuthenticationStage::recovering) {
    ui.statusHint = text("SignIn_BrowserRecovering");
  } else if (ui.browserWaiting) {
    ui.statusHint = text("SignIn_BrowserWaiting");
  } else {
    ui.statusHint = text("SignIn_InProgress");
  }
  ui.canCancel = ui.canCancel || ui.browserAttemptActive;
  if (codeMode) ui.fieldHint = format("SignIn_CodeSentDescription", ui.email);
  ui.canSubmit = !running || ui.canCancel;

  ui.errorMessage.clear();
  ui.errorOnFields = false;
  if (s.error) {
    std::string_view key = *s.error == AuthenticationFailure::accountAlreadyExists &&
                                   s.operation == AuthenticationOperation::signUpWithEmail
                               ? "SignUp_ErrorAccountExists"
                               : authenticationErrorMessageKey(*s.error);
    if (s.operation == AuthenticationOperation::signInWithBrowser &&
        s.browserStage == BrowserAuthenticationStage::exchanging && *s.error == AuthenticationFailure::network) {
      key = "SignIn_BrowserInterrupted";
      ui.googleLabel = text("Recovery_Retry");
    }
    ui.errorMessage = text(key);
    // The failures about what was typed: required fields, the address, the password rules, an
    // existing account, wrong credentials and wrong or expired codes.
    const auto code = static_cast<std::int32_t>(*s.error);
    ui.errorOnFields =
        code >= 0 && code <= 15 && code != static_cast<std::int32_t>(AuthenticationFailure::unsupportedRequirements);
  }
  ui.hasError = !ui.errorMessage.empty();

  ui.switchMethodLabel.clear();
  switch (ui.route) {
    case AuthenticationRoute::emailEntry:
      ui.title = text("Authentication_Headline");
      ui.subtitle = text("Authentication_Description");
      ui.primaryLabel = text("Common_Continue");
      break;
    case AuthenticationRoute::signIn:
      ui.title = text("Authentication_Headline");
      ui.subtitle = text("Authentication_Description");
      ui.primaryLabel = ui.busy && !ui.canCancel ? text("SignIn_InProgress") : text("Common_SignIn");
      ui.switchMethodLabel =
          ui.signInMethod == SignInMethod::password ? text("SignIn_UseCodeAction") : text("SignIn_UsePasswordAction");
      break;
    case AuthenticationRoute::signUp:
      ui.title = text("Authentication_Headline");
      ui.subtitle = text("Authentication_Description");
      ui.primaryLabel = text("SignUp_PrimaryButton");
      ui.passwordPlaceholder = text("SignUp_PasswordPlaceholder");
      break;
    case AuthenticationRoute::verification:
      if (s.challenge == AuthenticationChallenge::secondFactor && s.secondFactor) {
        const std::u16string destination =
            s.secondFactor->maskedDestination ? utf16(*s.secondFactor->maskedDestination) : std::u16string();
        ui.showResend = false;
        switch (s.secondFactor->strategy) {
          case SecondFactorStrategy::phoneCode:
            ui.title = text("SecondFactor_VerifyPhone");
            ui.subtitle = format("Verification_Description", destination);
            ui.primaryLabel = text("SecondFactor_VerifyPhone");
            break;
          case SecondFactorStrategy::totp:
            ui.title = text("SecondFactor_TotpHeadline");
            ui.subtitle = text("SecondFactor_TotpDescription");
            ui.primaryLabel = text("Common_Continue");
            break;
          case SecondFactorStrategy::backupCode:
            ui.title = text("SecondFactor_BackupCode");
            ui.subtitle = text("SecondFactor_BackupCodeInstruction");
            ui.primaryLabel = text("Common_Continue");
            ui.codeLabel = text("SecondFactor_BackupCode");
            ui.incompleteCodeMessage = text("SecondFactor_BackupCodeInstruction");
            ui.codeEntry = VerificationCodeEntry::backupCode;
            break;
          case SecondFactorStrategy::emailCode:
          default:
            ui.title = text("Verification_Headline");
            ui.subtitle = format("Verification_Description", destination);
            ui.primaryLabel = text("Verification_PrimaryButton");
            break;
        }
      } else {
        ui.title = text("Verification_Headline");
        ui.subtitle = format("Verification_Description", ui.email);
        ui.primaryLabel = text("Verification_PrimaryButton");
      }
      break;
    case AuthenticationRoute::passwordResetRequest:
      ui.title = text("PasswordReset_RequestHeadline");
      ui.subtitle = format("PasswordReset_RequestDescription", ui.email);
      ui.primaryLabel = text("PasswordReset_SendCodeButton");
      break;
    case AuthenticationRoute::newPassword:
      ui.title = text("PasswordReset_NewHeadline");
      ui.subtitle = text("PasswordReset_NewDescription");
      ui.primaryLabel = text("PasswordReset_PrimaryButton");
      ui.passwordPlaceholder = text("PasswordReset_NewPasswordPlaceholder");
      break;
  }

  if (s.state == AuthenticationState::restoring) {
    ui.primaryLabel = text("History_Retrying");
  } else if (ui.canCancel) {
    ui.primaryLabel = text("Common_Cancel");
  }

  ui.showsSignInForm = phase != welcomeBackPhase;
  ui.welcomeBack = ui.showSignOut = phase == welcomeBackPhase;
  ui.signOutLabel = text("Common_SignOut");
  if (phase == welcomeBackPhase) {
    ui.title = text("Onboarding_WelcomeBackHeadline");
    ui.subtitle.clear();
    ui.email = s.profile ? utf16(s.profile->email) : std::u16string();
    ui.primaryLabel = text("Common_Continue");
    ui.busy = s.state == AuthenticationState::signingOut;
    ui.canSubmit = !ui.busy;
  }
}

// A new route (or a new form of it) begins: the page rebuilds its inputs for the new generation.
void AuthenticationViewModel::enterNewRoute() {
  ++ui_.routeGeneration;
  rebuild();
  notify();
}

void AuthenticationViewModel::notify() {
  observers_.notify(&IAuthenticationUiStateObserver::onAuthenticationUiStateChanged, ui_);
}

}  // namespace murmurquill
