#include "platform/input/X11Windows.h"

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>
#include <xcb/xcb_icccm.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/input/Desktop.h"
#include "platform/input/DesktopWindowSource.h"
#include "platform/input/X11RootEvents.h"
#include "platform/winmsg/NativeWindows.h"
#include "platform/x11/XcbConnection.h"

namespace murmurquill::platform::input {

// One connection per direction: a query from any thread waits for its reply on `query`; the
// changes are watched on the display's event connection (X11RootEvents.h), whose thread the
// keyboard's raw events share, and the watch's own reads are made on that thread.
struct X11Connection {
  xcb_connection_t* connection = nullptr;
  bool owned = false;  // the event connection is the shared object's to close
  xcb_ewmh_connection_t ewmh{};
  bool ewmhReady = false;
  int screenNumber = 0;
  xcb_window_t root = 0;

  X11Connection() = default;
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;
  ~X11Connection() {
    if (ewmhReady) xcb_ewmh_connection_wipe(&ewmh);
    if (connection && owned) xcb_disconnect(connection);
  }

  bool open(const char* name) {
    const auto screen = x11::connectScreen(name);
    if (!screen) return false;
    owned = true;
    return adopt(screen->connection, screen->screenNumber, screen->root);
  }

  bool adopt(xcb_connection_t* shared, int screen, xcb_window_t rootWindow) {
    connection = shared;
    screenNumber = screen;
    root = rootWindow;
    xcb_intern_atom_cookie_t* cookies = xcb_ewmh_init_atoms(connection, &ewmh);
    if (!cookies || !xcb_ewmh_init_atoms_replies(&ewmh, cookies, nullptr)) return false;
    ewmhReady = true;
    return true;
  }

  bool exists(WindowHandle window) {
    if (window == 0 || window > 0xFFFFFFFFu) return false;
    auto* reply = xcb_get_window_attributes_reply(
        connection, xcb_get_window_attributes(connection, static_cast<xcb_window_t>(window)), nullptr);
    const bool found = reply != nullptr;
    std::free(reply);
    return found;
  }

  // A window manager announces itself with _NET_SUPPORTING_WM_CHECK on the root, naming a window
  // of its own that names itself back; a stale property left by one that ended does not count.
  bool windowManagerRuns() {
    xcb_window_t check = 0;
    if (!xcb_ewmh_get_supporting_wm_check_reply(&ewmh, xcb_ewmh_get_supporting_wm_check(&ewmh, root), &check,
                                                nullptr)) {
      return false;
    }
    xcb_window_t self = 0;
    return check != 0 &&
           xcb_ewmh_get_supporting_wm_check_reply(&ewmh, xcb_ewmh_get_supporting_wm_check(&ewmh, check), &self,
                                                  nullptr) &&
           self == check;
  }

  // The top-level window (a child of the root) that holds `window`; 0 for the root or none.
  WindowHandle topLevelOf(xcb_window_t window) {
    for (int depth = 0; window != 0 && window != root && depth < 64; ++depth) {
      auto* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr);
      if (!tree) return 0;
      const xcb_window_t parent = tree->parent;
      std::free(tree);
      if (parent == root) return window;
      window = parent;
    }
    return 0;
  }

  // Without a window manager nobody keeps _NET_ACTIVE_WINDOW: the window with the keyboard focus
  // is the one in front.
  WindowHandle focusWindow() {
    auto* reply = xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
    if (!reply) return 0;
    const xcb_window_t focus = reply->focus;
    std::free(reply);
    if (focus == XCB_NONE || focus == XCB_INPUT_FOCUS_POINTER_ROOT) return 0;
    return topLevelOf(focus);
  }

  WindowHandle activeWindow() {
    if (!windowManagerRuns()) return focusWindow();
    xcb_window_t window = 0;
    if (!xcb_ewmh_get_active_window_reply(&ewmh, xcb_ewmh_get_active_window(&ewmh, screenNumber), &window, nullptr)) {
      return 0;
    }
    return exists(window) ? window : 0;
  }
};

// The application's own windows go by their own handles (platform/winmsg) above this layer; the
// server knows them by their X ids.
WindowHandle toDisplay(WindowHandle window) {
  const std::uint64_t id = winmsg::displayWindowId(window);
  return id != 0 ? id : window;
}

