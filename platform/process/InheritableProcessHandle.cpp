/*
 * Wraps a Linux pidfd, a descriptor that poll reports as readable once its process ends. A handle
 * starts from a process id or from a descriptor number already held, and both ways set
 * close-on-exec before the object takes ownership. Moving hands the descriptor over and leaves -1,
 * which marks an object that owns nothing and closes nothing.
 */
#include "platform/process/InheritableProcessHandle.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <utility>

namespace murmurquill::platform::process {

std::optional<InheritableProcessHandle> InheritableProcessHandle::openOwn() {
  return open(static_cast<int>(::getpid()));
}

std::optional<InheritableProcessHandle> InheritableProcessHandle::open(int pid) {
#ifdef SYS_pidfd_open
  if (pid <= 0) return std::nullopt;
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return std::nullopt;
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  return InheritableProcessHandle(fd);
#else
  (void)pid;
  return std::nullopt;
#endif
}

std::optional<InheritableProcessHandle> InheritableProcessHandle::adopt(int descriptor) {
  if (descriptor < 0) return std::nullopt;
  char link[64] = {};
  const std::string path = "/proc/self/fd/" + std::to_string(descriptor);
  const ssize_t n = ::readlink(path.c_str(), link, sizeof link - 1);
  // The link text tells a pidfd from any other open file, whose flags are then left untouched. On
  // refusal the descriptor stays open and remains the caller's.
  if (n <= 0 || std::string_view(link, static_cast<std::size_t>(n)) != "anon_inode:[pidfd]") return std::nullopt;
  const int flags = ::fcntl(descriptor, F_GETFD);
  if (flags < 0 || ::fcntl(descriptor, F_SETFD, flags | FD_CLOEXEC) != 0) return std::nullopt;
  return InheritableProcessHandle(descriptor);
}

InheritableProcessHandle::~InheritableProcessHandle() {
  if (fd_ >= 0) ::close(fd_);
}

InheritableProcessHandle::InheritableProcessHandle(InheritableProcessHandle&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

InheritableProcessHandle& InheritableProcessHandle::operator=(InheritableProcessHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

bool InheritableProcessHandle::waitForEnd(std::chrono::milliseconds timeout) const {
  // A moved-from handle counts as ended, so hasEnded is true for it too.
  if (fd_ < 0) return true;
  pollfd p{fd_, POLLIN, 0};
  int rc = 0;
  do {
    rc = ::poll(&p, 1, static_cast<int>(timeout.count()));
  } while (rc < 0 && errno == EINTR);
  // Zero means the time ran out and a negative value an error; both read as not ended.
  return rc > 0;
}

}  // namespace murmurquill::platform::process
