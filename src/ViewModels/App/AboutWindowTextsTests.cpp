// The About window's texts: every placeholder of the version line takes the version, the
// copyright line the current local year.

#include "ViewModels/App/AboutWindowTexts.h"

#include <gtest/gtest.h>

#include <map>

#include "Services/Foundation/Configuration/ConfigurationProvider.h"
#include "Services/Foundation/Configuration/StringLocalizer.h"
#include "platform/core/LocaleFormat.h"

namespace murmurquill {
namespace {

class TableLocalizer final : public IStringLocalizer {
 public:
  std::u16string localize(std::string_view key) const override {
    const auto found = texts.find(std::string(key));
    return found != texts.end() ? found->second : std::u16string(key.begin(), key.end());
  }
  std::map<std::string, std::u16string> texts{
      {"About_Title", u"About"}, {"About_Version", u"Version {0} ({0})"}, {"About_Copyright", u"© {0} Us"}};
};

TEST(AboutWindowTexts, TheVersionEachTimeAndTheCurrentYear) {
  const platform::ScopedLocaleOverride pinned({"en_US", "UTC", std::int64_t{1'800'000'000'000}});  // 2027
  const TableLocalizer localizer;
  const auto texts = aboutWindowTexts(localizer);
  const std::string version(applicationVersion());
  const std::u16string v(version.begin(), version.end());
  EXPECT_EQ(texts.versionText, u"Version " + v + u" (" + v + u")");
  EXPECT_EQ(texts.copyrightText, u"© 2027 Us");
  EXPECT_EQ(texts.title, u"About");
  EXPECT_EQ(texts.productName, std::u16string(applicationDisplayName()));
  EXPECT_EQ(aboutWindowTexts(keyEchoLocalizer()).title, u"About_Title") << "a missing key shows as itself";
}

}  // namespace
}  // namespace murmurquill
