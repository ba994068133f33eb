#pragma once
// Descriptors that something outside writes to a few times a day (a signal's pipe, the routing
// socket's change notices) read on one thread of the process, asleep in poll over all of them,
// instead of a thread each that sleeps all day on its own descriptor.
//
//  1. `start` watches `fd` until the returned object is destroyed: each time the descriptor is
//     readable, `onReadable` runs on the shared watch thread. It must take what is there without
//     blocking (the descriptor non-blocking, read until it would block), since every other
//     descriptor waits while it runs.
//  2. A descriptor that reports a hang-up, an error or that it is no descriptor is handed to
//     `onReadable` once more (its read then says what happened) and then no longer watched, so a
//     broken descriptor cannot keep the thread spinning.
//  3. Once the destructor returns, `onReadable` is not running and never runs again, unless the
//     destructor runs inside `onReadable` itself, which then finishes first. The caller may close
//     the descriptor after that.
//  4. The thread starts with the first watch and then serves until the process ends; `start`
//     answers nullptr when it cannot start (`why` says so).

#include <functional>
#include <memory>
#include <string>

namespace murmurquill::platform::process {

class DescriptorWatch {
 public:
  static std::unique_ptr<DescriptorWatch> start(int fd, std::function<void()> onReadable, std::string* why = nullptr);
  ~DescriptorWatch();
  DescriptorWatch(const DescriptorWatch&) = delete;
  DescriptorWatch& operator=(const DescriptorWatch&) = delete;

 private:
  explicit DescriptorWatch(unsigned long long id) : id_(id) {}
  unsigned long long id_;
};

}  // namespace murmurquill::platform::process
