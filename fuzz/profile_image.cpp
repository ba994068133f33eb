// Picked profile pictures (any file the user chooses, named like a picture): prepared as the
// picker prepares them, decoded by their content within the pixel bound, turned upright, fitted
// and encoded. A failure is a refusal with a reason; a success is a whole JPEG within its bounds.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <stdexcept>

#include "Services/System/ProfileImage.h"
#include "platform/imaging/Image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace imaging = murmurquill::platform::imaging;
  // Inputs the decoder would take whole but that only cost time: a large declared picture is
  // still refused or decoded by the same code, the bound itself is the decoder's own test.
  if (size > 65536) return 0;
  try {
    const auto prepared = murmurquill::prepareProfileImage(std::span<const std::uint8_t>(data, size));
    if (prepared.contentType != "image/jpeg") std::abort();
    if (prepared.bytes.empty() || prepared.bytes.size() > murmurquill::maxPreparedProfileImageBytes) std::abort();
    const auto decoded = imaging::decodeImageToBgra(prepared.bytes);
    if (!decoded || decoded->width > 512 || decoded->height > 512) std::abort();
  } catch (const std::runtime_error&) {
    // Refused with its reason.
  }
  return 0;
}
