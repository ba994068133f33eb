#pragma once
// The account commands the sign-in page drives, as a port: the authentication controller in the
// application (`ControllerAuthenticationPageCommands`), a recording double in tests. Every command
// only posts work and returns; its outcome arrives later as a new snapshot.

#include <string>

#include "Services/Authentication/AuthenticationController.h"

namespace murmurquill {

class IAuthenticationPageCommands {
 public:
  virtual ~IAuthenticationPageCommands() = default;
  virtual void resolveEmailAuthRoute(std::string email) = 0;
  virtual void signInWithPassword(SignInCredentials credentials) = 0;
  virtual void signUpWithEmail(SignUpRequest request) = 0;
  virtual void beginEmailCodeSignIn(std::string email) = 0;
  virtual void beginPasswordReset(std::string email) = 0;
  virtual void verifyEmailCode(EmailCodePurpose purpose, SensitiveString code) = 0;
  virtual void resendEmailCode(EmailCodePurpose purpose) = 0;
  virtual void verifySecondFactor(SensitiveString code) = 0;
  virtual void setNewPassword(SensitiveString password) = 0;
  virtual void abandonFlow() = 0;
  virtual void signInWithGoogle() = 0;
  virtual void reopenBrowserSignIn() = 0;
  virtual void cancelGoogleSignIn() = 0;
  virtual void signOut() = 0;
  virtual void recordSignInViewed() = 0;
};

// Forwards to the application's controller; a missing controller (after shut-down) drops the
// command, as the controller itself drops a command that does not fit.
class ControllerAuthenticationPageCommands final : public IAuthenticationPageCommands {
 public:
  explicit ControllerAuthenticationPageCommands(AuthenticationController* controller) : controller_(controller) {}
  void resolveEmailAuthRoute(std::string email) override {
    if (controller_) controller_->resolveEmailAuthRoute(std::move(email));
  }
  void signInWithPassword(SignInCredentials credentials) override {
    if (controller_) controller_->signInWithPassword(std::move(credentials));
  }
  void signUpWithEmail(SignUpRequest request) override {
    if (controller_) controller_->signUpWithEmail(std::move(request));
  }
  void beginEmailCodeSignIn(std::string email) override {
    if (controller_) controller_->beginEmailCodeSignIn(std::move(email));
  }
  void beginPasswordReset(std::string email) override {
    if (controller_) controller_->beginPasswordReset(std::move(email));
  }
  void verifyEmailCode(EmailCodePurpose purpose, SensitiveString code) override {
    if (controller_) controller_->verifyEmailCode(purpose, std::move(code));
  }
  void resendEmailCode(EmailCodePurpose purpose) override {
    if (controller_) controller_->resendEmailCode(purpose);
  }
  void verifySecondFactor(SensitiveString code) override {
    if (controller_) controller_->verifySecondFactor(std::move(code));
  }
  void setNewPassword(SensitiveString password) override {
    if (controller_) controller_->setNewPassword(std::move(password));
  }
  void abandonFlow() override {
    if (controller_) controller_->abandonFlow();
  }
  void signInWithGoogle() override {
    if (controller_) controller_->signInWithGoogle();
  }
  void reopenBrowserSignIn() override {
    if (controller_) controller_->reopenBrowserSignIn();
  }
  void cancelGoogleSignIn() override {
    if (controller_) controller_->cancelGoogleSignIn();
  }
  void signOut() override {
    if (controller_) controller_->signOut();
  }
  void recordSignInViewed() override {
    if (controller_) controller_->recordSignInViewed();
  }

 private:
  AuthenticationController* controller_;
};

}  // namespace murmurquill
