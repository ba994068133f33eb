#pragma once
// For tests of windows on a real X display: the window's thread pumped until what a test waits
// for holds. The server and the other programs answer on their own; what they send reaches the
// window's queue from the host's event thread, which wakes the wait. What changes without an event
// (another client's view of the window, the bus) is looked at again every `recheck`.

#include <chrono>
#include <functional>

#include "platform/winui/DispatcherQueueTestControl.h"

namespace murmurquill::platform::xdisplay::testing {

enum class DrawWhilePumping { no, yes };

// True once `done` holds; false when `bound` passed first. Each look first syncs `host` (an
// X11WindowHost or the floating windows, whichever shows the test's window) with the server and
// runs the queue; with `DrawWhilePumping::yes` it also draws what changed, as the application's
// event loop does before it waits (a test's queue runs no loop).
template <typename Host>
bool pumpUntil(Host& host, winui::DispatcherQueueTestControl& queue, const std::function<bool()>& done,
               std::chrono::milliseconds bound, DrawWhilePumping draw = DrawWhilePumping::no,
               std::chrono::milliseconds recheck = std::chrono::milliseconds(5)) {
  return queue.runUntil(
      [&] {
        host.sync();
        queue.runUntilIdle();
        if constexpr (requires { host.drawChanged(); }) {
          if (draw == DrawWhilePumping::yes) host.drawChanged();
        }
        return done();
      },
      bound, recheck);
}

}  // namespace murmurquill::platform::xdisplay::testing
