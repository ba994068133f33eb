/*
 * Classifies single code points and checks or decodes UTF-16 text. The overloads without a table
 * pass on the process table from icuFunctions(). With a bound table the class tests ask ICU;
 * without one, white space and alphanumeric tests use the platform's character types, while the
 * format and word tests throw. The two UTF-16 functions at the end need no table.
 */
#include "Services/Foundation/Text/UnicodeText.h"

#include "Services/Foundation/Text/UnicodeLimits.h"
#include "platform/unicode/CharacterTypes.h"

#include <stdexcept>

namespace murmurquill {
namespace {

platform::unicode::icu::UChar32 asIcu(char32_t codePoint) {
  return static_cast<platform::unicode::icu::UChar32>(codePoint);
}

}  // namespace

bool isUnicodeWhiteSpace(char32_t codePoint) { return isUnicodeWhiteSpace(codePoint, icuFunctions()); }

bool isUnicodeWhiteSpace(char32_t codePoint, const IcuFunctions& icu) {
  if (icu.bound()) return icu.uIsUWhiteSpace(asIcu(codePoint)) != 0;
  // The platform lookup takes a single UTF-16 unit. Without this test the cast would cut U+1D400
  // to U+D400, a hangul syllable, and answer for the wrong character.
  if (codePoint > 0xFFFF) return false;
  return (platform::unicode::characterType1(static_cast<char16_t>(codePoint)) & platform::unicode::ctype1::space) != 0;
}

bool isAlphanumeric(char32_t codePoint) { return isAlphanumeric(codePoint, icuFunctions()); }

bool isAlphanumeric(char32_t codePoint, const IcuFunctions& icu) {
  if (icu.bound()) return icu.uIsalnum(asIcu(codePoint)) != 0;
  if (codePoint > 0xFFFF) return false;
  const auto type = platform::unicode::characterType1(static_cast<char16_t>(codePoint));
  return (type & (platform::unicode::ctype1::alpha | platform::unicode::ctype1::digit)) != 0;
}

bool isFormatCharacter(char32_t codePoint) { return isFormatCharacter(codePoint, icuFunctions()); }

bool isFormatCharacter(char32_t codePoint, const IcuFunctions& icu) {
  if (!icu.bound()) throw std::runtime_error(kUnicodeUnavailable);
  return icu.uCharType(asIcu(codePoint)) == platform::unicode::icu::kCharTypeFormat;
}

bool isWordCharacter(char32_t codePoint) { return isWordCharacter(codePoint, icuFunctions()); }

bool isWordCharacter(char32_t codePoint, const IcuFunctions& icu) {
  if (!icu.bound()) throw std::runtime_error(kUnicodeUnavailable);
  const auto cp = asIcu(codePoint);
  // One match is enough: U+00BD passes by its numeric type, U+0301 as a non-spacing mark.
  return icu.uHasBinaryProperty(cp, platform::unicode::icu::kPropertyAlphabetic) != 0 ||
         icu.uGetIntPropertyValue(cp, platform::unicode::icu::kPropertyNumericType) != 0 ||
         icu.uCharType(cp) == platform::unicode::icu::kCharTypeNonSpacingMark;
}

bool isWellFormedUtf16(std::u16string_view text) noexcept {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit >= 0xDC00 && unit <= 0xDFFF) return false;  // low surrogate without a high one
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      // Steps over the low half just checked; the next round would otherwise reject it as
      // unpaired.
      ++i;
    }
  }
  return true;
}

char32_t firstCodePoint(std::u16string_view text) noexcept {
  if (text.empty()) return 0;
  const char16_t lead = text[0];
  if (lead >= 0xD800 && lead <= 0xDBFF && text.size() > 1 && text[1] >= 0xDC00 && text[1] <= 0xDFFF) {
    // For D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    return 0x10000 + ((static_cast<char32_t>(lead) - 0xD800) << 10) + (text[1] - 0xDC00);
  }
  // An unpaired surrogate comes back as its own value, so a result need not be a valid character.
  return lead;
}

}  // namespace murmurquill
