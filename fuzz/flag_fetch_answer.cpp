// The flag service's answer to a flag request (the body of a 200 answer).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Services/FeatureFlags/FlagFetchRecords.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<std::string> requested{"new_editor", "beta", "variant"};
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  (void)murmurquill::decode(body, requested);
  return 0;
}
