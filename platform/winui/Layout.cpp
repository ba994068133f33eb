#include "platform/winui/Layout.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/winui/ContentControls.h"
#include "platform/winui/ElementSupport.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Popup.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/Transforms.h"

namespace murmurquill::platform::winui {

namespace {
thread_local std::shared_ptr<const TextMetrics> threadMetrics;
thread_local double layoutScale = 1.0;
thread_local bool viewportMoved = false;
void layoutPass(XamlRoot& root);

const FixedTextMetrics& fixedMetrics() {
  static const FixedTextMetrics m;
  return m;
}

Size deflate(Size s, const Thickness& t) {
  return {std::max(0.0, s.width - t.left - t.right), std::max(0.0, s.height - t.top - t.bottom)};
}
Thickness add(const Thickness& a, const Thickness& b) {
  return {a.left + b.left, a.top + b.top, a.right + b.right, a.bottom + b.bottom};
}

double snap(double v) { return std::round(v * layoutScale) / layoutScale; }

struct Bounds {
  double minW, maxW, minH, maxH;
};

Bounds boundsOf(const FrameworkElement& fe) {
  const double w = fe.width(), h = fe.height();
  Bounds b{};
  b.maxW = std::max(std::min(std::isnan(w) ? inf : w, fe.maxWidth()), fe.minWidth());
  b.minW = std::max(std::min(b.maxW, std::isnan(w) ? 0.0 : w), fe.minWidth());
  b.maxH = std::max(std::min(std::isnan(h) ? inf : h, fe.maxHeight()), fe.minHeight());
  b.minH = std::max(std::min(b.maxH, std::isnan(h) ? 0.0 : h), fe.minHeight());
  return b;
}

bool collapsed(const UIElement& e) { return e.visibility() == Visibility::Collapsed; }

TextStyle styleOf(const TextBlock& t) {
  return {t.get<std::u16string>(TextBlock::FontFamilyProperty()), t.get<double>(TextBlock::FontSizeProperty()),
          t.get<std::int32_t>(TextBlock::FontWeightProperty())};
}

// Words (with the spaces after them) of one paragraph.
std::vector<std::u16string> words(std::u16string_view text) {
  std::vector<std::u16string> out;
  std::u16string current;
  for (char16_t c : text) {
    current += c;
    if (c == u' ') {
      out.push_back(current);
      current.clear();
    }
  }
  if (!current.empty()) out.push_back(current);
  return out;
}

std::u16string trimRight(std::u16string s) {
  while (!s.empty() && s.back() == u' ') s.pop_back();
  return s;
}
}  // namespace

double FixedTextMetrics::width(std::u16string_view text, const TextStyle& style) const {
  return static_cast<double>(text.size()) * style.fontSize / 2;
}

const TextMetrics& currentTextMetrics() { return threadMetrics ? *threadMetrics : fixedMetrics(); }

std::shared_ptr<const TextMetrics> setTextMetrics(std::shared_ptr<const TextMetrics> metrics) {
  return std::exchange(threadMetrics, std::move(metrics));
}

// The pass itself; a friend of the element classes whose layout state it writes.
class LayoutEngine {
 public:
  static void measure(UIElement& e, Size available) {
    if (collapsed(e)) {
      e.desired_ = {};
      e.measuredInner_ = {};
      return;
    }
    auto fe = dynamic_cast<FrameworkElement*>(&e);
    if (!fe) {
      Size s{};
      for (auto& c : e.visualChildren()) {
        measure(*c, available);
        s.width = std::max(s.width, c->desired_.width);
        s.height = std::max(s.height, c->desired_.height);
      }
      e.desired_ = e.measuredInner_ = s;
      return;
    }
    const auto m = fe->margin();
    const auto b = boundsOf(*fe);
    Size inner = deflate(available, m);
    inner.width = std::clamp(inner.width, b.minW, b.maxW);
    inner.height = std::clamp(inner.height, b.minH, b.maxH);
    Size s = measureOverride(*fe, inner);
    s.width = std::min(std::max(s.width, b.minW), b.maxW);
    s.height = std::min(std::max(s.height, b.minH), b.maxH);
    e.measuredInner_ = s;
    Size d{s.width + m.left + m.right, s.height + m.top + m.bottom};
    d.width = std::max(0.0, std::min(d.width, available.width));
    d.height = std::max(0.0, std::min(d.height, available.height));
    e.desired_ = d;
  }

