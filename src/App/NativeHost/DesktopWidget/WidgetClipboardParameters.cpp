#include "App/NativeHost/DesktopWidget/WidgetClipboardParameters.h"

#include <cmath>

namespace murmurquill {

using nlohmann::json;

bool widgetNumberEquals(const json& value, std::uint64_t expected) noexcept {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() == expected;
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    return number >= 0 && static_cast<std::uint64_t>(number) == expected;
  }
  if (value.is_number_float()) {
    const double number = value.get<double>();
    // 2^64 and above, negatives, fractions and NaN name no serial; the cast is exact below 2^64.
    if (!(number >= 0.0) || number >= 18446744073709551616.0 || std::floor(number) != number) return false;
    return static_cast<std::uint64_t>(number) == expected;
  }
  return false;
}

std::optional<std::uint64_t> widgetWholeNumber(const json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    if (number < 0) return std::nullopt;
    return static_cast<std::uint64_t>(number);
  }
  if (!value.is_number_float()) return value.get<std::uint64_t>();  // the library's type error
  const double number = value.get<double>();
  // The comparison is false for NaN; the cast is defined only below 2^64.
  if (!(number >= 0.0) || number >= 18446744073709551616.0) return std::nullopt;
  return static_cast<std::uint64_t>(number);
}

bool selectClipGenerationMatches(const json& params, std::uint64_t generation) {
  const json& value = params.at("expectedBindingGeneration");
  if (!value.is_number()) (void)value.get<double>();  // the library's type error for a non-number
  return widgetNumberEquals(value, generation);
}

std::string requiredClipboardText(const json& params, const char* key) { return params.at(key).get<std::string>(); }

}  // namespace murmurquill
