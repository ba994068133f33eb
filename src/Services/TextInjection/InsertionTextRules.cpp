#include "Services/TextInjection/InsertionTextRules.h"

#include <array>
#include <stdexcept>

#include "Services/Foundation/Text/UnicodeText.h"
#include "Services/TextInjection/CharacterTyping.h"
#include "platform/core/Utf.h"

namespace murmurquill {
namespace {

bool isHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// The code point that ends at `end` (exclusive) and where it starts.
struct CodePointAt {
  char32_t value = 0;
  std::size_t start = 0;
};

CodePointAt codePointBefore(std::u16string_view text, std::size_t end) {
  const char16_t last = text[end - 1];
  if (isLow(last) && end >= 2 && isHigh(text[end - 2])) {
    return {static_cast<char32_t>(0x10000 + ((text[end - 2] - 0xD800) << 10) + (last - 0xDC00)), end - 2};
  }
  return {last, end - 1};
}

char32_t codePointAtStart(std::u16string_view text) {
  if (text.size() >= 2 && isHigh(text[0]) && isLow(text[1])) {
    return static_cast<char32_t>(0x10000 + ((text[0] - 0xD800) << 10) + (text[1] - 0xDC00));
  }
  return text.empty() ? 0 : text[0];
}

bool has1(char32_t cp, std::uint16_t flags) { return (typing::type1(cp) & flags) != 0; }
bool isSpace(char32_t cp) { return has1(cp, typing::c1::space); }
bool isCombiningMark(char32_t cp) { return (typing::type3(cp) & typing::c3::combiningMark) != 0; }

template <std::size_t N>
bool oneOf(char32_t cp, const std::array<char32_t, N>& set) {
  for (char32_t member : set) {
    if (member == cp) return true;
  }
  return false;
}

constexpr std::array<char32_t, 3> cjkSentenceEnders = {0x3002, 0xFF01, 0xFF1F};
constexpr std::array<char32_t, 10> bracketsAndQuotes = {u'(', u')', u'[',  u']',   u'{',
                                                        u'}', u'"', u'\'', 0x2018, 0x2019};
constexpr std::array<char32_t, 2> moreQuotes = {0x201C, 0x201D};
constexpr std::array<char32_t, 7> openingBracketsAndQuotes = {u'(', u'[', u'{', u'"', u'\'', 0x2018, 0x201C};
constexpr std::array<char32_t, 11> closingPunctuation = {u'.', u',', u'?', u'!',   u':',  u';',
                                                         u')', u']', u'}', 0x2019, 0x201D};
constexpr std::array<char32_t, 6> sentenceEnd = {u'.', u'?', u'!', 0x3002, 0xFF01, 0xFF1F};
constexpr std::array<char32_t, 6> clausePunctuation = {u',', u':', u';', u'-', 0x2013, 0x2014};
constexpr std::array<char32_t, 13> terminalPunctuation = {u'!',   u',',   u'.',   u':',   u';',   u'?',  0x2026,
                                                          0x060C, 0x061B, 0x061F, 0x06D4, 0x0964, 0x0965};
constexpr std::array<char32_t, 7> closingQuotesAndBrackets = {u'"', u')', u']', u'}', 0x00BB, 0x201D, 0x203A};

bool isStraightQuote(char32_t cp) { return cp == u'"' || cp == u'\''; }
bool isBracketOrQuote(char32_t cp) { return oneOf(cp, bracketsAndQuotes) || oneOf(cp, moreQuotes); }
bool isWordApostrophe(char32_t cp) { return cp == u'\'' || cp == 0x2019; }

}  // namespace

bool isCjkOrSoutheastAsianCharacter(char32_t cp) {
  struct Range {
    char32_t first;
    char32_t last;
  };
  static constexpr std::array<Range, 14> ranges = {{{0x2E80, 0x9FFF},
                                                    {0x1100, 0x11FF},
                                                    {0xA960, 0xA97F},
                                                    {0xAC00, 0xD7FF},
                                                    {0xFF66, 0xFFDC},
                                                    {0xF900, 0xFAFF},
                                                    {0x20000, 0x323AF},
                                                    {0x1AFF0, 0x1B16F},
                                                    {0x0E00, 0x0EFF},
                                                    {0x1000, 0x109F},
                                                    {0x1780, 0x17FF},
                                                    {0xA9E0, 0xA9FF},
                                                    {0xAA60, 0xAA7F},
                                                    {0x116D0, 0x116FF}}};
  for (const auto& range : ranges) {
    if (cp >= range.first && cp <= range.last) return true;
  }
  return false;
}

bool isSpacedWordCharacter(char16_t unit) {
  return has1(unit, typing::c1::alpha | typing::c1::digit) && !isCjkOrSoutheastAsianCharacter(unit);
}

bool isLineBreak(char16_t unit) {
  return unit == 0x0D || unit == 0x0A || unit == 0x0B || unit == 0x0C || unit == 0x85 || unit == 0x2028 ||
         unit == 0x2029;
}

bool isTerminalPunctuation(char32_t cp) { return oneOf(cp, terminalPunctuation); }
bool isClosingQuoteOrBracket(char32_t cp) { return oneOf(cp, closingQuotesAndBrackets); }

std::u16string_view trimTrailingMarks(std::u16string_view text) {
  while (!text.empty()) {
    const auto last = codePointBefore(text, text.size());
    if (!isCombiningMark(last.value)) break;
    text = text.substr(0, last.start);
  }
  return text;
}

std::u16string_view trimTrailingPunctuation(std::u16string_view text) {
  while (!text.empty()) {
    const char16_t unit = text.back();
    if (isLineBreak(unit) || oneOf(unit, cjkSentenceEnders)) break;
    if (isSpace(unit) || isBracketOrQuote(unit)) {
      text.remove_suffix(1);
      continue;
    }
    if (has1(unit, typing::c1::punct) && (unit >= 0xFF00 || (unit >= 0x3000 && unit <= 0x303F))) {
      text.remove_suffix(1);
      continue;
    }
    break;
  }
  return trimTrailingMarks(text);
}

std::optional<std::u16string> utf8ToUtf16Optional(std::string_view text) {
  if (text.empty()) return std::u16string();
  return platform::utf8ToUtf16(text);
}

std::string appendTrailingSpace(std::string_view text) {
  const auto wide = utf8ToUtf16Optional(text);
  if (text.empty() || !wide) return std::string(text);
  const std::u16string_view view = *wide;
  const auto last = codePointBefore(view, view.size());
  for (std::size_t i = last.start; i < view.size(); ++i) {
    if (isSpace(view[i])) return std::string(text);
  }
  if (last.value == 0x200B || isSpace(last.value)) return std::string(text);

  std::size_t end = view.size();
  CodePointAt character{};
  bool found = false;
  while (end > 0) {
    const auto cp = codePointBefore(view, end);
    if (isTerminalPunctuation(cp.value) || isClosingQuoteOrBracket(cp.value) || isSpace(cp.value)) {
      end = cp.start;
      continue;
    }
    character = cp;
    found = true;
    break;
  }
  if (!found) return std::string(text);

  if (!isCjkOrSoutheastAsianCharacter(character.value)) {
    while (isCombiningMark(character.value)) {
      if (character.value == 0x20E3 || character.start == 0) return std::string(text);
      character = codePointBefore(view, character.start);
      if (isCjkOrSoutheastAsianCharacter(character.value)) break;
    }
  }
  if (!isCjkOrSoutheastAsianCharacter(character.value) &&
      has1(character.value, typing::c1::alpha | typing::c1::digit)) {
    return std::string(text) + " ";
  }
  return std::string(text);
}

bool followingTextAcceptsSpace(std::u16string_view after) {
  if (after.empty()) return true;
  const char16_t first = after[0];
  if (isStraightQuote(first)) return after.size() >= 2 && isSpacedWordCharacter(after[1]);
  if (isSpace(first) || oneOf(first, closingPunctuation) || first == 0x200B) return false;
  if (isCjkOrSoutheastAsianCharacter(codePointAtStart(after))) return false;
  if (first >= 0xFF01 && first <= 0xFF65) return false;
  return true;
}

bool needsLeadingSpace(std::u16string_view& before, std::u16string_view after, char16_t firstUnit) {
  before = trimTrailingMarks(before);
  if (before.empty()) return false;
  if (!isSpacedWordCharacter(firstUnit) && !oneOf(firstUnit, openingBracketsAndQuotes)) return false;
  if (isSpacedWordCharacter(before.back())) {
    return !(!after.empty() && isSpacedWordCharacter(after[0]));
  }
  std::size_t end = before.size();
  std::size_t skipped = 0;
  while (end > 0) {
    const char16_t unit = before[end - 1];
    if (oneOf(unit, closingPunctuation)) {
      --end;
      ++skipped;
      continue;
    }
    if (isStraightQuote(unit) && end >= 2 && !isSpace(before[end - 2])) {
      --end;
      ++skipped;
      continue;
    }
    break;
  }
  if (skipped == 0) return false;
  const auto rest = trimTrailingMarks(before.substr(0, end));
  return !rest.empty() && isSpacedWordCharacter(rest.back());
}

void adaptInsertionToContext(std::u16string& text, std::u16string_view& before, std::u16string_view after) {
  if (text.empty()) return;
  std::u16string_view beforeCopy = before;
  const bool leadingSpace = needsLeadingSpace(beforeCopy, after, text[0]);

  std::size_t first = 0;
  while (first < text.size() && (isSpace(text[first]) || oneOf(text[first], openingBracketsAndQuotes))) ++first;
  if (first < text.size() && has1(text[first], typing::c1::upper | typing::c1::lower)) {
    std::size_t end = first + 1;
    while (end < text.size()) {
      const char16_t unit = text[end];
      if (has1(unit, typing::c1::alpha | typing::c1::digit) || isWordApostrophe(unit)) {
        ++end;
        continue;
      }
      const auto cp = codePointAtStart(std::u16string_view(text).substr(end));
      if ((typing::type3(cp) & (typing::c3::nonspacing | typing::c3::vowelMark)) != 0) {
        end += cp > 0xFFFF ? 2 : 1;
        continue;
      }
      break;
    }
    const std::u16string_view word = std::u16string_view(text).substr(first, end - first);
    bool keepCase = word == u"I" || word.starts_with(u"I'") || word.starts_with(u"I\u2019");
    for (std::size_t i = 1; !keepCase && i < word.size(); ++i) {
      if (has1(word[i], typing::c1::upper)) keepCase = true;
    }

    before = trimTrailingPunctuation(before);
    const bool upper = before.empty() || oneOf(before.back(), sentenceEnd) || isLineBreak(before.back());
    if (!keepCase) {
      if (upper) {
        text[first] = typing::toUpperUnit(text[first]);
      } else if (isSpacedWordCharacter(before.back()) || oneOf(before.back(), clausePunctuation)) {
        text[first] = typing::toLowerUnit(text[first]);
      }
    }
  }
  if (leadingSpace) text.insert(text.begin(), u' ');
}

std::u16string decodeReadbackText(std::u16string_view text) {
  const std::u16string normalized = normalizeNfc(text);
  const std::u16string_view view = normalized;
  std::u16string output;
  bool separatorPending = false;
  for (std::size_t i = 0; i < view.size();) {
    char32_t cp = view[i];
    std::size_t width = 1;
    if (isHigh(view[i])) {
      if (i + 1 >= view.size() || !isLow(view[i + 1])) throw std::invalid_argument("Invalid UTF-16 readback text");
      cp = static_cast<char32_t>(0x10000 + ((view[i] - 0xD800) << 10) + (view[i + 1] - 0xDC00));
      width = 2;
    } else if (isLow(view[i])) {
      throw std::invalid_argument("Invalid UTF-16 readback text");
    }
    i += width;
    const bool keptControl = (cp >= 0x200C && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E) || cp == 0x061C ||
                             (cp >= 0x2066 && cp <= 0x2069);
    if (!keptControl && cp != 0x200B) {
      if (cp == 0 || isFormatCharacter(cp)) continue;
    }
    if (cp == 0x200B || isUnicodeWhiteSpace(cp)) {
      if (!output.empty()) separatorPending = true;
      continue;
    }
    if (separatorPending) {
      output.push_back(u' ');
      separatorPending = false;
    }
    output.append(view.substr(i - width, width));
  }
  return normalizeNfc(output);
}

bool equalByLineBreakForm(std::u16string_view a, std::u16string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const bool breakA = a[i] == u'\r' || a[i] == u'\n';
    const bool breakB = b[j] == u'\r' || b[j] == u'\n';
    if (breakA != breakB) return false;
    if (breakA) {
      i += (a[i] == u'\r' && i + 1 < a.size() && a[i + 1] == u'\n') ? 2 : 1;
      j += (b[j] == u'\r' && j + 1 < b.size() && b[j + 1] == u'\n') ? 2 : 1;
      continue;
    }
    const char16_t x = a[i++] == u'\u00A0' ? u' ' : a[i - 1];
    const char16_t y = b[j++] == u'\u00A0' ? u' ' : b[j - 1];
    if (x != y) return false;
  }
  return i == a.size() && j == b.size();
}

std::optional<std::u16string_view> withoutTrailingLineBreak(std::u16string_view text) {
  std::size_t cut = 0;
  if (text.size() >= 2 && text[text.size() - 2] == u'\r' && text.back() == u'\n') {
    cut = 2;
  } else if (!text.empty() && (text.back() == u'\r' || text.back() == u'\n')) {
    cut = 1;
  }
  if (cut == 0 || text.size() == cut) return std::nullopt;
  return text.substr(0, text.size() - cut);
}

}  // namespace murmurquill
