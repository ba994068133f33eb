#pragma once
// Keys a desktop shortcut stands for, for desktops whose applications see no key of another
// application's window (a Wayland session): the desktop tells that the shortcut went down or up
// (its shortcuts service, or a compositor binding that runs a command), and the input layer's
// keyboard hooks see that shortcut's keys pressed or released, as they would see the user's keys.
//
// Contract:
//  1. A press queues a key-down of each key in order, a release a key-up of each in reverse order;
//     they reach the hooks as keys of the display (not injected), through the same queue as every
//     other key, and change the key state as those do.
//  2. One physical press must not count twice: while one of our own X windows has the focus the
//     display's keys arrive as well. Whichever press of a key comes first counts and the other is
//     dropped before any hook sees it; so does the second release. A shortcut release of a key
//     the shortcut never pressed is dropped too.
//  3. A shortcut release lifts its key in the key state even when a hook swallowed it: the desktop
//     said the key is up, and a key left down would drop the shortcut's next press.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "platform/core/Errors.h"
#include "platform/input/InputTypes.h"

namespace murmurquill::platform::input {

struct ShortcutKey {
  std::uint32_t vk = 0;
  std::uint16_t scan = 0;
  bool extended = false;
};

void deliverDesktopShortcut(std::span<const ShortcutKey> keys, bool pressed);

}  // namespace murmurquill::platform::input

namespace murmurquill::platform::input {

// Keys sent with `sendKeyboardInput` go to this injector while one is set (a Wayland session's
// virtual keyboard, which reaches native Wayland applications that the X display's XTest keys do
// not), instead of the X display or the scripted bus. It answers how many it sent and, when not
// all, why the next one was not. Empty to go back.
using KeyboardInjector = std::function<std::uint32_t(std::span<const KeyboardInput> inputs, win32Error* error)>;
void setDesktopKeyboardInjector(KeyboardInjector injector);

// While one is set, `holdKeyFromApplications` also asks it to hold the key on the desktop (a
// Wayland session, whose native windows the X display's hold does not reach): the desktop keeps
// the key from every application and tells its presses and releases through
// `deliverDesktopShortcut`, for as long as the object it returns lives (null when it cannot).
using DesktopKeyHolder = std::function<std::shared_ptr<void>(std::uint32_t vk)>;
void setDesktopKeyHolder(DesktopKeyHolder holder);

}  // namespace murmurquill::platform::input
