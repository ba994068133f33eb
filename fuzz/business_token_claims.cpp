// The backend API token the sign-in page issues (and the token file gives back on the next start),
// checked before it is adopted. The input is checked twice: as the token text itself, and as the
// lines "<header JSON>\n<claims JSON>\n<signature>" that this target encodes into a token, so the
// fuzzer reaches the claim rules instead of stopping at the segment encoding. One line is taken as
// the claims (with an RS256 header and a signature), two as header and claims.
//
// The check never throws, and a token it accepts keeps the promises its callers rely on: an issue
// time after 1970, an expiry after the issue time and a lifetime of at most seven days (finite
// numbers, so the expiry clock never reads NaN).

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "App/NativeShell/Auth/BusinessTokenClaims.h"
#include "platform/crypto/Base64.h"

namespace {

using namespace murmurquill;

void checkToken(std::string_view token, const BusinessTokenProfile& profile) {
  const auto claims = checkBusinessTokenClaims(token, profile, "user_1");
  if (!claims) return;
  const double iat = claims->issuedAt;
  const double exp = claims->expiresAt;
  if (!std::isfinite(iat) || !std::isfinite(exp) || !(iat > 0) || !(exp > iat) || !(exp - iat <= 604800)) {
    std::fprintf(stderr, "accepted a token with iat %.17g and exp %.17g\n", iat, exp);
    std::abort();
  }
}

std::string tokenFromLines(std::string_view text) {
  std::string_view header = R"({"alg":"RS256","typ":"JWT"})";
  std::string_view claims = text;
  std::string_view signature = "c2lnbmF0dXJl";
  if (const auto first = text.find('\n'); first != std::string_view::npos) {
    header = text.substr(0, first);
    claims = text.substr(first + 1);
    if (const auto second = claims.find('\n'); second != std::string_view::npos) {
      signature = claims.substr(second + 1);
      claims = claims.substr(0, second);
    }
  }
  return platform::crypto::encodeBase64Url(header) + "." + platform::crypto::encodeBase64Url(claims) + "." +
         std::string(signature);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const BusinessTokenProfile profile = *businessTokenProfile("test");
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  checkToken(text, profile);
  checkToken(tokenFromLines(text), profile);
  return 0;
}
