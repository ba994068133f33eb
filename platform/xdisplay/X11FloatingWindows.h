#pragma once
// Native windows of our own that float over the desktop (WS_POPUP with WS_EX_TOPMOST and
// WS_EX_TOOLWINDOW: the desktop widget's surface) on a real X display, as the process's native
// window host (winmsg/NativeWindowHost.h).
//
// 1. Each such window, once made, is an X window at its rectangle without decorations
//    (_MOTIF_WM_HINTS), above other windows and out of the taskbar and pager (_NET_WM_STATE),
//    of the utility type. Other windows are left to the window layer.
// 1a. While a compositing manager runs (the screen's _NET_WM_CM_S<n> selection has an owner,
//    followed through XFixes as managers come and go) the windows are in a 32-bit ARGB visual
//    where the screen has one, and the manager shows what lies behind their transparent pixels.
//    Without one they are in the screen's own visual (their windows are made anew, showing their
//    last frame as read back from the server, when a manager comes or goes: no copy of a frame
//    is kept), and each is clipped (the Shape
//    extension's bounding shape) to the pixels of its last frame that are at least half opaque,
//    and shows nothing before its first frame: it covers nothing beside what it draws.
// 2. Shown maps it, hidden unmaps it, moved configures it, destroyed destroys it; each frame
//    handed over becomes its background as it is (premultiplied words are what an ARGB visual
//    takes; the screen's own visual shows them over black), so the server repaints exposures
//    by itself. A frame whose pixels do not match its size is refused.
// 3. An owner that floats too becomes the window's WM_TRANSIENT_FOR; a window that takes no
//    activation (WS_EX_NOACTIVATE) asks for no keyboard focus; leaving or entering the topmost
//    band takes _NET_WM_STATE_ABOVE away or back.
// 4. Pointer input reaches the window's procedure on its own thread's dispatcher queue, as the
//    window messages a desktop sends: WM_NCHITTEST with the screen point first, and when that is
//    not HTTRANSPARENT, WM_MOUSEMOVE, the button messages (client points, the buttons and
//    modifier keys held in wParam), WM_MOUSEWHEEL / WM_MOUSEHWHEEL (screen points) and
//    WM_MOUSELEAVE. So that points answered HTTRANSPARENT reach the window below, the window's
//    input shape holds only the square cells (`inputShapeCellFor` the window's size) whose
//    centre the procedure answers otherwise, asked again after each change of size, style or
//    frame (on the window's queue, once per burst of changes; a move alone keeps the answers,
//    which are the window's own); WS_EX_TRANSPARENT gives an empty shape, except for a window that
//    watches the pointer over itself (5) to leave that state when the pointer comes: a press the
//    server delivers before the window heard of the pointer would otherwise reach the window
//    below, so such a window keeps the cells its procedure takes. While a button that
//    went down on the window is held, its input is the window's wherever the pointer goes (no
//    hit test, no WM_MOUSELEAVE), as a window that captured the mouse gets it.
// 5. `cursorPos` is the X pointer's place on the screen. `watchPointer` (XInput 2 raw motion on
//    the root window, asked of the server only while some window watches) sends a watching window
//    `wmPointerMovedOverWindow` after the pointer moved over its rectangle or out of it (after
//    every move for `watchPointerAnywhere`), one notice waiting at a time; false without XInput 2.
// 6. The windows' reports and frames come on their UI thread; one event thread sleeps until the
//    server sends something and hands each event to the window's queue (SharedDisplay.h: the
//    window host's thread and connection, where they share them).
// 7. A window made the foreground that takes activation asks the window manager for activation
//    and takes the keyboard focus. It loses the activation, and its procedure hears WM_ACTIVATE
//    with WA_INACTIVE, when the focus leaves it (not for a grab, not to a window inside it) or a
//    button goes down anywhere the window does not take the pointer (XInput 2 raw presses, asked
//    only while a window is active; the press itself reaches its window as usual, and a keyboard
//    focus still on the window goes back to the pointer). The input hint of WM_HINTS follows
//    WS_EX_NOACTIVATE. While it has the focus, the keys a menu or a card is worked with reach its
//    procedure as WM_KEYDOWN and WM_KEYUP (the virtual key in wParam, the scan code and the
//    up flags in lParam): Escape, Enter, Tab, Space and the arrow keys, which stand at the same
//    place on every layout.
// 8. A top-level popup window with a system menu that is no tool window (the installation
//    window, which draws its own caption) is an X window of its own in the same way, but of the
//    normal type, listed in the taskbar and pager, above others only while topmost; its title
//    (`windowTitled`) is its WM_NAME and _NET_WM_NAME. Every window carries our _NET_WM_PID.
// 9. Under a Wayland compositor (XWayland, `FloatingSurface::drawnPart`) a floating surface's X
//    window is only the part of its frame that shows anything, and the window manager does not
//    manage it (override-redirect). There the compositor gives its keyboard focus to a managed
//    window on any press inside it, whatever the window's input hint, and XWayland may not pass
//    the input shape on: a window as large as the window layer's would take the focus from, and
//    every click meant for, whatever lies beneath its transparent pixels. The window layer's
//    window keeps its whole rectangle; the X window follows the drawn part as it grows, shrinks
//    and moves (its place, its picture, its shapes and the points of its pointer input offset by
//    the part's origin), and is unmapped while nothing is drawn. XWayland keeps the X pointer
//    where it last saw it over one of its windows: once the pointer has left such a window for
//    none of ours, `cursorPos` places a pointer X still has inside it just past the nearest
//    edge, where it left, not over what the window draws. Windows of their own (8) are
//    managed as everywhere. Once the compositor's focus moves are followed
//    (`followCompositorFocus`), the focus leaving an active window that shows only its drawn part
//    does not end its activation (7): the compositor's window manager takes back the X focus of a
//    window it does not manage whenever it did not give it, with no user's doing behind it, while
//    a press elsewhere and a move of the compositor's focus still end it. A click back into the
//    native window the compositor's focus is on moves nothing this compositor tells of, and so
//    leaves the activation (the widget's open menu) as it was. On an X server of its own
//    (`wholeWindow`) nothing of this changes.
// 10. Under a Wayland compositor that names its outputs (`followCompositorOutputs`), the monitors
//    are its outputs (each with the part of the work area on it), read again whenever the screen
//    changes. XWayland knows where the pointer is only over its own windows: where the pointer
//    is over none of them (or has left one of ours for none, 9), `cursorPos` is the X pointer's
//    place brought inside the output the compositor's focus is on (its nearest point there),
//    the closest a client gets to the pointer's monitor. A move of the compositor's focus
//    (`compositorFocusMoved`) is a pointer notice to each window that watches the pointer
//    anywhere (5), as the pointer it cannot see may have gone to another output.
// 11. Otherwise the monitors are the screen's as RandR lists them (X11Monitors.h; one X screen
//    may span several), each with the part of the work area on it, read again on RandR's change
//    notices; the whole screen is one monitor where the server lists none.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/winmsg/NativeWindowHost.h"

