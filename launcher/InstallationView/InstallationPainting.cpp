/*
 * Draws the installation window off screen into a Cairo image and inspects the same layout for
 * visual defects. paint() lays down the background, icon, texts, progress bar and buttons in that
 * order, and the PNG writer and the pixel reader both take their image from it. The check does not
 * render: it rebuilds the text layouts on a tiny surface through the same font and layout helpers,
 * so what it measures agrees with what is drawn. Both paths take their buttons from one list.
 * Nothing is kept between calls except the choice of body face.
 */
#include "launcher/InstallationView/InstallationPainting.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "platform/core/Utf.h"
#include "platform/winui/Renderer.h"

namespace murmurquill::launcher {

namespace {

namespace winui = platform::winui;

// These deleters tie the C handles to unique_ptr, so they are released on an exception as well as
// on a normal return.
struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};
struct LayoutDeleter {
  void operator()(PangoLayout* l) const { g_object_unref(l); }
};
struct FontDeleter {
  void operator()(PangoFontDescription* f) const { pango_font_description_free(f); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using Context = std::unique_ptr<cairo_t, ContextDeleter>;
using Layout = std::unique_ptr<PangoLayout, LayoutDeleter>;
using Font = std::unique_ptr<PangoFontDescription, FontDeleter>;

enum class FontRole { body, status, brand };

// Body text is the default: 14 DIP at normal weight. The size is set as absolute, in device pixels
// times PANGO_SCALE, so Pango does not scale it by a resolution of its own: 14 DIP at 144 dpi is
// 21 pixels, or 21504 Pango units.
Font fontFor(FontRole role, std::uint32_t dpi) {
  Font font(pango_font_description_new());
  std::u16string face = installationBodyFace();
  std::int32_t size = 14;
  PangoWeight weight = PANGO_WEIGHT_NORMAL;
  if (role == FontRole::status) {
    size = 20;
    weight = PANGO_WEIGHT_SEMIBOLD;
  } else if (role == FontRole::brand) {
    face = u"Outfit";
    size = 32;
    weight = PANGO_WEIGHT_MEDIUM;
  }
  pango_font_description_set_family(font.get(), winui::fontFamilyForPango(face).c_str());
  pango_font_description_set_weight(font.get(), weight);
  // The window's fonts are given by their character height in DIP, as a negative LOGFONT height.
  pango_font_description_set_absolute_size(font.get(), dipToPixels(size, dpi) * static_cast<double>(PANGO_SCALE));
  return font;
}

// With a wrapWidth of 0 the layout has no width, so a text without line breaks stays on one line
// however long it is. Text that cannot be converted to UTF-8 is laid out as an empty string.
Layout makeLayout(cairo_t* cr, std::u16string_view text, FontRole role, std::uint32_t dpi, std::int32_t wrapWidth,
                  bool centred) {
  Layout layout(pango_cairo_create_layout(cr));
  const Font font = fontFor(role, dpi);
  // Pango copies the description, so the font may be freed when this function returns.
  pango_layout_set_font_description(layout.get(), font.get());
  const std::string bytes = platform::utf16ToUtf8(text).value_or(std::string());
  pango_layout_set_text(layout.get(), bytes.data(), static_cast<int>(bytes.size()));
  if (wrapWidth > 0) {
    // Pango takes widths in its own units: 300 pixels become 307200.
    pango_layout_set_width(layout.get(), wrapWidth * PANGO_SCALE);
    pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
  }
  // Centring works against the layout's width, so a caller that wants it must also pass a
  // wrapWidth.
  pango_layout_set_alignment(layout.get(), centred ? PANGO_ALIGN_CENTER : PANGO_ALIGN_LEFT);
  return layout;
}

struct TextSize {
  std::int32_t width = 0, height = 0;
};

// Uses the logical rectangle, not the inked one, so the height follows the font's line height and
// does not vary with the letters in the text.
TextSize measure(PangoLayout* layout) {
  PangoRectangle logical{};
  pango_layout_get_pixel_extents(layout, nullptr, &logical);
  return {logical.width, logical.height};
}

// One pixel is enough, because text extents do not depend on the size of the surface. The context
// holds its own reference to the surface, so the two may be released in either order.
Context measuringContext(Surface& holder) {
  holder.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1));
  return Context(cairo_create(holder.get()));
}

// The colour is read as 0xRRGGBB and set opaque: 0xFF8000 gives 1.0, about 0.502, and 0. Higher
// bits are ignored.
void setColour(cairo_t* cr, Colour c) {
  cairo_set_source_rgb(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0);
}

void fillRect(cairo_t* cr, const PixelRect& r, Colour c) {
  setColour(cr, c);
  cairo_rectangle(cr, r.x, r.y, r.width, r.height);
  cairo_fill(cr);
}

// Goes clockwise from the top right corner, since Cairo's y axis points down and -M_PI / 2 is
// therefore the top. cairo_arc joins each arc to the one before with a straight line, which forms
// the sides. The new sub-path keeps a line from being drawn from an earlier current point.
void roundedRectPath(cairo_t* cr, double x, double y, double w, double h, double radius) {
  // The radius may not exceed half of either side, or the arcs would cross: a 10 by 30 box asked
  // for radius 8 gets 5.
  radius = std::min({radius, w / 2, h / 2});
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - radius, y + radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, x + w - radius, y + h - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, x + radius, y + h - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// Where a text sits in its box; name only what is set: `{.centred = true, .wrap = true}`.
struct TextPlacement {
  bool centred = false;
  bool wrap = false;
  // Vertically centred in the box rather than at its top.
  bool middle = false;
};

// Draws text clipped to its box. The save and restore pair is what lifts the clip again; without
// it, later drawing would be confined to this box.
void drawText(cairo_t* cr, const PixelRect& box, std::u16string_view text, FontRole role, std::uint32_t dpi,
              Colour colour, const TextPlacement& placement) {
  if (text.empty()) return;
  const bool centred = placement.centred;
  const bool wrap = placement.wrap;
  const bool middle = placement.middle;
  // Centred text gets the box's width even when wrap is off, because alignment needs one. As a
  // result, a centred caption that is too long can break into lines.
  const Layout layout = makeLayout(cr, text, role, dpi, wrap || centred ? box.width : 0, centred);
  const TextSize size = measure(layout.get());
  cairo_save(cr);
  cairo_rectangle(cr, box.x, box.y, box.width, box.height);
  cairo_clip(cr);
  setColour(cr, colour);
  // Text taller than its box starts above it and is cut equally at both ends: 26 pixels of text in
  // a 20 pixel box start 3 pixels higher.
  const double y = middle ? box.y + (box.height - size.height) / 2.0 : box.y;
  cairo_move_to(cr, box.x, y);
  pango_cairo_show_layout(cr, layout.get());
  cairo_restore(cr);
}

// Borrows its rectangle and text from the InstallationPicture it was built from, so it must not
// outlive that picture.
struct Control {
  InstallationButton kind;
  const PixelRect* rect;
  const std::u16string* text;
  bool enabled;
};

// Decides which buttons exist in the present state, for the painter and the check alike, so a
// button added here is both drawn and inspected. The close glyph is there in every state.
std::vector<Control> visibleButtons(const InstallationPicture& p) {
  std::vector<Control> buttons;
  const auto& d = p.display;
  const auto& l = p.layout;
  buttons.push_back({InstallationButton::closeGlyph, &l.closeGlyph, &d.closeText, true});
  if (d.showPrimary) buttons.push_back({InstallationButton::primary, &l.primary, &d.primaryText, true});
  if (d.final) buttons.push_back({InstallationButton::secondary, &l.secondary, &d.secondaryText, true});
  if (d.offerFullInstaller) buttons.push_back({InstallationButton::download, &l.download, &d.downloadText, true});
  return buttons;
}

void drawButton(cairo_t* cr, const InstallationPicture& p, const Control& control) {
  const std::uint32_t dpi = p.layout.dpi;
  const double dip = dpi / 96.0;
  // An empty hot compares unequal to any button, so nothing is drawn hovered when it is not set.
  const ButtonState state{p.hot == control.kind, false, control.enabled};
  const ButtonColours colours = installationButtonColours(control.kind, p.theme, state);
  const PixelRect& outer = *control.rect;
  // The whole rectangle is covered first, so the margin and the areas outside the rounded corners
  // show the background colour.
  fillRect(cr, outer, colours.background);
  PixelRect inner = outer;
  if (control.kind != InstallationButton::closeGlyph) {
    // Leaves a 2 DIP margin on all sides: at 96 dpi a 100 by 32 button has a 96 by 28 face. The
    // close glyph fills its rectangle without one.
    const std::int32_t shrink = dipToPixels(2, dpi);
    inner = {outer.x + shrink, outer.y + shrink, outer.width - 2 * shrink, outer.height - 2 * shrink};
  }
  if (colours.squareCorners) {
    fillRect(cr, inner, colours.fill);
  } else {
    // A stroke is centred on its path, so the path is pulled in by half the 1 DIP line. The
    // border's outer edge then lies on the edge of inner instead of spilling over it.
    roundedRectPath(cr, inner.x + 0.5 * dip, inner.y + 0.5 * dip, inner.width - dip, inner.height - dip, 4 * dip);
    setColour(cr, colours.fill);
    // Keeps the path, which the border stroke below uses again.
    cairo_fill_preserve(cr);
    setColour(cr, colours.border);
    cairo_set_line_width(cr, dip);
    cairo_stroke(cr);
  }
  if (control.kind == InstallationButton::closeGlyph) {
    // The close button shows a cross of two diagonals, 10 DIP wide and high, in place of its text.
    const double cx = inner.x + inner.width / 2.0;
    const double cy = inner.y + inner.height / 2.0;
    setColour(cr, colours.text);
    cairo_set_line_width(cr, dip);
    cairo_move_to(cr, cx - 5 * dip, cy - 5 * dip);
    cairo_line_to(cr, cx + 5 * dip, cy + 5 * dip);
    cairo_move_to(cr, cx + 5 * dip, cy - 5 * dip);
    cairo_line_to(cr, cx - 5 * dip, cy + 5 * dip);
    cairo_stroke(cr);
  } else {
    drawText(cr, inner, *control.text, FontRole::body, dpi, colours.text, {.centred = true, .middle = true});
  }
  // Drawn last and on the outer rectangle, so the ring lies over the margin around the face. The
  // restore removes the dash pattern, which would otherwise carry over to strokes made later on
  // this context.
  if (p.focused == control.kind) {
    cairo_save(cr);
    const double dash[] = {dip, dip};
    cairo_set_dash(cr, dash, 2, 0);
    setColour(cr, colours.focus);
    cairo_set_line_width(cr, dip);
    cairo_rectangle(cr, outer.x + 0.5 * dip, outer.y + 0.5 * dip, outer.width - dip, outer.height - dip);
    cairo_stroke(cr);
    cairo_restore(cr);
  }
}

void drawIcon(cairo_t* cr, const PixelRect& r, const InstallationPalette& palette, std::uint32_t dpi) {
  // The program's icon: a rounded tile with a quill's stroke over a sound wave.
  const double dip = dpi / 96.0;
  roundedRectPath(cr, r.x, r.y, r.width, r.height, 10 * dip);
  setColour(cr, palette.bar);
  cairo_fill(cr);
  setColour(cr, palette.background);
  cairo_set_line_width(cr, 3 * dip);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  // Bar heights in DIP. The bars stand at x = 10, 16, 22, 28 and 34 DIP, symmetrical about 22, and
  // the round caps add 1.5 DIP at each end.
  const double heights[] = {8, 16, 24, 16, 8};
  for (int i = 0; i < 5; ++i) {
    const double x = r.x + (10 + i * 6) * dip;
    const double cy = r.y + r.height / 2.0;
    cairo_move_to(cr, x, cy - heights[i] / 2 * dip);
    cairo_line_to(cr, x, cy + heights[i] / 2 * dip);
  }
  cairo_stroke(cr);
  // The context is shared with the buttons drawn afterwards, so the line cap goes back to Cairo's
  // default.
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
}

// Later steps paint over earlier ones, so the background must come first and the bar must follow
// its track.
Surface paint(const InstallationPicture& p) {
  const auto& l = p.layout;
  const auto& d = p.display;
  // A layout without a size still gives a 1 by 1 image.
  Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(1, l.width), std::max(1, l.height)));
  const Context context(cairo_create(surface.get()));
  cairo_t* cr = context.get();
  const InstallationPalette palette = installationPalette(p.theme);
  fillRect(cr, {0, 0, l.width, l.height}, palette.background);
  drawIcon(cr, l.icon, palette, l.dpi);
  drawText(cr, l.brand, d.brand, FontRole::brand, l.dpi, palette.text, {.middle = true});
  drawText(cr, l.status, d.status, FontRole::status, l.dpi, palette.text, {.centred = true, .wrap = true});
  drawText(cr, l.detail, d.detail, FontRole::body, l.dpi, palette.secondaryText, {.centred = true, .wrap = true});
  fillRect(cr, l.progress, palette.track);
  // Negative progress means the amount is unknown: a marquee runs, placed by tickMs. With known
  // progress tickMs has no effect, so pictures of the same state are identical.
  const BarSpan span =
      d.progress < 0 ? marqueeSpan(l.progress.width, p.tickMs) : progressSpan(l.progress.width, d.progress);
  fillRect(cr, {l.progress.x + span.begin, l.progress.y, span.end - span.begin, l.progress.height}, palette.bar);
  for (const auto& control : visibleButtons(p)) drawButton(cr, p, control);
  // Pending drawing must reach memory before a caller reads the pixel data directly.
  cairo_surface_flush(surface.get());
  return surface;
}

