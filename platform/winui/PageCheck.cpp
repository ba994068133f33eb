#include "platform/winui/PageCheck.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "platform/core/Utf.h"
#include "platform/winui/AppPackage.h"
#include "platform/winui/Application.h"
#include "platform/winui/CairoHandles.h"
#include "platform/winui/Composition.h"
#include "platform/winui/CompositionShapes.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/ContentDialog.h"
#include "platform/winui/DependencyObject.h"
#include "platform/winui/Geometry.h"
#include "platform/winui/Input.h"
#include "platform/winui/InputControls.h"
#include "platform/winui/Layout.h"
#include "platform/winui/Media.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Popup.h"
#include "platform/winui/Renderer.h"
#include "platform/winui/ResourceHost.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/SoftwareBitmapSource.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/ToggleControls.h"
#include "platform/winui/ToolTip.h"

namespace murmurquill::platform::winui {

MQ_WINUI_PROPERTY(PageLayer, IsOverlay, dpOptions(ValueKind::Bool, false).asAttached())
MQ_WINUI_PROPERTY(PageLayer, IsInlineLink, dpOptions(ValueKind::Bool, false).asAttached())

const TypeInfo& PageLayer::staticType() noexcept {
  static const TypeInfo t(u"PageLayer", nullptr, nullptr, {&IsOverlayProperty(), &IsInlineLinkProperty()});
  return t;
}

bool PageLayer::isOverlay(const DependencyObject& e) { return e.get<bool>(IsOverlayProperty()); }
void PageLayer::setIsOverlay(DependencyObject& e, bool overlay) { e.setValue(IsOverlayProperty(), overlay); }
bool PageLayer::isInlineLink(const DependencyObject& e) { return e.get<bool>(IsInlineLinkProperty()); }
void PageLayer::setIsInlineLink(DependencyObject& e, bool link) { e.setValue(IsInlineLinkProperty(), link); }

namespace {
// A namespace of its own: unity batches share one anonymous namespace between the files of the
// library, and these helpers have common names.
namespace page_check {

// Layout rounding moves edges by up to half a device pixel; less than this is no defect.
constexpr double slack = 0.5;
constexpr double minimumTarget = 24;
// A panel: a surface at least this many pixels each way (a card, a side panel, a dialog), not a
// control's plate. In the dark theme its colour stays below this relative luminance (#BCBCBC).
constexpr double panelSide = 120;
constexpr double lightPanelLuminance = 0.5;
// A plate: a round fill at most this many pixels each way. The theme's subtlest plate (its
// subtle fill on the page background) stands apart from the page by about this much.
constexpr double plateSide = 64;
constexpr double plateContrast = 1.05;

std::string utf8(std::u16string_view text) { return ::murmurquill::platform::utf16ToUtf8(text).value_or("?"); }

std::string number(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.4g", v);
  return buffer;
}

std::u16string collapseSpaces(std::u16string_view text) {
  std::u16string out;
  for (char16_t c : text) {
    const bool space = c == u' ' || c == u'\n' || c == u'\t' || c == u'\r';
    if (space) {
      if (!out.empty() && out.back() != u' ') out += u' ';
    } else {
      out += c;
    }
  }
  while (!out.empty() && out.back() == u' ') out.pop_back();
  return out;
}

struct Box {
  double left = 0, top = 0, right = 0, bottom = 0;
  double width() const { return right - left; }
  double height() const { return bottom - top; }
  bool empty() const { return width() <= 0 || height() <= 0; }
};

// The overlap of two boxes counts when it is more than a rounding in both directions.
bool intersects(const Box& a, const Box& b) {
  return std::min(a.right, b.right) - std::max(a.left, b.left) > slack &&
         std::min(a.bottom, b.bottom) - std::max(a.top, b.top) > slack;
}

Box clipTo(const Box& a, const Box& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

// The window box around a local rectangle of the element, through its transforms.
Box windowBox(const UIElement& e, const Rect& local) {
  const auto m = localToWindow(e);
  constexpr double far = std::numeric_limits<double>::infinity();
  Box out{far, far, -far, -far};
  for (const Point corner :
       {Point{local.x, local.y}, Point{local.x + local.width, local.y}, Point{local.x, local.y + local.height},
        Point{local.x + local.width, local.y + local.height}}) {
    const Point p = m.transform(corner);
    out.left = std::min(out.left, p.x);
    out.top = std::min(out.top, p.y);
    out.right = std::max(out.right, p.x);
    out.bottom = std::max(out.bottom, p.y);
  }
  return out;
}

Box windowBox(const UIElement& e) { return windowBox(e, {0, 0, e.renderSize().width, e.renderSize().height}); }

// The part of `box` that is drawn: the renderer cuts an element's subtree to its bounds when it
// clips them, to its Clip rectangle and to its composition visual's clip.
Box visibleBox(const UIElement& e, Box box) {
  const auto cut = [&](const UIElement& x, const Rect& r) {
    const Box c = windowBox(x, r);
    box.left = std::max(box.left, c.left);
    box.top = std::max(box.top, c.top);
    box.right = std::min(box.right, c.right);
    box.bottom = std::min(box.bottom, c.bottom);
  };
  for (const UIElement* x = &e; x; x = x->visualParent().get()) {
    if (x->clipsToBounds()) cut(*x, {0, 0, x->renderSize().width, x->renderSize().height});
    if (auto clip = as<RectangleGeometry>(x->getValue(UIElement::ClipProperty()).object())) cut(*x, clip->rect());
    if (auto v = as<Visual>(x->compositionVisualSlot()); v && v->clip)
      if (auto shape = roundedShapeOf(v->clip->geometry.get()))
        cut(*x, {shape->x, shape->y, shape->width, shape->height});
  }
  return box;
}

// What an element is, to the checks, is what it reports of itself: the type it names
// (`Object::type`) and the bases that type names. `elementAs` and `isOneOf` are the one way a
// check asks, so a check of another type names that type instead of adding a cast of its own.
template <typename T>
const T* elementAs(const UIElement& e) {
  return e.type().isA(T::staticType()) ? static_cast<const T*>(&e) : nullptr;
}
template <typename... Ts>
bool isOneOf(const UIElement& e) {
  return (e.type().isA(Ts::staticType()) || ...);
}

// The property an element's type declares for one thing the checks read (its header, the
// background it fills behind its children), from rows of types: the first row the element's
// type is one of gives it. A type that reads the same way is another row.
struct PropertyRow {
  const TypeInfo& type;
  const DependencyProperty& property;
};
const DependencyProperty* propertyOf(const UIElement& e, std::initializer_list<PropertyRow> rows) {
  for (const PropertyRow& row : rows)
    if (e.type().isA(row.type)) return &row.property;
  return nullptr;
}

bool shown(const UIElement& e) {
  if (e.visibility() == Visibility::Collapsed || e.opacity() <= 0) return false;
  if (auto p = elementAs<Popup>(e)) return p->isOpen();
  return true;
}

std::u16string stringOf(const Value& v) { return v.holds<std::u16string>() ? v.get<std::u16string>() : u""; }

std::u16string headerOf(const UIElement& e) {
  const DependencyProperty* header = propertyOf(e, {{TextBox::staticType(), TextBox::HeaderProperty()},
                                                    {PasswordBox::staticType(), PasswordBox::HeaderProperty()},
                                                    {ComboBox::staticType(), ComboBox::HeaderProperty()},
                                                    {ToggleSwitch::staticType(), ToggleSwitch::HeaderProperty()}});
  return header ? stringOf(e.getValue(*header)) : std::u16string();
}

void collectText(const UIElement& e, std::u16string& out) {
  if (!shown(e)) return;
  if (auto t = elementAs<TextBlock>(e)) {
    const auto text = collapseSpaces(t->text());
    if (!text.empty()) out += (out.empty() ? u"" : u" ") + text;
  }
  for (const auto& c : e.visualChildren()) collectText(*c, out);
}

// The name a screen reader announces: its own, else its header, else its content's text.
std::u16string automationName(const UIElement& e) {
  if (auto own = collapseSpaces(AutomationProperties::getName(e)); !own.empty()) return own;
  if (auto header = collapseSpaces(headerOf(e)); !header.empty()) return header;
  if (auto c = elementAs<ContentControl>(e))
    if (auto text = collapseSpaces(stringOf(c->content())); !text.empty()) return text;
  std::u16string text;
  collectText(e, text);
  return text;
}

bool isInteractive(const UIElement& e) {
  auto c = elementAs<Control>(e);
  if (!c) return false;
  if (isOneOf<ButtonBase, TextBox, PasswordBox, RichEditBox, ComboBox, ToggleSwitch>(e)) return true;
  if (isOneOf<ScrollViewer, ContentDialog, ToolTip>(e) || &c->type() == &ContentControl::staticType()) return false;
  return c->get<bool>(Control::IsTabStopProperty());
}

// The element and every control above it are enabled.
bool enabledChain(const UIElement& e) {
  for (const UIElement* x = &e; x; x = x->visualParent().get())
    if (auto c = elementAs<Control>(*x); c && !c->isEnabled()) return false;
  return true;
}

// Text hidden from assistive technology is decoration (an illustration's example words), which
// the contrast minimum does not cover.
bool decorative(const UIElement& e) {
  for (const UIElement* x = &e; x; x = x->visualParent().get())
    if (x->get<AccessibilityView>(AutomationProperties::AccessibilityViewProperty()) == AccessibilityView::Raw)
      return true;
  return false;
}

bool insideScrollViewer(const UIElement& e) {
  for (auto x = e.visualParent(); x; x = x->visualParent())
    if (elementAs<ScrollViewer>(*x)) return true;
  return false;
}

struct SolidColour {
  double r = 0, g = 0, b = 0, a = 0;  // channels 0..255, alpha 0..1
};

std::optional<SolidColour> colourOf(const std::shared_ptr<Brush>& brush) {
  auto solid = as<SolidColorBrush>(std::static_pointer_cast<Object>(brush));
  if (!solid) return std::nullopt;
  const auto c = solid->color();
  return SolidColour{double(c.r), double(c.g), double(c.b), c.a / 255.0 * solid->opacity()};
}

// The box an element fills behind its children, as the renderer draws it.
std::shared_ptr<Brush> backgroundOf(const UIElement& e) {
  const DependencyProperty* background =
      propertyOf(e, {{Border::staticType(), Border::BackgroundProperty()},
                     {ContentPresenter::staticType(), ContentPresenter::BackgroundProperty()},
                     {Panel::staticType(), Panel::BackgroundProperty()}});
  return background ? e.get<std::shared_ptr<Brush>>(*background) : nullptr;
}

// The colour a sibling fills its whole box with, if any.
std::optional<SolidColour> fillOf(const UIElement& e) {
  if (auto r = elementAs<Rectangle>(e)) return colourOf(r->fill());
  return colourOf(backgroundOf(e));
}

SolidColour over(const SolidColour& top, const SolidColour& below) {
  const double a = top.a;
  return {top.r * a + below.r * (1 - a), top.g * a + below.g * (1 - a), top.b * a + below.b * (1 - a), 1};
}

double luminance(const SolidColour& c) {
  auto channel = [](double v) {
    v /= 255;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
}

double contrastRatio(const SolidColour& a, const SolidColour& b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

std::uint32_t argbOf(const SolidColour& c) {
  auto byte = [](double v) { return static_cast<std::uint32_t>(std::clamp(std::lround(v), 0L, 255L)); };
  return (byte(c.a * 255) << 24) | (byte(c.r) << 16) | (byte(c.g) << 8) | byte(c.b);
}

std::string hex(std::uint32_t argb) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "#%08X", argb);
  return buffer;
}

TextStyle textStyleOf(const TextBlock& t) {
  return {t.get<std::u16string>(TextBlock::FontFamilyProperty()), t.get<double>(TextBlock::FontSizeProperty()),
          t.get<std::int32_t>(TextBlock::FontWeightProperty())};
}

// Where a text block's lines lie in its own coordinates, as the renderer draws them.
struct TextExtent {
  Rect rect;
  double widest = 0;
};

TextExtent textExtent(const TextBlock& t, const TextMetrics& metrics) {
  const auto padding = t.get<Thickness>(TextBlock::PaddingProperty());
  const auto& layout = t.textLayout();
  const auto style = textStyleOf(t);
  double widest = 0;
  if (!layout.spans.empty() && layout.lineWidths.size() == layout.lines.size()) {
    // Inlines of their own look were measured with them by the pass (the same metrics).
    for (const double w : layout.lineWidths) widest = std::max(widest, w);
  } else {
    for (const auto& line : layout.lines) widest = std::max(widest, metrics.width(line, style));
  }
  return {{padding.left, padding.top, widest, layout.height()}, widest};
}

bool hasText(const TextBlock& t) { return !collapseSpaces(t.text()).empty(); }

// The widest run of the text between spaces and hyphens, as measured; empty when the text has
// characters of scripts that break lines between any two of them (Chinese, Japanese), whose runs
// are no words.
std::pair<std::u16string, double> widestWord(std::u16string_view text, const TextMetrics& metrics,
                                             const TextStyle& style) {
  std::pair<std::u16string, double> widest{u"", 0};
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] >= 0x2E80) return {u"", 0};
    const bool breaks = i == text.size() || text[i] == u' ' || text[i] == u'\n' || text[i] == u'\t' ||
                        text[i] == u'\r' || text[i] == u'\u00A0' || text[i] == u'\u2009' || text[i] == u'/' ||
                        text[i] == u'-';
    if (!breaks) continue;
    if (i > start) {
      const auto word = text.substr(start, i - start);
      if (const double w = metrics.width(word, style); w > widest.second) widest = {std::u16string(word), w};
    }
    start = i + 1;
  }
  return widest;
}

// A box, shape, image or icon that puts colour on the screen (a transparent fill puts none).
bool paintsSomething(const UIElement& e) {
  auto visible = [](const std::shared_ptr<Brush>& b) {
    auto c = colourOf(b);
    return !b ? false : (!c || c->a > 0);
  };
  if (visible(backgroundOf(e))) return true;
  if (auto b = elementAs<Border>(e)) {
    const auto t = b->borderThickness();
    if (visible(b->borderBrush()) && t.left + t.top + t.right + t.bottom > 0) return true;
  }
  if (auto s = elementAs<Shape>(e)) return visible(s->fill()) || visible(s->stroke());
  return isOneOf<Image, IconElement>(e);
}

// A bitmap's pixels as the renderer gets them: decoded by the source, or a packaged PNG file read
// by Cairo (premultiplied ARGB words, as decoded pictures hold them). SVG pictures are drawings
// (icons, illustrations), not the artwork text is laid on, and are left out.
std::shared_ptr<const DecodedImage> bitmapPixels(const std::shared_ptr<ImageSource>& source) {
  const auto object = std::static_pointer_cast<Object>(source);
  if (auto software = as<SoftwareBitmapSource>(object)) return software->decoded();
  if (auto writeable = as<WriteableBitmap>(object)) return writeable->decoded();
  auto bitmap = as<BitmapImage>(object);
  if (!bitmap) return nullptr;
  if (auto decoded = bitmap->decoded()) return decoded;
  const auto path = resolvePackageUri(bitmap->uriSource());
  if (!path) return nullptr;
  CairoSurface surface(cairo_image_surface_create_from_png(path->c_str()));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  const auto format = cairo_image_surface_get_format(surface.get());
  if (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24) return nullptr;
  cairo_surface_flush(surface.get());
  auto out = std::make_shared<DecodedImage>();
  out->width = cairo_image_surface_get_width(surface.get());
  out->height = cairo_image_surface_get_height(surface.get());
  const auto* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  out->pixels.resize(static_cast<std::size_t>(out->width) * out->height);
  for (int y = 0; y < out->height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < out->width; ++x)
      out->pixels[static_cast<std::size_t>(y) * out->width + x] =
          format == CAIRO_FORMAT_RGB24 ? row[x] | 0xFF000000u : row[x];
  }
  return out;
}

