#pragma once
// The windows of a real X display behind the input layer's window facts (Input.h: foreground,
// owner process, visibility) and the window queries of platform/uia (class names, titles, image
// paths): the foreground is the root window's _NET_ACTIVE_WINDOW while a window manager runs
// (_NET_SUPPORTING_WM_CHECK), else the top-level window holding the keyboard focus; a window's process its
// _NET_WM_PID, its class the class part of WM_CLASS, its title _NET_WM_NAME (WM_NAME when absent).
//
// Contract:
//  1. `chooseWindowBackend` decides once per process: a display named by DISPLAY that accepts a
//     connection gives the X11 backend, otherwise the scripted windows stay (InputTestControl).
//     A program calls it at start; tests never do, and so keep the model unless they install a
//     display of their own with `ScopedX11Display`, which wins over the process's choice.
//  2. While a display is in use, window handles are its X window ids, except the application's
//     own windows, which keep their own handles (winmsg::setDisplayWindowId) in both directions;
//     a window that does not exist (any more) answers the "absent" answer of each query.
//  3. Changes of _NET_ACTIVE_WINDOW reach the foreground event hooks (Input.h contract 5). They
//     are read on the display's event connection and thread, which the keyboard's raw events
//     share (X11RootEvents.h), asleep until the server sends something. Without a window manager
//     focus changes are not announced: the foreground is read when asked.
//  4. The pointer's left, right and middle buttons are read from the server (the core pointer's
//     button mask) whenever asked, so a press made on the display, by the user or through XTest,
//     is seen by `asyncKeyState` for the button keys.
//  5. X has no thread ids: a window's thread is reported as its process's main thread (the
//     process id).
//  6. With a desktop window source installed (DesktopWindowSource.h: a Wayland session's native
//     windows), every query about one of its handles is its answer, and `activeWindow` is the
//     source's active window while the server names none; changes of either reach the
//     foreground event hooks as the resulting foreground.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/input/InputTypes.h"

namespace murmurquill::platform::input {

class X11Display {
 public:
  // A connection to the display named by DISPLAY; null when there is none or it refuses.
  static std::shared_ptr<X11Display> connect();
  ~X11Display();
  X11Display(const X11Display&) = delete;
  X11Display& operator=(const X11Display&) = delete;

  // _NET_ACTIVE_WINDOW of the root window; 0 when unset or when it names a window that is gone.
  // Without a window manager, the top-level window that has the keyboard focus.
  WindowHandle activeWindow();
  bool exists(WindowHandle window);
  std::optional<std::uint32_t> processId(WindowHandle window);
  // The class part of WM_CLASS (UTF-8); empty when unset.
  std::string className(WindowHandle window);
  std::optional<std::string> title(WindowHandle window);
  // Mapped and viewable.
  bool isViewable(WindowHandle window);
  // _NET_WM_STATE holds _NET_WM_STATE_HIDDEN.
  bool isHidden(WindowHandle window);
  // Sends the client message a pager sends to ask the window manager to activate the window; when
  // none runs, sets the root window's _NET_ACTIVE_WINDOW and gives the window the keyboard focus
  // as one would.
  void activate(WindowHandle window);

  // Whether the core pointer's button for vk::lButton, vk::rButton or vk::mButton is down now;
  // nothing for other keys and when the server does not answer.
  std::optional<bool> pointerButtonDown(std::uint32_t vk);

  // Called on the display's event thread with each new active window; empty to stop.
  void setForegroundListener(std::function<void(WindowHandle)> listener);

  struct Impl;
  explicit X11Display(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

enum class WindowBackend : std::int32_t { scripted = 0, x11 = 1 };

// Picks the process's window backend (see 1). Later calls return the first answer.
WindowBackend chooseWindowBackend();
WindowBackend currentWindowBackend();

// The display in use: a `ScopedX11Display`'s, else the process's chosen one; null for the model.
std::shared_ptr<X11Display> activeX11Display();

// Makes `display` the one in use for its lifetime (tests of the real window path).
class ScopedX11Display {
 public:
  explicit ScopedX11Display(std::shared_ptr<X11Display> display);
  ~ScopedX11Display();
  ScopedX11Display(const ScopedX11Display&) = delete;
  ScopedX11Display& operator=(const ScopedX11Display&) = delete;

 private:
  std::shared_ptr<X11Display> display_;
  std::shared_ptr<X11Display> previous_;
};

}  // namespace murmurquill::platform::input
