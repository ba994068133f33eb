#pragma once
// The message loop of a thread that shows the installation window. The display hands a window's
// pointer input to the dispatcher queue of the thread that made the window, and a thread without
// one gets no clicks at all; so the loop makes that queue (before the window exists) and runs the
// thread's message queue, its window messages and timers, from it.
//
// Used by every program that shows the installation window: the online installer and the
// launcher's update progress child.

#include <chrono>
#include <functional>
#include <memory>

#include "platform/winmsg/DispatcherMessagePump.h"
#include "platform/winmsg/MessageQueue.h"
#include "platform/winui/DispatcherQueue.h"

namespace murmurquill::launcher {

class WindowThreadLoop {
 public:
  // On the window's thread, before its window is created. Throws when the thread already has a
  // dispatcher queue.
  WindowThreadLoop();
  ~WindowThreadLoop();
  WindowThreadLoop(const WindowThreadLoop&) = delete;
  WindowThreadLoop& operator=(const WindowThreadLoop&) = delete;

  // Dispatches the thread's work until `goesOn`, asked every `check`, says the run is over. The
  // thread sleeps between the checks and whatever else is due.
  void runWhile(const std::function<bool()>& goesOn, std::chrono::milliseconds check);

 private:
  std::shared_ptr<platform::winmsg::MessageQueue> messages_;
  platform::winui::DispatcherQueueController controller_;
  platform::winui::DispatcherQueue dispatcher_;
  std::unique_ptr<platform::winmsg::DispatcherMessagePump> pump_;
};

}  // namespace murmurquill::launcher
