// "Retry-After" header values of the backend's answers.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Services/Backend/BackendConventions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  (void)murmurquill::parseRetryAfter(value);
  return 0;
}
