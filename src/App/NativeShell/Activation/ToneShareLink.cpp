/*
 * Turns an application link into a checked share code and name, and holds a separately given code
 * and name to the same rules. The parser walks the query once: a second code or a bad character in
 * an eight-character code refuses the link, while an unusable name is merely left out. The second
 * function builds a link from its arguments and sends it through the parser, so the rules live in
 * one place.
 */
#include "App/NativeShell/Activation/ToneShareLink.h"

namespace murmurquill {
namespace {

constexpr std::u16string_view prefix = u"murmurquill://tone-share";

bool isTrimmed(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

std::u16string_view trim(std::u16string_view v) {
  while (!v.empty() && isTrimmed(v.front())) v.remove_prefix(1);
  while (!v.empty() && isTrimmed(v.back())) v.remove_suffix(1);
  return v;
}

bool isNameUnit(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' || c == u'-';
}

}  // namespace

std::optional<ToneShareLink> parseToneShareLink(std::u16string_view link) {
  if (link.size() < prefix.size() || link.size() > maxApplicationLinkUnits || link.substr(0, prefix.size()) != prefix) {
    return std::nullopt;
  }
  std::u16string_view rest = link.substr(prefix.size());
  // One slash at most is skipped: "//?code=" leaves a slash in front and is refused.
  if (!rest.empty() && rest.front() == u'/') rest.remove_prefix(1);
  if (rest.empty() || rest.front() != u'?') return std::nullopt;
  rest.remove_prefix(1);

  std::optional<std::string> code;
  std::optional<std::string> name;
  while (true) {
    std::size_t amp = rest.find(u'&');
    std::u16string_view param = rest.substr(0, amp);
    std::size_t eq = param.find(u'=');
    if (eq != std::u16string_view::npos) {
      std::u16string_view key = param.substr(0, eq);
      std::u16string_view value = trim(param.substr(eq + 1));
      if (key == u"code") {
        // A value of another length never sets `code`, so a seven-character code followed by a
        // valid one is accepted.
        if (code) return std::nullopt;
        if (value.size() == 8) {
          std::string c;
          for (char16_t u : value) {
            if (u >= u'a' && u <= u'z') u = static_cast<char16_t>(u - u'a' + u'A');
            if (!((u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9'))) return std::nullopt;
            c.push_back(static_cast<char>(u));
          }
          code = std::move(c);
        }
      } else if (key == u"n" && !name && !value.empty() && value.size() <= 64) {
        // Values are not percent-decoded: "a%20b" fails at '%', and a later name may still be
        // taken.
        bool ok = true;
        for (char16_t u : value) ok = ok && isNameUnit(u);
        if (ok) name = std::string(value.begin(), value.end());
      }
    }
    if (amp == std::u16string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  if (!code) return std::nullopt;
  return ToneShareLink{std::move(*code), name.value_or("")};
}

std::optional<ToneShareLink> sharedToneLink(std::string_view code, std::string_view name) {
  if (code.size() != 8 || name.empty() || name.size() > 64) return std::nullopt;
  std::u16string link = u"murmurquill://tone-share?code=";
  for (char c : code) link.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  link += u"&n=";
  for (char c : name) link.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  auto parsed = parseToneShareLink(link);
  // The parser upper-cases codes and trims values; comparing refuses input that it had to change.
  if (!parsed || parsed->code != code || parsed->name != name) return std::nullopt;
  return parsed;
}

}  // namespace murmurquill
