/*
 * Stands in for the account side and the onboarding side of the sign-in view model, so that a test
 * can read what was asked for and decide what is answered. Account commands leave text lines in
 * call order and trigger no reply; a test that wants one publishes a snapshot, usually started
 * with `snapshotOf`. The onboarding double is source and command target in one object, so an
 * accepted command comes back to its observers as a notification before the call returns. Texts
 * come from a localizer that needs no resources, which lets expectations name the keys.
 */
#pragma once
// Doubles for the sign-in page's view-model and view tests: the account commands recorded, an
// onboarding source with its welcome-back command, a localizer that shows keys (and "{0}" in the
// description templates), and snapshots in the controller's shapes.

#include <memory>
#include <string>
#include <vector>

#include "App/Composition/RuntimeAdapters.h"
#include "Services/Authentication/AuthenticationTestSupport.h"
#include "Services/Foundation/Configuration/StringLocalizer.h"
#include "Services/Foundation/Threading/ObserverList.h"
#include "ViewModels/Authentication/AuthenticationPageCommands.h"
#include "ViewModels/Authentication/AuthenticationViewModel.h"
#include "platform/core/Utf.h"

namespace murmurquill::authentication_page_testing {

// Each command as one line: its name and its arguments ("signInWithPassword a@b.co secret"); the
// requests to record the sign-in as viewed are counted.
class RecordingPageCommands final : public IAuthenticationPageCommands {
 public:
  void resolveEmailAuthRoute(std::string email) override { calls.push_back("resolveEmailAuthRoute " + email); }
  // Arguments are joined with one blank and not quoted, so a password that begins with a blank
  // shows as two blanks in a row.
  void signInWithPassword(SignInCredentials c) override {
    calls.push_back("signInWithPassword " + c.email + " " + std::string(c.password.view()));
  }
  void signUpWithEmail(SignUpRequest r) override {
    calls.push_back("signUpWithEmail " + r.email + " " + std::string(r.password.view()) + " " + r.fullName);
  }
  void beginEmailCodeSignIn(std::string email) override { calls.push_back("beginEmailCodeSignIn " + email); }
  void beginPasswordReset(std::string email) override { calls.push_back("beginPasswordReset " + email); }
  // The purpose is written as its number: the view-model tests expect 0 for sign-up and 1 for
  // sign-in, so reordering `EmailCodePurpose` changes the expected lines.
  void verifyEmailCode(EmailCodePurpose purpose, SensitiveString code) override {
    calls.push_back("verifyEmailCode " + std::to_string(static_cast<int>(purpose)) + " " + std::string(code.view()));
  }
  void resendEmailCode(EmailCodePurpose purpose) override {
    calls.push_back("resendEmailCode " + std::to_string(static_cast<int>(purpose)));
  }
  void verifySecondFactor(SensitiveString code) override {
    calls.push_back("verifySecondFactor " + std::string(code.view()));
  }
  void setNewPassword(SensitiveString password) override {
    calls.push_back("setNewPassword " + std::string(password.view()));
  }
  void abandonFlow() override { calls.push_back("abandonFlow"); }
  void signInWithGoogle() override { calls.push_back("signInWithGoogle"); }
  void reopenBrowserSignIn() override { calls.push_back("reopenBrowserSignIn"); }
  void cancelGoogleSignIn() override { calls.push_back("cancelGoogleSignIn"); }
  void signOut() override { calls.push_back("signOut"); }
  void recordSignInViewed() override { ++viewedReports; }
  std::vector<std::string> calls;
  int viewedReports = 0;  // apart from the calls: the page asks for it after every state
};

// Implements both onboarding interfaces, so the fixture passes the same object for the two
// parameters of `create`.
class ScriptedOnboardingFlow final : public IOnboardingStateSource, public IOnboardingCommands {
 public:
  OnboardingState state() const override { return current; }
  ObserverConnection addObserver(std::weak_ptr<IOnboardingStateObserver> observer) override {
    return observers.add(observer);
  }
  // Accepted in phase 2 alone, and moves to {3, 0}; the phase check comes first, so a refused call
  // notifies nobody.
  void leaveWelcomeBack() override {
    if (current.phase != 2) throw std::runtime_error("Welcome back is not active");
    publish({3, 0});
  }
  // The sign-in page never drives the steps.
  void returnToWelcomeBack() override { throw std::runtime_error("Shortcut is not active"); }
  void advance(std::int32_t) override { throw std::runtime_error("Onboarding step changed"); }
  void goBack(std::int32_t) override { throw std::runtime_error("Onboarding step changed"); }
  void selectHotkey(const RecordingShortcut&) override { throw std::runtime_error("Shortcut is not active"); }
  void finishDictationPractice(std::string) override { throw std::runtime_error("Dictation practice is not active"); }
  void finishEditingPractice(std::string) override { throw std::runtime_error("Editing practice is not active"); }
  void complete(std::unique_ptr<IOnboardingCommandCallback>) override {
    throw std::runtime_error("Completion is unavailable");
  }
  // Answers inside the call itself and leaves `current` as it was; the callback must not be null.
  void replay(std::unique_ptr<IOnboardingCommandCallback> callback) override {
    callback->onCommandFinished(OnboardingCommandResult::failed);
  }
  // Stores the state before telling anyone, so an observer that calls `state()` from its
  // notification reads the value it was just given.
  void publish(OnboardingState next) {
    current = next;
    observers.notify(&IOnboardingStateObserver::onOnboardingStateChanged, current);
  }
  // Starts outside phase 2, so a new view model shows the sign-in form and the welcome-back
  // command is refused until a test publishes {2, 0}.
  OnboardingState current{4, 0};
  ObserverList<IOnboardingStateObserver> observers;
};

// The key itself; the description templates get " {0}" so that their value shows.
class KeyTemplateLocalizer final : public IStringLocalizer {
 public:
  std::u16string localize(std::string_view key) const override {
    std::u16string text = platform::utf8ToUtf16OrThrow(key);
    if (key == "Verification_Description" || key == "PasswordReset_RequestDescription" ||
        key == "SignIn_CodeSentDescription")
      text += u" {0}";
    return text;
  }
};

// Sets two fields and leaves the rest at the snapshot's defaults; callers add the challenge,
// error, browser stage or e-mail route they need.
inline AuthenticationSnapshot snapshotOf(AuthenticationState state,
                                         AuthenticationOperation operation = AuthenticationOperation::none) {
  AuthenticationSnapshot s;
  s.state = state;
  s.operation = operation;
  return s;
}

}  // namespace murmurquill::authentication_page_testing
