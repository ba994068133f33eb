#pragma once
// The business token for the backend API: which tokens this environment accepts, and the check of
// a token's header and claims before it is adopted (freshly issued or restored from its file).
//
// The signature is not verified here (the backend does): the check keeps the application from
// caching a token of another user, environment or purpose, or with an implausible lifetime. The
// signature segment must still be base64url, because the token goes into the "Authorization:
// Bearer" header of every backend request.

#include <optional>
#include <string>
#include <string_view>

namespace murmurquill {

struct BusinessTokenProfile {
  std::string environment;
  std::string templateName;  // the sign-in service's token template for API tokens
  std::string issuer;        // "https://" + the environment's sign-in frontend host (`authFrontendHost`)
  std::string audience;
  std::string tokenUse;  // the "token_use" claim the template writes
};

// "production" and "test" (exact); nothing for any other name. Template, audience and token use are
// settings (MURMURQUILL_BUSINESS_TOKEN_TEMPLATE, MURMURQUILL_BUSINESS_TOKEN_AUDIENCE,
// MURMURQUILL_BUSINESS_TOKEN_USE) whose defaults are "murmurquill-api-v1" / "murmurquill-api-test-v1",
// "murmurquill-api:prod" / "murmurquill-api:test" and "murmurquill_api".
std::optional<BusinessTokenProfile> businessTokenProfile(std::string_view environment);

struct BusinessTokenClaims {
  double issuedAt = 0;   // "iat", Unix seconds
  double expiresAt = 0;  // "exp", Unix seconds
};

// No value unless: at most 32768 characters and a non-empty expected user; three "."-separated
// segments, the signature non-empty base64url; header and claims base64url JSON objects; "alg"
// "RS256"; "iss", "aud" as the profile's; "sub" the expected user; "jti" with a non-blank
// character; "token_use" the profile's; "claims_version" the integer 1; no "sid"; "iat", "nbf",
// "exp" finite numbers with iat > 0, exp > iat, exp - iat <= 604800 and nbf < exp. Never throws.
std::optional<BusinessTokenClaims> checkBusinessTokenClaims(std::string_view token, const BusinessTokenProfile& profile,
                                                            std::string_view expectedUserId);

}  // namespace murmurquill
