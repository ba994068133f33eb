#pragma once
// JSON helpers shared by the preference definitions and the file store. Internal to this area:
// only .cpp files include it, so the JSON library stays out of the public headers.

#include <nlohmann/json.hpp>

#include <any>
#include <optional>
#include <string>
#include <string_view>

namespace murmurquill::preferences_detail {

// One strict JSON document (no comments, nothing but white space after the value, valid UTF-8);
// nothing when the text does not parse. Never throws.
std::optional<nlohmann::json> parseStrictJson(std::string_view text) noexcept;

// The JSON literal true or false; nothing for any other text.
inline std::optional<bool> parseStrictBoolean(std::string_view text) noexcept {
  auto parsed = parseStrictJson(text);
  if (!parsed || !parsed->is_boolean()) return std::nullopt;
  return parsed->get<bool>();
}

inline std::string booleanText(bool value) { return value ? "true" : "false"; }

// Compact text: no indentation or spaces, members in ascending byte order, non-ASCII characters as
// raw UTF-8. Throws nlohmann::json::type_error for strings that are not valid UTF-8.
std::string dumpCompact(const nlohmann::json& value);

// True for a JSON number written without fraction or exponent.
inline bool isJsonInteger(const nlohmann::json& value) { return value.is_number_integer(); }

template <typename T>
const T* anyAs(const std::any* value) noexcept {
  return value == nullptr ? nullptr : std::any_cast<T>(value);
}

template <typename T>
std::optional<std::any> copyIfHolds(const std::any* candidate) {
  const T* typed = anyAs<T>(candidate);
  if (typed == nullptr) return std::nullopt;
  return std::any(*typed);
}

template <typename T>
bool typedEquals(const std::any* left, const std::any* right) noexcept {
  const T* a = anyAs<T>(left);
  const T* b = anyAs<T>(right);
  return a != nullptr && b != nullptr && *a == *b;
}

}  // namespace murmurquill::preferences_detail
