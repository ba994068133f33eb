#pragma once
// Test helpers: a temp folder that cleans up after itself, a watch on what happens to the files of
// a few folders (a quiet-state test's count of opens and writes), and a child process that runs one
// test of the calling test program (so a test can show what another process sees or does).
//
// Child protocol: the parent starts "<suite>.DISABLED_<name>" of its own executable with extra
// environment; the child test calls `signalParentReady` when it reached the state the parent
// waits for, and `waitForParentGo` where it must wait for the parent (until `ChildProcess::go`
// or the parent's end of the child); `isTestChild` tells the child body it was started this way.
// Header-only.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/fs/File.h"

extern char** environ;

namespace murmurquill::platform::testing {

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mq-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::permissions(root, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(root, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return root; }
  std::filesystem::path operator/(const std::filesystem::path& child) const { return root / child; }

 private:
  std::filesystem::path root;
};

// The whole file as bytes (empty when it cannot be read).
inline std::string readFileBytes(const std::filesystem::path& path) {
  return platform::fs::readWholeFile(path).value_or("");
}

// Replaces the file's content with the bytes.
inline void writeFileBytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A process id no process can have: the system hands out ids below its "pid_max".
inline std::uint32_t processIdNeverAlive() {
  std::ifstream in("/proc/sys/kernel/pid_max");
  std::uint32_t limit = 4194304;
  in >> limit;
  return limit;
}

// The name of a temp sibling of `replaceFileDurably` for `target` as a writer killed mid-save left
// it (`writer`: its process id).
inline std::string replaceTemporaryName(std::string_view target, std::uint32_t writer = processIdNeverAlive(),
                                        unsigned counter = 0) {
  return "." + std::string(target) + "." + std::to_string(writer) + "." + std::to_string(counter) + ".tmp";
}

inline constexpr const char* childReadyFdVariable = "MQ_TEST_CHILD_READY_FD";
inline constexpr const char* childGoFdVariable = "MQ_TEST_CHILD_GO_FD";

inline bool isTestChild() { return std::getenv(childReadyFdVariable) != nullptr; }

inline void signalParentReady() {
  const char* fdText = std::getenv(childReadyFdVariable);
  if (fdText == nullptr) return;
  const char byte = 'r';
  [[maybe_unused]] auto n = ::write(std::atoi(fdText), &byte, 1);
}

// Blocks until the parent calls `ChildProcess::go` (true) or let the child go without it (false:
// the parent ended its `ChildProcess`, or this is no child).
inline bool waitForParentGo() {
  const char* fdText = std::getenv(childGoFdVariable);
  if (fdText == nullptr) return false;
  char byte = 0;
  ssize_t n = 0;
  while ((n = ::read(std::atoi(fdText), &byte, 1)) < 0 && errno == EINTR) {
  }
  return n == 1;
}

class ChildProcess {
 public:
  // Starts this executable running only the named test (also when it is disabled).
  ChildProcess(const std::string& testName, const std::vector<std::pair<std::string, std::string>>& environment) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    readyRead = fds[0];
    int goFds[2];
    if (::pipe2(goFds, O_CLOEXEC) != 0) {
      ::close(fds[0]);
      ::close(fds[1]);
      throw std::runtime_error("pipe failed");
    }
    goWrite = goFds[1];
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    for (const auto& [name, value] : environment) env.push_back(name + "=" + value);
    env.push_back(std::string(childReadyFdVariable) + "=" + std::to_string(fds[1]));
    env.push_back(std::string(childGoFdVariable) + "=" + std::to_string(goFds[0]));
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=" + testName;
    std::string disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {exe.data(), filter.data(), disabled.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The write end must survive exec in the child: dup it onto itself without CLOEXEC.
    posix_spawn_file_actions_adddup2(&actions, fds[1], fds[1]);
    posix_spawn_file_actions_adddup2(&actions, goFds[0], goFds[0]);
    const int r = ::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    ::close(goFds[0]);
    if (r != 0) {
      ::close(readyRead);
      ::close(goWrite);
      throw std::runtime_error("posix_spawn failed");
    }
  }
  ~ChildProcess() {
    if (pid > 0) {
      kill();
      wait();
    }
    if (readyRead >= 0) ::close(readyRead);
    if (goWrite >= 0) ::close(goWrite);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // True when the child signalled readiness within the bound; false on time-out or its exit.
  bool waitReady(std::chrono::milliseconds bound) {
    pollfd p{readyRead, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(bound.count())) <= 0) return false;
    char byte = 0;
    return ::read(readyRead, &byte, 1) == 1;
  }
  // Lets a child waiting in `waitForParentGo` go on.
  bool go() {
    const char byte = 'g';
    return goWrite >= 0 && ::write(goWrite, &byte, 1) == 1;
  }
  void kill() {
    if (pid > 0) ::kill(pid, SIGKILL);
  }
  // Exit code, or 128 + signal number; -1 if already waited for.
  int wait() {
    if (pid <= 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
  }
  pid_t processId() const { return pid; }

 private:
  pid_t pid = -1;
  int readyRead = -1;
  int goWrite = -1;
};

// Every open, read and change of a file in the watched folders, by anyone in this process.
class FolderActivity {
 public:
  FolderActivity() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  ~FolderActivity() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderActivity(const FolderActivity&) = delete;
  FolderActivity& operator=(const FolderActivity&) = delete;

  bool watch(const std::filesystem::path& folder) {
    return fd_ >= 0 && ::inotify_add_watch(fd_, folder.c_str(),
                                           IN_OPEN | IN_ACCESS | IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE |
                                               IN_DELETE | IN_MOVED_TO | IN_ATTRIB) >= 0;
  }
  // What happened since the last call, one line per event.
  std::vector<std::string> drain() {
    std::vector<std::string> events;
    alignas(inotify_event) std::array<char, 16384> buffer{};
    for (;;) {
      const ssize_t got = ::read(fd_, buffer.data(), buffer.size());
      if (got <= 0) break;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
        std::string line = (event->mask & IN_OPEN)     ? "open"
                           : (event->mask & IN_ACCESS) ? "read"
                                                       : "change";
        if (event->len > 0) line += std::string(" ") + event->name;
        events.push_back(std::move(line));
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return events;
  }

 private:
  int fd_;
};

}  // namespace murmurquill::platform::testing
