// Icon themes' "index.theme" files: whatever they hold, reading one ends in an index or nothing,
// and every directory it keeps has a size and a scale above zero (the look-up divides by
// neither, but compares sizes it trusts to be positive).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/winmsg/IconTheme.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto index =
      murmurquill::platform::winmsg::parseIconThemeIndex(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!index) return 0;
  for (const auto& directory : index->directories) {
    if (directory.size <= 0 || directory.scale <= 0 || directory.path.empty()) std::abort();
  }
  return 0;
}
