#pragma once
// A text field's text and selections as another application tells them over the accessibility bus
// (UTF-8 text, offsets in characters), in the UTF-16 units Automation's ranges count.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace murmurquill::platform::uia {

struct FieldTextAndSelections {
  std::u16string text;
  std::vector<std::pair<std::size_t, std::size_t>> selections;  // start, length
};

// Text that is not UTF-8 reads empty. Each range (start, end) is turned round when reversed and
// clamped to the text; empty ranges are dropped. Without any selection left, the caret, when it
// lies in the text, is an empty selection.
FieldTextAndSelections fieldTextFromCharacters(std::string_view utf8, const std::vector<std::pair<int, int>>& ranges,
                                               std::optional<int> caret);

}  // namespace murmurquill::platform::uia
