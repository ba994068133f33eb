/*
 * Works out how large each element wants to be, then where it goes, and converts points between
 * elements and the window. A layout pass measures and arranges the content, then places the
 * popups, which need the places of the elements they hang from, and raises size and layout events
 * last. Measuring leaves sizes on the elements for arranging to read, and arranging leaves the
 * offsets that the transforms at the end multiply together, so a transform is as current as the
 * last pass. Text metrics, the rounding scale and the flag asking for a second pass are kept per
 * thread. The text helpers turn styled spans and lines into widths, caret places and line numbers.
 */
#include "platform/winui/Layout.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "platform/core/ScopedAssignment.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/ElementSupport.h"
#include "platform/winui/Input.h"
#include "platform/winui/Popup.h"
#include "platform/winui/VisualRevision.h"
#include "platform/winui/Transforms.h"

namespace murmurquill::platform::winui {

namespace {
// Null means that the thread chose no metrics: currentTextMetrics then falls back to the fixed
// ones, and updateLayout may put the root's drawing metrics in for the length of its run.
thread_local std::shared_ptr<const TextMetrics> threadMetrics;
thread_local double layoutScale = 1.0;
// Set by raiseEvents when a scroll viewer's published viewport size changes; layOut reads it to
// decide on a second pass.
thread_local bool viewportMoved = false;
void layoutPass(XamlRoot& root);

const FixedTextMetrics& fixedMetrics() {
  static const FixedTextMetrics m;
  return m;
}

// Rounds to whole device pixels, not whole units: at scale 1.5, 10.4 becomes 15.6, then 16 pixels,
// which is 10.667 units.
double snap(double v) { return std::round(v * layoutScale) / layoutScale; }

struct Bounds {
  double minW, maxW, minH, maxH;
};

// A NaN width or height means "not set". Limits win over an explicit size, and the minimum wins
// over the maximum: width 50, minimum 80 and maximum 60 give 80 for both bounds. Each lower bound
// therefore stays at or below its upper one, as the std::clamp calls in measure and arrange
// require.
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

}  // namespace

// Counts UTF-16 units, not characters, so a surrogate pair is two units wide: at font size 14,
// three units take 21.
double FixedTextMetrics::width(std::u16string_view text, const TextStyle& style) const {
  return static_cast<double>(text.size()) * style.fontSize / 2;
}

// Entry i is the width of the first i units, so there is one entry more than units and the first
// is 0. Each prefix is measured from the start, which keeps whatever the metrics do between
// neighbouring units but makes the work grow with the square of the length.
std::vector<double> TextMetrics::caretPositions(std::u16string_view text, const TextStyle& style) const {
  std::vector<double> out(text.size() + 1, 0.0);
  for (std::size_t i = 1; i <= text.size(); ++i) out[i] = width(text.substr(0, i), style);
  return out;
}

std::vector<double> FixedTextMetrics::caretPositions(std::u16string_view text, const TextStyle& style) const {
  std::vector<double> out(text.size() + 1, 0.0);
  // Besides being the whole answer for an empty text, this keeps the division below from dividing
  // by zero.
  if (text.empty()) return out;
  const double each = width(text, style) / static_cast<double>(text.size());
  for (std::size_t i = 1; i <= text.size(); ++i) out[i] = each * static_cast<double>(i);
  return out;
}

// Spans must be in order of their start, since the walk stops at the first one past the text. A
// span with a box adds the box's width whatever its length, and text that no span covers adds
// nothing.
double TextMetrics::styledWidth(std::u16string_view text, const std::vector<StyledSpan>& spans) const {
  double total = 0;
  for (const auto& span : spans) {
    if (span.start >= text.size()) break;
    if (span.box) {
      total += span.box->width;
      continue;
    }
    total += width(text.substr(span.start, std::min(span.length, text.size() - span.start)), span.font);
  }
  return total;
}

// Cuts the spans at the index and measures what is left. With spans over units 0 to 3 and 3 to 5,
// index 4 keeps lengths 3 and 1. A box that starts exactly at the index is left out, so the caret
// stands before it.
double TextMetrics::styledCaretX(std::u16string_view text, const std::vector<StyledSpan>& spans,
                                 std::size_t index) const {
  index = std::min(index, text.size());
  std::vector<StyledSpan> before;
  for (const auto& span : spans) {
    if (span.start >= index) break;
    before.push_back(span);
    before.back().length = std::min(span.length, index - span.start);
  }
  return styledWidth(text.substr(0, index), before);
}

// Cuts the spans to the range and renumbers them from its start. For spans 0 to 5 and 5 to 10,
// from 3 and size 4 give a piece at 0 of length 2 and a piece at 2 of length 2.
std::vector<StyledSpan> spansWithin(const std::vector<StyledSpan>& spans, std::size_t from, std::size_t size) {
  std::vector<StyledSpan> out;
  // Text without spans stays without them; the code below relies on there being a last span to
  // copy.
  if (spans.empty()) return out;
  for (const auto& span : spans) {
    const std::size_t end = span.start + span.length;
    if (end <= from) continue;
    if (span.start >= from + size) break;
    StyledSpan piece = span;
    piece.start = std::max(span.start, from) - from;
    piece.length = std::min(end, from + size) - from - piece.start;
    if (piece.length > 0) out.push_back(std::move(piece));
  }
  // An empty line comes here too and gets the last span with length 0.
  if (out.empty()) {
    // Past the spans (an ellipsis alone): the last span's look.
    out.push_back(spans.back());
    out.back().start = 0;
    out.back().length = size;
  } else if (const std::size_t covered = out.back().start + out.back().length; covered < size) {
    // The line is longer than what its spans cover, as when something was added at its end: the
    // last piece is stretched to take in the rest.
    out.back().length += size - covered;
  }
  return out;
}

std::vector<StyledSpan> TextLayout::lineSpans(std::size_t i) const {
  if (i >= lines.size() || i >= lineStarts.size()) return {};
  return spansWithin(spans, lineStarts[i], lines[i].size());
}

// An index past the last line gives the height of all the lines together, so the same call finds
// the bottom of the text.
double TextLayout::lineTop(std::size_t i) const {
  // Lines of one height (no element raises one): no walk over the lines before.
  if (lineRises.empty()) return static_cast<double>(std::min(i, lines.size())) * lineHeight;
  double top = 0;
  for (std::size_t k = 0; k < i && k < lines.size(); ++k) top += lineHeight + lineRise(k);
  return top;
}

std::optional<std::size_t> TextLayout::lineAt(double y) const {
  if (y < 0) return std::nullopt;
  if (lineRises.empty()) {
    if (lineHeight <= 0) return std::nullopt;
    const double k = std::floor(y / lineHeight);
    // Compared as a double before the cast, because a very large y would not fit the integer type.
    if (k >= static_cast<double>(lines.size())) return std::nullopt;
    return static_cast<std::size_t>(k);
  }
  double top = 0;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    top += lineHeight + lineRise(k);
    if (y < top) return k;
  }
  return std::nullopt;
}

