#include "platform/xdisplay/X11FloatingWindows.h"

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
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/core/Utf.h"
#include "platform/winmsg/Monitors.h"
#include "platform/winui/DispatcherQueue.h"
#include "platform/xdisplay/DisplayScale.h"
#include "platform/xdisplay/ScreenDpi.h"
#include "platform/x11/XcbConnection.h"
#include "platform/xdisplay/ScreenDpi.h"

namespace murmurquill::platform::xdisplay {

namespace wm = platform::winmsg;
namespace winui = platform::winui;

int inputShapeCellFor(int width, int height) {
  const long area = static_cast<long>(std::max(1, width)) * std::max(1, height);
  int cell = inputShapeCell;
  while (area / (static_cast<long>(cell) * cell) > inputShapeMostCells) ++cell;
  return cell;
}

std::vector<InputRun> inputShapeRuns(int width, int height, int cell, const std::function<bool(int x, int y)>& takes) {
  std::vector<InputRun> runs;
  if (width <= 0 || height <= 0 || cell <= 0) return runs;
  for (int y = 0; y < height; y += cell) {
    const int rowHeight = std::min(cell, height - y);
    int runStart = -1;
    for (int x = 0; x < width; x += cell) {
      const bool taken = takes(x + std::min(cell, width - x) / 2, y + rowHeight / 2);
      if (taken && runStart < 0) runStart = x;
      if (!taken && runStart >= 0) {
        runs.push_back({runStart, y, x - runStart, rowHeight});
        runStart = -1;
      }
    }
    // A run that reaches the right edge ends there, whether or not the width is a whole number
    // of cells.
    if (runStart >= 0) runs.push_back({runStart, y, width - runStart, rowHeight});
  }
  return runs;
}

bool floatsOverDesktop(std::uint32_t style, std::uint32_t exStyle) {
  return (style & wm::wsPopup) != 0 && (exStyle & wm::wsExTopmost) != 0 && (exStyle & wm::wsExToolWindow) != 0;
}

bool standsOnDesktop(std::uint32_t style, std::uint32_t exStyle) {
  constexpr std::uint32_t wsChild = 0x40000000u, wsSysMenu = 0x00080000u;
  return (style & wm::wsPopup) != 0 && (style & wsChild) == 0 && (style & wsSysMenu) != 0 &&
         (exStyle & wm::wsExToolWindow) == 0;
}

namespace {
constexpr std::uint32_t wmNcHitTest = 0x0084;
constexpr std::uint32_t wmLButtonDown = 0x0201;
constexpr std::uint32_t wmRButtonDown = 0x0204;
constexpr std::uint32_t wmRButtonUp = 0x0205;
constexpr std::uint32_t wmMButtonDown = 0x0207;
constexpr std::uint32_t wmMButtonUp = 0x0208;
constexpr std::uint32_t wmMouseWheel = 0x020A;
constexpr std::uint32_t wmMouseHWheel = 0x020E;
constexpr std::uint32_t wmMouseLeave = 0x02A3;
constexpr std::intptr_t htTransparent = -1;
constexpr std::uint64_t mkLButton = 0x0001, mkRButton = 0x0002, mkShift = 0x0004, mkControl = 0x0008,
                        mkMButton = 0x0010;
constexpr std::int16_t wheelDelta = 120;
constexpr std::uint8_t inputShapeKind = 2;  // the Shape extension's input kind
// The pointer buttons of an X state mask (left, middle, right; wheel steps are not held).
constexpr std::uint16_t heldButtonsMask =
    XCB_KEY_BUT_MASK_BUTTON_1 | XCB_KEY_BUT_MASK_BUTTON_2 | XCB_KEY_BUT_MASK_BUTTON_3;

std::int64_t pointParam(int x, int y) {
  return static_cast<std::int64_t>((static_cast<std::uint32_t>(static_cast<std::uint16_t>(y)) << 16) |
                                   static_cast<std::uint16_t>(x));
}

// The buttons and modifier keys an X state mask holds, as a mouse message's wParam holds them.
std::uint64_t keysOf(std::uint16_t state) {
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
  // Where the last frame is opaque enough to show without a compositor, as banded rows.
  std::vector<xcb_rectangle_t> opaque;
};

// The runs of pixels at least half opaque, one band of rows per run of equal rows: what a window
// without a compositor shows of a frame, since its transparent pixels would show black.
std::vector<xcb_rectangle_t> opaqueRuns(std::span<const std::uint32_t> pixels, int width, int height) {
  std::vector<xcb_rectangle_t> bands;
  std::vector<xcb_rectangle_t> previous, row;
  int bandStart = 0;
  const auto flush = [&](int endY) {
    for (auto r : previous) {
      r.y = static_cast<std::int16_t>(bandStart);
      r.height = static_cast<std::uint16_t>(endY - bandStart);
      bands.push_back(r);
    }
  };
  for (int y = 0; y < height; ++y) {
    row.clear();
    const std::uint32_t* line = pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    int start = -1;
    for (int x = 0; x <= width; ++x) {
      const bool inside = x < width && (line[x] >> 24) >= 0x80;
      if (inside && start < 0) start = x;
      if (!inside && start >= 0) {
        row.push_back({static_cast<std::int16_t>(start), 0, static_cast<std::uint16_t>(x - start), 1});
        start = -1;
      }
    }
    const bool same = row.size() == previous.size() &&
                      std::equal(row.begin(), row.end(), previous.begin(),
                                 [](const auto& a, const auto& b) { return a.x == b.x && a.width == b.width; });
    if (!same) {
      flush(y);
      previous = row;
      bandStart = y;
    }
  }
  flush(height);
  return bands;
}

xcb_atom_t floatingAtom(xcb_connection_t* c, std::string_view name) {
  auto* reply =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr);
  const xcb_atom_t a = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return a;
}

}  // namespace

