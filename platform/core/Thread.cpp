#include "platform/core/Thread.h"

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
  // A thread's nice value is its own on this system: the process's other threads keep theirs.
  constexpr int backgroundNice = 10;
  return ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), backgroundNice) == 0;
}

}  // namespace murmurquill::platform
