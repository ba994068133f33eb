/*
 * Walks a window's visual tree in two matching ways: `drawVisual` paints it with Cairo, and
 * `extentOf` works out a box around what that painting may touch. Both go parent first, pass each
 * visual's computed size down to its children and treat offsets, clips, shadows, brushes and
 * content pictures in the same order. A change to what one of them paints or skips therefore has
 * to be made in the other too, or the extent may cut off drawn pixels. The public functions clamp
 * the window size to at least 1 × 1 before starting the walk at the root.
 */
#include "platform/winui/CompositionDesktopTreeDrawing.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/winui/CairoHandles.h"
#include "platform/winui/CairoPainting.h"
#include "platform/winui/SystemBackdrop.h"

namespace murmurquill::platform::winui::systemComposition {

namespace {

// Splits the word into channels from 0 to 1: 0x80FF0000 gives red 1.0 and alpha 128/255, about
// 0.5. The colour goes in unpremultiplied, as Cairo expects here.
void setArgb(cairo_t* cr, std::uint32_t argb) {
  cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
                        (argb >> 24) / 255.0);
}

// An effect counts only if every source does, checked recursively, so effects may be nested. One
// without sources is refused first, since the loop would otherwise accept it without checking
// anything. A null brush fails both casts and gives false.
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
    // The path is still set at this point, and the caller has to clear it.
    return false;
  }
  cairo_fill(cr);
  return true;
}