WindowHandle fromDisplay(WindowHandle window) {
  const WindowHandle own = window != 0 ? winmsg::windowOfDisplayId(window) : 0;
  return own != 0 ? own : window;
}

struct X11Display::Impl {
  X11Connection query;
  std::shared_ptr<X11RootEvents> events;
  X11Connection watch;  // on the events' connection
  // The query connection's parts, as the queries use them.
  xcb_connection_t* connection = nullptr;
  xcb_ewmh_connection_t& ewmh = query.ewmh;
  int screenNumber = 0;
  std::mutex listenerMutex;
  std::function<void(WindowHandle)> listener;
  // The active window last told, first read by `connect` after the root's property changes were
  // selected, so that no change after it goes unseen; then the event thread's.
  std::mutex watchMutex;
  std::optional<WindowHandle> last;
  bool activeChanged = false;
  std::unique_ptr<X11RootEvents::Subscription> watching;  // first to go: no call runs after

  static xcb_window_t id(WindowHandle window) { return static_cast<xcb_window_t>(toDisplay(window)); }

  bool exists(WindowHandle window) { return query.exists(toDisplay(window)); }
  WindowHandle activeWindow() { return fromDisplay(query.activeWindow()); }

  // Event thread: only _NET_ACTIVE_WINDOW changes matter.
  void onEvent(const xcb_generic_event_t& event) {
    if ((event.response_type & 0x7F) != XCB_PROPERTY_NOTIFY) return;
    const auto& notify = reinterpret_cast<const xcb_property_notify_event_t&>(event);
    if (notify.window != watch.root || notify.atom != watch.ewmh._NET_ACTIVE_WINDOW) return;
    std::lock_guard lock(watchMutex);
    activeChanged = true;
  }

  // Event thread, after each batch of events: reads the active window once for all the changes
  // the batch brought, and tells the listener when it differs from the last one told. Before the
  // first reading a change waits for it (`connect` then looks again).
  void settled() {
    {
      std::lock_guard lock(watchMutex);
      if (!last || !activeChanged) return;
      activeChanged = false;
    }
    const WindowHandle now = fromDisplay(watch.activeWindow());
    {
      std::lock_guard lock(watchMutex);
      if (now == *last) return;
      last = now;
    }
    std::function<void(WindowHandle)> call;
    {
      std::lock_guard lock(listenerMutex);
      call = listener;
    }
    if (call) call(now);
  }
};

X11Display::X11Display(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
X11Display::~X11Display() = default;

std::shared_ptr<X11Display> X11Display::connect() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return nullptr;
  auto impl = std::make_unique<Impl>();
  if (!impl->query.open(name)) return nullptr;
  impl->events = X11RootEvents::forDisplay(name);
  if (!impl->events) return nullptr;
  if (!impl->watch.adopt(impl->events->connection(), impl->events->screenNumber(), impl->events->root())) {
    return nullptr;
  }
  impl->connection = impl->query.connection;
  impl->screenNumber = impl->query.screenNumber;
  Impl* raw = impl.get();
  impl->watching = impl->events->subscribe(
      {[raw](const xcb_generic_event_t& event) { raw->onEvent(event); }, [raw] { raw->settled(); }});
  const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_change_window_attributes(impl->watch.connection, impl->watch.root, XCB_CW_EVENT_MASK, &mask);
  xcb_flush(impl->watch.connection);
  if (xcb_connection_has_error(impl->watch.connection)) return nullptr;
  const WindowHandle initial = fromDisplay(impl->watch.activeWindow());
  bool changedMeanwhile = false;
  {
    std::lock_guard lock(impl->watchMutex);
    impl->last = initial;
    changedMeanwhile = impl->activeChanged;
  }
  // A change the event thread saw before the reading above is looked at again there.
  if (changedMeanwhile) impl->events->nudge();
  return std::make_shared<X11Display>(std::move(impl));
}

namespace {

struct SourceSlot {
  std::mutex mutex;
  std::shared_ptr<DesktopWindowSource> source;
};

SourceSlot& sourceSlot() {
  static SourceSlot* slot = new SourceSlot;  // asked by event threads up to process exit
  return *slot;
}

// The source that answers for `window`, when it is one of a source's handles.
std::shared_ptr<DesktopWindowSource> sourceOf(WindowHandle window) {
  return isDesktopSourceWindow(window) ? desktopWindowSource() : nullptr;
}

// An X window in front wins; with none (a native Wayland window has the keyboard, and XWayland
// then names no active window) the source's active window is the foreground.
WindowHandle foregroundOf(WindowHandle xActive) {
  if (xActive != 0) return xActive;
  auto source = desktopWindowSource();
  return source ? source->activeWindow() : 0;
}

}  // namespace

