// The build id of an image file read from another process's memory map: any bytes may be there.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/crash/ThreadStacks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto id = murmurquill::platform::crash::elfBuildId(bytes);
  if (id.size() % 2 != 0 || id.size() > 2 * size) std::abort();
  return 0;
}
