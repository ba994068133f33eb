/*
 * Brings a list of inputs into one canonical form and judges whether the result may serve as a
 * shortcut. normalizeRecordingShortcut validates and normalizes each input, sorts by
 * recordingInputSortKey and then refuses duplicates, so that equal key sets compare equal.
 * classifyRecordingShortcut is a separate step that looks only at the mix of modifiers and main
 * inputs.
 */
#include "Services/Hotkeys/Shortcuts/RecordingShortcuts.h"

#include <algorithm>

namespace murmurquill {
namespace {

bool isMouse(const RecordingShortcutInput& input) { return input.mouseButton != 0; }

bool isModifierScanCode(std::uint16_t scanCode) {
  switch (scanCode) {
    case scanCodeControl:
    case scanCodeLeftShift:
    case scanCodeRightShift:
    case scanCodeAlt:
    case scanCodeLeftWindows:
    case scanCodeRightWindows:
      return true;
    default:
      return false;
  }
}

}  // namespace

RecordingShortcutInput normalizeRecordingInput(RecordingShortcutInput input) {
  if (isMouse(input)) return input;
  // Ctrl and Alt keep their flag because it tells right from left; the Shift keys already differ
  // by scan code.
  if (input.scanCode == scanCodeLeftShift || input.scanCode == scanCodeRightShift) {
    input.extended = 0;
  } else if (input.scanCode == scanCodeLeftWindows || input.scanCode == scanCodeRightWindows) {
    input.scanCode = scanCodeLeftWindows;
    input.extended = 1;
  }
  return input;
}

// Modifiers take 0 to 6, other keys start at 1000 and mouse buttons at 2003. Space (57) gives
// 1114, and a one-byte scan code reaches at most 1511, below the mouse. Right Windows has no case
// of its own, so inputs must be normalized first.
int recordingInputSortKey(const RecordingShortcutInput& input) {
  if (isMouse(input)) return 2000 + input.mouseButton;
  switch (input.scanCode) {
    case scanCodeLeftWindows:
      return 0;
    case scanCodeControl:
      return input.extended ? 2 : 1;
    case scanCodeAlt:
      return input.extended ? 4 : 3;
    case scanCodeLeftShift:
      return 5;
    case scanCodeRightShift:
      return 6;
    default:
      return 1000 + 2 * input.scanCode + (input.extended ? 1 : 0);
  }
}

std::optional<RecordingShortcut> normalizeRecordingShortcut(std::span<const RecordingShortcutInput> inputs) {
  if (inputs.empty() || inputs.size() > 3) return std::nullopt;
  RecordingShortcut shortcut;
  for (const auto& input : inputs) {
    if (!isMouse(input)) {
      if (input.scanCode == 0) return std::nullopt;
    } else if (input.mouseButton < 3 || input.mouseButton > 5 || input.scanCode != 0 || input.extended != 0) {
      return std::nullopt;
    }
    // Normalizing before the duplicate check lets left and right Windows, both now 0x5B extended,
    // be recognized as one key.
    shortcut.inputs.push_back(normalizeRecordingInput(input));
  }
  std::stable_sort(shortcut.inputs.begin(), shortcut.inputs.end(),
                   [](const RecordingShortcutInput& a, const RecordingShortcutInput& b) {
                     const int ka = recordingInputSortKey(a);
                     const int kb = recordingInputSortKey(b);
                     if (ka != kb) return ka < kb;
                     return a.extended < b.extended;
                   });
  // Sorting has placed equal inputs side by side, so comparing neighbours finds every duplicate.
  for (std::size_t i = 1; i < shortcut.inputs.size(); ++i) {
    if (shortcut.inputs[i] == shortcut.inputs[i - 1]) return std::nullopt;
  }
  return shortcut;
}

std::optional<RecordingShortcutRejection> classifyRecordingShortcut(const RecordingShortcut& shortcut) {
  if (shortcut.inputs.empty()) return std::nullopt;
  std::size_t mainInputs = 0;
  for (const auto& input : shortcut.inputs) {
    if (isMouse(input) || !isModifierScanCode(input.scanCode)) ++mainInputs;
  }
  if (mainInputs > 1) return RecordingShortcutRejection::severalMainInputs;
  // A lone F9 is refused here, while Ctrl with Space passes because two inputs are present. A lone
  // mouse button is exempt.
  if (mainInputs == 1 && shortcut.inputs.size() == 1 && !isMouse(shortcut.inputs.front())) {
    return RecordingShortcutRejection::singlePlainKey;
  }
  return std::nullopt;
}

}  // namespace murmurquill