const TextMetrics& currentTextMetrics() { return threadMetrics ? *threadMetrics : fixedMetrics(); }

// Numbers start at 1 and are handed out across all threads. Relaxed order is enough, because the
// number only has to be unique and guards no other data.
std::uint64_t TextMetrics::newMetricsIdentity() noexcept {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

// Returns the metrics that were set before, so that a caller can put them back. Null returns the
// thread to the fixed ones.
std::shared_ptr<const TextMetrics> setTextMetrics(std::shared_ptr<const TextMetrics> metrics) {
  return std::exchange(threadMetrics, std::move(metrics));
}

// Stops at zero when the edges take more than there is; an infinite size stays infinite.
Size deflateSize(Size s, const Thickness& t) {
  return {std::max(0.0, s.width - t.left - t.right), std::max(0.0, s.height - t.top - t.bottom)};
}

Thickness addThickness(const Thickness& a, const Thickness& b) {
  return {a.left + b.left, a.top + b.top, a.right + b.right, a.bottom + b.bottom};
}

// Children lie over one another, so the result is the largest width and the largest height, not a
// sum. With 100 available and 10 of chrome on each side a child is offered 80; if it wants 50, the
// result is 70. Without children the chrome alone remains.
Size measureChildrenInside(UIElement& parent, Size available, const Thickness& chrome) {
  const Size inner = deflateSize(available, chrome);
  Size s{};
  for (auto& c : parent.visualChildren()) {
    c->measure(inner);
    s.width = std::max(s.width, c->desiredSize().width);
    s.height = std::max(s.height, c->desiredSize().height);
  }
  return {s.width + chrome.left + chrome.right, s.height + chrome.top + chrome.bottom};
}

void arrangeChildrenInside(UIElement& parent, Size size, const Thickness& chrome) {
  const Rect inner{chrome.left, chrome.top, std::max(0.0, size.width - chrome.left - chrome.right),
                   std::max(0.0, size.height - chrome.top - chrome.bottom)};
  for (auto& c : parent.visualChildren()) c->arrange(inner);
}

// The pass itself: what every element shares around its own measureOverride and
// arrangeOverride (clamping, margins, alignment, rounding), the placing of popups and the events
// after a pass. A friend of the element classes whose layout state it writes.
class LayoutEngine {
 public:
  // Leaves two sizes behind: desired_ includes the margin and is cut to what was available, for
  // the parent to read; measuredInner_ has neither, and arrange uses it for an element that does
  // not stretch. A collapsed element gets zero for both, and its children are not visited.
  static void measure(UIElement& e, Size available) {
    if (collapsed(e)) {
      e.desired_ = {};
      e.measuredInner_ = {};
      return;
    }
    auto fe = dynamic_cast<FrameworkElement*>(&e);
    // Plain elements have no margin, limits or alignment: they take the largest size among their
    // children.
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
    Size inner = deflateSize(available, m);
    // The element's own limits beat the space offered. With width 100, margin 10 on each side and
    // 80 available, the 60 left over is raised to 100; measuredInner_ becomes 100, while desired_
    // is 120 cut to 80.
    inner.width = std::clamp(inner.width, b.minW, b.maxW);
    inner.height = std::clamp(inner.height, b.minH, b.maxH);
    Size s = fe->measureOverride(inner);
    s.width = std::min(std::max(s.width, b.minW), b.maxW);
    s.height = std::min(std::max(s.height, b.minH), b.maxH);
    e.measuredInner_ = s;
    Size d{s.width + m.left + m.right, s.height + m.top + m.bottom};
    d.width = std::max(0.0, std::min(d.width, available.width));
    d.height = std::max(0.0, std::min(d.height, available.height));
    e.desired_ = d;
  }

  // Needs a measure before it, since it reads measuredInner_. The slot is in the parent's
  // coordinates and includes the margin; the offset and size stored at the end do not include it.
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
    const Size slot = deflateSize({slotRect.width, slotRect.height}, m);
    const auto b = boundsOf(*fe);
    const auto ha = fe->horizontalAlignment();
    const auto va = fe->verticalAlignment();
    // Stretch takes the slot, other alignments the measured size. The limits still apply
    // afterwards, so a stretched element with an explicit width keeps that width.
    Size size{ha == HorizontalAlignment::Stretch ? slot.width : e.measuredInner_.width,
              va == VerticalAlignment::Stretch ? slot.height : e.measuredInner_.height};
    size.width = std::clamp(size.width, b.minW, b.maxW);
    size.height = std::clamp(size.height, b.minH, b.maxH);
    const bool rounding = fe->get<bool>(FrameworkElement::UseLayoutRoundingProperty());
    if (rounding) size = {snap(size.width), snap(size.height)};
    Size render = fe->arrangeOverride(size);
    // Capped at the maximum only: arrangeOverride may return less than the minimum, and that
    // smaller size is what gets aligned.
    render.width = std::min(render.width, b.maxW);
    render.height = std::min(render.height, b.maxH);
    // Rounded again, because arrangeOverride may answer with a size off the pixel grid.
    if (rounding) render = {snap(render.width), snap(render.height)};
    // Stretch shares the centring branch. When the element fills its slot the shift is 0; a
    // stretched element 100 wide in a slot of 300 moves by 100. One 100 wide in a slot of 60 moves
    // by -20 and sticks out equally on both sides.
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

  // Runs after everything has been placed and goes from parent to children, so a handler sees
  // places from the finished pass.
  static void raiseEvents(UIElement& e, bool includePopupChildren) {
    if (auto sv = dynamic_cast<ScrollViewer*>(&e)) {
      // Callbacks on the viewport's size may resize the content: the pass runs once more.
      if (sv->get<double>(ScrollViewer::ViewportWidthProperty()) != sv->viewportWidth()) {
        sv->setValue(ScrollViewer::ViewportWidthProperty(), sv->viewportWidth());
        viewportMoved = true;
      }
      if (sv->get<double>(ScrollViewer::ViewportHeightProperty()) != sv->viewportHeight()) {
        sv->setValue(ScrollViewer::ViewportHeightProperty(), sv->viewportHeight());
        viewportMoved = true;
      }
    }
    if (auto fe = dynamic_cast<FrameworkElement*>(&e); fe && !(e.renderSize_ == e.reportedSize_)) {
      FrameworkElement::SizeChangedEventArgs args{e.reportedSize_, e.renderSize_};
      // Stored before the handlers run, so a layout started from inside one does not report the
      // same change again; the arguments above have already taken the old size.
      e.reportedSize_ = e.renderSize_;
      fe->sizeChanged.invoke(fe->shared_from_this(), args);
    }
    if (auto fe = dynamic_cast<FrameworkElement*>(&e)) {
      // Every element keeps its last place, so a handler added later hears only real changes.
      const Point at = transformPoint(e, nullptr, {});
      if (!(at == e.viewportAt_) || !(e.renderSize_ == e.viewportSize_)) {
        // A stored x at or below -1e299 marks an element without an earlier place: its first place
        // is recorded without raising the event.
        const bool seen = e.viewportAt_.x > -1e299;
        e.viewportAt_ = at;
        e.viewportSize_ = e.renderSize_;
        if (seen && !fe->effectiveViewportChanged.empty()) fe->effectiveViewportChanged.invoke(fe->shared_from_this());
      }
    }
    // Kept in a local list, because handlers run inside the loop and may change the element's
    // children.
    auto children = e.visualChildren();
    for (auto& c : children) {
      if (dynamic_cast<Popup*>(&e) && !includePopupChildren) continue;
      raiseEvents(*c, includePopupChildren);
    }
  }

  // Raised for each framework element on each pass, whether or not it moved; layoutPass calls this
  // after the size events of the content and the hosted popups.
  static void raiseLayoutUpdated(UIElement& e) {
    if (auto fe = dynamic_cast<FrameworkElement*>(&e)) fe->layoutUpdated.invoke(fe->shared_from_this());
    auto children = e.visualChildren();
    for (auto& c : children) raiseLayoutUpdated(*c);
  }

  // Works in window coordinates and subtracts the popup's own origin at the end, because the child
  // is arranged relative to the popup.
  static void layoutPopup(Popup& popup, const XamlRoot& root) {
    auto child = popup.child();
    if (!child) return;
    const Size window = root.size();
    if (popup.coversRoot()) {
      const Point origin = transformPoint(popup, nullptr, {});
      measure(*child, window);
      // The negated origin cancels the popup's own place: for a popup at 40, 60 the child goes to
      // -40, -60, which is the window's corner.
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
    // Stays Auto when there is no target or no side was asked for; the position is then the
    // popup's origin plus its offsets.
    PopupPlacementMode actual = PopupPlacementMode::Auto;
    if (target && placement != PopupPlacementMode::Auto) {
      const Point t = transformPoint(*target, nullptr, {});
      const Size ts = target->renderSize_;
      const double hOff = popup.get<double>(Popup::HorizontalOffsetProperty());
      const double vOff = popup.get<double>(Popup::VerticalOffsetProperty());
      const auto edge = popup.edgeAlignment();
      // Lines the popup up along the target's edge. For a target starting at 100 and 80 long, a
      // popup of 120 starts at 100 for start, at 60 for end and at 80 when centred.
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
      // In a window 300 high, a target at 250 that is 30 high puts a popup of 100 at 280, ending
      // at 380, so it flips to the top and starts at 150. The other side is not tested for room;
      // the clamp below brings in whatever still sticks out. The offsets keep their sign after a
      // flip.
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
      // The outer maximum wins, so a popup larger than the window starts at 0 and overflows at the
      // far end.
      x = std::max(0.0, std::min(x, window.width - d.width));
      y = std::max(0.0, std::min(y, window.height - d.height));
    }
    popup.setActualPlacement(actual);
    arrange(*child, {x - origin.x, y - origin.y, d.width, d.height});
  }
};

void UIElement::measure(Size available) { LayoutEngine::measure(*this, available); }
void UIElement::arrange(Rect finalRect) { LayoutEngine::arrange(*this, finalRect); }

Size FrameworkElement::measureOverride(Size available) { return measureChildrenInside(*this, available); }

// Returning the whole size claims all that was offered, even where the children use less of it.
Size FrameworkElement::arrangeOverride(Size finalSize) {
  arrangeChildrenInside(*this, finalSize);
  return finalSize;
}

namespace {
// Content and metrics are kept as addresses: they are compared by identity, and the record does
// not keep them alive.
XamlRoot::LaidOut layoutInputs(const XamlRoot& root) {
  return {layoutRevision(), root.size(), root.rasterizationScale(), root.content().get(), &currentTextMetrics()};
}
}  // namespace

namespace {
// Whether something layout reads changed since the last pass began: else a pass would place
// everything where it is (VisualRevision.h).
bool layoutInputsChanged(XamlRoot& root) {
  const auto& last = root.laidOut();
  const auto now = layoutInputs(root);
  // A root without content counts as changed each time, which costs little because layoutPass
  // returns at once for it.
  return !(now.content && last.revision == now.revision && last.size == now.size && last.scale == now.scale &&
           last.content == now.content && last.metrics == now.metrics);
}

void layOut(XamlRoot& root) {
  viewportMoved = false;
  layoutPass(root);
  // At most one repeat. If the second pass moves a viewport again, no third one follows, so
  // handlers that keep resizing each other's content cannot loop here.
  if (viewportMoved) {
    viewportMoved = false;
    layoutPass(root);
  }
  // What the pass itself set (an element's own sizes, the text a rich block gathers) is part of
  // it, as it is part of the drawing that follows.
  root.laidOut() = layoutInputs(root);
}
}  // namespace

void updateLayoutIfChanged(XamlRoot& root) {
  if (layoutInputsChanged(root)) updateLayout(root);
}

void updateLayout(XamlRoot& root) {
  // Outside a drawing, the root's drawings' metrics (XamlRoot.h), unless the thread chose its own.
  std::optional<ScopedTextMetrics> asDrawn;
  // The scope lasts to the end of the function, so the layout after a pointer change measures with
  // the same metrics as the first.
  if (!threadMetrics && root.drawingTextMetrics()) asDrawn.emplace(root.drawingTextMetrics());
  layOut(root);
  // The elements under a resting pointer may be others now (see 3); what their handlers change is
  // laid out before the drawing that follows, once: a hover that keeps moving the tree under the
  // pointer is told by the next pass.
  if (pointerOverChanged(root) && layoutInputsChanged(root)) layOut(root);
}

namespace {
// Measures and arranges the content at the window's size, then places the open popups.
void placeRootAndPopups(XamlRoot& root, const std::shared_ptr<UIElement>& content, Size size) {
  LayoutEngine::measure(*content, size);
  LayoutEngine::arrange(*content, {0, 0, size.width, size.height});
  std::vector<std::shared_ptr<Popup>> popups;
  // Collected after the content is arranged, because layoutPopup reads the window position of the
  // popup and of its target.
  collectOpenPopups(content, popups);
  for (auto& p : popups) LayoutEngine::layoutPopup(*p, root);
  for (auto& p : root.hostedPopups()) {
    LayoutEngine::layoutPopup(*p, root);
    // Popups inside a hosted one (a combo box in a dialog) are placed after their host.
    std::vector<std::shared_ptr<Popup>> nested;
    if (auto child = p->child()) collectOpenPopups(child, nested);
    for (auto& n : nested) LayoutEngine::layoutPopup(*n, root);
  }
}

void layoutPass(XamlRoot& root) {
  auto content = root.content();
  if (!content) return;
  const Size size = root.size();
  {
    // The scale holds for measuring and arranging only, and the braces end it before any handler
    // runs. A scale of zero or less counts as 1, which also keeps snap from dividing by zero.
    const ScopedAssignment<double> scale(layoutScale, root.rasterizationScale() > 0 ? root.rasterizationScale() : 1.0);
    placeRootAndPopups(root, content, size);
  }
  LayoutEngine::raiseEvents(*content, true);
  // A list of its own, so that popups opened or closed by a handler do not disturb the two loops
  // over it.
  const auto hosted = root.hostedPopups();
  for (auto& p : hosted) LayoutEngine::raiseEvents(*p, true);
  LayoutEngine::raiseLayoutUpdated(*content);
  for (auto& p : hosted) LayoutEngine::raiseLayoutUpdated(*p);
}
}  // namespace

// Measures one element outside a pass, with its root's scale, or the current one if it has no
// root. It overwrites the sizes stored on the element, and a later arrange uses them unless the
// element is measured again first.
Size measureElement(UIElement& element, Size available) {
  const auto root = element.xamlRoot();
  const ScopedAssignment<double> scale(
      layoutScale, root && root->rasterizationScale() > 0 ? root->rasterizationScale() : layoutScale);
  LayoutEngine::measure(element, available);
  return element.desiredSize();
}

// The order matters: rotation, render transform, layout scale, then the offset. With the offset
// last, the element's place in its parent is neither turned nor scaled by its own transforms.
Matrix localToParent(const UIElement& e) {
  Matrix m;
  if (const float degrees = e.rotation(); degrees != 0) {
    const auto c = e.centerPoint();
    m = Matrix::rotation(degrees, c.x, c.y);
  }
  if (auto t = as<Transform>(e.getValue(UIElement::RenderTransformProperty()).object())) {
    // The origin is a fraction of the rendered size: 0.5, 0.5 on an element of 100 by 40 is the
    // point 50, 20. That point is moved to zero, transformed and moved back, so it stays in place
    // under a rotation or scale.
    const auto origin = e.get<Point>(UIElement::RenderTransformOriginProperty());
    const double ox = origin.x * e.renderSize().width, oy = origin.y * e.renderSize().height;
    m = Matrix::combine(
        m, Matrix::combine(Matrix::combine(Matrix::translation(-ox, -oy), t->value()), Matrix::translation(ox, oy)));
  }
  const auto scale = e.layoutScale();
  if (scale.x != 1 || scale.y != 1) m = Matrix::combine(m, Matrix::scaling(scale.x, scale.y));
  return Matrix::combine(m, Matrix::translation(e.layoutOffset().x, e.layoutOffset().y));
}

// Multiplies from the element up through its ancestors, so the cost grows with its depth in the
// tree.
Matrix localToWindow(const UIElement& e) {
  Matrix m;
  for (const UIElement* x = &e; x;) {
    m = Matrix::combine(m, localToParent(*x));
    auto parent = x->visualParent();
    x = parent.get();
  }
  return m;
}

// Nothing comes back when the matrix has no inverse, as when an element on the way up is scaled to
// zero.
std::optional<Point> windowToLocal(const UIElement& e, Point p) {
  auto inverse = localToWindow(e).inverse();
  if (!inverse) return std::nullopt;
  return inverse->transform(p);
}

// Goes by way of window coordinates, and a null target means to stop there. A target whose matrix
// has no inverse also yields the window point, so the result alone does not tell the two apart.
Point transformPoint(const UIElement& from, const UIElement* target, Point p) {
  const Point out = localToWindow(from).transform(p);
  if (!target) return out;
  return windowToLocal(*target, out).value_or(out);
}

}  // namespace murmurquill::platform::winui
