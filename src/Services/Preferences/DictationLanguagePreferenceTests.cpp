/*
 * Runs the definition through its untyped interface, with stored JSON text on one side and
 * std::any values on the other. Each test builds its own definition, because the catalogue passed
 * to the constructor decides which codes count as valid. Decoding answers with nothing both for
 * text of the wrong shape and for well-formed text that breaks a rule, so the cases can mix the
 * two.
 */
#include "Services/Preferences/DictationLanguagePreference.h"

#include <gtest/gtest.h>

namespace murmurquill {
namespace {

TEST(DictationLanguagePreferenceDefinition, ValidatesCountsCatalogueAndRepeats) {
  // Six codes leave room for the row with five manual codes, which shows that the limit of three
  // holds for automatic only.
  const DictationLanguagePreferenceDefinition definition({"en", "de", "fr", "es", "it", "nl"});
  struct Case {
    std::string_view name;
    std::string_view stored;
    bool valid;
  } cases[] = {
      {"automatic with no codes", R"({"automatic":true,"languages":[]})", true},
      {"manual with no codes", R"({"automatic":false,"languages":[]})", false},
      {"automatic with three codes", R"({"automatic":true,"languages":["en","de","fr"]})", true},
      {"automatic with four codes", R"({"automatic":true,"languages":["en","de","fr","es"]})", false},
      {"manual with five codes", R"({"automatic":false,"languages":["en","de","fr","es","it"]})", true},
      {"repeated code, manual", R"({"automatic":false,"languages":["en","en"]})", false},
      {"repeated code, automatic", R"({"automatic":true,"languages":["en","en"]})", false},
      {"other letter case", R"({"automatic":false,"languages":["EN"]})", false},
      {"regional form", R"({"automatic":false,"languages":["en-US"]})", false},
      {"number among the codes", R"({"automatic":false,"languages":["en",7]})", false},
      {"automatic missing", R"({"languages":["en"]})", false},
      {"automatic as a string", R"({"automatic":"true","languages":["en"]})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(definition.decode(c.stored).has_value(), c.valid);
  }
}

TEST(DictationLanguagePreferenceDefinition, EmptyCatalogueOnlyAllowsAutomaticWithoutCodes) {
  const DictationLanguagePreferenceDefinition definition({});
  EXPECT_TRUE(definition.decode(R"({"automatic":true,"languages":[]})"));
  EXPECT_FALSE(definition.decode(R"({"automatic":true,"languages":["en"]})"));
  // The default is not checked against the catalogue: it stays manual with en even though en is
  // not a supported code here.
  auto fallback = std::any_cast<DictationLanguagePreference>(definition.defaultValue());
  EXPECT_EQ(fallback, (DictationLanguagePreference{false, {"en"}}));
}

TEST(DictationLanguagePreferenceDefinition, KeepsTheUsersOrder) {
  const DictationLanguagePreferenceDefinition definition({"en", "de", "fr"});
  const std::any deEn(DictationLanguagePreference{false, {"de", "en"}});
  const std::any enDe(DictationLanguagePreference{false, {"en", "de"}});
  // Both hold the same two codes, so only their order can make them unequal.
  EXPECT_FALSE(definition.equals(&deEn, &enDe));
  EXPECT_EQ(definition.encode(deEn), R"({"automatic":false,"languages":["de","en"]})");
  EXPECT_EQ(definition.encode(definition.defaultValue()), R"({"automatic":false,"languages":["en"]})");
  auto kept = definition.normalize(&deEn);
  ASSERT_TRUE(kept);
  EXPECT_TRUE(definition.equals(&deEn, &*kept));
  // The any must hold the preference type itself; an int is not converted and throws.
  EXPECT_THROW((void)definition.encode(std::any(1)), std::bad_any_cast);
}

}  // namespace
}  // namespace murmurquill
