#pragma once
// Internal to the X window host: the state its files share, one shown window and its popups.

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
#include "platform/xdisplay/SharedDisplay.h"
#include "platform/xdisplay/WindowIcon.h"

namespace murmurquill::platform::xdisplay {

namespace wm = platform::winmsg;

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
  // The window manager took the minimised window off the screen (the server unmapped it). One
  // that has no minimised state (sway) leaves it there: it goes on drawing, and the user's click
  // on it brings it back. (A focus that stays on it or comes back is no such request: the
  // compositor hands it back at once after the request to minimise.)
  bool iconified = false;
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
  // The connection and its event thread, which the floating windows may share; this host's
  // reader there.
  std::shared_ptr<SharedDisplay> display;
  std::uint64_t reader = 0;
  // Our windows' elements on the accessibility bus; null: not published.
  std::shared_ptr<AccessibilityPublisher> publisher;
  // The desktop's input method; null: keys are read here alone.
  std::shared_ptr<InputMethod> inputMethod;
  // The input method left a key unanswered past the limit: keys go straight to the windows until
  // it answers again.
  std::atomic<bool> inputMethodSilent{false};
  // The window whose focus the input method follows (guarded by `mutex`).
  std::weak_ptr<Surface> inputMethodFocus;

  ~State();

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

  xcb_cursor_t cursor(std::uint16_t glyph);
  void setTitle(const Surface& s, const std::u16string& title);
  void setSizeLimits(const Surface& s, winui::Window& window);
  std::shared_ptr<Surface> create(winui::Window& window);
  void map(Surface& s, winui::Window& window);
  void focus(const Surface& s);
  void unmap(Surface& s);
  // A window not on the screen keeps no picture (a main window's is megabytes, and one closed
  // to the tray or minimised stays away for the day): the drawing that brings it back sends
  // every pixel anyway.
  static void dropPicture(Surface& s) {
    std::vector<std::uint32_t>().swap(s.frame);
    s.frameWidth = s.frameHeight = 0;
  }
  // The minimised window is back on the screen or wanted there: its procedure restores it.
  void restoreMinimized(Surface& s, winui::Window& window);
  void destroy(const std::shared_ptr<Surface>& s);
  void paint(Surface& s, const std::vector<PixelRect>& rects);
  void paint(cairo_surface_t* target, std::vector<std::uint32_t>& frame, int width, int height,
             const std::vector<PixelRect>& rects);

  // --- popups in windows of their own ---

  std::pair<int, int> screenOrigin(const Surface& s);
  std::shared_ptr<PopupWindow> createPopup(Surface& owner, const std::shared_ptr<winui::Popup>& popup);
  void destroyPopup(Surface& owner, const PopupWindow& p);
  void dropPopups(Surface& s);
  void placePopups(Surface& s, winui::XamlRoot& xamlRoot);
  std::vector<std::shared_ptr<Surface>> surfacesOfThisThread();
  std::size_t drawWhenChanged(const std::shared_ptr<Surface>& s);
  std::size_t draw(Surface& s);

  // --- the accessibility bus ---

  void publishWhenDue(const std::shared_ptr<Surface>& s);
  void publish(Surface& s);

  // --- input, on the window's thread ---

  winui::Point toLayout(std::int16_t x, std::int16_t y) const { return {x / scale, y / scale}; }

  void updateCursor(Surface& s, winui::XamlRoot& root, winui::Point at);
  void focusUnder(winui::XamlRoot& root, winui::Point at);
  void wheel(winui::XamlRoot& root, winui::Point at, int button, bool shift);
  void key(winui::XamlRoot& root, const xcb_key_press_event_t& event, bool pressed);

  // --- the desktop's input method, on the window's thread ---

  static bool composesText(const winui::UIElement* e);
  static void beginComposition(winui::UIElement& box);
  static bool isComposing(winui::UIElement& box);
  static void updateComposition(winui::UIElement& box, std::u16string_view text);
  static void endComposition(winui::UIElement& box, std::u16string_view committed);
  void dropComposition(Surface& s, bool resetInputMethod);
  std::shared_ptr<winui::UIElement> composingBox(Surface& s, winui::XamlRoot& root);
  void tellCaret(Surface& s, winui::XamlRoot& root);

  bool offerKey(Surface& s, winui::XamlRoot& root, const xcb_key_press_event_t& event, bool pressed,
                const std::weak_ptr<X11WindowHost>& weakHost);
  void waitForAnswers(Surface& s);
  void typeKeys(Surface& s, std::deque<Surface::OfferedKey> keys);
  void keyAnswered(Surface& s, std::uint64_t id, bool taken);
  void answersTooLate(Surface& s);
  void commitText(Surface& s, winui::XamlRoot& root, const std::u16string& text);
  void preeditText(Surface& s, winui::XamlRoot& root, const std::u16string& text, bool visible);
  void forwardedKey(winui::XamlRoot& root, std::uint32_t keycode, std::uint32_t state);

  static void toInputMethodFocus(const std::weak_ptr<X11WindowHost>& weakHost,
                                 std::function<void(State&, Surface&, winui::XamlRoot&)> work);
  static InputMethodEvents inputMethodEvents(const std::weak_ptr<X11WindowHost>& weakHost);
  void handle(Surface& s, xcb_generic_event_t* event, X11WindowHost& host);
  static void routeToOwner(xcb_generic_event_t* event, const PopupRoute& route);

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
  void install(CompiledKeymap& compiled);
  void keyboardChanged(const xcb_generic_event_t* event, const std::weak_ptr<X11WindowHost>& weakHost);
  // On the event thread: the event, when it concerns one of our windows, goes to its thread.
  void dispatch(const xcb_generic_event_t* event, const std::weak_ptr<X11WindowHost>& weakHost);
};

}  // namespace murmurquill::platform::xdisplay
