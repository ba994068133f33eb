#pragma once
// Pictures decoded by code rather than by URI: a `SoftwareBitmap` holds BGRA8 pixels with
// premultiplied alpha (the form the renderer draws without converting), made from PNG or JPEG
// bytes through the imaging layer (whose pixel bound is checked before decoding); a
// `SoftwareBitmapSource` is the image source that shows one. Setting the bitmap completes on the
// calling thread's dispatcher queue, as the platform's asynchronous call does. UI thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "platform/core/Errors.h"
#include "platform/winui/Media.h"

namespace murmurquill::platform::winui {

struct SoftwareBitmap {
  std::int32_t pixelWidth = 0;
  std::int32_t pixelHeight = 0;
  // The renderer's premultiplied 0xAARRGGBB words, pixelHeight rows of pixelWidth. Every source
  // that shows the bitmap shares them: the entry pages' pictures are megabytes each and would
  // otherwise be held twice for as long as the application runs.
  std::shared_ptr<const DecodedImage> image;

  // The same pixels as B, G, R, A bytes (premultiplied); empty without an image.
  std::span<const std::uint8_t> bytes() const;

  // None for bytes that are no picture the imaging layer decodes.
  static std::optional<SoftwareBitmap> decodePremultiplied(std::span<const std::uint8_t> encoded);
};

class SoftwareBitmapSource : public ImageSource {
 public:
  MQ_WINUI_TYPE()
  SoftwareBitmapSource();

  // Shows `bitmap` (null clears the picture); `completed` runs later on the UI thread's queue
  // with S_OK, or E_INVALIDARG for a bitmap whose pixels do not match its size (nothing changes).
  // The source shows the bitmap's own pixels, not a copy.
  // Throws E_ILLEGAL_METHOD_CALL on a thread without a dispatcher queue.
  void setBitmapAsync(std::shared_ptr<const SoftwareBitmap> bitmap, std::function<void(hresult)> completed);
  std::shared_ptr<const DecodedImage> decoded() const { return decoded_; }

 private:
  std::shared_ptr<const DecodedImage> decoded_;
};

}  // namespace murmurquill::platform::winui
