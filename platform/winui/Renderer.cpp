#include "platform/winui/Renderer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <numbers>
#include <utility>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/core/Utf.h"
#include "platform/winui/AppPackage.h"
#include "platform/winui/CairoHandles.h"
#include "platform/winui/CairoPainting.h"
#include "platform/winui/Composition.h"
#include "platform/winui/Drawing.h"
#include "platform/winui/ElementSupport.h"
#include "platform/winui/Geometry.h"
#include "platform/winui/HresultError.h"
#include "platform/winui/Media.h"
#include "platform/winui/PathGeometry.h"
#include "platform/winui/Popup.h"
#include "platform/winui/Window.h"
#include "platform/winui/SoftwareBitmapSource.h"

namespace murmurquill::platform::winui {

namespace {

OwnedFontDescription fontFor(const TextStyle& style) {
  OwnedFontDescription desc(pango_font_description_new());
  const auto family = fontFamilyForPango(style.fontFamily);
  pango_font_description_set_family(desc.get(), family.c_str());
  pango_font_description_set_weight(desc.get(), static_cast<PangoWeight>(style.fontWeight));
  pango_font_description_set_absolute_size(desc.get(), std::max(1.0, style.fontSize) * PANGO_SCALE);
  if (style.italic) pango_font_description_set_style(desc.get(), PANGO_STYLE_ITALIC);
  return desc;
}

void setText(PangoLayout* layout, std::u16string_view text, const TextStyle& style) {
  pango_layout_set_attributes(layout, nullptr);
  pango_layout_set_font_description(layout, fontFor(style).get());
  // A text that is not well-formed UTF-16 draws nothing rather than something else.
  const std::string bytes = ::murmurquill::platform::utf16ToUtf8(text).value_or(std::string());
  pango_layout_set_text(layout, bytes.data(), static_cast<int>(bytes.size()));
}

bool brushColour(const std::shared_ptr<Brush>& brush, double& r, double& g, double& b, double& a) {
  auto solid = as<SolidColorBrush>(std::static_pointer_cast<Object>(brush));
  if (!solid) return false;
  const auto c = solid->color();
  r = c.r / 255.0;
  g = c.g / 255.0;
  b = c.b / 255.0;
  a = c.a / 255.0 * solid->opacity();
  return a > 0;
}

struct AttrListRelease {
  void operator()(PangoAttrList* list) const noexcept { pango_attr_list_unref(list); }
};
using OwnedAttrList = std::unique_ptr<PangoAttrList, AttrListRelease>;

guint16 channel(double v) { return static_cast<guint16>(std::lround(std::clamp(v, 0.0, 1.0) * 65535)); }

// One line of text whose spans each carry their own font, decorations and colour, laid out as
// one Pango layout so the line shapes (and measures) as a whole. The byte offset of every
// UTF-16 unit boundary is kept in `byteAt` (one past the last unit included) for caret queries.
void setStyledText(PangoLayout* layout, std::u16string_view text, const std::vector<StyledSpan>& spans,
                   std::vector<int>* byteAt = nullptr) {
  const OwnedAttrList attrs(pango_attr_list_new());
  std::string bytes;
  if (byteAt) byteAt->assign(text.size() + 1, -1);
  for (const auto& span : spans) {
    if (span.start >= text.size()) break;
    const auto piece = text.substr(span.start, std::min(span.length, text.size() - span.start));
    // A piece that is not well-formed UTF-16 draws nothing rather than something else.
    const std::string pieceBytes = ::murmurquill::platform::utf16ToUtf8(piece).value_or(std::string());
    const auto from = static_cast<guint>(bytes.size());
    if (byteAt && !pieceBytes.empty()) {
      // The piece is well-formed, so its code points are one unit or a surrogate pair.
      std::size_t at = from;
      for (std::size_t i = 0; i < piece.size();) {
        (*byteAt)[span.start + i] = static_cast<int>(at);
        const char16_t c = piece[i];
        const bool pair = c >= 0xD800 && c <= 0xDBFF;
        at += pair ? 4 : c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
        i += pair ? 2 : 1;
      }
      (*byteAt)[span.start + piece.size()] = static_cast<int>(at);
    }
    bytes += pieceBytes;
    const auto to = static_cast<guint>(bytes.size());
    const auto insert = [&](PangoAttribute* a) {
      a->start_index = from;
      a->end_index = to;
      pango_attr_list_insert(attrs.get(), a);
    };
    insert(pango_attr_font_desc_new(fontFor(span.font).get()));
    if (span.box) {
      // The element's box stands on the baseline; the element itself is drawn over it.
      const PangoRectangle box{0, -static_cast<int>(std::lround(span.box->height * PANGO_SCALE)),
                               static_cast<int>(std::lround(span.box->width * PANGO_SCALE)),
                               static_cast<int>(std::lround(span.box->height * PANGO_SCALE))};
      insert(pango_attr_shape_new(&box, &box));
    }
    if (span.underline) insert(pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    if (span.strikethrough) insert(pango_attr_strikethrough_new(TRUE));
    if (auto solid = as<SolidColorBrush>(std::static_pointer_cast<Object>(span.foreground))) {
      const auto c = solid->color();
      insert(pango_attr_foreground_new(channel(c.r / 255.0), channel(c.g / 255.0), channel(c.b / 255.0)));
      insert(pango_attr_foreground_alpha_new(std::max<guint16>(1, channel(c.a / 255.0 * solid->opacity()))));
    }
  }
  if (!spans.empty()) pango_layout_set_font_description(layout, fontFor(spans.front().font).get());
  pango_layout_set_text(layout, bytes.data(), static_cast<int>(bytes.size()));
  pango_layout_set_attributes(layout, attrs.get());
}

bool setSource(cairo_t* cr, const std::shared_ptr<Brush>& brush) {
  double r, g, b, a;
  if (!brushColour(brush, r, g, b, a)) return false;
  cairo_set_source_rgba(cr, r, g, b, a);
  return true;
}

CornerRadius shrink(CornerRadius c, double by) {
  return {std::max(0.0, c.topLeft - by), std::max(0.0, c.topRight - by), std::max(0.0, c.bottomRight - by),
          std::max(0.0, c.bottomLeft - by)};
}

void paintBox(cairo_t* cr, Size size, const std::shared_ptr<Brush>& background, const std::shared_ptr<Brush>& border,
              Thickness t, CornerRadius radius) {
  if (setSource(cr, background)) {
    roundedRect(cr, 0, 0, size.width, size.height, radius);
    cairo_fill(cr);
  }
  if (!setSource(cr, border)) return;
  if (t.left == t.top && t.top == t.right && t.right == t.bottom) {
    if (t.left <= 0) return;
    roundedRect(cr, 0, 0, size.width, size.height, radius);
    roundedRect(cr, t.left, t.top, size.width - 2 * t.left, size.height - 2 * t.top, shrink(radius, t.left));
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_fill(cr);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    return;
  }
  // Uneven sides (an underline-only focus border): each side is a band.
  cairo_save(cr);
  roundedRect(cr, 0, 0, size.width, size.height, radius);
  cairo_clip(cr);
  if (t.top > 0) cairo_rectangle(cr, 0, 0, size.width, t.top);
  if (t.bottom > 0) cairo_rectangle(cr, 0, size.height - t.bottom, size.width, t.bottom);
  if (t.left > 0) cairo_rectangle(cr, 0, 0, t.left, size.height);
  if (t.right > 0) cairo_rectangle(cr, size.width - t.right, 0, t.right, size.height);
  cairo_fill(cr);
  cairo_restore(cr);
}

// The outline the layout sized the path by (Path::geometry).
void tracePath(cairo_t* cr, const PathGeometry& geometry) {
  for (const auto& s : geometry.segments) {
    switch (s.kind) {
      case PathSegment::Kind::Move:
        cairo_move_to(cr, s.to.x, s.to.y);
        break;
      case PathSegment::Kind::Line:
        cairo_line_to(cr, s.to.x, s.to.y);
        break;
      case PathSegment::Kind::Cubic:
        cairo_curve_to(cr, s.c1.x, s.c1.y, s.c2.x, s.c2.y, s.to.x, s.to.y);
        break;
      case PathSegment::Kind::Close:
        cairo_close_path(cr);
        break;
    }
  }
}

CairoSurface surfaceOf(const DecodedImage& image) {
  auto s = makeImageSurface(CAIRO_FORMAT_ARGB32, image.width, image.height);
  cairo_surface_flush(s.get());
  auto* data = cairo_image_surface_get_data(s.get());
  const int stride = cairo_image_surface_get_stride(s.get());
  for (int y = 0; y < image.height; ++y)
    std::memcpy(data + y * stride, &image.pixels[static_cast<std::size_t>(y) * image.width], image.width * 4u);
  cairo_surface_mark_dirty(s.get());
  return s;
}

void paintImage(cairo_t* cr, cairo_surface_t* s, Size size, Stretch stretch) {
  const double w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
  if (w <= 0 || h <= 0 || size.width <= 0 || size.height <= 0) return;
  double sx = size.width / w, sy = size.height / h;
  if (stretch == Stretch::Uniform) sx = sy = std::min(sx, sy);
  cairo_save(cr);
  cairo_translate(cr, (size.width - w * sx) / 2, (size.height - h * sy) / 2);
  cairo_scale(cr, sx, sy);
  cairo_set_source_surface(cr, s, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
}

// The picture in nine parts (see DrawingContext::drawNineGridPicture). Each part samples only its
// own pixels and is clipped without antialiasing, so neighbouring parts meet without a seam and no
// part bleeds the colour next to it across the cut.
void paintNineGrid(cairo_t* cr, cairo_surface_t* s, Size size, Thickness insets, Size designSize) {
  const double w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
  if (w <= 0 || h <= 0 || size.width <= 0 || size.height <= 0) return;
  const double perUnitX = designSize.width > 0 ? w / designSize.width : 1;
  const double perUnitY = designSize.height > 0 ? h / designSize.height : 1;
  // Where the picture is cut, in whole pixels inside it.
  const auto cut = [](double inset, double perUnit, double room) {
    return std::clamp(std::round(std::max(0.0, inset) * perUnit), 0.0, room);
  };
  const double cutLeft = cut(insets.left, perUnitX, w);
  const double cutRight = cut(insets.right, perUnitX, w - cutLeft);
  const double cutTop = cut(insets.top, perUnitY, h);
  const double cutBottom = cut(insets.bottom, perUnitY, h - cutTop);
  // How large the corners are drawn: as given, unless two of them would overlap; then all of
  // them shrink by the same factor, so what a corner shows keeps its proportions.
  double left = std::max(0.0, insets.left), right = std::max(0.0, insets.right);
  double top = std::max(0.0, insets.top), bottom = std::max(0.0, insets.bottom);
  const auto room = [](double first, double second, double extent) {
    return first + second > extent ? extent / (first + second) : 1.0;
  };
  const double shrink = std::min(room(left, right, size.width), room(top, bottom, size.height));
  left *= shrink;
  right *= shrink;
  top *= shrink;
  bottom *= shrink;
  const double fromX[] = {0, cutLeft, w - cutRight, w};
  const double fromY[] = {0, cutTop, h - cutBottom, h};
  const double toX[] = {0, left, size.width - right, size.width};
  const double toY[] = {0, top, size.height - bottom, size.height};
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 3; ++column) {
      const double pw = fromX[column + 1] - fromX[column], ph = fromY[row + 1] - fromY[row];
      const double dw = toX[column + 1] - toX[column], dh = toY[row + 1] - toY[row];
      if (pw <= 0 || ph <= 0 || dw <= 0 || dh <= 0) continue;
      const CairoSurface part(cairo_surface_create_for_rectangle(s, fromX[column], fromY[row], pw, ph));
      cairo_save(cr);
      cairo_new_path(cr);
      cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
      cairo_rectangle(cr, toX[column], toY[row], dw, dh);
      cairo_clip(cr);
      cairo_translate(cr, toX[column], toY[row]);
      cairo_scale(cr, dw / pw, dh / ph);
      cairo_set_source_surface(cr, part.get(), 0, 0);
      cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
      cairo_paint(cr);
      cairo_restore(cr);
    }
  }
}

// A picture scaled to cover `size` in proportion, centred, the overflow cut off (UniformToFill);
// other stretches as `paintImage`.
void paintImageFilling(cairo_t* cr, cairo_surface_t* s, Size size, Stretch stretch) {
  if (stretch != Stretch::UniformToFill) {
    paintImage(cr, s, size, stretch);
    return;
  }
  const double w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
  if (w <= 0 || h <= 0 || size.width <= 0 || size.height <= 0) return;
  const double k = std::max(size.width / w, size.height / h);
  cairo_save(cr);
  cairo_rectangle(cr, 0, 0, size.width, size.height);
  cairo_clip(cr);
  cairo_translate(cr, (size.width - w * k) / 2, (size.height - h * k) / 2);
  cairo_scale(cr, k, k);
  cairo_set_source_surface(cr, s, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  cairo_restore(cr);
}

// The pixels behind an image brush's source, or null when it has none that loads.
CairoSurface imageBrushSurface(const ImageBrush& brush, Size size, double scale) {
  const auto source = brush.imageSource();
  if (auto bitmap = as<BitmapImage>(std::static_pointer_cast<Object>(source))) {
    if (auto picture = bitmap->decoded()) return surfaceOf(*picture);
    if (auto path = resolvePackageUri(bitmap->uriSource())) {
      CairoSurface s(cairo_image_surface_create_from_png(path->c_str()));
      if (cairo_surface_status(s.get()) == CAIRO_STATUS_SUCCESS) return s;
    }
  } else if (auto software = as<SoftwareBitmapSource>(std::static_pointer_cast<Object>(source))) {
    if (auto picture = software->decoded()) return surfaceOf(*picture);
  } else if (auto svg = as<SvgImageSource>(std::static_pointer_cast<Object>(source))) {
    std::shared_ptr<const DecodedImage> picture = svg->decoded();
    if (!picture)
      if (auto path = resolvePackageUri(svg->uriSource())) {
        std::ifstream in(*path, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        picture = decodeSvgText(text, size.width * scale, size.height * scale);
      }
    if (picture) return surfaceOf(*picture);
  }
  return CairoSurface(nullptr);
}

// The renderer's walk over the tree; each element draws itself through it (Drawing.h).
class Painter : public DrawingContext {
 public:
  Painter(cairo_t* cr, double scale) : cr_(cr), scale_(scale), layout_(pango_cairo_create_layout(cr)) {}

  void draw(const UIElement& e) {
    if (e.visibility() == Visibility::Collapsed || e.opacity() <= 0) return;
    cairo_save(cr_);
    // Offset, Viewbox scale, render transform and rotation, as hit testing and transformPoint
    // map them.
    if (!transformBy(localToParent(e))) {
      cairo_restore(cr_);
      return;
    }
    if (auto v = as<Visual>(e.compositionVisualSlot())) {
      const double angle = v->rotationAngleInDegrees();
      if (angle != 0) {
        const auto c = v->centerPoint();
        cairo_translate(cr_, c.x, c.y);
        cairo_rotate(cr_, angle * std::numbers::pi / 180);
        cairo_translate(cr_, -c.x, -c.y);
      }
    }
    if (e.clipsToBounds()) {
      cairo_rectangle(cr_, 0, 0, e.renderSize().width, e.renderSize().height);
      cairo_clip(cr_);
    }
    if (auto clip = as<RectangleGeometry>(e.getValue(UIElement::ClipProperty()).object())) {
      const Rect r = clip->rect();
      cairo_rectangle(cr_, r.x, r.y, r.width, r.height);
      cairo_clip(cr_);
    }
    if (auto v = as<Visual>(e.compositionVisualSlot()); v && v->clip)
      if (auto shape = roundedShapeOf(v->clip->geometry.get())) {
        const double rx = shape->radiusX;
        roundedRect(cr_, shape->x, shape->y, shape->width, shape->height, {rx, rx, rx, rx});
        cairo_clip(cr_);
      }
    const bool group = e.opacity() < 1;
    if (group) cairo_push_group(cr_);
    e.draw(*this);
    // A popup's child is drawn above everything else (drawPopup), not inside its parent.
    if (!dynamic_cast<const Popup*>(&e))
      for (const auto& c : e.visualChildren()) draw(*c);
    if (auto v = as<Visual>(e.compositionVisualSlot()))
      if (auto sprite = as<SpriteVisual>(v->childVisual())) drawShadow(*sprite);
    if (group) {
      cairo_pop_group_to_source(cr_);
      cairo_paint_with_alpha(cr_, e.opacity());
    }
    cairo_restore(cr_);
  }

  void drawPopup(const Popup& p) {
    auto child = p.child();
    if (!child) return;
    cairo_save(cr_);
    if (transformBy(localToWindow(p))) draw(*child);
    cairo_restore(cr_);
  }

 private:
  // False when the matrix flattens what it maps (a zero scale): nothing of it shows.
  bool transformBy(const Matrix& m) {
    if (m.isIdentity()) return true;
    if (!m.inverse()) return false;
    cairo_matrix_t c;
    cairo_matrix_init(&c, m.m11, m.m12, m.m21, m.m22, m.offsetX, m.offsetY);
    cairo_transform(cr_, &c);
    return true;
  }

  void drawShadow(const SpriteVisual& sprite) {
    if (sprite.shadow) paintDropShadow(cr_, scale_, sprite.size.x, sprite.size.y, *sprite.shadow);
  }

 public:
  double scale() const override { return scale_; }

  void drawBox(Size size, const std::shared_ptr<Brush>& background, const std::shared_ptr<Brush>& border,
               Thickness thickness, CornerRadius radius) override {
    if (auto image = as<ImageBrush>(std::static_pointer_cast<Object>(background))) {
      if (auto s = imageBrushSurface(*image, size, scale_); s.get() && image->opacity() > 0) {
        cairo_save(cr_);
        cairo_new_path(cr_);
        roundedRect(cr_, 0, 0, size.width, size.height, radius);
        cairo_clip(cr_);
        cairo_push_group(cr_);
        paintImageFilling(cr_, s.get(), size, image->stretch());
        cairo_pop_group_to_source(cr_);
        cairo_paint_with_alpha(cr_, std::min(1.0, image->opacity()));
        cairo_restore(cr_);
      }
      paintBox(cr_, size, nullptr, border, thickness, radius);
      return;
    }
    paintBox(cr_, size, background, border, thickness, radius);
  }

  void drawTextLines(const TextLayout& layout, const TextStyle& style, const std::shared_ptr<Brush>& foreground,
                     Thickness padding, bool underline) override {
    double r, g, b, a;
    if (!brushColour(foreground, r, g, b, a)) return;
    cairo_set_source_rgba(cr_, r, g, b, a);
    double y = padding.top;
    if (!layout.spans.empty()) {
      const auto [first, last] = linesInClip(layout, padding.top);
      y = padding.top + layout.lineTop(first);
      for (std::size_t i = first; i < last; ++i) {
        const auto spans = layout.lineSpans(i);
        setStyledText(layout_.get(), layout.lines[i], spans);
        if (std::any_of(spans.begin(), spans.end(), [](const StyledSpan& s) { return s.box.has_value(); })) {
          drawLineAroundBoxes(layout.lines[i], spans, padding.left, padding.top + layout.lineBaseline(i));
          y = padding.top + layout.lineTop(i + 1);
          continue;
        }
        PangoRectangle logical;
        pango_layout_get_pixel_extents(layout_.get(), nullptr, &logical);
        cairo_move_to(cr_, padding.left, y + layout.lineRise(i) + (layout.lineHeight - logical.height) / 2);
        pango_cairo_show_layout(cr_, layout_.get());
        y += layout.lineHeight + layout.lineRise(i);
      }
      return;
    }
    // Only the lines inside the clip are shaped and drawn, each only as far as the clip reaches.
    const auto [first, last] = linesInClip(layout, padding.top);
    for (std::size_t i = first; i < last; ++i) {
      y = padding.top + layout.lineTop(i);
      setText(layout_.get(), visiblePart(layout.lines[i], style, padding.left), style);
      PangoRectangle logical;
      pango_layout_get_pixel_extents(layout_.get(), nullptr, &logical);
      cairo_move_to(cr_, padding.left, y + (layout.lineHeight - logical.height) / 2);
      pango_cairo_show_layout(cr_, layout_.get());
      if (underline) {
        const double base = y + (layout.lineHeight + logical.height) / 2 - 1;
        cairo_rectangle(cr_, padding.left, base, logical.width, 1);
        cairo_fill(cr_);
      }
    }
  }

  // The lines [first, last) of `layout` that reach into the clip (the lines start at `top`).
  std::pair<std::size_t, std::size_t> linesInClip(const TextLayout& layout, double top) const {
    if (!layout.lineRises.empty() || layout.lineHeight <= 0) return {0, layout.lines.size()};
    double x1, y1, x2, y2;
    cairo_clip_extents(cr_, &x1, &y1, &x2, &y2);
    const double from = std::floor((y1 - top) / layout.lineHeight);
    const double to = std::ceil((y2 - top) / layout.lineHeight);
    const auto count = static_cast<double>(layout.lines.size());
    return {static_cast<std::size_t>(std::clamp(from, 0.0, count)),
            static_cast<std::size_t>(std::clamp(to, 0.0, count))};
  }

  // The start of a long line as far as the clip's right edge (lines begin at `left`); a short
  // line whole. Shaping a line of millions of characters to show its first few would stall the
  // window, and Cairo cannot draw a run that wide anyway.
  std::u16string_view visiblePart(std::u16string_view line, const TextStyle& style, double left) const {
    constexpr std::size_t shortLine = 1024;
    if (line.size() <= shortLine) return line;
    double x1, y1, x2, y2;
    cairo_clip_extents(cr_, &x1, &y1, &x2, &y2);
    const double room = x2 - left;
    const auto& metrics = currentTextMetrics();
    std::size_t take = shortLine;
    while (take < line.size() && metrics.width(line.substr(0, take), style) <= room) take *= 2;
    take = std::min(take, line.size());
    // Never end between the two halves of a surrogate pair.
    if (take < line.size() && line[take] >= 0xDC00 && line[take] <= 0xDFFF) ++take;
    return line.substr(0, take);
  }

  // A line holding elements, drawn piece by piece between them: each stretch of text starts
  // where the pass measured it (the elements were placed by the same measure, and hinting at
  // another scale would otherwise shift the text against them), on the line's baseline.
  void drawLineAroundBoxes(const std::u16string& line, const std::vector<StyledSpan>& spans, double left,
                           double baselineY) {
    const auto& metrics = currentTextMetrics();
    std::size_t k = 0;
    while (k < spans.size()) {
      if (spans[k].box || spans[k].start >= line.size()) {
        ++k;
        continue;
      }
      std::size_t end = k;
      while (end < spans.size() && !spans[end].box && spans[end].start < line.size()) ++end;
      const std::size_t from = spans[k].start;
      const std::size_t to = std::min(line.size(), spans[end - 1].start + spans[end - 1].length);
      const std::u16string_view piece = std::u16string_view(line).substr(from, to - from);
      setStyledText(layout_.get(), piece, spansWithin(spans, from, piece.size()));
      const double baseline = static_cast<double>(pango_layout_get_baseline(layout_.get())) / PANGO_SCALE;
      cairo_move_to(cr_, left + metrics.styledCaretX(line, spans, from), baselineY - baseline);
      pango_cairo_show_layout(cr_, layout_.get());
      k = end;
    }
  }

  void drawPicture(const DecodedImage& picture, Size size, Stretch stretch) override {
    paintImage(cr_, surfaceOf(picture).get(), size, stretch);
  }

  void drawPngFile(const std::filesystem::path& file, Size size, Stretch stretch) override {
    const CairoSurface s(cairo_image_surface_create_from_png(file.c_str()));
    if (cairo_surface_status(s.get()) == CAIRO_STATUS_SUCCESS) paintImage(cr_, s.get(), size, stretch);
  }

  void drawNineGridPicture(const DecodedImage& picture, Size size, Thickness insets, Size designSize) override {
    paintNineGrid(cr_, surfaceOf(picture).get(), size, insets, designSize);
  }

  void drawNineGridPngFile(const std::filesystem::path& file, Size size, Thickness insets, Size designSize) override {
    const CairoSurface s(cairo_image_surface_create_from_png(file.c_str()));
    if (cairo_surface_status(s.get()) == CAIRO_STATUS_SUCCESS) paintNineGrid(cr_, s.get(), size, insets, designSize);
  }

  // A shape starts its own figure: text drawn before it leaves a current point that an arc
  // would otherwise join with a line.
  void drawPath(const PathGeometry& geometry, const ShapePaint& paint) override {
    cairo_new_path(cr_);
    tracePath(cr_, geometry);
    paintFigure(paint);
  }

  void drawEllipse(Size size, const ShapePaint& paint) override {
    cairo_new_path(cr_);
    if (size.width <= 0 || size.height <= 0) return;
    const double stroke = paint.strokeThickness;
    cairo_save(cr_);
    cairo_translate(cr_, size.width / 2, size.height / 2);
    cairo_scale(cr_, std::max(0.01, size.width / 2 - stroke / 2), std::max(0.01, size.height / 2 - stroke / 2));
    cairo_arc(cr_, 0, 0, 1, 0, 2 * std::numbers::pi);
    cairo_restore(cr_);
    paintFigure(paint);
  }

  void drawRectangle(Size size, double radius, const ShapePaint& paint) override {
    cairo_new_path(cr_);
    roundedRect(cr_, 0, 0, size.width, size.height, {radius, radius, radius, radius});
    paintFigure(paint);
  }

  void fillRectangles(const std::vector<Rect>& rects, const std::shared_ptr<Brush>& fill) override {
    cairo_new_path(cr_);
    if (!setSource(cr_, fill)) return;
    for (const auto& r : rects)
      if (r.width > 0 && r.height > 0) cairo_rectangle(cr_, r.x, r.y, r.width, r.height);
    cairo_fill(cr_);
  }

 private:
  void paintFigure(const ShapePaint& paint) {
    if (setSource(cr_, paint.fill)) cairo_fill_preserve(cr_);
    if (paint.strokeThickness > 0 && setSource(cr_, paint.stroke)) {
      cairo_set_line_width(cr_, paint.strokeThickness);
      cairo_set_line_cap(cr_, CAIRO_LINE_CAP_ROUND);
      cairo_stroke_preserve(cr_);
    }
    cairo_new_path(cr_);
  }

  cairo_t* cr_;
  double scale_;
  OwnedPangoLayout layout_;
};

// With `into`, the picture is drawn straight into its pixels (premultiplied ARGB words, rows
// without padding) rather than into a surface of Cairo's own that would then be copied: a
// window's frame is megabytes, and each buffer a frame touches for the first time costs its pages.
CairoSurface render(XamlRoot& root, const RenderOptions& options, RenderedImage* into = nullptr) {
  const double scale = options.scale > 0 ? options.scale : 1.0;
  // One set of metrics per thread for every render, so that text blocks keep the lines they laid
  // out with it from one redraw to the next.
  thread_local const auto pango = std::make_shared<PangoTextMetrics>();
  const ScopedTextMetrics metrics(pango);
  root.setDrawingTextMetrics(pango);
  root.setRasterizationScale(scale);
  updateLayoutIfChanged(root);
  const int w = std::max(1, static_cast<int>(std::ceil(root.size().width * scale)));
  const int h = std::max(1, static_cast<int>(std::ceil(root.size().height * scale)));
  CairoSurface surface;
  if (into) {
    into->width = w;
    into->height = h;
    into->pixels.assign(static_cast<std::size_t>(w) * h, 0);  // transparent, as a new surface is
    surface.reset(cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(into->pixels.data()),
                                                      CAIRO_FORMAT_ARGB32, w, h, w * 4));
  } else {
    surface = makeImageSurface(CAIRO_FORMAT_ARGB32, w, h);
  }
  const CairoContext context = makeContext(surface);
  cairo_t* cr = context.get();
  cairo_scale(cr, scale, scale);
  if (auto content = root.content()) {
    // A window with a backdrop shows the theme's base fill where its page draws nothing (the
    // translucent material itself depends on the desktop behind the window).
    auto window = root.window();
    auto page = std::dynamic_pointer_cast<FrameworkElement>(content);
    if (window && window->systemBackdrop() && page)
      if (auto fill = page->findResource(u"SolidBackgroundFillColorBaseBrush");
          fill && setSource(cr, fill->get<std::shared_ptr<Brush>>())) {
        cairo_rectangle(cr, 0, 0, root.size().width, root.size().height);
        cairo_fill(cr);
      }
    Painter painter(cr, scale);
    painter.draw(*content);
    std::vector<std::shared_ptr<Popup>> popups;
    collectOpenPopups(content, popups);
    for (const auto& p : root.hostedPopups()) collectOpenPopups(p, popups);
    for (auto& p : popups) painter.drawPopup(*p);
  }
  cairo_surface_flush(surface.get());
  return surface;
}

}  // namespace

struct PangoTextMetrics::State {
  CairoSurface surface = makeImageSurface(CAIRO_FORMAT_ARGB32, 1, 1);
  CairoContext cr = makeContext(surface);
  OwnedPangoLayout layout = makePangoLayout(cr);
  // The widths of short runs measured lately, by look and text. Wrapping measures each line as it
  // grows word by word, and a window lays a text out again whenever its room changes (a list
  // that scrolls, a column that resizes): the same runs come back, and shaping them is most of a
  // layout's cost. The answer is the same as measuring again; the table is emptied when full.
  std::unordered_map<std::u16string, double> widths;
  // A look's line height and ascent, by look. Every text block asks for them each time it lays
  // its text out, and a page holds a handful of looks: one layout of "Ag" per look answers all.
  struct LineMetrics {
    double height, ascent;
  };
  std::unordered_map<std::u16string, LineMetrics> lines;
  std::uint64_t layouts = 0;

