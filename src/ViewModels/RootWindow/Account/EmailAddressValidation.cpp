/*
 * Decides whether a typed reply address is acceptable. The text is trimmed, limited in length and
 * cleared of inner white space, control characters and surrogates, then split at its last "@". A
 * pattern checks the part before it, while the domain is taken as "localhost", a bracketed IP
 * literal or a run of dotted labels.
 */
#include "ViewModels/RootWindow/Account/EmailAddressValidation.h"

#include <cwctype>

#include "platform/core/AddressLiteral.h"
#include "platform/core/Utf.h"
#include "platform/unicode/WholeMatch.h"

namespace murmurquill {

namespace {

constexpr std::size_t maxAddressLength = 254;

struct Patterns {
  platform::unicode::WholeMatch localPart{
      uR"((?:"(?:[\x{21}\x{23}-\x{5B}\x{5D}-\x{7E}]|\\[\x{21}-\x{7E}])*")|(?:[A-Za-z0-9!#$%&'*+/=?^_`{|}~\-]+(?:\.[A-Za-z0-9!#$%&'*+/=?^_`{|}~\-]+)*))"};
  // One to 63 units, with no hyphen at either end: a first character, up to 61 in the middle and a
  // last one.
  platform::unicode::WholeMatch label{
      uR"((?:[A-Za-z0-9\x{A1}-\x{FFFF}](?:[A-Za-z0-9\x{A1}-\x{FFFF}\-]{0,61}[A-Za-z0-9\x{A1}-\x{FFFF}])?))"};
  // Digits are accepted only in the "xn--" form, whose four-character prefix plus 59 makes the
  // same maximum of 63.
  platform::unicode::WholeMatch topLevel{uR"((?:[A-Za-z\x{A1}-\x{FFFF}\-]{2,63}|[Xx][Nn]--[A-Za-z0-9]{1,59}))"};
};

// Compiled once, on first use; the statics' initialisation is thread-safe.
const Patterns& patterns() {
  static const Patterns compiled;
  return compiled;
}

bool isSpace(char16_t unit) { return std::iswspace(static_cast<std::wint_t>(unit)) != 0; }

bool validDomain(std::u16string_view domain) {
  if (domain == u"localhost") return true;
  if (domain.size() >= 2 && domain.front() == u'[' && domain.back() == u']') {
    const auto literal = domain.substr(1, domain.size() - 2);
    return platform::isIpv4AddressLiteral(literal) || platform::isIpv6AddressLiteral(literal);
  }
  if (domain.find(u'.') == std::u16string_view::npos) return false;
  const auto& p = patterns();
  std::size_t start = 0;
  // The last label must pass both patterns. A trailing dot, as in "example.com.", leaves an empty
  // last label, which fails the first.
  for (;;) {
    const auto dot = domain.find(u'.', start);
    const auto label = domain.substr(start, dot == std::u16string_view::npos ? std::u16string_view::npos : dot - start);
    if (!p.label.matches(label)) return false;
    if (dot == std::u16string_view::npos) return p.topLevel.matches(label);
    start = dot + 1;
  }
}

}  // namespace

std::u16string trimWideWhitespace(std::u16string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && isSpace(text[begin])) ++begin;
  while (end > begin && isSpace(text[end - 1])) --end;
  return std::u16string(text.substr(begin, end - begin));
}

bool isValidEmailAddress(std::u16string_view text) {
  const std::u16string trimmed = trimWideWhitespace(text);
  // The last "@" is the separator because a quoted local part may contain one, as in "a@b" within
  // quotes.
  const auto at = trimmed.rfind(u'@');
  if (at == std::u16string::npos) return false;
  if (trimmed.size() > maxAddressLength) return false;
  for (const char16_t unit : trimmed) {
    if (isSpace(unit) || std::iswcntrl(static_cast<std::wint_t>(unit)) || (unit >= 0xD800 && unit <= 0xDFFF)) {
      return false;
    }
  }
  // The limit applies to bytes too: a character outside ASCII is one unit here but two or three
  // bytes in UTF-8.
  const auto utf8 = platform::utf16ToUtf8(trimmed);
  if (!utf8 || utf8->size() > maxAddressLength) return false;
  const std::u16string_view view(trimmed);
  if (!patterns().localPart.matches(view.substr(0, at))) return false;
  return validDomain(view.substr(at + 1));
}

}  // namespace murmurquill
