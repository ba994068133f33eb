#include "platform/process/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <thread>

#include "platform/process/DetachedStart.h"

extern char** environ;

namespace murmurquill::platform::process {

struct ChildProcess::Impl {
  pid_t pid = -1;
  int pidfd = -1;
  bool reaped = false;
  int exitCode = 0;
  bool killOnDestroy = false;
  int gate = -1;  // write end of the pipe a suspended child waits on
  std::shared_ptr<const std::atomic<int>> jobExitCode;

  bool tryReap(bool block) {
    if (reaped) return true;
    int status = 0;
    pid_t r = ::waitpid(pid, &status, block ? 0 : WNOHANG);
    if (r == pid) {
      reaped = true;
      exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL && jobExitCode && jobExitCode->load() != INT_MIN) {
        exitCode = jobExitCode->load();
      }
      return true;
    }
    if (r < 0 && errno != EINTR) {
      // Someone else reaped it; report it as ended with no known code.
      reaped = true;
      exitCode = -1;
      return true;
    }
    return false;
  }
};

ChildProcess::~ChildProcess() {
  if (!impl_) return;
  if (impl_->gate >= 0) {
    // A held child sees the pipe close and ends without running its program.
    ::close(impl_->gate);
    impl_->gate = -1;
    impl_->tryReap(true);
  }
  if (!impl_->reaped && impl_->killOnDestroy) kill();
  if (!impl_->reaped) impl_->tryReap(false);
  if (impl_->pidfd >= 0) ::close(impl_->pidfd);
}

std::unique_ptr<ChildProcess> ChildProcess::start(const ChildProcessOptions& options, int* error) {
  auto fail = [&](int e) -> std::unique_ptr<ChildProcess> {
    if (error) *error = e;
    return nullptr;
  };
  if (!options.program.is_absolute()) return fail(EINVAL);

  std::vector<std::string> argvStore;
  argvStore.push_back(options.program.string());
  for (const auto& a : options.arguments) argvStore.push_back(a);
  std::vector<char*> argv;
  for (auto& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> envStore;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    std::string key = entry.substr(0, entry.find('='));
    bool dropped = options.environmentOverrides.count(key) > 0;
    for (const auto& r : options.environmentRemovals) dropped = dropped || r == key;
    if (!dropped) envStore.push_back(std::move(entry));
  }
  for (const auto& [k, v] : options.environmentOverrides) envStore.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Each descriptor to renumber is first copied above every target number, so that one move can
  // never overwrite a source another move still needs.
  std::vector<std::pair<int, int>> moves;
  struct MoveCopies {
    std::vector<std::pair<int, int>>& list;
    ~MoveCopies() {
      for (const auto& move : list) ::close(move.first);
    }
  } moveCopies{moves};
  for (const auto& [ours, theirs] : options.descriptorsAs) {
    if (theirs < 0) return fail(EBADF);
    const int copy = ::fcntl(ours, F_DUPFD_CLOEXEC, 64);
    if (copy < 0) return fail(errno);
    moves.emplace_back(copy, theirs);
  }

  pid_t pid = -1;
  int gate = -1;
  const bool forked = options.suspended || options.executable || !options.workingDirectory.empty();
  if (forked) {
    int exe = -1;
    if (options.executable) {
      exe = options.executable->descriptor();
      if (exe < 0) return fail(EBADF);
      if (!options.executable->unchangedSinceOpen()) return fail(ETXTBSY);
    } else if (options.suspended && ::access(argvStore[0].c_str(), X_OK) != 0) {
      // The program must be runnable now: a held child cannot report a failed start later.
      return fail(errno);
    }
    const std::string directory = options.workingDirectory.string();
    if (options.suspended && !directory.empty() && ::access(directory.c_str(), X_OK) != 0) return fail(errno);
    int fds[2] = {-1, -1};
    if (options.suspended && ::pipe2(fds, O_CLOEXEC) != 0) return fail(errno);
    // A child that never reaches its program says why through this pipe (closed by the exec).
    int report[2] = {-1, -1};
    if (!options.suspended && ::pipe2(report, O_CLOEXEC) != 0) return fail(errno);
    auto closeAll = [&] {
      for (int fd : {fds[0], fds[1], report[0], report[1]}) {
        if (fd >= 0) ::close(fd);
      }
    };
    pid = ::fork();
    if (pid < 0) {
      const int e = errno;
      closeAll();
      return fail(e);
    }
    if (pid == 0) {
      // Only async-signal-safe calls until the program runs.
      auto childFail = [&](int e) {
        if (report[1] >= 0) {
          [[maybe_unused]] const ssize_t w = ::write(report[1], &e, sizeof e);
        }
        ::_exit(127);
      };
      if (fds[1] >= 0) ::close(fds[1]);
      if (report[0] >= 0) ::close(report[0]);
      if (options.newSession) ::setsid();
      for (const int fd : options.inheritedDescriptors) {
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags < 0 || ::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC) != 0) childFail(EBADF);
      }
      for (const auto& move : moves) {
        if (::dup2(move.first, move.second) < 0) childFail(errno);
      }
      if (!directory.empty() && ::chdir(directory.c_str()) != 0) childFail(errno);
      if (fds[0] >= 0) {
        char byte = 0;
        ssize_t n = -1;
        do {
          n = ::read(fds[0], &byte, 1);
        } while (n < 0 && errno == EINTR);
        if (n != 1) ::_exit(127);
      }
      if (exe >= 0) {
        ::fexecve(exe, argv.data(), envp.data());
      } else {
        ::execve(argvStore[0].c_str(), argv.data(), envp.data());
      }
      childFail(errno);
    }
    if (fds[0] >= 0) ::close(fds[0]);
    gate = fds[1];
    if (report[1] >= 0) {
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
    }
  } else {
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    if (options.newSession) ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    // A descriptor duplicated onto itself loses close-on-exec in the child only.
    for (const int fd : options.inheritedDescriptors) ::posix_spawn_file_actions_adddup2(&actions, fd, fd);
    for (const auto& move : moves) ::posix_spawn_file_actions_adddup2(&actions, move.first, move.second);
    const int rc = ::posix_spawn(&pid, argvStore[0].c_str(), &actions, &attributes, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    if (rc != 0) return fail(rc);
  }

  std::unique_ptr<ChildProcess> child(new ChildProcess());
  child->impl_ = std::make_unique<Impl>();
  child->impl_->pid = pid;
  child->impl_->gate = gate;
  child->impl_->killOnDestroy = options.killOnDestroy;
#ifdef SYS_pidfd_open
  child->impl_->pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#endif
  if (error) *error = 0;
  return child;
}

