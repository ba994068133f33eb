#pragma once
// Processes as handles, the environment block, and starting a program from a file that was opened
// (and checked) before: what a process needs to start a successor that must not be part of its
// own run.
//
// 1. `ProcessHandle::open` gives a handle that stays bound to that process instance (a pidfd): a
//    later process that reuses the id is never reached through it. Opening fails with
//    win32::invalidParameter when no process has the id, accessDenied when it belongs to another
//    user.
// 2. `OpenedExecutable` holds the file open from `open` to the start. Its bytes are read through
//    that open file, and `startOutsideJob` runs exactly that file (by descriptor, not by path).
//    Both refuse (the start with ETXTBSY) once the file's status changed after it was opened: it
//    was written to, or another file took its path (which unlinks it), so a file swapped between
//    a check and the start is never run.
// 3. `startOutsideJob` starts the program in a session of its own (outside the caller's job and
//    process group), with exactly the given environment block, its working directory, standard
//    streams on /dev/null and no other descriptor of the caller.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Errors.h"
#include "platform/process/ProcessInfo.h"

namespace murmurquill::platform::process {

class ProcessHandle {
 public:
  static std::optional<ProcessHandle> open(ProcessId pid, win32Error* error = nullptr);
  // A handle only while `pid` is still the process that started at `startTime` (as
  // runningProcessStartTime read it when that process was known): a number read from a record,
  // a log or a pid file may since have gone to another process, which must not be reached.
  // Nullopt once it ended (a zombie included) or the number names a later process.
  static std::optional<ProcessHandle> openIfStartedAt(ProcessId pid, std::uint64_t startTime);
  ProcessHandle(ProcessHandle&&) noexcept;
  ProcessHandle& operator=(ProcessHandle&&) noexcept;
  ~ProcessHandle();

  ProcessId id() const noexcept { return pid_; }
  // Tested without waiting. A child of this process that ended is reaped here.
  bool hasEnded() const;
  // Waits up to `timeout` (real time) for the end; true once it ended.
  bool waitForEnd(std::chrono::milliseconds timeout) const;
  // Ends the process at once (SIGKILL) through the handle, so never a process that took its id
  // later; false when the signal could not be sent (it ended, or the handle is empty).
  bool kill() const;
  // Sends `signal` through the handle, likewise never to a later process with the id; false
  // when it could not be sent.
  bool signal(int signal) const;
  // The system's creation time of the process (file-time scale); nullopt when it cannot be read.
  std::optional<std::uint64_t> creationFileTime() const;

 private:
  ProcessHandle(ProcessId pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
  ProcessId pid_ = 0;
  int pidfd_ = -1;
};

// Sends `signal` to `pid` only while it is still the process that started at `startTime`; false
// (and nothing sent) once it ended or its number went to another process.
bool signalIfStartedAt(ProcessId pid, std::uint64_t startTime, int signal);

// This process's environment as "NAME=value" entries, in the system's order; nullopt when it
// cannot be read.
std::optional<std::vector<std::string>> currentEnvironmentBlock();

class OpenedExecutable {
 public:
  // Nullopt (with errno in `error`) when the path cannot be opened as a regular file.
  static std::optional<OpenedExecutable> open(const std::filesystem::path& path, int* error = nullptr);
  OpenedExecutable(OpenedExecutable&&) noexcept;
  OpenedExecutable& operator=(OpenedExecutable&&) noexcept;
  ~OpenedExecutable();

  const std::filesystem::path& path() const noexcept { return path_; }
  // The whole file as opened; nullopt when it cannot be read.
  std::optional<std::vector<std::uint8_t>> readAll() const;
  // False when the opened file was written to (or replaced in place) since `open`.
  bool unchangedSinceOpen() const;
  int descriptor() const noexcept { return fd_; }

 private:
  OpenedExecutable(std::filesystem::path path, int fd);
  std::filesystem::path path_;
  int fd_ = -1;
  std::int64_t changeSeconds_ = 0, changeNanoseconds_ = 0, size_ = 0;
};

// argv[0] is the opened file's path; no further arguments. Nullopt with errno in `error`.
std::optional<ProcessHandle> startOutsideJob(const OpenedExecutable& program,
                                             const std::vector<std::string>& environment,
                                             const std::filesystem::path& workingDirectory, int* error = nullptr);

}  // namespace murmurquill::platform::process