struct X11FloatingWindows::State {
  xcb_connection_t* connection = nullptr;
  xcb_screen_t* screen = nullptr;
  xcb_window_t root = 0;
  xcb_visualid_t visual = 0;
  std::uint8_t depth = 0;
  xcb_colormap_t colormap = 0;
  xcb_gcontext_t argbGc = 0, screenGc = 0;  // one for pixmaps of each depth
  bool argb = false;
  bool inputShapes = false;
  bool boundingShapes = false;  // the Shape extension, which clips a window to what it shows
  // Whether a compositing manager owns the screen's _NET_WM_CM_S<n> selection, followed through
  // XFixes selection events; written on the event thread, read under the mutex.
  bool composited = false;
  xcb_atom_t compositorSelection = 0;
  std::uint8_t fixesFirstEvent = 0;
  std::function<void(wm::WindowHandle)> rebuiltWindow;  // set before the event thread starts
  xcb_atom_t netWmState = 0, stateAbove = 0;
  std::uint8_t xinputOpcode = 0;  // 0: no XInput 2 (the pointer cannot be watched)
  std::uint32_t rawSelected = 0;  // the raw events asked of the server
  mutable std::mutex mutex;       // guards `windows` and `screens` between the event thread and the UI threads
  std::map<wm::WindowHandle, Floating> windows;
  // The screen as the monitors report it: its size and the work area the desktop publishes
  // (_NET_WORKAREA), read at the start and again when either changes.
  xcb_atom_t netWorkarea = 0;
  std::vector<wm::HostScreen> screens;

  x11::EventThreadWake wake;
  std::atomic<bool> stopping{false};
  std::thread events;

  ~State() {
    stopping = true;
    wake.ring();
    if (events.joinable()) events.join();
    if (connection) xcb_disconnect(connection);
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

  // Under `mutex`: raw motion is asked of the server only while some window watches the pointer,
  // raw presses only while one is active.
  void selectRawEvents() {
    std::uint32_t wanted = 0;
    for (const auto& [handle, f] : windows) {
      if (f.watchesPointer || f.watchesAnywhere) wanted |= XCB_INPUT_XI_EVENT_MASK_RAW_MOTION;
      if (f.active) wanted |= XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS;
    }
    if (wanted == rawSelected || xinputOpcode == 0) return;
    rawSelected = wanted;
    struct {
      xcb_input_event_mask_t head;
      std::uint32_t mask;
    } raw{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, wanted};
    xcb_input_xi_select_events(connection, root, 1, &raw.head);
    xcb_flush(connection);
  }

  // Under `mutex`: the window is no longer active; its procedure hears WM_ACTIVATE (WA_INACTIVE).
  void deactivate(Floating& f) {
    if (!f.active) return;
    f.active = false;
    selectRawEvents();
    if (f.queue) f.queue.tryEnqueue([handle = f.handle] { wm::sendMessage(handle, wm::wmActivate, 0, 0); });
  }

  // A button went down somewhere: an active window the pointer is not over has lost the
  // activation, as a click elsewhere takes it on a desktop (the press itself goes on as usual).
  void pressedSomewhere() {
    auto* reply = xcb_query_pointer_reply(connection, xcb_query_pointer(connection, root), nullptr);
    if (!reply) return;
    const xcb_window_t under = reply->same_screen ? reply->child : xcb_window_t{XCB_NONE};
    std::free(reply);
    std::vector<xcb_window_t> left;
    {
      std::lock_guard lock(mutex);
      for (auto& [handle, f] : windows) {
        if (!f.active || f.id == under) continue;
        deactivate(f);
        left.push_back(f.id);
      }
    }
    if (left.empty()) return;
    // The keyboard goes back to where the pointer is, unless something else took it meanwhile.
    auto* focus = xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
    const bool ours = focus && std::find(left.begin(), left.end(), focus->focus) != left.end();
    std::free(focus);
    if (!ours) return;
    xcb_set_input_focus(connection, XCB_INPUT_FOCUS_POINTER_ROOT, XCB_INPUT_FOCUS_POINTER_ROOT, XCB_CURRENT_TIME);
    xcb_flush(connection);
  }

  // The pointer moved (one or more raw motions): a notice to each watching window it moved over or
  // out of (to one watching anywhere, for every move), one waiting at a time. The pointer is read
  // once per burst, on this thread.
  void pointerMoved() {
    auto* reply = xcb_query_pointer_reply(connection, xcb_query_pointer(connection, root), nullptr);
    if (!reply) return;
    const int px = reply->root_x, py = reply->root_y;
    const bool sameScreen = reply->same_screen != 0;
    std::free(reply);
    std::lock_guard lock(mutex);
    for (auto& [handle, f] : windows) {
      if ((!f.watchesPointer && !f.watchesAnywhere) || !f.queue) continue;
      const bool over = sameScreen && px >= f.x && px < f.x + f.width && py >= f.y && py < f.y + f.height;
      const bool notify = f.watchesAnywhere || (f.watchesPointer && (over || f.pointerOver));
      f.pointerOver = over;
      if (!notify || f.pointerNotice->exchange(true)) continue;
      const wm::WindowHandle window = handle;
      if (!f.queue.tryEnqueue([window, notice = f.pointerNotice] {
            notice->store(false);
            wm::sendMessage(window, wm::wmPointerMovedOverWindow, 0, 0);
          })) {
        f.pointerNotice->store(false);
      }
    }
  }

  // The keyboard focus left the window (not to a window inside it, not for a grab): it is no
  // longer the active window.
  void focusLeft(const xcb_focus_out_event_t* out) {
    if (out->mode != XCB_NOTIFY_MODE_NORMAL && out->mode != XCB_NOTIFY_MODE_WHILE_GRABBED) return;
    if (out->detail == XCB_NOTIFY_DETAIL_INFERIOR || out->detail == XCB_NOTIFY_DETAIL_POINTER) return;
    std::lock_guard lock(mutex);
    if (Floating* f = byX(out->event)) deactivate(*f);
  }

  // The window an event names and its queue; false for another window or one without a queue.
  bool windowOf(xcb_window_t id, wm::WindowHandle& handle, winui::DispatcherQueue& queue) {
    std::lock_guard lock(mutex);
    Floating* f = byX(id);
    if (!f || !f->queue) return false;
    handle = f->handle;
    queue = f->queue;
    return true;
  }

  // The pointer event as the window messages a desktop sends, on the window's queue.
  void deliver(const xcb_generic_event_t* event) {
    const auto type = static_cast<std::uint8_t>(event->response_type & 0x7F);
    if (type == XCB_FOCUS_OUT) {
      focusLeft(reinterpret_cast<const xcb_focus_out_event_t*>(event));
      return;
    }
    if (type != XCB_MOTION_NOTIFY && type != XCB_BUTTON_PRESS && type != XCB_BUTTON_RELEASE && type != XCB_LEAVE_NOTIFY)
      return;
    // Motion, press, release and crossing events share these fields' places.
    const auto* e = reinterpret_cast<const xcb_button_press_event_t*>(event);
    wm::WindowHandle handle = 0;
    winui::DispatcherQueue queue;
    if (!windowOf(e->event, handle, queue)) return;
    if (type == XCB_LEAVE_NOTIFY) {
      const auto* leave = reinterpret_cast<const xcb_leave_notify_event_t*>(event);
      if (leave->mode != XCB_NOTIFY_MODE_NORMAL || leave->detail == XCB_NOTIFY_DETAIL_INFERIOR) return;
      // Held buttons keep the pointer's input on the window they went down on (the server's
      // implicit grab): leaving the input shape then is no leave, as for a captured window.
      if ((leave->state & heldButtonsMask) != 0) return;
      queue.tryEnqueue([handle] { wm::sendMessage(handle, wmMouseLeave, 0, 0); });
      return;
    }
    std::uint32_t message = wm::wmMouseMove;
    std::uint64_t keys = keysOf(e->state);
    std::int64_t where = pointParam(e->event_x, e->event_y);
    if (type != XCB_MOTION_NOTIFY) {
      const bool down = type == XCB_BUTTON_PRESS;
      switch (e->detail) {
        case 1:
          message = down ? wmLButtonDown : wm::wmLButtonUp;
          keys = down ? keys | mkLButton : keys & ~mkLButton;
          break;
        case 2:
          message = down ? wmMButtonDown : wmMButtonUp;
          keys = down ? keys | mkMButton : keys & ~mkMButton;
          break;
        case 3:
          message = down ? wmRButtonDown : wmRButtonUp;
          keys = down ? keys | mkRButton : keys & ~mkRButton;
          break;
        case 4:
        case 5:
        case 6:
        case 7: {
          if (!down) return;  // a wheel step is a press and a release: one message
          const bool vertical = e->detail <= 5;
          const std::int16_t delta = e->detail == 4 || e->detail == 7 ? wheelDelta : -wheelDelta;
          message = vertical ? wmMouseWheel : wmMouseHWheel;
          keys |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(delta)) << 16;
          where = pointParam(e->root_x, e->root_y);
          break;
        }
        default:
          return;
      }
    }
    const std::int64_t screen = pointParam(e->root_x, e->root_y);
    // Input while a button is held comes from a press the window took: it is the window's
    // wherever the pointer is, as a captured window's.
    const bool held = (e->state & heldButtonsMask) != 0;
    queue.tryEnqueue([handle, message, keys, where, screen, held] {
      // A point the window lets through is not its own, even where the input shape still has it.
      if (!held && wm::sendMessage(handle, wmNcHitTest, 0, screen) == htTransparent) return;
      wm::sendMessage(handle, message, keys, where);
    });
  }

