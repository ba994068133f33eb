#pragma once
// Where named kernel objects live: one file each in a private folder of the user's runtime
// directory ("murmurquill" under $XDG_RUNTIME_DIR, or the private temp fallback). The session
// prefixes "Local\" and "Global\" name the same per-user space here. Other characters outside
// [A-Za-z0-9._-] are escaped as %XX, so two different names never share a file and no name
// can reach outside the folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/Errors.h"

namespace murmurquill::platform::sync {

// The escaped file name for an object name; empty for an empty or over-long name.
std::optional<std::string> objectFileName(std::string_view kind, std::string_view name);

struct ObjectPath {
  std::filesystem::path path;
  win32Error error = win32::success;
};
// The full path of the object's file, creating the private folder when needed.
ObjectPath objectPath(std::string_view kind, std::string_view name);

}  // namespace murmurquill::platform::sync

namespace murmurquill::platform::sync::detail {
// Every open handle of a named object holds a shared record lock (an open-file-description lock,
// independent of the share locks of platform/fs) on one byte far past the end of the object's
// file. Whoever can take it exclusively knows no other handle is open.
bool holdLiveness(int fd) noexcept;   // shared; false if an exclusive holder is there
bool tryLastHandle(int fd) noexcept;  // upgrade to exclusive; true when no other handle is open
}  // namespace murmurquill::platform::sync::detail
