/*
 * Turns language codes and shortcut inputs into display text by searching two constant tables for
 * a localizer key and passing that key to the caller's localizer. For shortcuts,
 * `hotkeyDisplayText` builds on `hotkeyComboText`, which splits the fallback line into pieces, has
 * `hotkeyKeyLabels` overwrite those it can name, and joins the result. Pieces and inputs are
 * paired by position alone, so the order of `shortcut.inputs` must match the order of the labels
 * in the fallback. No state is kept between calls.
 */
#include "ViewModels/DisplayNames/LanguageAndHotkeyNames.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace murmurquill {

namespace {

// The array size must equal the number of rows: a larger size would leave rows with an empty code,
// and `languageDisplayName` would then match an empty code instead of returning its fallback.
struct LanguageName {
  std::string_view code;
  std::string_view key;
};

// Searched in this order; every key names the language in English, apart from traditional
// Chinese, whose name the home page's feedback texts already carry.
constexpr std::array<LanguageName, 99> languageNames{{
    {"en", "Settings_LanguageEnglish"},
    {"zh", "Settings_LanguageChinese"},
    {"zh-TW", "Home_FeedbackChineseTraditional"},
    {"de", "Settings_LanguageGerman"},
    {"es", "Settings_LanguageSpanish"},
    {"ru", "Settings_LanguageRussian"},
    {"ko", "Settings_LanguageKorean"},
    {"fr", "Settings_LanguageFrench"},
    {"ja", "Settings_LanguageJapanese"},
    {"pt", "Settings_LanguagePortuguese"},
    {"tr", "Settings_LanguageTurkish"},
    {"pl", "Settings_LanguagePolish"},
    {"ca", "Settings_LanguageCatalan"},
    {"nl", "Settings_LanguageDutch"},
    {"ar", "Settings_LanguageArabic"},
    {"sv", "Settings_LanguageSwedish"},
    {"it", "Settings_LanguageItalian"},
    {"id", "Settings_LanguageIndonesian"},
    {"hi", "Settings_LanguageHindi"},
    {"fi", "Settings_LanguageFinnish"},
    {"vi", "Settings_LanguageVietnamese"},
    {"he", "Settings_LanguageHebrew"},
    {"uk", "Settings_LanguageUkrainian"},
    {"el", "Settings_LanguageGreek"},
    {"ms", "Settings_LanguageMalay"},
    {"cs", "Settings_LanguageCzech"},
    {"ro", "Settings_LanguageRomanian"},
    {"da", "Settings_LanguageDanish"},
    {"hu", "Settings_LanguageHungarian"},
    {"ta", "Settings_LanguageTamil"},
    {"no", "Settings_LanguageNorwegian"},
    {"th", "Settings_LanguageThai"},
    {"ur", "Settings_LanguageUrdu"},
    {"hr", "Settings_LanguageCroatian"},
    {"bg", "Settings_LanguageBulgarian"},
    {"lt", "Settings_LanguageLithuanian"},
    {"la", "Settings_LanguageLatin"},
    {"mi", "Settings_LanguageMaori"},
    {"ml", "Settings_LanguageMalayalam"},
    {"cy", "Settings_LanguageWelsh"},
    {"sk", "Settings_LanguageSlovak"},
    {"te", "Settings_LanguageTelugu"},
    {"fa", "Settings_LanguagePersian"},
    {"lv", "Settings_LanguageLatvian"},
    {"bn", "Settings_LanguageBengali"},
    {"sr", "Settings_LanguageSerbian"},
    {"az", "Settings_LanguageAzerbaijani"},
    {"sl", "Settings_LanguageSlovenian"},
    {"kn", "Settings_LanguageKannada"},
    {"et", "Settings_LanguageEstonian"},
    {"mk", "Settings_LanguageMacedonian"},
    {"br", "Settings_LanguageBreton"},
    {"eu", "Settings_LanguageBasque"},
    {"is", "Settings_LanguageIcelandic"},
    {"ne", "Settings_LanguageNepali"},
    {"mn", "Settings_LanguageMongolian"},
    {"bs", "Settings_LanguageBosnian"},
    {"kk", "Settings_LanguageKazakh"},
    {"sq", "Settings_LanguageAlbanian"},
    {"sw", "Settings_LanguageSwahili"},
    {"gl", "Settings_LanguageGalician"},
    {"mr", "Settings_LanguageMarathi"},
    {"pa", "Settings_LanguagePunjabi"},
    {"si", "Settings_LanguageSinhala"},
    {"km", "Settings_LanguageKhmer"},
    {"sn", "Settings_LanguageShona"},
    {"yo", "Settings_LanguageYoruba"},
    {"so", "Settings_LanguageSomali"},
    {"af", "Settings_LanguageAfrikaans"},
    {"oc", "Settings_LanguageOccitan"},
    {"ka", "Settings_LanguageGeorgian"},
    {"be", "Settings_LanguageBelarusian"},
    {"tg", "Settings_LanguageTajik"},
    {"sd", "Settings_LanguageSindhi"},
    {"gu", "Settings_LanguageGujarati"},
    {"am", "Settings_LanguageAmharic"},
    {"yi", "Settings_LanguageYiddish"},
    {"lo", "Settings_LanguageLao"},
    {"uz", "Settings_LanguageUzbek"},
    {"fo", "Settings_LanguageFaroese"},
    {"ht", "Settings_LanguageHaitianCreole"},
    {"ps", "Settings_LanguagePashto"},
    {"tk", "Settings_LanguageTurkmen"},
    {"nn", "Settings_LanguageNynorsk"},
    {"mt", "Settings_LanguageMaltese"},
    {"sa", "Settings_LanguageSanskrit"},
    {"lb", "Settings_LanguageLuxembourgish"},
    {"my", "Settings_LanguageMyanmar"},
    {"bo", "Settings_LanguageTibetan"},
    {"tl", "Settings_LanguageTagalog"},
    {"mg", "Settings_LanguageMalagasy"},
    {"as", "Settings_LanguageAssamese"},
    {"tt", "Settings_LanguageTatar"},
    {"haw", "Settings_LanguageHawaiian"},
    {"ln", "Settings_LanguageLingala"},
    {"ha", "Settings_LanguageHausa"},
    {"ba", "Settings_LanguageBashkir"},
    {"jw", "Settings_LanguageJavanese"},
    {"su", "Settings_LanguageSundanese"},
}};

// One scan code can stand for two keys, told apart by the extended flag: 0x47 is Home when
// extended and a keypad key when not. An empty text key makes `hotkeyKeyLabels` leave the fallback
// label alone.
struct NamedKey {
  std::uint16_t scanCode;
  std::string_view extendedKey;  // empty: the keypad key, named by its fallback label
  std::string_view plainKey;
};

// Ctrl, Alt and Shift have no rows because `hotkeyKeyLabels` names them before it looks here. At
// 0x45 the plain code is Pause and the extended one Num Lock, which the tests pin.
constexpr std::array<NamedKey, 18> namedKeys{{
    {0x0E, "Hotkey_Backspace", "Hotkey_Backspace"},
    {0x0F, "Hotkey_Tab", "Hotkey_Tab"},
    {0x1C, "Hotkey_NumEnter", "Hotkey_Enter"},
    {0x37, "Hotkey_PrintScreen", ""},
    {0x39, "Hotkey_Space", "Hotkey_Space"},
    {0x3A, "Hotkey_CapsLock", "Hotkey_CapsLock"},
    {0x45, "Hotkey_NumLock", "Hotkey_Pause"},
    {0x46, "Hotkey_ScrollLock", "Hotkey_ScrollLock"},
    {0x47, "Hotkey_Home", ""},
    {0x48, "Hotkey_ArrowUp", ""},
    {0x49, "Hotkey_PageUp", ""},
    {0x4B, "Hotkey_ArrowLeft", ""},
    {0x4D, "Hotkey_ArrowRight", ""},
    {0x4F, "Hotkey_End", ""},
    {0x50, "Hotkey_ArrowDown", ""},
    {0x51, "Hotkey_PageDown", ""},
    {0x52, "Hotkey_Insert", ""},
    {0x53, "Hotkey_Delete", ""},
}};

constexpr std::u16string_view placeholder = u"{0}";
// Both joins and splits the combo line. `hotkeyDisplayText` writes the same text as a literal, so
// the two must change together.
constexpr std::u16string_view separator = u" + ";

// Every "{0}" replaced, scanning on after each inserted value so a value is never scanned again.
std::u16string replaceEvery(std::u16string text, std::u16string_view value) {
  for (std::size_t at = text.find(placeholder); at != std::u16string::npos; at = text.find(placeholder, at)) {
    text.replace(at, placeholder.size(), value);
    // Stepping past the value is what ends the loop when the value itself holds "{0}": in "a {0}
    // b" the match is at 2, the search resumes at 5 and finds nothing. An empty value leaves `at`
    // in place, but the text has shrunk by three characters.
    at += value.size();
  }
  return text;
}

// Later placeholders stay as they are: "Mouse {0} ({0})" with "4" gives "Mouse 4 ({0})".
std::u16string replaceFirst(std::u16string text, std::u16string_view value) {
  if (const auto at = text.find(placeholder); at != std::u16string::npos) text.replace(at, placeholder.size(), value);
  return text;
}

std::u16string decimal(unsigned value) {
  std::u16string digits;
  // The body runs once before the test so that 0 gives "0" and not an empty text. Digits come out
  // lowest first, hence the insertion at the front: 45 yields "5", then "45".
  do {
    digits.insert(digits.begin(), static_cast<char16_t>(u'0' + value % 10));
    value /= 10;
  } while (value != 0);
  return digits;
}

}  // namespace

