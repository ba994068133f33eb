#pragma once
// "last-failure.json" in the installer's work directory: that the last attempt failed, and
// whether only its first launch did, so that the next start shows the failure instead of
// beginning a new installation by itself.
//
// 1. The file is one compact object, {"launchFailed":<bool>,"schemaVersion":1}.
// 2. A write goes to "last-failure.json.new", is flushed to the disk, and is then moved over the
//    file with a write-through replace: after a crash the file is the old or the new record.
// 3. A reader accepts files of at most 4,096 bytes whose "schemaVersion" is the number 1; an
//    absent "launchFailed" is false. Anything else reads as no saved failure.

#include <filesystem>
#include <optional>

#include "platform/core/Errors.h"

namespace murmurquill::installer {

inline constexpr std::size_t kSavedFailureLimit = 4096;
inline constexpr const char* kSavedFailureFile = "last-failure.json";

struct SavedFailure {
  bool launchFailed = false;
};

platform::win32Error writeSavedFailure(const std::filesystem::path& workDirectory, bool launchFailed);
std::optional<SavedFailure> readSavedFailure(const std::filesystem::path& workDirectory);
std::optional<SavedFailure> parseSavedFailure(std::string_view text);
void removeSavedFailure(const std::filesystem::path& workDirectory) noexcept;
// Removes the ".new" sibling a killed write left; each start of the installer does.
void removeAbandonedSavedFailure(const std::filesystem::path& workDirectory) noexcept;

}  // namespace murmurquill::installer
