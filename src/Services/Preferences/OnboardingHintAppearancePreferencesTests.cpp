/*
 * Checks the theme, hint and onboarding definitions through decode, encode, normalize and equals.
 * Tables list stored texts with the value expected, where nullopt means refused. Further checks
 * pin the exact text written and what happens to a std::any holding the wrong type.
 */
#include "Services/Preferences/OnboardingHintAppearancePreferences.h"

#include <gtest/gtest.h>

namespace murmurquill {
namespace {

// The number 2 is refused although it is Dark's value in the enum: the stored form is the name.
// The unquoted word fails earlier, as it does not parse as JSON.
TEST(AppearancePreferenceDefinition, DecodesExactLowercaseNamesOnly) {
  const AppearancePreferenceDefinition definition;
  struct Case {
    std::string_view name;
    std::string_view stored;
    std::optional<AppearancePreference> expected;
  } cases[] = {
      {"system", "\"system\"", AppearancePreference::System},
      {"light", "\"light\"", AppearancePreference::Light},
      {"dark", "\"dark\"", AppearancePreference::Dark},
      {"capitalised name is refused", "\"Dark\"", std::nullopt},
      {"number is refused", "2", std::nullopt},
      {"unknown name is refused", "\"sepia\"", std::nullopt},
      {"unquoted word is not JSON", "dark", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = definition.decode(c.stored);
    // Compares presence first and stops the test on a mismatch, so the dereference below has a
    // value to work on.
    ASSERT_EQ(decoded.has_value(), c.expected.has_value());
    if (c.expected) {
      EXPECT_EQ(std::any_cast<AppearancePreference>(*decoded), *c.expected);
    }
  }
}

TEST(AppearancePreferenceDefinition, EncodesOutOfRangeAsSystemButKeepsItInNormalize) {
  const AppearancePreferenceDefinition definition;
  EXPECT_EQ(definition.key(), "ui.appearance");
  EXPECT_EQ(std::any_cast<AppearancePreference>(definition.defaultValue()), AppearancePreference::System);
  EXPECT_EQ(definition.encode(std::any(AppearancePreference::Light)), "\"light\"");
  EXPECT_EQ(definition.encode(std::any(AppearancePreference::Dark)), "\"dark\"");
  EXPECT_EQ(definition.encode(std::any(AppearancePreference::System)), "\"system\"");
  // The enum has a fixed underlying type, so 7 is a valid value without a name. Normalizing
  // returns 7, while encoding falls into the default branch and writes "system".
  const std::any outOfRange(static_cast<AppearancePreference>(7));
  EXPECT_EQ(definition.encode(outOfRange), "\"system\"");
  auto kept = definition.normalize(&outOfRange);
  ASSERT_TRUE(kept);
  EXPECT_EQ(static_cast<int>(std::any_cast<AppearancePreference>(*kept)), 7);
  // std::any matches the exact type, so an int of 2 is not an AppearancePreference. normalize
  // reports that as nullopt, but encode throws; its callers must pass a value of the definition's
  // own type.
  const std::any number(2);
  EXPECT_FALSE(definition.normalize(&number));
  EXPECT_THROW((void)definition.encode(number), std::bad_any_cast);
}

// Both flags are needed, and the string "true" does not stand in for the boolean. Unknown members
// such as extra are skipped and do not cause a refusal.
TEST(HandsFreeHintPreferenceDefinition, NeedsBothFlagsAsBooleans) {
  const HandsFreeHintPreferenceDefinition definition;
  struct Case {
    std::string_view name;
    std::string_view stored;
    std::optional<HandsFreeHintHistory> expected;
  } cases[] = {
      {"both flags", R"({"seen":true,"used":false})", HandsFreeHintHistory{true, false}},
      {"extra members ignored", R"({"extra":1,"seen":false,"used":true})", HandsFreeHintHistory{false, true}},
      {"used missing", R"({"seen":true})", std::nullopt},
      {"seen as a string", R"({"seen":"true","used":true})", std::nullopt},
      {"array", "[true,true]", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = definition.decode(c.stored);
    ASSERT_EQ(decoded.has_value(), c.expected.has_value());
    if (c.expected) {
      EXPECT_EQ(std::any_cast<HandsFreeHintHistory>(*decoded), *c.expected);
    }
  }
  EXPECT_EQ(definition.encode(std::any(HandsFreeHintHistory{true, false})), R"({"seen":true,"used":false})");
  EXPECT_EQ(std::any_cast<HandsFreeHintHistory>(definition.defaultValue()), HandsFreeHintHistory{});
  // The two differ in used alone, so a comparison that looked only at seen would fail here.
  const std::any a(HandsFreeHintHistory{true, true}), b(HandsFreeHintHistory{true, false});
  EXPECT_FALSE(definition.equals(&a, &b));
  EXPECT_TRUE(definition.equals(&a, &a));
}

// Only the JSON words for booleans count: 1 and the quoted "true" give no value, which differs
// from decoding to false.
TEST(OnboardingCompletedPreferenceDefinition, DefaultsFalseAndRefusesStringTrue) {
  const OnboardingCompletedPreferenceDefinition definition;
  EXPECT_EQ(definition.key(), "onboarding.completed");
  EXPECT_FALSE(std::any_cast<bool>(definition.defaultValue()));
  EXPECT_FALSE(definition.decode("\"true\""));
  EXPECT_FALSE(definition.decode("1"));
  auto decoded = definition.decode("true");
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(std::any_cast<bool>(*decoded));
  EXPECT_EQ(definition.encode(std::any(true)), "true");
}

}  // namespace
}  // namespace murmurquill
