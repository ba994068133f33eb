#include "platform/process/ChildProcess.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace murmurquill::platform {

struct ChildProcess::Impl {
  pid_t pid = -1;
  int pidfd = -1;
  bool reaped = false;
  int exitCode = 0;
  bool killOnDestroy = false;

  bool tryReap(bool block) {
    if (reaped) return true;
    int status = 0;
    pid_t r = ::waitpid(pid, &status, block ? 0 : WNOHANG);
    if (r == pid) {
      reaped = true;
      exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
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

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, argvStore[0].c_str(), nullptr, nullptr, argv.data(), envp.data());
  if (rc != 0) return fail(rc);

  std::unique_ptr<ChildProcess> child(new ChildProcess());
  child->impl_ = std::make_unique<Impl>();
  child->impl_->pid = pid;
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

void ChildProcess::kill() {
  if (impl_->reaped) return;
  ::kill(impl_->pid, SIGKILL);
  impl_->tryReap(true);
}

void ChildProcess::terminate() {
  if (!impl_->reaped) ::kill(impl_->pid, SIGTERM);
}

std::filesystem::path currentExecutablePath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path{} : p;
}

}  // namespace murmurquill::platform
