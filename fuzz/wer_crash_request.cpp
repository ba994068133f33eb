// The request a failing process sends its crash record helper.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "wer/Core/CrashHelperLink.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace murmurquill::wer;
  if (const auto input = decodeCrashRequest(data, size)) {
    const auto again = encodeCrashRequest(*input);
    for (std::size_t i = 0; i < kCrashRequestSize; ++i) {
      if (again[i] != data[i]) std::abort();  // one form per request
    }
  }
  return 0;
}
