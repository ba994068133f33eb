#pragma once
// Keyboard layouts: how scan codes, virtual keys and characters relate in a layout, and the names
// of keys. Two layouts are known: US English (usEnglishLayout) and German (germanLayout, with
// AltGr); any other handle behaves as a layout without keys. Pure functions; any thread.

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "platform/input/InputTypes.h"

namespace murmurquill::platform::input {

inline constexpr std::uint32_t mapvkVkToVsc = 0;
inline constexpr std::uint32_t mapvkVscToVk = 1;
inline constexpr std::uint32_t mapvkVscToVkEx = 3;
inline constexpr std::uint32_t mapvkVkToVscEx = 4;

// MapVirtualKeyExW. VK_TO_VSC_EX gives 0xE0 in the high byte for extended keys; VSC_TO_VK_EX takes
// it and answers sided modifier keys (VK_LSHIFT ...), VSC_TO_VK the generic ones. 0 when unknown.
std::uint32_t mapVirtualKey(std::uint32_t code, std::uint32_t mapType, KeyboardLayout layout);

// ToUnicodeEx with flag 4 (the keyboard state is not changed): `result` is the number of UTF-16
// units produced, 0 when the key gives none, -1 for a dead key. The state array holds 0x80 for
// keys that are down; Shift, Ctrl and Alt are read from their generic and sided entries; Ctrl with
// Alt is AltGr.
struct TranslatedKey {
  int result = 0;
  std::u16string text;
};
TranslatedKey toUnicode(std::uint32_t vk, std::uint32_t scanCode, std::span<const std::uint8_t, 256> keyState,
                        KeyboardLayout layout);

// GetKeyNameTextW for the calling thread's layout: lParam holds the scan code in bits 16-23 and
// the extended flag in bit 24. Empty when the layout does not name the key.
std::u16string keyNameText(std::int32_t lParam);
std::u16string keyNameText(std::int32_t lParam, KeyboardLayout layout);

// Whether the layout's right Alt key is AltGr, so that the keyboard driver sends a left Ctrl event
// in front of it.
bool layoutHasAltGrKey(KeyboardLayout layout);

}  // namespace murmurquill::platform::input