  bool compositorOwnsSelection() {
    auto* reply =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, compositorSelection), nullptr);
    const bool owned = reply && reply->owner != XCB_NONE;
    std::free(reply);
    return owned;
  }

  // With a compositor the window shows through its alpha; without one it is clipped to the
  // frame's opaque part, so nothing beside the widget is covered by black; before its first
  // frame it shows nothing at all. Clipping ahead of time matters: the server does not reliably
  // repaint what a window uncovers when its shape shrinks. Under the mutex.
  void applyBoundingShape(const Floating& f) {
    if (!boundingShapes) return;
    if (composited) {
      xcb_shape_mask(connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, f.id, 0, 0, XCB_NONE);
    } else {
      xcb_shape_rectangles(connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_YX_BANDED, f.id, 0, 0,
                           static_cast<std::uint32_t>(f.opaque.size()), f.opaque.data());
    }
  }

  // Makes the X window of `f` in the visual that suits the screen now: ARGB while a compositor
  // runs, else the screen's own (the server would otherwise composite the ARGB window into the
  // screen by itself, over what lies under all of its rectangle). Under the mutex.
  void build(Floating& f) {
    f.argb = argb && composited;
    f.id = xcb_generate_id(connection);
    // A window of another visual than its parent's needs its own colormap and border pixel.
    std::uint32_t mask = XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_EVENT_MASK;
    std::vector<std::uint32_t> values = {0, 0,
                                         XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_BUTTON_PRESS |
                                             XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_LEAVE_WINDOW |
                                             XCB_EVENT_MASK_FOCUS_CHANGE};
    if (f.argb) {
      mask |= XCB_CW_COLORMAP;
      values.push_back(colormap);
    }
    xcb_create_window(connection, f.argb ? std::uint8_t{32} : screen->root_depth, f.id, root,
                      static_cast<std::int16_t>(f.x), static_cast<std::int16_t>(f.y),
                      static_cast<std::uint16_t>(f.width), static_cast<std::uint16_t>(f.height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, f.argb ? visual : screen->root_visual, mask, values.data());
    xcb_connection_t* c = connection;
    constexpr char wmClass[] = "murmurquill\0MurmurQuill";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, f.id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof wmClass, wmClass);
    // Flags (decorations given), functions, decorations (none), input mode, status.
    // WM_NORMAL_HINTS with the place and size given by the program (USPosition | USSize |
    // PPosition | PSize): a window manager keeps the window where we put it instead of placing it
    // by its own rules, which would move the widget's canvas, and the capsule with it, anywhere.
    const std::uint32_t sizeHints[18] = {1 | 2 | 4 | 8, static_cast<std::uint32_t>(f.x),
                                         static_cast<std::uint32_t>(f.y), static_cast<std::uint32_t>(f.width),
                                         static_cast<std::uint32_t>(f.height)};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, f.id, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18,
                        sizeHints);
    // _NET_WM_PID: the window manager and the desktop's tools tell which process shows it.
    const auto pid = static_cast<std::uint32_t>(::getpid());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, f.id, floatingAtom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    const std::uint32_t motif[] = {2, 0, 0, 0, 0};
    const xcb_atom_t motifHints = floatingAtom(c, "_MOTIF_WM_HINTS");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, f.id, motifHints, motifHints, 32, 5, motif);
    writeStates(f.id, (f.exStyle & wm::wsExTopmost) != 0, !f.application);
    writeTitle(f);
    applyBoundingShape(f);
    if (auto it = windows.find(f.owner); f.owner != 0 && it != windows.end())
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, f.id, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1,
                          &it->second.id);
    if ((f.exStyle & wm::wsExNoActivate) != 0) {
      // WM_HINTS with the input hint given and false: the window never takes the keyboard focus.
      const std::uint32_t hints[9] = {1, 0};
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, f.id, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9, hints);
    }
    const xcb_atom_t type =
        floatingAtom(c, f.application ? "_NET_WM_WINDOW_TYPE_NORMAL" : "_NET_WM_WINDOW_TYPE_UTILITY");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, f.id, floatingAtom(c, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1,
                        &type);
  }

  // The windows whose visual no longer suits the screen, made anew; their handles, for their
  // input shapes to be asked again.
  std::vector<wm::WindowHandle> compositorChanged() {
    const bool now = compositorOwnsSelection();
    std::vector<wm::WindowHandle> rebuilt;
    std::lock_guard lock(mutex);
    if (now == composited) return rebuilt;
    composited = now;
    for (auto& [handle, f] : windows) {
      if (f.argb == (argb && composited)) {
        applyBoundingShape(f);
        continue;
      }
      const std::vector<std::uint32_t> frame = shownFrame(f);
      xcb_destroy_window(connection, f.id);
      if (f.picture) xcb_free_pixmap(connection, f.picture);
      f.picture = 0;
      build(f);
      if (!frame.empty()) put(f, frame, f.frameWidth, f.frameHeight);
      if (f.mapped) xcb_map_window(connection, f.id);
      rebuilt.push_back(handle);
    }
    xcb_flush(connection);
    return rebuilt;
  }

  // The screen's rectangle (the root window's size, which a resize of the screen changes) and its
  // work area: the first desktop's _NET_WORKAREA inside the screen, or the whole screen where no
  // desktop publishes one. Round trips, made without the mutex held.
  void readScreens() {
    wm::HostScreen read;
    auto* geometry = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, root), nullptr);
    if (!geometry) return;
    read.monitor = {0, 0, geometry->width, geometry->height};
    std::free(geometry);
    read.work = read.monitor;
    if (netWorkarea != XCB_ATOM_NONE) {
      auto* reply = xcb_get_property_reply(
          connection, xcb_get_property(connection, 0, root, netWorkarea, XCB_ATOM_CARDINAL, 0, 4), nullptr);
      if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 16) {
        const auto* area = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
        const std::int64_t left = std::max<std::int64_t>(area[0], 0), top = std::max<std::int64_t>(area[1], 0);
        const std::int64_t right = std::min<std::int64_t>(std::int64_t{area[0]} + area[2], read.monitor.right);
        const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{area[1]} + area[3], read.monitor.bottom);
        if (right > left && bottom > top)
          read.work = {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
                       static_cast<std::int32_t>(right), static_cast<std::int32_t>(bottom)};
      }
      std::free(reply);
    }
    // The DPI windows on the screen draw at (the display's scale in quarter steps), not the
    // screen's own: a 100 DPI screen draws at 96, as the widget's window does, so places kept
    // in logical pixels come back where they were.
    read.dpi = static_cast<std::uint32_t>(std::lround(96 * scaleForDpi(screenDpi(connection, *screen))));
    std::lock_guard lock(mutex);
    screens = {read};
  }

  // Whether `event` tells that the screen's size or its work area changed.
  bool changesScreens(const xcb_generic_event_t* event) const {
    const auto type = event->response_type & 0x7F;
    if (type == XCB_CONFIGURE_NOTIFY)
      return reinterpret_cast<const xcb_configure_notify_event_t*>(event)->window == root;
    if (type != XCB_PROPERTY_NOTIFY) return false;
    const auto* e = reinterpret_cast<const xcb_property_notify_event_t*>(event);
    return e->window == root && e->atom == netWorkarea;
  }

  void readEvents() {
    while (!stopping) {
      bool moved = false, pressed = false;
      while (xcb_generic_event_t* event = wake.poll()) {
        if (changesScreens(event)) {
          readScreens();
          std::free(event);
          continue;
        }
        if (fixesFirstEvent != 0 && (event->response_type & 0x7F) == fixesFirstEvent + XCB_XFIXES_SELECTION_NOTIFY) {
          for (const auto handle : compositorChanged())
            if (rebuiltWindow) rebuiltWindow(handle);
          std::free(event);
          continue;
        }
        const std::uint16_t raw = rawType(event, xinputOpcode);
        if (raw == XCB_INPUT_RAW_MOTION) {
          moved = true;
        } else if (raw == XCB_INPUT_RAW_BUTTON_PRESS) {
          pressed = true;
        } else {
          deliver(event);
        }
        std::free(event);
      }
      if (moved) pointerMoved();
      if (pressed) pressedSomewhere();
      if (xcb_connection_has_error(connection)) return;
      wake.wait();
    }
  }

  // The cells of the window whose centre its procedure does not answer HTTRANSPARENT, as rows of
  // runs. Called on the window's thread with no lock held: the procedure may call back.
  // A window that lets everything through takes nothing, unless it watches the pointer over itself
  // to leave that state when the pointer comes (as the platform's window polls the cursor): here it
  // hears of the pointer only after the server moved it, and a press that came sooner (a busy
  // thread, a quick hand) would reach the window below although the window would take it. Such a
  // window keeps the points its procedure takes, which then decides.
  std::vector<xcb_rectangle_t> inputCells(wm::WindowHandle handle, std::uint32_t exStyle, bool watchesPointer) {
    std::vector<xcb_rectangle_t> cells;
    const auto rect = wm::getWindowRect(handle);
    if (!rect || ((exStyle & wm::wsExTransparent) != 0 && !watchesPointer)) return cells;
    const int width = std::max(1, rect->width()), height = std::max(1, rect->height());
    const int cell = inputShapeCellFor(width, height);
    for (const auto& run : inputShapeRuns(width, height, cell, [&](int x, int y) {
           return wm::sendMessage(handle, wmNcHitTest, 0, pointParam(rect->left + x, rect->top + y)) != htTransparent;
         })) {
      cells.push_back({static_cast<std::int16_t>(run.x), static_cast<std::int16_t>(run.y),
                       static_cast<std::uint16_t>(run.width), static_cast<std::uint16_t>(run.height)});
    }
    return cells;
  }

  void shapeInput(wm::WindowHandle handle) {
    std::uint32_t exStyle = 0;
    bool watchesPointer = false;
    {
      std::lock_guard lock(mutex);
      auto it = windows.find(handle);
      if (it == windows.end()) return;
      it->second.shapePending = false;
      exStyle = it->second.exStyle;
      watchesPointer = it->second.watchesPointer;
    }
    const auto cells = inputCells(handle, exStyle, watchesPointer);
    std::lock_guard lock(mutex);
    auto it = windows.find(handle);
    if (it == windows.end()) return;
    const xcb_xfixes_region_t region = xcb_generate_id(connection);
    xcb_xfixes_create_region(connection, region, static_cast<std::uint32_t>(cells.size()), cells.data());
    xcb_xfixes_set_window_shape_region(connection, it->second.id, inputShapeKind, 0, 0, region);
    xcb_xfixes_destroy_region(connection, region);
    xcb_flush(connection);
  }

  void setAbove(Floating& f, bool above) {
    if (f.mapped) {
      // A mapped window's state is the window manager's: ask it.
      xcb_client_message_event_t message{};
      message.response_type = XCB_CLIENT_MESSAGE;
      message.format = 32;
      message.window = f.id;
      message.type = netWmState;
      message.data.data32[0] = above ? 1 : 0;  // add, remove
      message.data.data32[1] = stateAbove;
      message.data.data32[3] = 1;  // from an application
      xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                     reinterpret_cast<const char*>(&message));
    }
    writeStates(f.id, above, !f.application);
  }

  // A floating surface stays out of the taskbar and pager; a window of its own is listed there.
  void writeStates(xcb_window_t id, bool above, bool skipLists) {
    std::vector<xcb_atom_t> states;
    if (above) states.push_back(stateAbove);
    if (skipLists) {
      states.push_back(floatingAtom(connection, "_NET_WM_STATE_SKIP_TASKBAR"));
      states.push_back(floatingAtom(connection, "_NET_WM_STATE_SKIP_PAGER"));
    }
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, netWmState, XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(states.size()), states.data());
  }

  // WM_NAME and _NET_WM_NAME: what the taskbar and the window list call the window.
  void writeTitle(const Floating& f) {
    if (f.title.empty()) return;
    const auto size = static_cast<std::uint32_t>(f.title.size());
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, f.id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, size,
                        f.title.data());
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, f.id, floatingAtom(connection, "_NET_WM_NAME"),
                        floatingAtom(connection, "UTF8_STRING"), 8, size, f.title.data());
  }

  // The screen's first 32-bit TrueColor visual, if it has one.
  void chooseVisual() {
    visual = screen->root_visual;
    depth = screen->root_depth;
    for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d)) {
      if (d.data->depth != 32) continue;
      for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
        if (v.data->_class != XCB_VISUAL_CLASS_TRUE_COLOR) continue;
        visual = v.data->visual_id;
        depth = 32;
        argb = true;
        return;
      }
    }
  }

  // What the window shows now, read back from its picture on the server (we keep no copy of a
  // frame: the widget's is many megabytes), as the words a window made anew takes. A picture in
  // the ARGB visual is the frame as it was handed over; one in the screen's own visual has lost
  // the frame's alpha, so what it showed (its opaque part, or every pixel not black where the
  // server cannot shape) comes back opaque and the rest transparent. Nothing when it cannot be
  // read (the next frame shows then). With the mutex held.
  std::vector<std::uint32_t> shownFrame(const Floating& f) {
    const int width = f.frameWidth, height = f.frameHeight;
    if (f.picture == 0 || width <= 0 || height <= 0) return {};
    std::vector<std::uint32_t> words(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    const int rows = std::max(1, static_cast<int>((std::size_t{4} << 20) / rowBytes));  // replies of about 4 MB
    for (int y = 0; y < height; y += rows) {
      const int band = std::min(rows, height - y);
      auto* reply = xcb_get_image_reply(
          connection,
          xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, f.picture, 0, static_cast<std::int16_t>(y),
                        static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(band), ~0u),
          nullptr);
      const std::size_t bytes = rowBytes * static_cast<std::size_t>(band);
      const bool whole = reply && static_cast<std::size_t>(xcb_get_image_data_length(reply)) == bytes;
      if (whole) std::memcpy(words.data() + static_cast<std::size_t>(y) * width, xcb_get_image_data(reply), bytes);
      std::free(reply);
      if (!whole) return {};
    }
    if (f.argb) return words;
    std::vector<std::uint32_t> shown(words.size(), 0u);
    if (boundingShapes) {
      for (const auto& r : f.opaque)
        for (int y = r.y; y < r.y + r.height && y < height; ++y)
          for (int x = r.x; x < r.x + r.width && x < width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * width + x;
            shown[i] = 0xFF000000u | (words[i] & 0x00FFFFFFu);
          }
    } else {
      for (std::size_t i = 0; i < words.size(); ++i)
        if ((words[i] & 0x00FFFFFFu) != 0) shown[i] = 0xFF000000u | (words[i] & 0x00FFFFFFu);
    }
    return shown;
  }

  // The frame becomes the window's background, so the server itself repaints what gets exposed.
  void put(Floating& f, std::span<const std::uint32_t> pixels, int width, int height) {
    put(f, pixels, wm::Rect{0, 0, width, height}, width, height);
  }

  // The same for a frame transparent outside `part`, which `pixels` hold: only the part crosses
  // to the server, and no frame of the window's whole size is made here.
  void put(Floating& f, std::span<const std::uint32_t> pixels, wm::Rect part, int width, int height) {
    if (f.picture == 0 || f.frameWidth != width || f.frameHeight != height) {
      if (f.picture) xcb_free_pixmap(connection, f.picture);
      f.picture = xcb_generate_id(connection);
      xcb_create_pixmap(connection, f.argb ? 32 : screen->root_depth, f.picture, f.id,
                        static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height));
      f.frameWidth = width;
      f.frameHeight = height;
    }
    xcb_gcontext_t& gc = f.argb ? argbGc : screenGc;
    if (!gc) {
      gc = xcb_generate_id(connection);
      // Its foreground is what clears the picture around a part: transparent (black without alpha).
      const std::uint32_t foreground = 0;
      xcb_create_gc(connection, gc, f.picture, XCB_GC_FOREGROUND, &foreground);
    }
    const bool whole = part == wm::Rect{0, 0, width, height};
    if (!whole) {
      const xcb_rectangle_t all{0, 0, static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height)};
      xcb_poly_fill_rectangle(connection, f.picture, gc, 1, &all);
    }
    const int partWidth = std::max(0, part.width()), partHeight = std::max(0, part.height());
    // In bands of rows that fit one request.
    const std::size_t maxBytes = std::size_t{xcb_get_maximum_request_length(connection)} * 4 - 64;
    const int rowBytes = partWidth * 4;
    const int rows = std::max(1, static_cast<int>(maxBytes / static_cast<std::size_t>(std::max(rowBytes, 1))));
    for (int y = 0; partWidth > 0 && y < partHeight; y += rows) {
      const int band = std::min(rows, partHeight - y);
      xcb_put_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, f.picture, gc, static_cast<std::uint16_t>(partWidth),
                    static_cast<std::uint16_t>(band), static_cast<std::int16_t>(part.left),
                    static_cast<std::int16_t>(part.top + y), 0, f.argb ? std::uint8_t{32} : screen->root_depth,
                    static_cast<std::uint32_t>(band * rowBytes),
                    reinterpret_cast<const std::uint8_t*>(pixels.data() + static_cast<std::size_t>(y) * partWidth));
    }
    xcb_change_window_attributes(connection, f.id, XCB_CW_BACK_PIXMAP, &f.picture);
    if (boundingShapes) {
      f.opaque = opaqueRuns(pixels, partWidth, partHeight);
      for (auto& r : f.opaque) {
        r.x = static_cast<std::int16_t>(r.x + part.left);
        r.y = static_cast<std::int16_t>(r.y + part.top);
      }
      applyBoundingShape(f);
    }
    xcb_clear_area(connection, 0, f.id, 0, 0, 0, 0);
    xcb_flush(connection);
  }
};