// Where a picture's pixels land in `box` (window coordinates) under `stretch`, as the renderer
// fits them: Uniform inside, UniformToFill over it (the overflow cut off), otherwise stretched.
Box fittedBox(const Box& box, const DecodedImage& picture, Stretch stretch) {
  double sx = box.width() / picture.width, sy = box.height() / picture.height;
  if (stretch == Stretch::Uniform) sx = sy = std::min(sx, sy);
  if (stretch == Stretch::UniformToFill) sx = sy = std::max(sx, sy);
  const double w = picture.width * sx, h = picture.height * sy;
  const double left = box.left + (box.width() - w) / 2, top = box.top + (box.height() - h) / 2;
  return {left, top, left + w, top + h};
}

// The mean colour of the pixels drawn under `area`, or nothing when the picture does not reach
// over all of it (text half on a picture is judged by what lies around it).
std::optional<SolidColour> pictureColourUnder(const DecodedImage& picture, const Box& drawn, const Box& area) {
  if (picture.width <= 0 || picture.height <= 0 || drawn.empty()) return std::nullopt;
  if (drawn.left > area.left + slack || drawn.top > area.top + slack || drawn.right < area.right - slack ||
      drawn.bottom < area.bottom - slack)
    return std::nullopt;
  const auto column = [&](double x) {
    return std::clamp(static_cast<int>((x - drawn.left) / drawn.width() * picture.width), 0, picture.width - 1);
  };
  const auto row = [&](double y) {
    return std::clamp(static_cast<int>((y - drawn.top) / drawn.height() * picture.height), 0, picture.height - 1);
  };
  const int x0 = column(area.left), x1 = column(area.right), y0 = row(area.top), y1 = row(area.bottom);
  double a = 0, r = 0, g = 0, b = 0;
  std::size_t count = 0;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) {
      const std::uint32_t p = picture.pixel(x, y);
      a += (p >> 24) & 0xFF;
      r += (p >> 16) & 0xFF;
      g += (p >> 8) & 0xFF;
      b += p & 0xFF;
      ++count;
    }
  if (count == 0 || a <= 0) return SolidColour{};
  // Premultiplied sums: the mean colour is their ratio to the alpha's.
  return SolidColour{r * 255 / a, g * 255 / a, b * 255 / a, a / count / 255};
}

