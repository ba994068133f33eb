/*
 * Cuts a text into the tokens of the word diff. The text is first divided at grapheme boundaries,
 * then each cluster is classed by its first code point, and neighbouring word or space clusters
 * are merged into one view. The same table serves segmentation and classification, so both take
 * the same branch.
 */
#include "Services/Foundation/Text/DiffTokens.h"

#include "Services/Foundation/Text/UnicodeText.h"

namespace murmurquill {
namespace {

bool isCjkSeparate(char32_t cp) {
  return (cp >= 0x3400 && cp <= 0x9FFF) || (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0x3040 && cp <= 0x30FF) ||
         (cp >= 0xAC00 && cp <= 0xD7AF) || (cp >= 0x20000 && cp <= 0x2CEAF);
}

}  // namespace

DiffTokenClass classifyDiffGrapheme(std::u16string_view cluster) {
  return classifyDiffGrapheme(cluster, icuFunctions());
}

DiffTokenClass classifyDiffGrapheme(std::u16string_view cluster, const IcuFunctions& icu) {
  const char32_t cp = firstCodePoint(cluster);
  if (isUnicodeWhiteSpace(cp, icu)) return DiffTokenClass::space;
  // Must come before the alphanumeric test, which is also true for ideographs such as U+4E2D and
  // would join a whole run of them into one word.
  if (isCjkSeparate(cp)) return DiffTokenClass::separate;
  if (isAlphanumeric(cp, icu) || cp == 0x0027 || cp == 0x005F || cp == 0x2019) return DiffTokenClass::word;
  return DiffTokenClass::separate;
}

std::vector<std::u16string_view> splitDiffTokens(std::u16string_view text) {
  return splitDiffTokens(text, icuFunctions());
}

std::vector<std::u16string_view> splitDiffTokens(std::u16string_view text, const IcuFunctions& icu) {
  std::vector<std::u16string_view> tokens;
  if (text.empty()) return tokens;
  const auto boundaries = graphemeBoundaries(text, icu);
  DiffTokenClass previous = DiffTokenClass::separate;
  std::size_t tokenStart = 0;
  for (std::size_t i = 1; i < boundaries.size(); ++i) {
    const std::size_t start = boundaries[i - 1];
    const std::size_t end = boundaries[i];
    const DiffTokenClass kind = classifyDiffGrapheme(text.substr(start, end - start), icu);
    if (!tokens.empty() && kind != DiffTokenClass::separate && kind == previous) {
      // Widens the last view instead of adding one. In "a  b" the second blank turns the token at
      // 1 from length 1 into length 2; tokenStart stays at 1.
      tokens.back() = text.substr(tokenStart, end - tokenStart);
    } else {
      tokenStart = start;
      tokens.push_back(text.substr(start, end - start));
    }
    previous = kind;
  }
  return tokens;
}

}  // namespace murmurquill