X11FloatingWindows::X11FloatingWindows(std::unique_ptr<State> state) : state_(std::move(state)) {}
X11FloatingWindows::~X11FloatingWindows() = default;

std::vector<wm::HostScreen> X11FloatingWindows::screens() {
  std::lock_guard lock(state_->mutex);
  return state_->screens;
}

std::shared_ptr<X11FloatingWindows> X11FloatingWindows::connect(const char* display) {
  auto screen = x11::connectScreen(display);
  if (!screen) return nullptr;
  auto state = std::make_unique<State>();
  state->connection = screen->connection;
  state->root = screen->root;
  for (auto it = xcb_setup_roots_iterator(xcb_get_setup(state->connection)); it.rem; xcb_screen_next(&it))
    if (it.data->root == state->root) state->screen = it.data;
  if (!state->screen) return nullptr;
  if (!state->wake.attach(state->connection, state->root)) return nullptr;
  state->chooseVisual();
  if (state->argb) {
    state->colormap = xcb_generate_id(state->connection);
    xcb_create_colormap(state->connection, XCB_COLORMAP_ALLOC_NONE, state->colormap, state->root, state->visual);
  }
  if (auto* fixes = xcb_xfixes_query_version_reply(state->connection, xcb_xfixes_query_version(state->connection, 5, 0),
                                                   nullptr)) {
    state->inputShapes = fixes->major_version >= 2;
    std::free(fixes);
  }
  if (const auto* xinput = xcb_get_extension_data(state->connection, &xcb_input_id); xinput && xinput->present) {
    auto* version = xcb_input_xi_query_version_reply(state->connection,
                                                     xcb_input_xi_query_version(state->connection, 2, 0), nullptr);
    if (version && version->major_version >= 2) state->xinputOpcode = xinput->major_opcode;
    std::free(version);
  }
  if (auto* shape =
          xcb_shape_query_version_reply(state->connection, xcb_shape_query_version(state->connection), nullptr)) {
    state->boundingShapes = true;
    std::free(shape);
  }
  // The compositing manager of this screen, followed as it comes and goes.
  int screenNumber = 0;
  for (auto it = xcb_setup_roots_iterator(xcb_get_setup(state->connection)); it.rem;
       xcb_screen_next(&it), ++screenNumber)
    if (it.data->root == state->root) break;
  state->compositorSelection = floatingAtom(state->connection, "_NET_WM_CM_S" + std::to_string(screenNumber));
  if (const auto* fixesData = xcb_get_extension_data(state->connection, &xcb_xfixes_id);
      fixesData && fixesData->present && state->compositorSelection != XCB_ATOM_NONE) {
    state->fixesFirstEvent = fixesData->first_event;
    xcb_xfixes_select_selection_input(state->connection, state->root, state->compositorSelection,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
  }
  state->composited = state->compositorSelection != XCB_ATOM_NONE && state->compositorOwnsSelection();
  state->netWmState = floatingAtom(state->connection, "_NET_WM_STATE");
  state->stateAbove = floatingAtom(state->connection, "_NET_WM_STATE_ABOVE");
  // The screen's size and work area, followed from now on: asked before the first read, so no
  // change between the two is missed.
  state->netWorkarea = floatingAtom(state->connection, "_NET_WORKAREA");
  const std::uint32_t rootEvents = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_change_window_attributes(state->connection, state->root, XCB_CW_EVENT_MASK, &rootEvents);
  state->readScreens();
  auto host = std::make_shared<X11FloatingWindows>(std::move(state));
  std::weak_ptr<X11FloatingWindows> weak = host;
  host->state_->rebuiltWindow = [weak](wm::WindowHandle window) {
    if (auto self = weak.lock()) self->scheduleInputShape(window);
  };
  host->state_->events = std::thread([raw = host->state_.get()] { raw->readEvents(); });
  return host;
}

void X11FloatingWindows::windowCreated(wm::WindowHandle window, std::uint32_t style, std::uint32_t exStyle,
                                       wm::Rect rect, wm::WindowHandle owner) {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  const bool application = standsOnDesktop(style, exStyle);
  if ((!floatsOverDesktop(style, exStyle) && !application) || s.windows.contains(window)) return;
  Floating f;
  f.handle = window;
  f.application = application;
  f.queue = winui::DispatcherQueue::getForCurrentThread();
  f.exStyle = exStyle;
  f.owner = owner;
  f.x = rect.left;
  f.y = rect.top;
  f.width = std::max(1, rect.width());
  f.height = std::max(1, rect.height());
  s.build(f);
  xcb_flush(s.connection);
  s.windows[window] = std::move(f);
  lock.unlock();
  scheduleInputShape(window);
}

void X11FloatingWindows::windowTitled(wm::WindowHandle window, std::u16string_view title) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  auto it = s.windows.find(window);
  if (it == s.windows.end()) return;
  it->second.title = platform::utf16ToUtf8(title).value_or("");
  s.writeTitle(it->second);
  xcb_flush(s.connection);
}

