#pragma once
// Checks of a path before secrets or state are kept under it.
//
// 1. `isFreeOfReparsePoints`: no existing component of the path, from the path itself up to the
//    root, is a symbolic link (a reparse point). Components that do not exist yet pass.
// 2. `driveTypeOf` (GetDriveTypeW of the path's root): the file system that holds the path, or its
//    nearest existing ancestor, mapped by its type: network file systems (NFS, SMB/CIFS, 9P, AFS,
//    Ceph, Coda) are `remote`; those of removable media (FAT, exFAT, ISO 9660, UDF) `removable`;
//    memory file systems (tmpfs, ramfs) `ramDisk`; every other one `fixed`. A path with no
//    existing ancestor, or a relative one, is `unknown`.
// 3. `ScopedDriveTypeOverride` (test control) makes every query answer its type while it lives,
//    in the whole process: test folders may lie on tmpfs.

#include <filesystem>

#include "platform/fs/File.h"

namespace murmurquill::platform::fs {

bool isFreeOfReparsePoints(const std::filesystem::path& path);

enum class DriveType { unknown, removable, fixed, remote, ramDisk };

DriveType driveTypeOf(const std::filesystem::path& path);

class ScopedDriveTypeOverride {
 public:
  explicit ScopedDriveTypeOverride(DriveType type);
  ~ScopedDriveTypeOverride();
  ScopedDriveTypeOverride(const ScopedDriveTypeOverride&) = delete;
  ScopedDriveTypeOverride& operator=(const ScopedDriveTypeOverride&) = delete;

 private:
  int previous_;
};

}  // namespace murmurquill::platform::fs