  static void arrange(UIElement& e, Rect slotRect) {
    e.layoutScaleX_ = e.layoutScaleY_ = 1;  // a Viewbox parent sets its own after arranging
    if (collapsed(e)) {
      e.renderSize_ = {};
      e.offset_ = {slotRect.x, slotRect.y};
      return;
    }
    auto fe = dynamic_cast<FrameworkElement*>(&e);
    if (!fe) {
      e.renderSize_ = {slotRect.width, slotRect.height};
      e.offset_ = {slotRect.x, slotRect.y};
      for (auto& c : e.visualChildren()) arrange(*c, {0, 0, slotRect.width, slotRect.height});
      return;
    }
    const auto m = fe->margin();
    const Size slot = deflate({slotRect.width, slotRect.height}, m);
    const auto b = boundsOf(*fe);
    const auto ha = fe->horizontalAlignment();
    const auto va = fe->verticalAlignment();
    Size size{ha == HorizontalAlignment::Stretch ? slot.width : e.measuredInner_.width,
              va == VerticalAlignment::Stretch ? slot.height : e.measuredInner_.height};
    size.width = std::clamp(size.width, b.minW, b.maxW);
    size.height = std::clamp(size.height, b.minH, b.maxH);
    const bool rounding = fe->get<bool>(FrameworkElement::UseLayoutRoundingProperty());
    if (rounding) size = {snap(size.width), snap(size.height)};
    Size render = arrangeOverride(*fe, size);
    render.width = std::min(render.width, b.maxW);
    render.height = std::min(render.height, b.maxH);
    if (rounding) render = {snap(render.width), snap(render.height)};
    double dx = 0, dy = 0;
    if (ha == HorizontalAlignment::Right)
      dx = slot.width - render.width;
    else if (ha != HorizontalAlignment::Left)
      dx = (slot.width - render.width) / 2;
    if (va == VerticalAlignment::Bottom)
      dy = slot.height - render.height;
    else if (va != VerticalAlignment::Top)
      dy = (slot.height - render.height) / 2;
    Point offset{slotRect.x + m.left + dx, slotRect.y + m.top + dy};
    if (fe->get<bool>(FrameworkElement::UseLayoutRoundingProperty())) offset = {snap(offset.x), snap(offset.y)};
    e.renderSize_ = render;
    e.offset_ = offset;
  }

  static void raiseEvents(UIElement& e, bool includePopupChildren) {
    if (auto sv = dynamic_cast<ScrollViewer*>(&e);
        sv && sv->get<double>(ScrollViewer::ViewportWidthProperty()) != sv->viewport_.width) {
      // Callbacks on the viewport's width may resize the content: the pass runs once more.
      sv->setValue(ScrollViewer::ViewportWidthProperty(), sv->viewport_.width);
      viewportMoved = true;
    }
    if (auto fe = dynamic_cast<FrameworkElement*>(&e); fe && !(e.renderSize_ == e.reportedSize_)) {
      FrameworkElement::SizeChangedEventArgs args{e.reportedSize_, e.renderSize_};
      e.reportedSize_ = e.renderSize_;
      fe->sizeChanged.invoke(fe->shared_from_this(), args);
    }
    if (auto fe = dynamic_cast<FrameworkElement*>(&e)) {
      // Every element keeps its last place, so a handler added later hears only real changes.
      const Point at = transformPoint(e, nullptr, {});
      if (!(at == e.viewportAt_) || !(e.renderSize_ == e.viewportSize_)) {
        const bool seen = e.viewportAt_.x > -1e299;
        e.viewportAt_ = at;
        e.viewportSize_ = e.renderSize_;
        if (seen && !fe->effectiveViewportChanged.empty()) fe->effectiveViewportChanged.invoke(fe->shared_from_this());
      }
    }
    auto children = e.visualChildren();
    for (auto& c : children) {
      if (dynamic_cast<Popup*>(&e) && !includePopupChildren) continue;
      raiseEvents(*c, includePopupChildren);
    }
  }

  static void raiseLayoutUpdated(UIElement& e) {
    if (auto fe = dynamic_cast<FrameworkElement*>(&e)) fe->layoutUpdated.invoke(fe->shared_from_this());
    auto children = e.visualChildren();
    for (auto& c : children) raiseLayoutUpdated(*c);
  }

