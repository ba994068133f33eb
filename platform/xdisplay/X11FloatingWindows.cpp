/*
 * Turns the window layer's reports into requests to an X server, keeping one record per shown
 * window in a map inside the shared State. A report finds its record by handle under the State's
 * mutex and changes it there. Where the input shape may be affected, the report lets go of the
 * mutex and then calls scheduleInputShape, which takes it again and passes the work to the
 * window's own dispatcher queue. Server events come in the other way, through the reader that
 * connectTo registers last, once the State is filled in. That reader holds a raw pointer to the
 * State, and a rebuilt window reaches the host only through a weak reference.
 */
#include "platform/xdisplay/X11FloatingWindowsState.h"

#include <utility>

namespace murmurquill::platform::xdisplay {

// Grows the cell until the number of whole cells fitting the area is within the limit. For 1000 x
// 1000 the area is 1000000: side 4 gives 62500 cells, side 7 gives 20408, side 8 gives 15625, so 8
// is returned. At 512 x 512, side 4 gives exactly 16384 and stays. The division rounds down and
// ignores cut cells at the edges, so the cells really asked can be somewhat more than the limit.
int inputShapeCellFor(int width, int height) {
  const long area = static_cast<long>(std::max(1, width)) * std::max(1, height);
  int cell = inputShapeCell;
  while (area / (static_cast<long>(cell) * cell) > inputShapeMostCells) ++cell;
  return cell;
}

// Walks the cells row by row and joins taken neighbours within a row; equal runs in successive
// rows stay separate. With width 10 and cell 4 the cells start at 0, 4 and 8 and are asked at x 2,
// 6 and 9. If only the first two are taken, the run is 8 wide from 0; if all three are, it is 10
// wide. The runs never overlap and come out top to bottom, then left to right.
std::vector<InputRun> inputShapeRuns(int width, int height, int cell, const std::function<bool(int x, int y)>& takes) {
  std::vector<InputRun> runs;
  // A cell of 0 would keep both loops from advancing, so it is turned away together with empty
  // sizes.
  if (width <= 0 || height <= 0 || cell <= 0) return runs;
  for (int y = 0; y < height; y += cell) {
    const int rowHeight = std::min(cell, height - y);
    // -1 means no run is open; 0 cannot serve, since a run may start at the left edge.
    int runStart = -1;
    for (int x = 0; x < width; x += cell) {
      // Half of the cut cell's own size is added, so the point asked stays inside the window even
      // in the last column and row.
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

// The tool window bit must be clear here and set in floatsOverDesktop, so no window satisfies both
// tests.
bool standsOnDesktop(std::uint32_t style, std::uint32_t exStyle) {
  constexpr std::uint32_t wsChild = 0x40000000u, wsSysMenu = 0x00080000u;
  return (style & wm::wsPopup) != 0 && (style & wsChild) == 0 && (style & wsSysMenu) != 0 &&
         (exStyle & wm::wsExToolWindow) == 0;
}

X11FloatingWindows::X11FloatingWindows(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined here, where State is a complete type; the header only declares it, and unique_ptr needs
// the full type to delete it.
X11FloatingWindows::~X11FloatingWindows() = default;

std::vector<wm::HostScreen> X11FloatingWindows::screens() {
  std::lock_guard lock(state_->mutex);
  return state_->screens;
}

std::shared_ptr<X11FloatingWindows> X11FloatingWindows::connect(const char* display, FloatingSurface surface) {
  return connectTo(SharedDisplay::connect(display), surface);
}

// Gives null when there is no display or none of its screens has the shared root. Otherwise the
// order matters: extensions are probed first, then changes are subscribed to, then the current
// values are read, and the reader is added at the end.
std::shared_ptr<X11FloatingWindows> X11FloatingWindows::connectTo(std::shared_ptr<SharedDisplay> display,
                                                                  FloatingSurface surface) {
  if (!display) return nullptr;
  auto state = std::make_unique<State>();
  state->surface = surface;
  state->display = display;
  state->connection = display->connection();
  state->root = display->root();
  for (auto it = xcb_setup_roots_iterator(xcb_get_setup(state->connection)); it.rem; xcb_screen_next(&it))
    if (it.data->root == state->root) state->screen = it.data;
  if (!state->screen) return nullptr;
  state->chooseVisual();
  // A window whose visual differs from its parent's needs a colormap of its own visual, or the
  // server refuses to create it.
  if (state->argb) {
    state->colormap = xcb_generate_id(state->connection);
    xcb_create_colormap(state->connection, XCB_COLORMAP_ALLOC_NONE, state->colormap, state->root, state->visual);
  }
  // XFixes expects a client to state its version before its other requests, so this also has to
  // come before the selection is followed below.
  if (auto* fixes = xcb_xfixes_query_version_reply(state->connection, xcb_xfixes_query_version(state->connection, 5, 0),
                                                   nullptr)) {
    state->inputShapes = fixes->major_version >= 2;
    std::free(fixes);
  }
  // The extension data belongs to xcb's cache and is not freed, unlike the version reply. The
  // opcode is stored only for XInput 2 or later; watchPointer and watchPointerAnywhere read 0 as
  // not available.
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
  // The selection name carries the screen's number, not its root, so the screens are counted up to
  // ours: the first one gives _NET_WM_CM_S0.
  for (auto it = xcb_setup_roots_iterator(xcb_get_setup(state->connection)); it.rem;
       xcb_screen_next(&it), ++screenNumber)
    if (it.data->root == state->root) break;
  state->compositorSelection = floatingAtom(state->connection, "_NET_WM_CM_S" + std::to_string(screenNumber));
  if (const auto* fixesData = xcb_get_extension_data(state->connection, &xcb_xfixes_id);
      fixesData && fixesData->present && state->compositorSelection != XCB_ATOM_NONE) {
    state->fixesFirstEvent = fixesData->first_event;
    // Subscribed before the owner is asked for below, so a manager starting between the two is
    // still announced by an event.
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
  display->selectRootEvents(XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE);
  state->monitors = X11Monitors::start(state->connection, state->root, &state->monitorsLimit);
  state->readScreens();
  auto host = std::make_shared<X11FloatingWindows>(std::move(state));
  std::weak_ptr<X11FloatingWindows> weak = host;
  // The local pointer was emptied by the move above, so the State is reached through the host from
  // here on.
  State* raw = host->state_.get();
  // The state outlives every pass of the reader (its end removes the reader and waits for the pass).
  raw->rebuiltWindow = [raw, weak](wm::WindowHandle window) {
    std::function<void(wm::WindowHandle)> hook;
    {
      std::lock_guard lock(raw->mutex);
      // Copied under the lock and called after it is released, so the hook may call into the host
      // without meeting a lock this thread already holds.
      hook = raw->rebuiltWindowHook;
    }
    if (hook) hook(window);
    scheduleInputShapeOf(*raw, weak, window);
  };
  // Added last, because events may arrive on the other thread from this moment and need the State
  // and rebuiltWindow in place.
  raw->reader = display->addReader({[raw](const xcb_generic_event_t* event) { raw->takeEvent(event); },
                                    [raw] { raw->burstTaken(); }});
  return host;
}

// Must run on the window's own thread, since the current thread's queue is recorded as the one
// that will answer for the window. Windows of other styles are ignored, and a handle already known
// keeps its first record.
void X11FloatingWindows::windowCreated(wm::WindowHandle window, std::uint32_t style, std::uint32_t exStyle,
                                       wm::Rect rect, wm::WindowHandle owner) {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  const bool application = standsOnDesktop(style, exStyle);
  if ((!floatsOverDesktop(style, exStyle) && !application) || s.windows.contains(window)) return;
  Floating f;
  f.handle = window;
  f.application = application;
  f.drawnPartOnly = !application && s.surface == FloatingSurface::drawnPart;
  f.queue = winui::DispatcherQueue::getForCurrentThread();
  f.exStyle = exStyle;
  f.owner = owner;
  f.x = rect.left;
  f.y = rect.top;
  // X does not accept a window without width or height, so an empty rectangle becomes 1 x 1.
  f.width = std::max(1, rect.width());
  f.height = std::max(1, rect.height());
  s.build(f);
  xcb_flush(s.connection);
  // The lock is held from the check for a known handle to this insertion, so nobody who takes it
  // finds a half-built window or adds the same one twice.
  s.windows[window] = std::move(f);
  // Released first because scheduling takes the same mutex.
  lock.unlock();
  scheduleInputShape(window);
}

void X11FloatingWindows::windowTitled(wm::WindowHandle window, std::u16string_view title) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  auto it = s.windows.find(window);
  if (it == s.windows.end()) return;
  // A title that cannot be converted to UTF-8 becomes an empty one rather than leaving the old
  // title standing.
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
    // Records what the window layer asked for; xShown then decides whether the X window is really
    // mapped, so the two can differ.
    it->second.mapped = shown;
    if (xShown(it->second)) {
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
    s.placeX(it->second);
    xcb_flush(s.connection);
    // Compares the sizes after raising them to 1, so a change from width 0 to width 1 does not
    // count as a resize.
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
    // The exchange stores the new style and hands back the old one. The XOR below keeps only the
    // bits that differ, so a style reported again unchanged sends no property.
    const std::uint32_t before = std::exchange(it->second.exStyle, exStyle);
    if (((before ^ exStyle) & wm::wsExTopmost) != 0) s.setAbove(it->second, (exStyle & wm::wsExTopmost) != 0);
    if (((before ^ exStyle) & wm::wsExNoActivate) != 0) {
      // WM_HINTS with the input hint given: false while the window takes no activation.
      const std::uint32_t hints[9] = {1, (exStyle & wm::wsExNoActivate) != 0 ? 0u : 1u};
      // The property is replaced as a whole: the first of the nine words is the flag saying that
      // only the input field is given, the second is that field, and the rest stay zero.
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
  // The picture is a server resource of its own and does not go away with the window.
  if (it->second.picture) xcb_free_pixmap(s.connection, it->second.picture);
  xcb_flush(s.connection);
  s.windows.erase(it);
  // Called after the erase, so the destroyed window's watch or activation no longer counts towards
  // the raw events asked for.
  s.selectRawEvents();
}

// Returns false for a window without a record or a server without XInput 2. Switching off leaves
// `pointer` empty, which also resets pointerOver to false.
bool X11FloatingWindows::watchPointer(wm::WindowHandle window, bool on) {
  State& s = *state_;
  // Where the pointer is as the watch begins: one already over the window that then leaves it
  // straight away is a move out of it, which the watch must tell.
  std::optional<std::pair<int, int>> pointer;
  if (on) {
    // This waits for the server's answer, so it is done before the mutex is taken and does not
    // hold up the event thread.
    if (auto* reply = xcb_query_pointer_reply(s.connection, xcb_query_pointer(s.connection, s.root), nullptr)) {
      // When the pointer is on another screen its coordinates belong to that screen's root and say
      // nothing about our windows.
      if (reply->same_screen != 0) pointer = std::pair<int, int>(reply->root_x, reply->root_y);
      std::free(reply);
    }
  }
  {
    std::lock_guard lock(s.mutex);
    auto it = s.windows.find(window);
    if (it == s.windows.end() || s.xinputOpcode == 0) return false;
    const bool changed = it->second.watchesPointer != on;
    it->second.watchesPointer = on;
    const auto& f = it->second;
    // The right and bottom edges are outside: a window at x 100 with width 50 covers 100 to 149.
    it->second.pointerOver = pointer && pointer->first >= f.x && pointer->first < f.x + f.width &&
                             pointer->second >= f.y && pointer->second < f.y + f.height;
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
  // Kept apart from watchesPointer, so a window can have both watches and end one without the
  // other.
  it->second.watchesAnywhere = on;
  s.selectRawEvents();
  return true;
}

// The other windows lose their activation first, whatever becomes of this one: a handle without a
// record, a hidden window or one that takes no activation still ends theirs.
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
  // EWMH has this request sent to the root with both substructure masks, which is how it reaches
  // the window manager.
  xcb_send_event(s.connection, 0, s.root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                 reinterpret_cast<const char*>(&message));
  // Should the window stop being viewable while it has the focus, the server passes the focus to
  // its parent.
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

// The part is in frame coordinates, and its right and bottom may equal the frame's size. For the
// part from (10, 10) to (30, 20), exactly 200 pixels must come, whatever the whole frame measures.
void X11FloatingWindows::windowFramePart(wm::WindowHandle window, std::span<const std::uint32_t> pixels, wm::Rect part,
                                         int width, int height) {
  State& s = *state_;
  {
    std::lock_guard lock(s.mutex);
    auto it = s.windows.find(window);
    if (it == s.windows.end() || width <= 0 || height <= 0 || width > 0x7FFF || height > 0x7FFF) return;
    if (part.width() <= 0 || part.height() <= 0) {
      // An empty part is a valid frame that draws nothing. It is reduced to a zero rectangle and
      // still passed on, and its pixel count is not checked.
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

// Starts from the server's answer and corrects it twice: first out of a window the pointer has
// already left, then into the focused output when the pointer cannot be seen. Gives nothing when
// the server does not answer or the pointer is on another screen.
std::optional<wm::Point> X11FloatingWindows::cursorPos() {
  State& s = *state_;
  auto* reply = xcb_query_pointer_reply(s.connection, xcb_query_pointer(s.connection, s.root), nullptr);
  if (!reply) return std::nullopt;
  std::optional<wm::Point> at;
  if (reply->same_screen) at = wm::Point{reply->root_x, reply->root_y};
  // The child is the root's direct child under the pointer; none means that no X window is there.
  const bool overXWindow = reply->child != XCB_NONE;
  std::free(reply);
  bool pointerUnseen = !overXWindow;
  {
    std::lock_guard lock(s.mutex);
    if (!at) return at;
    pointerUnseen = pointerUnseen || s.pointerLeft != 0;
    if (const Floating* f = s.pointerLeft != 0 ? s.byX(s.pointerLeft) : nullptr) {
      // XWayland still has the pointer where it last saw it, inside the window the pointer has
      // left for a window of the compositor's own: it is past the edge it left by, the nearest
      // one, not over what the window draws.
      const wm::Rect r = xRectOf(*f);
      if (at->x >= r.left && at->x < r.right && at->y >= r.top && at->y < r.bottom) {
        // Distances count from the last pixel inside. In a window from (100, 100) to (200, 200),
        // the point (195, 150) has 95 to the left, 4 to the right, 50 to the top and 49 to the
        // bottom, so it becomes (200, 150), the first column outside. Equal distances are settled
        // in the order left, right, top, bottom.
        const int toLeft = at->x - r.left, toRight = r.right - 1 - at->x, toTop = at->y - r.top,
                  toBottom = r.bottom - 1 - at->y;
        const int nearest = std::min({toLeft, toRight, toTop, toBottom});
        if (nearest == toLeft) at = wm::Point{r.left - 1, at->y};
        else if (nearest == toRight) at = wm::Point{r.right, at->y};
        else if (nearest == toTop) at = wm::Point{at->x, r.top - 1};
        else at = wm::Point{at->x, r.bottom};
      }
    }
  }
  if (!pointerUnseen || s.surface != FloatingSurface::drawnPart) return at;
  // Over a native window no client is told where the pointer is: the output the compositor's
  // focus is on (where the user's last click or key went) stands for the pointer's (see 10).
  for (const auto& output : s.readOutputs()) {
    if (!output.focused) continue;
    const wm::Rect& r = output.rect;
    // std::clamp needs its lower bound to be no greater than its upper one, which an empty output
    // would break.
    if (r.right <= r.left || r.bottom <= r.top) break;
    // For an output from (1920, 0) to (3840, 1080), the place (500, 1200) becomes (1920, 1079).
    return wm::Point{std::clamp(at->x, r.left, r.right - 1), std::clamp(at->y, r.top, r.bottom - 1)};
  }
  return at;
}

void X11FloatingWindows::onRebuiltWindowForTests(std::function<void(wm::WindowHandle)> hook) {
  std::lock_guard lock(state_->mutex);
  state_->rebuiltWindowHook = std::move(hook);
}

void X11FloatingWindows::scheduleInputShape(wm::WindowHandle window) {
  scheduleInputShapeOf(*state_, weak_from_this(), window);
}

// Allows one waiting request per window: shapePending is set under the lock before the work is
// queued, so calls from two threads cannot both queue it. Must be called without the mutex held.
void X11FloatingWindows::scheduleInputShapeOf(State& s, const std::weak_ptr<X11FloatingWindows>& host,
                                              wm::WindowHandle window) {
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
  // Carries a weak reference and the handle, not the record, since the host or the window may be
  // gone when the queue gets to it.
  if (!queue.tryEnqueue([weak = host, window] {
        if (auto self = weak.lock()) self->state_->shapeInput(window);
      })) {
    // The flag has to be taken back when the queue refuses the work, or later calls would return
    // early at the check above and the shape would not be asked for again. The record is looked up
    // anew because the lock was released in between.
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
  // Both are needed: an ARGB visual without a compositing manager has nobody to blend it.
  return state_->argb && state_->composited;
}

bool X11FloatingWindows::composited() const {
  std::lock_guard lock(state_->mutex);
  return state_->composited;
}

// Read without the lock, as connectTo settles the value before the host exists.
bool X11FloatingWindows::shapesInput() const noexcept { return state_->inputShapes; }

void X11FloatingWindows::sync() {
  // The focus itself is of no interest. The server handles a connection's requests in order, so
  // once this reply arrives the earlier ones have been handled.
  std::free(xcb_get_input_focus_reply(state_->connection, xcb_get_input_focus(state_->connection), nullptr));
}

}  // namespace murmurquill::platform::xdisplay