// A bitmap an element paints under `area` with its image brush background, as a fill.
std::optional<SolidColour> brushPictureUnder(const UIElement& e, const Box& area) {
  auto brush = as<ImageBrush>(std::static_pointer_cast<Object>(backgroundOf(e)));
  if (!brush) return std::nullopt;
  const auto picture = bitmapPixels(brush->imageSource());
  if (!picture) return std::nullopt;
  auto colour = pictureColourUnder(*picture, fittedBox(windowBox(e), *picture, brush->stretch()), area);
  if (colour) colour->a *= brush->opacity();
  return colour;
}

// The topmost bitmap in `e`'s subtree (itself included) drawn over all of `area`: an Image's
// source or a box's image brush, with the opacities from it up to `e` (e's own left to the caller).
std::optional<SolidColour> artworkUnder(const UIElement& e, const Box& area, double opacity = 1) {
  if (!shown(e)) return std::nullopt;
  const auto& children = e.visualChildren();
  for (auto it = children.rbegin(); it != children.rend(); ++it)
    if (auto found = artworkUnder(**it, area, opacity * (*it)->opacity())) return found;
  std::optional<SolidColour> colour;
  if (auto image = elementAs<Image>(e)) {
    if (const auto picture = bitmapPixels(image->source()))
      colour = pictureColourUnder(
          *picture, fittedBox(windowBox(e), *picture, image->get<Stretch>(Image::StretchProperty())), area);
  } else {
    colour = brushPictureUnder(e, area);
  }
  if (!colour || colour->a <= 0) return std::nullopt;
  colour->a *= opacity;
  return colour;
}

