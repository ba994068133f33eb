// The zone identifier of a downloaded installer, as the browser (or anyone) wrote it: whatever it
// holds, the attribution is empty or holds only the six known keys with valid values.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "installer/Core/WebAttribution.h"
#include "platform/core/Utf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto attribution = murmurquill::installer::parseZoneIdentifier(
      text, "https://downloads.murmurquill.com/windows-installer-prod-x64/MurmurQuill-Setup.exe",
      "https://murmurquill.com/MurmurQuill-Setup.exe");
  for (const auto& [key, value] : attribution) {
    if (!key.starts_with("web_") || value.empty() || value.size() > 200) std::abort();
    if (!murmurquill::platform::isWellFormedUtf8(value)) std::abort();
    for (const char c : value) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) std::abort();
    }
  }
  return 0;
}
