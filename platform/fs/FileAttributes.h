#pragma once
// GetFileAttributesW as its callers use it: whether a path exists and is a folder, or the Win32
// error that the query failed with (fileNotFound / pathNotFound for a missing path).

#include <filesystem>

#include "platform/core/Errors.h"

namespace murmurquill::platform::fs {

struct FileAttributes {
  win32Error error = win32::success;  // success when the path exists
  bool directory = false;
};

// Follows symbolic links, as the query does for a path that names one.
FileAttributes fileAttributes(const std::filesystem::path& path) noexcept;

}  // namespace murmurquill::platform::fs