namespace murmurquill::platform::xdisplay {

class SharedDisplay;

// The side of the input shape's cells: 4 pixels, larger for windows so large that asking every
// such cell would take too long (at most about `inputShapeMostCells` cells are asked).
inline constexpr int inputShapeCell = 4;
inline constexpr long inputShapeMostCells = 16384;
int inputShapeCellFor(int width, int height);

// The input shape of a `width` x `height` window as rows of runs: in each row of `cell`-sized
// cells (the last row and column cut at the edge), the spans of neighbouring cells whose centre
// (window-relative) `takes`.
struct InputRun {
  int x, y, width, height;
  friend bool operator==(const InputRun&, const InputRun&) = default;
};
std::vector<InputRun> inputShapeRuns(int width, int height, int cell, const std::function<bool(int x, int y)>& takes);

// What a floating surface's X window covers (see 9).
enum class FloatingSurface { wholeWindow, drawnPart };

class X11FloatingWindows : public winmsg::NativeWindowHost, public std::enable_shared_from_this<X11FloatingWindows> {
 public:
  // `display` as DISPLAY names it; null: DISPLAY itself. Nothing when no display answers.
  static std::shared_ptr<X11FloatingWindows> connect(const char* display = nullptr,
                                                     FloatingSurface surface = FloatingSurface::wholeWindow);
  // On a connection others may share (SharedDisplay.h: the window host's); nothing without one.
  static std::shared_ptr<X11FloatingWindows> connectTo(std::shared_ptr<SharedDisplay> display,
                                                       FloatingSurface surface = FloatingSurface::wholeWindow);
  ~X11FloatingWindows() override;

