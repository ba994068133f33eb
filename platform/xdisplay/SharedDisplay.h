#pragma once
// One display connection that the application's window layers share (the window host of
// X11WindowHost.h and the floating windows of X11FloatingWindows.h), read by one event thread.
//
// 1. `connect` opens the connection to the server `display` names (null: DISPLAY itself) and
//    starts the event thread; nothing when no display answers. The thread sleeps in xcb itself
//    (x11/XcbConnection.h), so the events a reply read on any other thread takes off the socket
//    still reach it.
// 2. Each reader `addReader` gives is handed every event on the event thread, in the order the
//    server sent them (`event`; the event is the connection's: copy what is kept), and, once the
//    thread has taken every event there is, `drained`, before it sleeps again. A reader takes
//    what concerns its own windows and leaves the rest.
// 3. `removeReader` returns once the reader runs no more and never runs again; on the event
//    thread itself it returns at once (the event under way may still reach it).
// 4. `selectRootEvents` adds to the events the connection asks of the root window. The server
//    keeps one event mask for each window and client: a layer that set its own would take away
//    what another asked for.
// 5. The connection closes with the last holder, after its thread has ended.
//
// Sharing the connection also shares the server's per-client rules: a grab that reports the
// grabbing client's own windows as usual (the window host's light-dismissed popups) reports the
// floating windows as usual too, so a press on the widget reaches the widget.

#include <xcb/xcb.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/x11/XcbConnection.h"

namespace murmurquill::platform::xdisplay {

class SharedDisplay {
 public:
  struct Reader {
    std::function<void(const xcb_generic_event_t*)> event;
    std::function<void()> drained;  // may be empty
  };

  static std::shared_ptr<SharedDisplay> connect(const char* display = nullptr);
  ~SharedDisplay();
  SharedDisplay(const SharedDisplay&) = delete;
  SharedDisplay& operator=(const SharedDisplay&) = delete;

  xcb_connection_t* connection() const noexcept { return screen_.connection; }
  xcb_window_t root() const noexcept { return screen_.root; }
  int screenNumber() const noexcept { return screen_.screenNumber; }
  // The display as `connect` was given it (null: DISPLAY).
  const char* name() const noexcept { return named_ ? name_.c_str() : nullptr; }

  std::uint64_t addReader(Reader reader);
  void removeReader(std::uint64_t id);
  void selectRootEvents(std::uint32_t mask);

 private:
  SharedDisplay(x11::ScreenConnection screen, const char* name)
      : screen_(screen), named_(name != nullptr), name_(name ? name : "") {}
  void run();
  // The readers for one event or one end of a burst; `passEnded` after it.
  std::vector<std::shared_ptr<Reader>> passBegins();
  void passEnded();

  x11::ScreenConnection screen_;
  bool named_;
  std::string name_;
  x11::EventThreadWake wake_;
  std::mutex mutex_;  // guards the readers, the pass under way and the root's event mask
  std::condition_variable passDone_;
  std::map<std::uint64_t, std::shared_ptr<Reader>> readers_;
  std::uint64_t lastReader_ = 0;
  bool inPass_ = false;
  std::uint64_t passes_ = 0;
  std::uint32_t rootEvents_ = 0;
  bool stopping_ = false;  // under the mutex; read by the thread between bursts
  std::thread thread_;
};

}  // namespace murmurquill::platform::xdisplay
