/*
 * Turns the desktop's resource text or the screen's width into a whole DPI, and a DPI into a
 * drawing scale, in three functions without shared state.
 */
#include "platform/xdisplay/DisplayScale.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace murmurquill::platform::xdisplay {

std::optional<std::uint32_t> dpiFromResources(std::string_view resources) {
  constexpr std::string_view name = "Xft.dpi:";
  std::size_t start = 0;
  while (start < resources.size()) {
    std::size_t end = resources.find('\n', start);
    if (end == std::string_view::npos) end = resources.size();
    std::string_view line = resources.substr(start, end - start);
    start = end + 1;
    if (!line.starts_with(name)) continue;
    line.remove_prefix(name.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    double value = 0;
    const auto [rest, error] = std::from_chars(line.data(), line.data() + line.size(), value);
    // The first line with the name decides: a bad value ends the search. Text after the number is
    // ignored.
    if (error != std::errc() || rest == line.data()) return std::nullopt;
    // The negated form also refuses NaN, which from_chars can parse and which fails both
    // comparisons.
    if (!(value >= 24 && value <= 960)) return std::nullopt;
    return static_cast<std::uint32_t>(std::lround(value));
  }
  return std::nullopt;
}

std::optional<std::uint32_t> dpiFromScreenSize(std::uint32_t widthPixels, std::uint32_t widthMillimetres) {
  if (widthMillimetres == 0 || widthPixels == 0) return std::nullopt;
  return static_cast<std::uint32_t>(std::lround(widthPixels * 25.4 / widthMillimetres));
}

double scaleForDpi(std::uint32_t dpi) {
  // 110 DPI is 4.58 quarters, rounded to 5, so 1.25.
  const double quarters = std::round(dpi / 96.0 * 4.0) / 4.0;
  return std::max(1.0, quarters);
}

}  // namespace murmurquill::platform::xdisplay
