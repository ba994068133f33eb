/*
 * Checks the text helpers against an in-memory localizer, from placeholder filling and table
 * lookup up to whole shortcut lines and their splitting. Tests that need localized text build
 * their own localizer, so a template changed in one does not reach another.
 */
#include "ViewModels/DisplayNames/LanguageAndKeyNames.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "Services/Foundation/Configuration/StringLocalizer.h"

namespace murmurquill {
namespace {

// An unknown key comes back as its own characters, so a test can see which key was asked for
// without listing a text for it.
class TableLocalizer final : public IStringLocalizer {
 public:
  std::u16string localize(std::string_view key) const override {
    const auto found = texts.find(std::string(key));
    if (found != texts.end()) return found->second;
    return std::u16string(key.begin(), key.end());
  }
  // Public and mutable so that a test can swap a template between two calls.
  std::map<std::string, std::u16string> texts{
      {"Hotkey_RightFormat", u"Right {0}"},
      {"Hotkey_LeftFormat", u"Left {0}"},
      {"Hotkey_Space", u"Space"},
      {"Hotkey_MouseMiddle", u"Middle mouse button"},
      {"Hotkey_MouseNumber", u"Mouse button {0}"},
      {"Settings_LanguageGerman", u"German"},
      {"Home_FeedbackChineseTraditional", u"Chinese (Traditional)"},
  };
};

TEST(LanguageAndKeyNames, PlaceholdersAreReplacedWithoutRescanningTheInsertedValue) {
  EXPECT_EQ(replacePlaceholder(u"{0} and {0}", u"x"), u"x and x");
  // A search that restarted at the inserted value would find "{0}" again and never finish.
  EXPECT_EQ(replacePlaceholder(u"a {0} b", u"{0}"), u"a {0} b");
  EXPECT_EQ(replacePlaceholder(u"no placeholder", u"x"), u"no placeholder");
  EXPECT_EQ(replacePlaceholder(u"{0", u"x"), u"{0");
}

TEST(LanguageAndKeyNames, OnlyAnExactCodeOfTheTableIsLocalized) {
  TableLocalizer localizer;
  EXPECT_EQ(languageDisplayName("de", u"fallback", localizer), u"German");
  EXPECT_EQ(languageDisplayName("zh-TW", u"fallback", localizer), u"Chinese (Traditional)");
  // The table has "pt", but a region suffix is not stripped to reach it.
  EXPECT_EQ(languageDisplayName("pt-BR", u"Brazilian", localizer), u"Brazilian");
  EXPECT_EQ(languageDisplayName("EN", u"Upper", localizer), u"Upper");
  // The localizer has no text for this row, so the expected value is the key itself.
  EXPECT_EQ(languageDisplayName("su", u"x", localizer), u"Settings_LanguageSundanese") << "the table's last row";
}

TEST(LanguageAndKeyNames, SidedTemplatesTakeTheKeyNameEverywhereTheyAskForIt) {
  TableLocalizer localizer;
  EXPECT_EQ(hotkeyKeyName(u"Alt", true, localizer), u"Right Alt");
  localizer.texts["Hotkey_LeftFormat"] = u"{0}/{0}";
  EXPECT_EQ(hotkeyKeyName(u"Ctrl", false, localizer), u"Ctrl/Ctrl");
  // A template without a placeholder is used whole, and the key name is dropped.
  localizer.texts["Hotkey_LeftFormat"] = u"Left";
  EXPECT_EQ(hotkeyKeyName(u"Ctrl", false, localizer), u"Left");
}

TEST(LanguageAndKeyNames, ComboTextsNameEachInputAndKeepTheFallbacksOfOthers) {
  TableLocalizer localizer;
  // The values are scan code, extended flag and mouse button, in that order; the flag of 1 makes
  // this Alt the right one.
  const RecordingShortcutInput rightAlt{0x38, 1, 0};
  const RecordingShortcutInput leftCtrl{0x1D, 0, 0};
  // Right Shift is recognized with the extended flag at 0, since its scan code already gives the
  // side.
  const RecordingShortcutInput rightShift{0x36, 0, 0};
  const RecordingShortcutInput space{0x39, 0, 0};
  const RecordingShortcutInput k{0x25, 0, 0};
  const RecordingShortcutInput keypadHome{0x47, 0, 0};
  struct Case {
    std::vector<RecordingShortcutInput> inputs;
    std::u16string fallback;
    std::u16string expected;
  };
  // The cases cover fallbacks that are ignored, missing or too few. With two inputs and the
  // fallback "Ctrl", the first label is replaced and the second is empty, which leaves "Left Ctrl
  // + " with its trailing separator.
  const Case cases[] = {
      {{rightAlt}, u"whatever it says", u"Right Alt"},
      {{}, u"Left Ctrl", u""},
      {{leftCtrl, rightShift, space}, u"", u"Left Ctrl + Right Shift + Space"},
      {{leftCtrl, k}, u"Ctrl + K", u"Left Ctrl + K"},
      {{leftCtrl, k}, u"Ctrl", u"Left Ctrl + "},
      {{leftCtrl, keypadHome}, u"x + Num 7", u"Left Ctrl + Num 7"},
      {{leftCtrl, {0, 0, 3}}, u"", u"Left Ctrl + Middle mouse button"},
      {{{0, 0, 5}}, u"", u"Mouse button 5"},
  };
  for (const auto& c : cases) {
    // Narrowing each character to char keeps the trace readable because the expected texts are
    // plain ASCII.
    SCOPED_TRACE(std::string(c.expected.begin(), c.expected.end()));
    EXPECT_EQ(hotkeyComboText(RecordingShortcut{c.inputs}, c.fallback, localizer), c.expected);
  }
}

TEST(LanguageAndKeyNames, SplittingNeedsTheSpacesAroundThePlus) {
  using Pieces = std::vector<std::u16string_view>;
  EXPECT_EQ(splitHotkeyText(u"Ctrl + Shift + K"), (Pieces{u"Ctrl", u"Shift", u"K"}));
  EXPECT_EQ(splitHotkeyText(u"Ctrl+K"), (Pieces{u"Ctrl+K"}));
  EXPECT_EQ(splitHotkeyText(u""), (Pieces{u""}));
  EXPECT_EQ(splitHotkeyText(u" + "), (Pieces{u"", u""}));
  // After "A" the rest is " + B", whose separator stands at 0, hence the empty middle piece.
  EXPECT_EQ(splitHotkeyText(u"A +  + B"), (Pieces{u"A", u"", u"B"}));
  EXPECT_EQ(splitHotkeyText(u" A  + B "), (Pieces{u" A ", u"B "})) << "pieces are not trimmed";
}

}  // namespace
}  // namespace murmurquill
