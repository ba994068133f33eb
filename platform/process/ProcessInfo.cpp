/*
 * Answers questions about other processes from /proc and manages which process may trace this one.
 * The start-time functions read the boot second, then a process's status and stat through one
 * directory descriptor, and give a value only if the user and state checks pass. The tracer
 * functions share one mutex-guarded list of requests; each change to it ends in declare, which
 * picks one process and passes it to prctl. Waiting for an end uses a pidfd instead of /proc.
 * Reads that fail give nullopt, or 0 for a parent id.
 */
#include "platform/process/ProcessInfo.h"
#include <fcntl.h>

#include <cerrno>
#include <cinttypes>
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
#include <string_view>
#include <system_error>

#include "platform/core/ProcessStartTicks.h"
#include "platform/core/Utf.h"

namespace murmurquill::platform::process {

// The real user id; the running-process checks below compare with the effective one, and the two
// differ in a set-user-id program.
std::uint32_t currentUserId() noexcept { return static_cast<std::uint32_t>(::getuid()); }

std::optional<std::filesystem::path> processImagePath(ProcessId pid) {
  if (pid == 0) return std::nullopt;
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  // A UTF-16 unit needs at most 3 bytes of UTF-8, so a path within the limit fits in 32768 * 3 =
  // 98304 bytes.
  std::string buffer(maxImagePathUnits * 3, '\0');
  ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
  // readlink cuts a long target without an error, so a completely filled buffer counts as too
  // long.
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

// The whole of a small file under an open directory; nullopt when it cannot be read (for a file
// of a process that has ended: ESRCH or nothing).
std::optional<std::string> readAt(int directory, const char* name) {
  const int fd = ::openat(directory, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  // Files in /proc report no useful size, so this reads until end of file.
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > 65536) break;  // a status or stat file is far smaller
  }
  ::close(fd);
  return text;
}

// The boot time in whole seconds from a /proc tree's "stat".
std::optional<std::uint64_t> bootSeconds(const std::filesystem::path& procRoot) {
  const int root = ::open(procRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return std::nullopt;
  const auto stat = readAt(root, "stat");
  ::close(root);
  if (!stat) return std::nullopt;
  for (std::size_t at = 0; at < stat->size();) {
    // A last line without a newline makes find return npos; min turns that into the end of the
    // text.
    const auto end = std::min(stat->find('\n', at), stat->size());
    const std::string_view line(stat->data() + at, end - at);
    if (line.starts_with("btime ")) {
      std::uint64_t seconds = 0;
      if (std::sscanf(std::string(line.substr(6)).c_str(), "%" SCNu64, &seconds) != 1) return std::nullopt;
      return seconds;
    }
    at = end + 1;
  }
  return std::nullopt;
}

// Every user id on the status file's "Uid:" line (real, effective, saved, file system) is `user`.
bool runsOnlyAs(const std::string& status, std::uint32_t user) {
  // The newline in the pattern ties the match to the start of a line; the 5 added below skips
  // exactly these five characters.
  const auto at = status.find("\nUid:");
  if (at == std::string::npos) return false;
  unsigned long ids[4] = {};
  if (std::sscanf(status.c_str() + at + 5, "%lu %lu %lu %lu", &ids[0], &ids[1], &ids[2], &ids[3]) != 4) return false;
  return std::all_of(std::begin(ids), std::end(ids), [&](unsigned long id) { return id == user; });
}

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

// A process counts as inside its own tree. The walk stops at 64 steps, at process 1 or at an
// unreadable parent (0), so `ancestor` must not be 0; the asked list never holds 0.
bool isWithinTreeOf(ProcessId pid, ProcessId ancestor) noexcept {
  for (int step = 0; step < 64 && pid > 1; ++step) {
    if (pid == ancestor) return true;
    pid = parentOf(pid);
  }
  return pid == ancestor;
}

// asked[0..count) holds distinct nonzero ids, oldest request first. Every access happens under the
// mutex.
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

// The caller holds the mutex. Takes the first asked process whose tree holds all the asked ones,
// else the newest. With 100 the parent of 200 and 200 the parent of 300, asking for 300 and then
// 100 declares 100; two siblings give the later one. An empty list gives 0, which clears the
// permission.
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
  // A tracer already listed keeps its place, but the choice is still made again, since parents can
  // change when processes end.
  if (std::find(state.asked, state.asked + state.count, tracer) == state.asked + state.count) {
    if (state.count == std::size(state.asked)) {
      // With eight listed, a ninth pushes out the oldest: the rest move down one and the new id
      // takes the last slot.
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
  // remove keeps the order of the others, so the newest remaining request is still last. An
  // unlisted tracer changes nothing in the list.
  const auto end = std::remove(state.asked, state.asked + state.count, tracer);
  state.count = static_cast<std::size_t>(end - state.asked);
  return declare(state);
}

ProcessId declaredInspector() noexcept {
  auto& state = inspectors();
  std::lock_guard lock(state.mutex);
  return state.declared;
}

std::optional<std::uint64_t> runningProcessStartTicks(ProcessId pid, std::uint32_t user,
                                                      const std::filesystem::path& procRoot) {
  if (pid == 0) return std::nullopt;
  const int directory = ::open((procRoot / std::to_string(pid)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return std::nullopt;
  const auto status = readAt(directory, "status");
  const auto stat = readAt(directory, "stat");
  ::close(directory);
  if (!status || !stat || !runsOnlyAs(*status, user)) return std::nullopt;
  // "pid (name) state ppid ...": the name may hold anything, so the last ')' ends it; the start
  // is field 22, the 20th after the name.
  const auto close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  char state = 0;
  std::uint64_t startTicks = 0;
  // Skipped fields (4 to 21) do not count in sscanf's result, so 2 means both state and start were
  // read. A stat cut off earlier gives 1 and is refused.
  if (std::sscanf(stat->c_str() + close + 1,
                  " %c %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %" SCNu64, &state,
                  &startTicks) != 2) {
    return std::nullopt;
  }
  // A zombie ('Z') or a dead one ('X') has ended: only its number is still held.
  if (state == 'Z' || state == 'X' || state == 'x') return std::nullopt;
  return startTicks;
}

std::optional<std::uint64_t> runningProcessStartTicks(ProcessId pid) {
  return runningProcessStartTicks(pid, static_cast<std::uint32_t>(::geteuid()), "/proc");
}

std::optional<std::uint64_t> runningProcessStartTime(ProcessId pid, std::uint32_t user,
                                                     const std::filesystem::path& procRoot) {
  if (pid == 0) return std::nullopt;
  const auto boot = bootSeconds(procRoot);
  if (!boot) return std::nullopt;
  const auto startTicks = runningProcessStartTicks(pid, user, procRoot);
  if (!startTicks) return std::nullopt;
  // Ticks count from boot: at 10 ms each, 4200 ticks put the start 42 seconds after the boot
  // second.
  return processStartTickFileTime(*boot, *startTicks);
}

std::optional<std::uint64_t> runningProcessStartTime(ProcessId pid) {
  return runningProcessStartTime(pid, static_cast<std::uint32_t>(::geteuid()), "/proc");
}

bool waitForProcessEnd(ProcessId pid, std::chrono::milliseconds timeout) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  // ESRCH means there is no such process, which counts as ended; other failures answer false.
  if (fd < 0) return errno == ESRCH;
  pollfd entry{fd, POLLIN, 0};
  // poll takes an int and waits forever on a negative one, so a negative timeout becomes 0, a
  // single check without waiting.
  const auto ms = std::clamp<std::int64_t>(timeout.count(), 0, 2147483647);
  int ready = 0;
  do {
    ready = ::poll(&entry, 1, static_cast<int>(ms));
  } while (ready < 0 && errno == EINTR);
  ::close(fd);
  // A pidfd turns readable when the process ends, even before its parent reaps it; 0 from poll
  // means the time ran out.
  return ready > 0;
}

}  // namespace murmurquill::platform::process
