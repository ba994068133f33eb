#pragma once
// Where the application keeps its per-installation and per-account files, and whether an earlier
// run left any there.

#include <filesystem>

namespace murmurquill {

// A configured directory must be absolute and is used unchanged; it throws std::invalid_argument
// "Application data directory must be absolute" otherwise. An empty one means the default: the
// local application data folder followed by "Murmur Quill" (the parent of the preference folder);
// when that folder cannot be resolved it throws std::bad_optional_access.
std::filesystem::path resolveApplicationDataDirectory(const std::filesystem::path& configured);

// True when "Preferences" or "FeatureFlags" directly holds a regular file ending exactly in
// ".json", or when "History" exists. Never throws: any file-system error counts as existing data,
// so a run that cannot tell is never taken for a first launch.
bool hasExistingApplicationData(const std::filesystem::path& dataDirectory) noexcept;

}  // namespace murmurquill
