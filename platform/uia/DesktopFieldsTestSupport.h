#pragma once
// Another application's text fields on the real desktop: scripts/lib/desktop-fields.py (a toolkit
// window with an entry, a text view and a password entry) in a process of its own, driven through
// its standard input and watched through the lines it prints. Used inside a desktop session
// (scripts/desktop) by the tests of the accessibility backend and by the demo.

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace murmurquill::platform::testing {

class DesktopFieldsApplication {
 public:
  explicit DesktopFieldsApplication(const std::filesystem::path& script) {
    int out[2];
    int in[2];
    if (::pipe(out) != 0) return;
    if (::pipe(in) != 0) {
      ::close(out[0]);
      ::close(out[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    const std::string scriptPath = script.string();
    // Debian's interpreter, where the toolkit's bindings are installed, named by its path: an
    // interpreter finds its library from its own name, which a bare "python3" would look up on a
    // PATH that may lead to another one.
    std::vector<char*> argv{const_cast<char*>("/usr/bin/python3"), const_cast<char*>(scriptPath.c_str()), nullptr};
    if (posix_spawn(&pid_, "/usr/bin/python3", &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(in[0]);
    output_ = out[0];
    input_ = in[1];
    if (const auto line = waitFor("ready ")) {
      // A native Wayland window has no X id: it is told by the compositor's list, not by it.
      wayland_ = *line == "ready wayland";
      window_ = wayland_ ? 0 : std::strtoul(line->c_str() + 6, nullptr, 10);
    }
  }
  ~DesktopFieldsApplication() { close(); }
  DesktopFieldsApplication(const DesktopFieldsApplication&) = delete;
  DesktopFieldsApplication& operator=(const DesktopFieldsApplication&) = delete;

  bool started() const { return window_ != 0 || wayland_; }
  // Shown as a native Wayland window (GDK_BACKEND=wayland), which has no X window id.
  bool wayland() const { return wayland_; }
  pid_t pid() const { return pid_; }
  std::uint64_t window() const { return window_; }

  // Sends one command ("focus text", "set entry words", "select 3 8") and waits until the
  // application handled it.
  bool command(const std::string& line) {
    const std::string sent = line + "\n";
    if (input_ < 0 || ::write(input_, sent.data(), sent.size()) != static_cast<ssize_t>(sent.size())) return false;
    return waitFor("done ").has_value();
  }

  // The next printed line that starts with `prefix`, reading past others; nothing when none came
  // within `limit` (a hang guard, never what a test checks).
  std::optional<std::string> waitFor(const std::string& prefix,
                                     std::chrono::milliseconds limit = std::chrono::milliseconds(30000)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      auto line = readLine(until);
      if (!line) return std::nullopt;
      lines_.push_back(*line);
      if (line->starts_with(prefix)) return line;
    }
    return std::nullopt;
  }

  // Every line printed so far.
  const std::vector<std::string>& lines() const { return lines_; }

  // Reads what the application printed by now without waiting; the complete lines among it.
  std::vector<std::string> readAvailable() {
    std::vector<std::string> complete;
    pollfd fd{output_, POLLIN, 0};
    while (output_ >= 0 && ::poll(&fd, 1, 0) > 0 && (fd.revents & POLLIN) != 0) {
      char c = 0;
      if (::read(output_, &c, 1) != 1) break;
      if (c != '\n') {
        partial_ += c;
        continue;
      }
      lines_.push_back(partial_);
      complete.push_back(std::move(partial_));
      partial_.clear();
    }
    return complete;
  }

  void close() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
    if (output_ >= 0) ::close(output_);
    output_ = -1;
    if (pid_ == 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

 private:
  std::optional<std::string> readLine(std::chrono::steady_clock::time_point until) {
    while (std::chrono::steady_clock::now() < until) {
      pollfd fd{output_, POLLIN, 0};
      if (::poll(&fd, 1, 100) <= 0) continue;
      char c = 0;
      if (::read(output_, &c, 1) != 1) return std::nullopt;
      if (c == '\n') {
        std::string line = std::move(partial_);
        partial_.clear();
        return line;
      }
      partial_ += c;
    }
    return std::nullopt;
  }

  pid_t pid_ = 0;
  int output_ = -1;
  int input_ = -1;
  std::uint64_t window_ = 0;
  bool wayland_ = false;
  std::vector<std::string> lines_;
  std::string partial_;  // a line read in part
};

}  // namespace murmurquill::platform::testing
