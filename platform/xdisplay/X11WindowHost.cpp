#include "platform/xdisplay/X11WindowHost.h"

#include <cairo-xcb.h>
#include <errno.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_icccm.h>
#include <xcb/xfixes.h>
#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "platform/core/Utf.h"
#include "platform/winmsg/NativeWindows.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/Control.h"
#include "platform/winui/DispatcherQueue.h"
#include "platform/winui/DispatcherQueueActivity.h"
#include "platform/winui/Input.h"
#include "platform/winui/Renderer.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/TextEditing.h"
#include "platform/winui/VisualRevision.h"
#include "platform/winui/Window.h"
#include "platform/x11/XcbConnection.h"
#include "platform/uia/AtspiAccessibility.h"
#include "platform/x11/XcbXkb.h"
#include "platform/xdisplay/AccessibilityPublisher.h"
#include "platform/xdisplay/AccessibleSnapshot.h"
#include "platform/xdisplay/DisplayScale.h"
#include "platform/xdisplay/FrameDamage.h"
#include "platform/xdisplay/InputMethod.h"
#include "platform/xdisplay/X11FloatingWindows.h"
#include "platform/xdisplay/PopupWindows.h"
#include "platform/winui/Popup.h"
#include "platform/winmsg/NotificationAreaHost.h"
#include "platform/xdisplay/X11NotificationArea.h"
#include "platform/xdisplay/ScreenDpi.h"
#include "platform/xdisplay/WindowIcon.h"

namespace murmurquill::platform::xdisplay {
namespace {

namespace wm = platform::winmsg;
using winui::InputSystemCursorShape;
using winui::VirtualKey;

struct EventFree {
  void operator()(xcb_generic_event_t* e) const noexcept { std::free(e); }
};
using EventPtr = std::unique_ptr<xcb_generic_event_t, EventFree>;

template <typename Reply>
struct ReplyFree {
  void operator()(Reply* r) const noexcept { std::free(r); }
};
template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, ReplyFree<Reply>>;

xcb_atom_t internAtom(xcb_connection_t* c, std::string_view name) {
  ReplyPtr<xcb_intern_atom_reply_t> reply(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// Glyphs of the core "cursor" font, the one set of shapes every server has.
std::uint16_t cursorGlyph(InputSystemCursorShape shape) {
  switch (shape) {
    case InputSystemCursorShape::Cross:
      return 34;
    case InputSystemCursorShape::Hand:
      return 60;
    case InputSystemCursorShape::Help:
      return 92;
    case InputSystemCursorShape::IBeam:
      return 152;
    case InputSystemCursorShape::SizeAll:
      return 52;
    case InputSystemCursorShape::SizeNortheastSouthwest:
      return 12;
    case InputSystemCursorShape::SizeNorthSouth:
      return 116;
    case InputSystemCursorShape::SizeNorthwestSoutheast:
      return 14;
    case InputSystemCursorShape::SizeWestEast:
      return 108;
    case InputSystemCursorShape::UniversalNo:
      return 0;
    case InputSystemCursorShape::UpArrow:
      return 114;
    default:
      return 68;
  }
}

std::optional<VirtualKey> virtualKeyFor(xkb_keysym_t sym) {
  switch (sym) {
    case XKB_KEY_Tab:
    case XKB_KEY_ISO_Left_Tab:
      return VirtualKey::Tab;
    case XKB_KEY_Escape:
      return VirtualKey::Escape;
    case XKB_KEY_Return:
    case XKB_KEY_KP_Enter:
      return VirtualKey::Enter;
    case XKB_KEY_BackSpace:
      return VirtualKey::Back;
    case XKB_KEY_Delete:
    case XKB_KEY_KP_Delete:
      return VirtualKey::Delete;
    case XKB_KEY_Left:
    case XKB_KEY_KP_Left:
      return VirtualKey::Left;
    case XKB_KEY_Right:
    case XKB_KEY_KP_Right:
      return VirtualKey::Right;
    case XKB_KEY_Up:
    case XKB_KEY_KP_Up:
      return VirtualKey::Up;
    case XKB_KEY_Down:
    case XKB_KEY_KP_Down:
      return VirtualKey::Down;
    case XKB_KEY_Home:
    case XKB_KEY_KP_Home:
      return VirtualKey::Home;
    case XKB_KEY_End:
    case XKB_KEY_KP_End:
      return VirtualKey::End;
    case XKB_KEY_space:
      return VirtualKey::Space;
    case XKB_KEY_Shift_L:
    case XKB_KEY_Shift_R:
      return VirtualKey::Shift;
    case XKB_KEY_Control_L:
    case XKB_KEY_Control_R:
      return VirtualKey::Control;
    case XKB_KEY_Alt_L:
    case XKB_KEY_Alt_R:
      return VirtualKey::Menu;
    default:
      return std::nullopt;
  }
}

}  // namespace

// One open popup of a shown window, in an override-redirect window of its own.
struct PopupWindow {
  std::weak_ptr<winui::Popup> popup;
  xcb_window_t id = 0;
  cairo_surface_t* cairo = nullptr;
  PixelRect place;           // device pixels of the owner window
  std::pair<int, int> at{};  // where on the screen it was last put
  std::vector<std::uint32_t> frame;
  bool mapped = false;
};

// The shortest time between two drawings of a window.
constexpr winui::TimeSpan frameInterval = winui::displayFrameInterval;
// The shortest time between two snapshots of a window's elements for the accessibility bus:
// readers follow a tree that changes every frame (an animation, typing) a little later.
constexpr winui::TimeSpan publishInterval{1'000'000};

// One shown window.
struct Surface : std::enable_shared_from_this<Surface> {
  std::weak_ptr<winui::Window> window;
  winui::Window* key = nullptr;
  xcb_window_t id = 0;
  wm::WindowHandle handle = 0;  // the window's own handle, which names it beside the X window
  winui::DispatcherQueue queue;
  cairo_surface_t* cairo = nullptr;
  int width = 0, height = 0;  // what the server was last asked for, in device pixels
  std::vector<std::uint32_t> frame;
  int frameWidth = 0, frameHeight = 0;
  bool mapped = false;
  bool minimized = false;
  // What the last drawing showed: the thread's visual revision then and when it was made; an
  // input or exposure forces the next one, which waits for the frame's end when it comes early.
  std::uint64_t drawnRevision = 0;
  winui::TimeSpan drawnAt{};
  bool drawForced = false;
  winui::DispatcherQueueTimer frameTimer;
  std::uint16_t cursorGlyph = 68;
  std::map<const winui::Popup*, std::shared_ptr<PopupWindow>> popups;
  // What the accessibility bus was last told of the window, and when (AccessibilityPublisher.h).
  std::uint64_t accessibleKey = 0;
  AccessibleIdentities identities;
  bool published = false;
  winui::TimeSpan publishedAt{};
  winui::DispatcherQueueTimer publishTimer;
  // Keys offered to the input method, in the order the server sent them, each typed here once
  // the input method answered that it left it (or did not answer in time).
  struct OfferedKey {
    std::uint64_t id = 0;
    xcb_key_press_event_t event{};
    bool pressed = false;
    bool answered = false;
    bool taken = false;
  };
  std::deque<OfferedKey> offeredKeys;
  std::uint64_t lastOfferedKey = 0;
  winui::DispatcherQueueTimer offeredKeysTimer;
  // The box the input method's half-typed text stands in.
  std::weak_ptr<winui::UIElement> composing;
};

// How long a key waits for the input method's answer before the window types it itself: a hung
// input method must not hold the user's keys.
constexpr winui::TimeSpan inputMethodAnswerLimit = std::chrono::seconds(2);

// Input that lands on a popup's window belongs to its owner's element tree: the popup's place
// turns the event's coordinates into the owner's.
struct PopupRoute {
  std::shared_ptr<Surface> owner;
  std::int16_t x = 0, y = 0;
};

struct X11WindowHost::State {
  xcb_connection_t* connection = nullptr;
  xcb_screen_t* screen = nullptr;
  xcb_window_t root = 0;
  std::uint32_t dpi = 96;
  double scale = 1.0;
  bool inputShapes = false;  // XFixes regions can make a window let the pointer through
  xcb_atom_t wmProtocols = 0, wmDeleteWindow = 0, netWmName = 0, utf8String = 0, netWmPid = 0, wmChangeState = 0,
             netActiveWindow = 0, netSupportingWmCheck = 0, netWmIcon = 0, netWmWindowType = 0, typePopupMenu = 0,
             typeDropdownMenu = 0, typeTooltip = 0;
  // The packaged icon as _NET_WM_ICON's words, drawn the first time a window is made.
  std::optional<std::vector<std::uint32_t>> icon;
  xcb_font_t cursorFont = 0;
  // Cairo's device for the connection, finished before the connection closes: cairo keeps one
  // per connection, and a later connection at the same address would meet this one's screens.
  cairo_device_t* cairoDevice = nullptr;
  std::map<std::uint16_t, xcb_cursor_t> cursors;

  xkb_context* xkb = nullptr;
  xkb_keymap* keymap = nullptr;
  xkb_state* keyState = nullptr;
  xkb_compose_table* composeTable = nullptr;
  xkb_compose_state* compose = nullptr;
  std::int32_t keyboardDevice = -1;
  // The first event number of the XKB extension; 0: its keymap changes are not followed.
  std::uint8_t xkbEvent = 0;

  mutable std::mutex mutex;  // guards `surfaces` between the event thread and the UI threads
  std::map<xcb_window_t, std::shared_ptr<Surface>> surfaces;
  std::map<xcb_window_t, PopupRoute> popupRoutes;

  x11::EventThreadWake wake;
  std::atomic<bool> stopping{false};
  std::thread events;
  // Our windows' elements on the accessibility bus; null: not published.
  std::shared_ptr<AccessibilityPublisher> publisher;
  // The desktop's input method; null: keys are read here alone.
  std::shared_ptr<InputMethod> inputMethod;
  // The input method left a key unanswered past the limit: keys go straight to the windows until
  // it answers again.
  std::atomic<bool> inputMethodSilent{false};
  // The window whose focus the input method follows (guarded by `mutex`).
  std::weak_ptr<Surface> inputMethodFocus;

  ~State() {
    // Its thread posts to the windows' queues: gone before the windows are.
    inputMethod.reset();
    stopping = true;
    wake.ring();
    if (events.joinable()) events.join();
    for (auto& [id, s] : surfaces) {
      if (publisher && s->accessibleKey != 0) publisher->remove(s->accessibleKey);
      if (s->cairo) cairo_surface_destroy(s->cairo);
      for (auto& [key, p] : s->popups)
        if (p->cairo) cairo_surface_destroy(p->cairo);
    }
    if (cairoDevice) {
      cairo_device_finish(cairoDevice);
      cairo_device_destroy(cairoDevice);
    }
    if (compose) xkb_compose_state_unref(compose);
    if (composeTable) xkb_compose_table_unref(composeTable);
    if (keyState) xkb_state_unref(keyState);
    if (keymap) xkb_keymap_unref(keymap);
    if (xkb) xkb_context_unref(xkb);
    if (connection) xcb_disconnect(connection);
  }

  std::shared_ptr<Surface> surfaceOf(const winui::Window& window) const {
    std::lock_guard lock(mutex);
    for (auto& [id, s] : surfaces)
      if (s->key == &window) return s;
    return nullptr;
  }
  std::shared_ptr<Surface> surfaceOf(xcb_window_t id) const {
    std::lock_guard lock(mutex);
    auto it = surfaces.find(id);
    return it == surfaces.end() ? nullptr : it->second;
  }
  std::optional<PopupRoute> popupRouteOf(xcb_window_t id) const {
    std::lock_guard lock(mutex);
    auto it = popupRoutes.find(id);
    if (it == popupRoutes.end()) return std::nullopt;
    return it->second;
  }

  void holdDevice(cairo_surface_t* surface) {
    if (!cairoDevice) cairoDevice = cairo_device_reference(cairo_surface_get_device(surface));
  }

  xcb_visualtype_t* rootVisual() const {
    for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem; xcb_depth_next(&depths)) {
      for (auto v = xcb_depth_visuals_iterator(depths.data); v.rem; xcb_visualtype_next(&v))
        if (v.data->visual_id == screen->root_visual) return v.data;
    }
    return nullptr;
  }

  bool windowManagerRuns() const {
    auto cookie = xcb_get_property(connection, 0, root, netSupportingWmCheck, XCB_ATOM_WINDOW, 0, 1);
    ReplyPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection, cookie, nullptr));
    return reply && xcb_get_property_value_length(reply.get()) >= 4;
  }

