#include "platform/winui/CompositionDesktopTreeDrawing.h"

#include <cairo.h>

#include <algorithm>
#include <cstring>

#include "platform/winui/CairoHandles.h"
#include "platform/winui/CairoPainting.h"
#include "platform/winui/SystemBackdrop.h"

namespace murmurquill::platform::winui::systemComposition {

namespace {

void setArgb(cairo_t* cr, std::uint32_t argb) {
  cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
                        (argb >> 24) / 255.0);
}

bool showsHostBackdrop(const CompositionBrush* brush) {
  if (const auto* backdrop = dynamic_cast<const CompositionBackdropBrush*>(brush)) return backdrop->host;
  if (const auto* effect = dynamic_cast<const CompositionEffectBrush*>(brush)) {
    const auto& factory = effect->factory();
    if (!factory || factory->description().sourceNames.empty()) return false;
    for (const auto& name : factory->description().sourceNames) {
      if (!showsHostBackdrop(effect->getSourceParameter(name).get())) return false;
    }
    return true;
  }
  return false;
}

// Fills the current path (the visual's box) with what the brush paints; false when it paints
// nothing this drawing can show.
bool fillWith(cairo_t* cr, const CompositionBrush* brush, const DesktopTreeDrawing& drawing) {
  if (const auto* colour = dynamic_cast<const CompositionColorBrush*>(brush)) {
    setArgb(cr, colour->color);
  } else if (showsHostBackdrop(brush)) {
    setArgb(cr, drawing.behind);
  } else {
    return false;
  }
  cairo_fill(cr);
  return true;
}

void drawPicture(cairo_t* cr, const DecodedImage& picture) {
  if (picture.width <= 0 || picture.height <= 0 ||
      picture.pixels.size() != static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height)) {
    return;
  }
  // Cairo reads the words in place; it never writes a source surface.
  auto* data = reinterpret_cast<unsigned char*>(const_cast<std::uint32_t*>(picture.pixels.data()));
  const CairoSurface surface(
      cairo_image_surface_create_for_data(data, CAIRO_FORMAT_ARGB32, picture.width, picture.height, picture.width * 4));
  cairo_set_source_surface(cr, surface.get(), 0, 0);
  cairo_paint(cr);
}

void clipTo(cairo_t* cr, const CompositionGeometricClip& clip) {
  const auto* rounded = dynamic_cast<const CompositionRoundedRectangleGeometry*>(clip.geometry.get());
  if (!rounded) return;
  const double r = rounded->cornerRadius.x;
  roundedRect(cr, rounded->offset.x, rounded->offset.y, rounded->size.x, rounded->size.y, {r, r, r, r});
  if (rounded->size.x <= 0 || rounded->size.y <= 0) cairo_rectangle(cr, 0, 0, 0, 0);
  cairo_clip(cr);
}

void drawVisual(cairo_t* cr, const DesktopVisual& visual, double parentWidth, double parentHeight,
                const DesktopTreeDrawing& drawing) {
  if (!visual.isVisible) return;
  const double width = visual.size.x + visual.relativeSizeAdjustment.x * parentWidth;
  const double height = visual.size.y + visual.relativeSizeAdjustment.y * parentHeight;
  cairo_save(cr);
  cairo_translate(cr, visual.offset.x, visual.offset.y);
  cairo_set_antialias(
      cr, visual.borderMode == CompositionBorderMode::hard ? CAIRO_ANTIALIAS_NONE : CAIRO_ANTIALIAS_DEFAULT);
  if (visual.clip) clipTo(cr, *visual.clip);
  if (const auto* sprite = dynamic_cast<const SpriteVisual*>(&visual)) {
    // The window's pixels are the device's: no further scale.
    if (sprite->shadow) paintDropShadow(cr, 1.0, width, height, *sprite->shadow);
    if (sprite->brush && width > 0 && height > 0) {
      cairo_rectangle(cr, 0, 0, width, height);
      if (!fillWith(cr, sprite->brush.get(), drawing)) cairo_new_path(cr);
    }
  }
  if (const auto* container = dynamic_cast<const ContainerVisual*>(&visual)) {
    if (const DecodedImage* picture = drawing.content ? drawing.content(*container) : nullptr) {
      drawPicture(cr, *picture);
    }
    for (const auto& child : container->children().items()) drawVisual(cr, *child, width, height, drawing);
  }
  cairo_restore(cr);
}

}  // namespace

DecodedImage drawDesktopWindowTarget(const DesktopWindowTarget& target, int width, int height,
                                     const DesktopTreeDrawing& drawing) {
  DecodedImage out;
  out.width = std::max(1, width);
  out.height = std::max(1, height);
  const CairoSurface surface = makeImageSurface(CAIRO_FORMAT_ARGB32, out.width, out.height);
  {
    const CairoContext context = makeContext(surface);
    if (drawing.overBehind) {
      setArgb(context.get(), drawing.behind);
      cairo_paint(context.get());
    }
    if (target.root) drawVisual(context.get(), *target.root, out.width, out.height, drawing);
  }
  cairo_surface_flush(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  const unsigned char* data = cairo_image_surface_get_data(surface.get());
  out.pixels.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
  for (int y = 0; y < out.height; ++y) {
    std::memcpy(&out.pixels[static_cast<std::size_t>(y) * out.width], data + static_cast<std::ptrdiff_t>(y) * stride,
                static_cast<std::size_t>(out.width) * 4);
  }
  return out;
}

}  // namespace murmurquill::platform::winui::systemComposition
