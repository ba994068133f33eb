#pragma once
// The application's windows on a real X display: each UI-layer window that is shown gets a
// top-level X window, drawn by the same renderer as the pictures, and the server's pointer and
// keyboard input is routed into its element tree.
//
// 1. `connect` opens a connection of its own (nothing when no display answers). Installed as
//    the process's window host (winui/WindowHost.h, through `chooseUiBackend` or a
//    `ScopedX11WindowHost`), it makes an X window the first time a window is shown: WM_NAME and
//    _NET_WM_NAME from the title, WM_CLASS "murmurquill"/"MurmurQuill", _NET_WM_PID,
//    _NET_WM_ICON from the packaged icon (WindowIcon.h) at 16, 32 and 48 pixels, the size
//    limits the window's native procedure answers to WM_GETMINMAXINFO, and WM_DELETE_WINDOW,
//    which becomes WM_CLOSE to the window's native procedure (so the shell decides: hide to the
//    tray or close). Hiding unmaps it, minimising asks the window manager to iconify it (it is
//    unmapped when none runs), restoring maps it again, closing destroys it. A window manager
//    without a minimised state (sway) leaves the window on the screen: it goes on being drawn,
//    and a press on it restores it, so the window left there is never a dead picture.
// 2. Drawing: on the window's thread, each time its dispatcher queue is about to wait after work
//    that changed something a window shows (its visual revision moved) and after input, every
//    such window is laid out and drawn at the display's scale (Xft.dpi, else the screen's size),
//    at most once a frame; only the tiles that differ from what the server already shows are
//    sent. Work that changes nothing costs no drawing, so a window at rest keeps its thread
//    asleep. An exposure repaints from the last drawing without laying out.
// 3. Input: pointer motion, buttons (left, right; the wheel scrolls the scroll viewer under the
//    pointer, sideways with Shift or a tilt wheel, and one at its end along the way hands the
//    turn to the viewer around it), entering and leaving, focus in and out (the window's activation), keys through
//    xkbcommon with the locale's compose sequences: editing and navigation keys go to `keyDown`
//    (Tab, Escape, Enter, arrows, Home, End, Back, Delete), characters to `typeText`, Ctrl+V to
//    `pasteText`. The pointer takes the shape of the element under it (ProtectedCursor).
//    With the desktop's input method (InputMethod.h: IBus's bus for the display), a key for a
//    focused text or rich edit box goes to it first and waits, with the keys behind it, for its
//    answer: what it does not take is read as above, in order. Its committed text is typed into
//    the focused box; its half-typed text goes through the box's composition (begin, update,
//    end: the box raises its composition events) and the caret's place on the screen goes to it
//    for its candidate window. A key unanswered for 2 s on the window's clock is read here, and
//    so are the keys after it until the input method answers again. The focus leaving the box
//    or the window drops the half-typed text. Without an input method nothing of this happens;
//    the notices (`setInputMethodNotices`) say once which was chosen.
// 4. Popups: after each drawing, every open popup of the window that does not cover it (menus,
//    a combo box's list, tooltips; PopupWindows.h) lies in an override-redirect window of its
//    own at its place on the screen (WM_TRANSIENT_FOR the window, _NET_WM_WINDOW_TYPE from its
//    kind), showing its part of that drawing; closed popups lose their windows (and the window
//    shows its own picture again where one lay, exposed or not), and hiding or
//    minimising the window takes them all away. Pointer input on a popup's window reaches the
//    window's tree at the popup's place, so the tree's own popup rules apply; a light-dismissed
//    popup grabs pointer and keyboard (the application's own windows still get their events),
//    so a press anywhere off it reaches the tree, which closes it.
// 5. One event thread reads the connection (SharedDisplay.h: the floating windows' too, where
//    they share it); it never touches elements: each event for one of our windows is posted to
//    the dispatcher queue of the window's thread.
// 6. Accessibility: with a publisher (AccessibilityPublisher.h; `chooseUiBackend` starts the
//    process's when an accessibility bus answers), each shown window's elements are published on
//    the bus after its drawings, at most once in 100 ms (the last change always goes): a snapshot
//    of the laid-out tree (AccessibleSnapshot.h) with the window's place on the screen; hiding
//    publishes it as not showing, closing takes it off the bus.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/winui/WindowHost.h"

