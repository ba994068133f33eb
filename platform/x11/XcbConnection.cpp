/*
 * Opens a connection to an X screen and gives a thread that sleeps in xcb a wake it can tell from
 * real events. An event read by `wait` that is no wake is parked in `pending_` and leaves first at
 * the next poll; a wake met by a poll sets `rang_`, which the next `wait` consumes. `ring` touches
 * neither field, so both belong to the event thread and need no lock.
 */
#include "platform/x11/XcbConnection.h"

#include <cstdlib>
#include <utility>

namespace murmurquill::platform::x11 {

std::optional<ScreenConnection> connectScreen(const char* display) {
  ScreenConnection screen;
  screen.connection = xcb_connect(display, &screen.screenNumber);
  if (!screen.connection) return std::nullopt;
  if (xcb_connection_has_error(screen.connection)) {
    xcb_disconnect(screen.connection);
    return std::nullopt;
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(screen.connection));
  // Screen n is n steps from the first. With two screens and number 2, `rem` reaches 0 and the
  // connect fails.
  for (int i = 0; i < screen.screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
  if (!screens.rem) {
    xcb_disconnect(screen.connection);
    return std::nullopt;
  }
  screen.root = screens.data->root;
  return screen;
}

EventThreadWake::~EventThreadWake() { std::free(pending_); }

bool EventThreadWake::attach(xcb_connection_t* connection, xcb_window_t root) {
  if (xcb_connection_has_error(connection)) return false;
  connection_ = connection;
  window_ = xcb_generate_id(connection);
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, window_, root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  xcb_flush(connection);
  return !xcb_connection_has_error(connection);
}

void EventThreadWake::ring() noexcept {
  if (window_ == 0) return;
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window_;
  // No event mask: the event goes to the window's creator, this connection, and no one else.
  xcb_send_event(connection_, 0, window_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
  // Without the flush the message could stay in the output buffer while the sleeper waits for it.
  xcb_flush(connection_);
}

bool EventThreadWake::isWake(const xcb_generic_event_t* event) const noexcept {
  // The top bit marks an event sent by a client: the wake arrives as 161, and 161 & 0x7F is 33,
  // XCB_CLIENT_MESSAGE.
  return (event->response_type & 0x7F) == XCB_CLIENT_MESSAGE &&
         reinterpret_cast<const xcb_client_message_event_t*>(event)->window == window_;
}

xcb_generic_event_t* EventThreadWake::poll() noexcept { return next(xcb_poll_for_event); }

xcb_generic_event_t* EventThreadWake::pollQueued() noexcept { return next(xcb_poll_for_queued_event); }

xcb_generic_event_t* EventThreadWake::next(xcb_generic_event_t* (*take)(xcb_connection_t*)) noexcept {
  // The parked event was read before those still queued, so it goes out first.
  if (xcb_generic_event_t* event = std::exchange(pending_, nullptr)) return event;
  while (xcb_generic_event_t* event = take(connection_)) {
    if (!isWake(event)) return event;
    std::free(event);
    rang_ = true;
  }
  return nullptr;
}

bool EventThreadWake::wait() noexcept {
  if (std::exchange(rang_, false)) return true;
  if (pending_) return false;
  xcb_generic_event_t* event = xcb_wait_for_event(connection_);
  if (!event) return false;  // the connection failed: the caller sees its error
  if (isWake(event)) {
    std::free(event);
    return true;
  }
  pending_ = event;
  return false;
}

}  // namespace murmurquill::platform::x11
