// The preferences file and the recovery record, through the bounded JSON reader.

#include <cstddef>
#include <cstdint>
#include <string>

#include "Services/Preferences/BoundedJson.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)murmurquill::preferences_detail::parseBoundedJson(text);
  return 0;
}
