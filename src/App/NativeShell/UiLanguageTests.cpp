#include "App/NativeShell/UiLanguage.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace murmurquill