  static void layoutPopup(Popup& popup, const XamlRoot& root) {
    auto child = popup.child();
    if (!child) return;
    const Size window = root.size();
    if (popup.coversRoot()) {
      const Point origin = transformPoint(popup, nullptr, {});
      measure(*child, window);
      arrange(*child, {-origin.x, -origin.y, window.width, window.height});
      return;
    }
    const bool constrain = popup.get<bool>(Popup::ShouldConstrainToRootBoundsProperty());
    measure(*child, constrain ? window : Size{inf, inf});
    const Size d = child->desired_;
    const Point origin = transformPoint(popup, nullptr, {});
    double x = origin.x + popup.get<double>(Popup::HorizontalOffsetProperty());
    double y = origin.y + popup.get<double>(Popup::VerticalOffsetProperty());
    auto placement = popup.get<PopupPlacementMode>(Popup::DesiredPlacementProperty());
    auto target = popup.placementTarget();
    PopupPlacementMode actual = PopupPlacementMode::Auto;
    if (target && placement != PopupPlacementMode::Auto) {
      const Point t = transformPoint(*target, nullptr, {});
      const Size ts = target->renderSize_;
      const double hOff = popup.get<double>(Popup::HorizontalOffsetProperty());
      const double vOff = popup.get<double>(Popup::VerticalOffsetProperty());
      const auto edge = popup.edgeAlignment();
      auto along = [edge](double start, double targetLength, double length) {
        if (edge == PopupEdgeAlignment::start) return start;
        if (edge == PopupEdgeAlignment::end) return start + targetLength - length;
        return start + (targetLength - length) / 2;
      };
      auto place = [&](PopupPlacementMode p) {
        switch (p) {
          case PopupPlacementMode::Top:
            x = along(t.x, ts.width, d.width) + hOff;
            y = t.y - d.height + vOff;
            break;
          case PopupPlacementMode::Bottom:
            x = along(t.x, ts.width, d.width) + hOff;
            y = t.y + ts.height + vOff;
            break;
          case PopupPlacementMode::Left:
            x = t.x - d.width + hOff;
            y = along(t.y, ts.height, d.height) + vOff;
            break;
          case PopupPlacementMode::Right:
            x = t.x + ts.width + hOff;
            y = along(t.y, ts.height, d.height) + vOff;
            break;
          default:
            break;
        }
      };
      actual = placement;
      place(actual);
      if (constrain) {
        // No room on the desired side: the popup flips to the other one.
        if (actual == PopupPlacementMode::Top && y < 0)
          actual = PopupPlacementMode::Bottom;
        else if (actual == PopupPlacementMode::Bottom && y + d.height > window.height)
          actual = PopupPlacementMode::Top;
        else if (actual == PopupPlacementMode::Left && x < 0)
          actual = PopupPlacementMode::Right;
        else if (actual == PopupPlacementMode::Right && x + d.width > window.width)
          actual = PopupPlacementMode::Left;
        if (actual != placement) place(actual);
      }
    }
    if (constrain) {
      x = std::max(0.0, std::min(x, window.width - d.width));
      y = std::max(0.0, std::min(y, window.height - d.height));
    }
    popup.setActualPlacement(actual);
    arrange(*child, {x - origin.x, y - origin.y, d.width, d.height});
  }

 private:
  static Size measureChildren(UIElement& e, Size available) {
    Size s{};
    for (auto& c : e.visualChildren()) {
      measure(*c, available);
      s.width = std::max(s.width, c->desired_.width);
      s.height = std::max(s.height, c->desired_.height);
    }
    return s;
  }
  static void arrangeChildren(UIElement& e, Rect r) {
    for (auto& c : e.visualChildren()) arrange(*c, r);
  }

  static Thickness chromeOf(const FrameworkElement& fe) {
    if (auto b = dynamic_cast<const Border*>(&fe))
      return add(b->get<Thickness>(Border::BorderThicknessProperty()), b->get<Thickness>(Border::PaddingProperty()));
    if (auto p = dynamic_cast<const ContentPresenter*>(&fe))
      return add(p->get<Thickness>(ContentPresenter::BorderThicknessProperty()),
                 p->get<Thickness>(ContentPresenter::PaddingProperty()));
    if (auto c = dynamic_cast<const Control*>(&fe); c && !c->templateRoot())
      return add(c->borderThickness(), c->padding());
    if (auto t = dynamic_cast<const TextBlock*>(&fe)) return t->get<Thickness>(TextBlock::PaddingProperty());
    return {};
  }

