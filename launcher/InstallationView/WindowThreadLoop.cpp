/*
 * Builds the thread's message queue, its dispatcher queue and the pump joining them, each from the
 * members before it, then runs the event loop until a timer finds the caller's condition false.
 */
#include "launcher/InstallationView/WindowThreadLoop.h"

namespace murmurquill::launcher {

WindowThreadLoop::WindowThreadLoop()
    : messages_(platform::winmsg::MessageQueue::forCurrentThread()),
      controller_(platform::winui::DispatcherQueueController::createOnCurrentThread()),
      dispatcher_(controller_.dispatcherQueue()),
      pump_(platform::winmsg::DispatcherMessagePump::attach(messages_, dispatcher_)) {}

WindowThreadLoop::~WindowThreadLoop() {
  // The pump leaves the message queue before the dispatcher it runs on shuts down.
  pump_.reset();
}

void WindowThreadLoop::runWhile(const std::function<bool()>& goesOn, std::chrono::milliseconds check) {
  // Asked once up front, so a run already over starts no timer and enters no loop.
  if (!goesOn()) return;
  const std::uint64_t timer = messages_->startTimer(check, [this, &goesOn] {
    if (!goesOn()) dispatcher_.enqueueEventLoopExit();
  });
  dispatcher_.runEventLoop();
  messages_->stopTimer(timer);
}

}  // namespace murmurquill::launcher
