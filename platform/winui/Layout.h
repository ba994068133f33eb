#pragma once
// The layout pass: measure and arrange over the element tree, the way the platform sizes and
// places elements, and what callers read of it (desired and actual sizes, offsets, transforms
// between elements, SizeChanged and LayoutUpdated).
//
// 1. A pass runs on `XamlRoot::updateLayout` (also `FrameworkElement::updateLayout`), when the
//    window's size or scale changes, when a popup opens and before the renderer draws. It
//    measures and arranges the window's content at the window's size, then each open popup's
//    child at its placement.
// 2. Rules: Min/Max/Width/Height clamp; Margin outside, Padding and border inside; a collapsed
//    element takes no space; an element narrower than its slot is placed by its alignment, and a
//    stretched element whose maximum is smaller than its slot is centred; with UseLayoutRounding
//    (on by default) offsets and sizes snap to whole device pixels of the root's scale. Within
//    those rules each element type lays out its own content: its measureOverride and
//    arrangeOverride (FrameworkElement.h), which reach their children through
//    `UIElement::measure` and `UIElement::arrange`.
// 3. After the pass, SizeChanged is raised on every element whose actual size changed (parents
//    first), then LayoutUpdated on every element of the tree.
//    Then, with the pointer resting in the window, the elements under it are found again
//    (`pointerOverChanged`, Input.h): an element built, shown or moved under it is entered, one
//    taken, hidden or moved from under it is exited, as a move there would tell them. A pass
//    those crossings made needed is run before the call returns.
// 4. Text is measured through `TextMetrics`: the deterministic metrics tests use by default
//    (each character advances half the font size; a line is LineHeight high, else the font
//    size), or the renderer's (Pango).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/winui/Values.h"
#include "platform/winui/XamlRoot.h"

namespace murmurquill::platform::winui {

class UIElement;
class TextBlock;

class Brush;

struct TextStyle {
  std::u16string fontFamily;
  double fontSize = 14;
  std::int32_t fontWeight = 400;
  bool italic = false;
  bool operator==(const TextStyle&) const = default;
};

// A stretch of text in a look of its own: its font, decorations and (when set) its colour.
// `start` and `length` count UTF-16 units of the text the span belongs to.
struct StyledSpan {
  bool operator==(const StyledSpan&) const = default;
  std::size_t start = 0;
  std::size_t length = 0;
  TextStyle font;
  bool underline = false;
  bool strikethrough = false;
  std::shared_ptr<Brush> foreground;  // null: the block's
  // An element laid out in the line in place of the span's one unit (an object placeholder):
  // this wide, standing this high on the line's baseline.
  std::optional<Size> box;
};

// How text of a style measures. One per UI thread (`currentTextMetrics`).
class TextMetrics {
 public:
  virtual ~TextMetrics() = default;
  // The advance of the text on one line.
  virtual double width(std::u16string_view text, const TextStyle& style) const = 0;
  // The natural line height of the style (used when LineHeight is not set).
  virtual double lineHeight(const TextStyle& style) const = 0;
  // How far the baseline of a line of the style lies below the line's top (of its natural
  // height). By default four fifths of the line.
  virtual double ascent(const TextStyle& style) const { return lineHeight(style) * 0.8; }
  // The advance of one line of text whose spans (relative to `text`, in order, covering it) each
  // have their own font. By default the spans' own widths added up.
  virtual double styledWidth(std::u16string_view text, const std::vector<StyledSpan>& spans) const;
  // Where the caret before unit `index` of such a line sits, from the line's start.
  virtual double styledCaretX(std::u16string_view text, const std::vector<StyledSpan>& spans, std::size_t index) const;
  // Where the caret before each unit of one line of text sits, from the line's left, as the line
  // is drawn: one more entry than units, the last after the line. Right-to-left runs put a
  // character's caret on its right; a unit inside a cluster (a combining mark's, a surrogate's
  // second half) has the caret of the cluster's start. By default the advances of the line's
  // beginnings, each measured (left to right, for metrics without a shaper).
  virtual std::vector<double> caretPositions(std::u16string_view text, const TextStyle& style) const;
  // Tells metrics apart for layouts kept from one pass to the next (unlike an address, never
  // taken again by metrics made later).
  std::uint64_t identity() const noexcept { return identity_; }

