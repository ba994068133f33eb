#pragma once
// Small pure text functions with which pair capture compares what was inserted with what a field
// holds: word tokens, code points, a character distance, occurrence search that tolerates changed
// white space, context candidates, grapheme-aligned slicing and the removal of other dictations'
// spans. Stateless; any thread.
//
// Texts are UTF-16; positions and lengths count UTF-16 units unless a function says code points or
// tokens. Failures: std::invalid_argument "Invalid UTF-16 Pair text" for an unpaired surrogate,
// std::length_error "Pair text exceeds Unicode API limit" above 2,147,483,647 units,
// std::out_of_range for a start beyond the text, and std::runtime_error "System Unicode
// capability unavailable" from tokenizing without ICU. `decodeReadbackText` (text delivery) is the
// canonical comparison form; `classifyBlankText` (focus) the blank-text classification.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Services/Focus/BlankText.h"
#include "Services/Foundation/Text/IcuFunctions.h"
#include "Services/TextInjection/InsertionTextRules.h"

namespace murmurquill::pairs {

using murmurquill::classifyBlankText;
using murmurquill::decodeReadbackText;

struct TextSpan {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
  std::uint64_t end() const { return start + length; }
  friend bool operator==(const TextSpan&, const TextSpan&) = default;
};

struct PairToken {
  std::u16string text;  // lower-cased
  std::uint64_t start = 0;
  std::uint64_t length = 0;
  friend bool operator==(const PairToken&, const PairToken&) = default;
};

struct MappedText {
  std::u16string text;
  std::vector<TextSpan> source;  // one span of the source text per unit of `text`
};

// Word runs (alphabetic, numeric, non-spacing marks) and single CJK characters, lower-cased.
std::vector<PairToken> tokenizePairText(std::u16string_view text);
std::vector<PairToken> tokenizePairText(std::u16string_view text, const IcuFunctions& icu);
std::vector<std::u16string> pairTokenTexts(std::u16string_view text);
std::vector<char32_t> pairCodePoints(std::u16string_view text, std::uint64_t limit);
// Levenshtein distance of the first 2000 code points of each text's canonical form.
std::uint64_t pairCharDistance(std::u16string_view a, std::u16string_view b);
bool isCjkCodePoint(char32_t codePoint);
bool isSpaceOrZeroWidthSpace(char16_t unit);
// Each run of white space or U+200B becomes one space mapped to the whole run.
MappedText collapseWhitespaceMapped(std::u16string_view text);
// Exact, non-overlapping occurrences; only when there is none, occurrences with white-space runs
// collapsed on both sides, mapped back to the haystack.
std::vector<TextSpan> findOccurrences(std::u16string_view needle, std::u16string_view haystack);
// The stretches of `field` that lie between an occurrence of `pre` and an occurrence of `post`.
std::vector<TextSpan> contextCandidates(std::u16string_view pre, std::u16string_view post, std::u16string_view field);
// n, n/2, n/4, … ending with the first value below 16.
std::vector<std::uint64_t> halvingLengths(std::uint64_t n);
// The text between the grapheme boundaries at or before `from` and at or after `to`.
std::u16string graphemeSlice(std::u16string_view text, std::uint64_t from, std::uint64_t to);
// The needle's only occurrence; nothing when it is empty, absent or occurs again (overlaps count).
std::optional<TextSpan> findUniqueOccurrence(std::u16string_view haystack, std::u16string_view needle);
// The range's text with every span of `spans` cut out.
std::u16string extractExcludingSpans(std::u16string_view text, TextSpan range, std::vector<TextSpan> spans);

}  // namespace murmurquill::pairs
