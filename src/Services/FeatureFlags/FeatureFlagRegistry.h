#pragma once
// The closed list of feature flags this build knows, and the vocabulary shared by the flag
// service, the remote provider and the flag store: the identifier and digest rules and the
// cache identity under which remote values are requested, cached and compared.
//
//  1. A registry is valid by construction (at most 128 flags, identifier-rule keys, remote keys
//     beginning "windows-", unique keys and unique remote keys, compatibility version >= 1,
//     awaitCache only for installation flags) and immutable afterwards.
//  2. `projectFingerprint` and `makeFlagCacheIdentity` are pure; they hash a canonical compact
//     JSON text (members sorted by key bytes) and throw when a text is not valid UTF-8.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace murmurquill {

enum class FlagScope : std::uint32_t { installation = 0, account = 1 };
enum class FlagStartupMode : std::uint32_t { noWait = 0, awaitCache = 1 };

struct FeatureFlagDefinition {
  std::string key;
  std::string remoteKey;
  FlagScope scope = FlagScope::installation;
  FlagStartupMode startupMode = FlagStartupMode::noWait;
  bool defaultValue = false;
  std::uint32_t compatibilityVersion = 1;
};

class FeatureFlagRegistry {
 public:
  // Throws std::invalid_argument "Too many feature flags" or "Invalid feature flag registry".
  explicit FeatureFlagRegistry(std::vector<FeatureFlagDefinition> definitions);

  const std::vector<FeatureFlagDefinition>& definitions() const noexcept { return definitions_; }
  std::size_t size() const noexcept { return definitions_.size(); }
  bool hasScope(FlagScope scope) const noexcept;
  bool awaitsCacheAtStart() const noexcept;

 private:
  std::vector<FeatureFlagDefinition> definitions_;
};

// The registry of this build.
FeatureFlagRegistry knownFeatureFlags();

struct FlagProjectConfiguration {
  std::string apiKey;  // secret: never logged
  std::string host;
};

struct FlagCacheIdentity {
  std::string environmentId;
  std::string projectFingerprint;
  FlagScope scope = FlagScope::installation;
  std::string scopeKey;
  std::string evaluationContextFingerprint;
  friend bool operator==(const FlagCacheIdentity&, const FlagCacheIdentity&) = default;
};

using FlagPersonProperties = std::map<std::string, std::string>;

inline constexpr std::size_t maxFeatureFlags = 128;

// 1 to 128 bytes of ASCII letters, digits, '-' and '.'.
bool isFlagIdentifier(std::string_view text) noexcept;
// Exactly 64 lowercase hexadecimal digits.
bool isSha256HexDigest(std::string_view text) noexcept;
// environmentId identifier, both digests, scope 0/1, "v1:" + digest.
bool isValidFlagCacheIdentity(const FlagCacheIdentity& identity) noexcept;

std::string projectFingerprint(const FlagProjectConfiguration& configuration);

FlagCacheIdentity makeFlagCacheIdentity(std::string environmentId, std::string projectFingerprint, FlagScope scope,
                                        const std::string& distinctId, const FlagPersonProperties& personProperties);

}  // namespace murmurquill
