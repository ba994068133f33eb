#pragma once
// A job that can tell how many of its processes are still running: what a caller needs that runs
// a program which may start helpers of its own and must wait until every one of them has ended.
//
//  1. Built on KillOnCloseJob (a process group): a child started suspended joins it before it
//     runs, and everything it starts later is a member unless it leaves the group on purpose.
//  2. `activeProcessCount` counts the members that have not ended (ended children waiting to be
//     reaped do not count); nullopt when the system cannot be asked.
//  3. `terminate` ends every member at once; closing the job (or destroying it) ends what still
//     runs in it.
//  4. One thread uses a job at a time.

#include <cstdint>
#include <functional>
#include <optional>

#include "platform/process/ChildProcess.h"
#include "platform/process/KillOnCloseJob.h"

namespace murmurquill::platform::process {

class ActiveProcessJob {
 public:
  bool assign(ChildProcess& child, int* error = nullptr);
  std::optional<std::uint32_t> activeProcessCount() const;
  void terminate(int exitCode) { job_.terminate(exitCode); }
  void close() noexcept { job_.close(); }

 private:
  KillOnCloseJob job_;
  ProcessId group_ = 0;
};

// For tests: while one lives, activeProcessCount of every job answers through `answer`, which
// gets the real count (nullopt when the real query failed).
class ScopedActiveProcessQuery {
 public:
  using Answer = std::function<std::optional<std::uint32_t>(std::optional<std::uint32_t> real)>;
  explicit ScopedActiveProcessQuery(Answer answer);
  ~ScopedActiveProcessQuery();
  ScopedActiveProcessQuery(const ScopedActiveProcessQuery&) = delete;
  ScopedActiveProcessQuery& operator=(const ScopedActiveProcessQuery&) = delete;
};

}  // namespace murmurquill::platform::process
