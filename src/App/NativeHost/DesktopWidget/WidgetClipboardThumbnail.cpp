#include "App/NativeHost/DesktopWidget/WidgetClipboardThumbnail.h"

#include <span>

#include "platform/crypto/Base64.h"
#include "platform/imaging/Bitmap.h"
#include "platform/imaging/Image.h"

namespace murmurquill {

std::string makeClipboardThumbnail(std::string_view imageBytes) {
  namespace imaging = platform::imaging;
  if (imageBytes.empty() || imageBytes.size() > maxClipboardThumbnailSourceBytes) return {};
  const auto decoded = imaging::decodeImageToBgra(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(imageBytes.data()), imageBytes.size()));
  if (!decoded) return {};
  const auto file = imaging::encodeBmp24(imaging::downscaleToFit(*decoded, clipboardThumbnailSide));
  if (!file) return {};
  return "data:image/bmp;base64," + platform::crypto::encodeBase64(std::span<const std::uint8_t>(*file));
}

}  // namespace murmurquill
