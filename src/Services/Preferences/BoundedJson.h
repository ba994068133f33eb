#pragma once
// Strict JSON with the preference file's bounds: nothing deeper than 16 containers and no object
// holding a key twice (byte for byte). Internal to this area; only .cpp files include it.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace murmurquill::preferences_detail {

inline constexpr int maxBoundedJsonDepth = 16;

// Nothing when the text is not strict JSON or breaks a bound. Never throws.
std::optional<nlohmann::json> parseBoundedJson(const std::string& text) noexcept;

}  // namespace murmurquill::preferences_detail
