#include "Services/FeatureFlags/FlagFetchRecords.h"

#include <array>
#include <set>

#include <nlohmann/json.hpp>

#include "Services/FeatureFlags/FlagJsonParsing.h"

namespace murmurquill {

namespace {

constexpr std::array<std::string_view, 4> allowedPropertyKeys{"app_platform", "platform", "app_version",
                                                              "update_channel"};
constexpr std::array<std::string_view, 8> acceptedReasonCodes{
    "condition_match", "no_condition_match",    "no_matching_condition", "out_of_rollout_bound",
    "flag_disabled",   "super_condition_value", "continuity_match",      "holdout_condition_value"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view value) {
  for (const auto item : list) {
    if (item == value) return true;
  }
  return false;
}

// Usable: "enabled" boolean, "variant" absent or null, "reason" absent, null or an object with a
// known string "code".
bool isUsableFlag(const nlohmann::json& flag) {
  const auto enabled = flag.find("enabled");
  if (enabled == flag.end() || !enabled->is_boolean()) return false;
  if (const auto variant = flag.find("variant"); variant != flag.end() && !variant->is_null()) return false;
  if (const auto reason = flag.find("reason"); reason != flag.end() && !reason->is_null()) {
    if (!reason->is_object()) return false;
    const auto code = reason->find("code");
    if (code == reason->end() || !code->is_string()) return false;
    if (!contains(acceptedReasonCodes, code->get_ref<const std::string&>())) return false;
  }
  return true;
}

}  // namespace

bool isConsistentFlagFetchRequest(const FlagFetchRequest& request, std::string_view providerFingerprint) {
  if (request.distinctId.empty() || request.distinctId.size() > 256) return false;
  if (request.identity.projectFingerprint != providerFingerprint) return false;
  if (!isFlagIdentifier(request.identity.environmentId)) return false;
  if (request.flagKeys.empty() || request.flagKeys.size() > maxFeatureFlags) return false;
  if (request.personProperties.size() > 4) return false;
  std::set<std::string_view> keys;
  for (const auto& key : request.flagKeys) {
    if (!key.starts_with("windows-") || !isFlagIdentifier(key) || !keys.insert(key).second) return false;
  }
  for (const auto& [name, value] : request.personProperties) {
    if (!contains(allowedPropertyKeys, name) || value.size() > 128) return false;
  }
  const FlagCacheIdentity expected =
      makeFlagCacheIdentity(request.identity.environmentId, std::string(providerFingerprint), request.identity.scope,
                            request.distinctId, request.personProperties);
  return expected == request.identity;
}

std::string encodeFlagRequestBody(const FlagFetchRequest& request, std::string_view apiKey) {
  nlohmann::json properties = nlohmann::json::object();
  for (const auto& [name, value] : request.personProperties) properties[name] = value;
  nlohmann::json body = nlohmann::json::object();
  body["api_key"] = std::string(apiKey);
  body["distinct_id"] = request.distinctId;
  body["person_properties"] = std::move(properties);
  return body.dump();
}

FlagFetchResult decode(std::string_view body, const std::vector<std::string>& requestedKeys) {
  const auto invalid = FlagFetchResult::failedWith(FlagFetchFailure::invalidResponse);
  try {
    if (body.size() > maxFlagResponseBytes) return invalid;
    const auto parsed = flags_detail::parseStrictJson(body);
    if (!parsed || !parsed->is_object()) return invalid;
    const nlohmann::json& root = *parsed;

    if (const auto quota = root.find("quotaLimited"); quota != root.end()) {
      if (!quota->is_array()) return invalid;
      bool limited = false;
      for (const auto& element : *quota) {
        if (!element.is_string()) return invalid;
        if (element.get_ref<const std::string&>() == "feature_flags") limited = true;
      }
      if (limited) return FlagFetchResult::failedWith(FlagFetchFailure::quotaLimited);
    }
    const auto flags = root.find("flags");
    if (flags == root.end() || !flags->is_object()) return invalid;
    const auto errors = root.find("errorsWhileComputingFlags");
    if (errors == root.end() || !errors->is_boolean()) return invalid;
    bool partial = errors->get<bool>();

    FlagFetchResult result;
    for (const auto& key : requestedKeys) {
      const auto flag = flags->find(key);
      if (flag == flags->end()) continue;
      if (!flag->is_object()) return invalid;
      const auto ownKey = flag->find("key");
      if (ownKey == flag->end() || !ownKey->is_string() || ownKey->get_ref<const std::string&>() != key) return invalid;
      if (isUsableFlag(*flag)) {
        result.entries.push_back({key, flag->at("enabled").get<bool>()});
      } else {
        partial = true;
      }
    }
    if (partial && result.entries.empty()) return invalid;
    result.status = partial ? FlagFetchStatus::partial : FlagFetchStatus::complete;
    result.failure = FlagFetchFailure::none;
    return result;
  } catch (...) {
    // Anything that stops the reading makes the reply invalid, which the caller is told.
    return invalid;
  }
}

}  // namespace murmurquill
