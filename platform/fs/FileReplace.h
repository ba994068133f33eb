#pragma once
// Write-through replacement of files.
//
// What survives: after `replaceFileDurably` returns success, the new contents are on the device
// under the target name, also across a power cut. After a failure at any step the target still
// holds its old contents (or is still missing), and no temp sibling is left behind. A power cut
// during the call leaves either the old or the new file under the target name, never a mix;
// at worst a stray temp sibling (".<name>.<pid>.<n>.tmp") stays in the folder.

#include <filesystem>
#include <string_view>

#include "platform/core/Errors.h"

namespace murmurquill::platform::fs {

// MoveFileEx with replace-existing and write-through: fsync the source, rename it over the
// target, fsync the folder. Both paths must lie in one file system.
win32Error moveFileReplaceWriteThrough(const std::filesystem::path& from, const std::filesystem::path& to);

// Writes `bytes` to a temp sibling, flushes it, and moves it over `target` as above.
// The folder must exist. The new file is created with mode 0600 & ~umask (`privateFile` only
// states the caller's intent: every file this layer creates is private).
win32Error replaceFileDurably(const std::filesystem::path& target, std::string_view bytes, bool privateFile = false);

}  // namespace murmurquill::platform::fs
