#include "platform/xdisplay/X11FloatingWindowsState.h"

namespace murmurquill::platform::xdisplay {

// Under `mutex`: raw motion is asked of the server only while some window watches the pointer,
// raw presses only while one is active.
void X11FloatingWindows::State::selectRawEvents() {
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
void X11FloatingWindows::State::deactivate(Floating& f) {
  if (!f.active) return;
  f.active = false;
  selectRawEvents();
  if (f.queue) f.queue.tryEnqueue([handle = f.handle] { wm::sendMessage(handle, wm::wmActivate, 0, 0); });
}

// A button went down somewhere: an active window the pointer is not over has lost the
// activation, as a click elsewhere takes it on a desktop (the press itself goes on as usual).
void X11FloatingWindows::State::pressedSomewhere() {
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

void X11FloatingWindows::followCompositorFocus() {
  std::lock_guard lock(state_->mutex);
  state_->compositorFocusFollowed = true;
}

void X11FloatingWindows::compositorFocusMoved() {
  std::lock_guard lock(state_->mutex);
  for (auto& [handle, f] : state_->windows) {
    state_->deactivate(f);
    if (f.watchesAnywhere && f.queue) state_->tellPointerMoved(handle, f);
  }
}

std::string X11FloatingWindows::monitorsLimit() const { return state_->monitors ? std::string{} : state_->monitorsLimit; }

void X11FloatingWindows::followCompositorOutputs(CompositorOutputReader read) {
  {
    std::lock_guard lock(state_->outputsMutex);
    state_->outputs = std::move(read);
  }
  state_->readScreens();
}

std::vector<X11FloatingWindows::CompositorOutput> X11FloatingWindows::State::readOutputs() {
  CompositorOutputReader read;
  {
    std::lock_guard lock(outputsMutex);
    read = outputs;
  }
  return read ? read() : std::vector<CompositorOutput>{};
}

// Under `mutex`: a notice that the pointer moved, one waiting at a time.
void X11FloatingWindows::State::tellPointerMoved(wm::WindowHandle handle, Floating& f) {
  if (f.pointerNotice->exchange(true)) return;
  const wm::WindowHandle window = handle;
  if (!f.queue.tryEnqueue([window, notice = f.pointerNotice] {
        notice->store(false);
        wm::sendMessage(window, wm::wmPointerMovedOverWindow, 0, 0);
      })) {
    f.pointerNotice->store(false);
  }
}

// The pointer moved (one or more raw motions): a notice to each watching window it moved over or
// out of (to one watching anywhere, for every move), one waiting at a time. The pointer is read
// once per burst, on this thread.
void X11FloatingWindows::State::pointerMoved() {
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
    if (notify) tellPointerMoved(handle, f);
  }
}

// The keyboard focus left the window (not to a window inside it, not for a grab): it is no
// longer the active window. Under a compositor whose focus moves we follow, a window it does not
// manage keeps its activation: there the compositor's window manager takes back every X focus it
// did not give itself (to none while a native window has the compositor's focus, to our managed
// window while that one has it), at once or a while later, with no user's doing behind it. What
// the user does to leave such a window, a press elsewhere or a move of the compositor's focus,
// ends the activation as ever.
void X11FloatingWindows::State::focusLeft(const xcb_focus_out_event_t* out) {
  if (out->mode != XCB_NOTIFY_MODE_NORMAL && out->mode != XCB_NOTIFY_MODE_WHILE_GRABBED) return;
  if (out->detail == XCB_NOTIFY_DETAIL_INFERIOR || out->detail == XCB_NOTIFY_DETAIL_POINTER) return;
  std::lock_guard lock(mutex);
  Floating* f = byX(out->event);
  if (!f || (f->drawnPartOnly && compositorFocusFollowed)) return;
  deactivate(*f);
}

// The window an event names and its queue; false for another window or one without a queue.
// `origin`: where the X window's corner lies in the window's client area (the drawn part's corner
// for a window that shows only that part).
bool X11FloatingWindows::State::windowOf(xcb_window_t id, wm::WindowHandle& handle, winui::DispatcherQueue& queue,
                                         wm::Point& origin) {
  std::lock_guard lock(mutex);
  Floating* f = byX(id);
  if (!f || !f->queue) return false;
  handle = f->handle;
  queue = f->queue;
  origin = f->drawnPartOnly ? wm::Point{f->part.left, f->part.top} : wm::Point{0, 0};
  return true;
}

// Whether the pointer left a window that shows only its drawn part for none of ours (see
// `pointerLeft`): a leave from it sets it, any pointer event on one of ours clears it.
void X11FloatingWindows::State::followPointer(std::uint8_t type, const xcb_generic_event_t* event) {
  if (type != XCB_MOTION_NOTIFY && type != XCB_BUTTON_PRESS && type != XCB_BUTTON_RELEASE && type != XCB_ENTER_NOTIFY &&
      type != XCB_LEAVE_NOTIFY)
    return;
  const auto* e = reinterpret_cast<const xcb_enter_notify_event_t*>(event);
  std::lock_guard lock(mutex);
  const Floating* f = byX(e->event);
  if (!f) return;
  const bool left = type == XCB_LEAVE_NOTIFY && e->mode == XCB_NOTIFY_MODE_NORMAL &&
                    e->detail != XCB_NOTIFY_DETAIL_INFERIOR && (e->state & heldButtonsMask) == 0;
  if (left && f->drawnPartOnly) {
    pointerLeft = f->id;
  } else if (type != XCB_LEAVE_NOTIFY) {
    pointerLeft = 0;
  }
}

namespace {

// The virtual key of an X keycode among the keys every layout keeps in place (the evdev code is
// the keycode less 8, and its PC scan code below 0x59 the same number); 0 for any other key.
struct PlacedKey {
  std::uint8_t keycode;
  std::uint32_t vk;
  std::uint32_t scanCode;
  bool extended;
};
constexpr PlacedKey placedKeys[] = {
    {9, 0x1B, 0x01, false},    // Escape
    {23, 0x09, 0x0F, false},   // Tab
    {36, 0x0D, 0x1C, false},   // Enter
    {65, 0x20, 0x39, false},   // Space
    {111, 0x26, 0x48, true},   // Up
    {113, 0x25, 0x4B, true},   // Left
    {114, 0x27, 0x4D, true},   // Right
    {116, 0x28, 0x50, true},   // Down
};

}  // namespace

// A key of a focused floating window as the window messages a desktop sends, on its queue.
void X11FloatingWindows::State::deliverKey(const xcb_key_press_event_t* event, bool pressed) {
  const PlacedKey* key = nullptr;
  for (const auto& k : placedKeys)
    if (k.keycode == event->detail) key = &k;
  if (!key) return;
  wm::WindowHandle handle = 0;
  winui::DispatcherQueue queue;
  wm::Point origin{0, 0};
  if (!windowOf(event->event, handle, queue, origin)) return;
  // Repeat count 1, the scan code and its extended flag; a release has its previous-state and
  // transition bits set.
  std::uint64_t flags = 1 | (static_cast<std::uint64_t>(key->scanCode) << 16) | (key->extended ? 1ull << 24 : 0);
  if (!pressed) flags |= (1ull << 30) | (1ull << 31);
  const std::uint32_t message = pressed ? wmKeyDown : wmKeyUp;
  const std::uint64_t vk = key->vk;
  const auto lParam = static_cast<std::int64_t>(flags);
  queue.tryEnqueue([handle, message, vk, lParam] { wm::sendMessage(handle, message, vk, lParam); });
}

// The pointer event as the window messages a desktop sends, on the window's queue.
void X11FloatingWindows::State::deliver(const xcb_generic_event_t* event) {
  const auto type = static_cast<std::uint8_t>(event->response_type & 0x7F);
  if (type == XCB_FOCUS_OUT) {
    focusLeft(reinterpret_cast<const xcb_focus_out_event_t*>(event));
    return;
  }
  if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
    deliverKey(reinterpret_cast<const xcb_key_press_event_t*>(event), type == XCB_KEY_PRESS);
    return;
  }
  followPointer(type, event);
  if (type != XCB_MOTION_NOTIFY && type != XCB_BUTTON_PRESS && type != XCB_BUTTON_RELEASE && type != XCB_LEAVE_NOTIFY)
    return;
  // Motion, press, release and crossing events share these fields' places.
  const auto* e = reinterpret_cast<const xcb_button_press_event_t*>(event);
  wm::WindowHandle handle = 0;
  winui::DispatcherQueue queue;
  wm::Point origin{0, 0};
  if (!windowOf(e->event, handle, queue, origin)) return;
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
  std::int64_t where = pointParam(e->event_x + origin.x, e->event_y + origin.y);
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

// The windows whose visual no longer suits the screen, made anew; their handles, for their
// input shapes to be asked again.
std::vector<wm::WindowHandle> X11FloatingWindows::State::compositorChanged() {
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
    f.pictureWidth = f.pictureHeight = 0;
    build(f);
    if (!frame.empty())
      put(f, frame, f.drawnPartOnly ? f.part : wm::Rect{0, 0, f.frameWidth, f.frameHeight}, f.frameWidth,
          f.frameHeight);
    if (xShown(f)) xcb_map_window(connection, f.id);
    rebuilt.push_back(handle);
  }
  xcb_flush(connection);
  return rebuilt;
}

// The screen's rectangle (the root window's size, which a resize of the screen changes) and its
// work area: the first desktop's _NET_WORKAREA inside the screen, or the whole screen where no
// desktop publishes one. Round trips, made without the mutex held.
void X11FloatingWindows::State::readScreens() {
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
        read.work = {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top), static_cast<std::int32_t>(right),
                     static_cast<std::int32_t>(bottom)};
    }
    std::free(reply);
  }
  // The DPI windows on the screen draw at (the display's scale in quarter steps), not the
  // screen's own: a 100 DPI screen draws at 96, as the widget's window does, so places kept
  // in logical pixels come back where they were.
  read.dpi = static_cast<std::uint32_t>(std::lround(96 * scaleForDpi(screenDpi(connection, *screen))));
  std::vector<wm::HostScreen> found;
  auto outputs = readOutputs();
  if (outputs.empty() && monitors) {
    for (const auto& area : monitors->read()) outputs.push_back({area, false});
  }
  for (const auto& output : outputs) {
    wm::HostScreen one{output.rect, output.rect, read.dpi};
    const wm::Rect work{std::max(output.rect.left, read.work.left), std::max(output.rect.top, read.work.top),
                        std::min(output.rect.right, read.work.right), std::min(output.rect.bottom, read.work.bottom)};
    if (work.right > work.left && work.bottom > work.top) one.work = work;
    found.push_back(one);
  }
  if (found.empty()) found = {read};
  std::lock_guard lock(mutex);
  screens = std::move(found);
}

