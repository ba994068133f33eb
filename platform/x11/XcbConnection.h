#pragma once
// What the X display backends (windows, keyboard, selections) share.
//
// 1. `connectScreen` opens a connection to the server `display` names ("DISPLAY" as the user has
//    it) and finds the root window of the screen it names; on any failure nothing stays open.
// 2. An `EventThreadWake` lets any thread wake a backend's event thread that sleeps in `wait`
//    until the server sends something or the wake is rung: no timeout, so an idle backend
//    never wakes. The thread sleeps in xcb itself rather than on the socket: a reply read on
//    any thread (the event thread's own included) may take events off the socket into xcb's
//    queue, where a sleep on the socket would never see them; xcb wakes its own waiter for
//    those. The wake itself is an event the connection sends to a window of its own.

#include <xcb/xcb.h>

#include <optional>

namespace murmurquill::platform::x11 {

struct ScreenConnection {
  xcb_connection_t* connection = nullptr;  // the caller's to disconnect
  int screenNumber = 0;
  xcb_window_t root = 0;
};

std::optional<ScreenConnection> connectScreen(const char* display);

class EventThreadWake {
 public:
  EventThreadWake() = default;
  ~EventThreadWake();
  EventThreadWake(const EventThreadWake&) = delete;
  EventThreadWake& operator=(const EventThreadWake&) = delete;

  // Makes the unmapped window the wake is sent to, on the connection the event thread reads;
  // before that thread starts. False when the connection has failed.
  bool attach(xcb_connection_t* connection, xcb_window_t root);
  bool valid() const noexcept { return window_ != 0; }
  // From any thread.
  void ring() noexcept;
  // On the event thread: the next event there is without waiting (the caller frees it), or
  // nullptr. A wake met on the way is kept for `wait`.
  xcb_generic_event_t* poll() noexcept;
  // The same, of the events already read off the socket alone: no read of its own, so a caller
  // can take what a round trip brought with it.
  xcb_generic_event_t* pollQueued() noexcept;
  // On the event thread: sleeps until the server sends something (handed out by the next
  // `poll`) or the wake rings, rung while polling included: true when it rang. False at once
  // when the connection failed.
  bool wait() noexcept;

 private:
  bool isWake(const xcb_generic_event_t* event) const noexcept;
  xcb_generic_event_t* next(xcb_generic_event_t* (*take)(xcb_connection_t*)) noexcept;

  xcb_connection_t* connection_ = nullptr;
  xcb_window_t window_ = 0;
  xcb_generic_event_t* pending_ = nullptr;  // read by `wait`, handed out by `poll`
  bool rang_ = false;                       // a wake `poll` met
};

}  // namespace murmurquill::platform::x11
