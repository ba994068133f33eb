#pragma once
// Rotation shared by the diagnostic logs: "<name>" → "<name>.1" → "<name>.2" → "<name>.3".

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "platform/core/Errors.h"

namespace murmurquill {

// Rotates when the current file exists and its size plus `incomingBytes` is above `maxBytes`;
// equality does not rotate. Stops at the first failing step and reports it, leaving the files as
// they are at that point.
platform::win32Error rotateLogIfNeeded(const std::filesystem::path& current, std::uint64_t incomingBytes,
                                       std::uint64_t maxBytes);

}  // namespace murmurquill
