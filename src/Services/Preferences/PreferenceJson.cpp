#include "Services/Preferences/PreferenceJson.h"

namespace murmurquill::preferences_detail {

std::optional<nlohmann::json> parseStrictJson(std::string_view text) noexcept {
  try {
    nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), nullptr,
                                                 /*allow_exceptions=*/false,
                                                 /*ignore_comments=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
  } catch (...) {
    // Whatever stops the parse makes the text unreadable, which the caller is told.
    return std::nullopt;
  }
}

std::string dumpCompact(const nlohmann::json& value) {
  return value.dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::strict);
}

}  // namespace murmurquill::preferences_detail
