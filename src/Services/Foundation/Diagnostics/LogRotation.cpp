/*
 * Shifts a log through three numbered generations once the next write would take it past its
 * limit. The size check comes first; after that the oldest generation is deleted and the others
 * are renamed upwards, with the current file last.
 */
#include "Services/Foundation/Diagnostics/LogRotation.h"

#include <system_error>

#include "platform/fs/File.h"

namespace murmurquill {
namespace {

std::filesystem::path generation(const std::filesystem::path& current, int n) {
  auto p = current;
  p += "." + std::to_string(n);
  return p;
}

// A missing source counts as success, so gaps in the generations, as on a first rotation, don't
// stop the shift.
platform::win32Error renameIfPresent(const std::filesystem::path& from, const std::filesystem::path& to) {
  const auto error = platform::fs::renameFile(from, to);
  return error == platform::win32::fileNotFound ? platform::win32::success : error;
}

}  // namespace

platform::win32Error rotateLogIfNeeded(const std::filesystem::path& current, std::uint64_t incomingBytes,
                                       std::uint64_t maxBytes) {
  std::error_code ec;
  const auto status = std::filesystem::status(current, ec);
  if (!std::filesystem::exists(status)) return platform::win32::success;
  const auto size = std::filesystem::file_size(current, ec);
  if (ec) return platform::win32::genFailure;
  // An empty file has nothing to keep: rotating it would only push an older generation out.
  if (size == 0 || size + incomingBytes <= maxBytes) return platform::win32::success;
  if (auto e = platform::fs::removeFile(generation(current, 3));
      e != platform::win32::success && e != platform::win32::fileNotFound) {
    return e;
  }
  // Runs from the oldest down, so each target name is vacated first: .2 to .3, then .1 to .2.
  for (int n = 2; n >= 1; --n) {
    if (auto e = renameIfPresent(generation(current, n), generation(current, n + 1)); e != platform::win32::success) {
      return e;
    }
  }
  return renameIfPresent(current, generation(current, 1));
}

}  // namespace murmurquill