  static Size measureOverride(FrameworkElement& fe, Size available) {
    if (dynamic_cast<Popup*>(&fe)) return {};
    if (auto t = dynamic_cast<TextBlock*>(&fe)) return measureText(*t, available);
    if (auto s = dynamic_cast<StackPanel*>(&fe)) return measureStack(*s, available);
    if (auto g = dynamic_cast<Grid*>(&fe)) return measureGrid(*g, available, false);
    if (auto c = dynamic_cast<Canvas*>(&fe)) {
      for (auto& child : c->visualChildren()) measure(*child, {inf, inf});
      return {};
    }
    if (dynamic_cast<Shape*>(&fe) || dynamic_cast<IconElement*>(&fe)) return measureShape(fe);
    if (auto sv = dynamic_cast<ScrollViewer*>(&fe); sv && !sv->templateRoot()) {
      const auto chrome = chromeOf(fe);
      Size inner = deflate(available, chrome);
      Size content{};
      for (auto& c : fe.visualChildren()) {
        measure(*c, {sv->scrollsHorizontally() ? inf : inner.width, sv->scrollsVertically() ? inf : inner.height});
        content.width = std::max(content.width, c->desired_.width);
        content.height = std::max(content.height, c->desired_.height);
      }
      sv->extent_ = content;
      return {std::min(content.width, inner.width) + chrome.left + chrome.right,
              std::min(content.height, inner.height) + chrome.top + chrome.bottom};
    }
    if (auto img = dynamic_cast<Image*>(&fe)) return measureImage(*img, available);
    if (auto vb = dynamic_cast<Viewbox*>(&fe)) {
      auto child = vb->child();
      if (!child) return {};
      measure(*child, {inf, inf});
      const auto [sx, sy] = viewboxScale(*vb, available, child->desired_);
      return {child->desired_.width * sx, child->desired_.height * sy};
    }
    const auto chrome = chromeOf(fe);
    Size s = measureChildren(fe, deflate(available, chrome));
    return {s.width + chrome.left + chrome.right, s.height + chrome.top + chrome.bottom};
  }

  static Size arrangeOverride(FrameworkElement& fe, Size size) {
    // A popup takes its slot, so its child's position starts at the slot's corner.
    if (dynamic_cast<Popup*>(&fe)) return size;
    if (auto t = dynamic_cast<TextBlock*>(&fe)) {
      // Text wraps at the width it was given, which may differ from the one it was measured at.
      measureText(*t, size);
      return size;
    }
    if (auto s = dynamic_cast<StackPanel*>(&fe)) return arrangeStack(*s, size);
    if (auto g = dynamic_cast<Grid*>(&fe)) {
      arrangeGrid(*g, size);
      return size;
    }
    if (auto c = dynamic_cast<Canvas*>(&fe)) {
      for (auto& child : c->visualChildren())
        arrange(*child,
                {Canvas::getLeft(*child), Canvas::getTop(*child), child->desired_.width, child->desired_.height});
      return size;
    }
    if (auto vb = dynamic_cast<Viewbox*>(&fe)) {
      auto child = vb->child();
      if (!child) return size;
      const Size natural = child->desired_;
      const auto [sx, sy] = viewboxScale(*vb, size, natural);
      arrange(*child, {0, 0, natural.width, natural.height});
      child->layoutScaleX_ = sx;
      child->layoutScaleY_ = sy;
      return {natural.width * sx, natural.height * sy};
    }
    const auto chrome = chromeOf(fe);
    Rect inner{chrome.left, chrome.top, std::max(0.0, size.width - chrome.left - chrome.right),
               std::max(0.0, size.height - chrome.top - chrome.bottom)};
    if (auto sv = dynamic_cast<ScrollViewer*>(&fe); sv && !sv->templateRoot()) {
      // The content keeps its own size along the scrolling axes and moves by the offsets.
      sv->viewport_ = {inner.width, inner.height};
      sv->horizontal_ = std::clamp(sv->horizontal_, 0.0, sv->scrollableWidth());
      sv->vertical_ = std::clamp(sv->vertical_, 0.0, sv->scrollableHeight());
      for (auto& c : fe.visualChildren())
        arrange(*c, {inner.x - sv->horizontal_, inner.y - sv->vertical_,
                     sv->scrollsHorizontally() ? std::max(inner.width, c->desired_.width) : inner.width,
                     sv->scrollsVertically() ? std::max(inner.height, c->desired_.height) : inner.height});
      return size;
    }
    // A presenter places its content by its content alignments.
    if (auto p = dynamic_cast<ContentPresenter*>(&fe)) {
      const auto ha = p->get<HorizontalAlignment>(ContentPresenter::HorizontalContentAlignmentProperty());
      const auto va = p->get<VerticalAlignment>(ContentPresenter::VerticalContentAlignmentProperty());
      for (auto& c : fe.visualChildren()) {
        Rect r = inner;
        if (ha != HorizontalAlignment::Stretch) {
          r.width = std::min(inner.width, c->desired_.width);
          r.x += ha == HorizontalAlignment::Left    ? 0
                 : ha == HorizontalAlignment::Right ? inner.width - r.width
                                                    : (inner.width - r.width) / 2;
        }
        if (va != VerticalAlignment::Stretch) {
          r.height = std::min(inner.height, c->desired_.height);
          r.y += va == VerticalAlignment::Top      ? 0
                 : va == VerticalAlignment::Bottom ? inner.height - r.height
                                                   : (inner.height - r.height) / 2;
        }
        arrange(*c, r);
      }
      return size;
    }
    arrangeChildren(fe, inner);
    return size;
  }

