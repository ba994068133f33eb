#pragma once
// Fakes shared by the authentication validation page's tests: a localizer that shows keys, a host
// whose state the test drives, a sign-in service that answers from a script, and the UI thread the
// page's kit controls need.

#include <stdexcept>
#include <string>
#include <vector>

#include "App/NativeShell/Auth/NativeAuthValidationViewModel.h"
#include "Services/Foundation/Configuration/StringLocalizer.h"
#include "Views/Shared/Controls/WinUI/KitTestSupport.h"
#include "platform/core/Utf.h"

namespace murmurquill::auth_validation_testing {

// A UI thread whose application has the kit's resources and whose package folder holds its icons.
struct PageUiThread {
  PageUiThread() { winUI::installSharedResources(ui.app()); }
  platform::winui::testing::UiThread ui;
  winUI::testing::KitTempFolder package{"auth-page"};
  platform::winui::ScopedPackageFolder packageScope{(winUI::testing::copyKitAssets(package.path()), package.path())};
};

// Shows every key as itself.
class KeyLocalizer final : public IStringLocalizer {
 public:
  std::u16string localize(std::string_view key) const override { return platform::utf8ToUtf16OrThrow(key); }
};

class FakeValidationHost final : public INativeClerkHost {
 public:
  void shutdown() override { ++shutdowns; }
  void cancelBrowserAuthentication() override { ++browserCancels; }
  bool handleAuthCallback(const std::u16string&) override { return false; }
  ObserverConnection addObserver(std::weak_ptr<INativeClerkHostObserver> observer) override {
    this->observer = observer;
    return {};
  }
  std::weak_ptr<INativeClerkHostObserver> observer;
  int shutdowns = 0;
  int browserCancels = 0;
};

// Answers each operation with its scripted result and notes what it was given.
class ScriptedValidationService final : public IAuthenticationService {
 public:
  SignInResult signInWithBrowser(std::stop_token) override { return {}; }
  RestoreSessionResult restoreSession(std::stop_token stop) override { return note("restoreSession", stop), restore; }
  SignInResult signInWithPassword(SignInCredentials credentials, std::stop_token stop) override {
    note("signInWithPassword", stop);
    seen.push_back(credentials.email + "/" + std::string(credentials.password.view()));
    return signIn;
  }
  SignInResult signInWithGoogle(std::stop_token stop) override { return note("signInWithGoogle", stop), signIn; }
  EmailAuthRouteResult resolveEmailAuthRoute(std::string, std::stop_token) override { return {}; }
  InteractiveAuthenticationResult signUpWithEmail(SignUpRequest request, std::stop_token stop) override {
    note("signUpWithEmail", stop);
    seen.push_back(request.email + "/" + std::string(request.password.view()) + "/" + request.fullName);
    return interactive;
  }
  InteractiveAuthenticationResult beginEmailCodeSignIn(std::string email, std::stop_token stop) override {
    note("beginEmailCodeSignIn", stop);
    seen.push_back(email);
    return interactive;
  }
  InteractiveAuthenticationResult beginPasswordReset(std::string email, std::stop_token stop) override {
    note("beginPasswordReset", stop);
    seen.push_back(email);
    return interactive;
  }
  InteractiveAuthenticationResult verifyEmailCode(EmailCodePurpose purpose, SensitiveString code,
                                                  std::stop_token stop) override {
    note("verifyEmailCode", stop);
    purposes.push_back(purpose);
    seen.push_back(std::string(code.view()));
    return interactive;
  }
  InteractiveAuthenticationResult resendEmailCode(EmailCodePurpose purpose, std::stop_token stop) override {
    note("resendEmailCode", stop);
    purposes.push_back(purpose);
    return interactive;
  }
  InteractiveAuthenticationResult verifySecondFactor(SensitiveString code, std::stop_token stop) override {
    note("verifySecondFactor", stop);
    seen.push_back(std::string(code.view()));
    return interactive;
  }
  InteractiveAuthenticationResult setNewPassword(SensitiveString password, std::stop_token stop) override {
    note("setNewPassword", stop);
    seen.push_back(std::string(password.view()));
    return interactive;
  }
  void abandonFlow(std::stop_token stop) override { note("abandonFlow", stop); }
  SignOutResult signOut(std::stop_token stop) override { return note("signOut", stop), signOutResult; }
  AccountProfileUpdateResult updateProfile(AccountProfileUpdate update, std::stop_token stop) override {
    note("updateProfile", stop);
    seen.push_back(update.firstName + "|" + update.lastName + (update.image ? "|image" : ""));
    return profileUpdate;
  }
  void discardSession(std::string sessionId, std::stop_token stop) override {
    note("discardSession", stop);
    discarded.push_back(sessionId);
  }
  ObserverConnection addInvalidationObserver(std::weak_ptr<IAuthenticationInvalidationObserver>) override { return {}; }

  void note(const char* operation, const std::stop_token& stop) {
    calls.push_back(operation);
    stopsAtCall.push_back(stop.stop_requested());
    if (throws) throw std::runtime_error("page reply malformed");
  }

  RestoreSessionResult restore{RestoreSessionStatus::noSession, std::nullopt, std::nullopt};
  SignInResult signIn;
  InteractiveAuthenticationResult interactive;
  AccountProfileUpdateResult profileUpdate;
  SignOutResult signOutResult;
  bool throws = false;
  std::vector<std::string> calls;
  std::vector<bool> stopsAtCall;
  std::vector<std::string> seen;
  std::vector<EmailCodePurpose> purposes;
  std::vector<std::string> discarded;
};

inline AccountProfile profileOf(const std::string& email) {
  AccountProfile profile;
  profile.userId = "user_1";
  profile.email = email;
  return profile;
}

inline NativeAuthInput inputOf(std::string email, std::string password, std::string code, std::string fullName) {
  return {std::move(email), SensitiveString(std::string_view(password)), SensitiveString(std::string_view(code)),
          std::move(fullName)};
}

}  // namespace murmurquill::auth_validation_testing
