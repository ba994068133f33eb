#pragma once
// Write-through replacement of files.
//
// What survives: after `replaceFileDurably` returns success, the new contents are on the device
// under the target name, also across a power cut. After a failure at any step the target still
// holds its old contents (or is still missing), and no temp sibling is left behind. A power cut
// during the call leaves either the old or the new file under the target name, never a mix;
// at worst a stray temp sibling (".<name>.<pid>.<n>.tmp") stays in the folder, and so does one
// whose writer was killed mid-call: each writer's start clears them with
// `removeAbandonedReplaceTemporaries`.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/Errors.h"

namespace murmurquill::platform::fs {

// MoveFileEx with replace-existing and write-through: fsync the source, rename it over the
// target, fsync the folder. Both paths must lie in one file system. `renamed`, when given, says
// whether the rename itself happened: a failed folder sync after it leaves the new file in place
// (readers already see it), which a caller whose other records must agree with the file needs
// to tell from a move that did not happen.
win32Error moveFileReplaceWriteThrough(const std::filesystem::path& from, const std::filesystem::path& to,
                                       bool* renamed = nullptr);

// Writes `bytes` to a temp sibling, flushes it, and moves it over `target` as above.
// The folder must exist. The new file is created with mode 0600 & ~umask (`privateFile` only
// states the caller's intent: every file this layer creates is private).
win32Error replaceFileDurably(const std::filesystem::path& target, std::string_view bytes, bool privateFile = false);

// What the name of a temp sibling of `replaceFileDurably` says: the target's file name and the
// process that wrote it. nullopt for every other name.
struct ReplaceTemporaryName {
  std::string target;
  std::uint32_t writer = 0;
};
std::optional<ReplaceTemporaryName> parseReplaceTemporaryName(std::string_view fileName);

// Removes from `folder` the temp siblings `replaceFileDurably` left for targets `isOurs` accepts
// when their writer died before it could remove them. A temp sibling stays while its writer may
// still be at work: this process, or a live process of this user (a second instance; a reused
// process id only delays the removal to a later start). Only regular files owned by this user
// are removed; links are neither followed nor removed, nor is anything outside `folder`.
// Answers how many it removed; a folder that cannot be read removes nothing.
std::size_t removeAbandonedReplaceTemporaries(const std::filesystem::path& folder,
                                              const std::function<bool(std::string_view target)>& isOurs);
// The same for the temp siblings of the one file `target`.
std::size_t removeAbandonedReplaceTemporaries(const std::filesystem::path& target);

}  // namespace murmurquill::platform::fs