  // The scale a Viewbox gives a child of natural size `natural` in `space`.
  static std::pair<double, double> viewboxScale(const Viewbox& vb, Size space, Size natural) {
    const auto stretch = vb.stretch();
    if (stretch == Stretch::None || natural.width <= 0 || natural.height <= 0) return {1.0, 1.0};
    const bool freeW = !std::isfinite(space.width), freeH = !std::isfinite(space.height);
    if (freeW && freeH) return {1.0, 1.0};
    double sx = freeW ? 0 : space.width / natural.width;
    double sy = freeH ? 0 : space.height / natural.height;
    if (freeW) sx = sy;
    if (freeH) sy = sx;
    if (stretch == Stretch::Uniform) sx = sy = std::min(sx, sy);
    if (stretch == Stretch::UniformToFill) sx = sy = std::max(sx, sy);
    const auto direction = vb.stretchDirection();
    if (direction == StretchDirection::UpOnly) sx = std::max(1.0, sx), sy = std::max(1.0, sy);
    if (direction == StretchDirection::DownOnly) sx = std::min(1.0, sx), sy = std::min(1.0, sy);
    return {sx, sy};
  }

  static Size measureShape(FrameworkElement& fe) {
    if (auto path = dynamic_cast<Path*>(&fe)) return path->geometry().extent();
    return {};
  }

  static Size measureImage(Image& img, Size available) {
    auto svg = as<SvgImageSource>(img.source());
    if (!svg || !svg->decoded()) return {};
    Size natural{static_cast<double>(svg->decoded()->width), static_cast<double>(svg->decoded()->height)};
    const double sx = std::isfinite(available.width) && natural.width > 0 ? available.width / natural.width : inf;
    const double sy = std::isfinite(available.height) && natural.height > 0 ? available.height / natural.height : inf;
    const double k = std::min({1.0, sx, sy});
    return {natural.width * k, natural.height * k};
  }

  static Size measureText(TextBlock& t, Size available) {
    const auto style = styleOf(t);
    const auto& metrics = currentTextMetrics();
    const auto padding = t.get<Thickness>(TextBlock::PaddingProperty());
    const double maxWidth = std::max(0.0, available.width - padding.left - padding.right);
    const double lineHeightValue = t.get<double>(TextBlock::LineHeightProperty());
    const double lineHeight = lineHeightValue > 0 ? lineHeightValue : metrics.lineHeight(style);
    const bool wrap = t.get<TextWrapping>(TextBlock::TextWrappingProperty()) != TextWrapping::NoWrap;
    const auto trimming = t.get<TextTrimming>(TextBlock::TextTrimmingProperty());
    const auto maxLines = t.get<std::int32_t>(TextBlock::MaxLinesProperty());
    TextLayout layout;
    layout.lineHeight = lineHeight;
    const auto text = t.text();
    std::size_t start = 0;
    while (true) {
      const auto end = text.find(u'\n', start);
      const std::u16string_view paragraph(text.data() + start,
                                          (end == std::u16string::npos ? text.size() : end) - start);
      if (!wrap || !std::isfinite(maxWidth)) {
        layout.lines.emplace_back(paragraph);
      } else {
        std::u16string line;
        for (auto& w : words(paragraph)) {
          if (!line.empty() && metrics.width(trimRight(line + w), style) > maxWidth) {
            layout.lines.push_back(trimRight(line));
            line.clear();
          }
          // A word longer than the line is broken where it stops fitting.
          while (line.empty() && metrics.width(trimRight(w), style) > maxWidth && w.size() > 1) {
            std::size_t fit = 1;
            while (fit < w.size() && metrics.width(std::u16string_view(w).substr(0, fit + 1), style) <= maxWidth) ++fit;
            layout.lines.push_back(w.substr(0, fit));
            w.erase(0, fit);
          }
          line += w;
        }
        layout.lines.push_back(trimRight(line));
      }
      if (end == std::u16string::npos) break;
      start = end + 1;
    }
    if (maxLines > 0 && layout.lines.size() > static_cast<std::size_t>(maxLines)) {
      layout.lines.resize(static_cast<std::size_t>(maxLines));
      layout.trimmed = trimming != TextTrimming::None;
      if (trimming != TextTrimming::None) layout.lines.back() += u"\u2026";
    }
    if (trimming != TextTrimming::None && std::isfinite(maxWidth)) {
      for (auto& line : layout.lines) {
        if (metrics.width(line, style) <= maxWidth) continue;
        layout.trimmed = true;
        std::u16string cut = line;
        if (!cut.empty() && cut.back() == u'\u2026') cut.pop_back();
        while (!cut.empty() && metrics.width(cut + u"\u2026", style) > maxWidth) cut.pop_back();
        line = trimRight(cut) + u"\u2026";
      }
    }
    double width = 0;
    for (const auto& line : layout.lines) width = std::max(width, metrics.width(line, style));
    if (!wrap && trimming == TextTrimming::None && std::isfinite(maxWidth))
      width = std::min(width, std::max(width, 0.0));
    t.layout_ = std::move(layout);
    return {width + padding.left + padding.right,
            static_cast<double>(t.layout_.lines.size()) * lineHeight + padding.top + padding.bottom};
  }