  xcb_cursor_t cursor(std::uint16_t glyph) {
    if (auto it = cursors.find(glyph); it != cursors.end()) return it->second;
    if (cursorFont == 0) {
      cursorFont = xcb_generate_id(connection);
      xcb_open_font(connection, cursorFont, 6, "cursor");
    }
    const xcb_cursor_t id = xcb_generate_id(connection);
    xcb_create_glyph_cursor(connection, id, cursorFont, cursorFont, glyph, glyph + 1, 0, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF);
    cursors[glyph] = id;
    return id;
  }

  void setTitle(const Surface& s, const std::u16string& title) {
    const std::string text = utf16ToUtf8(title).value_or(std::string());
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, s.id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(text.size()), text.data());
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, s.id, netWmName, utf8String, 8,
                        static_cast<std::uint32_t>(text.size()), text.data());
  }

  void setSizeLimits(const Surface& s, winui::Window& window) {
    wm::MinMaxInfo info{};
    const wm::WindowHandle handle = wm::windowHandleOf(window);
    if (handle != 0) wm::sendMessage(handle, wm::wmGetMinMaxInfo, 0, reinterpret_cast<std::int64_t>(&info));
    xcb_size_hints_t hints{};
    if (info.minTrackSize.x > 0 || info.minTrackSize.y > 0)
      xcb_icccm_size_hints_set_min_size(&hints, info.minTrackSize.x, info.minTrackSize.y);
    if (info.maxTrackSize.x > 0 && info.maxTrackSize.y > 0)
      xcb_icccm_size_hints_set_max_size(&hints, info.maxTrackSize.x, info.maxTrackSize.y);
    const auto position = window.appWindow().position();
    xcb_icccm_size_hints_set_position(&hints, 1, position.x, position.y);
    xcb_icccm_set_wm_normal_hints(connection, s.id, &hints);
  }

  std::shared_ptr<Surface> create(winui::Window& window) {
    auto s = std::make_shared<Surface>();
    s->window = std::static_pointer_cast<winui::Window>(window.shared_from_this());
    s->key = &window;
    s->queue = winui::DispatcherQueue::getForCurrentThread();
    s->id = xcb_generate_id(connection);
    const auto size = window.appWindow().size();
    const auto position = window.appWindow().position();
    s->width = std::max(1, size.width);
    s->height = std::max(1, size.height);
    const std::uint32_t mask = XCB_CW_BACK_PIXMAP | XCB_CW_BIT_GRAVITY | XCB_CW_EVENT_MASK;
    const std::uint32_t values[] = {XCB_BACK_PIXMAP_NONE, XCB_GRAVITY_NORTH_WEST,
                                    XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                                        XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                                        XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                        XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_ENTER_WINDOW |
                                        XCB_EVENT_MASK_LEAVE_WINDOW | XCB_EVENT_MASK_FOCUS_CHANGE};
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, s->id, root, static_cast<std::int16_t>(position.x),
                      static_cast<std::int16_t>(position.y), static_cast<std::uint16_t>(s->width),
                      static_cast<std::uint16_t>(s->height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      mask, values);
    setTitle(*s, window.title());
    constexpr char wmClass[] = "murmurquill\0MurmurQuill";
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, s->id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof wmClass,
                        wmClass);
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, s->id, wmProtocols, XCB_ATOM_ATOM, 32, 1, &wmDeleteWindow);
    const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, s->id, netWmPid, XCB_ATOM_CARDINAL, 32, 1, &pid);
    setSizeLimits(*s, window);
    s->handle = wm::windowHandleOf(window);
    wm::setDisplayWindowId(s->handle, s->id);
    if (!icon) icon = windowIconProperty(applicationIconSvg(), {16, 32, 48});
    if (!icon->empty())
      xcb_change_property(connection, XCB_PROP_MODE_REPLACE, s->id, netWmIcon, XCB_ATOM_CARDINAL, 32,
                          static_cast<std::uint32_t>(icon->size()), icon->data());
    s->cairo = cairo_xcb_surface_create(connection, s->id, rootVisual(), s->width, s->height);
    holdDevice(s->cairo);
    std::lock_guard lock(mutex);
    surfaces[s->id] = s;
    return s;
  }

  void map(Surface& s, winui::Window& window) {
    if (s.mapped) return;
    s.mapped = true;
    xcb_map_window(connection, s.id);
    if (window.activationState() != winui::WindowActivationState::Deactivated) focus(s);
    xcb_flush(connection);
  }

  // A window manager would give the focus on our request; without one we take it.
  void focus(const Surface& s) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = s.id;
    message.type = netActiveWindow;
    message.data.data32[0] = 1;
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    if (!windowManagerRuns()) {
      xcb_set_input_focus(connection, XCB_INPUT_FOCUS_PARENT, s.id, XCB_CURRENT_TIME);
      xcb_change_property(connection, XCB_PROP_MODE_REPLACE, root, netActiveWindow, XCB_ATOM_WINDOW, 32, 1, &s.id);
    }
  }

  void unmap(Surface& s) {
    dropPopups(s);
    if (!s.mapped) return;
    s.mapped = false;
    // A hidden window keeps no picture (a main window's is megabytes, and one closed to the tray
    // stays hidden for the day): the drawing that follows the next map sends every pixel anyway.
    std::vector<std::uint32_t>().swap(s.frame);
    s.frameWidth = s.frameHeight = 0;
    xcb_unmap_window(connection, s.id);
    xcb_flush(connection);
    publish(s);
  }

  void destroy(const std::shared_ptr<Surface>& s) {
    dropPopups(*s);
    {
      std::lock_guard lock(mutex);
      surfaces.erase(s->id);
    }
    if (s->frameTimer) s->frameTimer.stop();
    if (s->publishTimer) s->publishTimer.stop();
    if (publisher && s->accessibleKey != 0) publisher->remove(s->accessibleKey);
    if (s->handle != 0 && wm::displayWindowId(s->handle) == s->id) wm::setDisplayWindowId(s->handle, 0);
    if (s->cairo) cairo_surface_destroy(s->cairo);
    s->cairo = nullptr;
    xcb_destroy_window(connection, s->id);
    xcb_flush(connection);
  }

  // Sends the rectangles of `s.frame` to the server.
  void paint(Surface& s, const std::vector<PixelRect>& rects) {
    paint(s.cairo, s.frame, s.frameWidth, s.frameHeight, rects);
  }
  void paint(cairo_surface_t* target, std::vector<std::uint32_t>& frame, int width, int height,
             const std::vector<PixelRect>& rects) {
    if (!target || rects.empty() || frame.empty()) return;
    cairo_surface_t* source = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(frame.data()),
                                                                  CAIRO_FORMAT_ARGB32, width, height, width * 4);
    cairo_t* cr = cairo_create(target);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, source, 0, 0);
    for (const auto& r : rects) cairo_rectangle(cr, r.x, r.y, r.width, r.height);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(source);
    cairo_surface_flush(target);
    xcb_flush(connection);
  }

  // --- popups in windows of their own ---

  // Where the owner window's origin lies on the screen (a window manager may have moved it).
  std::pair<int, int> screenOrigin(const Surface& s) {
    ReplyPtr<xcb_translate_coordinates_reply_t> reply(
        xcb_translate_coordinates_reply(connection, xcb_translate_coordinates(connection, s.id, root, 0, 0), nullptr));
    return reply ? std::pair<int, int>{reply->dst_x, reply->dst_y} : std::pair<int, int>{0, 0};
  }

  std::shared_ptr<PopupWindow> createPopup(Surface& owner, const std::shared_ptr<winui::Popup>& popup) {
    auto p = std::make_shared<PopupWindow>();
    p->popup = popup;
    p->id = xcb_generate_id(connection);
    const std::uint32_t mask = XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_SAVE_UNDER | XCB_CW_EVENT_MASK;
    const std::uint32_t values[] = {XCB_BACK_PIXMAP_NONE, 1, 1,
                                    XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                                        XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                        XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_ENTER_WINDOW |
                                        XCB_EVENT_MASK_LEAVE_WINDOW};
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, p->id, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, mask, values);
    constexpr char wmClass[] = "murmurquill\0MurmurQuill";
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, p->id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof wmClass,
                        wmClass);
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, p->id, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1,
                        &owner.id);
    const PopupKind kind = popupKind(*popup);
    const xcb_atom_t type = kind == PopupKind::menu      ? typePopupMenu
                            : kind == PopupKind::tooltip ? typeTooltip
                                                         : typeDropdownMenu;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, p->id, netWmWindowType, XCB_ATOM_ATOM, 32, 1, &type);
    if (!popup->isHitTestVisible() && inputShapes) {
      // As in the tree, the pointer goes through to what lies beneath (a tooltip under the
      // pointer must not take it from the element it describes, which would close it).
      const xcb_xfixes_region_t none = xcb_generate_id(connection);
      xcb_xfixes_create_region(connection, none, 0, nullptr);
      constexpr std::uint8_t inputKind = 2;  // the Shape extension's input region
      xcb_xfixes_set_window_shape_region(connection, p->id, inputKind, 0, 0, none);
      xcb_xfixes_destroy_region(connection, none);
    }
    p->cairo = cairo_xcb_surface_create(connection, p->id, rootVisual(), 1, 1);
    holdDevice(p->cairo);
    return p;
  }

  void destroyPopup(Surface& owner, const PopupWindow& p) {
    {
      std::lock_guard lock(mutex);
      popupRoutes.erase(p.id);
    }
    if (p.cairo) cairo_surface_destroy(p.cairo);
    // Destroying the window also ends the grabs it held.
    xcb_destroy_window(connection, p.id);
    // What the owner shows where the popup lay: tiles drawn while the popup covered them never
    // reached the screen, and a server may put back the pixels it saved under the popup (the
    // popup as the owner drew it then) without an exposure.
    if (p.mapped && owner.mapped) {
      const int x = std::max(0, p.place.x), y = std::max(0, p.place.y);
      const int right = std::min(owner.frameWidth, p.place.x + p.place.width);
      const int bottom = std::min(owner.frameHeight, p.place.y + p.place.height);
      if (right > x && bottom > y) paint(owner, {{x, y, right - x, bottom - y}});
    }
  }

  void dropPopups(Surface& s) {
    if (s.popups.empty()) return;
    for (auto& [key, p] : s.popups) destroyPopup(s, *p);
    s.popups.clear();
    xcb_flush(connection);
  }

  // After a drawing of `s`: every open popup of its tree lies in a window of its own at its
  // place on the screen, showing its part of the drawing; closed ones lose theirs.
  void placePopups(Surface& s, winui::XamlRoot& xamlRoot) {
    std::map<const winui::Popup*, std::shared_ptr<PopupWindow>> open;
    std::optional<std::pair<int, int>> origin;
    for (const auto& popup : winui::openPopupsForXamlRoot(xamlRoot)) {
      const auto place = popupPlace(*popup, scale, s.frameWidth, s.frameHeight);
      if (!place) continue;
      std::shared_ptr<PopupWindow> p;
      if (auto it = s.popups.find(popup.get()); it != s.popups.end() && it->second->popup.lock() == popup) {
        p = it->second;
        s.popups.erase(it);
      } else {
        p = createPopup(s, popup);
      }
      open[popup.get()] = p;
      if (!origin) origin = screenOrigin(s);
      const std::pair<int, int> at{origin->first + place->x, origin->second + place->y};
      if (!p->mapped || p->place != *place || p->at != at) {
        p->at = at;
        const std::uint32_t values[] = {
            static_cast<std::uint32_t>(origin->first + place->x), static_cast<std::uint32_t>(origin->second + place->y),
            static_cast<std::uint32_t>(place->width), static_cast<std::uint32_t>(place->height), XCB_STACK_MODE_ABOVE};
        xcb_configure_window(connection, p->id,
                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                                 XCB_CONFIG_WINDOW_HEIGHT | XCB_CONFIG_WINDOW_STACK_MODE,
                             values);
        cairo_xcb_surface_set_size(p->cairo, place->width, place->height);
        if (p->place.width != place->width || p->place.height != place->height) p->frame.clear();
        p->place = *place;
        std::lock_guard lock(mutex);
        popupRoutes[p->id] =
            PopupRoute{s.shared_from_this(), static_cast<std::int16_t>(place->x), static_cast<std::int16_t>(place->y)};
      }
      auto pixels = cutPixels(s.frame, s.frameWidth, *place);
      auto rects = changedTiles(p->frame, place->width, place->height, pixels, place->width, place->height);
      p->frame = std::move(pixels);
      if (!p->mapped) {
        p->mapped = true;
        xcb_map_window(connection, p->id);
        if (auto pp = p->popup.lock(); pp && pp->get<bool>(winui::Popup::IsLightDismissEnabledProperty())) {
          // A light-dismissed popup holds the pointer and keyboard while open, as a desktop's
          // menus do: a press anywhere (even off the application's windows) comes to the tree,
          // which closes the popup. The application's own windows still get their events.
          xcb_grab_pointer(connection, 1, p->id,
                           XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION |
                               XCB_EVENT_MASK_ENTER_WINDOW | XCB_EVENT_MASK_LEAVE_WINDOW,
                           XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME);
          xcb_grab_keyboard(connection, 1, p->id, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        }
      }
      paint(p->cairo, p->frame, place->width, place->height, rects);
    }
    for (auto& [key, p] : s.popups) destroyPopup(s, *p);
    s.popups = std::move(open);
    xcb_flush(connection);
  }

  // Lays the window out at the display's scale and sends what changed.
  // The shown windows whose queue is the calling thread's.
  std::vector<std::shared_ptr<Surface>> surfacesOfThisThread() {
    std::vector<std::shared_ptr<Surface>> mine;
    std::lock_guard lock(mutex);
    const auto queue = winui::DispatcherQueue::getForCurrentThread();
    for (auto& [id, s] : surfaces)
      if (s->queue == queue) mine.push_back(s);
    return mine;
  }

  // Draws the window when something may have changed since its last drawing, at most once a
  // frame: too early, a one-shot timer of the window's queue draws it at the frame's end.
  std::size_t drawWhenChanged(const std::shared_ptr<Surface>& s) {
    if (!s->drawForced && s->drawnRevision == winui::visualRevision()) return 0;
    const winui::TimeSpan now = s->queue.now();
    const winui::TimeSpan next = s->drawnAt + frameInterval;
    if (s->drawnRevision != 0 && now < next) {
      if (!s->frameTimer || !s->frameTimer.isRunning()) {
        if (!s->frameTimer) {
          s->frameTimer = s->queue.createTimer();
          s->frameTimer.setIsRepeating(false);
          std::weak_ptr<Surface> weak = s;
          s->frameTimer.tick([this, weak](const winui::DispatcherQueueTimer&) {
            if (auto surface = weak.lock()) drawWhenChanged(surface);
          });
        }
        s->frameTimer.setInterval(next - now);
        s->frameTimer.start();
      }
      return 0;
    }
    return draw(*s);
  }

  std::size_t draw(Surface& s) {
    auto window = s.window.lock();
    if (!window || window->isClosed() || !s.mapped || s.minimized) return 0;
    auto root = window->xamlRoot();
    if (!root) return 0;
    // Layout may set properties; what it sets is part of this drawing.
    s.drawForced = false;
    const auto size = window->appWindow().size();
    root->setSize({size.width / scale, size.height / scale});
    winui::RenderedImage image = winui::renderToImage(*root, {.scale = scale});
    auto rects = changedTiles(s.frame, s.frameWidth, s.frameHeight, image.pixels, image.width, image.height);
    s.frame = std::move(image.pixels);
    s.frameWidth = image.width;
    s.frameHeight = image.height;
    paint(s, rects);
    if (!s.popups.empty() || !winui::openPopupsForXamlRoot(*root).empty()) placePopups(s, *root);
    s.drawnRevision = winui::visualRevision();
    s.drawnAt = s.queue.now();
    publishWhenDue(s.shared_from_this());
    return rects.size();
  }

  // --- the accessibility bus ---

  // After a drawing: the window's elements as now laid out go to the bus, at most once in
  // `publishInterval` (a one-shot timer sends what came early).
  void publishWhenDue(const std::shared_ptr<Surface>& s) {
    if (!publisher) return;
    const winui::TimeSpan now = s->queue.now();
    const winui::TimeSpan next = s->publishedAt + publishInterval;
    if (s->published && now < next) {
      if (!s->publishTimer) {
        s->publishTimer = s->queue.createTimer();
        s->publishTimer.setIsRepeating(false);
        // Sending the tree to the bus changes nothing a window shows: no drawing after it.
        s->publishTimer.setTicksDrawNothing(true);
        std::weak_ptr<Surface> weak = s;
        s->publishTimer.tick([this, weak](const winui::DispatcherQueueTimer&) {
          if (auto surface = weak.lock()) publish(*surface);
        });
      }
      if (!s->publishTimer.isRunning()) {
        s->publishTimer.setInterval(next - now);
        s->publishTimer.start();
      }
      return;
    }
    publish(*s);
  }

  void publish(Surface& s) {
    if (!publisher) return;
    auto window = s.window.lock();
    if (!window || window->isClosed()) return;
    if (s.publishTimer) s.publishTimer.stop();
    AccessibleWindow a;
    a.title = utf16ToUtf8(window->title()).value_or(std::string());
    a.shown = s.mapped && !s.minimized;
    a.active = window->activationState() != winui::WindowActivationState::Deactivated;
    if (a.shown) {
      const auto [x, y] = screenOrigin(s);
      a.screenX = x;
      a.screenY = y;
      if (auto root = window->xamlRoot()) a.tree = takeAccessibleSnapshot(*root, s.identities);
    }
    a.width = s.width;
    a.height = s.height;
    a.scale = scale;
    a.queue = s.queue;
    s.published = true;
    s.publishedAt = s.queue.now();
    if (s.accessibleKey == 0) s.accessibleKey = AccessibilityPublisher::newWindowKey();
    publisher->update(s.accessibleKey, std::move(a));
  }

  // --- input, on the window's thread ---

  winui::Point toLayout(std::int16_t x, std::int16_t y) const { return {x / scale, y / scale}; }

  void updateCursor(Surface& s, winui::XamlRoot& root, winui::Point at) {
    std::optional<InputSystemCursorShape> shape;
    for (auto e = winui::hitTest(root, at); e && !shape; e = e->visualParent()) {
      shape = e->protectedCursor();
      if (!shape && dynamic_cast<winui::EditableText*>(e.get())) shape = InputSystemCursorShape::IBeam;
    }
    const std::uint16_t glyph = cursorGlyph(shape.value_or(InputSystemCursorShape::Arrow));
    if (glyph == s.cursorGlyph) return;
    s.cursorGlyph = glyph;
    const std::uint32_t value = cursor(glyph);
    xcb_change_window_attributes(connection, s.id, XCB_CW_CURSOR, &value);
    xcb_flush(connection);
  }

  // A press gives the keyboard focus to the control under the pointer that takes it, as a
  // desktop does before the control sees the press.
  void focusUnder(winui::XamlRoot& root, winui::Point at) {
    for (auto e = winui::hitTest(root, at); e; e = e->visualParent()) {
      auto control = std::dynamic_pointer_cast<winui::Control>(e);
      if (!control) continue;
      if (!control->isEnabled()) return;
      if (control->get<bool>(winui::Control::IsTabStopProperty())) {
        control->focus(winui::FocusState::Pointer);
        return;
      }
    }
  }

  void wheel(winui::XamlRoot& root, winui::Point at, int button) {
    for (auto e = winui::hitTest(root, at); e; e = e->visualParent()) {
      auto viewer = std::dynamic_pointer_cast<winui::ScrollViewer>(e);
      if (!viewer) continue;
      constexpr double step = 48;
      if (button == 4 || button == 5) {
        if (!viewer->scrollsVertically()) continue;
        viewer->changeView(std::nullopt, viewer->verticalOffset() + (button == 4 ? -step : step));
      } else {
        if (!viewer->scrollsHorizontally()) continue;
        viewer->changeView(viewer->horizontalOffset() + (button == 6 ? -step : step), std::nullopt);
      }
      return;
    }
  }

  void key(winui::XamlRoot& root, const xcb_key_press_event_t& event, bool pressed) {
    if (!keyState) return;
    // The event's own modifiers and group: they hold even when a modifier went down elsewhere.
    const std::uint32_t mods = event.state & 0xFF;
    const std::uint32_t group = (event.state >> 13) & 3;
    xkb_state_update_mask(keyState, mods, 0, 0, 0, 0, group);
    const xkb_keysym_t sym = xkb_state_key_get_one_sym(keyState, event.detail);
    const bool shift = (event.state & XCB_MOD_MASK_SHIFT) != 0;
    const bool control = (event.state & XCB_MOD_MASK_CONTROL) != 0;
    const auto vk = virtualKeyFor(sym);
    if (!pressed) {
      if (vk) winui::keyUp(root, *vk);
      return;
    }
    if (compose && !vk) {
      xkb_compose_state_feed(compose, sym);
      switch (xkb_compose_state_get_status(compose)) {
        case XKB_COMPOSE_COMPOSING:
          return;
        case XKB_COMPOSE_CANCELLED:
          xkb_compose_state_reset(compose);
          return;
        case XKB_COMPOSE_COMPOSED: {
          char text[64] = {};
          xkb_compose_state_get_utf8(compose, text, sizeof text);
          xkb_compose_state_reset(compose);
          if (auto units = utf8ToUtf16(text); units && !units->empty()) winui::typeText(root, *units);
          return;
        }
        case XKB_COMPOSE_NOTHING:
          break;
      }
    }
    if (vk) {
      const bool handled = winui::keyDown(root, *vk, shift);
      if (!handled && *vk == VirtualKey::Space && !control) winui::typeText(root, u" ");
      return;
    }
    if (control) {
      if (sym == XKB_KEY_v || sym == XKB_KEY_V) winui::pasteText(root);
      if (sym == XKB_KEY_a || sym == XKB_KEY_A) winui::selectAllText(root);
      return;
    }
    char text[64] = {};
    xkb_state_key_get_utf8(keyState, event.detail, text, sizeof text);
    if (static_cast<unsigned char>(text[0]) < 0x20 || text[0] == 0x7F) return;
    if (auto units = utf8ToUtf16(text); units && !units->empty()) winui::typeText(root, *units);
  }

  // --- the desktop's input method, on the window's thread ---

  // The boxes an input method writes into: a password box is left to the keys alone.
  static bool composesText(const winui::UIElement* e) {
    if (const auto* box = dynamic_cast<const winui::TextBox*>(e))
      return box->isEnabled() && !box->get<bool>(winui::TextBox::IsReadOnlyProperty());
    if (const auto* rich = dynamic_cast<const winui::RichEditBox*>(e))
      return rich->isEnabled() && !rich->get<bool>(winui::RichEditBox::IsReadOnlyProperty());
    return false;
  }
  static void beginComposition(winui::UIElement& box) {
    if (auto* t = dynamic_cast<winui::TextBox*>(&box)) t->beginComposition();
    if (auto* r = dynamic_cast<winui::RichEditBox*>(&box)) r->beginComposition();
  }
  static bool isComposing(winui::UIElement& box) {
    if (auto* t = dynamic_cast<winui::TextBox*>(&box)) return t->isComposing();
    if (auto* r = dynamic_cast<winui::RichEditBox*>(&box)) return r->isComposing();
    return false;
  }
  static void updateComposition(winui::UIElement& box, std::u16string_view text) {
    if (auto* t = dynamic_cast<winui::TextBox*>(&box)) t->updateComposition(text);
    if (auto* r = dynamic_cast<winui::RichEditBox*>(&box)) r->updateComposition(text);
  }
  static void endComposition(winui::UIElement& box, std::u16string_view committed) {
    if (auto* t = dynamic_cast<winui::TextBox*>(&box)) t->endComposition(committed);
    if (auto* r = dynamic_cast<winui::RichEditBox*>(&box)) r->endComposition(committed);
  }

  // A composition whose box lost the focus (or whose window did): what was half typed goes, and
  // the input method starts afresh when asked to.
  void dropComposition(Surface& s, bool resetInputMethod) {
    auto box = s.composing.lock();
    s.composing.reset();
    if (!box) return;
    endComposition(*box, u"");
    if (resetInputMethod && inputMethod) inputMethod->reset();
  }

  // The box composing now, if the focus is still in it.
  std::shared_ptr<winui::UIElement> composingBox(Surface& s, winui::XamlRoot& root) {
    auto box = s.composing.lock();
    if (box && box != root.focusedElement()) {
      dropComposition(s, true);
      return nullptr;
    }
    return box;
  }

  // Tells the input method where the caret lies on the screen, so its candidates sit there.
  void tellCaret(Surface& s, winui::XamlRoot& root) {
    if (!inputMethod) return;
    auto focused = std::dynamic_pointer_cast<winui::FrameworkElement>(root.focusedElement());
    if (!focused) return;
    winui::Rect caret{0, 0, 0, focused->actualHeight()};
    if (auto* box = dynamic_cast<winui::TextBox*>(focused.get())) {
      if (auto bounds = box->caretBounds()) caret = *bounds;
    }
    const auto at = winui::transformPoint(*focused, nullptr, {caret.x, caret.y});
    const auto [x, y] = screenOrigin(s);
    inputMethod->setCursorLocation(
        x + static_cast<std::int32_t>(std::lround(at.x * scale)),
        y + static_cast<std::int32_t>(std::lround(at.y * scale)),
        std::max<std::int32_t>(1, static_cast<std::int32_t>(std::lround(caret.width * scale))),
        std::max<std::int32_t>(1, static_cast<std::int32_t>(std::lround(caret.height * scale))));
  }

  // Offers a key to the input method when the focused box writes through it; false: typed as
  // ever. A key that comes while earlier ones wait for their answers waits behind them.
  bool offerKey(Surface& s, winui::XamlRoot& root, const xcb_key_press_event_t& event, bool pressed,
                const std::weak_ptr<X11WindowHost>& weakHost) {
    if (inputMethod) composingBox(s, root);  // the focus may have left the composing box
    // An input method that went away finishes nothing it half typed.
    if (inputMethod && inputMethod->failed()) dropComposition(s, false);
    const bool offer = inputMethod && inputMethod->ready() && keyState && !inputMethodSilent &&
                       composesText(root.focusedElement().get());
    if (!offer && s.offeredKeys.empty()) return false;
    Surface::OfferedKey k;
    k.id = ++s.lastOfferedKey;
    k.event = event;
    k.pressed = pressed;
    k.answered = !offer;
    s.offeredKeys.push_back(k);
    if (!offer) return true;
    {
      std::lock_guard lock(mutex);
      inputMethodFocus = s.shared_from_this();
    }
    if (pressed) tellCaret(s, root);
    xkb_state_update_mask(keyState, event.state & 0xFF, 0, 0, 0, 0, (event.state >> 13) & 3);
    const xkb_keysym_t sym = xkb_state_key_get_one_sym(keyState, event.detail);
    std::weak_ptr<Surface> weakSurface = s.shared_from_this();
    inputMethod->processKey(sym, event.detail, (event.state & 0xFFFFu) | (pressed ? 0u : InputMethod::releaseMask),
                            [weakHost, weakSurface, id = k.id](bool taken) {
                              auto surface = weakSurface.lock();
                              if (!surface) return;
                              surface->queue.tryEnqueue([weakHost, weakSurface, id, taken] {
                                auto host = weakHost.lock();
                                auto target = weakSurface.lock();
                                if (host && target) host->state_->keyAnswered(*target, id, taken);
                              });
                            });
    waitForAnswers(s);
    return true;
  }

  // The bound on the oldest unanswered key, on the window's clock.
  void waitForAnswers(Surface& s) {
    if (s.offeredKeys.empty()) {
      if (s.offeredKeysTimer) s.offeredKeysTimer.stop();
      return;
    }
    if (!s.offeredKeysTimer) {
      s.offeredKeysTimer = s.queue.createTimer();
      s.offeredKeysTimer.setIsRepeating(false);
      std::weak_ptr<Surface> weak = s.shared_from_this();
      s.offeredKeysTimer.tick([this, weak](const winui::DispatcherQueueTimer&) {
        if (auto surface = weak.lock()) answersTooLate(*surface);
      });
    }
    if (!s.offeredKeysTimer.isRunning()) {
      s.offeredKeysTimer.setInterval(inputMethodAnswerLimit);
      s.offeredKeysTimer.start();
    }
  }

  // The user's keys as the window would have read them without an input method.
  void typeKeys(Surface& s, std::deque<Surface::OfferedKey> keys) {
    auto window = s.window.lock();
    auto root = window && !window->isClosed() ? window->xamlRoot() : nullptr;
    for (const auto& k : keys)
      if (root && !k.taken) key(*root, k.event, k.pressed);
  }

  void keyAnswered(Surface& s, std::uint64_t id, bool taken) {
    if (inputMethodSilent.exchange(false)) inputMethodNotice("stage=input_method result=answers_again");
    auto it = std::find_if(s.offeredKeys.begin(), s.offeredKeys.end(), [id](const auto& k) { return k.id == id; });
    if (it == s.offeredKeys.end()) return;  // typed already when the answer was late
    it->answered = true;
    it->taken = taken;
    std::deque<Surface::OfferedKey> due;
    while (!s.offeredKeys.empty() && s.offeredKeys.front().answered) {
      due.push_back(s.offeredKeys.front());
      s.offeredKeys.pop_front();
    }
    if (s.offeredKeysTimer) s.offeredKeysTimer.stop();
    waitForAnswers(s);
    typeKeys(s, std::move(due));
  }

  void answersTooLate(Surface& s) {
    if (s.offeredKeys.empty()) return;
    if (!inputMethodSilent.exchange(true)) inputMethodNotice("stage=input_method result=no_answer");
    // Whatever was half typed stays the input method's: the box shows the keys from here on.
    dropComposition(s, false);
    auto keys = std::move(s.offeredKeys);
    s.offeredKeys.clear();
    for (auto& k : keys) k.taken = k.taken && k.answered;
    typeKeys(s, std::move(keys));
  }

  void commitText(Surface& s, winui::XamlRoot& root, const std::u16string& text) {
    if (auto box = composingBox(s, root)) {
      s.composing.reset();
      endComposition(*box, text);
      return;
    }
    winui::typeText(root, text);
  }

  void preeditText(Surface& s, winui::XamlRoot& root, const std::u16string& text, bool visible) {
    auto box = composingBox(s, root);
    if (!visible || text.empty()) {
      if (box) {
        s.composing.reset();
        endComposition(*box, u"");
      }
      return;
    }
    if (!box) {
      auto focused = root.focusedElement();
      if (!composesText(focused.get())) return;
      beginComposition(*focused);
      if (!isComposing(*focused)) return;
      s.composing = focused;
      box = focused;
    }
    updateComposition(*box, text);
    // The candidates go where the caret stands after this text, not where it stood before it.
    root.updateLayout();
    tellCaret(s, root);
  }

  // A key the input method gives back (one it held while composing, or one it made).
  void forwardedKey(winui::XamlRoot& root, std::uint32_t keycode, std::uint32_t state) {
    xcb_key_press_event_t event{};
    event.detail = static_cast<xcb_keycode_t>(keycode);
    event.state = static_cast<std::uint16_t>(state & 0xFFFF);
    key(root, event, (state & InputMethod::releaseMask) == 0);
  }

  // Work from the input method's thread for the window it follows.
  static void toInputMethodFocus(const std::weak_ptr<X11WindowHost>& weakHost,
                                 std::function<void(State&, Surface&, winui::XamlRoot&)> work) {
    auto host = weakHost.lock();
    if (!host) return;
    std::shared_ptr<Surface> surface;
    {
      std::lock_guard lock(host->state_->mutex);
      surface = host->state_->inputMethodFocus.lock();
    }
    if (!surface) return;
    std::weak_ptr<Surface> weakSurface = surface;
    surface->queue.tryEnqueue([weakHost, weakSurface, work = std::move(work)] {
      auto h = weakHost.lock();
      auto target = weakSurface.lock();
      if (!h || !target) return;
      auto window = target->window.lock();
      if (!window || window->isClosed()) return;
      if (auto root = window->xamlRoot()) work(*h->state_, *target, *root);
    });
  }

  static InputMethodEvents inputMethodEvents(const std::weak_ptr<X11WindowHost>& weakHost) {
    InputMethodEvents events;
    events.commit = [weakHost](std::u16string text) {
      toInputMethodFocus(weakHost, [text = std::move(text)](State& st, Surface& s, winui::XamlRoot& root) {
        st.commitText(s, root, text);
      });
    };
    events.preedit = [weakHost](std::u16string text, std::int32_t, bool visible) {
      toInputMethodFocus(weakHost, [text = std::move(text), visible](State& st, Surface& s, winui::XamlRoot& root) {
        st.preeditText(s, root, text, visible);
      });
    };
    events.forwardKey = [weakHost](std::uint32_t, std::uint32_t keycode, std::uint32_t state) {
      toInputMethodFocus(weakHost, [keycode, state](State& st, Surface&, winui::XamlRoot& root) {
        st.forwardedKey(root, keycode, state);
      });
    };
    return events;
  }

  void handle(Surface& s, xcb_generic_event_t* event, X11WindowHost& host) {
    auto window = s.window.lock();
    if (!window || window->isClosed()) return;
    auto root = window->xamlRoot();
    if (!root) return;
    bool redraw = true;
    switch (event->response_type & 0x7F) {
      case XCB_EXPOSE: {
        const auto* e = reinterpret_cast<xcb_expose_event_t*>(event);
        redraw = false;
        if (e->window != s.id) {
          for (auto& [key, p] : s.popups)
            if (p->id == e->window)
              paint(p->cairo, p->frame, p->place.width, p->place.height, {{e->x, e->y, e->width, e->height}});
          break;
        }
        if (s.frame.empty()) break;
        paint(s, {{e->x, e->y, e->width, e->height}});
        redraw = false;
        break;
      }
      case XCB_CONFIGURE_NOTIFY: {
        const auto* e = reinterpret_cast<xcb_configure_notify_event_t*>(event);
        s.width = e->width;
        s.height = e->height;
        if (s.cairo) cairo_xcb_surface_set_size(s.cairo, e->width, e->height);
        if (window->appWindow().size() != winui::SizeInt32{e->width, e->height})
          window->appWindow().resize({e->width, e->height});
        break;
      }
      case XCB_MAP_NOTIFY:
        if (s.minimized) {
          s.minimized = false;
          if (auto handle = wm::windowHandleOf(*window); handle && wm::isIconic(handle))
            wm::showWindow(handle, wm::ShowCommand::restore);
        }
        break;
      case XCB_MOTION_NOTIFY: {
        const auto* e = reinterpret_cast<xcb_motion_notify_event_t*>(event);
        const auto at = toLayout(e->event_x, e->event_y);
        winui::pointerMoved(*root, at);
        updateCursor(s, *root, at);
        break;
      }
      case XCB_ENTER_NOTIFY: {
        const auto* e = reinterpret_cast<xcb_enter_notify_event_t*>(event);
        const auto at = toLayout(e->event_x, e->event_y);
        winui::pointerMoved(*root, at);
        updateCursor(s, *root, at);
        break;
      }
      case XCB_LEAVE_NOTIFY:
        winui::pointerLeftWindow(*root);
        break;
      case XCB_BUTTON_PRESS: {
        const auto* e = reinterpret_cast<xcb_button_press_event_t*>(event);
        const auto at = toLayout(e->event_x, e->event_y);
        if (e->detail == 1 || e->detail == 3) {
          winui::pointerMoved(*root, at);
          if (e->detail == 1) focusUnder(*root, at);
          winui::pointerPressed(*root, at, e->detail == 3 ? winui::PointerButton::Right : winui::PointerButton::Left);
          // A press that moved the focus out of the composing box ends its composition.
          if (inputMethod) composingBox(s, *root);
        } else if (e->detail >= 4 && e->detail <= 7) {
          wheel(*root, at, e->detail);
        }
        break;
      }
      case XCB_BUTTON_RELEASE: {
        const auto* e = reinterpret_cast<xcb_button_release_event_t*>(event);
        if (e->detail == 1 || e->detail == 3) winui::pointerReleased(*root, toLayout(e->event_x, e->event_y));
        break;
      }
      case XCB_KEY_PRESS:
      case XCB_KEY_RELEASE: {
        const auto& e = *reinterpret_cast<xcb_key_press_event_t*>(event);
        const bool pressed = (event->response_type & 0x7F) == XCB_KEY_PRESS;
        if (!offerKey(s, *root, e, pressed, host.weak_from_this())) key(*root, e, pressed);
        break;
      }
      case XCB_FOCUS_IN:
        window->setActivationState(winui::WindowActivationState::PointerActivated);
        if (inputMethod) {
          {
            std::lock_guard lock(mutex);
            inputMethodFocus = s.shared_from_this();
          }
          inputMethod->focusIn();
          tellCaret(s, *root);
        }
        break;
      case XCB_FOCUS_OUT:
        if (reinterpret_cast<xcb_focus_out_event_t*>(event)->mode != XCB_NOTIFY_MODE_GRAB) {
          window->setActivationState(winui::WindowActivationState::Deactivated);
          if (inputMethod) {
            dropComposition(s, false);
            inputMethod->focusOut();
          }
        }
        break;
      case XCB_CLIENT_MESSAGE: {
        const auto* e = reinterpret_cast<xcb_client_message_event_t*>(event);
        if (e->type == wmProtocols && e->data.data32[0] == wmDeleteWindow) {
          // The window's native procedure decides what a close request does (the shell hides
          // its main window to the tray).
          if (auto handle = wm::windowHandleOf(*window)) wm::sendMessage(handle, wm::wmClose, 0, 0);
        }
        break;
      }
      default:
        redraw = false;
        break;
    }
    if (redraw) {
      s.drawForced = true;
      drawWhenChanged(s.shared_from_this());
    }
  }

  // The popup window's pointer events as the owner window would have had them.
  static void routeToOwner(xcb_generic_event_t* event, const PopupRoute& route) {
    switch (event->response_type & 0x7F) {
      case XCB_MOTION_NOTIFY:
      case XCB_BUTTON_PRESS:
      case XCB_BUTTON_RELEASE:
      case XCB_ENTER_NOTIFY:
      case XCB_LEAVE_NOTIFY: {
        // Button, motion and crossing events share this layout.
        auto* e = reinterpret_cast<xcb_button_press_event_t*>(event);
        e->event_x = static_cast<std::int16_t>(e->event_x + route.x);
        e->event_y = static_cast<std::int16_t>(e->event_y + route.y);
        e->event = route.owner->id;
        break;
      }
      case XCB_KEY_PRESS:
      case XCB_KEY_RELEASE:
        reinterpret_cast<xcb_key_press_event_t*>(event)->event = route.owner->id;
        break;
      default:
        break;
    }
  }

  // A keymap compiled on the event thread, waiting to be put in place on the UI thread in the
  // order of the key events around it.
  struct CompiledKeymap {
    xkb_keymap* map = nullptr;
    xkb_state* state = nullptr;
    CompiledKeymap(const CompiledKeymap&) = delete;
    CompiledKeymap& operator=(const CompiledKeymap&) = delete;
    CompiledKeymap(xkb_keymap* m, xkb_state* st) : map(m), state(st) {}
    ~CompiledKeymap() {
      if (state) xkb_state_unref(state);
      if (map) xkb_keymap_unref(map);
    }
  };

  // Takes the keymap in place of the one in use; a second surface's copy of the same change finds
  // it taken already.
  void install(CompiledKeymap& compiled) {
    if (!compiled.map) return;
    if (keyState) xkb_state_unref(keyState);
    if (keymap) xkb_keymap_unref(keymap);
    keymap = std::exchange(compiled.map, nullptr);
    keyState = std::exchange(compiled.state, nullptr);
  }

  // A layout switch (setxkbmap), a new keyboard, or a program that remaps a spare key to type a
  // character (as input tools do) changes the server's keymap: keys read after it must be read
  // through the new one, and keys read before it through the old one, so the new keymap is queued
  // behind the key events already on their way to the UI thread.
  void keyboardChanged(const xcb_generic_event_t* event, const std::weak_ptr<X11WindowHost>& weakHost) {
    const auto* notice = reinterpret_cast<const xcb_xkb_new_keyboard_notify_event_t*>(event);
    if (notice->deviceID != keyboardDevice) return;
    if (notice->xkbType != XCB_XKB_NEW_KEYBOARD_NOTIFY && notice->xkbType != XCB_XKB_MAP_NOTIFY) return;
    // A context of its own: the UI thread's keymap and compose state keep theirs, and xkbcommon's
    // objects are not to be used from two threads at once.
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!context) return;
    xkb_keymap* map = xkb_x11_keymap_new_from_device(context, connection, keyboardDevice, XKB_KEYMAP_COMPILE_NO_FLAGS);
    xkb_context_unref(context);
    if (!map) return;
    xkb_state* state = xkb_x11_state_new_from_device(map, connection, keyboardDevice);
    auto compiled = std::make_shared<CompiledKeymap>(map, state);
    if (!state) return;
    std::vector<std::shared_ptr<Surface>> targets;
    {
      std::lock_guard lock(mutex);
      for (const auto& [id, surface] : surfaces) targets.push_back(surface);
    }
    // Without a window no key is read, so there is no order to keep.
    if (targets.empty()) {
      install(*compiled);
      return;
    }
    for (const auto& surface : targets) {
      surface->queue.tryEnqueue([weakHost, compiled] {
        if (auto host = weakHost.lock()) host->state_->install(*compiled);
      });
    }
  }

  void readEvents(std::weak_ptr<X11WindowHost> weakHost) {
    while (!stopping) {
      while (EventPtr event{wake.poll()}) {
        xcb_window_t target = 0;
        switch (event->response_type & 0x7F) {
          case XCB_EXPOSE:
            target = reinterpret_cast<xcb_expose_event_t*>(event.get())->window;
            break;
          case XCB_CONFIGURE_NOTIFY:
            target = reinterpret_cast<xcb_configure_notify_event_t*>(event.get())->window;
            break;
          case XCB_MAP_NOTIFY:
            target = reinterpret_cast<xcb_map_notify_event_t*>(event.get())->window;
            break;
          case XCB_MOTION_NOTIFY:
          case XCB_BUTTON_PRESS:
          case XCB_BUTTON_RELEASE:
          case XCB_KEY_PRESS:
          case XCB_KEY_RELEASE:
          case XCB_ENTER_NOTIFY:
          case XCB_LEAVE_NOTIFY:
            target = reinterpret_cast<xcb_button_press_event_t*>(event.get())->event;
            break;
          case XCB_FOCUS_IN:
          case XCB_FOCUS_OUT:
            target = reinterpret_cast<xcb_focus_in_event_t*>(event.get())->event;
            break;
          case XCB_CLIENT_MESSAGE:
            target = reinterpret_cast<xcb_client_message_event_t*>(event.get())->window;
            break;
          default:
            if (xkbEvent != 0 && (event->response_type & 0x7F) == xkbEvent) keyboardChanged(event.get(), weakHost);
            break;
        }
        auto surface = target ? surfaceOf(target) : nullptr;
        if (!surface && target) {
          if (auto route = popupRouteOf(target)) {
            surface = route->owner;
            routeToOwner(event.get(), *route);
          }
        }
        if (!surface) continue;
        auto* raw = event.release();
        std::shared_ptr<xcb_generic_event_t> held(raw, EventFree{});
        surface->queue.tryEnqueue([weakHost, surface, held] {
          auto host = weakHost.lock();
          if (!host) return;
          host->state_->handle(*surface, held.get(), *host);
        });
      }
      if (xcb_connection_has_error(connection)) return;
      wake.wait();
    }
  }
};

