#include "launcher/Core/LauncherLog.h"

#include <string>

#include "platform/core/KnownFolders.h"
#include "platform/fs/File.h"

namespace murmurquill::launcher {

namespace fs = std::filesystem;

LauncherLog::LauncherLog(fs::path folder) : folder_(std::move(folder)) {}

void LauncherLog::write(std::string_view message) noexcept {
  try {
    std::lock_guard lock(mutex_);
    if (folder_.empty()) return;
    std::error_code ec;
    fs::create_directories(folder_, ec);
    if (ec) return;
    const fs::path current = folder_ / "launcher.log";
    std::string line = std::string(message) + "\r\n";
    const auto size = fs::file_size(current, ec);
    if (!ec && size + line.size() > launcherLogLimit) {
      fs::path previous = current;
      previous += ".1";
      if (platform::fs::renameFile(current, previous) != platform::win32::success) return;
    } else if (platform::fs::fileEndsInsideLine(current)) {
      // A launcher killed inside its write left a torn line: this one starts on a line of its own
      // rather than running on in it, where a reader would lose both.
      line.insert(0, "\r\n");
    }
    platform::fs::appendToFile(current, line);
  } catch (...) {
    // A log line is never worth disturbing the caller.
  }
}

fs::path applicationLogDirectory() {
  auto roaming = platform::knownFolderPath(platform::KnownFolder::roamingAppData);
  if (!roaming) return {};
  return *roaming / "MurmurQuill" / "Logs";
}

}  // namespace murmurquill::launcher
