/*
 * Connects the toolkit's windows to an X server: a window gets its X surface when it is first
 * shown, and later changes, hiding, minimizing and closing are passed on to that surface. All of
 * it works on one State, which holds the shared connection, the surfaces, the keyboard and the
 * input method. Events come in through a reader on the shared display and go to State's dispatch,
 * while drawing goes out when a window is shown and again before a UI thread's queue waits.
 * chooseUiBackend makes the host once per process and installs it, and falls back to headless when
 * no display can be used.
 */
#include "platform/xdisplay/X11WindowHost.h"

#include "platform/xdisplay/X11WindowHostState.h"

namespace murmurquill::platform::xdisplay {
namespace {

// Waits for the server's answer on each call. The 0 asks the server to create a name it does not
// know yet, so XCB_ATOM_NONE comes back only when the request itself fails.
xcb_atom_t internAtom(xcb_connection_t* c, std::string_view name) {
  ReplyPtr<xcb_intern_atom_reply_t> reply(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

}  // namespace

// Also runs for a State that connectTo gives up on halfway, so whatever may not have been made yet
// is checked before it is released.
X11WindowHost::State::~State() {
  // Its thread and the event thread's reader post to the windows' queues: gone before the
  // windows are.
  inputMethod.reset();
  // The reader calls dispatch through a raw pointer to this State, so it has to be gone before the
  // surfaces below are taken apart.
  if (display && reader != 0) display->removeReader(reader);
  // The connection may outlive this host (the floating windows share it): what the host made on
  // the server goes with the host.
  for (auto& [id, s] : surfaces) {
    // A key of 0 means the window was never published.
    if (publisher && s->accessibleKey != 0) publisher->remove(s->accessibleKey);
    // The cairo surfaces draw on the X windows, so each is released before its window is
    // destroyed.
    if (s->cairo) cairo_surface_destroy(s->cairo);
    for (auto& [key, p] : s->popups) {
      if (p->cairo) cairo_surface_destroy(p->cairo);
      xcb_destroy_window(connection, p->id);
    }
    xcb_destroy_window(connection, id);
  }
  // After the last surface that used the device: finishing it ends its work on the connection, and
  // destroying it then drops the reference held here.
  if (cairoDevice) {
    cairo_device_finish(cairoDevice);
    cairo_device_destroy(cairoDevice);
  }
  for (const auto& [glyph, cursor] : cursors) xcb_free_cursor(connection, cursor);
  if (cursorFont) xcb_close_font(connection, cursorFont);
  // Released in the reverse of the order they were made: states before the table and keymap they
  // were built from, the context last.
  if (compose) xkb_compose_state_unref(compose);
  if (composeTable) xkb_compose_table_unref(composeTable);
  if (keyState) xkb_state_unref(keyState);
  if (keymap) xkb_keymap_unref(keymap);
  if (xkb) xkb_context_unref(xkb);
  // xcb buffers requests, and the shared connection may stay open and quiet, so without this the
  // destroyed windows could remain on the screen.
  if (connection) xcb_flush(connection);
}

X11WindowHost::X11WindowHost(std::unique_ptr<State> state) : state_(std::move(state)) {}

// Defined here, where State is a complete type, which the unique_ptr needs to delete it.
X11WindowHost::~X11WindowHost() = default;

// A display that cannot be reached gives a null host, by way of connectTo's check.
std::shared_ptr<X11WindowHost> X11WindowHost::connect(const char* display) {
  return connectTo(SharedDisplay::connect(display));
}

// Gives null without a display or a matching screen. Missing keyboard support, compose tables or
// input method are not fatal: the host is still made, with those parts empty.
std::shared_ptr<X11WindowHost> X11WindowHost::connectTo(std::shared_ptr<SharedDisplay> display) {
  if (!display) return nullptr;
  auto state = std::make_unique<State>();
  State& s = *state;
  s.display = display;
  s.connection = display->connection();
  s.root = display->root();
  // Finds the screen by its root window, since the shared display hands over the root and not the
  // screen's description.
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

  // The version has to be exchanged before XFixes is used. Regions came with version 2, so an
  // older answer or none leaves inputShapes unset.
  if (ReplyPtr<xcb_xfixes_query_version_reply_t> fixes(
          xcb_xfixes_query_version_reply(s.connection, xcb_xfixes_query_version(s.connection, 5, 0), nullptr));
      fixes && fixes->major_version >= 2)
    s.inputShapes = true;
  s.dpi = screenDpi(s.connection, *s.screen);
  s.scale = scaleForDpi(s.dpi);

  // Keys through the server's XKB keymap; composing with the locale's table when there is one.
  s.xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  // The call returns 1 on success. Otherwise the keymap, the key state and the compose table all
  // stay null.
  if (s.xkb &&
      xkb_x11_setup_xkb_extension(s.connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                  XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr) == 1) {
    s.keyboardDevice = xkb_x11_get_core_keyboard_device_id(s.connection);
    if (s.keyboardDevice >= 0) {
      s.keymap = xkb_x11_keymap_new_from_device(s.xkb, s.connection, s.keyboardDevice, XKB_KEYMAP_COMPILE_NO_FLAGS);
      // Built from the device, so modifiers and locks already held when the host connects are
      // taken into account.
      if (s.keymap) s.keyState = xkb_x11_state_new_from_device(s.keymap, s.connection, s.keyboardDevice);
      // Follow the server's keymap from now on: a layout switch or a remapped key arrives as one
      // of these notices before the keys it concerns.
      if (const xcb_query_extension_reply_t* extension = xcb_get_extension_data(s.connection, &xcb_xkb_id);
          extension && extension->present) {
        // Two kinds of notice: another keyboard or keycode range, and a change in the key map.
        // mapParts names the parts of the map whose changes are reported.
        constexpr std::uint16_t notices = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
        constexpr std::uint16_t mapParts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS |
                                           XCB_XKB_MAP_PART_MODIFIER_MAP | XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS |
                                           XCB_XKB_MAP_PART_KEY_ACTIONS | XCB_XKB_MAP_PART_VIRTUAL_MODS |
                                           XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
        xcb_xkb_select_events_details_t details{};
        details.affectNewKeyboard = XCB_XKB_NKN_DETAIL_KEYCODES;
        details.newKeyboardDetails = XCB_XKB_NKN_DETAIL_KEYCODES;
        xcb_xkb_select_events_aux(s.connection, static_cast<xcb_xkb_device_spec_t>(s.keyboardDevice), notices, 0, 0,
                                  mapParts, mapParts, &details);
        xcb_flush(s.connection);
        // All XKB events share this one event number and carry their kind inside, so a single
        // value is enough to recognise them.
        s.xkbEvent = extension->first_event;
      }
    }
    // Passing null only asks for the current locale and changes nothing.
    const char* locale = std::setlocale(LC_CTYPE, nullptr);
    const char* names[] = {std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"), locale};
    // The environment is tried in its usual order of precedence, then the process's locale, and
    // the first that has a table wins. C and POSIX are passed over: with LC_ALL=C and
    // LANG=de_DE.UTF-8, the table for de_DE.UTF-8 is used.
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
  // The host owns the State, which owns the callbacks, so a strong pointer held in them would keep
  // the host alive for good.
  std::weak_ptr<X11WindowHost> weak = host;
  // The desktop's input method, when one serves this display: keys reach it before the windows.
  if (auto address = inputMethodBusAddress(display->name()))
    host->state_->inputMethod = InputMethod::connect(*address, State::inputMethodEvents(weak));
  if (!host->state_->inputMethod) {
    const char* modifiers = std::getenv("XMODIFIERS");
    inputMethodNotice(std::string("stage=input_method result=none") +
                      (modifiers && *modifiers ? " xim=not_served" : ""));
  }
  // Added last, once everything dispatch may need is in place. The raw pointer stays valid because
  // ~State removes the reader before anything else it could touch, apart from the input method, is
  // released.
  host->state_->reader = display->addReader(
      {[raw = host->state_.get(), weak](const xcb_generic_event_t* event) { raw->dispatch(event, weak); }, {}});
  return host;
}

// The first showing creates the X window, and later ones map the same one again. A minimized
// window is left alone here; windowMinimized maps it when it is restored.
void X11WindowHost::windowShown(winui::Window& window) {
  auto s = state_->surfaceOf(window);
  if (!s) {
    s = state_->create(window);
    // Whatever the queue ran, the windows show it before the thread waits again.
    std::weak_ptr<X11WindowHost> weak = weak_from_this();
    // Set on the queue of the thread that shows the window, and does nothing once the host is
    // gone.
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
  // The values follow the order of the mask's bits: x, y, width, height. A negative position keeps
  // its bits through the cast and the server reads it as signed. X refuses a size of zero, so each
  // side is at least 1.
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
  // Telling the host the same state again does nothing, so a notice that only echoes a change
  // already made ends here.
  if (!s || s->minimized == minimized) return;
  State& st = *state_;
  s->minimized = minimized;
  s->iconified = false;
  if (minimized) {
    // Popups are windows of their own, which minimizing the main window would leave on the screen.
    st.dropPopups(*s);
    st.publish(*s);
  }
  if (!minimized) {
    // Cleared so that map starts afresh: when the window manager did the iconifying, unmap was not
    // called here.
    s->mapped = false;
    st.map(*s, window);
    st.draw(*s);
    return;
  }
  // Iconifying is the window manager's job under ICCCM, asked for with a message to the root
  // window that names the window. With no manager nobody would act on it, so the window is simply
  // unmapped.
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

// Calls draw on every surface of the calling thread and adds up the results, while drawWhatChanged
// leaves it to drawWhenChanged to decide for each one. Surfaces of other threads are not touched
// by either.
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

// 0 is never a valid X window id, so it stands for a window that was not shown yet or is closed.
std::uint32_t X11WindowHost::xWindowOf(const winui::Window& window) const {
  auto s = state_->surfaceOf(window);
  return s ? s->id : 0;
}

void X11WindowHost::publishAccessibility(std::shared_ptr<AccessibilityPublisher> publisher) {
  state_->publisher = std::move(publisher);
}

bool X11WindowHost::inputMethodReady() const noexcept { return state_->inputMethod && state_->inputMethod->ready(); }

// Counts keys offered to the input method and not yet answered, over this thread's windows only:
// three offered with one answered gives 2.
std::size_t X11WindowHost::keysAwaitingInputMethod() const {
  std::size_t waiting = 0;
  for (const auto& s : state_->surfacesOfThisThread())
    for (const auto& k : s->offeredKeys) waiting += k.answered ? 0 : 1;
  return waiting;
}

// Four bytes for each entry of the kept frame, so 172,800 entries (480 by 360) make 691,200 bytes;
// 0 without a surface.
std::size_t X11WindowHost::pictureBytes(winui::Window& window) const {
  auto s = state_->surfaceOf(window);
  return s ? s->frame.size() * sizeof(std::uint32_t) : 0;
}

std::uint32_t X11WindowHost::dpi() const noexcept { return state_->dpi; }
double X11WindowHost::scale() const noexcept { return state_->scale; }

// The server handles a connection's requests in order, so once this answer is back everything sent
// earlier has been processed. The focus it reports is not used.
void X11WindowHost::sync() {
  ReplyPtr<xcb_get_input_focus_reply_t> reply(
      xcb_get_input_focus_reply(state_->connection, xcb_get_input_focus(state_->connection), nullptr));
}

namespace {
// The process's one decision about its backend; the mutex guards the other fields.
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

// The first call decides for the whole process, and callers on other threads wait for it.
// `decided` is set before anything is tried, so a failure is kept too: later calls answer headless
// without connecting again, and their argument has no effect.
UiBackend chooseUiBackend(bool underWaylandCompositor) {
  auto& c = choice();
  std::lock_guard lock(c.mutex);
  if (!c.decided) {
    c.decided = true;
    // One connection and one event thread for the windows and the floating windows.
    const auto display = SharedDisplay::connect();
    c.chosen = X11WindowHost::connectTo(display);
    if (c.chosen) {
      // Our windows' elements on the desktop's accessibility bus when one answers.
      auto publisher = AccessibilityPublisher::forProcess(uia::AtspiBus::connect(std::chrono::milliseconds(1500)),
                                                          program_invocation_short_name);
      // Noted before the publisher is moved away on the next line, after which the local pointer
      // is null.
      c.publishes = publisher != nullptr;
      c.chosen->publishAccessibility(std::move(publisher));
      winui::setWindowHost(c.chosen);
      // The tray and its menu on the same desktop; without a session bus they stay as they are.
      if (auto area = X11NotificationArea::connect()) winmsg::setNotificationAreaHost(std::move(area));
      // Our floating native windows (the widget's surface) on the same display.
      if (auto floating = X11FloatingWindows::connectTo(
              display, underWaylandCompositor ? FloatingSurface::drawnPart : FloatingSurface::wholeWindow))
        winmsg::setNativeWindowHost(std::move(floating));
    }
  }
  return c.chosen ? UiBackend::x11 : UiBackend::headless;
}

// False until chooseUiBackend has run, and also when no accessibility bus answered.
bool uiBackendPublishesAccessibility() {
  auto& c = choice();
  std::lock_guard lock(c.mutex);
  return c.publishes;
}

// The previous host is read in the initializer, before the body replaces it. Scopes that nest must
// end in reverse order, or an outer host would be put back too early.
ScopedX11WindowHost::ScopedX11WindowHost(std::shared_ptr<X11WindowHost> host) : previous_(winui::windowHost()) {
  winui::setWindowHost(std::move(host));
}

ScopedX11WindowHost::~ScopedX11WindowHost() { winui::setWindowHost(std::move(previous_)); }

}  // namespace murmurquill::platform::xdisplay
