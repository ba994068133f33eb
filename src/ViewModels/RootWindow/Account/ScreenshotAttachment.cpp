/*
 * Checks run from cheap to costly: the size bound, then the marks at both ends of the bytes, which
 * pick the content type, and last a full decode whose pixels are thrown away. What is returned is
 * a copy of the original bytes, not a re-encoded image.
 */
#include "ViewModels/RootWindow/Account/ScreenshotAttachment.h"

#include <algorithm>
#include <array>

#include "platform/imaging/Image.h"

namespace murmurquill {

namespace {

constexpr std::array<std::uint8_t, 8> pngStart{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
// The IEND chunk's type and CRC.
constexpr std::array<std::uint8_t, 8> pngEnd{0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
constexpr std::array<std::uint8_t, 3> jpegStart{0xFF, 0xD8, 0xFF};
constexpr std::array<std::uint8_t, 2> jpegEnd{0xFF, 0xD9};

template <std::size_t N>
bool startsWith(std::span<const std::uint8_t> bytes, const std::array<std::uint8_t, N>& prefix) {
  return bytes.size() >= N && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

template <std::size_t N>
bool endsWith(std::span<const std::uint8_t> bytes, const std::array<std::uint8_t, N>& suffix) {
  // The size test must come first: for a span shorter than N, `bytes.end() - N` would point before
  // its start.
  return bytes.size() >= N && std::equal(suffix.begin(), suffix.end(), bytes.end() - N);
}

}  // namespace

std::optional<FeedbackAttachment> screenshotAttachment(std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || bytes.size() > maxScreenshotBytes) return std::nullopt;
  const char* type = nullptr;
  // Both ends must belong to the same format, so a PNG start with a JPEG end is refused.
  if (startsWith(bytes, pngStart) && endsWith(bytes, pngEnd)) {
    type = "image/png";
  } else if (startsWith(bytes, jpegStart) && endsWith(bytes, jpegEnd)) {
    type = "image/jpeg";
  } else {
    return std::nullopt;
  }
  // The decoder refuses a header naming more pixels than its bound before it allocates them.
  if (!platform::imaging::decodeImageToBgra(bytes)) return std::nullopt;
  return FeedbackAttachment{type, std::string(bytes.begin(), bytes.end())};
}

}  // namespace murmurquill
