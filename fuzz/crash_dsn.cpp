// The crash-report service's project address, as configured.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/crash/Dsn.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Nothing is caught here: refused text must come back as an empty result, since an exception
  // would end the run as a crash.
  if (auto dsn = murmurquill::platform::crash::parseDsn(text)) {
    (void)dsn->envelopeUrl();
    (void)dsn->authHeader(murmurquill::platform::crash::clientName);
  }
  return 0;
}