// Relative luminance as WCAG defines it: each channel is made linear and then weighted, with green
// counting most. Black gives 0 and white gives 1.
double luminance(Colour c) {
  const auto channel = [](std::uint32_t v) {
    const double s = v / 255.0;
    return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel((c >> 16) & 0xFF) + 0.7152 * channel((c >> 8) & 0xFF) + 0.0722 * channel(c & 0xFF);
}

std::string narrow(std::u16string_view text) { return platform::utf16ToUtf8(text).value_or(std::string()); }

// Gives position and then size, as in "12,8 96x32".
std::string describeRect(const PixelRect& r) {
  return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
         std::to_string(r.height);
}

// The comparisons are strict, so rectangles that merely share an edge do not overlap: one from 0
// to 10 and one starting at 10 are apart.
bool overlaps(const PixelRect& a, const PixelRect& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

}  // namespace

// The font list is searched once, on the first call, and the answer is kept. A font installed
// while the process runs is not noticed.
std::u16string installationBodyFace() {
  static const bool variable = [] {
    PangoFontMap* map = pango_cairo_font_map_get_default();
    PangoFontFamily** families = nullptr;
    int count = 0;
    pango_font_map_list_families(map, &families, &count);
    bool found = false;
    for (int i = 0; i < count && !found; ++i) {
      found = std::string_view(pango_font_family_get_name(families[i])) == "Segoe UI Variable Text";
    }
    // The array belongs to the caller, but the families in it belong to the font map and must not
    // be released here.
    g_free(families);
    return found;
  }();
  return variable ? u"Segoe UI Variable Text" : u"Segoe UI";
}

// InstallationView passes this function to the layout code as its text measure, so button widths
// come from the same font that draws the captions.
std::int32_t installationBodyTextWidth(std::u16string_view text, std::uint32_t dpi) {
  Surface holder;
  const Context cr = measuringContext(holder);
  const Layout layout = makeLayout(cr.get(), text, FontRole::body, dpi, 0, false);
  return measure(layout.get()).width;
}

void paintInstallationPng(const InstallationPicture& picture, const std::filesystem::path& path) {
  const Surface surface = paint(picture);
  if (cairo_surface_write_to_png(surface.get(), path.c_str()) != CAIRO_STATUS_SUCCESS) {
    throw std::runtime_error("Unable to write the installation picture");
  }
}

InstallationPixels paintInstallationPixels(const InstallationPicture& picture) {
  const Surface surface = paint(picture);
  InstallationPixels out;
  out.width = cairo_image_surface_get_width(surface.get());
  out.height = cairo_image_surface_get_height(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  const unsigned char* data = cairo_image_surface_get_data(surface.get());
  out.pixels.reserve(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
  for (int y = 0; y < out.height; ++y) {
    // Rows are found by the stride Cairo reports, not by width * 4, since a row may be padded.
    // ARGB32 pixels are words in native byte order, so they can be copied as they are.
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    out.pixels.insert(out.pixels.end(), row, row + out.width);
  }
  return out;
}

// The order of the colours does not matter. Black and white give 1.05 / 0.05 = 21, and equal
// colours give 1.
double contrastRatio(Colour a, Colour b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Returns the defects found, or an empty list. One element can be reported several times, for
// instance for both size and contrast.
std::vector<winui::PageDefect> checkInstallationPicture(const InstallationPicture& p) {
  std::vector<winui::PageDefect> defects;
  // High contrast takes precedence over dark in the reported theme name.
  const std::string theme = p.theme.highContrast ? "contrast" : (p.theme.dark ? "dark" : "light");
  const double scale = p.layout.dpi / 96.0;
  const auto add = [&](winui::PageDefectKind kind, std::string element, std::string path, std::string detail) {
    defects.push_back({kind, std::move(element), std::move(path), std::move(detail), theme, scale});
  };
  const auto& l = p.layout;
  const auto& d = p.display;
  const InstallationPalette palette = installationPalette(p.theme);
  Surface holder;
  const Context cr = measuringContext(holder);

  struct TextBox {
    const char* path;
    const PixelRect& box;
    const std::u16string& text;
    FontRole role;
    bool wraps;
    Colour colour;
  };
  const TextBox boxes[] = {
      {"brand", l.brand, d.brand, FontRole::brand, false, palette.text},
      {"status", l.status, d.status, FontRole::status, true, palette.text},
      {"detail", l.detail, d.detail, FontRole::body, true, palette.secondaryText},
  };
  // Measures with the same wrapping as paint() uses. Status and detail can therefore outgrow their
  // boxes by needing more lines, while the brand stays on one line and can be too wide.
  for (const auto& b : boxes) {
    if (b.text.empty()) continue;
    const Layout layout = makeLayout(cr.get(), b.text, b.role, l.dpi, b.wraps ? b.box.width : 0, b.wraps);
    const TextSize size = measure(layout.get());
    if (size.width > b.box.width || size.height > b.box.height) {
      add(winui::PageDefectKind::clippedText, narrow(b.text), b.path,
          "text " + std::to_string(size.width) + "x" + std::to_string(size.height) + " in " + describeRect(b.box));
    }
    const double ratio = contrastRatio(b.colour, palette.background);
    // 4.5:1 is the WCAG AA minimum for normal text. It is applied to the larger status and brand
    // texts too.
    if (ratio < 4.5) add(winui::PageDefectKind::contrast, narrow(b.text), b.path, std::to_string(ratio) + ":1");
  }

  std::vector<std::pair<std::string, PixelRect>> shown = {
      {"icon", l.icon}, {"brand", l.brand}, {"status", l.status}, {"progress", l.progress}};
  // An empty detail draws nothing, so its box may overlap others or lie outside the window without
  // being reported.
  if (!d.detail.empty()) shown.emplace_back("detail", l.detail);
  for (const auto& button : visibleButtons(p)) {
    const char* name = button.kind == InstallationButton::closeGlyph ? "close"
                       : button.kind == InstallationButton::primary  ? "primary"
                       : button.kind == InstallationButton::download ? "download"
                                                                     : "secondary";
    shown.emplace_back(name, *button.rect);
    if (button.text->empty()) add(winui::PageDefectKind::unnamed, name, name, "button without a name");
    // Either side below 24 DIP counts as too small; at 144 dpi that is 36 pixels.
    if (button.rect->width < dipToPixels(24, l.dpi) || button.rect->height < dipToPixels(24, l.dpi)) {
      add(winui::PageDefectKind::smallTarget, narrow(*button.text), name, describeRect(*button.rect));
    }
    // Hovering can change both text and fill, so the two states are judged separately.
    for (const bool hot : {false, true}) {
      const ButtonColours colours = installationButtonColours(button.kind, p.theme, {hot, false, button.enabled});
      const double ratio = contrastRatio(colours.text, colours.fill);
      // A state's text must be readable on that state's fill.
      if (ratio < 4.5 && button.kind != InstallationButton::closeGlyph) {
        add(winui::PageDefectKind::contrast, narrow(*button.text), name,
            std::string(hot ? "hovered " : "") + std::to_string(ratio) + ":1");
      }
    }
    if (button.kind != InstallationButton::closeGlyph) {
      // Measured on a single line, so a caption that would have to break when drawn is reported as
      // clipped.
      const Layout layout = makeLayout(cr.get(), *button.text, FontRole::body, l.dpi, 0, false);
      const TextSize size = measure(layout.get());
      // Takes off the same 2 DIP margin on both sides that drawButton leaves around the face.
      const std::int32_t inner = button.rect->width - 2 * dipToPixels(2, l.dpi);
      if (size.width > inner || size.height > button.rect->height) {
        add(winui::PageDefectKind::clippedText, narrow(*button.text), name,
            "text " + std::to_string(size.width) + " wide in " + describeRect(*button.rect));
      }
    }
  }
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const auto& [name, r] = shown[i];
    // Touching the window's edge is allowed; a rectangle must pass it to be reported.
    if (r.x < 0 || r.y < 0 || r.x + r.width > l.width || r.y + r.height > l.height) {
      add(winui::PageDefectKind::outsideWindow, name, name, describeRect(r));
    }
    // Starting at i + 1 compares each pair once and no rectangle with itself.
    for (std::size_t j = i + 1; j < shown.size(); ++j) {
      if (overlaps(r, shown[j].second)) {
        add(winui::PageDefectKind::overlap, name, name + "/" + shown[j].first,
            describeRect(r) + " and " + describeRect(shown[j].second));
      }
    }
  }
  return defects;
}

}  // namespace murmurquill::launcher
