#pragma once
// Value types of the user's recording shortcuts and the two rules every user of shortcuts shares:
// the canonical form of a shortcut and the rule that refuses unusable ones. Pure functions; any
// thread.

#include <cstdint>
#include <optional>
#include <span>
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

// The canonical shortcut: 1 to 3 valid inputs, Shift keys without the extended flag, both Windows
// keys as 0x5B extended, sorted Windows, left/right Ctrl, left/right Alt, left/right Shift, other
// keys by scan code, mouse buttons last. Nothing when an input is invalid or given twice.
std::optional<RecordingShortcut> normalizeRecordingShortcut(std::span<const RecordingShortcutInput> inputs);

// Nothing when the shortcut is allowed: modifiers alone, modifiers with one key or one mouse
// button, or one mouse button alone.
std::optional<RecordingShortcutRejection> classifyRecordingShortcut(const RecordingShortcut& shortcut);

}  // namespace murmurquill