class Checker {
 public:
  Checker(XamlRoot& root, const TextMetrics& metrics) : root_(root), metrics_(metrics) {
    theme_ = pageThemeName(root);
    scale_ = root.rasterizationScale();
    window_ = {0, 0, root.size().width, root.size().height};
    highContrast_ = theme_ == "contrast";
    if (auto app = Application::current()) {
      for (const auto& key : app->systemResources()->keys())
        if (auto v = app->systemResources()->lookup(key); v && v->holds<Color>())
          systemColours_.push_back(v->get<Color>().argb());
    }
    backdrop_ = SolidColour{255, 255, 255, 1};
    if (auto page = std::dynamic_pointer_cast<FrameworkElement>(root.content())) {
      if (page->actualTheme() == ElementTheme::Dark) backdrop_ = SolidColour{0, 0, 0, 1};
      if (auto fill = page->findResource(u"SolidBackgroundFillColorBaseBrush"))
        if (auto c = colourOf(fill->get<std::shared_ptr<Brush>>())) backdrop_ = over(*c, backdrop_);
    }
  }

  std::vector<PageDefect> run() {
    if (auto content = root_.content()) visit(content, typeName(*content), false);
    const auto& hosted = root_.hostedPopups();
    for (std::size_t i = 0; i < hosted.size(); ++i)
      if (hosted[i]->isOpen()) visit(hosted[i], "popup[" + std::to_string(i) + "]/Popup", false);
    checkReach();
    return std::move(defects_);
  }

