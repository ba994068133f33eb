#pragma once
// A job whose processes end together: what the system's kill-on-close job object gives a caller
// that runs a helper program and must not leave it (or anything it started) behind.
//
//  1. Linux: the job is a process group. `assign` moves a child that was started suspended (and
//     has not run its program yet) into the group; everything the child starts later is in it too,
//     unless it leaves on purpose.
//  2. `terminate` ends every process of the job at once; the members then report the given exit
//     code from ChildProcess::waitFor, as a terminated job's processes do.
//  3. Closing the job (`close`, or destruction) ends whatever is still running in it.
//  4. One thread uses a job at a time.

#include <memory>

#include "platform/process/ChildProcess.h"

namespace murmurquill::platform::process {

class KillOnCloseJob {
 public:
  KillOnCloseJob();
  ~KillOnCloseJob();
  KillOnCloseJob(const KillOnCloseJob&) = delete;
  KillOnCloseJob& operator=(const KillOnCloseJob&) = delete;

  // False (errno value in `error`) when the child is not held before its program any more, has
  // ended, or cannot join the group.
  bool assign(ChildProcess& child, int* error = nullptr);
  // Ends every member now; their exit code is `exitCode`. Does not wait.
  void terminate(int exitCode);
  // Ends what still runs in the job; the job takes no members afterwards.
  void close() noexcept;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace murmurquill::platform::process
