#include "App/NativeShell/Auth/NativeAuthValidationPort.h"

#include <utility>

namespace murmurquill {
namespace {

// A full name split at its first space: the first name before it, the rest after it.
AccountProfileUpdate validationProfileUpdateOf(const std::string& fullName) {
  AccountProfileUpdate update;
  const std::size_t space = fullName.find(' ');
  update.firstName = fullName.substr(0, space);
  if (space != std::string::npos) update.lastName = fullName.substr(space + 1);
  return update;
}

class ServiceValidationPort final : public INativeAuthValidationPort {
 public:
  explicit ServiceValidationPort(IAuthenticationService& service) : service_(service) {}

  NativeAuthStepResult runStep(NativeAuthAction action, NativeAuthInput input, EmailCodePurpose purpose,
                               std::stop_token stop) override {
    switch (action) {
      case NativeAuthAction::restoreSession:
        return service_.restoreSession(stop);
      case NativeAuthAction::signInWithPassword:
        return service_.signInWithPassword({std::move(input.email), std::move(input.password)}, stop);
      case NativeAuthAction::signInWithGoogle:
        return service_.signInWithGoogle(stop);
      case NativeAuthAction::signUpWithEmail:
        return service_.signUpWithEmail({std::move(input.email), std::move(input.password), std::move(input.fullName)},
                                        stop);
      case NativeAuthAction::beginEmailCodeSignIn:
        return service_.beginEmailCodeSignIn(std::move(input.email), stop);
      case NativeAuthAction::beginPasswordReset:
        return service_.beginPasswordReset(std::move(input.email), stop);
      case NativeAuthAction::verifyEmailCode:
        return service_.verifyEmailCode(purpose, std::move(input.code), stop);
      case NativeAuthAction::resendEmailCode:
        return service_.resendEmailCode(purpose, stop);
      case NativeAuthAction::verifySecondFactor:
        return service_.verifySecondFactor(std::move(input.code), stop);
      case NativeAuthAction::setNewPassword:
        return service_.setNewPassword(std::move(input.password), stop);
      case NativeAuthAction::updateProfile:
        return service_.updateProfile(validationProfileUpdateOf(input.fullName), stop);
      case NativeAuthAction::signOut:
        return service_.signOut(stop);
    }
    return NativeAuthStepResult();  // no such action: failed, without a failure code
  }
  void abandonFlow() override { service_.abandonFlow(std::stop_token()); }
  void discardSession(std::string sessionId) override {
    service_.discardSession(std::move(sessionId), std::stop_token());
  }

 private:
  IAuthenticationService& service_;
};

}  // namespace

std::shared_ptr<INativeAuthValidationPort> authenticationValidationPort(IAuthenticationService& service) {
  return std::make_shared<ServiceValidationPort>(service);
}

}  // namespace murmurquill
