#pragma once
// Requests from outside to end this process politely (SIGINT, SIGTERM: the user pressing Ctrl+C,
// a session ending, a supervisor stopping the program), delivered to a callback instead of
// ending the process at once.
//
//  1. While a TerminationRequests object lives, SIGINT and SIGTERM no longer end the process;
//     each one calls `onRequest` once, on a watcher thread of this object (not in signal context).
//  2. Destroying the object restores the previous handling and joins the watcher thread.
//  3. One object at a time per process; a second start() returns nullptr.

#include <functional>
#include <memory>

namespace murmurquill::platform::process {

class TerminationRequests {
 public:
  static std::unique_ptr<TerminationRequests> start(std::function<void()> onRequest);
  ~TerminationRequests();
  TerminationRequests(const TerminationRequests&) = delete;
  TerminationRequests& operator=(const TerminationRequests&) = delete;

 private:
  TerminationRequests() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace murmurquill::platform::process
