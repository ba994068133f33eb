// SVG decoding with librsvg into a Cairo image surface.

#include <librsvg/rsvg.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "platform/winui/CairoHandles.h"
#include "platform/winui/Media.h"

namespace murmurquill::platform::winui {

namespace {
constexpr double kMaxSide = 8192;  // larger rasters are refused rather than allocated
}

// Returns null when the text cannot be parsed, a side is out of range or rendering fails, so
// callers must test the result.
std::shared_ptr<const DecodedImage> decodeSvgText(std::string_view svg, double width, double height) {
  GError* error = nullptr;
  const std::unique_ptr<RsvgHandle, GObjectRelease> handle(
      rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error));
  if (!handle) {
    if (error) g_error_free(error);
    return nullptr;
  }
  // The negated form also catches NaN. One unusable side replaces both: 100 by 0 takes the
  // document's own size, or 16 by 16 if it has none in pixels.
  if (!(width > 0) || !(height > 0)) {
    gdouble w = 0, h = 0;
    if (!rsvg_handle_get_intrinsic_size_in_pixels(handle.get(), &w, &h) || !(w > 0) || !(h > 0)) w = h = 16;
    width = w;
    height = h;
  }
  // Rounding up keeps a fractional edge: 20.2 gives 21 pixels.
  const int w = static_cast<int>(std::ceil(width));
  const int h = static_cast<int>(std::ceil(height));
  if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) return nullptr;
  const CairoSurface surface = makeImageSurface(CAIRO_FORMAT_ARGB32, w, h);
  bool ok = false;
  {
    const CairoContext cr = makeContext(surface);
    RsvgRectangle viewport{0, 0, static_cast<double>(w), static_cast<double>(h)};
    ok = rsvg_handle_render_document(handle.get(), cr.get(), &viewport, &error);
    if (error) g_error_free(error);
  }
  std::shared_ptr<DecodedImage> image;
  if (ok && cairo_surface_status(surface.get()) == CAIRO_STATUS_SUCCESS) {
    // Cairo requires a flush before its pixel memory is read directly.
    cairo_surface_flush(surface.get());
    image = std::make_shared<DecodedImage>();
    image->width = w;
    image->height = h;
    image->pixels.resize(static_cast<std::size_t>(w) * h);
    const int stride = cairo_image_surface_get_stride(surface.get());
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    // Rows are copied one by one because Cairo's stride may exceed w * 4, while the target is
    // tightly packed. The pixels stay premultiplied ARGB in native byte order, as Cairo stores
    // them.
    for (int y = 0; y < h; ++y) std::memcpy(&image->pixels[static_cast<std::size_t>(y) * w], data + y * stride, w * 4u);
  }
  return image;
}

}  // namespace murmurquill::platform::winui
