#pragma once
// The desktop's input method, through which a user writes Chinese, Japanese or Korean into our
// windows: a client of the input bus the desktop's input method serves (IBus, and the frameworks
// that serve its interface), over that bus's own D-Bus connection (sd-bus).
//
// 1. `inputMethodBusAddress` (InputMethodAddress.h) finds the bus: IBUS_ADDRESS, else the
//    address file the daemon writes for the display ($XDG_CONFIG_HOME/ibus/bus/<machine id>-
//    <host>-<display number>, host "unix" for a local display), skipped when the daemon it names
//    no longer runs. None: no input method. A connection that fails later ("result=lost") leaves
//    `ready` false from then on.
// 2. `connect` starts one thread of its own that owns the connection and sleeps in poll on it
//    (and on a wake-up for calls from other threads); it never waits for the daemon elsewhere.
//    The thread asks for an input context (preedit shown by us, focus followed); until the
//    daemon answered, `ready` is false and keys are not offered. `connect` itself only opens the
//    socket: a daemon that answers nothing never holds up the caller.
// 3. Calls from any thread are queued to the thread: `processKey` offers a key press or release
//    (keyval, the X keycode, the X modifier state) and its answer (whether the input method took
//    the key) comes to `answered` on the thread, or "not taken" when the connection failed or the
//    daemon gave an error. The caller bounds its own wait: see X11WindowHost's key path.
// 4. What the input method sends comes to the `InputMethodEvents` on the thread: text to commit,
//    the preedit (text and caret) or its end, a key it gives back to the application.
// 5. The context's focus follows `focusIn` / `focusOut`; `reset` ends a composition the
//    application gave up (the focus moved to another box); `setCursorLocation` tells where the
//    caret lies on the screen (device pixels), where the candidate window goes.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/xdisplay/InputMethodAddress.h"

namespace murmurquill::platform::xdisplay {

struct InputMethodEvents {
  std::function<void(std::u16string)> commit;
  // The preedit to show at the caret (`cursor`: its caret, in UTF-16 units); empty or not
  // visible: no preedit.
  std::function<void(std::u16string preedit, std::int32_t cursor, bool visible)> preedit;
  std::function<void(std::uint32_t keyval, std::uint32_t keycode, std::uint32_t state)> forwardKey;
};

// Where the lines that say which input method the windows use go (the diagnostic log); null:
// nowhere. Any thread.
void setInputMethodNotices(std::function<void(const std::string&)> sink);
void inputMethodNotice(const std::string& line);

class InputMethod {
 public:
  // The connection to the bus at `address`; null when nothing listens there.
  static std::shared_ptr<InputMethod> connect(const std::string& address, InputMethodEvents events);
  ~InputMethod();
  InputMethod(const InputMethod&) = delete;
  InputMethod& operator=(const InputMethod&) = delete;

  // The input context exists and the connection holds.
  bool ready() const noexcept;
  // Set once the daemon refused the context or the connection failed.
  bool failed() const noexcept;

  // X modifier state bit that marks a release for the input method.
  static constexpr std::uint32_t releaseMask = 1u << 30;
  void processKey(std::uint32_t keyval, std::uint32_t xKeycode, std::uint32_t state,
                  std::function<void(bool taken)> answered);
  void focusIn();
  void focusOut();
  void reset();
  void setCursorLocation(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height);

  struct State;
  explicit InputMethod(std::shared_ptr<State> state);

 private:
  std::shared_ptr<State> state_;
};

}  // namespace murmurquill::platform::xdisplay
