#pragma once
// A handle to a process that a child can inherit and wait on: the process's own handle (a pidfd,
// close-on-exec, passed on by number through ChildProcessOptions::inheritedDescriptors) that
// reports the end of that process to whoever holds it.

#include <chrono>
#include <optional>

namespace murmurquill::platform::process {

class InheritableProcessHandle {
 public:
  // A handle to the calling process.
  static std::optional<InheritableProcessHandle> openOwn();
  // A handle to process `pid` (a child of ours, say); nullopt when it is gone.
  static std::optional<InheritableProcessHandle> open(int pid);
  // Takes over a process handle received from the parent; nullopt for a number that is not one.
  static std::optional<InheritableProcessHandle> adopt(int descriptor);
  ~InheritableProcessHandle();
  InheritableProcessHandle(InheritableProcessHandle&& other) noexcept;
  InheritableProcessHandle& operator=(InheritableProcessHandle&& other) noexcept;
  InheritableProcessHandle(const InheritableProcessHandle&) = delete;
  InheritableProcessHandle& operator=(const InheritableProcessHandle&) = delete;

  int descriptor() const noexcept { return fd_; }
  // True once the process has ended (a zero-time wait).
  bool hasEnded() const { return waitForEnd(std::chrono::milliseconds(0)); }
  bool waitForEnd(std::chrono::milliseconds timeout) const;

 private:
  explicit InheritableProcessHandle(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace murmurquill::platform::process