  static Size measureStack(StackPanel& s, Size available) {
    const auto pad = s.get<Thickness>(StackPanel::PaddingProperty());
    available = deflate(available, pad);
    const bool vertical = s.orientation() == Orientation::Vertical;
    double main = 0, cross = 0;
    int shown = 0;
    for (auto& c : s.visualChildren()) {
      measure(*c, vertical ? Size{available.width, inf} : Size{inf, available.height});
      if (collapsed(*c)) continue;
      ++shown;
      main += vertical ? c->desired_.height : c->desired_.width;
      cross = std::max(cross, vertical ? c->desired_.width : c->desired_.height);
    }
    if (shown > 1) main += s.spacing() * (shown - 1);
    const Size inner = vertical ? Size{cross, main} : Size{main, cross};
    return {inner.width + pad.left + pad.right, inner.height + pad.top + pad.bottom};
  }

  static Size arrangeStack(StackPanel& s, Size outer) {
    const auto pad = s.get<Thickness>(StackPanel::PaddingProperty());
    const Size size = deflate(outer, pad);
    const bool vertical = s.orientation() == Orientation::Vertical;
    double at = vertical ? pad.top : pad.left;
    bool first = true;
    for (auto& c : s.visualChildren()) {
      if (collapsed(*c)) {
        arrange(*c, {0, 0, 0, 0});
        continue;
      }
      if (!first) at += s.spacing();
      first = false;
      if (vertical) {
        arrange(*c, {pad.left, at, size.width, c->desired_.height});
        at += c->desired_.height;
      } else {
        arrange(*c, {at, pad.top, c->desired_.width, size.height});
        at += c->desired_.width;
      }
    }
    return outer;
  }

  struct Track {
    GridLength length;
    double minimum = 0, maximum = inf;
    double size = 0;
  };

  static std::vector<Track> tracks(const Grid& g, bool columns) {
    std::vector<Track> out;
    if (columns) {
      auto& defs = g.columnDefinitions();
      for (std::size_t i = 0; i < defs.size(); ++i) {
        auto d = defs.at(i);
        out.push_back({d->width(), d->get<double>(ColumnDefinition::MinWidthProperty()),
                       d->get<double>(ColumnDefinition::MaxWidthProperty())});
      }
    } else {
      auto& defs = g.rowDefinitions();
      for (std::size_t i = 0; i < defs.size(); ++i) {
        auto d = defs.at(i);
        out.push_back({d->height(), d->get<double>(RowDefinition::MinHeightProperty()),
                       d->get<double>(RowDefinition::MaxHeightProperty())});
      }
    }
    if (out.empty()) out.push_back({GridLength{1, GridUnitType::Star}, 0, inf});
    return out;
  }

  struct Cell {
    UIElement* child;
    std::size_t col, colSpan, row, rowSpan;
  };

  static std::vector<Cell> cells(Grid& g, std::size_t cols, std::size_t rows) {
    std::vector<Cell> out;
    for (auto& c : g.visualChildren()) {
      auto col = static_cast<std::size_t>(std::clamp(Grid::getColumn(*c), 0, static_cast<int>(cols) - 1));
      auto row = static_cast<std::size_t>(std::clamp(Grid::getRow(*c), 0, static_cast<int>(rows) - 1));
      auto cs = static_cast<std::size_t>(std::clamp(Grid::getColumnSpan(*c), 1, static_cast<int>(cols - col)));
      auto rs = static_cast<std::size_t>(std::clamp(Grid::getRowSpan(*c), 1, static_cast<int>(rows - row)));
      out.push_back({c.get(), col, cs, row, rs});
    }
    return out;
  }

  static double span(const std::vector<Track>& t, std::size_t from, std::size_t n, double spacing) {
    double s = 0;
    for (std::size_t i = from; i < from + n; ++i) s += t[i].size;
    return s + spacing * static_cast<double>(n - 1);
  }