void X11FloatingWindows::windowShown(wm::WindowHandle window, bool shown) {
  State& s = *state_;
  {
    std::lock_guard lock(s.mutex);
    auto it = s.windows.find(window);
    if (it == s.windows.end()) return;
    it->second.mapped = shown;
    if (shown) {
      xcb_map_window(s.connection, it->second.id);
    } else {
      xcb_unmap_window(s.connection, it->second.id);
    }
    xcb_flush(s.connection);
  }
  if (shown) scheduleInputShape(window);
}

void X11FloatingWindows::windowMoved(wm::WindowHandle window, wm::Rect rect) {
  State& s = *state_;
  bool resized = false;
  int widthBefore = 0, heightBefore = 0;
  {
    std::lock_guard lock(s.mutex);
    auto it = s.windows.find(window);
    if (it == s.windows.end()) return;
    widthBefore = it->second.width;
    heightBefore = it->second.height;
    it->second.x = rect.left;
    it->second.y = rect.top;
    it->second.width = std::max(1, rect.width());
    it->second.height = std::max(1, rect.height());
    const std::uint32_t values[] = {static_cast<std::uint32_t>(rect.left), static_cast<std::uint32_t>(rect.top),
                                    static_cast<std::uint32_t>(it->second.width),
                                    static_cast<std::uint32_t>(it->second.height)};
    xcb_configure_window(s.connection, it->second.id,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                         values);
    xcb_flush(s.connection);
    resized = it->second.width != widthBefore || it->second.height != heightBefore;
  }
  if (resized) scheduleInputShape(window);
}