 private:
  static std::string typeName(const UIElement& e) {
    std::string name = utf8(e.type().name());
    if (auto fe = elementAs<FrameworkElement>(e); fe && !fe->name().empty()) name += "#" + utf8(fe->name());
    return name;
  }

  static std::string label(const UIElement& e) {
    std::u16string name = automationName(e);
    if (name.empty() || (!isInteractive(e) && !elementAs<TextBlock>(e) && AutomationProperties::getName(e).empty()))
      return utf8(e.type().name());
    if (name.size() > 48) name = name.substr(0, 47) + u"\u2026";
    return "'" + utf8(name) + "'";
  }

  void report(PageDefectKind kind, const UIElement& e, const std::string& path, std::string detail) {
    defects_.push_back({kind, label(e), path, std::move(detail), theme_, scale_});
  }

  void visit(const std::shared_ptr<UIElement>& e, const std::string& path, bool outsideReported) {
    if (!shown(*e)) return;
    paths_[e.get()] = path;
    if (auto t = std::dynamic_pointer_cast<TextBlock>(e); t && hasText(*t)) {
      checkClipping(*t, path);
      checkContrast(*t, path);
    }
    if (!outsideReported) outsideReported = checkOutside(*e, path);
    if (isInteractive(*e)) checkControl(*e, path);
    checkTheme(*e, path);
    checkOverlap(*e, path);
    const auto& children = e->visualChildren();
    for (std::size_t i = 0; i < children.size(); ++i)
      visit(children[i], path + "/" + typeName(*children[i]) + "[" + std::to_string(i) + "]", outsideReported);
  }

  // 1. Clipped text.
  void checkClipping(const TextBlock& t, const std::string& path) {
    const auto extent = textExtent(t, metrics_);
    const auto padding = t.get<Thickness>(TextBlock::PaddingProperty());
    const Size box = t.renderSize();
    const double width = box.width - padding.left - padding.right;
    const double height = box.height - padding.top - padding.bottom;
    const bool wraps = t.get<TextWrapping>(TextBlock::TextWrappingProperty()) != TextWrapping::NoWrap;
    const bool trims = t.get<TextTrimming>(TextBlock::TextTrimmingProperty()) != TextTrimming::None;
    // A one-line box's text runs on past its edges, scrolled to the caret: only its height counts.
    const bool scrolls = t.scrollsSideways();
    if (!wraps && !trims && !scrolls && extent.widest > width + slack) {
      report(PageDefectKind::clippedText, t, path,
             "the text is " + number(extent.widest) + " px wide in a box of " + number(width) + " px");
      return;
    }
    // Wrapping breaks a line inside a word only when the word alone is wider than the box: a
    // column squeezed until its heading runs down it letter by letter.
    if (wraps && !trims && t.textLayout().spans.empty()) {
      if (const auto [word, wordWidth] = widestWord(t.text(), metrics_, textStyleOf(t)); !word.empty()) {
        if (wordWidth > width + slack) {
          report(PageDefectKind::clippedText, t, path,
                 "the word '" + utf8(word) + "' is " + number(wordWidth) + " px wide in a box of " + number(width) +
                     " px: the line breaks inside it");
          return;
        }
      }
    }
    if (extent.rect.height > height + slack && !t.isTextTrimmed()) {
      report(PageDefectKind::clippedText, t, path,
             "the text is " + number(extent.rect.height) + " px high in a box of " + number(height) + " px");
      return;
    }
    const Box text = windowBox(t, extent.rect);
    for (auto x = t.visualParent(); x; x = x->visualParent()) {
      auto viewer = std::dynamic_pointer_cast<ScrollViewer>(x);
      if (!viewer) continue;
      const Box view = windowBox(*viewer);
      const bool cutAcross = !viewer->scrollsHorizontally() && !scrolls && text.right > view.left &&
                             text.left < view.right &&
                             (text.left < view.left - slack || text.right > view.right + slack);
      const bool cutDown = !viewer->scrollsVertically() && text.bottom > view.top && text.top < view.bottom &&
                           (text.top < view.top - slack || text.bottom > view.bottom + slack);
      if (cutAcross || cutDown) {
        report(PageDefectKind::clippedText, t, path, "the text lies partly outside the scroll viewer that clips it");
        return;
      }
    }
  }

