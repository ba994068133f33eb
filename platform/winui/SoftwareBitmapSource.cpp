/*
 * Turns encoded pictures into premultiplied bitmaps and lets an image source show one. Setting a
 * bitmap checks it at once on the calling thread but swaps the picture in a queued task, which
 * then reports the result. Bitmap, task and source share one immutable image through a shared
 * pointer, so no pixels are copied on the way.
 */
#include "platform/winui/SoftwareBitmapSource.h"

#include <bit>
#include <utility>

#include "platform/imaging/Image.h"
#include "platform/winui/DispatcherQueue.h"
#include "platform/winui/HresultError.h"
#include "platform/winui/VisualRevision.h"

namespace murmurquill::platform::winui {

// The words' bytes in memory are the bitmap's B, G, R, A only on a little-endian machine.
static_assert(std::endian::native == std::endian::little);

std::span<const std::uint8_t> SoftwareBitmap::bytes() const {
  if (!image) return {};
  // Four bytes per word: a 3 by 2 picture gives 24. The span borrows from `image` and is valid
  // only while that lives.
  return {reinterpret_cast<const std::uint8_t*>(image->pixels.data()), image->pixels.size() * 4};
}

std::optional<SoftwareBitmap> SoftwareBitmap::decodePremultiplied(std::span<const std::uint8_t> encoded) {
  auto decoded = imaging::decodeImageToBgra(encoded);
  if (!decoded) return std::nullopt;
  SoftwareBitmap bitmap;
  bitmap.pixelWidth = static_cast<std::int32_t>(decoded->width);
  bitmap.pixelHeight = static_cast<std::int32_t>(decoded->height);
  bitmap.image = premultipliedImage(*decoded);
  return bitmap;
}

const TypeInfo& SoftwareBitmapSource::staticType() noexcept {
  static const TypeInfo t(u"SoftwareBitmapSource", &ImageSource::staticType(), nullptr, {});
  return t;
}

SoftwareBitmapSource::SoftwareBitmapSource() = default;

void SoftwareBitmapSource::setBitmapAsync(std::shared_ptr<const SoftwareBitmap> bitmap,
                                          std::function<void(hresult)> completed) {
  auto queue = DispatcherQueue::getForCurrentThread();
  if (!queue) throw hresult_error(hr::illegalMethodCall, u"No dispatcher queue on this thread");
  std::shared_ptr<const DecodedImage> image;
  hresult result = 0;
  if (bitmap) {
    // The signs are tested before the casts, since -1 as size_t would be a huge count; 0 stands
    // for an unusable size.
    const std::size_t count =
        bitmap->pixelWidth > 0 && bitmap->pixelHeight > 0
            ? static_cast<std::size_t>(bitmap->pixelWidth) * static_cast<std::size_t>(bitmap->pixelHeight)
            : 0;
    if (count == 0 || !bitmap->image || bitmap->image->width != bitmap->pixelWidth ||
        bitmap->image->height != bitmap->pixelHeight || bitmap->image->pixels.size() != count) {
      result = hr::invalidArg;
    } else {
      // Already premultiplied, in the renderer's words.
      image = bitmap->image;
    }
  }
  // Weak, so that a queued task doesn't keep a dropped source alive. The source must already be
  // owned by a shared_ptr here.
  std::weak_ptr<SoftwareBitmapSource> weak = std::static_pointer_cast<SoftwareBitmapSource>(shared_from_this());
  queue.tryEnqueue([weak, image = std::move(image), result, cleared = !bitmap, completed = std::move(completed)] {
    if (auto self = weak.lock(); self && !failed(result)) {
      if (cleared) {
        self->decoded_.reset();
        invalidateVisuals();
      } else {
        self->decoded_ = image;
        invalidateVisuals();
      }
    }
    // Runs after the swap, so the callback sees the new picture, and also when the bitmap was
    // refused or the source is gone.
    if (completed) completed(result);
  });
}

}  // namespace murmurquill::platform::winui