void X11FloatingWindows::windowStyleChanged(wm::WindowHandle window, std::uint32_t exStyle) {
  State& s = *state_;
  {
    std::lock_guard lock(s.mutex);
    auto it = s.windows.find(window);
    if (it == s.windows.end()) return;
    const std::uint32_t before = std::exchange(it->second.exStyle, exStyle);
    if (((before ^ exStyle) & wm::wsExTopmost) != 0) s.setAbove(it->second, (exStyle & wm::wsExTopmost) != 0);
    if (((before ^ exStyle) & wm::wsExNoActivate) != 0) {
      // WM_HINTS with the input hint given: false while the window takes no activation.
      const std::uint32_t hints[9] = {1, (exStyle & wm::wsExNoActivate) != 0 ? 0u : 1u};
      xcb_change_property(s.connection, XCB_PROP_MODE_REPLACE, it->second.id, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32,
                          9, hints);
    }
    xcb_flush(s.connection);
  }
  scheduleInputShape(window);
}

void X11FloatingWindows::windowDestroyed(wm::WindowHandle window) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  auto it = s.windows.find(window);
  if (it == s.windows.end()) return;
  xcb_destroy_window(s.connection, it->second.id);
  if (it->second.picture) xcb_free_pixmap(s.connection, it->second.picture);
  xcb_flush(s.connection);
  s.windows.erase(it);
  s.selectRawEvents();
}

