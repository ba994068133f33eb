// Crash-report envelopes read back from the cache folder, and the cached files' names.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/crash/Envelope.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)murmurquill::platform::crash::parseEnvelope(text);
  (void)murmurquill::platform::crash::parseCachedEnvelopeName(text);
  return 0;
}
