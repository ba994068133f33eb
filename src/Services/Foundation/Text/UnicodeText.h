#pragma once
// Unicode text services: grapheme segmentation, lower-casing, NFC normalisation and character
// classes over UTF-16 text, backed by the system's ICU.
//
// 1. Texts are UTF-16; positions and lengths count UTF-16 code units; a code point is a char32_t.
// 2. Segmentation never refuses for want of ICU: without it a simplified built-in rule set
//    (`fallbackGraphemeBoundaries`) is used. `isUnicodeWhiteSpace` and `isAlphanumeric` fall back to
//    the built-in character types (BMP only; false above U+FFFF).
// 3. The other operations need ICU and throw std::runtime_error "System Unicode capability
//    unavailable" without it. Other failures: std::runtime_error "Unicode grapheme iterator failed",
//    "Unicode lowercase failed", "Unicode NFC initialization failed", "Unicode NFC normalization
//    failed"; std::length_error "Text exceeds Unicode API limit" for texts longer than
//    2,147,483,647 units. Callers that can do without an operation check
//    `isUnicodeServiceAvailable` first or catch the error.
// 4. Every function may be called from any thread. A segmentation call with the process-wide table
//    reuses its thread's character-break iterator when ICU can point one at another text (each
//    thread parks one between calls; a nested call opens its own); other calls, and every
//    `openGraphemeIterator`, open and close their own. The overloads taking an `IcuFunctions` use
//    that table instead of the process-wide one (`icuFunctions()`), so tests can run both branches
//    in one process.

#include "Services/Foundation/Text/IcuFunctions.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace murmurquill {

// True when the process-wide ICU table is bound.
bool isUnicodeServiceAvailable();

// An owning handle of an ICU character-break iterator over a text; the text must outlive it (the
// table it came from need not: the handle keeps the library and its entry points). Closed with the
// library's close entry point when destroyed. Move-only; used by one thread at a time.
class GraphemeIterator {
 public:
  GraphemeIterator(GraphemeIterator&& other) noexcept;
  GraphemeIterator& operator=(GraphemeIterator&& other) noexcept;
  GraphemeIterator(const GraphemeIterator&) = delete;
  GraphemeIterator& operator=(const GraphemeIterator&) = delete;
  ~GraphemeIterator();

  // ICU's boundary moves; each returns the new position or -1 (the end marker).
  std::int32_t first();
  std::int32_t next();
  std::int32_t last();
  std::int32_t previous();

 private:
  friend GraphemeIterator openGraphemeIterator(std::u16string_view, const IcuFunctions&);
  GraphemeIterator(const IcuFunctions& icu, platform::unicode::icu::UBreakIterator* iterator) noexcept;
  void close() noexcept;

  std::shared_ptr<const platform::unicode::icu::IcuLibrary> module_;
  platform::unicode::icu::UbrkCloseFn close_ = nullptr;
  platform::unicode::icu::UbrkFirstFn first_ = nullptr;
  platform::unicode::icu::UbrkNextFn next_ = nullptr;
  platform::unicode::icu::UbrkLastFn last_ = nullptr;
  platform::unicode::icu::UbrkPreviousFn previous_ = nullptr;
  platform::unicode::icu::UBreakIterator* iterator_ = nullptr;
};

GraphemeIterator openGraphemeIterator(std::u16string_view text);
GraphemeIterator openGraphemeIterator(std::u16string_view text, const IcuFunctions& icu);

// Ascending cluster boundaries: first 0, last the text length ({0} for an empty text).
std::vector<std::size_t> graphemeBoundaries(std::u16string_view text);
std::vector<std::size_t> graphemeBoundaries(std::u16string_view text, const IcuFunctions& icu);

// One view per grapheme cluster, in order, between consecutive boundaries; none for an empty text.
std::vector<std::u16string_view> graphemeClusters(std::u16string_view text);
std::vector<std::u16string_view> graphemeClusters(std::u16string_view text, const IcuFunctions& icu);

// The text up to the end of its first `count` clusters (the whole text when it has fewer).
std::u16string leadingGraphemes(std::u16string_view text, std::size_t count);
std::u16string leadingGraphemes(std::u16string_view text, std::size_t count, const IcuFunctions& icu);

// The text from the start of its last `count` clusters (the whole text when it has fewer).
std::u16string trailingGraphemes(std::u16string_view text, std::size_t count);
std::u16string trailingGraphemes(std::u16string_view text, std::size_t count, const IcuFunctions& icu);

// The simplified segmentation used without ICU (see the .cpp for its rules).
std::vector<std::size_t> fallbackGraphemeBoundaries(std::u16string_view text);

// The text lower-cased with the root locale's rules (no language tailoring).
std::u16string toLowercase(std::u16string_view text);
std::u16string toLowercase(std::u16string_view text, const IcuFunctions& icu);

// The text in Normalization Form C.
std::u16string normalizeNfc(std::u16string_view text);
std::u16string normalizeNfc(std::u16string_view text, const IcuFunctions& icu);

// White_Space; without ICU the built-in type table (false above U+FFFF).
bool isUnicodeWhiteSpace(char32_t codePoint);
bool isUnicodeWhiteSpace(char32_t codePoint, const IcuFunctions& icu);

// Letter or decimal digit; without ICU the built-in type table (false above U+FFFF).
bool isAlphanumeric(char32_t codePoint);
bool isAlphanumeric(char32_t codePoint, const IcuFunctions& icu);

// General category Cf. Needs ICU.
bool isFormatCharacter(char32_t codePoint);
bool isFormatCharacter(char32_t codePoint, const IcuFunctions& icu);

// Alphabetic, or a numeric type other than none, or a non-spacing mark. Needs ICU.
bool isWordCharacter(char32_t codePoint);
bool isWordCharacter(char32_t codePoint, const IcuFunctions& icu);

// True when no surrogate is unpaired (an empty text is well-formed). Needs no ICU.
bool isWellFormedUtf16(std::u16string_view text) noexcept;

// 0 for an empty text; the combined code point of a leading surrogate pair; else the first unit
// (an unpaired surrogate is returned as it is). Needs no ICU.
char32_t firstCodePoint(std::u16string_view text) noexcept;

}  // namespace murmurquill
