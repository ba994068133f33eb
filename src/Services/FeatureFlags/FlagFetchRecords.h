#pragma once
// What the flag service asks the remote provider and what it gets back, and the wire format of
// the flag evaluation endpoint: the request body and the strict decoding of the answer.
// Free of threads and I/O.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Services/FeatureFlags/FeatureFlagRegistry.h"

namespace murmurquill {

struct FlagFetchRequest {
  FlagCacheIdentity identity;
  std::string distinctId;                 // 1 to 256 bytes
  FlagPersonProperties personProperties;  // at most 4 known keys, values <= 128 bytes
  std::vector<std::string> flagKeys;      // 1 to 128 remote keys, "windows-" prefixed, unique
};

enum class FlagFetchStatus : std::uint32_t { complete = 0, partial = 1, failed = 2 };

enum class FlagFetchFailure : std::uint32_t {
  none = 0,
  network = 1,
  timeout = 2,
  httpStatus = 3,
  invalidResponse = 4,
  quotaLimited = 5,
  cancelled = 6,
};

struct FlagFetchEntry {
  std::string key;
  bool enabled = false;
  friend bool operator==(const FlagFetchEntry&, const FlagFetchEntry&) = default;
};

struct FlagFetchResult {
  FlagFetchStatus status = FlagFetchStatus::failed;
  FlagFetchFailure failure = FlagFetchFailure::none;
  std::vector<FlagFetchEntry> entries;

  static FlagFetchResult failedWith(FlagFetchFailure failure) { return {FlagFetchStatus::failed, failure, {}}; }
};

inline constexpr std::size_t maxFlagResponseBytes = 262144;

// Whether the request keeps every rule the provider enforces before sending, including that its
// identity is the one computed from its own fields with `providerFingerprint`. Throws only what
// the identity digest throws (text that is not valid UTF-8).
bool isConsistentFlagFetchRequest(const FlagFetchRequest& request, std::string_view providerFingerprint);

// The compact JSON body {"api_key":…,"distinct_id":…,"person_properties":{…}}. Throws on text
// that is not valid UTF-8.
std::string encodeFlagRequestBody(const FlagFetchRequest& request, std::string_view apiKey);

// Decodes a 200 answer. Never throws; every problem becomes failed/invalidResponse or
// failed/quotaLimited.
FlagFetchResult decode(std::string_view body, const std::vector<std::string>& requestedKeys);

}  // namespace murmurquill
