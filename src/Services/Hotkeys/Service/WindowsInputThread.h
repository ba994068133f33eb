#pragma once
// The dispatch thread that input services build on: low-level hooks must be installed by a thread
// that pumps messages, and their procedures must return quickly. Every started instance of the
// process runs on one shared dispatch thread, which starts with the first instance and ends when
// the last one stops: the desktop calls the hooks of an event one after another, so hooks that
// share a thread answer as soon as hooks on a thread each, and the services' hooks hold one
// thread between them. Each instance first runs its owner's set-up there, then its posted work,
// its timers and its messages (hook calls and its windows' messages arrive through the thread's
// winmsg MessageQueue) take their turns with the other instances'. A callback queue on the thread
// that called `start` hands results back there.
//
// Contract:
//  1. `start` returns once the set-up ran on the dispatch thread; a set-up exception is rethrown
//     unchanged after the instance has stopped (the thread ends with it when no other instance
//     runs). A second start while running does nothing.
//  2. `post` work runs on the dispatch thread in post order; items posted before `stop` still run;
//     an item posted while stopped is destroyed unrun on the caller.
//  3. `postToWindow` work runs on the thread that called `start`, one item per dispatch of that
//     thread's MessageQueue; items still queued at `stop` never run.
//  4. Exceptions of work items are swallowed; the next item runs.
//  5. `invoke` runs a callable on the dispatch thread and returns its result (or rethrows); on
//     the dispatch thread itself it runs at once. When the instance is not running the caller
//     gets std::future_error (broken promise).
//  6. Timers (dispatch thread only) fire on the dispatch thread every interval until killed,
//     measured on platform::tickCount64 (so a test clock moves them; `post` anything to make the
//     thread look at a moved clock). An instance's timers are its own: stopping it ends them.
//  7. Neither `start` nor `stop` of any instance may be called on the dispatch thread (a
//     std::logic_error says so): either would wait for the thread's own turn. `stop` is
//     idempotent; `start` may follow.

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>

#include "Services/Foundation/Threading/SerialExecutor.h"

namespace murmurquill {

namespace platform::winmsg {
class MessageQueue;
}

class WindowsInputThread {
 public:
  WindowsInputThread();
  ~WindowsInputThread();
  WindowsInputThread(const WindowsInputThread&) = delete;
  WindowsInputThread& operator=(const WindowsInputThread&) = delete;

  void start(std::function<void()> setUp);
  void post(std::unique_ptr<ISerialWorkItem> item);
  void postToWindow(std::unique_ptr<ISerialWorkItem> item);
  bool isDispatchThread() const;
  bool isRunning() const;
  void stop();

  // The dispatch thread's message queue while running (empty otherwise).
  std::shared_ptr<platform::winmsg::MessageQueue> dispatchQueue() const;

  // Dispatch thread only.
  void setTimer(std::uint32_t id, std::uint32_t intervalMs, std::function<void(std::uint32_t)> callback);
  void killTimer(std::uint32_t id);

  template <class F>
  auto invoke(F callable) -> std::invoke_result_t<F&> {
    using Result = std::invoke_result_t<F&>;
    if (isDispatchThread()) return callable();
    class Work final : public ISerialWorkItem {
     public:
      explicit Work(F f) : f_(std::move(f)) {}
      void run() override {
        try {
          if constexpr (std::is_void_v<Result>) {
            f_();
            promise.set_value();
          } else {
            promise.set_value(f_());
          }
        } catch (...) {
          promise.set_exception(std::current_exception());
        }
      }
      std::promise<Result> promise;

     private:
      F f_;
    };
    auto work = std::make_unique<Work>(std::move(callable));
    auto future = work->promise.get_future();
    post(std::move(work));
    return future.get();
  }

  struct Impl;
  struct Dispatch;  // the shared thread

 private:
  static bool onSharedDispatchThread();
  std::shared_ptr<Impl> impl_;
};

}  // namespace murmurquill
