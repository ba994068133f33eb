#include "platform/process/ProcessInfo.h"
#include <cerrno>
#include <algorithm>
#include <sys/syscall.h>
#include <poll.h>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <system_error>

#include "platform/core/Utf.h"

namespace murmurquill::platform::process {

std::uint32_t currentUserId() noexcept { return static_cast<std::uint32_t>(::getuid()); }

std::optional<std::filesystem::path> processImagePath(ProcessId pid) {
  if (pid == 0) return std::nullopt;
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::string buffer(maxImagePathUnits * 3, '\0');
  ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return std::nullopt;
  buffer.resize(static_cast<std::size_t>(n));
  auto wide = utf8ToUtf16(buffer);
  if (!wide || wide->size() >= maxImagePathUnits) return std::nullopt;
  return std::filesystem::path(buffer);
}

std::optional<std::uint32_t> processUserId(ProcessId pid) {
  if (pid == 0) return std::nullopt;
  struct stat st {};
  std::string dir = "/proc/" + std::to_string(pid);
  if (::stat(dir.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint32_t>(st.st_uid);
}

bool allowInspectionBy(ProcessId tracer) noexcept {
  // Without the Yama module the call fails with EINVAL and nothing restricts the tracer anyway.
  return ::prctl(PR_SET_PTRACER, static_cast<unsigned long>(tracer), 0, 0, 0) == 0 || errno == EINVAL;
}

bool waitForProcessEnd(ProcessId pid, std::chrono::milliseconds timeout) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (fd < 0) return errno == ESRCH;
  pollfd entry{fd, POLLIN, 0};
  const auto ms = std::clamp<std::int64_t>(timeout.count(), 0, 2147483647);
  int ready = 0;
  do {
    ready = ::poll(&entry, 1, static_cast<int>(ms));
  } while (ready < 0 && errno == EINTR);
  ::close(fd);
  return ready > 0;
}

}  // namespace murmurquill::platform::process
