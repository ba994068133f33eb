#include "ViewModels/App/AboutWindowTexts.h"

#include "Services/Foundation/Configuration/ConfigurationProvider.h"
#include "Services/Foundation/Configuration/StringLocalizer.h"
#include "ViewModels/DisplayNames/LanguageAndHotkeyNames.h"
#include "platform/core/LocaleFormat.h"
#include "platform/core/Utf.h"

namespace murmurquill {

namespace {

std::u16string currentYear() {
  const auto now = platform::currentLocalTime();
  if (!now) return {};
  const std::string year = std::to_string(now->time.year);
  return std::u16string(year.begin(), year.end());
}

class KeyEchoLocalizer final : public IStringLocalizer {
 public:
  std::u16string localize(std::string_view key) const override { return std::u16string(key.begin(), key.end()); }
};

}  // namespace

AboutWindowTexts aboutWindowTexts(const IStringLocalizer& localizer) {
  AboutWindowTexts texts;
  texts.title = localizer.localize("About_Title");
  texts.productName = std::u16string(applicationDisplayName());
  texts.versionText = replacePlaceholder(localizer.localize("About_Version"),
                                         platform::utf8ToUtf16(applicationVersion()).value_or(std::u16string()));
  texts.copyrightText = replacePlaceholder(localizer.localize("About_Copyright"), currentYear());
  return texts;
}

const IStringLocalizer& keyEchoLocalizer() {
  static const KeyEchoLocalizer keys;
  return keys;
}

}  // namespace murmurquill
