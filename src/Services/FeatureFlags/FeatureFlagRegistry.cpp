/*
 * Validates the table of feature flags and derives the digests that tell one set of cached flag
 * values from another. The constructor checks the whole definition list before storing it, so the
 * query methods can scan it without repeating any check. Identities come from hashing JSON text,
 * which makes the order and type of each hashed value part of the result: reordering an array or
 * turning a number into a string changes the digests and no longer matches stored ones.
 */
#include "Services/FeatureFlags/FeatureFlagRegistry.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "Services/Foundation/Text/Digest.h"

namespace murmurquill {

namespace {

// nlohmann's compact dump is the canonical text: std::map orders members by key bytes, the
// short escapes and lowercase \u00xx are the library's, and invalid UTF-8 throws.
std::string canonicalDigest(const nlohmann::json& value) { return sha256Hex(value.dump()); }

bool isValidDefinitionShape(const FeatureFlagDefinition& d) {
  if (!isFlagIdentifier(d.key)) return false;
  if (!isFlagIdentifier(d.remoteKey) || !d.remoteKey.starts_with("windows-")) return false;
  if (d.compatibilityVersion == 0) return false;
  // The enums are compared as integers because a cast can give them a value that has no
  // enumerator, such as static_cast<FlagScope>(2).
  const auto scope = static_cast<std::uint32_t>(d.scope);
  const auto mode = static_cast<std::uint32_t>(d.startupMode);
  if (scope > 1) return false;
  if (mode > 1) return false;
  if (mode == 1 && scope != 0) return false;
  return true;
}

}  // namespace

FeatureFlagRegistry::FeatureFlagRegistry(std::vector<FeatureFlagDefinition> definitions) {
  if (definitions.size() > maxFeatureFlags) throw std::invalid_argument("Too many feature flags");
  std::set<std::string> keys;
  std::set<std::string> remoteKeys;
  for (const auto& d : definitions) {
    // The checks short-circuit, so a key enters a set only after its shape has passed. Keys and
    // remote keys have separate sets: one flag's key may equal another flag's remote key.
    if (!isValidDefinitionShape(d) || !keys.insert(d.key).second || !remoteKeys.insert(d.remoteKey).second) {
      throw std::invalid_argument("Invalid feature flag registry");
    }
  }
  definitions_ = std::move(definitions);
}

bool FeatureFlagRegistry::hasScope(FlagScope scope) const noexcept {
  return std::any_of(definitions_.begin(), definitions_.end(), [&](const auto& d) { return d.scope == scope; });
}

bool FeatureFlagRegistry::awaitsCacheAtStart() const noexcept {
  return std::any_of(definitions_.begin(), definitions_.end(),
                     [](const auto& d) { return d.startupMode == FlagStartupMode::awaitCache; });
}

FeatureFlagRegistry knownFeatureFlags() {
  std::vector<FeatureFlagDefinition> definitions;
  // The fields are positional: key, remote key, scope, startup mode, default value, compatibility
  // version.
  definitions.push_back({"windows-desktop-browser-auth", "windows-desktop-browser-auth", FlagScope::installation,
                         FlagStartupMode::noWait, false, 1});
  definitions.push_back({"windows-notes", "windows-notes", FlagScope::account, FlagStartupMode::noWait, false, 1});
  return FeatureFlagRegistry(std::move(definitions));
}

bool isFlagIdentifier(std::string_view text) noexcept {
  if (text.empty() || text.size() > 128) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
  });
}

bool isSha256HexDigest(std::string_view text) noexcept {
  if (text.size() != 64) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The length test must come before substr(3), which would throw on a shorter text and end the
// program in a noexcept function. 67 is the 3 bytes of "v1:" plus 64 digits.
bool isValidFlagCacheIdentity(const FlagCacheIdentity& identity) noexcept {
  const std::string_view context = identity.evaluationContextFingerprint;
  return isFlagIdentifier(identity.environmentId) && isSha256HexDigest(identity.projectFingerprint) &&
         isSha256HexDigest(identity.scopeKey) && static_cast<std::uint32_t>(identity.scope) <= 1 &&
         context.size() == 67 && context.starts_with("v1:") && isSha256HexDigest(context.substr(3));
}

std::string projectFingerprint(const FlagProjectConfiguration& configuration) {
  // Host first, then the key.
  return canonicalDigest(nlohmann::json::array({configuration.host, configuration.apiKey}));
}

FlagCacheIdentity makeFlagCacheIdentity(std::string environmentId, std::string fingerprint, FlagScope scope,
                                        const std::string& distinctId, const FlagPersonProperties& personProperties) {
  FlagCacheIdentity identity;
  // Both digests are taken before environmentId and fingerprint are moved into the identity below;
  // hashing after the moves would read emptied strings. The person properties are not part of this
  // key, so changing them alters just the evaluation context fingerprint.
  identity.scopeKey = canonicalDigest(nlohmann::json::array(
      {"murmurquill/flags/v1", environmentId, fingerprint, static_cast<std::uint32_t>(scope), distinctId}));
  nlohmann::json properties = nlohmann::json::object();
  for (const auto& [name, value] : personProperties) properties[name] = value;
  nlohmann::json context = nlohmann::json::object();
  context["properties"] = std::move(properties);
  context["version"] = 1;
  identity.evaluationContextFingerprint = "v1:" + canonicalDigest(context);
  identity.environmentId = std::move(environmentId);
  identity.projectFingerprint = std::move(fingerprint);
  identity.scope = scope;
  return identity;
}

}  // namespace murmurquill
