/*
 * Checks the microphone definitions through their public calls: decode, encode, normalize, equals
 * and the default. Tables of stored text cover what is accepted or refused, and round trips
 * compare the written text byte for byte. Values travel as std::any, so each check casts back to
 * the exact type the definition holds.
 */
#include "Services/Preferences/MicrophonePreferences.h"

#include <gtest/gtest.h>

namespace murmurquill {
namespace {

// The empty source has the right JSON shape and is refused by validation, while the number and the
// array already fail in reading.
TEST(MicrophonePreferenceDefinition, NeedsTwoNonEmptyStrings) {
  const MicrophonePreferenceDefinition definition;
  struct Case {
    std::string_view name;
    std::string_view stored;
    std::optional<MicrophonePreference> expected;
  } cases[] = {
      {"both identifiers", R"({"providerId":"windows","sourceId":"built-in"})",
       MicrophonePreference{"windows", "built-in"}},
      {"extra members ignored", R"({"a":1,"providerId":"p","sourceId":"s"})", MicrophonePreference{"p", "s"}},
      {"empty source", R"({"providerId":"windows","sourceId":""})", std::nullopt},
      {"source as number", R"({"providerId":"windows","sourceId":3})", std::nullopt},
      {"array", R"(["windows","built-in"])", std::nullopt},
      {"member names are case-sensitive", R"({"ProviderId":"windows","sourceId":"s"})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = definition.decode(c.stored);
    // ASSERT_EQ leaves the test on a mismatch, so *decoded below is reached only when a value is
    // present.
    ASSERT_EQ(decoded.has_value(), c.expected.has_value());
    if (c.expected) {
      EXPECT_EQ(std::any_cast<MicrophonePreference>(*decoded), *c.expected);
    }
  }
  // Member names come out in alphabetical order because nlohmann::json keeps objects sorted, which
  // makes an exact text comparison possible.
  EXPECT_EQ(definition.encode(definition.defaultValue()), R"({"providerId":"windows","sourceId":"default-input"})");
  // normalize takes a typed value rather than text, so this shows that the rule against empty
  // identifiers also holds for values that were not decoded.
  const std::any empty(MicrophonePreference{"windows", ""});
  EXPECT_FALSE(definition.normalize(&empty));
}

// Separates optional from required members: both list flags and the bluetooth flag may be missing,
// but entries and prompted may not. The duplicate case differs in displayName and prompted,
// showing that neither is part of a microphone's identity.
TEST(MicrophonePriorityPreferenceDefinition, OneBadEntryRefusesTheWholeList) {
  const MicrophonePriorityPreferenceDefinition definition;
  struct Case {
    std::string_view name;
    std::string_view stored;
    bool valid;
  } cases[] = {
      {"entries without flags", R"({"entries":[]})", true},
      {"missing entries", R"({"hasUserOrder":true})", false},
      {"entries as object", R"({"entries":{}})", false},
      {"flag as string", R"({"entries":[],"hasUserOrder":"yes"})", false},
      {"entry without prompted", R"({"entries":[{"displayName":"","providerId":"p","sourceId":"s"}]})", false},
      {"entry without bluetooth flag",
       R"({"entries":[{"displayName":"","prompted":false,"providerId":"p","sourceId":"s"}]})", true},
      {"entry with empty provider",
       R"({"entries":[{"displayName":"","prompted":false,"providerId":"","sourceId":"s"}]})", false},
      {"same microphone twice with other names",
       R"({"entries":[{"displayName":"A","prompted":false,"providerId":"p","sourceId":"s"},{"displayName":"B","prompted":true,"providerId":"p","sourceId":"s"}]})",
       false},
      {"identity joins with a line feed, so p+qs and pq+s differ",
       R"({"entries":[{"displayName":"","prompted":false,"providerId":"p","sourceId":"qs"},{"displayName":"","prompted":false,"providerId":"pq","sourceId":"s"}]})",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(definition.decode(c.stored).has_value(), c.valid);
  }
}

TEST(MicrophonePriorityPreferenceDefinition, RoundTripKeepsOrderAndNonAsciiNames) {
  const MicrophonePriorityPreferenceDefinition definition;
  // The text must already be in the form encode produces, with members in alphabetical order, no
  // spaces and every flag present, or the final comparison would fail. The source identifiers run
  // z, a, m, so sorting the entries would show.
  const std::string stored =
      R"({"entries":[{"bluetoothWarningDismissed":true,"displayName":"Mikrofon (Größe) 🎤","prompted":false,"providerId":"windows","sourceId":"z"},)"
      R"({"bluetoothWarningDismissed":false,"displayName":"B","prompted":true,"providerId":"windows","sourceId":"a"},)"
      R"({"bluetoothWarningDismissed":false,"displayName":"","prompted":false,"providerId":"usb","sourceId":"m"}],)"
      R"("hasUserOrder":true,"hasUserSelection":false})";
  auto decoded = definition.decode(stored);
  ASSERT_TRUE(decoded);
  // A reference into decoded, which therefore has to outlive value.
  const auto& value = std::any_cast<const MicrophonePriorityPreference&>(*decoded);
  ASSERT_EQ(value.entries.size(), 3u);
  EXPECT_EQ(value.entries[0].displayName, u"Mikrofon (Größe) 🎤");
  EXPECT_EQ(definition.encode(*decoded), stored);
}

TEST(MicrophonePriorityPreferenceDefinition, EncodeRepairsUnpairedSurrogatesOnly) {
  const MicrophonePriorityPreferenceDefinition definition;
  MicrophonePriorityPreference value;
  // A high surrogate followed by 'b' has no partner, so it alone is replaced and both letters
  // stay.
  value.entries.push_back({"p", "s", std::u16string(u"a") + char16_t(0xD800) + u"b", false, false});
  // EF BF BD is U+FFFD in UTF-8. The literal is split before b because b is a hexadecimal digit
  // and would otherwise be read as part of the \xBD escape.
  EXPECT_NE(definition.encode(std::any(value))
                .find("\"displayName\":\"a\xEF\xBF\xBD"
                      "b\""),
            std::string::npos);
}

// Entry order carries the user's priority, so a swapped list has to count as a change, and so does
// a flag that differs over identical entries. A null pointer is unequal to a real value.
TEST(MicrophonePriorityPreferenceDefinition, EqualsIsOrderAndFlagSensitive) {
  const MicrophonePriorityPreferenceDefinition definition;
  MicrophonePriorityPreference a;
  a.entries = {{"p", "1", u"One", false, false}, {"p", "2", u"Two", false, false}};
  MicrophonePriorityPreference swapped = a;
  std::swap(swapped.entries[0], swapped.entries[1]);
  MicrophonePriorityPreference ordered = a;
  ordered.hasUserOrder = true;
  const std::any va(a), vs(swapped), vo(ordered), vaToo(a);
  EXPECT_TRUE(definition.equals(&va, &vaToo));
  EXPECT_FALSE(definition.equals(&va, &vs));
  EXPECT_FALSE(definition.equals(&va, &vo));
  EXPECT_FALSE(definition.equals(&va, nullptr));
}

}  // namespace
}  // namespace murmurquill
