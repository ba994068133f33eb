#pragma once
// The numeric ids the stand-in backend reads from request paths.

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>

namespace murmurquill::standins {

// The whole of `text` as a decimal id; nullopt when anything else is there or it overflows.
inline std::optional<std::int64_t> parsePathId(std::string_view text) {
  std::int64_t id = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return id;
}

}  // namespace murmurquill::standins