  void windowCreated(winmsg::WindowHandle window, std::uint32_t style, std::uint32_t exStyle, winmsg::Rect rect,
                     winmsg::WindowHandle owner) override;
  void windowTitled(winmsg::WindowHandle window, std::u16string_view title) override;
  void windowShown(winmsg::WindowHandle window, bool shown) override;
  void windowMoved(winmsg::WindowHandle window, winmsg::Rect rect) override;
  void windowStyleChanged(winmsg::WindowHandle window, std::uint32_t exStyle) override;
  void windowDestroyed(winmsg::WindowHandle window) override;
  void windowFrame(winmsg::WindowHandle window, std::span<const std::uint32_t> pixels, int width, int height) override;
  // Only the part crosses to the server; the rest of the window's picture is cleared there.
  void windowFramePart(winmsg::WindowHandle window, std::span<const std::uint32_t> pixels, winmsg::Rect part, int width,
                       int height) override;
  std::optional<winmsg::Point> cursorPos() override;
  bool watchPointer(winmsg::WindowHandle window, bool on) override;
  bool watchPointerAnywhere(winmsg::WindowHandle window, bool on) override;
  void windowActivated(winmsg::WindowHandle window) override;
  // The compositor moved its keyboard focus to another of its windows (under a Wayland
  // compositor: XWayland hears no click into a native window, so the press that ends an
  // activation elsewhere (7) never comes): every active window loses the activation as then.
  void compositorFocusMoved();
  // From now on every move of the compositor's focus comes to `compositorFocusMoved` (see 9).
  void followCompositorFocus();
  // See 10: `read` tells the compositor's outputs, nothing when it cannot. Set once, at the start.
  struct CompositorOutput {
    winmsg::Rect rect;
    bool focused = false;
  };
  using CompositorOutputReader = std::function<std::vector<CompositorOutput>()>;
  void followCompositorOutputs(CompositorOutputReader read);
  // Why the screen's monitors are not followed (11); empty where they are.
  std::string monitorsLimit() const;
  // The X screen: its size, the work area the desktop publishes (_NET_WORKAREA, else the whole
  // screen) and the DPI its windows draw at (96 times the display scale of DisplayScale.h),
  // followed as they change.
  std::vector<winmsg::HostScreen> screens() override;

  // The X window showing `window`, or 0.
  std::uint32_t xWindowOf(winmsg::WindowHandle window) const;
  // Whether the windows are made in a 32-bit ARGB visual now (see 1a).
  bool translucent() const;
  // Whether a compositing manager runs on the screen now (see 1a).
  bool composited() const;
  // Waits until the server has handled every request sent so far.
  void sync();
  // Whether the server can shape a window's input (XFixes 2): without it every point of a
  // floating window takes input and HTTRANSPARENT points are dropped instead.
  bool shapesInput() const noexcept;

  // Tests only: `hook` is called on the display's event thread as it begins to schedule the input
  // shape of a window made anew after the compositing manager came or went, before anything of
  // the host is touched, so a test can let the host go at that moment.
  void onRebuiltWindowForTests(std::function<void(winmsg::WindowHandle)> hook);

  struct State;
  explicit X11FloatingWindows(std::unique_ptr<State> state);

 private:
  void scheduleInputShape(winmsg::WindowHandle window);
  // The same from the display's event thread, which must never own the host: were it to hold the
  // last reference when the host is let go elsewhere, the host would end on that thread and its
  // display, joining the thread it runs on, would end the process.
  static void scheduleInputShapeOf(State& s, const std::weak_ptr<X11FloatingWindows>& host,
                                   winmsg::WindowHandle window);
  std::unique_ptr<State> state_;
};

// Whether a desktop shows a window of these styles on its own as a floating surface.
bool floatsOverDesktop(std::uint32_t style, std::uint32_t exStyle);
// Whether a desktop shows a window of these styles as a window of its own (see 8): a top-level
// popup with a system menu that is no tool window.
bool standsOnDesktop(std::uint32_t style, std::uint32_t exStyle);

}  // namespace murmurquill::platform::xdisplay