  // 3. Outside the window; true when reported (its subtree is then not reported again).
  bool checkOutside(const UIElement& e, const std::string& path) {
    const auto text = elementAs<TextBlock>(e);
    if (text ? !hasText(*text) : !(paintsSomething(e) || isInteractive(e))) return false;
    if (e.renderSize().width <= 0 || e.renderSize().height <= 0) return false;
    if (insideScrollViewer(e)) return false;
    const Box box = visibleBox(e, text ? windowBox(e, textExtent(*text, metrics_).rect) : windowBox(e));
    if (box.right <= box.left || box.bottom <= box.top) return false;
    if (box.left >= window_.left - slack && box.top >= window_.top - slack && box.right <= window_.right + slack &&
        box.bottom <= window_.bottom + slack)
      return false;
    report(PageDefectKind::outsideWindow, e, path,
           "spans " + number(box.left) + "," + number(box.top) + " to " + number(box.right) + "," + number(box.bottom) +
               " in a window of " + number(window_.right) + " x " + number(window_.bottom));
    return true;
  }

  // What lies behind `e` over `area`, composed from the nearest opaque layer out: at each level
  // up, the earlier siblings that fill a box covering it (a template's background border), then
  // the parent's own background; the window's backdrop when none is opaque. `alpha` is multiplied
  // by the opacities of the ancestors above the layers met, which fade `e` itself.
  SolidColour colourBehind(const UIElement& e, const Box& area, double& alpha) const {
    std::vector<SolidColour> layers;  // innermost first
    bool opaque = false;
    auto add = [&](const UIElement& x, std::optional<SolidColour> fill) {
      if (!fill || fill->a <= 0 || opaque) return;
      fill->a *= x.opacity();
      layers.push_back(*fill);
      opaque = fill->a >= 1;
    };
    const UIElement* child = &e;
    for (auto x = e.visualParent(); x && !opaque && !elementAs<Popup>(*x); x = x->visualParent()) {
      const auto& siblings = x->visualChildren();
      auto at = std::find_if(siblings.begin(), siblings.end(), [&](const auto& c) { return c.get() == child; });
      while (at != siblings.begin() && !opaque) {
        const auto& behind = **--at;
        if (!shown(behind)) continue;
        const Box box = windowBox(behind);
        if (box.left > area.left + slack || box.top > area.top + slack || box.right < area.right - slack ||
            box.bottom < area.bottom - slack)
          continue;
        // A page's own artwork (a bitmap in the sibling's subtree) lies over the sibling's fill.
        add(behind, artworkUnder(behind, area));
        add(behind, fillOf(behind));
      }
      add(*x, brushPictureUnder(*x, area));
      add(*x, colourOf(backgroundOf(*x)));
      if (!opaque) alpha *= x->opacity();
      child = x.get();
    }
    SolidColour background = backdrop_;
    for (auto it = layers.rbegin(); it != layers.rend(); ++it) background = over(*it, background);
    return background;
  }

  // 7. Surfaces that ignore the theme. In the dark theme a panel filled with a light colour is a
  // surface built with a fixed colour (or a light-only resource): the whole page is dark around
  // it. And a round plate (an avatar's circle, a badge) whose fill hardly differs from what lies
  // behind it does not show at all: the theme's own plates stand apart from the page by at
  // least `plateContrast`.
  void checkTheme(const UIElement& e, const std::string& path) {
    if (highContrast_) return;
    auto fill = fillOf(e);
    if (!fill || fill->a <= 0) return;
    fill->a *= e.opacity();
    const Size size = e.renderSize();
    if (size.width <= 0 || size.height <= 0) return;
    double alpha = 1;
    const Box area = windowBox(e);
    const SolidColour behind = colourBehind(e, area, alpha);
    SolidColour own = *fill;
    own.a *= alpha;
    const SolidColour drawn = over(own, behind);
    if (theme_ == "dark" && size.width >= panelSide && size.height >= panelSide && own.a >= 0.9 &&
        luminance(drawn) >= lightPanelLuminance) {
      report(PageDefectKind::unthemed, e, path,
             "a light panel (" + hex(argbOf(drawn)) + ", " + number(size.width) + " x " + number(size.height) +
                 " px) in the dark theme");
      return;
    }
    auto border = elementAs<Border>(e);
    if (!border || size.width > plateSide || size.height > plateSide) return;
    const auto corners = border->get<CornerRadius>(Border::CornerRadiusProperty());
    const double round = std::min({corners.topLeft, corners.topRight, corners.bottomRight, corners.bottomLeft});
    if (round + slack < std::min(size.width, size.height) / 2) return;
    const auto stroke = border->borderThickness();
    if (auto ink = colourOf(border->borderBrush());
        ink && ink->a > 0 && stroke.left + stroke.top + stroke.right + stroke.bottom > 0)
      return;
    const double ratio = contrastRatio(drawn, behind);
    if (ratio >= plateContrast) return;
    report(PageDefectKind::unthemed, e, path,
           "a plate " + hex(argbOf(drawn)) + " on " + hex(argbOf(behind)) + " is " + number(ratio) +
               ":1, the theme's plates stand apart by " + number(plateContrast) + ":1");
  }

