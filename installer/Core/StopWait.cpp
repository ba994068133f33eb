/*
 * Sleeps on a local condition variable that a stop callback wakes early.
 */
#include "installer/Core/StopWait.h"

#include <condition_variable>
#include <mutex>

namespace murmurquill::installer {

bool pauseUnlessStopped(std::chrono::milliseconds delay, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable wake;
  bool stopped = false;
  // Must come before the lock below: with a token already stopped, the constructor runs the
  // callback at once, and that takes the mutex.
  std::stop_callback onStop(stop, [&] {
    std::lock_guard lock(mutex);
    stopped = true;
    wake.notify_all();
  });
  std::unique_lock lock(mutex);
  wake.wait_for(lock, delay, [&] { return stopped; });
  return !stopped && !stop.stop_requested();
}

}  // namespace murmurquill::installer