  // Sizes the tracks of one axis: pixel tracks take their value, Auto tracks the largest child
  // that sits in them alone, star tracks share what is left by weight (or act as Auto when the
  // space is unbounded).
  static void sizeTracks(std::vector<Track>& t, double space, double spacing, const std::vector<Cell>& cs, bool columns,
                         bool starsAsAuto) {
    double fixed = spacing * static_cast<double>(t.size() - 1);
    double weights = 0;
    for (auto& tr : t) {
      if (tr.length.unit == GridUnitType::Pixel)
        tr.size = std::clamp(tr.length.value, tr.minimum, tr.maximum);
      else
        tr.size = tr.minimum;
    }
    for (std::size_t i = 0; i < t.size(); ++i) {
      auto& tr = t[i];
      const bool autoLike =
          tr.length.unit == GridUnitType::Auto || (tr.length.unit == GridUnitType::Star && starsAsAuto);
      if (!autoLike) continue;
      for (const auto& c : cs) {
        if ((columns ? c.col : c.row) != i || (columns ? c.colSpan : c.rowSpan) != 1) continue;
        tr.size = std::max(tr.size, columns ? c.child->desired_.width : c.child->desired_.height);
      }
      tr.size = std::min(tr.size, tr.maximum);
    }
    for (auto& tr : t) {
      if (tr.length.unit == GridUnitType::Star && !starsAsAuto)
        weights += tr.length.value;
      else
        fixed += tr.size;
    }
    if (weights > 0) {
      const double left = std::max(0.0, space - fixed);
      for (auto& tr : t)
        if (tr.length.unit == GridUnitType::Star)
          tr.size = std::clamp(left * tr.length.value / weights, tr.minimum, tr.maximum);
    }
  }

  static Size measureGrid(Grid& g, Size outer, bool) {
    const auto pad = g.get<Thickness>(Grid::PaddingProperty());
    const Size available = deflate(outer, pad);
    auto cols = tracks(g, true);
    auto rows = tracks(g, false);
    const double cs = g.get<double>(Grid::ColumnSpacingProperty());
    const double rs = g.get<double>(Grid::RowSpacingProperty());
    auto cl = cells(g, cols.size(), rows.size());
    // First the children in pixel and Auto tracks, unbounded along Auto; their sizes fix the
    // Auto tracks; then every child in the cells the tracks give it.
    for (auto& c : cl) measure(*c.child, {inf, inf});
    const bool starColsAuto = !std::isfinite(available.width);
    const bool starRowsAuto = !std::isfinite(available.height);
    sizeTracks(cols, available.width, cs, cl, true, starColsAuto);
    sizeTracks(rows, available.height, rs, cl, false, starRowsAuto);
    // A star track in unbounded space acts as Auto: its child is measured unbounded along it too
    // (measuring it in the size its first measure gave would cut wrapped text to one line).
    auto autoLike = [](const Track& t, bool starsAsAuto) {
      return t.length.unit == GridUnitType::Auto || (t.length.unit == GridUnitType::Star && starsAsAuto);
    };
    for (auto& c : cl) {
      auto col = autoLike(cols[c.col], starColsAuto) && c.colSpan == 1 ? inf : span(cols, c.col, c.colSpan, cs);
      auto row = autoLike(rows[c.row], starRowsAuto) && c.rowSpan == 1 ? inf : span(rows, c.row, c.rowSpan, rs);
      measure(*c.child, {col, row});
    }
    sizeTracks(cols, available.width, cs, cl, true, starColsAuto);
    sizeTracks(rows, available.height, rs, cl, false, starRowsAuto);
    // The grid asks for what its children need: star tracks take the share their children ask
    // for (in proportion to their weights), not the whole space they were measured in.
    desiredStars(cols, cs, cl, true);
    desiredStars(rows, rs, cl, false);
    return {std::min(span(cols, 0, cols.size(), cs), available.width) + pad.left + pad.right,
            std::min(span(rows, 0, rows.size(), rs), available.height) + pad.top + pad.bottom};
  }

  static void desiredStars(std::vector<Track>& t, double spacing, const std::vector<Cell>& cs, bool columns) {
    double unit = 0;
    bool any = false;
    for (const auto& c : cs) {
      const auto from = columns ? c.col : c.row;
      const auto n = columns ? c.colSpan : c.rowSpan;
      double weights = 0, fixed = spacing * static_cast<double>(n - 1);
      bool starOnly = true;
      for (std::size_t i = from; i < from + n; ++i) {
        if (t[i].length.unit == GridUnitType::Star)
          weights += t[i].length.value;
        else {
          starOnly = false;
          fixed += t[i].size;
        }
      }
      if (weights <= 0) continue;
      any = true;
      const double need = (columns ? c.child->desired_.width : c.child->desired_.height) - fixed;
      if (starOnly || need > 0) unit = std::max(unit, std::max(0.0, need) / weights);
    }
    for (auto& tr : t)
      if (tr.length.unit == GridUnitType::Star)
        tr.size = any ? std::clamp(unit * tr.length.value, tr.minimum, tr.maximum) : tr.minimum;
  }

