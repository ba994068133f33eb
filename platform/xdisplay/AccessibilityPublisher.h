#pragma once
// Our own windows' elements on the desktop's accessibility bus (AT-SPI 2), through the toolkit
// accessibility interfaces (ATK) and their bus bridge (libatk-bridge), as another toolkit's
// windows are: the application is an accessible of role application whose children are its
// shown windows (frames named by their titles), whose children are the elements a window's
// snapshot holds (AccessibleSnapshot.h) with their roles, names, descriptions, states (enabled,
// sensitive, focusable, focused, showing, visible, checked, selected, editable, read-only, single
// or multi-line, active for the window in front) and screen extents; buttons, toggles and
// switches have the action "click", text roles the text interface (text, caret, selection).
//
// 1. Threads. ATK and its bridge are not thread-safe: every ATK call must come from the thread
//    that runs the GLib context the bridge's connection is dispatched on. The bus client library
//    keeps one connection per process, which our reader of other applications
//    (platform/uia/AtspiAccessibility.h) dispatches on its event thread, so the bridge lives
//    there too: the objects, the bridge's start and every signal are made on that thread, which
//    sleeps in poll while nothing comes. A window's UI thread hands over snapshots (`update`),
//    which the bus thread compares with what it published and turns into the changes a reader is
//    told (children added and removed, name, state and text changes); actions and focus requests
//    from readers are queued to the element's UI thread.
// 2. One publisher per process (the bridge is process-wide), started once with the process's bus;
//    `forProcess` gives it to every window host. Nothing is published where no bus answers or
//    NO_AT_BRIDGE=1 (the bridge's own switch).

#include <cstdint>
#include <memory>
#include <string>

#include "platform/winui/DispatcherQueue.h"
#include "platform/xdisplay/AccessibleSnapshot.h"

namespace murmurquill::platform::uia {
class AtspiBus;
}

namespace murmurquill::platform::xdisplay {

// What one window looks like to a reader, taken on its UI thread.
struct AccessibleWindow {
  std::string title;  // UTF-8
  bool shown = false, active = false;
  int screenX = 0, screenY = 0, width = 0, height = 0;  // device pixels
  double scale = 1;                                     // device pixels per layout pixel of the snapshot
  AccessibleSnapshot tree;
  winui::DispatcherQueue queue;  // where actions on its elements run
};

class AccessibilityPublisher {
 public:
  // The process's publisher on `bus` (the first call starts it; later calls give the same one,
  // whatever bus they name); null when `bus` is null or the bridge refused to start.
  static std::shared_ptr<AccessibilityPublisher> forProcess(const std::shared_ptr<uia::AtspiBus>& bus,
                                                            const std::string& applicationName);
  ~AccessibilityPublisher();

  // A key no other window of the process has.
  static std::uint64_t newWindowKey();
  // Any thread: window `key` now looks like `window` (published later, on the bus thread).
  void update(std::uint64_t key, AccessibleWindow window);
  // Any thread: window `key` is gone.
  void remove(std::uint64_t key);
  // Whether the bus thread has applied every update and removal handed over so far (tests wait
  // on it).
  bool caughtUp() const;

  struct Impl;
  explicit AccessibilityPublisher(std::shared_ptr<Impl> impl);

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace murmurquill::platform::xdisplay
