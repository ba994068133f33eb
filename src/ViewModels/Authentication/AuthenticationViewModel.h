#pragma once
// The sign-in page's presentation logic: which form the page shows (its route), every text and
// flag of it (`AuthenticationUiState`), the checks of what the user typed, and the page's buttons
// turned into account commands.
//
// Contract
// 1. UI thread only: construction, commands, both sources' notifications (the composition root's
//    sources notify there) and every publication. Observers are told synchronously, after the
//    record changed; creation tells nobody.
// 2. Route commands carry the `routeGeneration` the page was rendered with. A stale generation, or
//    a command that does not fit the route or method, throws std::runtime_error
//    "Stale Authentication route command" before anything changes and before any account call.
// 3. A typed value that fails its check never reaches the account commands: the command sets the
//    error line and notifies, without rebuilding the record.
// 4. Passwords and codes are not kept: they go to the account commands as SensitiveString, and the
//    caller's text is overwritten with zeros before the command returns.
// 5. The page holds the only strong reference; the sources hold the view model weakly.
//
// Why it keeps its own observer list rather than the page state publisher: the page sends each
// command with the `routeGeneration` it rendered, and a stale one throws (2). Told synchronously,
// the page holds the new generation before the command that moved the route returns; a delivery
// posted for later would leave its buttons on the old generation meanwhile, and a click in that
// window would be refused.

#include <memory>
#include <string>

#include "Services/Authentication/AuthenticationStateSource.h"
#include "Services/Foundation/Threading/ObserverList.h"
#include "Services/Onboarding/OnboardingState.h"
#include "ViewModels/Authentication/AuthenticationPageCommands.h"
#include "ViewModels/Authentication/AuthenticationPageModel.h"

namespace murmurquill {

class IStringLocalizer;

class AuthenticationViewModel final : public IAuthenticationPageModel,
                                      public IAuthenticationStateObserver,
                                      public IOnboardingStateObserver,
                                      public std::enable_shared_from_this<AuthenticationViewModel> {
 public:
  // Every reference outlives the view model.
  static std::shared_ptr<AuthenticationViewModel> create(IAuthenticationStateSource& authentication,
                                                         IAuthenticationPageCommands& commands,
                                                         IOnboardingStateSource& onboarding,
                                                         IOnboardingCommands& onboardingCommands,
                                                         const IStringLocalizer& localizer);
  ~AuthenticationViewModel() override;
  AuthenticationViewModel(const AuthenticationViewModel&) = delete;
  AuthenticationViewModel& operator=(const AuthenticationViewModel&) = delete;

  AuthenticationUiState state() const override { return ui_; }
  // Empty for an empty pointer or an observer already listed.
  ObserverConnection addObserver(std::weak_ptr<IAuthenticationUiStateObserver> observer) override;

  void onAuthenticationStateChanged(const AuthenticationSnapshot& snapshot) override;
  void onOnboardingStateChanged(const OnboardingState& state) override;
  // Asks for the "viewed" record while the sign-in form is shown (the controller sends it once).
  void reportSignInViewed() override;

  // Route commands (texts in UTF-8).
  void continueWithEmail(std::uint64_t generation, const std::string& email) override;
  void signInWithPassword(std::uint64_t generation, const std::string& email, std::string& password) override;
  void useEmailCode(std::uint64_t generation, const std::string& email) override;
  void usePassword(std::uint64_t generation, const std::string& email) override;
  void forgotPassword(std::uint64_t generation, const std::string& email) override;
  void requestPasswordReset(std::uint64_t generation, const std::string& email) override;
  void signUp(std::uint64_t generation, const std::string& email, std::string& password,
              const std::string& fullName) override;
  void returnToEmailEntry(std::uint64_t generation) override;
  void submitCode(std::uint64_t generation, std::string& code) override;
  void resendCode(std::uint64_t generation) override;
  void setNewPassword(std::uint64_t generation, std::string& password) override;
  void goBack(std::uint64_t generation) override;
  void continueWithGoogle(std::uint64_t generation) override;
  // Throws "Stale Google authentication cancellation" unless the generation is current and a
  // cancellable attempt runs.
  void cancelBrowserSignIn(std::uint64_t generation) override;

  // Welcome back. `continueFromWelcomeBack` lets the onboarding commands refuse outside that
  // phase; `signOutFromWelcomeBack` throws "Welcome back is not active" there itself.
  void continueFromWelcomeBack() override;
  void signOutFromWelcomeBack() override;

  // The page's address rule: not empty after trimming, the first "@" neither first nor last, a
  // "." somewhere after it, and no longer than an internet mail address can be (254 bytes of
  // UTF-8): a longer one is an address the service refuses, so it is not sent.
  static bool isAcceptedEmailAddress(const std::string& email);
  static constexpr std::size_t longestEmailAddressBytes = 254;
  // Leading and trailing C-locale white space removed.
  static std::string trimmed(const std::string& text);

 private:
  AuthenticationViewModel(IAuthenticationStateSource& authentication, IAuthenticationPageCommands& commands,
                          IOnboardingStateSource& onboarding, IOnboardingCommands& onboardingCommands,
                          const IStringLocalizer& localizer);
  void applySnapshot(const AuthenticationSnapshot& snapshot);
  void rebuild();
  void notify();
  void enterNewRoute();
  void requireGeneration(std::uint64_t generation) const;
  void requireRoute(std::uint64_t generation, bool fits) const;
  // Stores the trimmed address and answers true, or shows the e-mail error and answers false.
  bool acceptEmail(const std::string& email);
  void showFieldError(std::u16string message);
  void storeEmail(const std::string& trimmedEmail);
  std::u16string text(std::string_view key) const;
  std::u16string format(std::string_view key, const std::u16string& value) const;

  IAuthenticationStateSource& authentication_;
  IAuthenticationPageCommands& commands_;
  IOnboardingCommands& onboardingCommands_;
  const IStringLocalizer& localizer_;
  AuthenticationSnapshot snapshot_;
  OnboardingState onboardingState_;
  AuthenticationUiState ui_;
  AuthenticationRoute returnRoute_ = AuthenticationRoute::signIn;
  ObserverList<IAuthenticationUiStateObserver> observers_;
  ObserverConnection authenticationConnection_;
  ObserverConnection onboardingConnection_;
};

}  // namespace murmurquill
