#pragma once
// Strict parsing of the small JSON documents the flag subsystem reads from disk and from the
// network: no comments, nothing after the root, no item nested deeper than 16 levels (the root
// is level 0), no key repeated within one object.

#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace murmurquill::flags_detail {

inline constexpr int maxFlagJsonDepth = 16;

// The document, or nothing when the text breaks any rule above.
std::optional<nlohmann::json> parseStrictJson(std::string_view text);

}  // namespace murmurquill::flags_detail
