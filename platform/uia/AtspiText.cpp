#include "platform/uia/AtspiText.h"

#include <algorithm>

#include "platform/core/Utf.h"

namespace murmurquill::platform::uia {

namespace {

// The UTF-16 offset of each character of `text`, and one more entry for its end.
std::vector<std::size_t> characterOffsets(const std::u16string& text) {
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool trailing =
        text[i] >= 0xDC00 && text[i] <= 0xDFFF && i > 0 && text[i - 1] >= 0xD800 && text[i - 1] <= 0xDBFF;
    if (!trailing) offsets.push_back(i);
  }
  offsets.push_back(text.size());
  return offsets;
}

std::size_t unitsAt(const std::vector<std::size_t>& offsets, int characters) {
  if (characters <= 0) return 0;
  const auto at = static_cast<std::size_t>(characters);
  return at < offsets.size() ? offsets[at] : offsets.back();
}

}  // namespace

FieldTextAndSelections fieldTextFromCharacters(std::string_view utf8, const std::vector<std::pair<int, int>>& ranges,
                                               std::optional<int> caret) {
  FieldTextAndSelections out;
  out.text = utf8ToUtf16(utf8).value_or(std::u16string());
  const auto offsets = characterOffsets(out.text);
  for (const auto& [from, to] : ranges) {
    const auto start = unitsAt(offsets, std::min(from, to));
    const auto end = unitsAt(offsets, std::max(from, to));
    if (end > start) out.selections.emplace_back(start, end - start);
  }
  const auto characters = static_cast<long long>(offsets.size()) - 1;
  if (out.selections.empty() && caret && *caret >= 0 && *caret <= characters)
    out.selections.emplace_back(unitsAt(offsets, *caret), 0);
  return out;
}

}  // namespace murmurquill::platform::uia
