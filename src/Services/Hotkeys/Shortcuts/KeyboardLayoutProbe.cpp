/*
 * Finds the keyboard layout of the foreground window's thread and works out by trial translations
 * whether it types characters with AltGr. foregroundLayoutUsesAltGr fetches the current handle,
 * runs layoutUsesAltGr when that handle is new, and keeps the answer in a static map behind a
 * mutex. The probe passes three key states to translateVirtualKey and compares the resulting
 * texts.
 */
#include "Services/Hotkeys/Shortcuts/KeyboardLayoutProbe.h"

#include <unicode/uchar.h>

#include <map>
#include <mutex>

#include "platform/input/Input.h"
#include "platform/input/KeyboardLayouts.h"

namespace murmurquill {

namespace in = platform::input;

KeyboardLayoutHandle foregroundKeyboardLayout() {
  const in::WindowHandle window = in::foregroundWindow();
  if (window != 0) {
    const auto owner = in::windowThreadProcessId(window);
    return in::keyboardLayout(owner ? owner->threadId : 0);
  }
  return in::keyboardLayout(0);
}

std::u16string translateVirtualKey(KeyboardLayoutHandle layout, std::uint32_t virtualKey,
                                   std::span<const std::uint8_t, 256> keyState) {
  const std::uint32_t scan = in::mapVirtualKey(virtualKey, in::mapvkVkToVsc, layout);
  if (scan == 0) return {};
  const auto translated = in::toUnicode(virtualKey, scan, keyState, layout);
  if (translated.result <= 0) return {};
  return translated.text.substr(0, static_cast<std::size_t>(std::min(translated.result, 8)));
}

bool isPrintableText(std::u16string_view text) {
  if (text.empty()) return false;
  for (const char16_t unit : text) {
    if (!u_isprint(static_cast<UChar32>(unit))) return false;
  }
  return true;
}

bool layoutUsesAltGr(KeyboardLayoutHandle layout) {
  if (layout == 0) return false;
  // A real display's layouts have no translation tables here; its keymap knows.
  if (const auto known = in::displayLayoutHasAltGr(layout)) return *known;
  std::array<std::uint8_t, 256> plain{};
  std::array<std::uint8_t, 256> ctrl{};
  std::array<std::uint8_t, 256> altGr{};
  ctrl[0x11] = ctrl[0xA2] = 0x80;
  // 0x80 marks a key as held. AltGr is expressed as Ctrl (0x11, 0xA2) plus right Alt (0x12, 0xA5),
  // generic and sided codes together, because Windows layouts treat AltGr as that pair.
  altGr[0x11] = altGr[0xA2] = altGr[0x12] = altGr[0xA5] = 0x80;
  for (std::uint32_t key = 0x20; key <= 0xFE; ++key) {
    if (key >= 0xA0 && key <= 0xA5) continue;
    const std::u16string withAltGr = translateVirtualKey(layout, key, altGr);
    if (withAltGr.empty() || !isPrintableText(withAltGr)) continue;
    if (withAltGr == translateVirtualKey(layout, key, plain)) continue;
    // German Q gives "@" with AltGr, "q" alone and a control character with Ctrl, so it settles
    // the answer. Text equal to the Ctrl text would only show that Alt made no difference.
    if (withAltGr != translateVirtualKey(layout, key, ctrl)) return true;
  }
  return false;
}

bool foregroundLayoutUsesAltGr() {
  static std::mutex mutex;
  static std::map<KeyboardLayoutHandle, bool> known;
  const KeyboardLayoutHandle layout = foregroundKeyboardLayout();
  {
    std::lock_guard lock(mutex);
    if (auto it = known.find(layout); it != known.end()) return it->second;
  }
  // Probed outside the lock so that other lookups need not wait. Two threads may both probe a new
  // layout; emplace then keeps the first answer.
  const bool usesAltGr = layoutUsesAltGr(layout);
  std::lock_guard lock(mutex);
  known.emplace(layout, usesAltGr);
  return usesAltGr;
}

}  // namespace murmurquill
