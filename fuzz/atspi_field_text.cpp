// A field's text and selection ranges as another application tells them over the accessibility
// bus: whatever the text and offsets, every selection lies inside the text, on whole characters.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/uia/AtspiText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace uia = murmurquill::platform::uia;
  // The first bytes are the offsets (pairs of 32-bit numbers, then the caret), the rest the text.
  if (size < 1) return 0;
  const std::size_t count = std::min<std::size_t>(data[0] % 8, (size - 1) / 8);
  std::vector<std::pair<int, int>> ranges;
  std::size_t at = 1;
  for (std::size_t i = 0; i < count; ++i, at += 8) {
    std::int32_t from = 0;
    std::int32_t to = 0;
    std::memcpy(&from, data + at, 4);
    std::memcpy(&to, data + at + 4, 4);
    ranges.emplace_back(from, to);
  }
  std::optional<int> caret;
  if (at + 4 <= size) {
    std::int32_t value = 0;
    std::memcpy(&value, data + at, 4);
    caret = value;
    at += 4;
  }
  const std::string_view text(reinterpret_cast<const char*>(data + at), size - at);
  const auto read = uia::fieldTextFromCharacters(text, ranges, caret);
  for (const auto& [start, length] : read.selections) {
    if (start > read.text.size() || length > read.text.size() - start) std::abort();
    const auto trailing = [&](std::size_t i) {
      return i < read.text.size() && read.text[i] >= 0xDC00 && read.text[i] <= 0xDFFF;
    };
    if (trailing(start) || trailing(start + length)) std::abort();
  }
  return 0;
}
