#pragma once
// The texts a user reads for dictation languages and recording shortcuts: a language's localized
// name, a sided modifier's name ("Right Alt" from a localized template), one label per key of a
// shortcut, the whole shortcut on one line joined with " + ", and the split of such a line.
// Pure functions of their arguments and the localizer; any thread.

#include <string>
#include <string_view>
#include <vector>

#include "Services/Hotkeys/Shortcuts/RecordingShortcuts.h"

namespace murmurquill {

class IStringLocalizer;

// Every "{0}" replaced by `value`, the search going on after each inserted value.
std::u16string replacePlaceholder(std::u16string_view text, std::u16string_view value);

// The localized name of a code of the fixed language table (exact, case-sensitive match), else
// `fallback` unchanged.
std::u16string languageDisplayName(std::string_view code, std::u16string_view fallback,
                                   const IStringLocalizer& localizer);

// "Hotkey_RightFormat" or "Hotkey_LeftFormat" with every "{0}" replaced by `keyName`.
std::u16string hotkeyKeyName(std::u16string_view keyName, bool rightSide, const IStringLocalizer& localizer);

// The localizer key of a named key (Space, Enter, arrows and so on); empty when it has none.
std::string_view keyTextKey(const RecordingShortcutInput& input);

// One label per input: mouse buttons, sided modifiers and named keys get their localized names,
// other keys keep the fallback label at their position (empty when there is none).
std::vector<std::u16string> hotkeyKeyLabels(const RecordingShortcut& shortcut, std::vector<std::u16string> fallbacks,
                                            const IStringLocalizer& localizer);

// The labels joined with " + ", the fallback text split at " + " giving the fallback labels.
std::u16string hotkeyComboText(const RecordingShortcut& shortcut, std::u16string_view fallbackText,
                               const IStringLocalizer& localizer);

// The pieces between " + " separators, untrimmed; views into `text`.
std::vector<std::u16string_view> splitHotkeyText(std::u16string_view text);

}  // namespace murmurquill
