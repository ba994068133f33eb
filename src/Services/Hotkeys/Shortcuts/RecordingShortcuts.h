#pragma once
// Value types of the user's recording shortcuts and what every user of shortcuts shares: the
// canonical form of a shortcut, the rule that refuses unusable ones, the display names of keys and
// the descriptor text that names a shortcut in analytics and diagnostics. No state; any thread.
// Key names of keys without a fixed name come from the calling thread's keyboard layout.

#include "Services/Foundation/Text/PercentEncoding.h"
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace murmurquill {

// One key or mouse button. A keyboard input has mouseButton 0 and a non-zero scan code (set 1, as
// the low-level keyboard hook reports it); a mouse input has scanCode 0, extended 0 and
// mouseButton 3 (middle), 4 (X button 1) or 5 (X button 2).
struct RecordingShortcutInput {
  std::uint16_t scanCode = 0;
  std::uint8_t extended = 0;
  std::uint8_t mouseButton = 0;
  friend bool operator==(const RecordingShortcutInput&, const RecordingShortcutInput&) = default;
};

struct RecordingShortcut {
  std::vector<RecordingShortcutInput> inputs;
  friend bool operator==(const RecordingShortcut&, const RecordingShortcut&) = default;
};

struct RecordingHotkeyConfiguration {
  std::vector<RecordingShortcut> dictation;
  std::vector<RecordingShortcut> handsFreeSingleTap;
  friend bool operator==(const RecordingHotkeyConfiguration&, const RecordingHotkeyConfiguration&) = default;
};

enum class RecordingShortcutRejection : std::int32_t { severalMainInputs = 0, singlePlainKey = 1 };

inline constexpr std::uint16_t scanCodeControl = 0x1D;
inline constexpr std::uint16_t scanCodeLeftShift = 0x2A;
inline constexpr std::uint16_t scanCodeRightShift = 0x36;
inline constexpr std::uint16_t scanCodeAlt = 0x38;
inline constexpr std::uint16_t scanCodeLeftWindows = 0x5B;
inline constexpr std::uint16_t scanCodeRightWindows = 0x5C;

// Canonical form of one input: Shift keys lose the extended flag, either Windows key becomes 0x5B
// extended; mouse inputs and other keys are returned unchanged.
RecordingShortcutInput normalizeRecordingInput(RecordingShortcutInput input);
// Order key of the canonical order (Windows, Ctrl, Alt, Shift, other keys by scan code, mouse).
int recordingInputSortKey(const RecordingShortcutInput& input);

// The canonical shortcut: 1 to 3 valid inputs, Shift keys without the extended flag, both Windows
// keys as 0x5B extended, sorted Windows, left/right Ctrl, left/right Alt, left/right Shift, other
// keys by scan code, mouse buttons last. Nothing when an input is invalid or given twice.
std::optional<RecordingShortcut> normalizeRecordingShortcut(std::span<const RecordingShortcutInput> inputs);

// Nothing when the shortcut is allowed: modifiers alone, modifiers with one key or one mouse
// button, or one mouse button alone.
std::optional<RecordingShortcutRejection> classifyRecordingShortcut(const RecordingShortcut& shortcut);

// Display name of one input: fixed English names for the modifier keys, the layout's name for
// other keys ("Key" when it has none), the empty text for a mouse button.
std::u16string recordingShortcutKeyName(const RecordingShortcutInput& input);
std::vector<std::u16string> recordingShortcutKeyNames(const RecordingShortcut& shortcut);
// The names joined with " + " (a mouse button's empty name adds nothing after its separator).
std::u16string recordingShortcutDisplayText(const RecordingShortcut& shortcut);

// "mouse:3", "windows", "leftControl", ..., or "key:<scan>[:extended]:encoded:<name>".
std::string recordingInputDescriptor(const RecordingShortcutInput& input, std::u16string_view displayName);
// The inputs' descriptors joined with "+", with "combo:" in front for two or more inputs.
std::string recordingShortcutDescriptor(const RecordingShortcut& shortcut);
// The shortcuts' descriptors joined with ",".
std::string recordingShortcutListDescriptor(std::span<const RecordingShortcut> shortcuts);

}  // namespace murmurquill
