#pragma once
// The application processes started for second launches: they run on their own, outside the
// supervised run, and each is reaped as soon as it ends, so none stays behind as a zombie of the
// launcher however long it runs.
//
// 1. `add` takes the started child; a reaper thread sleeps in poll() on the children's process
//    descriptors and an event, and wakes only when one ends, one is added or the object goes.
// 2. `waitUntilAllEnded` (tests) waits up to the bound for every child added so far to be reaped.
// 3. Destruction stops the thread; children still running are left running (detached), and the
//    system reaps them after the launcher's end.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace murmurquill::platform::process {
class ChildProcess;
}

namespace murmurquill::launcher {

class ForwardedStarts {
 public:
  ForwardedStarts();
  ~ForwardedStarts();
  ForwardedStarts(const ForwardedStarts&) = delete;
  ForwardedStarts& operator=(const ForwardedStarts&) = delete;

  void add(std::unique_ptr<platform::process::ChildProcess> child);
  bool waitUntilAllEnded(std::chrono::milliseconds bound);

 private:
  struct Entry;
  void reap();
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::unique_ptr<Entry>> running_;
  int wake_ = -1;  // eventfd
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace murmurquill::launcher
