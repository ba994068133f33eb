#pragma once
// Starting a program as a child process and waiting for its end.
//
//  1. start() never runs a shell: the program path is executed directly with the given arguments.
//  2. The program path must be absolute; a relative path is refused (no PATH search).
//  3. A ChildProcess that is destroyed while its child still runs leaves the child running
//     (detach) unless killOnDestroy was requested; it always reaps a child that has ended.
//  4. `newSession` starts the child in a session and process group of its own: a terminal's
//     Ctrl+C, a signal to our process group and the end of a job we belong to do not reach it.
//  5. `suspended` starts the child held before it runs its program, so that it can be put into a
//     job first (KillOnCloseJob); `resume` lets it go. A held child whose ChildProcess goes before
//     `resume` ends without running the program.
//  6. `workingDirectory`, when set, is the child's current folder; a folder the child cannot enter
//     fails the start (its errno) and the program never runs.
//  7. `executable`, when set, is the file that runs: the descriptor opened (and checked) before,
//     never `program` looked up again (`program` stays the child's argv[0]). A file whose status
//     changed since it was opened (written to, or its path taken by another file) is refused with
//     ETXTBSY, so a copy swapped between its check and its start runs nothing.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/process/ProcessInfo.h"

namespace murmurquill::platform::process {

class OpenedExecutable;

struct ChildProcessOptions {
  std::filesystem::path program;                            // absolute
  std::vector<std::string> arguments;                       // argv[1..], UTF-8
  std::map<std::string, std::string> environmentOverrides;  // added to (or replacing in) ours
  std::vector<std::string> environmentRemovals;
  bool killOnDestroy = false;
  bool newSession = false;
  bool suspended = false;
  // Descriptors the child inherits under the same numbers (every other one of ours is
  // close-on-exec); the child learns the numbers from its arguments.
  std::vector<int> inheritedDescriptors{};
  // Descriptors of ours the child receives under other numbers: {ours, the child's}. For
  // programs that expect fixed numbers (a debugging pipe on 3 and 4).
  std::vector<std::pair<int, int>> descriptorsAs{};
  std::filesystem::path workingDirectory{};  // empty: ours
  const OpenedExecutable* executable = nullptr;
};

class KillOnCloseJob;

class ChildProcess {
 public:
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts the program; nullptr with `error` set (an errno value) when it cannot be started.
  static std::unique_ptr<ChildProcess> start(const ChildProcessOptions& options, int* error = nullptr);

  ProcessId id() const noexcept;
  // Waits up to `timeout` for the child to end; its exit code (128+signal for a signal), or
  // nullopt when it still runs.
  std::optional<int> waitFor(std::chrono::milliseconds timeout);
  // Ends the child at once (SIGKILL) and reaps it.
  void kill();
  // Asks the child to end (SIGTERM); it may take its time. Does not wait.
  void terminate();
  // Lets a child started suspended run its program; false when it was not held (or no longer).
  bool resume();

 private:
  friend class KillOnCloseJob;
  ChildProcess() = default;
  // True while the child is held before its program.
  bool held() const noexcept;
  // A child killed by its job reports the code the job recorded (INT_MIN: none recorded).
  void joinJob(std::shared_ptr<const std::atomic<int>> exitCode);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The absolute path of this process's executable; empty when it cannot be read.
std::filesystem::path currentExecutablePath();

}  // namespace murmurquill::platform::process
