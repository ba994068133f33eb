#include "Services/FeatureFlags/FlagJsonParsing.h"

#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace murmurquill::flags_detail {

std::optional<nlohmann::json> parseStrictJson(std::string_view text) {
  bool refused = false;
  // Keys seen per open object, indexed by the depth of the keys (object depth + 1).
  std::vector<std::set<std::string>> seen(maxFlagJsonDepth + 2);
  auto callback = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    if (refused) return false;
    if (depth > maxFlagJsonDepth) {
      refused = true;
      return false;
    }
    switch (event) {
      case nlohmann::json::parse_event_t::object_start:
        seen[static_cast<std::size_t>(depth) + 1].clear();
        break;
      case nlohmann::json::parse_event_t::key:
        if (!seen[static_cast<std::size_t>(depth)].insert(parsed.get<std::string>()).second) {
          refused = true;
          return false;
        }
        break;
      default:
        break;
    }
    return true;
  };
  nlohmann::json document = nlohmann::json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/false,
                                                  /*ignore_comments=*/false);
  if (refused || document.is_discarded()) return std::nullopt;
  return document;
}

}  // namespace murmurquill::flags_detail
