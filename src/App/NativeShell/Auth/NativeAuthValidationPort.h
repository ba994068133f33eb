#pragma once
// What the authentication validation page needs of the sign-in service: run one step, abandon the
// flow in progress, discard a session nobody will see. The composition adapts the service
// (`authenticationValidationPort`); tests script the port.
//
// Worker executor only: every call may block on the network.

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <variant>

#include "Services/Authentication/AuthenticationService.h"

namespace murmurquill {

enum class NativeAuthAction : std::int32_t {
  restoreSession = 0,
  signInWithPassword = 1,
  signInWithGoogle = 2,
  signUpWithEmail = 3,
  beginEmailCodeSignIn = 4,
  beginPasswordReset = 5,
  verifyEmailCode = 6,
  resendEmailCode = 7,
  verifySecondFactor = 8,
  setNewPassword = 9,
  updateProfile = 10,
  signOut = 11,
};

inline constexpr std::size_t nativeAuthActionCount = 12;

struct NativeAuthInput {
  std::string email;
  SensitiveString password;
  SensitiveString code;
  std::string fullName;
};

// A step's reply; the first alternative is also the default of a step that threw, the last the
// end of a cancellation.
using NativeAuthStepResult = std::variant<InteractiveAuthenticationResult, RestoreSessionResult, SignInResult,
                                          AccountProfileUpdateResult, SignOutResult, std::monostate>;

class INativeAuthValidationPort {
 public:
  virtual ~INativeAuthValidationPort() = default;
  // The service's operation for `action`; the e-mail code steps go to `purpose`'s flow. Throws
  // what the service throws.
  virtual NativeAuthStepResult runStep(NativeAuthAction action, NativeAuthInput input, EmailCodePurpose purpose,
                                       std::stop_token stop) = 0;
  virtual void abandonFlow() = 0;
  virtual void discardSession(std::string sessionId) = 0;
};

// The port over the whole service; `service` outlives it.
std::shared_ptr<INativeAuthValidationPort> authenticationValidationPort(IAuthenticationService& service);

}  // namespace murmurquill
