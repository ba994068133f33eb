#include "platform/process/ProcessInfo.h"
#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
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

namespace {

// The parent of `pid` from /proc (0 when it cannot be read). Only system calls: usable anywhere.
ProcessId parentOf(ProcessId pid) noexcept {
  char path[40];
  std::snprintf(path, sizeof path, "/proc/%u/stat", static_cast<unsigned>(pid));
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[512];
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return 0;
  text[n] = '\0';
  // "pid (name) state ppid ...": the name may hold anything, so the last ')' ends it.
  const char* close = std::strrchr(text, ')');
  if (!close) return 0;
  unsigned parent = 0;
  if (std::sscanf(close + 1, " %*c %u", &parent) != 1) return 0;
  return static_cast<ProcessId>(parent);
}

bool isWithinTreeOf(ProcessId pid, ProcessId ancestor) noexcept {
  for (int step = 0; step < 64 && pid > 1; ++step) {
    if (pid == ancestor) return true;
    pid = parentOf(pid);
  }
  return pid == ancestor;
}

struct Inspectors {
  std::mutex mutex;
  ProcessId asked[8] = {};
  std::size_t count = 0;
  ProcessId declared = 0;
};

Inspectors& inspectors() noexcept {
  static Inspectors state;
  return state;
}

bool declare(Inspectors& state) noexcept {
  ProcessId chosen = state.count > 0 ? state.asked[state.count - 1] : 0;
  for (std::size_t i = 0; i < state.count; ++i) {
    bool holdsAll = true;
    for (std::size_t j = 0; j < state.count && holdsAll; ++j) {
      holdsAll = isWithinTreeOf(state.asked[j], state.asked[i]);
    }
    if (holdsAll) {
      chosen = state.asked[i];
      break;
    }
  }
  state.declared = chosen;
  // Without the Yama module the call fails with EINVAL and nothing restricts the tracer anyway.
  return ::prctl(PR_SET_PTRACER, static_cast<unsigned long>(chosen), 0, 0, 0) == 0 || errno == EINVAL;
}

}  // namespace

bool allowInspectionBy(ProcessId tracer) noexcept {
  auto& state = inspectors();
  std::lock_guard lock(state.mutex);
  if (tracer == 0) {
    state.count = 0;
    return declare(state);
  }
  if (std::find(state.asked, state.asked + state.count, tracer) == state.asked + state.count) {
    if (state.count == std::size(state.asked)) {
      std::copy(state.asked + 1, state.asked + state.count, state.asked);
      --state.count;
    }
    state.asked[state.count++] = tracer;
  }
  return declare(state);
}

bool withdrawInspectionBy(ProcessId tracer) noexcept {
  auto& state = inspectors();
  std::lock_guard lock(state.mutex);
  const auto end = std::remove(state.asked, state.asked + state.count, tracer);
  state.count = static_cast<std::size_t>(end - state.asked);
  return declare(state);
}

ProcessId declaredInspector() noexcept {
  auto& state = inspectors();
  std::lock_guard lock(state.mutex);
  return state.declared;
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