// Whether `event` tells that the screen's size or its work area changed.
bool X11FloatingWindows::State::changesScreens(const xcb_generic_event_t* event) const {
  if (monitors && monitors->tellsChange(event)) return true;
  const auto type = event->response_type & 0x7F;
  if (type == XCB_CONFIGURE_NOTIFY) return reinterpret_cast<const xcb_configure_notify_event_t*>(event)->window == root;
  if (type != XCB_PROPERTY_NOTIFY) return false;
  const auto* e = reinterpret_cast<const xcb_property_notify_event_t*>(event);
  return e->window == root && e->atom == netWorkarea;
}

void X11FloatingWindows::State::takeEvent(const xcb_generic_event_t* event) {
  if (changesScreens(event)) {
    readScreens();
    return;
  }
  if (fixesFirstEvent != 0 && (event->response_type & 0x7F) == fixesFirstEvent + XCB_XFIXES_SELECTION_NOTIFY) {
    for (const auto handle : compositorChanged())
      if (rebuiltWindow) rebuiltWindow(handle);
    return;
  }
  const std::uint16_t raw = rawType(event, xinputOpcode);
  if (raw == XCB_INPUT_RAW_MOTION) {
    burstMoved = true;
  } else if (raw == XCB_INPUT_RAW_BUTTON_PRESS) {
    burstPressed = true;
  } else {
    deliver(event);
  }
}

// The pointer is read once for a burst of raw motions and presses.
void X11FloatingWindows::State::burstTaken() {
  if (std::exchange(burstMoved, false)) pointerMoved();
  if (std::exchange(burstPressed, false)) pressedSomewhere();
}

}  // namespace murmurquill::platform::xdisplay
