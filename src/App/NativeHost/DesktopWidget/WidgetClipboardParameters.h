#pragma once
// Reading the clipboard strip's page parameters. Pure; the page is outside input.
//
// A prompt serial and a binding generation are compared as JSON numbers: an unsigned or
// non-negative integer by value, a floating-point number only when it is exactly that whole
// value (so 7 and 7.0 match 7, 7.5 and -7 never do); anything that is not a number never matches.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace murmurquill {

bool widgetNumberEquals(const nlohmann::json& value, std::uint64_t expected) noexcept;

// A count, serial or id the page sends as any JSON number: a non-negative integer as it is, a
// floating-point one truncated when it is finite, non-negative and below 2^64. Anything else that
// is a number (negative, NaN, infinite, 2^64 and above) is nullopt, for the caller to refuse as
// invalid input; a value that is not a number is the JSON library's type error.
std::optional<std::uint64_t> widgetWholeNumber(const nlohmann::json& value);

// "desktopWidget.selectClip": "expectedBindingGeneration" must be a number (else the JSON
// library's error), then compared with `generation`.
bool selectClipGenerationMatches(const nlohmann::json& params, std::uint64_t generation);
// The required string members ("action", "id"), with the JSON library's errors.
std::string requiredClipboardText(const nlohmann::json& params, const char* key);

}  // namespace murmurquill
