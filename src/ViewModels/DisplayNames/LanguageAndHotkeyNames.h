#pragma once
// The texts users read for dictation languages and recording shortcuts: a language's localized
// name, a sided modifier ("Right Alt"), one label per input of a shortcut, the whole shortcut on
// one line joined with " + ", and the split of such a line back into its labels. Shared by the
// onboarding steps, the settings and the desktop widget, so each must answer exactly the same.
//
// Pure functions of their arguments and the localizer (a key missing from the catalogue reads as
// itself); any thread. Texts are UTF-16, language codes UTF-8.

#include <string>
#include <string_view>
#include <vector>

#include "Services/Foundation/Configuration/StringLocalizer.h"
#include "Services/Hotkeys/Shortcuts/RecordingShortcuts.h"

namespace murmurquill {

// `text` with every "{0}" replaced by `value`; an inserted value is never scanned again.
std::u16string replacePlaceholder(std::u16string_view text, std::u16string_view value);

// The localized name of a code of the fixed language table (exact, case-sensitive match: "pt-BR"
// and "EN" have no row); `fallback` unchanged for any other code.
std::u16string languageDisplayName(std::string_view code, std::u16string_view fallback,
                                   const IStringLocalizer& localizer);

// "Hotkey_RightFormat" or "Hotkey_LeftFormat" with every "{0}" replaced by `keyName`.
std::u16string hotkeyKeyName(std::u16string_view keyName, bool rightSide, const IStringLocalizer& localizer);

// One label per input: mouse buttons and the sided modifiers by their fixed names, named keys
// (`keyTextKey`) localized, every other key the fallback label at its position (empty when the
// fallback list is shorter).
std::vector<std::u16string> hotkeyKeyLabels(const RecordingShortcut& shortcut, std::vector<std::u16string> fallbacks,
                                            const IStringLocalizer& localizer);

// `hotkeyKeyLabels` with the pieces of `fallback` (split as `splitHotkeyText` does), joined with
// " + ". Empty for a shortcut without inputs.
std::u16string hotkeyComboText(const RecordingShortcut& shortcut, std::u16string_view fallback,
                               const IStringLocalizer& localizer);

// The compact text of a shortcut as the settings and the Home page show it: `hotkeyComboText`
// with Ctrl, Shift and Alt written short and an arrow for the right-hand key, the Windows key as
// U+229E, every other input (mouse buttons included) by its label.
std::u16string hotkeyDisplayText(const RecordingShortcut& shortcut, std::u16string_view label,
                                 const IStringLocalizer& localizer);

// The pieces between the " + " separators (a "+" without both spaces does not separate), never
// trimmed; an empty text is one empty piece. The views point into `text`.
std::vector<std::u16string_view> splitHotkeyText(std::u16string_view text);

// The localizer key of a key with a fixed name ("Hotkey_Home" for the extended scan code 71), or
// empty: keypad keys and keys named by the keyboard layout have none.
std::string_view keyTextKey(const RecordingShortcutInput& input);

}  // namespace murmurquill
