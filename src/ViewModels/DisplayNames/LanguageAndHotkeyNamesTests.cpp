/*
 * Checks the naming functions against a small in-memory localizer, then runs them against the real
 * string catalogue. The table localizer returns unknown keys unchanged, so an expected text such
 * as "Hotkey_Space" shows which key was asked for. The last test records each key requested while
 * walking the languages and scan codes, and then looks each one up in the catalogue.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "Services/DictationLanguages/DictationLanguageCatalog.h"

#include "ViewModels/DisplayNames/LanguageAndHotkeyNames.h"

namespace murmurquill {
namespace {

// A few texts of the catalogue; every other key reads as itself, as the real localizer does.
class TableLocalizer final : public IStringLocalizer {
 public:
  std::u16string localize(std::string_view key) const override {
    if (const auto it = texts.find(std::string(key)); it != texts.end()) return it->second;
    // Widens byte by byte, which is correct only for ASCII keys.
    return std::u16string(key.begin(), key.end());
  }
  // Public and mutable so that a test can swap a template between two expectations.
  std::map<std::string, std::u16string> texts{
      {"Hotkey_RightFormat", u"Right {0}"},
      {"Hotkey_LeftFormat", u"Left {0}"},
      {"Hotkey_MouseMiddle", u"Middle button"},
      {"Hotkey_MouseNumber", u"Mouse {0} ({0})"},
      {"Hotkey_Home", u"Home"},
      {"Settings_LanguageEnglish", u"English"},
      {"Home_FeedbackChineseTraditional", u"Chinese (Traditional)"},
  };
};

// Callers pass scan codes in decimal, whereas the table under test uses hexadecimal: 71 is 0x47,
// 57 is 0x39.
constexpr RecordingShortcutInput key(std::uint16_t scanCode, bool extended = false) {
  return {scanCode, static_cast<std::uint8_t>(extended ? 1 : 0), 0};
}
constexpr RecordingShortcutInput mouse(std::uint8_t button) { return {0, 0, button}; }

TEST(ReplacePlaceholder, ReplacesEveryPlaceholderWithoutRescanningTheInsertedValue) {
  EXPECT_EQ(replacePlaceholder(u"{0} and {0}", u"x"), u"x and x");
  // A value equal to the placeholder would loop forever if the search restarted at the inserted
  // text.
  EXPECT_EQ(replacePlaceholder(u"a {0} b", u"{0}"), u"a {0} b");
  EXPECT_EQ(replacePlaceholder(u"no placeholder", u"x"), u"no placeholder");
  EXPECT_EQ(replacePlaceholder(u"{0", u"x"), u"{0");
}

TEST(LanguageDisplayName, OnlyExactCodesOfTheTableAreNamed) {
  const TableLocalizer localizer;
  // "zh" has no text in `TableLocalizer`, so getting its key back proves that the row was found
  // and the fallback not used. "en" and "su" are the first and last rows; "e" guards against
  // prefix matches, and the empty code against blank rows at the end of the table.
  const std::pair<std::string, std::u16string> cases[] = {
      {"en", u"English"},
      {"zh-TW", u"Chinese (Traditional)"},
      {"zh", u"Settings_LanguageChinese"},
      {"haw", u"Settings_LanguageHawaiian"},
      {"su", u"Settings_LanguageSundanese"},
      {"pt-BR", u"fallback"},
      {"EN", u"fallback"},
      {"e", u"fallback"},
      {"", u"fallback"},
  };
  for (const auto& [code, expected] : cases) {
    EXPECT_EQ(languageDisplayName(code, u"fallback", localizer), expected) << code;
  }
}

TEST(HotkeyKeyName, FillsEveryPlaceholderOfTheSideTemplate) {
  TableLocalizer localizer;
  EXPECT_EQ(hotkeyKeyName(u"Alt", true, localizer), u"Right Alt");
  EXPECT_EQ(hotkeyKeyName(u"Ctrl", false, localizer), u"Left Ctrl");
  localizer.texts["Hotkey_RightFormat"] = u"{0}-{0}";
  // The first insertion ends at index 3, so the search goes on to the template's own second
  // placeholder at 4 and stops after it.
  EXPECT_EQ(hotkeyKeyName(u"{0}", true, localizer), u"{0}-{0}") << "an inserted name is not scanned again";
  localizer.texts["Hotkey_RightFormat"] = u"Right side";
  EXPECT_EQ(hotkeyKeyName(u"Alt", true, localizer), u"Right side");
}

TEST(HotkeyComboText, NamesEachInputAndKeepsTheSeparators) {
  const TableLocalizer localizer;
  struct Case {
    const char* name;
    RecordingShortcut shortcut;
    std::u16string fallback;
    std::u16string expected;
  };
  // The fallbacks differ from the expected names on purpose wherever a fixed name must win, as
  // with "AltGr" and "x + y". Where the label must survive, as for keypad 7 or scan code 30, the
  // expected text repeats the fallback piece.
  const Case cases[] = {
      {"right Alt, whatever the fallback", {{key(56, true)}}, u"AltGr", u"Right Alt"},
      {"left Alt", {{key(56)}}, u"", u"Left Alt"},
      {"right Ctrl with space", {{key(29, true), key(57)}}, u"x + y", u"Right Ctrl + Hotkey_Space"},
      {"both Shift keys", {{key(42), key(54)}}, u"", u"Left Shift + Right Shift"},
      {"extended Home", {{key(71, true)}}, u"Num 7", u"Home"},
      {"keypad 7 keeps its label", {{key(71)}}, u"Num 7", u"Num 7"},
      {"keypad Enter and Enter", {{key(28, true), key(28)}}, u"", u"Hotkey_NumEnter + Hotkey_Enter"},
      {"Pause and Num Lock", {{key(69), key(69, true)}}, u"", u"Hotkey_Pause + Hotkey_NumLock"},
      {"mouse buttons", {{mouse(3), mouse(4), mouse(5)}}, u"", u"Middle button + Mouse 4 ({0}) + Mouse 5 ({0})"},
      {"a key named by the layout", {{key(29), key(30)}}, u"Ctrl + A", u"Left Ctrl + A"},
      {"too few pieces", {{key(29), key(30)}}, u"Ctrl", u"Left Ctrl + "},
      {"empty shortcut", {}, u"Ctrl + A", u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hotkeyComboText(c.shortcut, c.fallback, localizer), c.expected) << c.name;
  }
  EXPECT_EQ(hotkeyKeyLabels({{key(30), key(31)}}, {u"A", u"S", u"D"}, localizer),
            (std::vector<std::u16string>{u"A", u"S"}))
      << "surplus fallbacks are cut off";
}

TEST(SplitHotkeyText, SplitsOnlyOnSpacedPlusSigns) {
  // The expected views point at string literals, so they stay valid for the whole loop.
  const std::pair<std::u16string, std::vector<std::u16string_view>> cases[] = {
      {u"", {u""}},
      {u"Ctrl + Alt + K", {u"Ctrl", u"Alt", u"K"}},
      {u"Ctrl + ", {u"Ctrl", u""}},
      {u"Ctrl+Alt", {u"Ctrl+Alt"}},
      {u"Num + + Alt", {u"Num", u"+ Alt"}},
      {u" + ", {u"", u""}},
      {u" +", {u" +"}},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(splitHotkeyText(text), expected) << std::string(text.begin(), text.end());
  }
}

// Every language of the catalogue and every named key has its text in the shipped catalogue.
TEST(DisplayNameStrings, EveryKeyAskedForIsInTheShippedCatalogue) {
  // Passes each request on and notes its key. The set is mutable because `localize` is const, and
  // the inner localizer is held by reference, so it must outlive this object.
  struct AskedKeys final : IStringLocalizer {
    explicit AskedKeys(const IStringLocalizer& inner) : inner_(inner) {}
    std::u16string localize(std::string_view key) const override {
      asked.insert(std::string(key));
      return inner_.localize(key);
    }
    const IStringLocalizer& inner_;
    mutable std::set<std::string> asked;
  };
  const JsonStringLocalizer catalogue(MQ_STRINGS_CATALOG);
  const AskedKeys keys(catalogue);
  const WindowsDictationLanguageCatalog languages([](std::string_view) { return std::optional<std::u16string>(); });
  for (const auto& entry : languages.languages()) {
    // The control character serves as a marker that no real name would equal, so getting it back
    // means the code has no row.
    EXPECT_NE(languageDisplayName(entry.code, u"\x01", keys), u"\x01") << entry.code << " has a row";
  }
  // Covers each named scan code in both its plain and its extended form. The returned text is
  // ignored; only the recorded keys matter.
  for (std::uint16_t scanCode = 1; scanCode < 0x80; ++scanCode) {
    hotkeyComboText({{key(scanCode), key(scanCode, true)}}, u"", keys);
  }
  // One button for each of the two mouse branches.
  hotkeyComboText({{mouse(3), mouse(4)}}, u"", keys);
  // 99 language rows, plus 20 distinct named keys, two side templates and two mouse texts. A new
  // row with a new key changes this sum.
  EXPECT_EQ(keys.asked.size(), 99u + 24u);
  for (const auto& asked : keys.asked) {
    // The localizer returns a missing key as itself, so a text that differs from its key proves
    // the entry exists. Asking `catalogue` directly also keeps the set from being modified while
    // it is iterated.
    EXPECT_NE(catalogue.localize(asked), std::u16string(asked.begin(), asked.end())) << asked;
  }
}

}  // namespace
}  // namespace murmurquill