X11WindowHost::X11WindowHost(std::unique_ptr<State> state) : state_(std::move(state)) {}

X11WindowHost::~X11WindowHost() = default;

std::shared_ptr<X11WindowHost> X11WindowHost::connect(const char* display) {
  auto screen = x11::connectScreen(display);
  if (!screen) return nullptr;
  auto state = std::make_unique<State>();
  State& s = *state;
  s.connection = screen->connection;
  s.root = screen->root;
  if (!s.wake.attach(s.connection, s.root)) return nullptr;
  for (auto it = xcb_setup_roots_iterator(xcb_get_setup(s.connection)); it.rem; xcb_screen_next(&it)) {
    if (it.data->root == s.root) s.screen = it.data;
  }
  if (!s.screen) return nullptr;
  s.wmProtocols = internAtom(s.connection, "WM_PROTOCOLS");
  s.wmDeleteWindow = internAtom(s.connection, "WM_DELETE_WINDOW");
  s.netWmName = internAtom(s.connection, "_NET_WM_NAME");
  s.utf8String = internAtom(s.connection, "UTF8_STRING");
  s.netWmPid = internAtom(s.connection, "_NET_WM_PID");
  s.wmChangeState = internAtom(s.connection, "WM_CHANGE_STATE");
  s.netActiveWindow = internAtom(s.connection, "_NET_ACTIVE_WINDOW");
  s.netSupportingWmCheck = internAtom(s.connection, "_NET_SUPPORTING_WM_CHECK");
  s.netWmIcon = internAtom(s.connection, "_NET_WM_ICON");
  s.netWmWindowType = internAtom(s.connection, "_NET_WM_WINDOW_TYPE");
  s.typePopupMenu = internAtom(s.connection, "_NET_WM_WINDOW_TYPE_POPUP_MENU");
  s.typeDropdownMenu = internAtom(s.connection, "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU");
  s.typeTooltip = internAtom(s.connection, "_NET_WM_WINDOW_TYPE_TOOLTIP");

  if (ReplyPtr<xcb_xfixes_query_version_reply_t> fixes(
          xcb_xfixes_query_version_reply(s.connection, xcb_xfixes_query_version(s.connection, 5, 0), nullptr));
      fixes && fixes->major_version >= 2)
    s.inputShapes = true;
  s.dpi = screenDpi(s.connection, *s.screen);
  s.scale = scaleForDpi(s.dpi);

  // Keys through the server's XKB keymap; composing with the locale's table when there is one.
  s.xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (s.xkb &&
      xkb_x11_setup_xkb_extension(s.connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                  XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr) == 1) {
    s.keyboardDevice = xkb_x11_get_core_keyboard_device_id(s.connection);
    if (s.keyboardDevice >= 0) {
      s.keymap = xkb_x11_keymap_new_from_device(s.xkb, s.connection, s.keyboardDevice, XKB_KEYMAP_COMPILE_NO_FLAGS);
      if (s.keymap) s.keyState = xkb_x11_state_new_from_device(s.keymap, s.connection, s.keyboardDevice);
      // Follow the server's keymap from now on: a layout switch or a remapped key arrives as one
      // of these notices before the keys it concerns.
      if (const xcb_query_extension_reply_t* extension = xcb_get_extension_data(s.connection, &xcb_xkb_id);
          extension && extension->present) {
        constexpr std::uint16_t notices = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
        constexpr std::uint16_t mapParts =
            XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS | XCB_XKB_MAP_PART_MODIFIER_MAP |
            XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS | XCB_XKB_MAP_PART_KEY_ACTIONS | XCB_XKB_MAP_PART_VIRTUAL_MODS |
            XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
        xcb_xkb_select_events_details_t details{};
        details.affectNewKeyboard = XCB_XKB_NKN_DETAIL_KEYCODES;
        details.newKeyboardDetails = XCB_XKB_NKN_DETAIL_KEYCODES;
        xcb_xkb_select_events_aux(s.connection, static_cast<xcb_xkb_device_spec_t>(s.keyboardDevice), notices, 0, 0,
                                  mapParts, mapParts, &details);
        xcb_flush(s.connection);
        s.xkbEvent = extension->first_event;
      }
    }
    const char* locale = std::setlocale(LC_CTYPE, nullptr);
    const char* names[] = {std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"), locale};
    for (const char* name : names) {
      if (!name || !*name || std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0) continue;
      s.composeTable = xkb_compose_table_new_from_locale(s.xkb, name, XKB_COMPOSE_COMPILE_NO_FLAGS);
      if (s.composeTable) break;
    }
    if (!s.composeTable)
      s.composeTable = xkb_compose_table_new_from_locale(s.xkb, "en_US.UTF-8", XKB_COMPOSE_COMPILE_NO_FLAGS);
    if (s.composeTable) s.compose = xkb_compose_state_new(s.composeTable, XKB_COMPOSE_STATE_NO_FLAGS);
  }

  auto host = std::make_shared<X11WindowHost>(std::move(state));
  std::weak_ptr<X11WindowHost> weak = host;
  // The desktop's input method, when one serves this display: keys reach it before the windows.
  if (auto address = inputMethodBusAddress(display))
    host->state_->inputMethod = InputMethod::connect(*address, State::inputMethodEvents(weak));
  if (!host->state_->inputMethod) {
    const char* modifiers = std::getenv("XMODIFIERS");
    inputMethodNotice(std::string("stage=input_method result=none") +
                      (modifiers && *modifiers ? " xim=not_served" : ""));
  }
  host->state_->events = std::thread([raw = host->state_.get(), weak] { raw->readEvents(weak); });
  return host;
}

void X11WindowHost::windowShown(winui::Window& window) {
  auto s = state_->surfaceOf(window);
  if (!s) {
    s = state_->create(window);
    // Whatever the queue ran, the windows show it before the thread waits again.
    std::weak_ptr<X11WindowHost> weak = weak_from_this();
    winui::setBeforeWaitObserverOfCurrentQueue([weak] {
      if (auto host = weak.lock()) host->drawWhatChanged();
    });
  }
  if (s->minimized) return;
  state_->map(*s, window);
  state_->draw(*s);
}

void X11WindowHost::windowHidden(winui::Window& window) {
  if (auto s = state_->surfaceOf(window)) state_->unmap(*s);
}

void X11WindowHost::windowChanged(winui::Window& window) {
  auto s = state_->surfaceOf(window);
  if (!s) return;
  State& st = *state_;
  st.setTitle(*s, window.title());
  const auto size = window.appWindow().size();
  const auto position = window.appWindow().position();
  const std::uint32_t values[] = {static_cast<std::uint32_t>(position.x), static_cast<std::uint32_t>(position.y),
                                  static_cast<std::uint32_t>(std::max(1, size.width)),
                                  static_cast<std::uint32_t>(std::max(1, size.height))};
  xcb_configure_window(st.connection, s->id,
                       XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                       values);
  xcb_flush(st.connection);
}

void X11WindowHost::windowMinimized(winui::Window& window, bool minimized) {
  auto s = state_->surfaceOf(window);
  if (!s || s->minimized == minimized) return;
  State& st = *state_;
  s->minimized = minimized;
  if (minimized) {
    st.dropPopups(*s);
    st.publish(*s);
  }
  if (!minimized) {
    s->mapped = false;
    st.map(*s, window);
    st.draw(*s);
    return;
  }
  if (st.windowManagerRuns()) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = s->id;
    message.type = st.wmChangeState;
    message.data.data32[0] = XCB_ICCCM_WM_STATE_ICONIC;
    xcb_send_event(st.connection, 0, st.root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(st.connection);
  } else {
    st.unmap(*s);
  }
}

void X11WindowHost::windowClosed(winui::Window& window) {
  if (auto s = state_->surfaceOf(window)) state_->destroy(s);
}

std::size_t X11WindowHost::drawChanged() {
  std::size_t sent = 0;
  for (auto& s : state_->surfacesOfThisThread()) sent += state_->draw(*s);
  return sent;
}

std::size_t X11WindowHost::drawWhatChanged() {
  std::size_t sent = 0;
  for (auto& s : state_->surfacesOfThisThread()) sent += state_->drawWhenChanged(s);
  return sent;
}

std::uint32_t X11WindowHost::xWindowOf(const winui::Window& window) const {
  auto s = state_->surfaceOf(window);
  return s ? s->id : 0;
}

void X11WindowHost::publishAccessibility(std::shared_ptr<AccessibilityPublisher> publisher) {
  state_->publisher = std::move(publisher);
}

bool X11WindowHost::inputMethodReady() const noexcept { return state_->inputMethod && state_->inputMethod->ready(); }

std::size_t X11WindowHost::keysAwaitingInputMethod() const {
  std::size_t waiting = 0;
  for (const auto& s : state_->surfacesOfThisThread())
    for (const auto& k : s->offeredKeys) waiting += k.answered ? 0 : 1;
  return waiting;
}

std::uint32_t X11WindowHost::dpi() const noexcept { return state_->dpi; }
double X11WindowHost::scale() const noexcept { return state_->scale; }

void X11WindowHost::sync() {
  ReplyPtr<xcb_get_input_focus_reply_t> reply(
      xcb_get_input_focus_reply(state_->connection, xcb_get_input_focus(state_->connection), nullptr));
}

namespace {
struct Choice {
  std::mutex mutex;
  bool decided = false;
  std::shared_ptr<X11WindowHost> chosen;
  bool publishes = false;
};
Choice& choice() {
  static Choice* c = new Choice;  // outlives every static that might ask at exit
  return *c;
}
}  // namespace

UiBackend chooseUiBackend() {
  auto& c = choice();
  std::lock_guard lock(c.mutex);
  if (!c.decided) {
    c.decided = true;
    c.chosen = X11WindowHost::connect();
    if (c.chosen) {
      // Our windows' elements on the desktop's accessibility bus when one answers.
      auto publisher = AccessibilityPublisher::forProcess(uia::AtspiBus::connect(std::chrono::milliseconds(1500)),
                                                          program_invocation_short_name);
      c.publishes = publisher != nullptr;
      c.chosen->publishAccessibility(std::move(publisher));
      winui::setWindowHost(c.chosen);
      // The tray and its menu on the same desktop; without a session bus they stay as they are.
      if (auto area = X11NotificationArea::connect()) winmsg::setNotificationAreaHost(std::move(area));
      // Our floating native windows (the widget's surface) on the same display.
      if (auto floating = X11FloatingWindows::connect()) winmsg::setNativeWindowHost(std::move(floating));
    }
  }
  return c.chosen ? UiBackend::x11 : UiBackend::headless;
}

bool uiBackendPublishesAccessibility() {
  auto& c = choice();
  std::lock_guard lock(c.mutex);
  return c.publishes;
}

ScopedX11WindowHost::ScopedX11WindowHost(std::shared_ptr<X11WindowHost> host) : previous_(winui::windowHost()) {
  winui::setWindowHost(std::move(host));
}

ScopedX11WindowHost::~ScopedX11WindowHost() { winui::setWindowHost(std::move(previous_)); }

}  // namespace murmurquill::platform::xdisplay
