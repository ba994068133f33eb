#include "platform/fs/LocalPath.h"

#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>

namespace murmurquill::platform::fs {

namespace fs = std::filesystem;

namespace {

constexpr int kNoOverride = -1;
std::atomic<int> gDriveOverride{kNoOverride};

DriveType driveTypeOfMagic(std::uint64_t magic) {
  switch (magic) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x01021997:  // 9P
    case 0x5346414F:  // AFS
    case 0x00C36400:  // Ceph
    case 0x73757245:  // Coda
    case 0x564C:      // NCP
      return DriveType::remote;
    case 0x4D44:      // FAT
    case 0x2011BAB0:  // exFAT
    case 0x9660:      // ISO 9660
    case 0x15013346:  // UDF
      return DriveType::removable;
    case 0x01021994:  // tmpfs
    case 0x858458F6:  // ramfs
      return DriveType::ramDisk;
    default:
      return DriveType::fixed;
  }
}

}  // namespace

bool isFreeOfReparsePoints(const fs::path& path) {
  // The walk cuts one string in place instead of making a path object for every ancestor: a
  // credential read checks five or six of them each time. It stops where `parent_path` would: the
  // last element goes, then the separators before it, but never the root's own separator. The
  // string is the thread's own and kept between calls, so a walk copies the path without
  // allocating once a path as long was checked.
  thread_local std::string current;
  current.assign(path.native());
  while (!current.empty()) {
    // One lstat for each element: its link status is what a reparse point is here. The root
    // (separators alone) is the process's root folder, never a link, and needs none.
    if (current.find_first_not_of('/') == std::string::npos) break;
    struct stat info {};
    if (::lstat(current.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) return false;
    const std::size_t lastSeparator = current.find_last_of('/');
    if (lastSeparator == std::string::npos) break;  // a relative path's first element
    std::size_t end = lastSeparator + 1;
    while (end > 1 && current[end - 1] == '/') --end;
    if (end == current.size()) break;  // the root itself
    current.resize(end);
  }
  return true;
}

DriveType driveTypeOf(const fs::path& path) {
  if (const int forced = gDriveOverride.load(); forced != kNoOverride) return static_cast<DriveType>(forced);
  if (!path.is_absolute()) return DriveType::unknown;
  fs::path current = path;
  while (true) {
    struct statfs info {};
    if (::statfs(current.c_str(), &info) == 0) return driveTypeOfMagic(static_cast<std::uint64_t>(info.f_type));
    if (errno != ENOENT && errno != ENOTDIR) return DriveType::unknown;
    const fs::path parent = current.parent_path();
    if (parent == current || parent.empty()) return DriveType::unknown;
    current = parent;
  }
}

ScopedDriveTypeOverride::ScopedDriveTypeOverride(DriveType type)
    : previous_(gDriveOverride.exchange(static_cast<int>(type))) {}

ScopedDriveTypeOverride::~ScopedDriveTypeOverride() { gDriveOverride.store(previous_); }

}  // namespace murmurquill::platform::fs
