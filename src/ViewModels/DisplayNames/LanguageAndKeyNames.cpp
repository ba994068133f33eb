/*
 * Turns language codes and recorded shortcut inputs into localized text. Languages go through a
 * constant table from code to localizer key, and a code without a row yields the caller's
 * fallback. For a whole shortcut, hotkeyComboText splits the fallback line into pieces, hands them
 * to hotkeyKeyLabels, which overwrites by position those it can name, and joins the result. An
 * empty key from keyTextKey is the signal that a piece stays as it was. Apart from constants,
 * nothing is shared between calls.
 */
#include "ViewModels/DisplayNames/LanguageAndKeyNames.h"

#include <array>
#include <utility>

#include "Services/Foundation/Configuration/StringLocalizer.h"

namespace murmurquill {
namespace {

// Both views point at string literals, which live as long as the program, so a row owns nothing
// and the table can be constexpr.
struct LanguageNameRow {
  std::string_view code;
  std::string_view key;
};

// Searched in this order; traditional Chinese shares its key with the Home feedback texts.
constexpr LanguageNameRow languageNameRows[] = {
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
};

// Shared by the join in hotkeyComboText and the split in splitHotkeyText; the two must agree, or
// fallback pieces would no longer line up with the inputs.
constexpr std::u16string_view separator = u" + ";

}  // namespace

// Searches the source text and writes to a separate string, so an inserted value is never
// searched. With "{0} and {0}" and "x": a match at 0 appends "x" and moves `from` to 3, a match at
// 8 appends " and " and "x" and moves it to 11, and the search then ends.
std::u16string replacePlaceholder(std::u16string_view text, std::u16string_view value) {
  constexpr std::u16string_view placeholder = u"{0}";
  std::u16string result;
  std::size_t from = 0;
  while (true) {
    const std::size_t at = text.find(placeholder, from);
    if (at == std::u16string_view::npos) break;
    result.append(text.substr(from, at - from));
    result.append(value);
    from = at + placeholder.size();
  }
  // `from` may equal the text's length when the text ends in a placeholder; substr allows that and
  // gives an empty tail.
  result.append(text.substr(from));
  return result;
}

std::u16string languageDisplayName(std::string_view code, std::u16string_view fallback,
                                   const IStringLocalizer& localizer) {
  for (const auto& row : languageNameRows) {
    // The whole code is compared, so "zh" does not catch "zh-TW" and a regional code such as
    // "pt-BR" falls through to the fallback.
    if (row.code == code) return localizer.localize(row.key);
  }
  return std::u16string(fallback);
}

std::u16string hotkeyKeyName(std::u16string_view keyName, bool rightSide, const IStringLocalizer& localizer) {
  // The localized template is a temporary that lives until the full expression ends, long enough
  // for replacePlaceholder to read it through a view and return its own string.
  return replacePlaceholder(localizer.localize(rightSide ? "Hotkey_RightFormat" : "Hotkey_LeftFormat"), keyName);
}

// Scan codes alone are ambiguous: two keys can share one, and the extended flag tells them apart.
// The returned views refer to literals, so they stay valid after `input` is gone.
std::string_view keyTextKey(const RecordingShortcutInput& input) {
  const bool extended = input.extended != 0;
  switch (input.scanCode) {
    case 0x0E:
      return "Hotkey_Backspace";
    case 0x0F:
      return "Hotkey_Tab";
    case 0x1C:
      return extended ? "Hotkey_NumEnter" : "Hotkey_Enter";
    case 0x37:
      // The empty result makes hotkeyKeyLabels keep the fallback label instead of asking the
      // localizer for a text.
      return extended ? "Hotkey_PrintScreen" : "";
    case 0x39:
      return "Hotkey_Space";
    case 0x3A:
      return "Hotkey_CapsLock";
    case 0x45:
      // Both keys on this code have a name, so neither state of the flag leads to the fallback.
      return extended ? "Hotkey_NumLock" : "Hotkey_Pause";
    case 0x46:
      return "Hotkey_ScrollLock";
    // Without the extended flag these are keypad keys, whose names the fallback labels carry.
    case 0x47:
      return extended ? "Hotkey_Home" : "";
    case 0x48:
      return extended ? "Hotkey_ArrowUp" : "";
    case 0x49:
      return extended ? "Hotkey_PageUp" : "";
    case 0x4B:
      return extended ? "Hotkey_ArrowLeft" : "";
    case 0x4D:
      return extended ? "Hotkey_ArrowRight" : "";
    case 0x4F:
      return extended ? "Hotkey_End" : "";
    case 0x50:
      return extended ? "Hotkey_ArrowDown" : "";
    case 0x51:
      return extended ? "Hotkey_PageDown" : "";
    case 0x52:
      return extended ? "Hotkey_Insert" : "";
    case 0x53:
      return extended ? "Hotkey_Delete" : "";
    default:
      return "";
  }
}

std::vector<std::u16string> hotkeyKeyLabels(const RecordingShortcut& shortcut, std::vector<std::u16string> fallbacks,
                                            const IStringLocalizer& localizer) {
  // Makes labels and inputs match one to one: missing fallbacks become empty strings and surplus
  // ones are cut off, so indexing by `i` below stays in range.
  fallbacks.resize(shortcut.inputs.size());
  for (std::size_t i = 0; i < shortcut.inputs.size(); ++i) {
    const auto& input = shortcut.inputs[i];
    auto& label = fallbacks[i];
    // Mouse buttons are tested before scan codes, so an input with a nonzero button is named as a
    // mouse button whatever its scan code says.
    if (input.mouseButton == 3) {
      label = localizer.localize("Hotkey_MouseMiddle");
    } else if (input.mouseButton != 0) {
      const std::string number = std::to_string(input.mouseButton);
      const std::u16string text = localizer.localize("Hotkey_MouseNumber");
      // The number goes where the placeholder stands, and a text without one is used as it is.
      // "Mouse button {0}" with button 5 matches at 13: the first 13 characters, "5", and the
      // empty rest from 16 give "Mouse button 5".
      const std::size_t at = text.find(u"{0}");
      label = at == std::u16string::npos
                  ? text
                  : text.substr(0, at) + std::u16string(number.begin(), number.end()) + text.substr(at + 3);
    } else if (input.scanCode == scanCodeControl || input.scanCode == scanCodeAlt) {
      // Left and right share one scan code for these two modifiers, so the extended flag decides
      // the side.
      label = hotkeyKeyName(input.scanCode == scanCodeControl ? u"Ctrl" : u"Alt", input.extended != 0, localizer);
    } else if (input.scanCode == scanCodeLeftShift || input.scanCode == scanCodeRightShift) {
      // Each Shift has its own scan code, so the side comes from the code and the extended flag is
      // ignored.
      label = hotkeyKeyName(u"Shift", input.scanCode == scanCodeRightShift, localizer);
    } else if (const auto key = keyTextKey(input); !key.empty()) {
      label = localizer.localize(key);
    }
  }
  return fallbacks;
}

std::u16string hotkeyComboText(const RecordingShortcut& shortcut, std::u16string_view fallbackText,
                               const IStringLocalizer& localizer) {
  std::vector<std::u16string> pieces;
  // The pieces are views into `fallbackText`; they are copied into strings because hotkeyKeyLabels
  // takes owned labels that it can overwrite.
  for (const auto piece : splitHotkeyText(fallbackText)) pieces.emplace_back(piece);
  const auto labels = hotkeyKeyLabels(shortcut, std::move(pieces), localizer);
  std::u16string line;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    // Empty labels still get their separator, so the line shows a gap for an input without a name.
    if (i > 0) line.append(separator);
    line.append(labels[i]);
  }
  return line;
}

std::vector<std::u16string_view> splitHotkeyText(std::u16string_view text) {
  std::vector<std::u16string_view> pieces;
  // A rest shorter than the separator cannot contain it. Matches do not overlap: "A + + B" gives
  // "A" and then "+ B", because the first match has used up the space before the second plus.
  while (text.size() >= separator.size()) {
    const std::size_t at = text.find(separator);
    if (at == std::u16string_view::npos) break;
    pieces.push_back(text.substr(0, at));
    text.remove_prefix(at + separator.size());
  }
  // The rest is added even when empty, so n separators give n + 1 pieces and an empty text gives
  // one empty piece.
  pieces.push_back(text);
  return pieces;
}

}  // namespace murmurquill
