#include "platform/winui/SoftwareBitmapSource.h"

#include <utility>

#include "platform/imaging/Image.h"
#include "platform/winui/DispatcherQueue.h"
#include "platform/winui/HresultError.h"

namespace murmurquill::platform::winui {

std::optional<SoftwareBitmap> SoftwareBitmap::decodePremultiplied(std::span<const std::uint8_t> encoded) {
  auto image = imaging::decodeImageToBgra(encoded);
  if (!image) return std::nullopt;
  SoftwareBitmap bitmap;
  bitmap.pixelWidth = static_cast<std::int32_t>(image->width);
  bitmap.pixelHeight = static_cast<std::int32_t>(image->height);
  bitmap.pixels = std::move(image->pixels);
  for (std::size_t n = 0; n + 3 < bitmap.pixels.size(); n += 4) {
    const std::uint32_t a = bitmap.pixels[n + 3];
    for (std::size_t c = 0; c < 3; ++c) {
      bitmap.pixels[n + c] = static_cast<std::uint8_t>((bitmap.pixels[n + c] * a + 127) / 255);
    }
  }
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
  std::shared_ptr<DecodedImage> image;
  hresult result = 0;
  if (bitmap) {
    const std::size_t count =
        bitmap->pixelWidth > 0 && bitmap->pixelHeight > 0
            ? static_cast<std::size_t>(bitmap->pixelWidth) * static_cast<std::size_t>(bitmap->pixelHeight)
            : 0;
    if (count == 0 || bitmap->pixels.size() != count * 4) {
      result = hr::invalidArg;
    } else {
      // Already premultiplied: only the byte order changes to the renderer's 0xAARRGGBB words.
      image = std::make_shared<DecodedImage>();
      image->width = bitmap->pixelWidth;
      image->height = bitmap->pixelHeight;
      image->pixels.resize(count);
      for (std::size_t n = 0; n < count; ++n) {
        const std::uint8_t* p = &bitmap->pixels[n * 4];
        image->pixels[n] =
            (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
      }
    }
  }
  std::weak_ptr<SoftwareBitmapSource> weak = std::static_pointer_cast<SoftwareBitmapSource>(shared_from_this());
  queue.tryEnqueue([weak, image = std::move(image), result, cleared = !bitmap, completed = std::move(completed)] {
    if (auto self = weak.lock(); self && !failed(result)) {
      if (cleared) {
        self->decoded_.reset();
      } else {
        self->decoded_ = image;
      }
    }
    if (completed) completed(result);
  });
}

}  // namespace murmurquill::platform::winui
