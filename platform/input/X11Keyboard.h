#pragma once
// The keyboard and the pointer buttons of a real X display behind the input layer's hooks, key
// state, injected input, held keys, hotkeys and keyboard layout (Input.h): XInput2 raw key and
// button events on the root window are what the hooks see, XTest sends what `sendKeyboardInput` is
// given, passive grabs hold keys back, and the layout comes from XKB.
//
// Contract:
//  1. Raw events are observed, not grabbed: every key reaches the hooks (newest first, as on the
//     scripted bus) and the key state, and it reaches the focused window of its application
//     whatever a hook answers; a hook cannot swallow a key on X. Only a key held back (see 6)
//     reaches no application, whatever the hooks answer; the hooks still see it.
//  2. A key sent with XTest comes back as a raw event of the XTEST device. Those are injected
//     (llkhfInjected); the ones this process sent carry the extra information they were sent with
//     (the own-input marker), matched in order (one the server never echoed is passed over), so
//     keys another client injects carry none.
//  3. Virtual keys map to keycodes through the keymap's first level of its first layout (letters,
//     digits, function, navigation and modifier keys); scan codes are the PC set-1 codes of the
//     evdev keycodes, with the extended flag for the keys that have one. On a layout with AltGr a
//     right Alt arrives after a left Ctrl, as a keyboard driver sends it. Characters
//     (keyeventfUnicode) and keys the keymap lacks are not sent.
//  4. The layout handle is that of the effective XKB layout, by its name: the language's primary
//     layout handle (German 0x04070407, French 0x040C040C, Polish 0x04150415, US English
//     0x04090409 ...), or for a variant or an unknown language one of 0xF000xxxx and up named by
//     it. Whether a layout types with AltGr is read from the keymap: its right Alt key carries the
//     third-level shift or the group switch and some key gives another character with it held.
//     Both follow XKB state and keymap notifications.
//  5. The raw events are read on the display's event connection and thread, which the window
//     facts share (X11RootEvents.h: one per display, asleep until the server sends something);
//     grabs (see 6 and 7) are made by a connection of the keyboard's own, opened with it,
//     because the server sends a client's own grabbed keys to its grab instead of its raw
//     events, and the hooks must still see the release of a held key.
//  6. `holdKey` keeps a key from every other client: a passive grab of its keycode on the root
//     window with any modifiers (where another client has a grab of the key with some modifiers,
//     one grab per lock state of the key alone and with Shift, Ctrl or Alt). A press that began
//     while held keeps its release held even when the hold ends first (the server ends that grab
//     at the release). Holds of one key nest. Our grabs end with the connection, so a process
//     that ends holds nothing. Where another client has the key with some modifiers (a window
//     manager's Alt+Escape, which lowers the window and sends the focus elsewhere), the whole
//     keyboard is taken while a person (not this process's own sent keys) holds modifiers no grab
//     of ours covers, and kept until every key pressed meanwhile is released: the key reaches
//     neither that client nor the focused window. The focus itself stays (a grab's focus events
//     are not a change of focus to a window manager).
//  7. `grabHotKey` takes a key with exactly the given modifiers in every lock state (Caps, Num and
//     Scroll Lock as the server's modifier map has them), as a registered hotkey holds its
//     combination; any grab another client holds of one of them refuses it (BadAccess) and leaves
//     nothing taken. A key this keyboard holds (6) is ours already and is not grabbed again.
//  8. Pointer buttons: left, middle, right and the two X buttons (X buttons 1-3, 8 and 9 after the
//     server's pointer mapping, which raw events do not apply: a left-handed "pointer = 3 2 1"
//     makes the first physical button the right one, as the applications see it) reach the mouse
//     hooks as the button messages, at the pointer's position when the event is read; buttons of
//     the XTEST device are injected (llmhfInjected). A hook cannot swallow them; a held button
//     (see 9) reaches no application.
//  9. `holdKey` of a button's virtual key (vk::lButton, rButton, mButton, xButton1, xButton2)
//     holds the button as 6 holds a key: a passive grab of its mapped number on the root window
//     with any modifiers (or per lock state, as 6), so that a press made while held, and its
//     release, reach no other client; the pointer is not frozen meanwhile.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "platform/core/Errors.h"
#include "platform/input/InputTypes.h"

namespace murmurquill::platform::input {

class X11Keyboard {
 public:
  // A keyboard of the display named by DISPLAY; null without one, or without XInput 2, XTest or XKB.
  static std::shared_ptr<X11Keyboard> connect();
  ~X11Keyboard();
  X11Keyboard(const X11Keyboard&) = delete;
  X11Keyboard& operator=(const X11Keyboard&) = delete;

  // Sends the keys through XTest (see 2 and 3): how many were sent; *error tells why the next was not.
  std::uint32_t send(std::span<const KeyboardInput> inputs, win32Error* error);
  KeyboardLayout layout();
  // Whether a layout of the current keymap types with AltGr (see 4); nullopt for a handle the
  // keymap has no layout of.
  std::optional<bool> layoutHasAltGr(KeyboardLayout layout);
  // The X keycode of a virtual key on the current keymap; 0 when it has none.
  std::uint32_t keycodeOf(std::uint32_t vk);
  // Starts and stops passing raw events to the input layer's hooks.
  void setDelivering(bool delivering);
  // Holds a key (or a pointer button, see 9) back from every other client (see 6); false with
  // *error when the key has no keycode (invalidParameter), another client holds it
  // (accessDenied) or the server is gone.
  bool holdKey(std::uint32_t vk, win32Error* error);
  // Ends one hold of the key; when it was the last, the grab is gone on the server on return.
  void releaseKey(std::uint32_t vk);
  // Whether the key is held (see 6): its grab is on the server. Asking the server instead means
  // grabbing the key from another client, and a grab in place at the moment this keyboard takes
  // the key refuses the hold.
  bool holdsKey(std::uint32_t vk);
  // Takes the key with these hotkey modifiers (modAlt, modControl, modShift, modWin; see 7):
  // success, hotkeyAlreadyRegistered when another client holds the combination, invalidParameter
  // for a key without keycode.
  win32Error grabHotKey(std::uint32_t modifiers, std::uint32_t vk);
  void ungrabHotKey(std::uint32_t modifiers, std::uint32_t vk);

  struct Impl;
  explicit X11Keyboard(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

enum class KeyboardBackend : std::int32_t { scripted = 0, x11 = 1 };

// Decides once per process, as `chooseWindowBackend` does.
KeyboardBackend chooseKeyboardBackend();
// The keyboard in use: a `ScopedX11Keyboard`'s, else the process's; null for the scripted bus.
std::shared_ptr<X11Keyboard> activeX11Keyboard();

class ScopedX11Keyboard {
 public:
  explicit ScopedX11Keyboard(std::shared_ptr<X11Keyboard> keyboard);
  ~ScopedX11Keyboard();
  ScopedX11Keyboard(const ScopedX11Keyboard&) = delete;
  ScopedX11Keyboard& operator=(const ScopedX11Keyboard&) = delete;

 private:
  std::shared_ptr<X11Keyboard> keyboard_;
  std::shared_ptr<X11Keyboard> previous_;
};

}  // namespace murmurquill::platform::input