std::u16string replacePlaceholder(std::u16string_view text, std::u16string_view value) {
  return replaceEvery(std::u16string(text), value);
}

std::u16string languageDisplayName(std::string_view code, std::u16string_view fallback,
                                   const IStringLocalizer& localizer) {
  for (const auto& row : languageNames) {
    // The fallback covers unknown codes only. When a row matches but the localizer lacks its text,
    // the caller gets whatever the localizer returns for that key.
    if (row.code == code) return localizer.localize(row.key);
  }
  return std::u16string(fallback);
}

std::u16string hotkeyKeyName(std::u16string_view keyName, bool rightSide, const IStringLocalizer& localizer) {
  return replaceEvery(localizer.localize(rightSide ? "Hotkey_RightFormat" : "Hotkey_LeftFormat"), keyName);
}

std::string_view keyTextKey(const RecordingShortcutInput& input) {
  for (const auto& key : namedKeys) {
    // The returned view points at a string literal in the table, so it outlives `input`. A
    // matching row ends the search even when its text key for this flag is empty.
    if (key.scanCode == input.scanCode) return input.extended != 0 ? key.extendedKey : key.plainKey;
  }
  return {};
}

std::vector<std::u16string> hotkeyKeyLabels(const RecordingShortcut& shortcut, std::vector<std::u16string> fallbacks,
                                            const IStringLocalizer& localizer) {
  // `fallbacks` doubles as the result, so it must have exactly one slot per input before the loop
  // indexes it. Three labels for two inputs lose the third; missing ones become empty.
  fallbacks.resize(shortcut.inputs.size());
  for (std::size_t i = 0; i < shortcut.inputs.size(); ++i) {
    const RecordingShortcutInput& input = shortcut.inputs[i];
    std::u16string& label = fallbacks[i];
    // Mouse buttons are tested before scan codes, so an input with a button set is never named as
    // a key. Button 3 has to precede the general case, which would otherwise number it.
    if (input.mouseButton == 3) {
      label = localizer.localize("Hotkey_MouseMiddle");
    } else if (input.mouseButton != 0) {
      label = replaceFirst(localizer.localize("Hotkey_MouseNumber"), decimal(input.mouseButton));
    } else if (input.scanCode == scanCodeControl || input.scanCode == scanCodeAlt) {
      // Left and right Ctrl share a scan code, as do left and right Alt, so the extended flag
      // decides the side.
      label = hotkeyKeyName(input.scanCode == scanCodeControl ? u"Ctrl" : u"Alt", input.extended != 0, localizer);
    } else if (input.scanCode == scanCodeLeftShift || input.scanCode == scanCodeRightShift) {
      // Each Shift key has its own scan code, so the extended flag plays no part here.
      label = hotkeyKeyName(u"Shift", input.scanCode == scanCodeRightShift, localizer);
    } else if (const auto key = keyTextKey(input); !key.empty()) {
      // There is no final else: a key without a fixed name keeps the fallback already in its slot.
      label = localizer.localize(key);
    }
  }
  return fallbacks;
}

