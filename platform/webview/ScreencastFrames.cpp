/*
 * Turns one streamed picture into a premultiplied image, checking in turn the limits, the Base64,
 * the decoder's result, the codec and the size; the first failure returns null.
 */
#include "platform/webview/ScreencastFrames.h"

#include "platform/crypto/Base64.h"
#include "platform/imaging/Image.h"
#include "platform/winui/Media.h"

namespace murmurquill::platform::webview {

std::shared_ptr<const winui::DecodedImage> screencastFramePicture(std::string_view base64Png, int maxWidth,
                                                                  int maxHeight) {
  if (maxWidth <= 0 || maxHeight <= 0) return nullptr;
  const auto bytes = crypto::decodeBase64(base64Png);
  if (!bytes) return nullptr;
  const auto decoded = imaging::decodeImageWithCodec(bytes.value().span());
  if (!decoded || decoded->codec != imaging::ImageCodec::png) return nullptr;
  const auto& image = decoded->image;
  // Both limits are above zero by now, so neither cast can wrap a negative into a huge limit.
  if (image.width == 0 || image.height == 0 || image.width > static_cast<std::uint32_t>(maxWidth) ||
      image.height > static_cast<std::uint32_t>(maxHeight)) {
    return nullptr;
  }
  return winui::premultipliedImage(image);
}

}  // namespace murmurquill::platform::webview
