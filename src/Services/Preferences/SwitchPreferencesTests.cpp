#include "Services/Preferences/SwitchPreferences.h"

#include <gtest/gtest.h>

namespace murmurquill {
namespace {

struct DecodeCase {
  std::string_view name;
  std::string_view stored;
  std::optional<bool> expected;
};

TEST(EnabledByDefaultPreferenceDefinition, DecodesOnlyJsonBooleans) {
  const EnabledByDefaultPreferenceDefinition definition("audio.muteWhileDictating");
  const DecodeCase cases[] = {
      {"literal false", "false", false},
      {"literal true", "true", true},
      {"white space around the literal", " true\n", true},
      {"number one is not a switch", "1", std::nullopt},
      {"zero is not a switch", "0", std::nullopt},
      {"string false is not a switch", "\"false\"", std::nullopt},
      {"null", "null", std::nullopt},
      {"empty object", "{}", std::nullopt},
      {"array holding a boolean", "[true]", std::nullopt},
      {"text after the value", "true x", std::nullopt},
      {"not JSON", "tru", std::nullopt},
      {"empty text", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = definition.decode(c.stored);
    ASSERT_EQ(decoded.has_value(), c.expected.has_value());
    if (c.expected) {
      EXPECT_EQ(std::any_cast<bool>(*decoded), *c.expected);
    }
  }
}

TEST(EnabledByDefaultPreferenceDefinition, DefaultsOnAndEncodesBareLiterals) {
  const ShowToolkitBarAlwaysPreferenceDefinition widget;
  const EnabledByDefaultPreferenceDefinition mute("audio.muteWhileDictating");
  EXPECT_EQ(widget.key(), "widget.showAlways");
  EXPECT_EQ(mute.key(), "audio.muteWhileDictating");
  EXPECT_TRUE(std::any_cast<bool>(widget.defaultValue()));
  EXPECT_TRUE(std::any_cast<bool>(mute.defaultValue()));
  EXPECT_EQ(widget.encode(std::any(true)), "true");
  EXPECT_EQ(widget.encode(std::any(false)), "false");
  EXPECT_THROW((void)widget.encode(std::any(1)), std::bad_any_cast);
}

TEST(EnabledByDefaultPreferenceDefinition, NormalizeRefusesOtherTypesAndNull) {
  const ShowToolkitBarAlwaysPreferenceDefinition definition;
  const std::any integer(1);
  const std::any boolean(false);
  EXPECT_FALSE(definition.normalize(nullptr));
  EXPECT_FALSE(definition.normalize(&integer));
  auto kept = definition.normalize(&boolean);
  ASSERT_TRUE(kept);
  EXPECT_FALSE(std::any_cast<bool>(*kept));
}

TEST(EnabledByDefaultPreferenceDefinition, EqualsNeedsTwoBooleans) {
  const ShowToolkitBarAlwaysPreferenceDefinition definition;
  const std::any yes(true), yesToo(true), no(false), one(1);
  EXPECT_TRUE(definition.equals(&yes, &yesToo));
  EXPECT_FALSE(definition.equals(&yes, &no));
  EXPECT_FALSE(definition.equals(&yes, &one));
  EXPECT_FALSE(definition.equals(nullptr, &yes));
  EXPECT_FALSE(definition.equals(nullptr, nullptr));
}

}  // namespace
}  // namespace murmurquill