bool X11FloatingWindows::watchPointer(wm::WindowHandle window, bool on) {
  State& s = *state_;
  {
    std::lock_guard lock(s.mutex);
    auto it = s.windows.find(window);
    if (it == s.windows.end() || s.xinputOpcode == 0) return false;
    const bool changed = it->second.watchesPointer != on;
    it->second.watchesPointer = on;
    it->second.pointerOver = false;
    s.selectRawEvents();
    if (!changed) return true;
  }
  // What a window that lets everything through takes depends on the watch (see inputCells).
  scheduleInputShape(window);
  return true;
}

bool X11FloatingWindows::watchPointerAnywhere(wm::WindowHandle window, bool on) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  auto it = s.windows.find(window);
  if (it == s.windows.end() || s.xinputOpcode == 0) return false;
  it->second.watchesAnywhere = on;
  s.selectRawEvents();
  return true;
}

void X11FloatingWindows::windowActivated(wm::WindowHandle window) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  for (auto& [handle, f] : s.windows) {
    if (handle != window) s.deactivate(f);
  }
  auto it = s.windows.find(window);
  if (it == s.windows.end() || !it->second.mapped || (it->second.exStyle & wm::wsExNoActivate) != 0) return;
  it->second.active = true;
  s.selectRawEvents();
  // Asked of the window manager as an application does, and set directly for a desktop without one.
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = it->second.id;
  message.type = floatingAtom(s.connection, "_NET_ACTIVE_WINDOW");
  message.data.data32[0] = 1;  // from an application
  message.data.data32[1] = XCB_CURRENT_TIME;
  xcb_send_event(s.connection, 0, s.root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                 reinterpret_cast<const char*>(&message));
  xcb_set_input_focus(s.connection, XCB_INPUT_FOCUS_PARENT, it->second.id, XCB_CURRENT_TIME);
  xcb_flush(s.connection);
}