std::shared_ptr<DesktopWindowSource> desktopWindowSource() {
  auto& slot = sourceSlot();
  std::lock_guard lock(slot.mutex);
  return slot.source;
}

void setDesktopWindowSource(std::shared_ptr<DesktopWindowSource> source) {
  std::shared_ptr<DesktopWindowSource> previous;
  {
    auto& slot = sourceSlot();
    std::lock_guard lock(slot.mutex);
    previous = std::exchange(slot.source, source);
  }
  if (previous) previous->setActiveChangeListener({});
  if (source) {
    source->setActiveChangeListener([] {
      if (auto display = activeX11Display()) detail::reportForegroundChange(display->activeWindow());
    });
  }
}

WindowHandle X11Display::activeWindow() { return foregroundOf(impl_->activeWindow()); }

bool X11Display::exists(WindowHandle window) {
  if (isDesktopSourceWindow(window)) {
    auto source = sourceOf(window);
    return source && source->exists(window);
  }
  return impl_->exists(window);
}

std::optional<std::uint32_t> X11Display::processId(WindowHandle window) {
  if (auto source = sourceOf(window)) return source->processId(window);
  if (!exists(window)) return std::nullopt;
  std::uint32_t pid = 0;
  if (!xcb_ewmh_get_wm_pid_reply(&impl_->ewmh, xcb_ewmh_get_wm_pid(&impl_->ewmh, Impl::id(window)), &pid, nullptr)) {
    return std::nullopt;
  }
  return pid;
}

std::string X11Display::className(WindowHandle window) {
  if (auto source = sourceOf(window)) return source->className(window);
  if (!exists(window)) return {};
  xcb_icccm_get_wm_class_reply_t reply;
  if (!xcb_icccm_get_wm_class_reply(impl_->connection, xcb_icccm_get_wm_class(impl_->connection, Impl::id(window)),
                                    &reply, nullptr)) {
    return {};
  }
  std::string name = reply.class_name ? reply.class_name : "";
  xcb_icccm_get_wm_class_reply_wipe(&reply);
  return name;
}

std::optional<std::string> X11Display::title(WindowHandle window) {
  if (auto source = sourceOf(window)) return source->title(window);
  if (!exists(window)) return std::nullopt;
  xcb_ewmh_get_utf8_strings_reply_t utf8;
  if (xcb_ewmh_get_wm_name_reply(&impl_->ewmh, xcb_ewmh_get_wm_name(&impl_->ewmh, Impl::id(window)), &utf8, nullptr)) {
    std::string text(utf8.strings, utf8.strings_len);
    xcb_ewmh_get_utf8_strings_reply_wipe(&utf8);
    return text;
  }
  xcb_icccm_get_text_property_reply_t legacy;
  if (xcb_icccm_get_text_property_reply(impl_->connection, xcb_icccm_get_wm_name(impl_->connection, Impl::id(window)),
                                        &legacy, nullptr)) {
    std::string text(legacy.name, legacy.name_len);
    xcb_icccm_get_text_property_reply_wipe(&legacy);
    return text;
  }
  return std::string();
}

bool X11Display::isViewable(WindowHandle window) {
  if (auto source = sourceOf(window)) return source->exists(window) && !source->isHidden(window);
  window = toDisplay(window);
  if (window == 0 || window > 0xFFFFFFFFu) return false;
  auto* reply = xcb_get_window_attributes_reply(
      impl_->connection, xcb_get_window_attributes(impl_->connection, Impl::id(window)), nullptr);
  const bool viewable = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
  std::free(reply);
  return viewable;
}