  const LineMetrics& lineMetrics(const TextStyle& style);
};

namespace {
// Runs this short are remembered, at most this many at once (a few hundred kilobytes).
constexpr std::size_t rememberedRunUnits = 160;
constexpr std::size_t rememberedRuns = 2048;

std::u16string widthKey(std::u16string_view text, const TextStyle& style) {
  std::u16string key = style.fontFamily;
  key.push_back(u'\0');
  const auto size = std::bit_cast<std::uint64_t>(style.fontSize);
  for (int shift = 0; shift < 64; shift += 16) key.push_back(static_cast<char16_t>((size >> shift) & 0xFFFF));
  key.push_back(static_cast<char16_t>(style.fontWeight & 0xFFFF));
  key.push_back(style.italic ? u'i' : u'n');
  key.append(text);
  return key;
}
}  // namespace

const PangoTextMetrics::State::LineMetrics& PangoTextMetrics::State::lineMetrics(const TextStyle& style) {
  std::u16string key = widthKey(u"", style);
  if (const auto found = lines.find(key); found != lines.end()) return found->second;
  ++layouts;
  setText(layout.get(), u"Ag", style);
  PangoRectangle logical;
  pango_layout_get_extents(layout.get(), nullptr, &logical);
  const LineMetrics metrics{std::ceil(static_cast<double>(logical.height) / PANGO_SCALE),
                            static_cast<double>(pango_layout_get_baseline(layout.get())) / PANGO_SCALE};
  if (lines.size() >= rememberedRuns) lines.clear();
  return lines.emplace(std::move(key), metrics).first->second;
}

PangoTextMetrics::PangoTextMetrics() : state_(std::make_unique<State>()) {}
PangoTextMetrics::~PangoTextMetrics() = default;

std::uint64_t PangoTextMetrics::layoutsMade() const noexcept { return state_->layouts; }

double PangoTextMetrics::width(std::u16string_view text, const TextStyle& style) const {
  std::u16string key;
  if (text.size() <= rememberedRunUnits) {
    key = widthKey(text, style);
    if (const auto found = state_->widths.find(key); found != state_->widths.end()) return found->second;
  }
  ++state_->layouts;
  setText(state_->layout.get(), text, style);
  PangoRectangle logical;
  pango_layout_get_extents(state_->layout.get(), nullptr, &logical);
  const double width = static_cast<double>(logical.width) / PANGO_SCALE;
  if (!key.empty()) {
    if (state_->widths.size() >= rememberedRuns) state_->widths.clear();
    state_->widths.emplace(std::move(key), width);
  }
  return width;
}

double PangoTextMetrics::styledWidth(std::u16string_view text, const std::vector<StyledSpan>& spans) const {
  ++state_->layouts;
  setStyledText(state_->layout.get(), text, spans);
  PangoRectangle logical;
  pango_layout_get_extents(state_->layout.get(), nullptr, &logical);
  return static_cast<double>(logical.width) / PANGO_SCALE;
}

double PangoTextMetrics::styledCaretX(std::u16string_view text, const std::vector<StyledSpan>& spans,
                                      std::size_t index) const {
  if (index >= text.size()) return styledWidth(text, spans);
  std::vector<int> byteAt;
  ++state_->layouts;
  setStyledText(state_->layout.get(), text, spans, &byteAt);
  // Inside a surrogate pair (no byte boundary there) the caret stands before the pair.
  while (index > 0 && byteAt[index] < 0) --index;
  if (byteAt[index] < 0) return 0;
  PangoRectangle pos;
  pango_layout_index_to_pos(state_->layout.get(), byteAt[index], &pos);
  return static_cast<double>(pos.x) / PANGO_SCALE;
}

std::vector<double> PangoTextMetrics::caretPositions(std::u16string_view text, const TextStyle& style) const {
  std::vector<double> out(text.size() + 1, std::numeric_limits<double>::quiet_NaN());
  ++state_->layouts;
  PangoLayout* layout = state_->layout.get();
  setText(layout, text, style);
  const auto bytes = ::murmurquill::platform::utf16ToUtf8(text);
  if (!bytes) {
    // Drawn as nothing (setText): every caret at the start.
    std::fill(out.begin(), out.end(), 0.0);
    return out;
  }
  // The unit each UTF-8 byte offset begins, where one begins.
  std::vector<std::int64_t> unitAt(bytes->size() + 1, -1);
  std::size_t byte = 0;
  for (std::size_t i = 0; i < text.size();) {
    unitAt[byte] = static_cast<std::int64_t>(i);
    const char16_t c = text[i];
    const bool pair = c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size();
    byte += pair ? 4 : c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
    i += pair ? 2 : 1;
  }
  PangoLayoutIter* iter = pango_layout_get_iter(layout);
  do {
    PangoLayoutRun* run = pango_layout_iter_get_run_readonly(iter);
    if (!run) continue;  // the line's end
    const int index = pango_layout_iter_get_index(iter);
    if (index < 0 || static_cast<std::size_t>(index) >= unitAt.size() || unitAt[index] < 0) continue;
    PangoRectangle logical;
    pango_layout_iter_get_cluster_extents(iter, nullptr, &logical);
    // A right-to-left cluster begins at its right edge.
    const bool rtl = run->item->analysis.level % 2 == 1;
    out[static_cast<std::size_t>(unitAt[index])] =
        static_cast<double>(rtl ? logical.x + logical.width : logical.x) / PANGO_SCALE;
  } while (pango_layout_iter_next_cluster(iter));
  pango_layout_iter_free(iter);
  PangoRectangle strong;
  pango_layout_get_cursor_pos(layout, static_cast<int>(bytes->size()), &strong, nullptr);
  out[text.size()] = static_cast<double>(strong.x) / PANGO_SCALE;
  // Units inside a cluster take the cluster's caret.
  double last = 0;
  for (double& x : out) {
    if (std::isnan(x)) x = last;
    last = x;
  }
  return out;
}

double PangoTextMetrics::ascent(const TextStyle& style) const { return state_->lineMetrics(style).ascent; }

double PangoTextMetrics::lineHeight(const TextStyle& style) const { return state_->lineMetrics(style).height; }

std::string fontFamilyForPango(std::u16string_view family) {
  // Windows' interface faces are not on this machine; DejaVu Sans stands in for them, and is
  // the fallback of every other family.
  if (family.empty() || family.substr(0, 8) == u"Segoe UI") return "DejaVu Sans";
  // A packaged font ("ms-appx:///assets/Fonts/…ttf#Outfit") is asked for by its family name.
  if (auto hash = family.rfind(u'#'); hash != std::u16string_view::npos) family = family.substr(hash + 1);
  // A family name that does not convert names no font: the fallback alone is asked for.
  const std::optional<std::string> name = ::murmurquill::platform::utf16ToUtf8(family);
  // Windows' fixed-pitch faces stay fixed-pitch where they are missing.
  const bool fixedPitch = family == u"Consolas" || family == u"Courier New" || family.substr(0, 8) == u"Cascadia";
  const char* fallback = fixedPitch ? ",DejaVu Sans Mono" : ",DejaVu Sans";
  return name ? *name + fallback : std::string(fallback + 1);
}

void renderToPng(XamlRoot& root, const std::filesystem::path& path, const RenderOptions& options) {
  const CairoSurface surface = render(root, options);
  const auto status = cairo_surface_write_to_png(surface.get(), path.c_str());
  if (status != CAIRO_STATUS_SUCCESS) throw hresult_error(hr::fail, u"The picture could not be written");
}

RenderedImage renderToImage(XamlRoot& root, const RenderOptions& options) {
  RenderedImage out;
  // The surface ends here, before the pixels it drew into leave; one Cairo could not make draws
  // nothing, as a picture of no size.
  if (const CairoSurface surface = render(root, options, &out); cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
    return {};
  return out;
}

RenderedImage renderElementToImage(const UIElement& element, const RenderOptions& options) {
  const double scale = options.scale > 0 ? options.scale : 1.0;
  RenderedImage out;
  const Size size = element.renderSize();
  if (size.width <= 0 || size.height <= 0) return out;
  thread_local const auto pango = std::make_shared<PangoTextMetrics>();
  const ScopedTextMetrics metrics(pango);
  const int w = std::max(1, static_cast<int>(std::ceil(size.width * scale)));
  const int h = std::max(1, static_cast<int>(std::ceil(size.height * scale)));
  CairoSurface surface = makeImageSurface(CAIRO_FORMAT_ARGB32, w, h);
  {
    const CairoContext context = makeContext(surface);
    cairo_t* cr = context.get();
    cairo_scale(cr, scale, scale);
    // The element draws itself at its place in its parent; undo that place.
    if (const auto inverse = localToParent(element).inverse()) {
      cairo_matrix_t m;
      cairo_matrix_init(&m, inverse->m11, inverse->m12, inverse->m21, inverse->m22, inverse->offsetX, inverse->offsetY);
      cairo_transform(cr, &m);
      Painter painter(cr, scale);
      painter.draw(element);
    }
  }
  cairo_surface_flush(surface.get());
  out.width = w;
  out.height = h;
  out.pixels.resize(static_cast<std::size_t>(w) * h);
  const auto* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  for (int y = 0; y < h; ++y) std::memcpy(&out.pixels[static_cast<std::size_t>(y) * w], data + y * stride, w * 4u);
  return out;
}

std::shared_ptr<WriteableBitmap> renderElementToBitmap(const UIElement& element, const RenderOptions& options) {
  const RenderedImage image = renderElementToImage(element, options);
  auto bitmap = std::make_shared<WriteableBitmap>(image.width, image.height);
  auto& bytes = bitmap->pixelBuffer();
  bytes.resize(image.pixels.size() * 4);
  // The bitmap takes straight BGRA bytes; the renderer's words are premultiplied.
  for (std::size_t n = 0; n < image.pixels.size(); ++n) {
    const std::uint32_t word = image.pixels[n];
    const std::uint32_t a = word >> 24;
    const auto straight = [a](std::uint32_t c) { return a == 0 ? 0u : std::min(255u, (c * 255 + a / 2) / a); };
    bytes[n * 4 + 0] = static_cast<std::uint8_t>(straight(word & 0xFF));
    bytes[n * 4 + 1] = static_cast<std::uint8_t>(straight((word >> 8) & 0xFF));
    bytes[n * 4 + 2] = static_cast<std::uint8_t>(straight((word >> 16) & 0xFF));
    bytes[n * 4 + 3] = static_cast<std::uint8_t>(a);
  }
  bitmap->invalidate();
  return bitmap;
}

}  // namespace murmurquill::platform::winui
