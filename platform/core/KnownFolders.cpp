#include "platform/core/KnownFolders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/core/Environment.h"

namespace murmurquill::platform {
namespace {

std::optional<std::filesystem::path> absoluteFromEnvironment(const char* name) {
  auto value = environmentVariable(name);
  if (!value) return std::nullopt;
  std::filesystem::path path(*value);
  if (!path.is_absolute()) return std::nullopt;
  return path.lexically_normal();
}

std::optional<std::filesystem::path> underHome(const char* relative) {
  auto home = absoluteFromEnvironment("HOME");
  if (!home) return std::nullopt;
  return *home / relative;
}

// A private folder for this user in the shared temp folder: refused when someone else owns it or
// others may write into it, so no other user can plant lock files or sections there.
std::optional<std::filesystem::path> fallbackRuntimeFolder() {
  std::error_code ec;
  auto base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  const auto uid = ::getuid();
  auto folder = base / ("murmurquill-" + std::to_string(uid));
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return std::nullopt;
  if (!S_ISDIR(info.st_mode) || info.st_uid != uid || (info.st_mode & 0077) != 0) return std::nullopt;
  return folder;
}

}  // namespace

std::optional<std::filesystem::path> knownFolderPath(KnownFolder folder) {
  switch (folder) {
    case KnownFolder::roamingAppData:
      if (auto p = absoluteFromEnvironment("XDG_CONFIG_HOME")) return p;
      return underHome(".config");
    case KnownFolder::localAppData:
      if (auto p = absoluteFromEnvironment("XDG_DATA_HOME")) return p;
      return underHome(".local/share");
    case KnownFolder::userRuntime:
      if (auto p = absoluteFromEnvironment("XDG_RUNTIME_DIR")) return p;
      return fallbackRuntimeFolder();
  }
  return std::nullopt;
}

}  // namespace murmurquill::platform
