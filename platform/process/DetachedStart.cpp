#include "platform/process/DetachedStart.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/core/Clock.h"

extern char** environ;

namespace murmurquill::platform::process {
namespace {

int openPidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

}  // namespace

std::optional<ProcessHandle> ProcessHandle::open(ProcessId pid, win32Error* error) {
  auto fail = [&](win32Error e) -> std::optional<ProcessHandle> {
    if (error) *error = e;
    return std::nullopt;
  };
  if (pid == 0 || pid > static_cast<ProcessId>(INT32_MAX)) return fail(win32::invalidParameter);
  const int fd = openPidfd(static_cast<pid_t>(pid));
  if (fd < 0) return fail(errno == ESRCH ? win32::invalidParameter : win32::accessDenied);
  // Synchronize and limited-query rights: a process of another user may not be examined.
  const auto user = processUserId(pid);
  if (user && *user != currentUserId()) {
    ::close(fd);
    return fail(win32::accessDenied);
  }
  return ProcessHandle(pid, fd);
}

std::optional<ProcessHandle> ProcessHandle::openIfStartedAt(ProcessId pid, std::uint64_t startTime) {
  auto handle = open(pid);
  // The start is read after the handle was opened: if the number went to a later process before
  // the open, that process's start differs; if the process still runs now, the handle is of it.
  if (!handle || runningProcessStartTime(pid) != startTime) return std::nullopt;
  return handle;
}

bool signalIfStartedAt(ProcessId pid, std::uint64_t startTime, int signal) {
  const auto handle = ProcessHandle::openIfStartedAt(pid, startTime);
  return handle && handle->signal(signal);
}

ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)), pidfd_(std::exchange(other.pidfd_, -1)) {}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept {
  if (this != &other) {
    if (pidfd_ >= 0) ::close(pidfd_);
    pid_ = std::exchange(other.pid_, 0);
    pidfd_ = std::exchange(other.pidfd_, -1);
  }
  return *this;
}

ProcessHandle::~ProcessHandle() {
  if (pidfd_ >= 0) ::close(pidfd_);
}

bool ProcessHandle::hasEnded() const {
  if (pidfd_ < 0) return true;
  pollfd p{pidfd_, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  // A child of ours that ended is reaped so that it leaves no zombie; others' children are not
  // ours to reap (waitid then fails with ECHILD).
  siginfo_t info{};
  ::waitid(P_PIDFD, static_cast<id_t>(pidfd_), &info, WEXITED | WNOHANG);
  return true;
}

bool ProcessHandle::waitForEnd(std::chrono::milliseconds timeout) const {
  if (pidfd_ < 0) return true;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (hasEnded()) return true;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{pidfd_, POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
  }
}

bool ProcessHandle::kill() const { return signal(SIGKILL); }

bool ProcessHandle::signal(int signal) const {
  if (pidfd_ < 0) return false;
  return ::syscall(SYS_pidfd_send_signal, pidfd_, signal, nullptr, 0) == 0;
}

std::optional<std::uint64_t> ProcessHandle::creationFileTime() const {
  const auto created = platform::processCreationFileTime(pid_);
  // Read by id: only while the handle's process still runs is that id still this process.
  if (!created || hasEnded()) return std::nullopt;
  return created;
}

std::optional<std::vector<std::string>> currentEnvironmentBlock() {
  if (!environ) return std::nullopt;
  std::vector<std::string> entries;
  for (char** e = environ; *e; ++e) entries.emplace_back(*e);
  return entries;
}

std::optional<OpenedExecutable> OpenedExecutable::open(const std::filesystem::path& path, int* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = errno;
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (error) *error = EACCES;
    ::close(fd);
    return std::nullopt;
  }
  OpenedExecutable opened(path, fd);
  opened.changeSeconds_ = st.st_ctim.tv_sec;
  opened.changeNanoseconds_ = st.st_ctim.tv_nsec;
  opened.size_ = st.st_size;
  return opened;
}

OpenedExecutable::OpenedExecutable(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}

OpenedExecutable::OpenedExecutable(OpenedExecutable&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      changeSeconds_(other.changeSeconds_),
      changeNanoseconds_(other.changeNanoseconds_),
      size_(other.size_) {}

OpenedExecutable& OpenedExecutable::operator=(OpenedExecutable&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
    changeSeconds_ = other.changeSeconds_;
    changeNanoseconds_ = other.changeNanoseconds_;
    size_ = other.size_;
  }
  return *this;
}

OpenedExecutable::~OpenedExecutable() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::vector<std::uint8_t>> OpenedExecutable::readAll() const {
  if (fd_ < 0 || size_ < 0) return std::nullopt;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size_));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pread(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    done += static_cast<std::size_t>(n);
  }
  if (!unchangedSinceOpen()) return std::nullopt;
  return bytes;
}

bool OpenedExecutable::unchangedSinceOpen() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return false;
  return st.st_ctim.tv_sec == changeSeconds_ && st.st_ctim.tv_nsec == changeNanoseconds_ && st.st_size == size_;
}

std::optional<ProcessHandle> startOutsideJob(const OpenedExecutable& program,
                                             const std::vector<std::string>& environment,
                                             const std::filesystem::path& workingDirectory, int* error) {
  auto fail = [&](int e) -> std::optional<ProcessHandle> {
    if (error) *error = e;
    return std::nullopt;
  };
  if (program.descriptor() < 0) return fail(EBADF);
  if (!program.unchangedSinceOpen()) return fail(ETXTBSY);

  // Everything the child needs is prepared before the fork: after it, only system calls.
  std::string argv0 = program.path().string();
  char* argv[] = {argv0.data(), nullptr};
  std::vector<std::string> envStore(environment);
  std::vector<char*> envp;
  for (auto& entry : envStore) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const std::string directory = workingDirectory.string();
  const int exe = program.descriptor();

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return fail(errno);
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int e = errno;
    ::close(report[0]);
    ::close(report[1]);
    return fail(e);
  }
  if (pid == 0) {
    int failure = 0;
    const int null = ::open("/dev/null", O_RDWR);
    if (::setsid() < 0 || ::chdir(directory.c_str()) != 0 || null < 0) failure = errno;
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (failure == 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      // No descriptor of ours reaches the new program, except the report pipe (closed by exec)
      // and the program file itself (closed by exec too).
      const int keepLow = std::min(exe, report[1]), keepHigh = std::max(exe, report[1]);
      if (keepLow > 3) ::syscall(SYS_close_range, 3U, static_cast<unsigned>(keepLow - 1), 0U);
      if (keepHigh > keepLow + 1) {
        ::syscall(SYS_close_range, static_cast<unsigned>(keepLow + 1), static_cast<unsigned>(keepHigh - 1), 0U);
      }
      ::syscall(SYS_close_range, static_cast<unsigned>(keepHigh + 1), ~0U, 0U);
      ::fexecve(exe, argv, envp.data());
      failure = errno;
    }
    [[maybe_unused]] const ssize_t w = ::write(report[1], &failure, sizeof failure);
    ::_exit(127);
  }
  ::close(report[1]);
  int childError = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &childError, sizeof childError);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof childError)) {
    ::waitpid(pid, nullptr, 0);
    return fail(childError == 0 ? ENOEXEC : childError);
  }
  win32Error openError = 0;
  auto handle = ProcessHandle::open(static_cast<ProcessId>(pid), &openError);
  if (!handle) return fail(ESRCH);
  return handle;
}

}  // namespace murmurquill::platform::process