  static void arrangeGrid(Grid& g, Size outer) {
    const auto pad = g.get<Thickness>(Grid::PaddingProperty());
    const Size size = deflate(outer, pad);
    auto cols = tracks(g, true);
    auto rows = tracks(g, false);
    const double cs = g.get<double>(Grid::ColumnSpacingProperty());
    const double rs = g.get<double>(Grid::RowSpacingProperty());
    auto cl = cells(g, cols.size(), rows.size());
    sizeTracks(cols, size.width, cs, cl, true, false);
    sizeTracks(rows, size.height, rs, cl, false, false);
    for (auto& c : cl) {
      const double x = c.col == 0 ? 0 : span(cols, 0, c.col, cs) + cs;
      const double y = c.row == 0 ? 0 : span(rows, 0, c.row, rs) + rs;
      arrange(*c.child,
              {pad.left + x, pad.top + y, span(cols, c.col, c.colSpan, cs), span(rows, c.row, c.rowSpan, rs)});
    }
  }
};

void updateLayout(XamlRoot& root) {
  viewportMoved = false;
  layoutPass(root);
  if (viewportMoved) {
    viewportMoved = false;
    layoutPass(root);
  }
}

namespace {
void layoutPass(XamlRoot& root) {
  auto content = root.content();
  if (!content) return;
  const double previousScale = layoutScale;
  layoutScale = root.rasterizationScale() > 0 ? root.rasterizationScale() : 1.0;
  const Size size = root.size();
  LayoutEngine::measure(*content, size);
  LayoutEngine::arrange(*content, {0, 0, size.width, size.height});
  std::vector<std::shared_ptr<Popup>> popups;
  collectOpenPopups(content, popups);
  for (auto& p : popups) LayoutEngine::layoutPopup(*p, root);
  const auto hosted = root.hostedPopups();
  for (auto& p : hosted) {
    LayoutEngine::layoutPopup(*p, root);
    // Popups inside a hosted one (a combo box in a dialog) are placed after their host.
    std::vector<std::shared_ptr<Popup>> nested;
    if (auto child = p->child()) collectOpenPopups(child, nested);
    for (auto& n : nested) LayoutEngine::layoutPopup(*n, root);
  }
  layoutScale = previousScale;
  LayoutEngine::raiseEvents(*content, true);
  for (auto& p : hosted) LayoutEngine::raiseEvents(*p, true);
  LayoutEngine::raiseLayoutUpdated(*content);
  for (auto& p : hosted) LayoutEngine::raiseLayoutUpdated(*p);
}
}  // namespace

Size measureElement(UIElement& element, Size available) {
  const double previousScale = layoutScale;
  if (auto root = element.xamlRoot(); root && root->rasterizationScale() > 0) layoutScale = root->rasterizationScale();
  LayoutEngine::measure(element, available);
  layoutScale = previousScale;
  return element.desiredSize();
}

Matrix localToParent(const UIElement& e) {
  Matrix m;
  if (const float degrees = e.rotation(); degrees != 0) {
    const auto c = e.centerPoint();
    m = Matrix::rotation(degrees, c.x, c.y);
  }
  if (auto t = as<Transform>(e.getValue(UIElement::RenderTransformProperty()).object())) {
    const auto origin = e.get<Point>(UIElement::RenderTransformOriginProperty());
    const double ox = origin.x * e.renderSize().width, oy = origin.y * e.renderSize().height;
    m = Matrix::combine(
        m, Matrix::combine(Matrix::combine(Matrix::translation(-ox, -oy), t->value()), Matrix::translation(ox, oy)));
  }
  const auto scale = e.layoutScale();
  if (scale.x != 1 || scale.y != 1) m = Matrix::combine(m, Matrix::scaling(scale.x, scale.y));
  return Matrix::combine(m, Matrix::translation(e.layoutOffset().x, e.layoutOffset().y));
}

Matrix localToWindow(const UIElement& e) {
  Matrix m;
  for (const UIElement* x = &e; x;) {
    m = Matrix::combine(m, localToParent(*x));
    auto parent = x->visualParent();
    x = parent.get();
  }
  return m;
}

std::optional<Point> windowToLocal(const UIElement& e, Point p) {
  auto inverse = localToWindow(e).inverse();
  if (!inverse) return std::nullopt;
  return inverse->transform(p);
}

Point transformPoint(const UIElement& from, const UIElement* target, Point p) {
  const Point out = localToWindow(from).transform(p);
  if (!target) return out;
  return windowToLocal(*target, out).value_or(out);
}

}  // namespace murmurquill::platform::winui
