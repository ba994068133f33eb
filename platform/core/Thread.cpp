#include "platform/core/Thread.h"

#include <algorithm>
#include <cerrno>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace murmurquill::platform {

std::uint32_t currentThreadId() noexcept {
  // Not cached: a forked child's main thread must report its own id.
  return static_cast<std::uint32_t>(::syscall(SYS_gettid));
}

std::uint32_t currentProcessId() noexcept { return static_cast<std::uint32_t>(::getpid()); }

bool lowerCurrentThreadPriority() noexcept {
  // A thread's nice value is its own on this system: the process's other threads keep theirs. The
  // step is taken from the thread's own value, as a background thread's priority is relative to its
  // process's: a program started under nice keeps its background work below its UI thread, and one
  // started above it is not raised.
  constexpr int backgroundSteps = 10;
  constexpr int lowestNice = 19;
  const auto self = static_cast<id_t>(::syscall(SYS_gettid));
  errno = 0;
  const int current = ::getpriority(PRIO_PROCESS, self);
  if (current == -1 && errno != 0) return false;
  const int background = std::min(current + backgroundSteps, lowestNice);
  return background > current && ::setpriority(PRIO_PROCESS, self, background) == 0;
}

}  // namespace murmurquill::platform
