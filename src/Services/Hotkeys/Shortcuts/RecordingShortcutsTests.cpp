/*
 * Checks the shortcut rules, the shortcut texts and the keyboard layout probe. The first two tests
 * are pure table runs that need no input fake; the text tests create an InputTestControl because
 * key names depend on the thread's layout. The probe tests pass layouts explicitly or steer the
 * foreground window through the same control.
 */
#include "Services/Hotkeys/Shortcuts/RecordingShortcuts.h"

#include <gtest/gtest.h>

#include "Services/Hotkeys/Shortcuts/KeyboardLayoutProbe.h"
#include "platform/input/InputTestControl.h"

namespace murmurquill {
namespace {

namespace in = platform::input;

// The fields are scan code, extended flag and mouse button. Left and right Ctrl share 0x1D and
// differ only in the flag, as the two Alt keys do with 0x38.
constexpr RecordingShortcutInput leftCtrl{0x1D, 0, 0};
constexpr RecordingShortcutInput rightCtrl{0x1D, 1, 0};
constexpr RecordingShortcutInput leftAlt{0x38, 0, 0};
constexpr RecordingShortcutInput rightAlt{0x38, 1, 0};
constexpr RecordingShortcutInput leftShift{0x2A, 0, 0};
// Not canonical on purpose: normalizing must turn it into rightShift below.
constexpr RecordingShortcutInput rightShiftExtended{0x36, 1, 0};
constexpr RecordingShortcutInput rightShift{0x36, 0, 0};
// Already the canonical Windows key, so it also serves as the expected result for rightWin.
constexpr RecordingShortcutInput leftWin{0x5B, 1, 0};
constexpr RecordingShortcutInput rightWin{0x5C, 1, 0};
constexpr RecordingShortcutInput space{0x39, 0, 0};
constexpr RecordingShortcutInput f9{0x43, 0, 0};
constexpr RecordingShortcutInput keyA{0x1E, 0, 0};
constexpr RecordingShortcutInput keyB{0x30, 0, 0};
constexpr RecordingShortcutInput middle{0, 0, 3};
constexpr RecordingShortcutInput xButton1{0, 0, 4};

RecordingShortcut shortcut(std::initializer_list<RecordingShortcutInput> inputs) { return RecordingShortcut{inputs}; }

// Refused lists expect nullopt, the others the exact canonical order of inputs. The table covers
// the count limit, invalid single inputs, duplicates that appear only after normalizing, and
// sorting.
TEST(RecordingShortcutNormalization, InvalidListsYieldNothingAndValidOnesComeOutCanonical) {
  struct Case {
    std::string_view name;
    std::vector<RecordingShortcutInput> inputs;
    std::optional<std::vector<RecordingShortcutInput>> expected;
  };
  // Each refused row should break one rule only. The four inputs, for example, are valid and
  // distinct, so nothing but the limit of three can refuse them.
  const Case cases[] = {
      {"empty list", {}, std::nullopt},
      {"four inputs", {leftCtrl, leftAlt, leftShift, space}, std::nullopt},
      {"keyboard input without scan code", {{0, 0, 0}}, std::nullopt},
      {"left mouse button", {{0, 0, 1}}, std::nullopt},
      {"right mouse button", {{0, 0, 2}}, std::nullopt},
      {"mouse button 6", {{0, 0, 6}}, std::nullopt},
      {"mouse input with a scan code", {{0x1D, 0, 3}}, std::nullopt},
      {"mouse input marked extended", {{0, 1, 3}}, std::nullopt},
      {"both Windows keys are one key", {leftWin, rightWin}, std::nullopt},
      {"a key given twice", {space, space}, std::nullopt},
      {"Shift given with both extended values", {rightShift, rightShiftExtended}, std::nullopt},
      {"right Shift loses its extended flag", {rightShiftExtended}, std::vector{rightShift}},
      {"right Windows becomes left Windows extended", {{0x5C, 0, 0}}, std::vector{leftWin}},
      {"canonical order", {space, rightAlt, leftCtrl}, std::vector{leftCtrl, rightAlt, space}},
      {"mouse buttons last, Windows first", {middle, leftShift, rightWin}, std::vector{leftWin, leftShift, middle}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = normalizeRecordingShortcut(c.inputs);
    // ASSERT rather than EXPECT, because the comparison below dereferences the expected value. A
    // failure ends the whole test, so later rows do not run.
    ASSERT_EQ(result.has_value(), c.expected.has_value());
    if (result) {
      EXPECT_EQ(result->inputs, *c.expected);
    }
  }
}

// The rows vary the number of main inputs, meaning mouse buttons and keys that are not modifiers:
// none is allowed, one needs a modifier unless it is a mouse button, and two are refused.
TEST(RecordingShortcutClassification, RefusesSeveralMainInputsAndASinglePlainKey) {
  struct Case {
    std::string_view name;
    RecordingShortcut shortcut;
    std::optional<RecordingShortcutRejection> expected;
  };
  // The inputs go in without normalizing, which works because classification depends on neither
  // order nor the extended flag. The empty shortcut is not rejected here; normalizing is what
  // refuses it.
  const Case cases[] = {
      {"right Ctrl alone", shortcut({rightCtrl}), std::nullopt},
      {"Ctrl with Alt", shortcut({leftCtrl, leftAlt}), std::nullopt},
      {"Ctrl with Space", shortcut({leftCtrl, space}), std::nullopt},
      {"Ctrl with the middle button", shortcut({leftCtrl, middle}), std::nullopt},
      {"the middle button alone", shortcut({middle}), std::nullopt},
      {"empty", shortcut({}), std::nullopt},
      {"F9 alone", shortcut({f9}), RecordingShortcutRejection::singlePlainKey},
      {"A with B", shortcut({keyA, keyB}), RecordingShortcutRejection::severalMainInputs},
      {"middle with X button 1", shortcut({middle, xButton1}), RecordingShortcutRejection::severalMainInputs},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(classifyRecordingShortcut(c.shortcut), c.expected);
  }
}

// Descriptor and display text are checked side by side because they treat some inputs differently:
// the middle button is "mouse:3" in one and empty in the other.
TEST(RecordingShortcutText, DescriptorsAndDisplayTextsNameEveryInput) {
  in::InputTestControl control;  // US English layout on this thread
  struct Case {
    std::string_view name;
    RecordingShortcut shortcut;
    std::string descriptor;
    std::u16string display;
  };
  // Scan codes appear in decimal in descriptors: Space 0x39 is 57, left Shift 0x2A is 42 and the
  // unnamed 0x7F is 127.
  const Case cases[] = {
      {"right Ctrl", shortcut({rightCtrl}), "rightControl", u"Right Ctrl"},
      {"right Alt", shortcut({rightAlt}), "rightAlt", u"Right Alt"},
      {"left Alt with left Shift", shortcut({leftAlt, leftShift}), "combo:leftAlt+leftShift", u"Left Alt + Left Shift"},
      {"Ctrl Shift Space", shortcut({leftCtrl, leftShift, space}), "combo:leftControl+leftShift+key:57:encoded:Space",
       u"Left Ctrl + Left Shift + Space"},
      {"middle button", shortcut({middle}), "mouse:3", u""},
      {"Ctrl with middle button", shortcut({leftCtrl, middle}), "combo:leftControl+mouse:3", u"Left Ctrl + "},
      {"un-normalized extended left Shift", shortcut({{0x2A, 1, 0}}), "key:42:extended:encoded:Left%20Shift",
       u"Left Shift"},
      {"Windows", shortcut({leftWin}), "windows", u"Windows"},
      {"a key the layout does not name", shortcut({{0x7F, 0, 0}}), "key:127:encoded:Key", u"Key"},
      {"empty", shortcut({}), "", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(recordingShortcutDescriptor(c.shortcut), c.descriptor);
    EXPECT_EQ(recordingShortcutDisplayText(c.shortcut), c.display);
  }
  // The comma separates shortcuts and the plus sign inputs, and "combo:" applies to the second
  // shortcut alone, not to the list.
  const std::vector<RecordingShortcut> list{shortcut({rightAlt}), shortcut({leftCtrl, space})};
  EXPECT_EQ(recordingShortcutListDescriptor(list), "rightAlt,combo:leftControl+key:57:encoded:Space");
  EXPECT_EQ(recordingShortcutListDescriptor({}), "");
  // The mouse button keeps its place as an empty name, so names and inputs stay aligned by index,
  // which recordingShortcutDescriptor relies on.
  EXPECT_EQ(recordingShortcutKeyNames(shortcut({leftCtrl, middle})), (std::vector<std::u16string>{u"Left Ctrl", u""}));
}

// The same Space key that reads "Space" under the US layout reads "Leer" here, while the modifier
// part of the descriptor does not change.
TEST(RecordingShortcutText, KeyNamesAndTheirEncodingFollowTheThreadsLayout) {
  in::InputTestControl control;
  control.setDefaultLayout(in::germanLayout);
  EXPECT_EQ(recordingShortcutDescriptor(shortcut({leftCtrl, space})), "combo:leftControl+key:57:encoded:Leer");
  // Scan code 0x27 (39) is named Ö on the German layout; its UTF-8 bytes C3 and 96 are encoded one
  // by one.
  EXPECT_EQ(recordingShortcutDescriptor(shortcut({leftCtrl, {0x27, 0, 0}})), "combo:leftControl+key:39:encoded:%C3%96")
      << "every byte of a multi-byte name is encoded";
  EXPECT_EQ(percentEncode("a b-._~/"), "a%20b-._~%2F");
}

// Layouts are passed in directly, so the foreground window and the answers remembered by
// foregroundLayoutUsesAltGr play no part.
TEST(KeyboardLayoutProbe, GermanUsesAltGrAndUsEnglishDoesNot) {
  EXPECT_FALSE(layoutUsesAltGr(in::usEnglishLayout));
  EXPECT_TRUE(layoutUsesAltGr(in::germanLayout)) << "AltGr with Q yields the at sign";
  EXPECT_FALSE(layoutUsesAltGr(0));
  EXPECT_FALSE(isPrintableText(u""));
  // A control character, the kind of text Ctrl with a letter yields, must not count as printable,
  // or the probe could take it for an AltGr character.
  EXPECT_FALSE(isPrintableText(u"\x11"));
  EXPECT_TRUE(isPrintableText(u"@ \u20AC"));
}

// The steps build on each other: no foreground window, a German one, none again, and then a
// changed layout of our own.
TEST(KeyboardLayoutProbe, ForegroundLayoutIsTheForegroundThreadsOrElseOurOwn) {
  in::InputTestControl control;
  EXPECT_EQ(foregroundKeyboardLayout(), in::usEnglishLayout);
  control.setForegroundWindow(control.createWindow({5000, 5001, in::germanLayout}));
  EXPECT_EQ(foregroundKeyboardLayout(), in::germanLayout);
  EXPECT_TRUE(foregroundLayoutUsesAltGr());
  control.setForegroundWindow(0);
  // The German answer was remembered just before, so this also shows that the memory is kept per
  // layout and not as one single value.
  EXPECT_FALSE(foregroundLayoutUsesAltGr()) << "without a foreground window our own US layout decides";
  control.setDefaultLayout(in::germanLayout);
  EXPECT_EQ(foregroundKeyboardLayout(), in::germanLayout);
}

}  // namespace
}  // namespace murmurquill
