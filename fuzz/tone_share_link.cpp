// Tone-share links handed to the application, as UTF-16 (see FuzzText.h).

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzText.h"

#include "App/NativeShell/Activation/ToneShareLink.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::u16string link = murmurquill::fuzz::unitsFromBytes(data, size);
  (void)murmurquill::parseToneShareLink(link);
  return 0;
}
