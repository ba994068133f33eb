// The flag service's answers and the flag cache file, through the strict reader both go through.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "Services/FeatureFlags/FlagJsonParsing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)murmurquill::flags_detail::parseStrictJson(text);
  return 0;
}
