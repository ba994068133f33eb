#pragma once
// Locale-aware case mapping and searching of UTF-16 text, as the system's national-language
// functions give them.
//
// 1. `lowercaseInvariant` maps each code point on its own (the simple, length-keeping mapping of
//    the invariant locale): "İ" becomes "i", not "i" with a combining dot. Unpaired surrogates are
//    kept as they are.
// 2. `findIgnoringCaseAndAccents` looks for `query` in `text` ignoring letter case and non-spacing
//    marks (so "cafe" finds "Café", decomposed or not). An empty query is found at once; a
//    non-empty query is never found in an empty text. Matching follows the user's default locale
//    (`ScopedLocaleOverride` of LocaleFormat.h pins it in tests).
// 3. `findIgnoringCase` looks for `query` in `text` ignoring letter case only (accents count),
//    with the same empty-text rules and locale.
// 4. Failures are results (nullopt), never exceptions; only memory exhaustion propagates.
// Both functions are thread-safe.

#include <optional>
#include <string>
#include <string_view>

namespace murmurquill::platform {

std::optional<std::u16string> lowercaseInvariant(std::u16string_view text);

// Lower-cases the text in place unit by unit, as the system's buffer lower-casing does: a unit
// whose lower case is not a single non-surrogate unit, and every surrogate, stays as it is, so the
// length and every offset into the text are kept.
void lowercaseUnitsInPlace(std::u16string& text) noexcept;

std::optional<bool> findIgnoringCaseAndAccents(std::u16string_view text, std::u16string_view query);
std::optional<bool> findIgnoringCase(std::u16string_view text, std::u16string_view query);

}  // namespace murmurquill::platform
