#pragma once
// The fuzz targets of the replay program by name. Each target's LLVMFuzzerTestOneInput is compiled
// under its own name there, and the build writes the table (fuzz/CMakeLists.txt).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace murmurquill::fuzz {

struct ReplayTarget {
  std::string_view name;
  int (*testOneInput)(const std::uint8_t* data, std::size_t size);
};

// In name order.
std::span<const ReplayTarget> replayTargets();

}  // namespace murmurquill::fuzz
