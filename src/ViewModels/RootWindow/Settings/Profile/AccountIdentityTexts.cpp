#include "ViewModels/RootWindow/Settings/Profile/AccountIdentityTexts.h"

#include "platform/core/Utf.h"

namespace murmurquill {

namespace {

bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::u16string displayInitials(std::u16string_view name) {
  std::u16string initials;
  int letters = 0;
  bool wordStart = true;
  for (std::size_t i = 0; i < name.size() && letters < 2; ++i) {
    const char16_t unit = name[i];
    if (unit == u' ') {
      wordStart = true;
      continue;
    }
    if (!wordStart) continue;
    wordStart = false;
    initials.push_back(unit);
    // Half a surrogate pair would draw as a broken glyph: the pair goes in whole.
    if (isHighSurrogate(unit) && i + 1 < name.size() && isLowSurrogate(name[i + 1])) initials.push_back(name[++i]);
    ++letters;
  }
  return initials.empty() ? std::u16string(u"MQ") : initials;
}

AccountIdentityTexts accountIdentityTexts(const std::optional<AccountProfile>& profile, std::u16string defaultName) {
  AccountIdentityTexts texts;
  texts.displayName = std::move(defaultName);
  if (profile) {
    auto name = platform::utf8ToUtf16(profile->displayName);
    if (name && !name->empty()) texts.displayName = std::move(*name);
    texts.email = platform::utf8ToUtf16(profile->email).value_or(std::u16string());
  }
  texts.initials = displayInitials(texts.displayName);
  return texts;
}

}  // namespace murmurquill
