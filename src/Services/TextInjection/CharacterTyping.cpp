#include "Services/TextInjection/CharacterTyping.h"

#include <unicode/uchar.h>

namespace murmurquill::typing {
namespace {
bool isSurrogate(char32_t cp) { return cp >= 0xD800 && cp <= 0xDFFF; }
}  // namespace

std::uint16_t type1(char32_t codePoint) {
  if (isSurrogate(codePoint) || codePoint > 0x10FFFF) return 0;
  const auto cp = static_cast<UChar32>(codePoint);
  std::uint16_t flags = 0;
  if (u_isUWhiteSpace(cp)) flags |= c1::space;
  switch (u_charType(cp)) {
    case U_UPPERCASE_LETTER:
      flags |= c1::upper | c1::alpha;
      break;
    case U_LOWERCASE_LETTER:
      flags |= c1::lower | c1::alpha;
      break;
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
      flags |= c1::alpha;
      break;
    case U_DECIMAL_DIGIT_NUMBER:
      flags |= c1::digit;
      break;
    case U_DASH_PUNCTUATION:
    case U_START_PUNCTUATION:
    case U_END_PUNCTUATION:
    case U_CONNECTOR_PUNCTUATION:
    case U_OTHER_PUNCTUATION:
    case U_INITIAL_PUNCTUATION:
    case U_FINAL_PUNCTUATION:
    case U_MATH_SYMBOL:
    case U_CURRENCY_SYMBOL:
    case U_MODIFIER_SYMBOL:
    case U_OTHER_SYMBOL:
      flags |= c1::punct;
      break;
    default:
      break;
  }
  return flags;
}

std::uint16_t type3(char32_t codePoint) {
  if (isSurrogate(codePoint) || codePoint > 0x10FFFF) return 0;
  const auto cp = static_cast<UChar32>(codePoint);
  std::uint16_t flags = 0;
  const auto category = u_charType(cp);
  if (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK) flags |= c3::nonspacing;
  if (category == U_COMBINING_SPACING_MARK) flags |= c3::vowelMark;
  if ((flags & c3::nonspacing) != 0 && u_hasBinaryProperty(cp, UCHAR_DIACRITIC)) flags |= c3::diacritic;
  return flags;
}

char16_t toUpperUnit(char16_t unit) {
  if (isSurrogate(unit)) return unit;
  const UChar32 mapped = u_toupper(unit);
  return mapped <= 0xFFFF ? static_cast<char16_t>(mapped) : unit;
}

char16_t toLowerUnit(char16_t unit) {
  if (isSurrogate(unit)) return unit;
  const UChar32 mapped = u_tolower(unit);
  return mapped <= 0xFFFF ? static_cast<char16_t>(mapped) : unit;
}

}  // namespace murmurquill::typing
