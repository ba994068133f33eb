#pragma once
// What the fuzz targets whose parsers read files or write diagnostic lines share. A target's
// scratch folder lives in memory where the machine has /dev/shm and is removed when the process
// exits; a run that crashed ends without exit handlers, so making a folder also removes the folders
// of earlier runs whose process is gone. Diagnostic lines are dropped: a hostile input provokes them
// by the million, and what the parser answers is what is checked.

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"

namespace murmurquill::fuzz {

class DiscardedDiagnosticLines final : public IRecordingDiagnosticSink {
 public:
  void write(std::string) override {}
};

inline void discardDiagnosticLines() { recordingDiagnosticSink.store(std::make_shared<DiscardedDiagnosticLines>()); }

// A new folder "mq-fuzz-<name>-<pid>-XXXXXX", removed at exit.
inline std::filesystem::path makeScratchFolder(const std::string& name) {
  namespace fs = std::filesystem;
  static std::mutex mutex;
  static std::vector<fs::path> made;
  std::error_code ec;
  const fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
  const std::string prefix = "mq-fuzz-" + name + "-";
  for (const auto& entry : fs::directory_iterator(base, ec)) {
    const std::string entryName = entry.path().filename().string();
    if (!entryName.starts_with(prefix)) continue;
    const long pid = std::strtol(entryName.c_str() + prefix.size(), nullptr, 10);
    if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) fs::remove_all(entry.path(), ec);
  }
  std::string pattern = (base / (prefix + std::to_string(::getpid()) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  std::lock_guard lock(mutex);
  if (made.empty()) {
    std::atexit([] {
      std::lock_guard exitLock(mutex);
      std::error_code ignored;
      for (const auto& path : made) fs::remove_all(path, ignored);
    });
  }
  made.emplace_back(pattern);
  return made.back();
}

}  // namespace murmurquill::fuzz
