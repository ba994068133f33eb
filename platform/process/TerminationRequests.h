#pragma once
// Requests from outside to end this process politely (SIGINT, SIGTERM: the user pressing Ctrl+C,
// a session ending, a supervisor stopping the program), delivered to a callback instead of
// ending the process at once.
//
//  1. While a TerminationRequests object lives, SIGINT and SIGTERM no longer end the process;
//     each one calls `onRequest` once, on the process's descriptor watch thread (not in signal
//     context; `DescriptorWatch.h`: it must not block), with who asked: a stop nobody expected is
//     traced to its sender from the log line alone.
//  2. Destroying the object restores the previous handling; once it returns, `onRequest` is not
//     running and never runs again.
//  3. One object at a time per process; a second start() returns nullptr.

#include <functional>
#include <memory>
#include <string>

#include "platform/process/ProcessInfo.h"

namespace murmurquill::platform::process {

struct TerminationRequest {
  int signal = 0;
  // The sending process as the system reported it; 0 when the system sent it itself (a terminal's
  // Ctrl+C, a hang-up) or did not say.
  ProcessId sender = 0;
  // The sender's command name, and the file name of the script it runs when its first argument
  // is no option ("python3 journey.py"), read on the watch thread when the request arrived;
  // empty when it had ended by then (the name is then of nobody, and is not guessed).
  std::string senderCommand;
};

// "signal=<n> sender=<pid> sender_command=<name>" for a log line (the name's blanks as '_').
std::string describe(const TerminationRequest& request);

class TerminationRequests {
 public:
  static std::unique_ptr<TerminationRequests> start(std::function<void(const TerminationRequest&)> onRequest);
  ~TerminationRequests();
  TerminationRequests(const TerminationRequests&) = delete;
  TerminationRequests& operator=(const TerminationRequests&) = delete;

 private:
  TerminationRequests() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace murmurquill::platform::process
