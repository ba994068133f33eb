#pragma once
// A bound on how long a process may take to stop once asked to.
//
// 1. `requested` starts the count (its first call; a watcher thread starts then, none before):
//    when the object still lives `bound` later on the platform clock (`steadyNow`), `overdue`
//    runs once on the watcher thread. A program that asks for a stop on its busy UI thread ends
//    anyway, and the overdue action ends the process there.
// 2. A second `requested` while the count runs (a second Ctrl+C) runs `overdue` at once.
// 3. Destroying the object (the orderly stop finished) cancels the count and joins the watcher.
// 4. `requested` may be called from any thread, also from the overdue action's own caller.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace murmurquill::platform::process {

class StopDeadline {
 public:
  StopDeadline(std::chrono::milliseconds bound, std::function<void()> overdue);
  ~StopDeadline();
  StopDeadline(const StopDeadline&) = delete;
  StopDeadline& operator=(const StopDeadline&) = delete;

  void requested();

 private:
  void watch(std::chrono::steady_clock::time_point deadline);

  const std::chrono::milliseconds bound_;
  const std::function<void()> overdue_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool counting_ = false;
  bool hurried_ = false;
  bool cancelled_ = false;
  std::thread watcher_;
};

}  // namespace murmurquill::platform::process
