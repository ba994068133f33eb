/*
 * Checks the recording hotkey preference through decode, encode, normalize, equals and
 * defaultValue, and the shared functions that normalize and classify shortcuts. Table tests run
 * each stored text or input list through one call, with the row name in the failure trace. Other
 * tests build configurations directly, which bypasses normalization and so allows input orders and
 * contents that decode would not return. The tests share constants and small builders but no
 * mutable state.
 */
#include "Services/Preferences/RecordingHotkeyPreference.h"

#include <gtest/gtest.h>

namespace murmurquill {
namespace {

// The fields are scan code, extended flag and mouse button. The JSON below writes the same scan
// codes in decimal: 0x38 is 56, 0x1D is 29, 0x39 is 57 and 0x1E is 30.
constexpr RecordingShortcutInput rightAlt{0x38, 1, 0};
constexpr RecordingShortcutInput rightCtrl{0x1D, 1, 0};
constexpr RecordingShortcutInput leftCtrl{0x1D, 0, 0};
constexpr RecordingShortcutInput space{0x39, 0, 0};
constexpr RecordingShortcutInput letterA{0x1E, 0, 0};
constexpr RecordingShortcutInput middleButton{0, 0, 3};

// Keeps the inputs exactly as given, so a test can state an expected canonical order or build a
// deliberately unsorted one.
RecordingShortcut shortcut(std::initializer_list<RecordingShortcutInput> inputs) { return RecordingShortcut{inputs}; }

// The fixed false answer makes right Alt the default, whatever keyboard layout the test machine
// uses.
RecordingHotkeyPreferenceDefinition usDefinition() {
  return RecordingHotkeyPreferenceDefinition([] { return false; });
}

RecordingHotkeyConfiguration decoded(std::string_view stored) {
  auto value = usDefinition().decode(stored);
  // A gtest ASSERT cannot be used in a function that returns a value, so a failed decode is
  // recorded here and an empty configuration returned. Callers must check the size before they
  // touch an element.
  EXPECT_TRUE(value) << stored;
  return value ? std::any_cast<RecordingHotkeyConfiguration>(*value) : RecordingHotkeyConfiguration{};
}

// Refusals come from different stages. The text [[{ fails to parse; mouseButton 4.0 fails in the
// reader because it is held as a floating-point number; the same key twice fails in normalization;
// a fifth dictation shortcut reads well but exceeds the limit of 4. A missing hands-free member is
// valid while null is not, because null is present but no array.
TEST(RecordingHotkeyPreferenceDefinition, RefusesStoredFormsTheHotkeyServiceMustNotReceive) {
  const auto definition = usDefinition();
  struct Case {
    std::string_view name;
    std::string_view stored;
    bool valid;
  } cases[] = {
      {"older array form", R"([[{"extended":true,"scanCode":56}]])", true},
      {"object with extra member", R"({"dictation":[[{"extended":true,"scanCode":56}]],"x":1})", true},
      {"hands-free missing", R"({"dictation":[[{"extended":true,"scanCode":56}]]})", true},
      {"object without dictation", R"({"handsFreeSingleTap":[]})", false},
      {"hands-free null", R"({"dictation":[[{"extended":true,"scanCode":56}]],"handsFreeSingleTap":null})", false},
      {"no dictation shortcut", R"({"dictation":[],"handsFreeSingleTap":[]})", false},
      {"five dictation shortcuts",
       R"([[{"extended":true,"scanCode":56}],[{"extended":true,"scanCode":29}],[{"mouseButton":3}],[{"mouseButton":4}],[{"mouseButton":5}]])",
       false},
      {"four dictation shortcuts",
       R"([[{"extended":true,"scanCode":56}],[{"extended":true,"scanCode":29}],[{"mouseButton":3}],[{"mouseButton":4}]])",
       true},
      {"four hands-free shortcuts",
       R"({"dictation":[[{"extended":true,"scanCode":56}]],"handsFreeSingleTap":[[{"extended":false,"scanCode":29}],[{"mouseButton":3}],[{"mouseButton":4}],[{"mouseButton":5}]]})",
       false},
      {"right Alt overlaps right Alt with Space",
       R"([[{"extended":true,"scanCode":56}],[{"extended":true,"scanCode":56},{"extended":false,"scanCode":57}]])",
       false},
      {"same shortcut for dictation and hands-free",
       R"({"dictation":[[{"extended":true,"scanCode":56}]],"handsFreeSingleTap":[[{"extended":true,"scanCode":56}]]})",
       false},
      {"single letter key", R"([[{"extended":false,"scanCode":30}]])", false},
      {"Ctrl with a letter", R"([[{"extended":false,"scanCode":29},{"extended":false,"scanCode":30}]])", true},
      {"two letter keys",
       R"([[{"extended":false,"scanCode":29},{"extended":false,"scanCode":30},{"extended":false,"scanCode":31}]])",
       false},
      {"middle mouse button alone", R"([[{"mouseButton":3}]])", true},
      {"Ctrl with middle button", R"([[{"extended":false,"scanCode":29},{"mouseButton":3}]])", true},
      {"two mouse buttons", R"([[{"mouseButton":3},{"mouseButton":4}]])", false},
      {"mouse input with extended", R"([[{"extended":false,"mouseButton":3}]])", false},
      {"mouse button 2", R"([[{"mouseButton":2}]])", false},
      {"mouse button 6", R"([[{"mouseButton":6}]])", false},
      {"mouse button written as fraction", R"([[{"mouseButton":4.0}]])", false},
      {"keyboard input without extended", R"([[{"scanCode":56}]])", false},
      {"extended as a number", R"([[{"extended":1,"scanCode":56}]])", false},
      {"scan code zero", R"([[{"extended":false,"scanCode":0}]])", false},
      {"scan code as string", R"([[{"extended":false,"scanCode":"29"}]])", false},
      {"same key twice", R"([[{"extended":false,"scanCode":29},{"extended":false,"scanCode":29}]])", false},
      {"huge fractional scan code is refused, not converted", R"([[{"extended":false,"scanCode":1e300}]])", false},
      {"shortcut that is not an array", R"([{"extended":true,"scanCode":56}])", false},
      {"not JSON", "[[{", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(definition.decode(c.stored).has_value(), c.valid);
  }
}

// 92 is 0x5C and comes out as 0x5B extended; 54 is 0x36 and loses its flag; 29.9 is cut to 29;
// 65565 minus 65536 is 29. The last three rows therefore all expect left Ctrl followed by Space.
TEST(RecordingHotkeyPreferenceDefinition, DecodeBringsInputsIntoCanonicalForm) {
  struct Case {
    std::string_view name;
    std::string_view stored;
    RecordingShortcut expected;
  } cases[] = {
      {"right Windows key becomes 0x5B extended",
       R"([[{"extended":true,"scanCode":92},{"extended":false,"scanCode":57}]])", shortcut({{0x5B, 1, 0}, space})},
      {"right Shift loses the extended flag", R"([[{"extended":true,"scanCode":54},{"extended":false,"scanCode":57}]])",
       shortcut({{0x36, 0, 0}, space})},
      {"Space then left Ctrl sorts Ctrl first",
       R"([[{"extended":false,"scanCode":57},{"extended":false,"scanCode":29}]])", shortcut({leftCtrl, space})},
      {"fractional scan code is cut toward zero",
       R"([[{"extended":false,"scanCode":29.9},{"extended":false,"scanCode":57}]])", shortcut({leftCtrl, space})},
      {"scan code wraps modulo 65536", R"([[{"extended":false,"scanCode":65565},{"extended":false,"scanCode":57}]])",
       shortcut({leftCtrl, space})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto configuration = decoded(c.stored);
    // Must stop the test on a mismatch, as front() on an empty vector is undefined.
    ASSERT_EQ(configuration.dictation.size(), 1u);
    EXPECT_EQ(configuration.dictation.front(), c.expected);
    EXPECT_TRUE(configuration.handsFreeSingleTap.empty());
  }
}

TEST(RecordingHotkeyPreferenceDefinition, EncodesCompactWithSortedMembers) {
  const auto definition = usDefinition();
  RecordingHotkeyConfiguration configuration;
  configuration.dictation = {shortcut({leftCtrl, space})};
  configuration.handsFreeSingleTap = {shortcut({middleButton})};
  // The whole text is compared, so member order and the absence of spaces are part of what is
  // checked: extended precedes scanCode, and dictation precedes handsFreeSingleTap.
  EXPECT_EQ(definition.encode(std::any(configuration)),
            R"({"dictation":[[{"extended":false,"scanCode":29},{"extended":false,"scanCode":57}]],)"
            R"("handsFreeSingleTap":[[{"mouseButton":3}]]})");
  EXPECT_EQ(definition.encode(definition.defaultValue()),
            R"({"dictation":[[{"extended":true,"scanCode":56}]],"handsFreeSingleTap":[]})");
  // A value of the wrong type makes encode throw, whereas normalize answers it with nothing.
  EXPECT_THROW((void)definition.encode(std::any(true)), std::bad_any_cast);
}

TEST(RecordingHotkeyPreferenceDefinition, EqualsComparesInputOrderUntilARoundTripCanonicalises) {
  const auto definition = usDefinition();
  RecordingHotkeyConfiguration stored;
  stored.dictation = {shortcut({leftCtrl, space})};
  RecordingHotkeyConfiguration reordered;
  reordered.dictation = {shortcut({space, leftCtrl})};
  const std::any a(stored), b(reordered);
  // Both hold the same two keys, but vectors compare element by element, so the order makes them
  // unequal.
  EXPECT_FALSE(definition.equals(&a, &b));
  auto kept = definition.normalize(&b);
  ASSERT_TRUE(kept) << "normalize validates but does not re-sort";
  EXPECT_EQ(std::any_cast<RecordingHotkeyConfiguration>(*kept), reordered);
  // encode writes Space first, as given; decode then sorts Ctrl ahead of it, which makes the
  // result equal to the first configuration.
  auto roundTrip = definition.decode(definition.encode(b));
  ASSERT_TRUE(roundTrip);
  EXPECT_TRUE(definition.equals(&a, &*roundTrip));
  EXPECT_FALSE(definition.equals(&a, nullptr));
}

TEST(RecordingHotkeyPreferenceDefinition, NormalizeRefusesInvalidConfigurations) {
  const auto definition = usDefinition();
  RecordingHotkeyConfiguration empty;
  RecordingHotkeyConfiguration plainKey;
  plainKey.dictation = {shortcut({letterA})};
  RecordingHotkeyConfiguration overlapping;
  overlapping.dictation = {shortcut({rightCtrl})};
  overlapping.handsFreeSingleTap = {shortcut({rightCtrl, space})};
  // Each value breaks a different rule: no dictation shortcut at all, a letter key without a
  // modifier, and a dictation shortcut of right Ctrl contained in the hands-free right Ctrl with
  // Space.
  for (const auto& value : {empty, plainKey, overlapping}) {
    const std::any candidate(value);
    EXPECT_FALSE(definition.normalize(&candidate));
  }
  const std::any wrongType(std::string("x"));
  EXPECT_FALSE(definition.normalize(&wrongType));
  EXPECT_FALSE(definition.normalize(nullptr));
}

TEST(RecordingHotkeyPreferenceDefinition, DefaultFollowsTheForegroundLayoutOnEveryCall) {
  bool altGr = false;
  // The probe captures altGr by reference, so the later assignment changes what the same const
  // definition answers. altGr is declared first and so outlives it.
  const RecordingHotkeyPreferenceDefinition definition([&altGr] { return altGr; });
  auto first = std::any_cast<RecordingHotkeyConfiguration>(definition.defaultValue());
  ASSERT_EQ(first.dictation.size(), 1u);
  EXPECT_EQ(first.dictation.front(), shortcut({rightAlt}));
  altGr = true;
  auto second = std::any_cast<RecordingHotkeyConfiguration>(definition.defaultValue());
  EXPECT_EQ(second.dictation.front(), shortcut({rightCtrl}));
  EXPECT_TRUE(second.handsFreeSingleTap.empty());
  EXPECT_THROW(RecordingHotkeyPreferenceDefinition(nullptr), std::invalid_argument);
}

// Two rows fail only after rewriting: both Windows keys become 0x5B extended, and both Shift
// entries lose the flag, so each pair turns into a duplicate. Four inputs exceed the limit of 3,
// and a mouse button with scan code 5 mixes both kinds.
TEST(RecordingShortcuts, NormalizeAndClassifyFollowTheSharedRules) {
  struct Case {
    std::string_view name;
    std::vector<RecordingShortcutInput> inputs;
    bool normalizes;
  } cases[] = {
      {"empty", {}, false},
      {"four inputs", {leftCtrl, rightAlt, space, middleButton}, false},
      {"keyboard scan code zero", {{0, 0, 0}}, false},
      {"mouse button 1", {{0, 0, 1}}, false},
      {"mouse button with scan code", {{5, 0, 3}}, false},
      {"both Windows keys", {{0x5B, 0, 0}, {0x5C, 1, 0}}, false},
      {"Shift given with both flags", {{0x2A, 0, 0}, {0x2A, 1, 0}}, false},
      {"right Alt alone", {rightAlt}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(normalizeRecordingShortcut(c.inputs).has_value(), c.normalizes);
  }
  EXPECT_EQ(classifyRecordingShortcut(shortcut({{0x43, 0, 0}})), RecordingShortcutRejection::singlePlainKey);
  EXPECT_EQ(classifyRecordingShortcut(shortcut({middleButton, {0, 0, 4}})),
            RecordingShortcutRejection::severalMainInputs);
  // No value means no rejection, so these two shortcuts are allowed.
  EXPECT_FALSE(classifyRecordingShortcut(shortcut({leftCtrl, middleButton})));
  EXPECT_FALSE(classifyRecordingShortcut(shortcut({middleButton})));
}

}  // namespace
}  // namespace murmurquill