  // 4. Contrast.
  void checkContrast(const TextBlock& t, const std::string& path) {
    if (!enabledChain(t) || decorative(t)) return;
    auto fg = colourOf(t.foreground());
    if (!fg) return;
    double alpha = t.opacity();
    const SolidColour background = colourBehind(t, windowBox(t, textExtent(t, metrics_).rect), alpha);
    // The block's colour, and that of every inline drawn in its own.
    struct Ink {
      SolidColour colour;
      double size;
      std::int32_t weight;
    };
    std::vector<Ink> inks{
        {*fg, t.get<double>(TextBlock::FontSizeProperty()), t.get<std::int32_t>(TextBlock::FontWeightProperty())}};
    for (const auto& span : t.textLayout().spans)
      if (auto own = colourOf(span.foreground)) inks.push_back({*own, span.font.fontSize, span.font.fontWeight});
    for (auto& ink : inks) {
      ink.colour.a *= alpha;
      if (checkInk(t, path, ink.colour, background, ink.size, ink.weight)) return;
    }
  }

  // Reports the text colour `ink` on `background` when it fails; true when it did.
  bool checkInk(const TextBlock& t, const std::string& path, const SolidColour& ink, const SolidColour& background,
                double size, std::int32_t weight) {
    const SolidColour text = over(ink, background);
    if (highContrast_) {
      auto system = [&](std::uint32_t argb) {
        return std::find(systemColours_.begin(), systemColours_.end(), argb) != systemColours_.end();
      };
      const auto textArgb = argbOf(ink), backgroundArgb = argbOf(background);
      if (system(textArgb) && system(backgroundArgb)) return false;
      report(PageDefectKind::contrast, t, path,
             "text " + hex(textArgb) + " on " + hex(backgroundArgb) + " is not a pair of system colours");
      return true;
    }
    const bool large = size >= 24 || (size >= 18.66 && weight >= 700);
    const double needed = large ? 3.0 : 4.5;
    const double ratio = contrastRatio(text, background);
    if (ratio >= needed) return false;
    report(PageDefectKind::contrast, t, path,
           "text " + hex(argbOf(text)) + " on " + hex(argbOf(background)) + " is " + number(ratio) + ":1, needs " +
               number(needed) + ":1");
    return true;
  }

  // 5. Names and target sizes (reach is checked once, over the focus scope).
  void checkControl(const UIElement& e, const std::string& path) {
    if (automationName(e).empty())
      report(PageDefectKind::unnamed, e, path, "an interactive control without an automation name");
    if (!enabledChain(e)) return;
    const Size s = e.renderSize();
    if ((s.width < minimumTarget || s.height < minimumTarget) && !isInlineLink(e))
      report(PageDefectKind::smallTarget, e, path,
             number(s.width) + " x " + number(s.height) + " px, needs 24 x 24 px at scale 1");
  }

  // A control marked as an inline text link, or one that draws nothing but text on a line with
  // text beside it.
  static bool isInlineLink(const UIElement& e) {
    if (PageLayer::isInlineLink(e)) return true;
    bool onlyText = true;
    bool text = false;
    auto scan = [&](auto&& self, const UIElement& x) -> void {
      if (!shown(x)) return;
      if (paintsSomething(x)) onlyText = false;
      if (auto t = elementAs<TextBlock>(x); t && hasText(*t)) text = true;
      for (const auto& c : x.visualChildren()) self(self, *c);
    };
    scan(scan, e);
    if (!onlyText || !text) return false;
    auto parent = e.visualParent();
    if (!parent) return false;
    const Box own = windowBox(e);
    for (const auto& sibling : parent->visualChildren()) {
      auto t = sibling ? elementAs<TextBlock>(*sibling) : nullptr;
      if (!t || !shown(*t) || !hasText(*t)) continue;
      const Box line = windowBox(*t);
      if (std::min(line.bottom, own.bottom) > std::max(line.top, own.top)) return true;
    }
    return false;
  }

  // 2. Overlap between the children of `parent`.
  void checkOverlap(const UIElement& parent, const std::string& path) {
    const auto& children = parent.visualChildren();
    if (children.size() < 2 || elementAs<Popup>(parent)) return;
    std::vector<std::vector<std::pair<Box, const UIElement*>>> content(children.size());
    std::vector<std::vector<std::pair<Box, const UIElement*>>> artwork(children.size());
    for (std::size_t i = 0; i < children.size(); ++i) {
      collectContent(*children[i], std::nullopt, content[i]);
      collectBrushArtwork(*children[i], std::nullopt, artwork[i]);
    }
    for (std::size_t j = 1; j < children.size(); ++j)
      for (std::size_t i = 0; i < j; ++i) {
        const std::string at = path + "/" + typeName(*children[j]) + "[" + std::to_string(j) + "]";
        const std::string of = " of " + typeName(*children[i]) + "[" + std::to_string(i) + "]";
        if (auto pair = firstOverlap(content[i], content[j])) {
          report(PageDefectKind::overlap, *children[j], at,
                 "its " + label(*pair->second) + " overlaps " + label(*pair->first) + of);
          break;
        }
        // A later sibling is drawn above: its artwork hides what an earlier one shows there.
        if (auto pair = firstOverlap(content[i], artwork[j])) {
          report(PageDefectKind::overlap, *children[j], at,
                 "its picture (" + typeName(*pair->second) + ") covers " + label(*pair->first) + of);
          break;
        }
      }
  }

