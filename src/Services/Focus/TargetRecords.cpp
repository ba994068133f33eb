#include "Services/Focus/TargetRecords.h"

#include <fmt/format.h>

namespace murmurquill {

std::string formatTargetId(std::uint32_t processId, WindowHandle window) {
  return fmt::format("{}:{:x}", processId, static_cast<std::uint64_t>(window));
}

}  // namespace murmurquill
