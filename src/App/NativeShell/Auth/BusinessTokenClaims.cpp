#include "App/NativeShell/Auth/BusinessTokenClaims.h"

#include <nlohmann/json.hpp>

#include <cmath>

#include "Services/Foundation/Configuration/ConfigurationProvider.h"
#include "Services/Foundation/Configuration/ServiceSettings.h"
#include "platform/crypto/Base64.h"

namespace murmurquill {

using nlohmann::json;

namespace {

constexpr std::size_t maxTokenCharacters = 32768;
constexpr double maxLifetimeSeconds = 604800;

// A JWT segment: base64url without padding, decoding to JSON ("Invalid JWT encoding" otherwise).
json decodeJwtSegment(std::string_view segment) {
  auto bytes = platform::crypto::decodeBase64Url(segment);
  if (!bytes) throw std::invalid_argument("Invalid JWT encoding");
  return json::parse(bytes.value().view());
}

std::string textMember(const json& object, const char* name) {
  const auto it = object.find(name);
  return it == object.end() ? std::string() : it->get<std::string>();  // a non-string throws
}

std::optional<double> finiteNumber(const json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  const double value = it->get<double>();
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

std::optional<BusinessTokenProfile> businessTokenProfile(std::string_view environment) {
  const bool test = environment == "test";
  if (!test && environment != "production") return std::nullopt;
  BusinessTokenProfile profile;
  profile.environment = std::string(environment);
  profile.templateName =
      readEnvironment("MURMURQUILL_BUSINESS_TOKEN_TEMPLATE", test ? "murmurquill-api-test-v1" : "murmurquill-api-v1");
  profile.issuer = "https://" + loadServiceSettings(environment).authFrontendHost;
  profile.audience =
      readEnvironment("MURMURQUILL_BUSINESS_TOKEN_AUDIENCE", test ? "murmurquill-api:test" : "murmurquill-api:prod");
  profile.tokenUse = readEnvironment("MURMURQUILL_BUSINESS_TOKEN_USE", "murmurquill_api");
  return profile;
}

std::optional<BusinessTokenClaims> checkBusinessTokenClaims(std::string_view token, const BusinessTokenProfile& profile,
                                                            std::string_view expectedUserId) {
  try {
    if (token.size() > maxTokenCharacters || expectedUserId.empty()) return std::nullopt;
    const auto first = token.find('.');
    if (first == std::string_view::npos) return std::nullopt;
    const auto second = token.find('.', first + 1);
    if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) return std::nullopt;
    const std::string_view signature = token.substr(second + 1);
    if (signature.empty() || !platform::crypto::decodeBase64Url(signature)) return std::nullopt;
    const json header = decodeJwtSegment(token.substr(0, first));
    const json claims = decodeJwtSegment(token.substr(first + 1, second - first - 1));
    if (!header.is_object() || !claims.is_object()) return std::nullopt;
    if (textMember(header, "alg") != "RS256") return std::nullopt;
    if (textMember(claims, "iss") != profile.issuer) return std::nullopt;
    if (textMember(claims, "aud") != profile.audience) return std::nullopt;
    if (textMember(claims, "sub") != expectedUserId) return std::nullopt;
    if (textMember(claims, "jti").find_first_not_of(" \t\r\n") == std::string::npos) return std::nullopt;
    if (textMember(claims, "token_use") != profile.tokenUse) return std::nullopt;
    const auto version = claims.find("claims_version");
    if (version == claims.end() || !version->is_number_integer() || version->get<std::int64_t>() != 1) {
      return std::nullopt;
    }
    if (claims.contains("sid")) return std::nullopt;
    const auto iat = finiteNumber(claims, "iat");
    const auto nbf = finiteNumber(claims, "nbf");
    const auto exp = finiteNumber(claims, "exp");
    if (!iat || !nbf || !exp) return std::nullopt;
    if (!(*iat > 0) || !(*exp > *iat) || !(*exp - *iat <= maxLifetimeSeconds) || !(*nbf < *exp)) return std::nullopt;
    return BusinessTokenClaims{*iat, *exp};
  } catch (...) {
    // Claims that do not read are no claims, and the token is refused.
    return std::nullopt;
  }
}

}  // namespace murmurquill
