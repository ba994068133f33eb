// Replies of the sign-in page to the authentication service's calls over the page bridge, read as
// the service reads them: every operation is answered with the same reply. A reply of the wrong
// shape may fail an operation with the JSON library's error (its callers turn that into the
// operation's failure) or, for a token, with the token provider's network error; anything else
// leaving the service, and any memory or undefined-behaviour fault, is a finding.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "Services/Authentication/ClerkJsAuthenticationService.h"

namespace {

using nlohmann::json;
using namespace murmurquill;

class ReplyingBridge final : public IClerkJsBridge {
 public:
  explicit ReplyingBridge(std::optional<json> reply) : reply_(std::move(reply)) {}
  std::optional<json> call(std::string_view, const json&, std::stop_token) override { return reply_; }

 private:
  std::optional<json> reply_;
};

template <typename Operation>
void expectOnlyDeclaredFailures(Operation operation) {
  try {
    operation();
  } catch (const json::exception&) {
  } catch (const AccessTokenNetworkError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<json> reply = json::parse(text, nullptr, false);
  if (reply->is_discarded()) reply.reset();
  ReplyingBridge bridge(reply);
  ClerkJsAuthenticationService service(bridge);
  const auto secret = [] { return SensitiveString(std::string_view("secret")); };
  expectOnlyDeclaredFailures([&] { (void)service.signInWithBrowser({}); });
  expectOnlyDeclaredFailures([&] { (void)service.restoreSession({}); });
  expectOnlyDeclaredFailures([&] {
    (void)service.signInWithPassword(SignInCredentials{"a@example.com", secret()}, {});
  });
  expectOnlyDeclaredFailures([&] { (void)service.signInWithGoogle({}); });
  expectOnlyDeclaredFailures([&] { (void)service.resolveEmailAuthRoute("a@example.com", {}); });
  expectOnlyDeclaredFailures([&] {
    (void)service.signUpWithEmail(SignUpRequest{"a@example.com", secret(), "Ada L"}, {});
  });
  expectOnlyDeclaredFailures([&] { (void)service.beginEmailCodeSignIn("a@example.com", {}); });
  expectOnlyDeclaredFailures([&] { (void)service.beginPasswordReset("a@example.com", {}); });
  expectOnlyDeclaredFailures([&] { (void)service.verifyEmailCode(EmailCodePurpose::signIn, secret(), {}); });
  expectOnlyDeclaredFailures([&] { (void)service.resendEmailCode(EmailCodePurpose::signUp, {}); });
  expectOnlyDeclaredFailures([&] { (void)service.verifySecondFactor(secret(), {}); });
  expectOnlyDeclaredFailures([&] { (void)service.setNewPassword(secret(), {}); });
  expectOnlyDeclaredFailures([&] { service.abandonFlow({}); });
  expectOnlyDeclaredFailures([&] { (void)service.signOut({}); });
  expectOnlyDeclaredFailures([&] { (void)service.updateProfile(AccountProfileUpdate{"Ada", "L", std::nullopt}, {}); });
  expectOnlyDeclaredFailures([&] { service.discardSession("sess_1", {}); });
  expectOnlyDeclaredFailures([&] { (void)service.getToken(); });
  expectOnlyDeclaredFailures([&] { (void)service.recoverRejectedToken(1); });
  expectOnlyDeclaredFailures([&] { (void)service.confirmRejectedToken(1); });
  return 0;
}
