#include "Services/Preferences/BoundedJson.h"

#include <set>
#include <vector>

namespace murmurquill::preferences_detail {

std::optional<nlohmann::json> parseBoundedJson(const std::string& text) noexcept {
  try {
    bool failed = false;
    std::vector<std::set<std::string>> keysByDepth;
    // The parser reports the number of enclosing containers as the depth: 0 for the top-level
    // value, the members' depth for a key, and the container's own depth for its start and end.
    auto callback = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) -> bool {
      if (failed) return false;
      if (depth > maxBoundedJsonDepth) {
        failed = true;
        return false;
      }
      const auto level = static_cast<std::size_t>(depth);
      if (event == nlohmann::json::parse_event_t::object_start) {
        if (keysByDepth.size() < level + 1) keysByDepth.resize(level + 1);
        keysByDepth[level].clear();
      } else if (event == nlohmann::json::parse_event_t::key) {
        if (level == 0 || keysByDepth.size() < level ||
            !keysByDepth[level - 1].insert(parsed.get<std::string>()).second) {
          failed = true;
          return false;
        }
      }
      return true;
    };
    // A parse error comes back as a discarded value rather than an exception: most texts a damaged
    // file gives fail, and a throw for each costs more than the parse.
    nlohmann::json value = nlohmann::json::parse(text, callback, /*allow_exceptions=*/false, /*ignore_comments=*/false);
    if (failed || value.is_discarded()) return std::nullopt;
    return value;
  } catch (...) {
    // Whatever else stops the parse (memory) makes the text unreadable, which the caller is told.
    return std::nullopt;
  }
}

}  // namespace murmurquill::preferences_detail
