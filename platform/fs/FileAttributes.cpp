#include "platform/fs/FileAttributes.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/fs/FileErrors.h"

namespace murmurquill::platform::fs {

FileAttributes fileAttributes(const std::filesystem::path& path) noexcept {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const int error = errno;
    // A missing component on the way is "path not found", a missing last component "file not found".
    if (error == ENOENT) {
      std::error_code ec;
      const bool parentExists = !path.has_parent_path() || std::filesystem::is_directory(path.parent_path(), ec);
      return {parentExists ? win32::fileNotFound : win32::pathNotFound, false};
    }
    if (error == ENOTDIR) return {win32::pathNotFound, false};
    return {win32ErrorFromErrno(error), false};
  }
  return {win32::success, S_ISDIR(st.st_mode)};
}

}  // namespace murmurquill::platform::fs
