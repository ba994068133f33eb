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
    const auto size = fs::file_size(current, ec);
    if (!ec && size + message.size() + 2 > launcherLogLimit) {
      fs::path previous = current;
      previous += ".1";
      if (platform::fs::renameFile(current, previous) != platform::win32::success) return;
    }
    std::string line(message);
    line += "\r\n";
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