bool X11Display::isHidden(WindowHandle window) {
  if (auto source = sourceOf(window)) return source->isHidden(window);
  if (!exists(window)) return false;
  xcb_ewmh_get_atoms_reply_t states;
  if (!xcb_ewmh_get_wm_state_reply(&impl_->ewmh, xcb_ewmh_get_wm_state(&impl_->ewmh, Impl::id(window)), &states,
                                   nullptr)) {
    return false;
  }
  bool hidden = false;
  for (std::uint32_t i = 0; i < states.atoms_len; ++i)
    hidden = hidden || states.atoms[i] == impl_->ewmh._NET_WM_STATE_HIDDEN;
  xcb_ewmh_get_atoms_reply_wipe(&states);
  return hidden;
}

void X11Display::activate(WindowHandle window) {
  if (auto source = sourceOf(window)) {
    source->activate(window);
    return;
  }
  // As a pager asks: a window manager honours that source without its focus-stealing rules.
  xcb_ewmh_request_change_active_window(&impl_->ewmh, impl_->screenNumber, Impl::id(window),
                                        XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER, XCB_CURRENT_TIME, XCB_WINDOW_NONE);
  if (!impl_->query.windowManagerRuns()) {
    // Nobody else will: the keyboard focus a window manager hands over, then the property, whose
    // change tells the watchers, who then find the focus already moved.
    if (exists(window)) {
      xcb_set_input_focus(impl_->connection, XCB_INPUT_FOCUS_POINTER_ROOT, Impl::id(window), XCB_CURRENT_TIME);
    }
    xcb_ewmh_set_active_window(&impl_->ewmh, impl_->screenNumber, Impl::id(window));
  }
  xcb_flush(impl_->connection);
}

std::optional<bool> X11Display::pointerButtonDown(std::uint32_t key) {
  std::uint16_t mask = 0;
  switch (key) {
    case vk::lButton:
      mask = XCB_BUTTON_MASK_1;
      break;
    case vk::mButton:
      mask = XCB_BUTTON_MASK_2;
      break;
    case vk::rButton:
      mask = XCB_BUTTON_MASK_3;
      break;
    default:
      return std::nullopt;
  }
  auto* reply =
      xcb_query_pointer_reply(impl_->connection, xcb_query_pointer(impl_->connection, impl_->query.root), nullptr);
  if (!reply) return std::nullopt;
  const bool down = (reply->mask & mask) != 0;
  std::free(reply);
  return down;
}

void X11Display::setForegroundListener(std::function<void(WindowHandle)> listener) {
  std::lock_guard lock(impl_->listenerMutex);
  impl_->listener = std::move(listener);
}

namespace {

struct Choice {
  std::mutex mutex;
  bool decided = false;
  std::shared_ptr<X11Display> chosen;
  std::shared_ptr<X11Display> scoped;
};

Choice& choice() {
  static Choice* c = new Choice;  // outlives every static that might ask at exit
  return *c;
}

void listenFor(const std::shared_ptr<X11Display>& display) {
  if (display) {
    display->setForegroundListener([](WindowHandle window) { detail::reportForegroundChange(foregroundOf(window)); });
  }
}

}  // namespace

WindowBackend chooseWindowBackend() {
  auto& c = choice();
  std::lock_guard lock(c.mutex);
  if (!c.decided) {
    c.decided = true;
    c.chosen = X11Display::connect();
    if (!c.scoped) listenFor(c.chosen);
  }
  return c.chosen ? WindowBackend::x11 : WindowBackend::scripted;
}

WindowBackend currentWindowBackend() {
  auto& c = choice();
  std::lock_guard lock(c.mutex);
  return c.chosen ? WindowBackend::x11 : WindowBackend::scripted;
}

std::shared_ptr<X11Display> activeX11Display() {
  auto& c = choice();
  std::lock_guard lock(c.mutex);
  return c.scoped ? c.scoped : c.chosen;
}

ScopedX11Display::ScopedX11Display(std::shared_ptr<X11Display> display) : display_(std::move(display)) {
  auto& c = choice();
  std::lock_guard lock(c.mutex);
  previous_ = c.scoped;
  if (auto outgoing = previous_ ? previous_ : c.chosen) outgoing->setForegroundListener({});
  c.scoped = display_;
  listenFor(display_);
}

ScopedX11Display::~ScopedX11Display() {
  auto& c = choice();
  std::lock_guard lock(c.mutex);
  if (display_) display_->setForegroundListener({});
  c.scoped = previous_;
  listenFor(previous_ ? previous_ : c.chosen);
}

}  // namespace murmurquill::platform::input
