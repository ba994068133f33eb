/*
 * Builds rounded rectangle paths and paints drop shadows with Cairo. A shadow's shape is traced in
 * opaque alpha on an offscreen surface, blurred there in place, and then used as a mask through
 * which the shadow's colour is painted on the target. The offscreen surface is sized in device
 * pixels with padding on each side, and the padding is taken off again when the mask is placed.
 */
#include "platform/winui/CairoPainting.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

#include "platform/winui/CairoHandles.h"
#include "platform/winui/Composition.h"
#include "platform/winui/CompositionShapes.h"

namespace murmurquill::platform::winui {

namespace {

// The shadow's shape in opaque alpha, `pad` in from the mask's corner.
void traceShadowMask(const CairoSurface& maskSurface, double scale, double width, double height,
                     const DropShadow& shadow, double pad) {
  const CairoContext context = makeContext(maskSurface);
  cairo_t* m = context.get();
  cairo_scale(m, scale, scale);
  // Comes after the scale, so the padding counts in user units: at scale 2 a pad of 10 puts the
  // shape 20 pixels in.
  cairo_translate(m, pad, pad);
  const auto* shape = shadow.mask.get();
  // A rounded shape found in the mask brush wins over the alpha mask, and the plain box is used
  // only when there is neither.
  if (auto brushShape = roundedMaskOf(shadow.maskBrush.get())) {
    const double r = brushShape->radiusX;
    roundedRect(m, brushShape->x, brushShape->y, brushShape->width, brushShape->height, {r, r, r, r});
  } else if (shape && shape->kind == CompositionAlphaMask::Kind::Rectangle) {
    const double r = shape->radiusX;
    roundedRect(m, 0, 0, shape->width, shape->height, {r, r, r, r});
  } else if (shape && shape->kind == CompositionAlphaMask::Kind::Ellipse) {
    // A unit circle stretched to the ellipse. The 0.01 floor keeps the matrix invertible for an
    // empty size, which Cairo would otherwise treat as an error. Restoring drops the stretch but
    // keeps the path, which is not part of the saved state.
    cairo_save(m);
    cairo_translate(m, shape->width / 2.0, shape->height / 2.0);
    cairo_scale(m, std::max(0.01, shape->width / 2.0), std::max(0.01, shape->height / 2.0));
    cairo_arc(m, 0, 0, 1, 0, 2 * std::numbers::pi);
    cairo_restore(m);
  } else if (shape) {
    cairo_rectangle(m, 0, 0, shape->width, shape->height);
  } else {
    cairo_rectangle(m, 0, 0, width, height);
  }
  cairo_set_source_rgba(m, 0, 0, 0, 1);
  cairo_fill(m);
}

// Three box blurs in each direction come close to a gaussian of deviation `sigma` (pixels).
void blurAlpha(cairo_surface_t* s, double sigma) {
  // A deviation under half a pixel rounds to 0 and leaves the mask sharp.
  const int radius = static_cast<int>(std::lround(sigma));
  if (radius <= 0) return;
  // Cairo requires a flush before its pixels are touched directly, and the dirty mark at the end
  // before it draws with them again.
  cairo_surface_flush(s);
  auto* data = cairo_image_surface_get_data(s);
  const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
  const int stride = cairo_image_surface_get_stride(s);
  std::vector<int> line(static_cast<std::size_t>(std::max(w, h)));
  auto pass = [&](int count, int step, int lines, int lineStep) {
    for (int l = 0; l < lines; ++l) {
      auto* base = data + static_cast<std::ptrdiff_t>(l) * lineStep;
      // Copied first because the results overwrite the same pixels, while the sliding sum still
      // needs the old values.
      for (int i = 0; i < count; ++i) line[static_cast<std::size_t>(i)] = base[static_cast<std::ptrdiff_t>(i) * step];
      int sum = 0;
      // Pixels beyond the ends count as 0, yet the divisor stays the full window. With radius 2
      // the window is 5 wide, so a lone 255 becomes 51 in each of five pixels.
      for (int i = -radius; i <= radius; ++i) sum += (i >= 0 && i < count) ? line[static_cast<std::size_t>(i)] : 0;
      for (int i = 0; i < count; ++i) {
        base[static_cast<std::ptrdiff_t>(i) * step] = static_cast<unsigned char>(sum / (2 * radius + 1));
        const int out = i - radius, in = i + radius + 1;
        if (out >= 0) sum -= line[static_cast<std::size_t>(out)];
        if (in < count) sum += line[static_cast<std::size_t>(in)];
      }
    }
  };
  for (int k = 0; k < 3; ++k) {
    // Rows step by one byte and columns by the stride, so the same code serves both directions.
    pass(w, 1, h, stride);
    pass(h, stride, w, 1);
  }
  cairo_surface_mark_dirty(s);
}

}  // namespace

void roundedRect(cairo_t* cr, double x, double y, double w, double h, CornerRadius c) {
  if (w <= 0 || h <= 0) return;
  // In a 100x20 box the limit is 10, so a radius of 15 becomes 10 and neighbouring arcs cannot
  // overlap.
  const double limit = std::min(w, h) / 2;
  const double tl = std::min(c.topLeft, limit), tr = std::min(c.topRight, limit);
  const double br = std::min(c.bottomRight, limit), bl = std::min(c.bottomLeft, limit);
  constexpr double pi = std::numbers::pi;
  // Without a new sub-path the first arc would be joined by a line to the path's current point.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - tr, y + tr, tr, -pi / 2, 0);
  cairo_arc(cr, x + w - br, y + h - br, br, 0, pi / 2);
  cairo_arc(cr, x + bl, y + h - bl, bl, pi / 2, pi);
  cairo_arc(cr, x + tl, y + tl, tl, pi, 3 * pi / 2);
  cairo_close_path(cr);
}

void paintDropShadow(cairo_t* cr, double scale, double width, double height, const DropShadow& shadow) {
  if (width <= 0 || height <= 0) return;
  const double alpha = static_cast<double>(shadow.color >> 24) / 255.0 * shadow.opacity;
  if (alpha <= 0) return;
  const double blur = std::max(0.0f, shadow.blurRadius);
  const double pad = blur + 2;
  // Width 100 with blur 8 has a pad of 10, so at scale 1.5 the mask is (100 + 20) * 1.5 = 180
  // pixels wide.
  const int w = static_cast<int>(std::ceil((width + 2 * pad) * scale));
  const int h = static_cast<int>(std::ceil((height + 2 * pad) * scale));
  const CairoSurface maskSurface = makeImageSurface(CAIRO_FORMAT_A8, w, h);
  traceShadowMask(maskSurface, scale, width, height, shadow, pad);
  blurAlpha(maskSurface.get(), blur / 2 * scale);
  cairo_save(cr);
  cairo_translate(cr, shadow.offset.x - pad, shadow.offset.y - pad);
  // One mask pixel is one device pixel, so the scale is undone, after the move, which is in user
  // units.
  cairo_scale(cr, 1 / scale, 1 / scale);
  const auto c = shadow.color;
  cairo_set_source_rgba(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0, alpha);
  cairo_mask_surface(cr, maskSurface.get(), 0, 0);
  cairo_restore(cr);
}

}  // namespace murmurquill::platform::winui
