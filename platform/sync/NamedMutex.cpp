#include "platform/sync/NamedMutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/core/Clock.h"
#include "platform/fs/FileErrors.h"
#include "platform/sync/ObjectNames.h"

namespace murmurquill::platform::sync {

// The file holds one byte: '1' while an owner holds the lock, '0' after a release. Finding '1'
// when the lock is obtained means the previous owner went away without releasing.
struct NamedMutex::Impl {
  int fd = -1;
  std::mutex state;
  std::thread::id owner;
  unsigned recursion = 0;

  ~Impl() {
    if (fd >= 0) ::close(fd);  // an owned lock goes with the descriptor: abandoned
  }

  // One attempt; state is locked by the caller.
  std::optional<std::uint32_t> tryAcquire(bool blocking) {
    if (::flock(fd, LOCK_EX | (blocking ? 0 : LOCK_NB)) != 0) {
      if (errno == EWOULDBLOCK || errno == EINTR) return std::nullopt;
      return wait::failed;
    }
    char marker = '0';
    const bool abandoned = ::pread(fd, &marker, 1, 0) == 1 && marker == '1';
    const char owned = '1';
    if (::pwrite(fd, &owned, 1, 0) != 1) {
      ::flock(fd, LOCK_UN);
      return wait::failed;
    }
    owner = std::this_thread::get_id();
    recursion = 1;
    return abandoned ? wait::abandoned : wait::object0;
  }
};

NamedMutex::NamedMutex() = default;
NamedMutex::~NamedMutex() = default;
NamedMutex::NamedMutex(NamedMutex&&) noexcept = default;
NamedMutex& NamedMutex::operator=(NamedMutex&&) noexcept = default;

NamedMutexOpen NamedMutex::createOrOpen(std::string_view name) {
  NamedMutexOpen result;
  const auto where = objectPath("mutex", name);
  if (where.error != win32::success) {
    result.error = where.error;
    return result;
  }
  // The shared hold fails only while another opener sits between its probe (exclusive) and its own
  // hold, which is a moment unless that opener is preempted there; on a loaded machine it can stay
  // there for milliseconds, so the attempts are spread over a second rather than made at once (a
  // caller that opens per use, such as the hotkey log per batch, would otherwise lose its turn).
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  auto pause = std::chrono::microseconds(100);
  for (;;) {
    const int fd = ::open(where.path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      result.error = fs::win32ErrorFromErrno(errno, true);
      return result;
    }
    // Someone else has it open when we cannot be the only holder.
    const bool others = !detail::tryLastHandle(fd);
    if (!detail::holdLiveness(fd)) {
      ::close(fd);
      if (std::chrono::steady_clock::now() >= giveUp) break;
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::microseconds(8000));
      continue;
    }
    auto impl = std::make_unique<Impl>();
    impl->fd = fd;
    result.mutex.impl = std::move(impl);
    result.alreadyExisted = others;
    return result;
  }
  result.error = win32::genFailure;
  return result;
}

bool NamedMutex::valid() const noexcept { return impl && impl->fd >= 0; }

std::uint32_t NamedMutex::wait(std::chrono::milliseconds timeout) {
  if (!valid()) return wait::failed;
  const auto me = std::this_thread::get_id();
  const bool forever = timeout == infiniteWait;
  const auto deadline =
      forever ? std::chrono::steady_clock::time_point::max() : std::chrono::steady_clock::now() + timeout;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    {
      std::lock_guard lock(impl->state);
      if (impl->recursion > 0 && impl->owner == me) {
        ++impl->recursion;
        return wait::object0;
      }
      if (impl->recursion == 0) {
        if (auto r = impl->tryAcquire(false)) return *r;
      }
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return wait::timeout;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(8));
  }
}

win32Error NamedMutex::release() {
  if (!valid()) return win32::invalidHandle;
  std::lock_guard lock(impl->state);
  if (impl->recursion == 0 || impl->owner != std::this_thread::get_id()) return win32::notOwner;
  if (--impl->recursion > 0) return win32::success;
  const char released = '0';
  const bool marked = ::pwrite(impl->fd, &released, 1, 0) == 1;
  impl->owner = {};
  ::flock(impl->fd, LOCK_UN);
  return marked ? win32::success : win32::genFailure;
}

void NamedMutex::close() noexcept { impl.reset(); }

}  // namespace murmurquill::platform::sync
