#pragma once
// Internal to the floating windows: the state their files share, one window each.

#include "platform/xdisplay/X11FloatingWindows.h"
#include "platform/xdisplay/X11Monitors.h"

#include <unistd.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>
#include <xcb/xinput.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/core/Utf.h"
#include "platform/winmsg/Monitors.h"
#include "platform/winui/DispatcherQueue.h"
#include "platform/xdisplay/DisplayScale.h"
#include "platform/xdisplay/ScreenDpi.h"
#include "platform/xdisplay/SharedDisplay.h"

namespace murmurquill::platform::xdisplay {
namespace wm = platform::winmsg;
namespace winui = platform::winui;
constexpr std::uint32_t wmNcHitTest = 0x0084;
constexpr std::uint32_t wmLButtonDown = 0x0201;
constexpr std::uint32_t wmRButtonDown = 0x0204;
constexpr std::uint32_t wmRButtonUp = 0x0205;
constexpr std::uint32_t wmMButtonDown = 0x0207;
constexpr std::uint32_t wmMButtonUp = 0x0208;
constexpr std::uint32_t wmMouseWheel = 0x020A;
constexpr std::uint32_t wmMouseHWheel = 0x020E;
constexpr std::uint32_t wmMouseLeave = 0x02A3;
constexpr std::uint32_t wmKeyDown = 0x0100;
constexpr std::uint32_t wmKeyUp = 0x0101;
constexpr std::intptr_t htTransparent = -1;
constexpr std::uint64_t mkLButton = 0x0001, mkRButton = 0x0002, mkShift = 0x0004, mkControl = 0x0008,
                        mkMButton = 0x0010;
constexpr std::int16_t wheelDelta = 120;
// The pointer buttons of an X state mask (left, middle, right; wheel steps are not held).
constexpr std::uint16_t heldButtonsMask =
    XCB_KEY_BUT_MASK_BUTTON_1 | XCB_KEY_BUT_MASK_BUTTON_2 | XCB_KEY_BUT_MASK_BUTTON_3;

inline std::int64_t pointParam(int x, int y) {
  return static_cast<std::int64_t>((static_cast<std::uint32_t>(static_cast<std::uint16_t>(y)) << 16) |
                                   static_cast<std::uint16_t>(x));
}

// The buttons and modifier keys an X state mask holds, as a mouse message's wParam holds them.
inline std::uint64_t keysOf(std::uint16_t state) {
  std::uint64_t keys = 0;
  if (state & XCB_KEY_BUT_MASK_BUTTON_1) keys |= mkLButton;
  if (state & XCB_KEY_BUT_MASK_BUTTON_2) keys |= mkMButton;
  if (state & XCB_KEY_BUT_MASK_BUTTON_3) keys |= mkRButton;
  if (state & XCB_KEY_BUT_MASK_SHIFT) keys |= mkShift;
  if (state & XCB_KEY_BUT_MASK_CONTROL) keys |= mkControl;
  return keys;
}

struct Floating {
  wm::WindowHandle handle = 0;
  winui::DispatcherQueue queue;  // the window's thread: where its procedure runs
  std::uint32_t exStyle = 0;
  bool mapped = false;
  bool shapePending = false;
  xcb_window_t id = 0;
  xcb_pixmap_t picture = 0;  // the last frame, the window's background: the server repaints from it
  bool argb = false;         // made in the 32-bit ARGB visual (while a compositor runs)
  wm::WindowHandle owner = 0;
  bool application = false;  // a window of its own (standsOnDesktop), not a floating surface
  std::string title;         // UTF-8
  int x = 0, y = 0;
  int width = 0, height = 0;
  // The pointer watch: whether the window asked for it, whether the pointer was over its
  // rectangle at the last movement, and whether a notice waits on its queue (cleared there).
  bool watchesPointer = false;
  bool watchesAnywhere = false;  // told of every move, not only those over its rectangle
  bool pointerOver = false;
  bool active = false;  // made the foreground and not left since: a press elsewhere deactivates it
  std::shared_ptr<std::atomic<bool>> pointerNotice = std::make_shared<std::atomic<bool>>(false);
  int frameWidth = 0, frameHeight = 0;
  int pictureWidth = 0, pictureHeight = 0;  // the frame's size, or its drawn part's (see below)
  // Where the picture is opaque enough to show without a compositor, as banded rows, relative
  // to the X window.
  std::vector<xcb_rectangle_t> opaque;
  // The X window is only the drawn part of the frame, unmanaged (X11FloatingWindows.h, 9): the
  // part, relative to the window layer's window; empty while nothing is drawn.
  bool drawnPartOnly = false;
  wm::Rect part;
};

// Where the X window of `f` stands on the screen: the window layer's rectangle, or the drawn
// part of it (a pixel at the window's corner while nothing is drawn: an X window has a size).
inline wm::Rect xRectOf(const Floating& f) {
  if (!f.drawnPartOnly) return {f.x, f.y, f.x + f.width, f.y + f.height};
  if (f.part.width() <= 0 || f.part.height() <= 0) return {f.x, f.y, f.x + 1, f.y + 1};
  return {f.x + f.part.left, f.y + f.part.top, f.x + f.part.right, f.y + f.part.bottom};
}
// Whether the X window of `f` is to be mapped now: shown, and drawing something if it shows
// only what it draws.
inline bool xShown(const Floating& f) {
  return f.mapped && (!f.drawnPartOnly || (f.part.width() > 0 && f.part.height() > 0));
}

inline xcb_atom_t floatingAtom(xcb_connection_t* c, std::string_view name) {
  auto* reply =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr);
  const xcb_atom_t a = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return a;
}