ProcessId ChildProcess::id() const noexcept { return static_cast<ProcessId>(impl_->pid); }

std::optional<int> ChildProcess::waitFor(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!impl_->tryReap(false)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    if (impl_->pidfd >= 0) {
      pollfd p{impl_->pidfd, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    } else {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(5)));
    }
  }
  return impl_->exitCode;
}

namespace {

// Through the child's descriptor when it has one: it names this child even after it was reaped.
// Without one, only an unreaped child's number is certainly still its own.
void signalChild(int pidfd, pid_t pid, bool reaped, int signal) {
#ifdef SYS_pidfd_send_signal
  if (pidfd >= 0) {
    ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0);
    return;
  }
#endif
  if (!reaped) ::kill(pid, signal);
}

}  // namespace

void ChildProcess::kill() {
  if (impl_->reaped) return;
  signalChild(impl_->pidfd, impl_->pid, impl_->reaped, SIGKILL);
  impl_->tryReap(true);
}

void ChildProcess::terminate() {
  if (!impl_->reaped) signalChild(impl_->pidfd, impl_->pid, impl_->reaped, SIGTERM);
}

bool ChildProcess::resume() {
  if (impl_->gate < 0) return false;
  const char byte = 'g';
  ssize_t n = -1;
  do {
    n = ::write(impl_->gate, &byte, 1);
  } while (n < 0 && errno == EINTR);
  ::close(impl_->gate);
  impl_->gate = -1;
  return n == 1;
}

bool ChildProcess::held() const noexcept { return impl_->gate >= 0 && !impl_->reaped; }

void ChildProcess::joinJob(std::shared_ptr<const std::atomic<int>> exitCode) {
  impl_->jobExitCode = std::move(exitCode);
}

std::filesystem::path currentExecutablePath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path{} : p;
}

}  // namespace murmurquill::platform::process
