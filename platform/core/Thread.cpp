#include "platform/core/Thread.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace murmurquill::platform {

std::uint32_t currentThreadId() noexcept {
  // Not cached: a forked child's main thread must report its own id.
  return static_cast<std::uint32_t>(::syscall(SYS_gettid));
}

std::uint32_t currentProcessId() noexcept { return static_cast<std::uint32_t>(::getpid()); }

}  // namespace murmurquill::platform