  // Boxes a sibling paints with a picture (an image brush background with its source), where
  // they are visible; unlike a plain fill, a picture over another's content is never its backdrop.
  void collectBrushArtwork(const UIElement& e, std::optional<Box> clip,
                           std::vector<std::pair<Box, const UIElement*>>& out) {
    if (!shown(e) || elementAs<Popup>(e) || PageLayer::isOverlay(e)) return;
    if (auto brush = as<ImageBrush>(std::static_pointer_cast<Object>(backgroundOf(e)));
        brush && brush->imageSource() && brush->opacity() > 0) {
      Box box = windowBox(e);
      if (clip) box = clipTo(box, *clip);
      if (!box.empty()) out.emplace_back(box, &e);
    }
    if (e.clipsToBounds()) clip = clip ? clipTo(*clip, windowBox(e)) : windowBox(e);
    for (const auto& c : e.visualChildren()) collectBrushArtwork(*c, clip, out);
  }

  static std::optional<std::pair<const UIElement*, const UIElement*>> firstOverlap(
      const std::vector<std::pair<Box, const UIElement*>>& a, const std::vector<std::pair<Box, const UIElement*>>& b) {
    for (const auto& [boxA, elementA] : a)
      for (const auto& [boxB, elementB] : b)
        if (intersects(boxA, boxB)) return std::pair{elementA, elementB};
    return std::nullopt;
  }

  // What a sibling shows of its own that another must not cover: its interactive controls, its
  // text and its images, where they are visible (a scroll viewer cuts what it does not show).
  void collectContent(const UIElement& e, std::optional<Box> clip, std::vector<std::pair<Box, const UIElement*>>& out) {
    if (!shown(e) || !e.isHitTestVisible() || elementAs<Popup>(e) || PageLayer::isOverlay(e)) return;
    auto keep = [&](Box box) {
      if (clip) box = clipTo(box, *clip);
      if (!box.empty()) out.emplace_back(box, &e);
    };
    if (isInteractive(e)) return keep(windowBox(e));
    if (auto t = elementAs<TextBlock>(e)) {
      if (hasText(*t)) keep(windowBox(e, textExtent(*t, metrics_).rect));
      return;
    }
    if (isOneOf<Image, IconElement>(e)) return keep(windowBox(e));
    if (e.clipsToBounds()) clip = clip ? clipTo(*clip, windowBox(e)) : windowBox(e);
    for (const auto& c : e.visualChildren()) collectContent(*c, clip, out);
  }

  // 5. Tab reaches every enabled interactive control of the focus scope once.
  void checkReach() {
    auto scope = focusScope(root_);
    if (!scope) return;
    const auto stops = tabStops(root_);
    auto walk = [&](auto&& self, const std::shared_ptr<UIElement>& e) -> void {
      if (!shown(*e)) return;
      if (isInteractive(*e) && enabledChain(*e)) {
        const auto times = std::count(stops.begin(), stops.end(), e);
        if (times != 1) {
          const auto at = paths_.find(e.get());
          report(PageDefectKind::unreachable, *e, at == paths_.end() ? typeName(*e) : at->second,
                 times == 0 ? "Tab never reaches it" : "Tab reaches it " + std::to_string(times) + " times");
        }
      }
      for (const auto& c : e->visualChildren()) self(self, c);
    };
    walk(walk, scope);
  }

  XamlRoot& root_;
  const TextMetrics& metrics_;
  std::string theme_;
  double scale_ = 1;
  Box window_;
  bool highContrast_ = false;
  std::vector<std::uint32_t> systemColours_;
  SolidColour backdrop_;
  std::vector<PageDefect> defects_;
  std::map<const UIElement*, std::string> paths_;
};

}  // namespace page_check
}  // namespace

std::string_view pageDefectKindName(PageDefectKind kind) noexcept {
  switch (kind) {
    case PageDefectKind::clippedText:
      return "clipped-text";
    case PageDefectKind::overlap:
      return "overlap";
    case PageDefectKind::outsideWindow:
      return "outside-window";
    case PageDefectKind::contrast:
      return "contrast";
    case PageDefectKind::unnamed:
      return "unnamed";
    case PageDefectKind::unreachable:
      return "unreachable";
    case PageDefectKind::smallTarget:
      return "small-target";
    case PageDefectKind::unthemed:
      return "unthemed";
  }
  return "unknown";
}

std::string describePageDefect(const PageDefect& d) {
  return std::string(pageDefectKindName(d.kind)) + ": " + d.element + " at " + d.path + " (" + d.theme + ", scale " +
         page_check::number(d.scale) + "): " + d.detail;
}

std::string pageThemeName(const XamlRoot& root) {
  if (auto host = currentResourceHost(); host && host->highContrast()) return "contrast";
  auto page = std::dynamic_pointer_cast<FrameworkElement>(root.content());
  const bool dark = page ? page->actualTheme() == ElementTheme::Dark
                         : currentResourceHost() && currentResourceHost()->requestedTheme() == ApplicationTheme::Dark;
  return dark ? "dark" : "light";
}

std::vector<PageDefect> checkPage(XamlRoot& root) { return page_check::Checker(root, currentTextMetrics()).run(); }

std::vector<PageDefect> checkRenderedPage(XamlRoot& root, double scale) {
  const ScopedTextMetrics metrics(std::make_shared<PangoTextMetrics>());
  root.setRasterizationScale(scale > 0 ? scale : 1.0);
  root.updateLayout();
  return checkPage(root);
}

}  // namespace murmurquill::platform::winui
