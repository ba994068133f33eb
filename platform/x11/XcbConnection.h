#pragma once
// What the X display backends (windows, keyboard, selections) share.
//
// 1. `connectScreen` opens a connection to the server `display` names ("DISPLAY" as the user has
//    it) and finds the root window of the screen it names; on any failure nothing stays open.
// 2. An `EventThreadWake` lets any thread wake a backend's event thread that sleeps in `wait`
//    until the server sends something or the wake is rung: no timeout, so an idle backend
//    never wakes.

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
  EventThreadWake();
  ~EventThreadWake();
  EventThreadWake(const EventThreadWake&) = delete;
  EventThreadWake& operator=(const EventThreadWake&) = delete;

  // False when the pipe behind it could not be made.
  bool valid() const noexcept { return pipe_[0] >= 0; }
  // From any thread.
  void ring() noexcept;
  // Sleeps until `connection` has something to read or the wake rang (then drained): true when it
  // rang.
  bool wait(xcb_connection_t* connection) noexcept;

 private:
  int pipe_[2] = {-1, -1};
};

}  // namespace murmurquill::platform::x11