std::u16string hotkeyComboText(const RecordingShortcut& shortcut, std::u16string_view fallback,
                               const IStringLocalizer& localizer) {
  std::vector<std::u16string> pieces;
  // The pieces are views into `fallback`; they are copied because `hotkeyKeyLabels` overwrites
  // them.
  for (const auto piece : splitHotkeyText(fallback)) pieces.emplace_back(piece);
  std::u16string line;
  const auto labels = hotkeyKeyLabels(shortcut, std::move(pieces), localizer);
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) line += separator;
    line += labels[i];
  }
  return line;
}

std::vector<std::u16string_view> splitHotkeyText(std::u16string_view text) {
  std::vector<std::u16string_view> pieces;
  while (text.size() >= separator.size()) {
    const auto at = text.find(separator);
    if (at == std::u16string_view::npos) break;
    // The search resumes right after the separator, so its closing space cannot open the next one:
    // "Num + + Alt" gives "Num" and "+ Alt".
    pieces.push_back(text.substr(0, at));
    text.remove_prefix(at + separator.size());
  }
  // The remainder is added even when empty, so there is one piece more than there are separators:
  // " + " gives two empty pieces.
  pieces.push_back(text);
  return pieces;
}

std::u16string hotkeyDisplayText(const RecordingShortcut& shortcut, std::u16string_view label,
                                 const IStringLocalizer& localizer) {
  const std::u16string text = hotkeyComboText(shortcut, label, localizer);
  if (shortcut.inputs.size() < 2) return text;
  const auto parts = splitHotkeyText(text);
  // A localized label that itself contains " + " splits into extra parts. The parts could then no
  // longer be paired with inputs by index, so the long text is returned.
  if (parts.size() != shortcut.inputs.size()) return text;
  std::u16string result;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) result += u" + ";
    const auto& input = shortcut.inputs[i];
    // As in `hotkeyKeyLabels`, a set mouse button overrides the scan code, and such an input falls
    // through to its label.
    const bool key = input.mouseButton == 0;
    if (key && input.scanCode == scanCodeControl) {
      result += input.extended ? u"Ctrl\u2192" : u"Ctrl";
    } else if (key && input.scanCode == scanCodeLeftShift) {
      result += u"Shift";
    } else if (key && input.scanCode == scanCodeRightShift) {
      result += u"Shift\u2192";
    } else if (key && input.scanCode == scanCodeAlt) {
      result += input.extended ? u"Alt\u2192" : u"Alt";
    } else if (key && (input.scanCode == scanCodeLeftWindows || input.scanCode == scanCodeRightWindows)) {
      // Both Windows keys get the same sign, without an arrow for the right one.
      result += u"\u229E";
    } else {
      result += parts[i];
    }
  }
  return result;
}

}  // namespace murmurquill
