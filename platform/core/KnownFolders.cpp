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

std::vector<std::filesystem::path> applicationFolderRoots() {
  std::vector<std::filesystem::path> roots;
  if (auto config = knownFolderPath(KnownFolder::roamingAppData)) roots.push_back(*config / "MurmurQuill");
  if (auto data = knownFolderPath(KnownFolder::localAppData)) {
    roots.push_back(*data / "MurmurQuill");
    roots.push_back(*data / "Murmur Quill");
  }
  return roots;
}

bool tightenPrivateFolder(const std::filesystem::path& folder) noexcept {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return errno == ENOENT;
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) return false;
  if ((info.st_mode & 0077) == 0) return true;
  return ::chmod(folder.c_str(), info.st_mode & 0700) == 0;
}

void makeApplicationFilesPrivate() {
  ::umask(0077);
  for (const auto& root : applicationFolderRoots()) tightenPrivateFolder(root);
}

}  // namespace murmurquill::platform
