#include "App/NativeShell/Entry/UiLanguage.h"

#include "platform/core/AsciiCase.h"
#include "platform/core/Environment.h"
#include "platform/core/Utf.h"

namespace murmurquill {
namespace {

std::u16string lowered(std::u16string_view tag) { return platform::asciiLower(tag); }

// "en_US.UTF-8@euro" → "en-US"; the POSIX locale names carry region with '_'.
std::u16string posixLocaleToTag(std::string_view name) {
  std::string_view base = name.substr(0, name.find_first_of(".@"));
  if (base.empty() || base == "C" || base == "POSIX") return {};
  std::u16string out;
  for (char c : base) out.push_back(c == '_' ? u'-' : static_cast<char16_t>(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::u16string normalizeUiLanguage(std::u16string_view tag) {
  std::u16string text = lowered(tag);
  if (text.empty()) return {};
  for (char16_t c : text) {
    bool ok = (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-';
    if (!ok) return {};
  }
  std::vector<std::u16string_view> subtags;
  std::u16string_view rest = text;
  while (true) {
    std::size_t dash = rest.find(u'-');
    std::u16string_view sub = rest.substr(0, dash);
    if (sub.empty() || sub.size() > 8) return {};
    subtags.push_back(sub);
    if (dash == std::u16string_view::npos) break;
    rest.remove_prefix(dash + 1);
  }
  std::u16string_view language = subtags[0];
  std::u16string_view script;
  std::u16string_view region;
  for (std::size_t i = 1; i < subtags.size(); ++i) {
    auto s = subtags[i];
    if (s.size() == 1) break;
    if (s.size() == 4 && script.empty()) script = s;
    if ((s.size() == 2 || s.size() == 3) && region.empty()) region = s;
  }
  if (language == u"en") return u"en-US";
  if (language == u"zh") {
    std::u16string_view effective = script;
    if (effective.empty()) effective = (region == u"tw" || region == u"hk" || region == u"mo") ? u"hant" : u"hans";
    return effective == u"hans" ? u"zh-Hans" : u"";
  }
  if (language == u"pt") return (region.empty() || region == u"br") ? u"pt-BR" : u"";
  return {};
}

std::optional<std::u16string> commandLineUiLanguage(std::u16string_view tag) {
  std::u16string text = lowered(tag);
  if (text == u"en-us") return u"en-US";
  if (text == u"zh-hans") return u"zh-Hans";
  if (text == u"pt-br") return u"pt-BR";
  return std::nullopt;
}

std::u16string chooseSystemUiLanguage(const SystemUiLanguages& languages) {
  if (auto n = normalizeUiLanguage(languages.defaultName); !n.empty()) return n;
  for (const auto& p : languages.preferred) {
    if (p.empty()) break;  // the list ends at its first empty entry
    if (auto n = normalizeUiLanguage(p); !n.empty()) return n;
  }
  return u"en-US";
}

SystemUiLanguages readSystemUiLanguages() {
  SystemUiLanguages out;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto value = platform::environmentVariable(name);
    if (value && !value->empty()) {
      auto tag = posixLocaleToTag(*value);
      if (tag.size() <= 85) out.defaultName = tag;
      break;
    }
  }
  auto list = platform::readEnvironmentVariable("LANGUAGE", 65536);
  if (list.error == platform::win32::success) {
    std::string_view rest = list.value;
    while (!rest.empty()) {
      std::size_t colon = rest.find(':');
      auto tag = posixLocaleToTag(rest.substr(0, colon));
      if (!tag.empty()) out.preferred.push_back(std::move(tag));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return out;
}

}  // namespace murmurquill
