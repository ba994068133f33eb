#include "platform/sync/InheritableHandles.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

namespace murmurquill::platform::sync {

namespace {

std::optional<void*> mapWords(int fd, std::size_t words) {
  void* data = ::mmap(nullptr, words * 4, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) return std::nullopt;
  return data;
}

bool makeCloseOnExec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  return flags >= 0 && ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

}  // namespace

std::optional<SharedWordRecord> SharedWordRecord::create(std::size_t words) {
  if (words == 0) return std::nullopt;
  const int fd = ::memfd_create("murmurquill-record", MFD_CLOEXEC);
  if (fd < 0) return std::nullopt;
  if (::ftruncate(fd, static_cast<off_t>(words * 4)) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  const auto data = mapWords(fd, words);
  if (!data) {
    ::close(fd);
    return std::nullopt;
  }
  return SharedWordRecord(fd, *data, words);
}

std::optional<SharedWordRecord> SharedWordRecord::adopt(int descriptor, std::size_t words) {
  if (descriptor < 0 || words == 0) return std::nullopt;
  struct stat st {};
  // Only shared memory of exactly the record's size is the record; anything else stays untouched.
  if (::fstat(descriptor, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(words * 4)) {
    return std::nullopt;
  }
  if (!makeCloseOnExec(descriptor)) return std::nullopt;
  const auto data = mapWords(descriptor, words);
  if (!data) return std::nullopt;
  return SharedWordRecord(descriptor, *data, words);
}

SharedWordRecord::~SharedWordRecord() {
  if (data_) ::munmap(data_, words_ * 4);
  if (fd_ >= 0) ::close(fd_);
}

SharedWordRecord::SharedWordRecord(SharedWordRecord&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      data_(std::exchange(other.data_, nullptr)),
      words_(std::exchange(other.words_, 0)) {}

SharedWordRecord& SharedWordRecord::operator=(SharedWordRecord&& other) noexcept {
  if (this != &other) {
    if (data_) ::munmap(data_, words_ * 4);
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    data_ = std::exchange(other.data_, nullptr);
    words_ = std::exchange(other.words_, 0);
  }
  return *this;
}

std::uint32_t SharedWordRecord::exchange(std::size_t index, std::uint32_t value) {
  if (index >= words_) return 0;
  return std::atomic_ref<std::uint32_t>(static_cast<std::uint32_t*>(data_)[index]).exchange(value);
}

std::uint32_t SharedWordRecord::read(std::size_t index) const {
  if (index >= words_) return 0;
  std::uint32_t expected = 0;
  std::atomic_ref<std::uint32_t>(static_cast<std::uint32_t*>(data_)[index]).compare_exchange_strong(expected, 0);
  return expected;
}

std::optional<InheritableEvent> InheritableEvent::create() {
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return std::nullopt;
  return InheritableEvent(fd);
}

std::optional<InheritableEvent> InheritableEvent::adopt(int descriptor) {
  if (descriptor < 0) return std::nullopt;
  char link[64] = {};
  const std::string path = "/proc/self/fd/" + std::to_string(descriptor);
  const ssize_t n = ::readlink(path.c_str(), link, sizeof link - 1);
  if (n <= 0 || std::string_view(link, static_cast<std::size_t>(n)) != "anon_inode:[eventfd]") return std::nullopt;
  if (!makeCloseOnExec(descriptor)) return std::nullopt;
  const int flags = ::fcntl(descriptor, F_GETFL);
  if (flags < 0 || ::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) != 0) return std::nullopt;
  return InheritableEvent(descriptor);
}

InheritableEvent::~InheritableEvent() {
  if (fd_ >= 0) ::close(fd_);
}

InheritableEvent::InheritableEvent(InheritableEvent&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

InheritableEvent& InheritableEvent::operator=(InheritableEvent&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void InheritableEvent::set() {
  // The counter only grows and is never read down, so the event stays set for every holder.
  const std::uint64_t one = 1;
  ssize_t n = 0;
  do {
    n = ::write(fd_, &one, sizeof one);
  } while (n < 0 && errno == EINTR);
}

bool InheritableEvent::isSet() const { return wait(std::chrono::milliseconds(0)); }

bool InheritableEvent::wait(std::chrono::milliseconds timeout) const {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  int rc = 0;
  do {
    rc = ::poll(&p, 1, static_cast<int>(timeout.count()));
  } while (rc < 0 && errno == EINTR);
  return rc > 0 && (p.revents & POLLIN) != 0;
}

}  // namespace murmurquill::platform::sync
