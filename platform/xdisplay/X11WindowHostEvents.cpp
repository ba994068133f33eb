#include "platform/xdisplay/X11WindowHostState.h"

namespace murmurquill::platform::xdisplay {

void X11WindowHost::State::restoreMinimized(Surface& s, winui::Window& window) {
  if (!s.minimized) return;
  s.minimized = false;
  s.iconified = false;
  if (auto handle = wm::windowHandleOf(window); handle && wm::isIconic(handle))
    wm::showWindow(handle, wm::ShowCommand::restore);
}

void X11WindowHost::State::handle(Surface& s, xcb_generic_event_t* event, X11WindowHost& host) {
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
      restoreMinimized(s, *window);
      break;
    case XCB_UNMAP_NOTIFY:
      if (s.minimized) {
        // Iconified by the window manager: not drawn again until it is restored.
        s.iconified = true;
        dropPicture(s);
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
      // A press on a minimised window the window manager left on the screen: the user wants it back.
      if (s.minimized && !s.iconified) restoreMinimized(s, *window);
      const auto at = toLayout(e->event_x, e->event_y);
      if (e->detail == 1 || e->detail == 3) {
        winui::pointerMoved(*root, at);
        if (e->detail == 1) focusUnder(*root, at);
        winui::pointerPressed(*root, at, e->detail == 3 ? winui::PointerButton::Right : winui::PointerButton::Left);
        // A press that moved the focus out of the composing box ends its composition.
        if (inputMethod) composingBox(s, *root);
      } else if (e->detail >= 4 && e->detail <= 7) {
        wheel(*root, at, e->detail, (e->state & XCB_MOD_MASK_SHIFT) != 0);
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
      // A compositor may hand the focus to a window just unmapped (the main window closed to the
      // tray): a hidden window is not the one the user works in, and taking it as active would
      // wake the page's refreshes and animations for nobody.
      if (!s.mapped) break;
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
void X11WindowHost::State::routeToOwner(xcb_generic_event_t* event, const PopupRoute& route) {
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

// Takes the keymap in place of the one in use; a second surface's copy of the same change finds
// it taken already.
void X11WindowHost::State::install(CompiledKeymap& compiled) {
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
void X11WindowHost::State::keyboardChanged(const xcb_generic_event_t* event,
                                           const std::weak_ptr<X11WindowHost>& weakHost) {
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

void X11WindowHost::State::dispatch(const xcb_generic_event_t* event, const std::weak_ptr<X11WindowHost>& weakHost) {
  xcb_window_t target = 0;
  switch (event->response_type & 0x7F) {
    case XCB_EXPOSE:
      target = reinterpret_cast<const xcb_expose_event_t*>(event)->window;
      break;
    case XCB_CONFIGURE_NOTIFY:
      target = reinterpret_cast<const xcb_configure_notify_event_t*>(event)->window;
      break;
    case XCB_MAP_NOTIFY:
      target = reinterpret_cast<const xcb_map_notify_event_t*>(event)->window;
      break;
    case XCB_UNMAP_NOTIFY:
      target = reinterpret_cast<const xcb_unmap_notify_event_t*>(event)->window;
      break;
    case XCB_MOTION_NOTIFY:
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE:
    case XCB_KEY_PRESS:
    case XCB_KEY_RELEASE:
    case XCB_ENTER_NOTIFY:
    case XCB_LEAVE_NOTIFY:
      target = reinterpret_cast<const xcb_button_press_event_t*>(event)->event;
      break;
    case XCB_FOCUS_IN:
    case XCB_FOCUS_OUT:
      target = reinterpret_cast<const xcb_focus_in_event_t*>(event)->event;
      break;
    case XCB_CLIENT_MESSAGE:
      target = reinterpret_cast<const xcb_client_message_event_t*>(event)->window;
      break;
    default:
      if (xkbEvent != 0 && (event->response_type & 0x7F) == xkbEvent) keyboardChanged(event, weakHost);
      break;
  }
  if (target == 0) return;
  auto surface = surfaceOf(target);
  std::optional<PopupRoute> route;
  if (!surface) {
    route = popupRouteOf(target);
    if (route) surface = route->owner;
  }
  // Another window of the connection (a floating window's, when the connection is shared).
  if (!surface) return;
  // Every event this host handles is a core or XKB event of the protocol's 32 bytes (with the
  // sequence xcb adds): a copy of its own, as the event stays the connection's.
  std::shared_ptr<xcb_generic_event_t> held(static_cast<xcb_generic_event_t*>(std::malloc(sizeof(xcb_generic_event_t))),
                                            EventFree{});
  if (!held) return;
  std::memcpy(held.get(), event, sizeof(xcb_generic_event_t));
  if (route) routeToOwner(held.get(), *route);
  surface->queue.tryEnqueue([weakHost, surface, held] {
    auto host = weakHost.lock();
    if (!host) return;
    host->state_->handle(*surface, held.get(), *host);
  });
}

}  // namespace murmurquill::platform::xdisplay
