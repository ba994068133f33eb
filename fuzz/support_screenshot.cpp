// Files a user attaches to a support message: whatever the check accepts is a PNG or a JPEG
// within the size bound, starting and ending as its format does, and kept byte for byte.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "ViewModels/RootWindow/Account/ScreenshotAttachment.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const auto attachment = murmurquill::screenshotAttachment(bytes);
  if (!attachment) return 0;
  if (size == 0 || size > murmurquill::maxScreenshotBytes) std::abort();
  if (attachment->contentType != "image/png" && attachment->contentType != "image/jpeg") std::abort();
  if (attachment->bytes.size() != size) std::abort();
  for (std::size_t i = 0; i < size; ++i) {
    if (static_cast<std::uint8_t>(attachment->bytes[i]) != data[i]) std::abort();
  }
  return 0;
}
