/*
 * Turns shortcuts into two kinds of text: names for display and descriptors with fixed tokens.
 * Both start from single inputs and are joined upwards, from input to shortcut to list. Modifier
 * keys have fixed words in both, while other keys take their name from the keyboard layout, so
 * their descriptor changes with the layout too.
 */
#include <array>

#include "Services/Hotkeys/Shortcuts/RecordingShortcuts.h"
#include "platform/core/Utf.h"
#include "platform/input/KeyboardLayouts.h"

namespace murmurquill {

std::u16string recordingShortcutKeyName(const RecordingShortcutInput& input) {
  if (input.mouseButton != 0) return {};
  switch (input.scanCode) {
    case scanCodeControl:
      return input.extended ? u"Right Ctrl" : u"Left Ctrl";
    case scanCodeAlt:
      return input.extended ? u"Right Alt" : u"Left Alt";
    case scanCodeLeftShift:
      return u"Left Shift";
    case scanCodeRightShift:
      return u"Right Shift";
    case scanCodeLeftWindows:
      return u"Windows";
    default:
      break;
  }
  // Bits 16 to 23 carry the scan code and bit 24 the extended flag, as in the lParam of a key
  // message: Space (0x39) gives 0x00390000, and an extended 0x1C gives 0x011C0000.
  std::uint32_t lParam = static_cast<std::uint32_t>(input.scanCode) << 16;
  if (input.extended) lParam |= 0x01000000u;
  std::u16string name = platform::input::keyNameText(static_cast<std::int32_t>(lParam));
  // The name buffer of the system call holds 64 units with its terminator.
  if (name.size() > 63) name.resize(63);
  return name.empty() ? std::u16string(u"Key") : name;
}

std::vector<std::u16string> recordingShortcutKeyNames(const RecordingShortcut& shortcut) {
  std::vector<std::u16string> names;
  names.reserve(shortcut.inputs.size());
  for (const auto& input : shortcut.inputs) names.push_back(recordingShortcutKeyName(input));
  return names;
}

std::u16string recordingShortcutDisplayText(const RecordingShortcut& shortcut) {
  std::u16string text;
  for (const auto& input : shortcut.inputs) {
    // The test looks at the text so far, so a leading mouse button, whose name is empty, is
    // followed by no separator, while Ctrl with the middle button gives "Left Ctrl + ".
    if (!text.empty()) text += u" + ";
    text += recordingShortcutKeyName(input);
  }
  return text;
}

std::string recordingInputDescriptor(const RecordingShortcutInput& input, std::u16string_view displayName) {
  if (input.mouseButton != 0) return "mouse:" + std::to_string(input.mouseButton);
  switch (input.scanCode) {
    case scanCodeLeftWindows:
    case scanCodeRightWindows:
      return "windows";
    case scanCodeControl:
      return input.extended ? "rightControl" : "leftControl";
    case scanCodeAlt:
      return input.extended ? "rightAlt" : "leftAlt";
    case scanCodeLeftShift:
      // An extended Shift is not canonical and falls through to the generic form, which keeps the
      // flag visible: "key:42:extended:encoded:Left%20Shift".
      if (!input.extended) return "leftShift";
      break;
    case scanCodeRightShift:
      if (!input.extended) return "rightShift";
      break;
    default:
      break;
  }
  std::string text = "key:" + std::to_string(input.scanCode);
  if (input.extended) text += ":extended";
  // A name that cannot be converted to UTF-8 becomes empty here and ends as "Key", like a missing
  // name.
  std::string encoded = percentEncode(platform::utf16ToUtf8(displayName).value_or(std::string()));
  text += ":encoded:";
  text += encoded.empty() ? std::string("Key") : encoded;
  return text;
}

std::string recordingShortcutDescriptor(const RecordingShortcut& shortcut) {
  const auto names = recordingShortcutKeyNames(shortcut);
  std::string text;
  for (std::size_t i = 0; i < shortcut.inputs.size(); ++i) {
    if (!text.empty()) text += '+';
    text += recordingInputDescriptor(shortcut.inputs[i], names[i]);
  }
  // Decided by the number of inputs, so a single input keeps its bare descriptor and an empty
  // shortcut stays the empty text.
  if (shortcut.inputs.size() >= 2) text = "combo:" + text;
  return text;
}

std::string recordingShortcutListDescriptor(std::span<const RecordingShortcut> shortcuts) {
  std::string text;
  for (const auto& shortcut : shortcuts) {
    if (!text.empty()) text += ',';
    text += recordingShortcutDescriptor(shortcut);
  }
  return text;
}

}  // namespace murmurquill