 private:
  std::uint64_t identity_ = newMetricsIdentity();
  static std::uint64_t newMetricsIdentity() noexcept;
};

// Half the font size per character, the font size per line.
class FixedTextMetrics : public TextMetrics {
 public:
  double width(std::u16string_view text, const TextStyle& style) const override;
  double lineHeight(const TextStyle& style) const override { return style.fontSize; }
  // The line measured once, every unit the same share of it.
  std::vector<double> caretPositions(std::u16string_view text, const TextStyle& style) const override;
};

const TextMetrics& currentTextMetrics();
// Replaces the calling thread's metrics (null: the fixed ones again); returns the previous.
std::shared_ptr<const TextMetrics> setTextMetrics(std::shared_ptr<const TextMetrics> metrics);

// The thread measures with `metrics` while this lives, and with the metrics it had before once
// it ends (also when the scope is left by an exception).
class [[nodiscard]] ScopedTextMetrics {
 public:
  explicit ScopedTextMetrics(std::shared_ptr<const TextMetrics> metrics)
      : previous_(setTextMetrics(std::move(metrics))) {}
  ~ScopedTextMetrics() { setTextMetrics(std::move(previous_)); }
  ScopedTextMetrics(const ScopedTextMetrics&) = delete;
  ScopedTextMetrics& operator=(const ScopedTextMetrics&) = delete;

 private:
  std::shared_ptr<const TextMetrics> previous_;
};

// The parts of `spans` (which cover a text in order) within [from, from + size), moved to start
// at 0; the last one stretched to `size` when the spans end before it (an ellipsis after them).
std::vector<StyledSpan> spansWithin(const std::vector<StyledSpan>& spans, std::size_t from, std::size_t size);

// A text block's lines as the last pass broke them (the renderer draws these).
struct TextLayout {
  std::vector<std::u16string> lines;
  // Where each line begins in the block's text, in UTF-16 units (the blanks a wrap swallowed
  // belong to the line before).
  std::vector<std::size_t> lineStarts;
  double lineHeight = 0;
  bool trimmed = false;
  // The looks of the block's inlines over its text (see StyledSpan) when they differ from the
  // block's own; empty when the whole text is in the block's one look.
  std::vector<StyledSpan> spans;
  // Whole text underlined (the block's decoration, or every inline's).
  bool underline = false;
  // Each line's advance as the pass measured it.
  std::vector<double> lineWidths;
  // Each line's caret positions (TextMetrics::caretPositions) where the block keeps them.
  std::vector<std::vector<double>> caretPositions;
  // Where the baseline of a line lies below the top of its text (the same on every line).
  double baseline = 0;
  // How much higher than `lineHeight` each line stands because an element in it rises above
  // the text's top (empty: none does).
  std::vector<double> lineRises;
  double lineRise(std::size_t i) const { return i < lineRises.size() ? lineRises[i] : 0; }
  // The top of line `i` (its rise included), from the top of the first line.
  double lineTop(std::size_t i) const;
  // The baseline of line `i`, from the top of the first line.
  double lineBaseline(std::size_t i) const { return lineTop(i) + lineRise(i) + baseline; }
  // The line under `y` (from the top of the first line); none above or below the lines.
  std::optional<std::size_t> lineAt(double y) const;
  // The height all lines take.
  double height() const { return lineTop(lines.size()); }
  // The spans of line `i` relative to the line's start, covering the shown text (an ellipsis
  // takes the look of what it follows).
  std::vector<StyledSpan> lineSpans(std::size_t i) const;
};

// Lays the window's tree out (see 1). Null root content lays out nothing.
void updateLayout(XamlRoot& root);
// The same, unless nothing layout reads changed since the last pass (the thread's layout
// revision, the root's size, scale and content, the text metrics; VisualRevision.h): what a
// drawing runs first, so a frame of an animation that only fades or slides lays nothing out.
void updateLayoutIfChanged(XamlRoot& root);
// Measures one element (and its subtree) with the available size outside a pass, at the scale
// of its window; returns its desired size.
Size measureElement(UIElement& element, Size available);

// How the element's own coordinates map to its visual parent's: its rotation about its centre
// point, its RenderTransform about RenderTransformOrigin (a fraction of its size), the scale a
// Viewbox gives it, then its layout offset.
Matrix localToParent(const UIElement& e);
// ... and to the window's (through popups, whose offsets are their places in the window).
Matrix localToWindow(const UIElement& e);
// A window point in the element's coordinates; none when a transform flattens the element.
std::optional<Point> windowToLocal(const UIElement& e, Point p);

// The point `p` of `from` in window coordinates (popups included), or as seen from `target`
// (null: the window); render transforms, rotations and Viewbox scales included.
Point transformPoint(const UIElement& from, const UIElement* target, Point p);

}  // namespace murmurquill::platform::winui