struct X11FloatingWindows::State {
  xcb_connection_t* connection = nullptr;
  xcb_screen_t* screen = nullptr;
  xcb_window_t root = 0;
  xcb_visualid_t visual = 0;
  std::uint8_t depth = 0;
  xcb_colormap_t colormap = 0;
  xcb_gcontext_t argbGc = 0, screenGc = 0;  // one for pixmaps of each depth
  bool argb = false;
  FloatingSurface surface = FloatingSurface::wholeWindow;
  bool inputShapes = false;
  bool boundingShapes = false;  // the Shape extension, which clips a window to what it shows
  // Whether a compositing manager owns the screen's _NET_WM_CM_S<n> selection, followed through
  // XFixes selection events; written on the event thread, read under the mutex.
  bool composited = false;
  xcb_atom_t compositorSelection = 0;
  std::uint8_t fixesFirstEvent = 0;
  std::function<void(wm::WindowHandle)> rebuiltWindow;  // set before the event thread starts
  std::function<void(wm::WindowHandle)> rebuiltWindowHook;  // tests only; under the mutex
  xcb_atom_t netWmState = 0, stateAbove = 0;
  std::uint8_t xinputOpcode = 0;  // 0: no XInput 2 (the pointer cannot be watched)
  std::uint32_t rawSelected = 0;  // the raw events asked of the server
  mutable std::mutex mutex;       // guards `windows` and `screens` between the event thread and the UI threads
  std::map<wm::WindowHandle, Floating> windows;
  // The pointer left a window that shows only its drawn part (X11FloatingWindows.h, 9) and came
  // back to none of ours since: XWayland keeps the X pointer where it was last seen over one of
  // its windows, which then is inside that window although the pointer is elsewhere.
  xcb_window_t pointerLeft = 0;
  // The compositor's focus moves reach `compositorFocusMoved` (X11FloatingWindows.h, 9).
  bool compositorFocusFollowed = false;
  // The screen as the monitors report it: its size and the work area the desktop publishes
  // (_NET_WORKAREA), read at the start and again when either changes.
  xcb_atom_t netWorkarea = 0;
  std::vector<wm::HostScreen> screens;
  // The compositor's outputs (X11FloatingWindows.h, 10), asked without the mutex held.
  std::mutex outputsMutex;
  X11FloatingWindows::CompositorOutputReader outputs;
  // The screen's monitors where RandR lists them (an X session's), and why not otherwise.
  std::unique_ptr<X11Monitors> monitors;
  std::string monitorsLimit;
  std::vector<X11FloatingWindows::CompositorOutput> readOutputs();

  // The connection and its event thread, which the window host may share; this layer's reader
  // there, and what a burst of events asked of the pointer (read once the burst is taken).
  std::shared_ptr<SharedDisplay> display;
  std::uint64_t reader = 0;
  bool burstMoved = false, burstPressed = false;

  ~State() {
    if (display && reader != 0) display->removeReader(reader);
    // The connection may outlive this layer (the window host shares it): its windows go with it.
    for (const auto& [handle, f] : windows) {
      xcb_destroy_window(connection, f.id);
      if (f.picture) xcb_free_pixmap(connection, f.picture);
    }
    if (argbGc) xcb_free_gc(connection, argbGc);
    if (screenGc) xcb_free_gc(connection, screenGc);
    if (colormap) xcb_free_colormap(connection, colormap);
    if (connection) xcb_flush(connection);
  }

  Floating* byX(xcb_window_t id) {
    for (auto& [handle, f] : windows)
      if (f.id == id) return &f;
    return nullptr;
  }

  // The raw XInput event type of `event`, or 0 for any other event.
  static std::uint16_t rawType(const xcb_generic_event_t* event, std::uint8_t opcode) {
    if (opcode == 0 || (event->response_type & 0x7F) != XCB_GE_GENERIC) return 0;
    const auto* generic = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
    if (generic->extension != opcode) return 0;
    return generic->event_type == XCB_INPUT_RAW_MOTION || generic->event_type == XCB_INPUT_RAW_BUTTON_PRESS
               ? generic->event_type
               : 0;
  }

  void selectRawEvents();
  void deactivate(Floating& f);
  void pressedSomewhere();
  void pointerMoved();
  void tellPointerMoved(wm::WindowHandle handle, Floating& f);
  void focusLeft(const xcb_focus_out_event_t* out);
  bool windowOf(xcb_window_t id, wm::WindowHandle& handle, winui::DispatcherQueue& queue, wm::Point& origin);
  void deliver(const xcb_generic_event_t* event);
  void deliverKey(const xcb_key_press_event_t* event, bool pressed);
  void followPointer(std::uint8_t type, const xcb_generic_event_t* event);
  bool compositorOwnsSelection();
  void applyBoundingShape(const Floating& f);
  void build(Floating& f);
  std::vector<wm::WindowHandle> compositorChanged();
  void readScreens();
  bool changesScreens(const xcb_generic_event_t* event) const;
  // On the event thread: one event of the connection (those of other windows are left), and the
  // end of a burst.
  void takeEvent(const xcb_generic_event_t* event);
  void burstTaken();
  std::vector<xcb_rectangle_t> inputCells(wm::WindowHandle handle, std::uint32_t exStyle, bool watchesPointer,
                                          std::optional<wm::Rect> drawnPart);
  void placeX(const Floating& f);
  void shapeInput(wm::WindowHandle handle);
  void setAbove(Floating& f, bool above);
  void writeStates(xcb_window_t id, bool above, bool skipLists);
  void writeTitle(const Floating& f);
  void chooseVisual();
  std::vector<std::uint32_t> shownFrame(const Floating& f);
  void put(Floating& f, std::span<const std::uint32_t> pixels, int width, int height);
  void put(Floating& f, std::span<const std::uint32_t> pixels, wm::Rect part, int width, int height);
};

}  // namespace murmurquill::platform::xdisplay
