#include "App/NativeShell/Entry/UiLanguage.h"

#include <gtest/gtest.h>

#include "platform/core/Environment.h"

namespace murmurquill {
namespace {

TEST(NormalizeUiLanguage, MapsTagsOntoSupportedLanguages) {
  struct Case {
    std::string_view name;
    std::u16string_view tag;
    std::u16string_view expected;
  };
  const Case cases[] = {
      {"traditional region gives nothing", u"zh-TW", u""},
      {"traditional script overrides the region", u"zh-Hant-CN", u""},
      {"Hong Kong and Macau are traditional", u"zh-HK", u""},
      {"Singapore is simplified", u"zh-SG", u"zh-Hans"},
      {"bare zh is simplified", u"zh", u"zh-Hans"},
      {"explicit simplified script wins over a traditional region", u"zh-Hans-TW", u"zh-Hans"},
      {"Portugal is not supported", u"pt-PT", u""},
      {"bare pt is Brazilian", u"pt", u"pt-BR"},
      {"Brazil in any case", u"PT-br", u"pt-BR"},
      {"any English region", u"en-GB", u"en-US"},
      {"upper-case English", u"EN", u"en-US"},
      {"underscore is not a tag character", u"en_US", u""},
      {"empty subtag", u"en--us", u""},
      {"leading dash", u"-en", u""},
      {"trailing dash", u"en-", u""},
      {"subtag over 8 characters", u"en-abcdefghi", u""},
      {"empty tag", u"", u""},
      {"other language", u"fr-FR", u""},
      {"region after a singleton is ignored", u"pt-x-pt", u"pt-BR"},
      {"first region only counts", u"pt-br-pt", u"pt-BR"},
      {"three-letter region", u"zh-419", u"zh-Hans"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(normalizeUiLanguage(c.tag), c.expected);
  }
}

TEST(CommandLineUiLanguage, AcceptsOnlyTheThreeExactTags) {
  EXPECT_EQ(commandLineUiLanguage(u"PT-br"), u"pt-BR");
  EXPECT_EQ(commandLineUiLanguage(u"ZH-HANS"), u"zh-Hans");
  EXPECT_EQ(commandLineUiLanguage(u"en-us"), u"en-US");
  EXPECT_FALSE(commandLineUiLanguage(u"fr").has_value());
  EXPECT_FALSE(commandLineUiLanguage(u"en").has_value());
  EXPECT_FALSE(commandLineUiLanguage(u"").has_value());
}

TEST(ChooseSystemUiLanguage, FallsThroughToPreferredThenEnglish) {
  EXPECT_EQ(chooseSystemUiLanguage({u"pt-BR", {u"zh-CN"}}), u"pt-BR");
  EXPECT_EQ(chooseSystemUiLanguage({u"zh-TW", {u"fr", u"zh-SG", u"en"}}), u"zh-Hans");
  EXPECT_EQ(chooseSystemUiLanguage({u"de-DE", {u"fr", u"", u"pt"}}), u"en-US");
  EXPECT_EQ(chooseSystemUiLanguage({u"", {}}), u"en-US");
}

TEST(ReadSystemUiLanguages, ReadsTheSessionLocaleSettings) {
  struct Case {
    std::string_view name;
    std::optional<std::string> lcAll, lcMessages, lang, language;
    std::u16string expectedDefault;
    std::vector<std::u16string> expectedPreferred;
    std::u16string chosen;
  };
  const Case cases[] = {
      {"LANG with codeset", std::nullopt, std::nullopt, "pt_BR.UTF-8", std::nullopt, u"pt-BR", {}, u"pt-BR"},
      {"LC_ALL wins over LANG", "zh_TW.UTF-8", std::nullopt, "en_US.UTF-8", std::nullopt, u"zh-TW", {}, u"en-US"},
      {"LC_MESSAGES wins over LANG", std::nullopt, "de_DE@euro", "pt_BR", std::nullopt, u"de-DE", {}, u"en-US"},
      {"C locale has no language",
       std::nullopt,
       std::nullopt,
       "C.UTF-8",
       "fr:zh_CN:en",
       u"",
       {u"fr", u"zh-CN", u"en"},
       u"zh-Hans"},
      {"nothing set", std::nullopt, std::nullopt, std::nullopt, std::nullopt, u"", {}, u"en-US"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::ScopedEnvironmentVariable all("LC_ALL", c.lcAll);
    platform::ScopedEnvironmentVariable messages("LC_MESSAGES", c.lcMessages);
    platform::ScopedEnvironmentVariable lang("LANG", c.lang);
    platform::ScopedEnvironmentVariable language("LANGUAGE", c.language);
    auto read = readSystemUiLanguages();
    EXPECT_EQ(read.defaultName, c.expectedDefault);
    EXPECT_EQ(read.preferred, c.expectedPreferred);
    EXPECT_EQ(chooseSystemUiLanguage(read), c.chosen);
  }
}

}  // namespace
}  // namespace murmurquill