namespace murmurquill::platform::winui {
class Window;
}

namespace murmurquill::platform::xdisplay {

class AccessibilityPublisher;
class SharedDisplay;

class X11WindowHost : public winui::WindowHost, public std::enable_shared_from_this<X11WindowHost> {
 public:
  // `display` as DISPLAY names it; null: DISPLAY itself. A connection of its own.
  static std::shared_ptr<X11WindowHost> connect(const char* display = nullptr);
  // On a connection others may share (SharedDisplay.h); nothing without one.
  static std::shared_ptr<X11WindowHost> connectTo(std::shared_ptr<SharedDisplay> display);
  ~X11WindowHost() override;

  void windowShown(winui::Window& window) override;
  void windowHidden(winui::Window& window) override;
  void windowChanged(winui::Window& window) override;
  void windowMinimized(winui::Window& window, bool minimized) override;
  void windowClosed(winui::Window& window) override;

  // UI thread: lays out and draws every shown window of this thread whose pixels changed; the
  // number of rectangles sent.
  std::size_t drawChanged();
  // UI thread: the same for the windows whose thread's visual revision (winui/VisualRevision.h)
  // moved since their last drawing, or that had input or exposure; a window drawn less than a
  // frame ago is drawn at the frame's end instead. What the queue runs before it waits.
  std::size_t drawWhatChanged();
  // Publishes this host's windows through `publisher` from now on (null: no longer). Call before
  // windows are shown.
  void publishAccessibility(std::shared_ptr<AccessibilityPublisher> publisher);
  // The X window showing `window`, or 0.
  std::uint32_t xWindowOf(const winui::Window& window) const;
  std::uint32_t dpi() const noexcept;
  double scale() const noexcept;
  // Waits until the server has handled every request sent so far.
  void sync();
  // Whether the desktop's input method took our windows' input context (keys go to it first).
  bool inputMethodReady() const noexcept;
  // UI thread: the keys of this thread's windows waiting for the input method's answer.
  std::size_t keysAwaitingInputMethod() const;
  // UI thread: the bytes of the last drawing kept for the window (none while it is away).
  std::size_t pictureBytes(winui::Window& window) const;

  struct State;
  explicit X11WindowHost(std::unique_ptr<State> state);

 private:
  std::unique_ptr<State> state_;
};

enum class UiBackend { headless, x11 };

// Decides once per process: a display named by DISPLAY that accepts a connection shows the
// windows (the host is installed, with the tray and popup menus of X11NotificationArea.h when
// a session bus answers, and the floating native windows of X11FloatingWindows.h on the host's
// own connection and event thread, SharedDisplay.h), otherwise they stay headless. `underWaylandCompositor` (our windows are XWayland's, as the desktop
// session's choice says): the floating windows show only what they draw, unmanaged
// (X11FloatingWindows.h, 9). Only the first call's answer counts.
UiBackend chooseUiBackend(bool underWaylandCompositor = false);
// Whether the chosen backend publishes our windows' elements on the accessibility bus (false
// while headless or where no bus answers).
bool uiBackendPublishesAccessibility();

// For tests: `host` shows the windows made while this lives.
class ScopedX11WindowHost {
 public:
  explicit ScopedX11WindowHost(std::shared_ptr<X11WindowHost> host);
  ~ScopedX11WindowHost();
  ScopedX11WindowHost(const ScopedX11WindowHost&) = delete;
  ScopedX11WindowHost& operator=(const ScopedX11WindowHost&) = delete;

 private:
  std::shared_ptr<winui::WindowHost> previous_;
};

}  // namespace murmurquill::platform::xdisplay