void drawPicture(cairo_t* cr, const DecodedImage& picture) {
  // The pixel count must match the size exactly, because Cairo will read width × height words
  // straight from the buffer.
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

// Geometry other than a rounded rectangle leaves the clip as it was, which `extentOf` mirrors. The
// x radius serves for all four corners.
void clipTo(cairo_t* cr, const CompositionGeometricClip& clip) {
  const auto* rounded = dynamic_cast<const CompositionRoundedRectangleGeometry*>(clip.geometry.get());
  if (!rounded) return;
  const double r = rounded->cornerRadius.x;
  roundedRect(cr, rounded->offset.x, rounded->offset.y, rounded->size.x, rounded->size.y, {r, r, r, r});
  // Adds a path without area for a clip that has no width or height; `extentOf` counts such a
  // visual as showing nothing.
  if (rounded->size.x <= 0 || rounded->size.y <= 0) cairo_rectangle(cr, 0, 0, 0, 0);
  cairo_clip(cr);
}

void drawVisual(cairo_t* cr, const DesktopVisual& visual, double parentWidth, double parentHeight,
                const DesktopTreeDrawing& drawing) {
  if (!visual.isVisible) return;
  // A size of -20 with an adjustment of 1 in a parent 200 wide gives 180, a margin of 20.
  const double width = visual.size.x + visual.relativeSizeAdjustment.x * parentWidth;
  const double height = visual.size.y + visual.relativeSizeAdjustment.y * parentHeight;
  cairo_save(cr);
  cairo_translate(cr, visual.offset.x, visual.offset.y);
  // Set before clipping, because Cairo fixes the antialiasing of a clip's edge when the clip is
  // made. The translation also comes first, as the clip is given in the visual's own coordinates.
  cairo_set_antialias(
      cr, visual.borderMode == CompositionBorderMode::hard ? CAIRO_ANTIALIAS_NONE : CAIRO_ANTIALIAS_DEFAULT);
  if (visual.clip) clipTo(cr, *visual.clip);
  if (const auto* sprite = dynamic_cast<const SpriteVisual*>(&visual)) {
    // The window's pixels are the device's: no further scale.
    if (sprite->shadow) paintDropShadow(cr, 1.0, width, height, *sprite->shadow);
    if (sprite->brush && width > 0 && height > 0) {
      cairo_rectangle(cr, 0, 0, width, height);
      // Cairo's save and restore do not cover the path, so a rectangle left here would be filled
      // along with the next visual's.
      if (!fillWith(cr, sprite->brush.get(), drawing)) cairo_new_path(cr);
    }
  }
  if (const auto* container = dynamic_cast<const ContainerVisual*>(&visual)) {
    if (const DecodedImage* picture = drawing.content ? drawing.content(*container) : nullptr) {
      // The restore undoes the move for the children and also drops the source that refers to the
      // picture's pixels.
      cairo_save(cr);
      cairo_translate(cr, drawing.contentX, drawing.contentY);
      drawPicture(cr, *picture);
      cairo_restore(cr);
    }
    // Children are drawn even when this box is empty, and only clips cut them, not the parent's
    // size.
    for (const auto& child : container->children().items()) drawVisual(cr, *child, width, height, drawing);
  }
  cairo_restore(cr);
}

// Window-space rectangles in doubles while a visual's box, its clip and its shadow are summed.
struct Box {
  double left = 0, top = 0, right = 0, bottom = 0;
  // Written with negations so that a NaN edge also counts as empty.
  bool empty() const { return !(right > left) || !(bottom > top); }
};

// Empty boxes are skipped, or their zeros would stretch the result to the origin: 50…60 joined
// with an empty box stays 50…60, not 0…60.
Box unite(const Box& a, const Box& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

// Boxes that do not meet give crossed edges, which `empty` recognises: 0…10 and 20…30 give left
// 20, right 10.
Box intersect(const Box& a, const Box& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

// Accepts the same brushes as `fillWith`, less those whose colour has zero alpha and so leaves no
// mark.
bool paintsSomething(const CompositionBrush* brush, const DesktopTreeDrawing& drawing) {
  if (const auto* colour = dynamic_cast<const CompositionColorBrush*>(brush)) return (colour->color >> 24) != 0;
  return showsHostBackdrop(brush) && (drawing.behind >> 24) != 0;
}

// What `drawVisual` may paint, in the coordinates of the visual's parent (`clip`: the parent's
// clip there, or everything). Mirrors it step by step, so nothing it draws falls outside.
Box extentOf(const DesktopVisual& visual, double parentWidth, double parentHeight, Box clip,
             const DesktopTreeDrawing& drawing) {
  if (!visual.isVisible) return {};
  const double width = visual.size.x + visual.relativeSizeAdjustment.x * parentWidth;
  const double height = visual.size.y + visual.relativeSizeAdjustment.y * parentHeight;
  const double ox = visual.offset.x, oy = visual.offset.y;
  // Inside the visual from here on.
  clip = {clip.left - ox, clip.top - oy, clip.right - ox, clip.bottom - oy};
  if (visual.clip) {
    if (const auto* rounded = dynamic_cast<const CompositionRoundedRectangleGeometry*>(visual.clip->geometry.get())) {
      if (rounded->size.x <= 0 || rounded->size.y <= 0) return {};
      // The corner radius is ignored, which can only make the box larger than what is drawn.
      clip = intersect(clip, {rounded->offset.x, rounded->offset.y, rounded->offset.x + rounded->size.x,
                              rounded->offset.y + rounded->size.y});
    }
  }
  if (clip.empty()) return {};
  Box painted;
  if (const auto* sprite = dynamic_cast<const SpriteVisual*>(&visual)) {
    // The shadow's colour and opacity are not looked at, so an invisible one still widens the box.
    // Blur 9 pads by 13: a 100 × 50 visual with shadow offset (0, 4) gives -13…113 across and
    // -9…67 down.
    if (const auto& shadow = sprite->shadow; shadow && width > 0 && height > 0) {
      // The shadow's mask: the visual's box moved by the offset, padded by the blur (+2), a pixel
      // for the rounding of its size and one its filtering may spread.
      const double pad = std::max(0.0f, shadow->blurRadius) + 4;
      painted = unite(painted, {shadow->offset.x - pad, shadow->offset.y - pad, shadow->offset.x + width + pad,
                                shadow->offset.y + height + pad});
    }
    if (sprite->brush && width > 0 && height > 0 && paintsSomething(sprite->brush.get(), drawing))
      painted = unite(painted, {0, 0, width, height});
  }
  if (const auto* container = dynamic_cast<const ContainerVisual*>(&visual)) {
    if (const DecodedImage* picture = drawing.content ? drawing.content(*container) : nullptr) {
      if (picture->width > 0 && picture->height > 0)
        painted = unite(painted, {static_cast<double>(drawing.contentX), static_cast<double>(drawing.contentY),
                                  static_cast<double>(drawing.contentX) + picture->width,
                                  static_cast<double>(drawing.contentY) + picture->height});
    }
    // The narrowed clip goes down with the children, so each nested clip can only shrink what
    // shows.
    for (const auto& child : container->children().items())
      painted = unite(painted, extentOf(*child, width, height, clip, drawing));
  }
  painted = intersect(painted, clip);
  if (painted.empty()) return {};
  // Back to the parent's coordinates, undoing the shift applied to the clip on entry, so that
  // siblings' boxes can be joined.
  return {painted.left + ox, painted.top + oy, painted.right + ox, painted.bottom + oy};
}

}  // namespace

PixelRect desktopWindowTargetExtent(const DesktopWindowTarget& target, int width, int height,
                                    const DesktopTreeDrawing& drawing) {
  width = std::max(1, width);
  height = std::max(1, height);
  if (!target.root) return {};
  const Box window{0, 0, static_cast<double>(width), static_cast<double>(height)};
  // The root starts with an infinite clip, which stays infinite under any finite offset. Cutting
  // to the window afterwards makes the edges finite and keeps them in range for the int
  // conversions below.
  const Box box = intersect(
      extentOf(*target.root, width, height, {-std::numeric_limits<double>::infinity(),
                                            -std::numeric_limits<double>::infinity(),
                                            std::numeric_limits<double>::infinity(),
                                            std::numeric_limits<double>::infinity()},
               drawing),
      window);
  if (box.empty()) return {};
  // Whole pixels around it: an edge that is antialiased touches the pixel it lies in.
  const int left = static_cast<int>(std::floor(box.left)), top = static_cast<int>(std::floor(box.top));
  // An extent of 10.2…20.5 becomes 10…21, a width of 11.
  const int right = static_cast<int>(std::ceil(box.right)), bottom = static_cast<int>(std::ceil(box.bottom));
  return {left, top, right - left, bottom - top};
}

DecodedImage drawDesktopWindowTargetPart(const DesktopWindowTarget& target, int width, int height, PixelRect part,
                                         const DesktopTreeDrawing& drawing) {
  width = std::max(1, width);
  height = std::max(1, height);
  const int left = std::max(part.x, 0), top = std::max(part.y, 0);
  // Summed in 64 bits, so a large x plus width cannot overflow before it is cut to the window.
  // With x -5 and width 20, columns 0 to 15 remain.
  const int right = static_cast<int>(std::min<long long>(static_cast<long long>(part.x) + part.width, width));
  const int bottom = static_cast<int>(std::min<long long>(static_cast<long long>(part.y) + part.height, height));
  DecodedImage out;
  if (right <= left || bottom <= top) return out;
  out.width = right - left;
  out.height = bottom - top;
  const CairoSurface surface = makeImageSurface(CAIRO_FORMAT_ARGB32, out.width, out.height);
  {
    // The context lives only in this block, so it is released before the pixels are read.
    const CairoContext context = makeContext(surface);
    if (drawing.overBehind) {
      setArgb(context.get(), drawing.behind);
      cairo_paint(context.get());
    }
    // The window's own coordinates, moved so the part's corner is the surface's.
    cairo_translate(context.get(), -left, -top);
    // Gets the whole window's size rather than the part's, so relative sizes come out as in the
    // full picture.
    if (target.root) drawVisual(context.get(), *target.root, width, height, drawing);
  }
  // Cairo requires a flush before its pixel memory is read directly.
  cairo_surface_flush(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  const unsigned char* data = cairo_image_surface_get_data(surface.get());
  out.pixels.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
  for (int y = 0; y < out.height; ++y) {
    // Copied row by row, because the surface's stride may exceed width × 4 while the result has no
    // padding. The words stay in Cairo's premultiplied form.
    std::memcpy(&out.pixels[static_cast<std::size_t>(y) * out.width], data + static_cast<std::ptrdiff_t>(y) * stride,
                static_cast<std::size_t>(out.width) * 4);
  }
  return out;
}

DecodedImage drawDesktopWindowTarget(const DesktopWindowTarget& target, int width, int height,
                                     const DesktopTreeDrawing& drawing) {
  // The part is clamped like the window size, so a zero size still gives a 1 × 1 picture rather
  // than an empty one.
  return drawDesktopWindowTargetPart(target, width, height, {0, 0, std::max(1, width), std::max(1, height)}, drawing);
}

}  // namespace murmurquill::platform::winui::systemComposition
