#pragma once
// Values of the keyboard and mouse input interfaces: message numbers, virtual keys, hook flags and
// the records the low-level hooks receive. The numbers are those the callers were written for, so
// diagnostics and stored values keep their meaning.

#include <cstdint>

namespace murmurquill::platform::input {

// A window of the desktop (0 = none). Windows are scripted through InputTestControl or registered
// by the UI layer; the input layer only knows their thread, process, layout and visibility.
using WindowHandle = std::uint64_t;
// A keyboard layout handle (HKL). 0 is the null layout.
using KeyboardLayout = std::uint64_t;

inline constexpr KeyboardLayout usEnglishLayout = 0x04090409;
inline constexpr KeyboardLayout germanLayout = 0x04070407;

// Hook codes and messages.
inline constexpr int hcAction = 0;
inline constexpr std::uint32_t wmKeyDown = 0x0100;
inline constexpr std::uint32_t wmKeyUp = 0x0101;
inline constexpr std::uint32_t wmSysKeyDown = 0x0104;
inline constexpr std::uint32_t wmSysKeyUp = 0x0105;
inline constexpr std::uint32_t wmLButtonDown = 0x0201;
inline constexpr std::uint32_t wmLButtonUp = 0x0202;
inline constexpr std::uint32_t wmRButtonDown = 0x0204;
inline constexpr std::uint32_t wmRButtonUp = 0x0205;
inline constexpr std::uint32_t wmMButtonDown = 0x0207;
inline constexpr std::uint32_t wmMButtonUp = 0x0208;
inline constexpr std::uint32_t wmXButtonDown = 0x020B;
inline constexpr std::uint32_t wmXButtonUp = 0x020C;

// KBDLLHOOKSTRUCT flags.
inline constexpr std::uint32_t llkhfExtended = 0x01;
inline constexpr std::uint32_t llkhfInjected = 0x10;
inline constexpr std::uint32_t llkhfAltDown = 0x20;
inline constexpr std::uint32_t llkhfUp = 0x80;
// MSLLHOOKSTRUCT flags.
inline constexpr std::uint32_t llmhfInjected = 0x01;

// KEYBDINPUT flags.
inline constexpr std::uint32_t keyeventfExtendedKey = 0x0001;
inline constexpr std::uint32_t keyeventfKeyUp = 0x0002;
inline constexpr std::uint32_t keyeventfUnicode = 0x0004;
inline constexpr std::uint32_t keyeventfScanCode = 0x0008;

// Virtual keys used by the system.
namespace vk {
inline constexpr std::uint32_t lButton = 0x01;
inline constexpr std::uint32_t rButton = 0x02;
inline constexpr std::uint32_t mButton = 0x04;
inline constexpr std::uint32_t xButton1 = 0x05;
inline constexpr std::uint32_t xButton2 = 0x06;
inline constexpr std::uint32_t back = 0x08;
inline constexpr std::uint32_t tab = 0x09;
inline constexpr std::uint32_t returnKey = 0x0D;
inline constexpr std::uint32_t shift = 0x10;
inline constexpr std::uint32_t control = 0x11;
inline constexpr std::uint32_t menu = 0x12;
inline constexpr std::uint32_t escape = 0x1B;
inline constexpr std::uint32_t space = 0x20;
inline constexpr std::uint32_t deleteKey = 0x2E;
inline constexpr std::uint32_t lWin = 0x5B;
inline constexpr std::uint32_t rWin = 0x5C;
inline constexpr std::uint32_t f1 = 0x70;
inline constexpr std::uint32_t f4 = 0x73;
inline constexpr std::uint32_t f9 = 0x78;
inline constexpr std::uint32_t lShift = 0xA0;
inline constexpr std::uint32_t rShift = 0xA1;
inline constexpr std::uint32_t lControl = 0xA2;
inline constexpr std::uint32_t rControl = 0xA3;
inline constexpr std::uint32_t lMenu = 0xA4;
inline constexpr std::uint32_t rMenu = 0xA5;
inline constexpr std::uint32_t packet = 0xE7;
}  // namespace vk

// Whether a virtual key names a pointer button rather than a key of the keyboard.
constexpr bool isPointerButtonKey(std::uint32_t key) {
  return key == vk::lButton || key == vk::rButton || (key >= vk::mButton && key <= vk::xButton2);
}

// What a low-level keyboard hook receives (KBDLLHOOKSTRUCT).
struct KeyboardHookEvent {
  std::uint32_t vkCode = 0;
  std::uint32_t scanCode = 0;
  std::uint32_t flags = 0;
  std::uint32_t time = 0;  // tick count (ms) of the event
  std::uint64_t extraInfo = 0;
};

// What a low-level mouse hook receives (MSLLHOOKSTRUCT).
struct MouseHookEvent {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t mouseData = 0;  // X buttons: 1 or 2 in the high word
  std::uint32_t flags = 0;
  std::uint32_t time = 0;
  std::uint64_t extraInfo = 0;
};

// One record of sendInput (INPUT with KEYBDINPUT or MOUSEINPUT).
struct KeyboardInput {
  std::uint16_t vk = 0;
  std::uint16_t scan = 0;
  std::uint32_t flags = 0;  // keyeventf*
  std::uint32_t time = 0;   // 0: the system stamps the current tick
  std::uint64_t extraInfo = 0;
};

struct MouseButtonInput {
  std::uint32_t message = 0;  // wmMButtonDown ... wmXButtonUp
  std::uint32_t mouseData = 0;
  std::uint32_t time = 0;
  std::uint64_t extraInfo = 0;
};

}  // namespace murmurquill::platform::input
