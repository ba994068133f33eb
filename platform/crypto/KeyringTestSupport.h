#pragma once
// For tests of the per-user protection with its key in a keyring: one private desktop session
// with an unlocked gnome-keyring (scripts/desktop, MQ_DESKTOP_KEYRING=1) for the test program,
// whose session bus becomes this process's, and the keyring's stop and start in it. The test
// target defines MQ_DESKTOP_SCRIPT, the script's path. Header-only.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Environment.h"
#include "platform/fs/FsTestSupport.h"

namespace murmurquill::platform::testing {

inline std::optional<std::string> keyringShell(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return std::nullopt;
  std::string out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get())) out.append(buffer, n);
  if (pclose(pipe.release()) != 0) return std::nullopt;
  return out;
}

inline std::string keyringFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline std::span<const std::uint8_t> keyringBytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The session lives until the program ends; each test leaves its keyring running.
class KeyringSession {
 public:
  static KeyringSession& get() {
    static KeyringSession session;
    return session;
  }
  bool started() const { return started_; }
  bool control(const char* action) {
    const std::string command =
        std::string(MQ_DESKTOP_SCRIPT) + " keyring " + action + " '" + folder_.path().string() + "' 2>&1";
    if (keyringShell(command)) return true;
    ADD_FAILURE() << "scripts/desktop keyring " << action
                  << " failed: " << keyringShell(command + "; echo exit=$?").value_or("(no output)")
                  << "\nits log: " << keyringFileBytes(folder_.path() / "logs" / "keyring.log");
    return false;
  }
  ~KeyringSession() { (void)keyringShell(std::string(MQ_DESKTOP_SCRIPT) + " stop '" + folder_.path().string() + "'"); }

 private:
  KeyringSession() {
    // The session ends with its owner: this test program, not the shell popen runs the start in.
    const auto printed = keyringShell("MQ_DESKTOP_OWNER=" + std::to_string(::getpid()) +
                                      " MQ_DESKTOP_WM=none MQ_DESKTOP_KEYRING=1 " + std::string(MQ_DESKTOP_SCRIPT) +
                                      " start '" + folder_.path().string() + "'");
    if (!printed) return;
    std::size_t start = 0;
    while (start < printed->size()) {
      const auto end = std::min(printed->find('\n', start), printed->size());
      const std::string line = printed->substr(start, end - start);
      start = end + 1;
      const auto equals = line.find('=');
      if (!line.starts_with("export ") || equals == std::string::npos) continue;
      std::string value = line.substr(equals + 1);
      if (value.size() >= 2 && value.front() == '\'') value = value.substr(1, value.size() - 2);
      variables_.push_back(std::make_unique<ScopedEnvironmentVariable>(line.substr(7, equals - 7), value));
    }
    started_ = true;
  }
  testing::TempFolder folder_;
  bool started_ = false;
  std::vector<std::unique_ptr<ScopedEnvironmentVariable>> variables_;
};

// What the protection told its notices during one test.
struct KeyringNotices {
  std::mutex mutex;
  std::vector<std::string> lines;
  bool saw(std::string_view part) {
    std::lock_guard lock(mutex);
    for (const auto& line : lines) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }
};

}  // namespace murmurquill::platform::testing
