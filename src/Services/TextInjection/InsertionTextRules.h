#pragma once
// Rules that make an inserted transcript fit the text around the caret (spaces before and after,
// the case of the first letter, nothing of the kind beside scripts written without spaces), the
// trimming of trailing punctuation while reading before the caret, and the normalisation of text
// read back from another application before two texts are compared.
//
// Free functions without state; callable from any thread. Views are UTF-16; "unit" is one UTF-16
// code unit. Only decodeReadbackText throws (see there); every other rule treats a failed character
// typing as "no class" and empty input as stated.

#include <optional>
#include <string>
#include <string_view>

namespace murmurquill {

bool isCjkOrSoutheastAsianCharacter(char32_t codePoint);
bool isSpacedWordCharacter(char16_t unit);
bool isLineBreak(char16_t unit);
bool isTerminalPunctuation(char32_t codePoint);
bool isClosingQuoteOrBracket(char32_t codePoint);

std::u16string_view trimTrailingMarks(std::u16string_view text);
std::u16string_view trimTrailingPunctuation(std::u16string_view text);

// The transcript (UTF-8) with one space appended when it ends in a word of a spaced script.
std::string appendTrailingSpace(std::string_view text);
// True when a space placed before the text after the caret stays.
bool followingTextAcceptsSpace(std::u16string_view after);
// True when a space goes before the inserted text; shortens `before` by its trailing marks.
bool needsLeadingSpace(std::u16string_view& before, std::u16string_view after, char16_t firstUnit);
// May prepend a space to `text` and change the case of its first letter. When the case decision
// runs, `before` is left trimmed of its trailing punctuation.
void adaptInsertionToContext(std::u16string& text, std::u16string_view& before, std::u16string_view after);

// NFC, format characters and U+0000 dropped (bidirectional controls and joiners kept), runs of white
// space collapsed to one space and trimmed at both ends. Throws std::invalid_argument
// "Invalid UTF-16 readback text" for an unpaired surrogate, and the errors of normalizeNfc and
// isFormatCharacter when the Unicode services are missing or fail.
std::u16string decodeReadbackText(std::u16string_view text);

// Texts equal when CR LF, a lone CR and a lone LF count as the same line break, and a no-break
// space (U+00A0) as the space typed there: a browser's field keeps a typed space that its page
// would collapse (at the end of the text, or beside another space) as a no-break space, and reads
// it back so over the accessibility bus.
bool equalByLineBreakForm(std::u16string_view a, std::u16string_view b);
// The text without one trailing line break (CR LF, CR or LF), when it has one and is longer than it.
std::optional<std::u16string_view> withoutTrailingLineBreak(std::u16string_view text);
// Strict UTF-8 to UTF-16: empty for empty input, nothing for invalid input.
std::optional<std::u16string> utf8ToUtf16Optional(std::string_view text);

}  // namespace murmurquill
