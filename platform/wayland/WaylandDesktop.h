#pragma once
// One connection to a Wayland compositor for the routes an X display cannot give there: keys
// into native Wayland applications (the virtual-keyboard protocol of wlroots compositors) and
// which toplevel window is active (the foreign-toplevel protocol).
//
// Contract:
//  1. `connect` reaches the compositor named by WAYLAND_DISPLAY (a name in XDG_RUNTIME_DIR or a
//     path) and learns its globals within the time given; nothing, with the reason, otherwise.
//  2. One event thread per connection sleeps in poll on the compositor's socket and a wake
//     descriptor; the compositor's events are handled there. The destructor ends it.
//  3. Keys: the virtual keyboard is made on the first seat with a keymap of our own uploaded
//     (US English, so that a chord's letter is the same key whatever the user's layout), and keeps
//     the modifier state the keys it sent make, telling the compositor after each key. Virtual
//     keys map to evdev key codes (letters, digits, editing, navigation, function and modifier
//     keys); characters (keyeventfUnicode) and keys without a code are not sent, and the count
//     stops before them with invalidParameter. Once the compositor is gone nothing is sent (0,
//     invalidHandle).
//  4. Toplevels: the compositor's list of toplevel windows with each one's title, application id
//     and whether it is the activated one, as of the last "done" the compositor sent. Each has an
//     id of its own for as long as the connection lives, never reused. The toplevel listener is
//     called on the event thread after each "done" and each closed window, outside every lock;
//     so is each watcher added beside it (the input layer holds the listener, others watch),
//     until it is removed. A watcher removed while it runs may still be running when
//     `removeToplevelWatcher` returns: what it reaches it must hold itself. Each watcher is
//     handed the activated toplevel of that report, so that it needs no reference to the desktop:
//     one taken on the event thread could be the last when the owner lets the desktop go there,
//     and the desktop would end on the thread its end joins.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/core/Errors.h"
#include "platform/input/InputTypes.h"

namespace murmurquill::platform::wayland {

struct ToplevelWindow {
  std::uint64_t id = 0;  // 1, 2, ... in the order the compositor announced them
  std::string title;
  std::string appId;
  bool activated = false;
  bool minimized = false;
};

class WaylandDesktop {
 public:
  static std::shared_ptr<WaylandDesktop> connect(std::chrono::milliseconds timeout, std::string* why = nullptr);
  ~WaylandDesktop();
  WaylandDesktop(const WaylandDesktop&) = delete;
  WaylandDesktop& operator=(const WaylandDesktop&) = delete;

  bool offersVirtualKeyboard() const;
  bool offersToplevels() const;

  // Sends the keys through the virtual keyboard (see 3): how many were sent.
  std::uint32_t sendKeys(std::span<const input::KeyboardInput> inputs, win32Error* error);
  // Waits until the compositor has handled every request sent so far, up to `timeout`.
  bool sync(std::chrono::milliseconds timeout);

  std::vector<ToplevelWindow> toplevels() const;
  std::optional<ToplevelWindow> activeToplevel() const;
  std::optional<ToplevelWindow> toplevel(std::uint64_t id) const;
  // Asks the compositor to activate the toplevel on our seat; false for one that is gone.
  bool activateToplevel(std::uint64_t id);
  // See 4; empty to stop.
  void setToplevelListener(std::function<void()> listener);
  // See 4: a watcher of its own for each caller, handed the activated toplevel (none when no
  // window is); its id for removing it.
  using ToplevelWatcher = std::function<void(const std::optional<ToplevelWindow>& activated)>;
  std::uint64_t addToplevelWatcher(ToplevelWatcher watcher);
  void removeToplevelWatcher(std::uint64_t id);

  struct Impl;
  explicit WaylandDesktop(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

// The evdev key code of a virtual key; 0 for one without.
std::uint32_t evdevKeyOf(std::uint32_t vk);

}  // namespace murmurquill::platform::wayland
