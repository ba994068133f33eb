#pragma once
// For tests that need the real desktop: starts a private session with scripts/desktop (an X
// server, the session and accessibility buses, a sound server with the "mic_feed" and "speakers"
// null sinks) in a temporary folder, points this process's environment at it, and stops exactly
// that session at the end. The test target defines MQ_DESKTOP_SCRIPT, the script's path.
// Without a window manager by default: these tests place windows where they check them, which a
// window manager's placement and frames would move; a test of what a managed desktop does (the
// active window it publishes, focus on click) asks for one.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Environment.h"
#include "platform/fs/FsTestSupport.h"

namespace murmurquill::platform::testing {

// Runs `command` through the shell; its standard output, or nothing when it failed.
inline std::optional<std::string> shellOutput(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return std::nullopt;
  std::string out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get())) out.append(buffer, n);
  const int status = pclose(pipe.release());
  if (status != 0) return std::nullopt;
  return out;
}

// Single-quoted for the shell.
inline std::string shellQuoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

class ScopedDesktopSession {
 public:
  enum class WindowManager { none, openbox };
  explicit ScopedDesktopSession(WindowManager manager = WindowManager::none) {
    const std::string script = MQ_DESKTOP_SCRIPT;
    const std::string choice = manager == WindowManager::none ? "MQ_DESKTOP_WM=none " : "MQ_DESKTOP_WM=openbox ";
    const auto printed = shellOutput(choice + shellQuoted(script) + " start " + shellQuoted(folder_.path().string()));
    if (!printed) return;
    // Lines of the form: export NAME='value'
    std::size_t start = 0;
    while (start < printed->size()) {
      const auto end = std::min(printed->find('\n', start), printed->size());
      const std::string line = printed->substr(start, end - start);
      start = end + 1;
      constexpr std::string_view prefix = "export ";
      const auto equals = line.find('=');
      if (!line.starts_with(prefix) || equals == std::string::npos) continue;
      std::string value = line.substr(equals + 1);
      if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') value = value.substr(1, value.size() - 2);
      variables_.push_back(
          std::make_unique<ScopedEnvironmentVariable>(line.substr(prefix.size(), equals - prefix.size()), value));
    }
    started_ = true;
  }
  ~ScopedDesktopSession() {
    variables_.clear();
    (void)shellOutput(shellQuoted(MQ_DESKTOP_SCRIPT) + " stop " + shellQuoted(folder_.path().string()));
  }
  ScopedDesktopSession(const ScopedDesktopSession&) = delete;
  ScopedDesktopSession& operator=(const ScopedDesktopSession&) = delete;

  bool started() const noexcept { return started_; }
  const std::filesystem::path& folder() const { return folder_.path(); }
  // Runs a command of the session's tools (pactl, paplay, parecord) against it.
  static std::optional<std::string> run(const std::string& command) { return shellOutput(command); }

 private:
  TempFolder folder_;
  bool started_ = false;
  std::vector<std::unique_ptr<ScopedEnvironmentVariable>> variables_;
};

}  // namespace murmurquill::platform::testing
