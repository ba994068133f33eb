// The compositor's reply naming its outputs: whatever it holds, every output read is a usable
// rectangle inside the X coordinate range.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/wayland/CompositorOutputs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace wayland = murmurquill::platform::wayland;
  const auto outputs = wayland::parseSwayOutputs(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!outputs) return 0;
  for (const auto& o : *outputs) {
    if (o.width <= 0 || o.height <= 0 || o.x < -32768 || o.y < -32768) std::abort();
    if (static_cast<long>(o.x) + o.width > 32767 || static_cast<long>(o.y) + o.height > 32767) std::abort();
  }
  return 0;
}
