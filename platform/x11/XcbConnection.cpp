#include "platform/x11/XcbConnection.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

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
  for (int i = 0; i < screen.screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
  if (!screens.rem) {
    xcb_disconnect(screen.connection);
    return std::nullopt;
  }
  screen.root = screens.data->root;
  return screen;
}

EventThreadWake::EventThreadWake() {
  if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) pipe_[0] = pipe_[1] = -1;
}

EventThreadWake::~EventThreadWake() {
  for (int fd : pipe_) {
    if (fd >= 0) ::close(fd);
  }
}

void EventThreadWake::ring() noexcept {
  const char byte = 1;
  // A full pipe already wakes the thread; nothing is lost when this write does not fit.
  (void)!::write(pipe_[1], &byte, 1);
}

bool EventThreadWake::wait(xcb_connection_t* connection) noexcept {
  pollfd fds[2] = {{xcb_get_file_descriptor(connection), POLLIN, 0}, {pipe_[0], POLLIN, 0}};
  if (::poll(fds, 2, -1) < 0) return false;  // interrupted: the caller looks again
  if (fds[1].revents == 0) return false;
  char drain[64];
  while (::read(pipe_[0], drain, sizeof drain) > 0) {
  }
  return true;
}

}  // namespace murmurquill::platform::x11