void X11FloatingWindows::windowFrame(wm::WindowHandle window, std::span<const std::uint32_t> pixels, int width,
                                     int height) {
  State& s = *state_;
  {
    std::lock_guard lock(s.mutex);
    auto it = s.windows.find(window);
    // A frame that does not hold its own size is refused rather than read past.
    if (it == s.windows.end() || width <= 0 || height <= 0 || width > 0x7FFF || height > 0x7FFF ||
        pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
      return;
    s.put(it->second, pixels, width, height);
  }
  // What the window lets through may have changed with what it shows.
  scheduleInputShape(window);
}

void X11FloatingWindows::windowFramePart(wm::WindowHandle window, std::span<const std::uint32_t> pixels, wm::Rect part,
                                         int width, int height) {
  State& s = *state_;
  {
    std::lock_guard lock(s.mutex);
    auto it = s.windows.find(window);
    if (it == s.windows.end() || width <= 0 || height <= 0 || width > 0x7FFF || height > 0x7FFF) return;
    if (part.width() <= 0 || part.height() <= 0) {
      part = {};
    } else if (part.left < 0 || part.top < 0 || part.right > width || part.bottom > height ||
               pixels.size() != static_cast<std::size_t>(part.width()) * static_cast<std::size_t>(part.height())) {
      // Refused rather than read past, as a whole frame that does not hold its size is.
      return;
    }
    s.put(it->second, pixels, part, width, height);
  }
  scheduleInputShape(window);
}

std::optional<wm::Point> X11FloatingWindows::cursorPos() {
  State& s = *state_;
  auto* reply = xcb_query_pointer_reply(s.connection, xcb_query_pointer(s.connection, s.root), nullptr);
  if (!reply) return std::nullopt;
  std::optional<wm::Point> at;
  if (reply->same_screen) at = wm::Point{reply->root_x, reply->root_y};
  std::free(reply);
  return at;
}

void X11FloatingWindows::scheduleInputShape(wm::WindowHandle window) {
  State& s = *state_;
  if (!s.inputShapes) return;
  winui::DispatcherQueue queue;
  {
    std::lock_guard lock(s.mutex);
    auto it = s.windows.find(window);
    if (it == s.windows.end() || it->second.shapePending) return;
    queue = it->second.queue;
    if (queue) it->second.shapePending = true;
  }
  // Asked once the window's thread has finished what it is doing, so the procedure answers for
  // the window as that work left it; a thread without a queue is asked at once.
  if (!queue) {
    s.shapeInput(window);
    return;
  }
  std::weak_ptr<X11FloatingWindows> weak = weak_from_this();
  if (!queue.tryEnqueue([weak, window] {
        if (auto self = weak.lock()) self->state_->shapeInput(window);
      })) {
    std::lock_guard lock(s.mutex);
    if (auto it = s.windows.find(window); it != s.windows.end()) it->second.shapePending = false;
  }
}

std::uint32_t X11FloatingWindows::xWindowOf(wm::WindowHandle window) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->windows.find(window);
  return it == state_->windows.end() ? 0 : it->second.id;
}

bool X11FloatingWindows::translucent() const {
  std::lock_guard lock(state_->mutex);
  return state_->argb && state_->composited;
}

bool X11FloatingWindows::composited() const {
  std::lock_guard lock(state_->mutex);
  return state_->composited;
}

bool X11FloatingWindows::shapesInput() const noexcept { return state_->inputShapes; }

void X11FloatingWindows::sync() {
  std::free(xcb_get_input_focus_reply(state_->connection, xcb_get_input_focus(state_->connection), nullptr));
}

}  // namespace murmurquill::platform::xdisplay
