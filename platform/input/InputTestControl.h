#pragma once
// Scripts the desktop as a person and other applications would: windows of other programs and
// which one is in front, their keyboard layouts, keys and mouse buttons pressed and released,
// hotkeys other applications hold. Tests only; one control at a time.
//
// Contract:
//  1. Construction resets the desktop (no windows, no foreground, every key up, no hotkeys held by
//     other applications, US English as the default layout, time-outs and limits at their
//     defaults) and waits until input queued before it has been processed; installed hooks stay.
//     Destruction resets it again.
//  2. keyDown / keyUp / mouseDown / mouseUp queue one physical event and wait until it has been
//     processed; they answer whether a hook swallowed it. Call them from a thread that installed
//     no hook (the test thread), never from a hook thread.
//  3. A right Alt key pressed while the foreground window's layout uses AltGr is preceded by the
//     system's own left Ctrl event (scan code 0x21D, same time stamp), and released the same way,
//     as a real keyboard driver on such a layout does.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/core/Errors.h"
#include "platform/input/InputTypes.h"

namespace murmurquill::platform::input {

// A physical key: sided virtual key, set-1 scan code and extended flag, as the hook reports it.
struct Key {
  std::uint32_t vk = 0;
  std::uint16_t scan = 0;
  bool extended = false;
};

namespace keys {
inline constexpr Key leftCtrl{vk::lControl, 0x1D, false};
inline constexpr Key rightCtrl{vk::rControl, 0x1D, true};
inline constexpr Key leftAlt{vk::lMenu, 0x38, false};
inline constexpr Key rightAlt{vk::rMenu, 0x38, true};
inline constexpr Key leftShift{vk::lShift, 0x2A, false};
inline constexpr Key rightShift{vk::rShift, 0x36, false};
inline constexpr Key leftWin{vk::lWin, 0x5B, true};
inline constexpr Key rightWin{vk::rWin, 0x5C, true};
inline constexpr Key space{vk::space, 0x39, false};
inline constexpr Key escape{vk::escape, 0x01, false};
inline constexpr Key tab{vk::tab, 0x0F, false};
inline constexpr Key f4{vk::f4, 0x3E, false};
inline constexpr Key f9{vk::f9, 0x43, false};
inline constexpr Key a{0x41, 0x1E, false};
inline constexpr Key b{0x42, 0x30, false};
inline constexpr Key c{0x43, 0x2E, false};
inline constexpr Key q{0x51, 0x10, false};
inline constexpr Key deleteKey{vk::deleteKey, 0x53, true};
}  // namespace keys

struct ScriptedWindow {
  std::uint32_t processId = 0;
  std::uint32_t threadId = 0;
  KeyboardLayout layout = usEnglishLayout;  // the layout of the window's thread
  bool visible = true;
  bool iconic = false;
  std::uint32_t integrityLevel = 0x2000;  // of the window's process
};

// A keyboard event that reached the foreground window.
struct DeliveredKey {
  WindowHandle window = 0;
  std::uint32_t message = 0;
  KeyboardHookEvent event;
};

class InputTestControl {
 public:
  InputTestControl();
  ~InputTestControl();
  InputTestControl(const InputTestControl&) = delete;
  InputTestControl& operator=(const InputTestControl&) = delete;

  // Windows of other applications (or of this one: pass this process and thread).
  WindowHandle createWindow(const ScriptedWindow& window);
  void setWindowVisible(WindowHandle window, bool visible);
  void setWindowIconic(WindowHandle window, bool iconic);
  // Brings a window to the front (0: none); foreground hooks are told when it changes.
  void setForegroundWindow(WindowHandle window);
  void setThreadLayout(std::uint32_t threadId, KeyboardLayout layout);
  void setDefaultLayout(KeyboardLayout layout);

  // A secure desktop takes the input (true) or gives it back (false).
  void setSecureDesktopActive(bool active);
  void setDoubleClickTime(std::uint32_t ms);
  void setHookTimeout(std::chrono::milliseconds timeout);
  // The next sendInput call queues at most `count` events and reports `error` for the rest.
  void limitNextSendInput(std::uint32_t count, win32Error error);
  // Sent keys reach their window before the send returns (as on a display server, which passes
  // each key on as it is sent) rather than after it, as queued input does.
  void setDeliveredAsSent(bool deliveredAsSent);
  // Makes hook installation fail with `error` once `allowedFirst` more hooks have been installed
  // (error 0 allows every installation again).
  void refuseHookInstallation(win32Error error, std::uint32_t allowedFirst = 0);
  // holdKeyFromApplications of `vk` fails with `error`, as when another client holds the key;
  // 0 lets it hold again.
  void refuseKeyHold(std::uint32_t vk, win32Error error);

  // A person's keyboard and mouse. `time` is the event's tick stamp (default: the current tick).
  bool keyDown(Key key, std::optional<std::uint32_t> time = std::nullopt);
  bool keyUp(Key key, std::optional<std::uint32_t> time = std::nullopt);
  // button: 3 middle, 4 X button 1, 5 X button 2.
  bool mouseDown(std::uint8_t button, std::optional<std::uint32_t> time = std::nullopt);
  bool mouseUp(std::uint8_t button, std::optional<std::uint32_t> time = std::nullopt);

  // Waits until every queued event, injected ones included, has been processed.
  void waitUntilIdle();
  std::vector<DeliveredKey> deliveredKeys() const;
  // Called on the input thread with each key that reached the foreground window, after the hooks
  // saw it (empty: none). Scripted applications react to keys here.
  void setKeyDeliveryListener(std::function<void(const DeliveredKey&)> listener);
  // processIntegrityLevel of `processId` fails with `error` (opening the process or querying its
  // token); 0 lets it answer again.
  void failIntegrityQuery(std::uint32_t processId, win32Error error);
  void clearDeliveredKeys();

  // A hotkey another application holds (RegisterHotKey in its own process).
  void registerOtherApplicationHotKey(std::uint32_t modifiers, std::uint32_t vk);
  // Whether a hold of the scripted bus keeps the key from the applications now.
  bool isKeyHeld(std::uint32_t vk) const;
};

}  // namespace murmurquill::platform::input
