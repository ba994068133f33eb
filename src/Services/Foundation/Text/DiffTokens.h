#pragma once
// The tokens the word diff compares.

#include "Services/Foundation/Text/IcuFunctions.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace murmurquill {

enum class DiffTokenClass : std::int32_t {
  word = 0,
  space = 1,
  separate = 2,
};

// The class of a grapheme cluster, from its first code point: space when it is white space;
// separate for CJK ideographs (U+3400-9FFF, F900-FAFF, 20000-2CEAF), kana (U+3040-30FF) and hangul
// syllables (U+AC00-D7AF); word for letters and digits and U+0027, U+005F, U+2019; separate
// otherwise.
DiffTokenClass classifyDiffGrapheme(std::u16string_view cluster);
DiffTokenClass classifyDiffGrapheme(std::u16string_view cluster, const IcuFunctions& icu);

// Views into `text`, in order, covering it completely: runs of word clusters, runs of space
// clusters, and each separate cluster alone. An empty text gives no token. Clusters are never
// split. Errors of the segmentation propagate.
std::vector<std::u16string_view> splitDiffTokens(std::u16string_view text);
std::vector<std::u16string_view> splitDiffTokens(std::u16string_view text, const IcuFunctions& icu);

}  // namespace murmurquill
