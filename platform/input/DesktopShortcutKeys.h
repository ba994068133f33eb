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

#include <cstdint>
#include <span>

namespace murmurquill::platform::input {

struct ShortcutKey {
  std::uint32_t vk = 0;
  std::uint16_t scan = 0;
  bool extended = false;
};

void deliverDesktopShortcut(std::span<const ShortcutKey> keys, bool pressed);

}  // namespace murmurquill::platform::input
