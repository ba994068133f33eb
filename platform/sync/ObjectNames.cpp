/*
 * Maps an object's kind and name to a file in the user's private folder, and supplies the record
 * lock that tells whether a handle of that object is still open. The kind leads the file name, so
 * a mutex and a section of the same name get separate files.
 */
#include "platform/sync/ObjectNames.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/core/KnownFolders.h"

namespace murmurquill::platform::sync {

std::optional<std::string> objectFileName(std::string_view kind, std::string_view name) {
  // At most one prefix is dropped: "Local\Global\A" of kind "section" gives "section.Global%5CA".
  for (const std::string_view prefix : {std::string_view("Local\\"), std::string_view("Global\\")}) {
    if (name.substr(0, prefix.size()) == prefix) {
      name.remove_prefix(prefix.size());
      break;
    }
  }
  if (name.empty()) return std::nullopt;
  std::string out(kind);
  out += '.';
  static constexpr char hex[] = "0123456789ABCDEF";
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.' || u == '_' ||
        u == '-') {
      out += c;
    } else {
      out += '%';
      out += hex[u >> 4];
      out += hex[u & 0xF];
    }
  }
  // The limit covers the kind and the escapes, where one byte can take three characters.
  if (out.size() > 240) return std::nullopt;  // file names end at 255 bytes
  return out;
}

ObjectPath objectPath(std::string_view kind, std::string_view name) {
  const auto file = objectFileName(kind, name);
  if (!file) return {{}, win32::invalidName};
  const auto runtime = knownFolderPath(KnownFolder::userRuntime);
  if (!runtime) return {{}, win32::pathNotFound};
  const auto folder = *runtime / "murmurquill";
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return {{}, errno == ENOENT ? win32::pathNotFound : win32::accessDenied};
  }
  struct stat info {};
  // lstat does not follow links, so a symbolic link in the folder's place is refused, as is a
  // folder owned by another user.
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
    return {{}, win32::accessDenied};
  }
  return {folder / *file, win32::success};
}

}  // namespace murmurquill::platform::sync

#include <fcntl.h>

namespace murmurquill::platform::sync::detail {
namespace {
// A lock may lie beyond the end of a file, so this byte never needs to exist.
constexpr off_t livenessByte = static_cast<off_t>(0x4000000000000000LL);

// Does not block. The lock belongs to the open file description, and a new type replaces the one
// it held before.
bool setLiveness(int fd, short type) noexcept {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = livenessByte;
  lock.l_len = 1;
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}
}  // namespace

bool holdLiveness(int fd) noexcept { return setLiveness(fd, F_RDLCK); }
// On failure a shared lock already held stays in place.
bool tryLastHandle(int fd) noexcept { return setLiveness(fd, F_WRLCK); }

}  // namespace murmurquill::platform::sync::detail
