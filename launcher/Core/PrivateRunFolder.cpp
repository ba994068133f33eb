/*
 * Gives each program copy a fresh folder at base/area/token and later clears out the old ones.
 * Creation and cleanup share no state in memory, only the path built from the same base and area,
 * so callers must pass both the same pair. Cleanup judges entries by age alone and doesn't know
 * which are in use.
 */
#include "launcher/Core/PrivateRunFolder.h"

#include <sys/stat.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "launcher/Core/LauncherNames.h"
#include "platform/core/KnownFolders.h"
#include "platform/fs/File.h"

namespace murmurquill::launcher {

namespace fs = std::filesystem;

fs::path privateRunBase(const fs::path& configured) {
  if (!configured.empty()) return configured;
  const auto data = platform::knownFolderPath(platform::KnownFolder::localAppData);
  if (!data) throw std::runtime_error("The user's local data folder is unknown");
  return *data / "MurmurQuill" / "Temp";
}

fs::path createPrivateRunFolder(const fs::path& base, std::string_view area) {
  const fs::path parent = base / fs::path(std::string(area));
  if (platform::fs::createFolders(parent) != 0) throw std::runtime_error("Unable to create the program copy folder");
  // An existing folder counts only when it is a real folder of ours, and then only at 0700.
  struct stat info {};
  // lstat doesn't follow a link, so a symlink in the parent's place is refused. The checks
  // short-circuit: permissions are tightened only once type and owner have passed.
  if (::lstat(parent.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
      !platform::tightenPrivateFolder(parent)) {
    throw std::runtime_error("Program copy folder is not private");
  }
  for (int attempt = 0; attempt < 8; ++attempt) {
    const fs::path folder = parent / randomHexToken();
    // mkdir fails with EEXIST on any existing name, even a link, so a returned folder is always
    // newly made. Only that error draws another token; a full disk, say, throws at once.
    if (::mkdir(folder.c_str(), platform::fs::privateFolderMode) == 0) return folder;
    if (errno != EEXIST) {
      throw fs::filesystem_error("create_directory", folder, std::error_code(errno, std::generic_category()));
    }
  }
  throw std::runtime_error("Unable to create a private program copy folder");
}

void removeStalePrivateRunFolders(const fs::path& base, std::string_view area, std::chrono::seconds age) noexcept {
  try {
    const fs::path parent = base / fs::path(std::string(area));
    std::error_code error;
    const auto status = fs::symlink_status(parent, error);
    if (error || !fs::is_directory(status)) return;
    const auto now = fs::file_time_type::clock::now();
    for (const auto& entry : fs::directory_iterator(parent, error)) {
      // Kept per entry, so one that can't be read or removed doesn't stop the rest.
      std::error_code entryError;
      const auto written = fs::symlink_status(entry.path(), entryError).type() == fs::file_type::symlink
                               ? fs::file_time_type::min()
                               : fs::last_write_time(entry.path(), entryError);
      if (entryError || now - written < age) continue;
      // remove_all takes a link away as a link and never descends through one.
      fs::remove_all(entry.path(), entryError);
    }
    fs::remove(parent, error);  // only when empty
  } catch (...) {
    // Tried again at the next start.
  }
}

}  // namespace murmurquill::launcher
