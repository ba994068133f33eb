// Messages of the speech-to-text service, as they arrive in a text or binary frame.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Services/Transcription/SttServerMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)murmurquill::parseSttServerMessage(bytes);
  return 0;
}
