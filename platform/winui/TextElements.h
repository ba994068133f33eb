#pragma once
// Text: TextBlock and its inlines (Run, LineBreak, Span). A TextBlock's Text is the text of its
// inlines when it has any.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/winui/FrameworkElement.h"
#include "platform/winui/Layout.h"
#include "platform/winui/Media.h"
#include "platform/winui/ObjectCollection.h"

namespace murmurquill::platform::winui {

enum class FontStyle : std::int32_t { Normal = 0, Oblique = 1, Italic = 2 };

class Inline : public DependencyObject {
 public:
  MQ_WINUI_TYPE()
  static const DependencyProperty& ForegroundProperty();
  static const DependencyProperty& TextDecorationsProperty();
  // The font of the inline's own text; 0 (size, weight) and empty (family) take the block's.
  static const DependencyProperty& FontSizeProperty();
  static const DependencyProperty& FontWeightProperty();
  static const DependencyProperty& FontStyleProperty();
  static const DependencyProperty& FontFamilyProperty();
  double fontSize() const { return get<double>(FontSizeProperty()); }
  void setFontSize(double size) { setValue(FontSizeProperty(), size); }
  std::int32_t fontWeight() const { return get<std::int32_t>(FontWeightProperty()); }
  void setFontWeight(std::int32_t weight) { setValue(FontWeightProperty(), weight); }
  FontStyle fontStyle() const { return get<FontStyle>(FontStyleProperty()); }
  void setFontStyle(FontStyle style) { setValue(FontStyleProperty(), style); }
  std::u16string fontFamily() const { return get<std::u16string>(FontFamilyProperty()); }
  void setFontFamily(std::u16string family) { setValue(FontFamilyProperty(), std::move(family)); }
  TextDecorations textDecorations() const { return get<TextDecorations>(TextDecorationsProperty()); }
  void setTextDecorations(TextDecorations d) { setValue(TextDecorationsProperty(), d); }
  // Null: the text takes the colour of what holds it.
  std::shared_ptr<Brush> foreground() const { return get<std::shared_ptr<Brush>>(ForegroundProperty()); }
  void setForeground(std::shared_ptr<Brush> b) { setValue(ForegroundProperty(), std::move(b)); }
  virtual std::u16string plainText() const = 0;

  // Theme references of an inline resolve where its text block is (set by the block's layout).
  const FrameworkElement* resourceScope() const { return scope_.lock().get(); }
  void setResourceScope(std::weak_ptr<const FrameworkElement> scope) { scope_ = std::move(scope); }

 protected:
  Inline();
  std::optional<Value> findResourceForReference(std::u16string_view key) const override;

 private:
  std::weak_ptr<const FrameworkElement> scope_;
};

class Run : public Inline {
 public:
  MQ_WINUI_TYPE()
  Run();
  explicit Run(std::u16string text);
  static const DependencyProperty& TextProperty();
  std::u16string text() const { return get<std::u16string>(TextProperty()); }
  void setText(std::u16string t) { setValue(TextProperty(), std::move(t)); }
  std::u16string plainText() const override { return text(); }
};

class LineBreak : public Inline {
 public:
  MQ_WINUI_TYPE()
  LineBreak();
  std::u16string plainText() const override { return u"\n"; }
};

MQ_WINUI_COLLECTION(InlineCollection, Inline)

class Span : public Inline {
 public:
  MQ_WINUI_TYPE()
  Span();
  InlineCollection& inlines() noexcept { return *inlines_; }
  const InlineCollection& inlines() const noexcept { return *inlines_; }
  const TypeInfo* contentItemType() const noexcept override { return &Inline::staticType(); }
  void addContentItem(const std::shared_ptr<Object>& item) override { inlines_->addContentItem(item); }
  std::u16string plainText() const override;

 private:
  std::shared_ptr<InlineCollection> inlines_ = std::make_shared<InlineCollection>();
};

// An element in the flow of text: laid out as one box in its line (one unit of the text, an
// object placeholder), as wide and high as the element measures, its bottom on the line's
// baseline; the element is arranged and drawn where the box lies. After setting the child of a
// container already in a block, call the block's `inlinesChanged`.
class InlineUIContainer : public Inline {
 public:
  MQ_WINUI_TYPE()
  InlineUIContainer();
  explicit InlineUIContainer(std::shared_ptr<UIElement> child);
  const std::shared_ptr<UIElement>& child() const noexcept { return child_; }
  void setChild(std::shared_ptr<UIElement> child) { child_ = std::move(child); }
  std::u16string plainText() const override { return u"\uFFFC"; }
  const TypeInfo* contentItemType() const noexcept override { return &UIElement::staticType(); }
  void addContentItem(const std::shared_ptr<Object>& item) override;

 private:
  std::shared_ptr<UIElement> child_;
};

enum class LogicalDirection : std::int32_t { Backward = 0, Forward = 1 };

class TextBlock;

// A position between two UTF-16 units of a text block's text, as the last layout pass placed it.
class TextPointer {
 public:
  TextPointer(std::weak_ptr<const TextBlock> block, std::size_t offset) : block_(std::move(block)), offset_(offset) {}
  std::size_t offset() const noexcept { return offset_; }
  // `units` further on (back for a negative count), kept within the text.
  TextPointer positionAtOffset(std::ptrdiff_t units) const;
  // The caret box at this position, in the block's coordinates: no width, a line high, on the
  // line of the character after it (Forward) or before it (Backward). All NaN when the block is
  // gone or has not been laid out.
  Rect characterRect(LogicalDirection direction) const;

 private:
  std::weak_ptr<const TextBlock> block_;
  std::size_t offset_ = 0;
};

class TextBlock : public FrameworkElement {
 public:
  MQ_WINUI_TYPE()
  TextBlock();
  explicit TextBlock(std::u16string text);

  static const DependencyProperty& TextProperty();
  static const DependencyProperty& ForegroundProperty();
  static const DependencyProperty& FontSizeProperty();
  static const DependencyProperty& FontWeightProperty();
  static const DependencyProperty& FontFamilyProperty();
  static const DependencyProperty& TextWrappingProperty();
  static const DependencyProperty& TextTrimmingProperty();
  static const DependencyProperty& TextAlignmentProperty();
  static const DependencyProperty& TextDecorationsProperty();
  static const DependencyProperty& LineHeightProperty();
  static const DependencyProperty& LineStackingStrategyProperty();
  static const DependencyProperty& IsTextScaleFactorEnabledProperty();
  static const DependencyProperty& PaddingProperty();
  static const DependencyProperty& MaxLinesProperty();

  // The lines of the last layout pass and whether trimming cut the text.
  const TextLayout& textLayout() const noexcept { return layout_; }
  bool isTextTrimmed() const noexcept { return layout_.trimmed; }
  // The first line's baseline from the block's top, as the last pass laid it (0 before one).
  double baselineOffset() const;

  std::u16string text() const { return get<std::u16string>(TextProperty()); }
  // Replaces the inlines with one run of `t`.
  void setText(std::u16string t);
  // The same, sharing the buffer of a text value (a box's text) instead of copying it.
  void shareText(const Value& text);
  std::shared_ptr<Brush> foreground() const { return get<std::shared_ptr<Brush>>(ForegroundProperty()); }
  void setForeground(std::shared_ptr<Brush> b) { setValue(ForegroundProperty(), std::move(b)); }
  TextDecorations textDecorations() const { return get<TextDecorations>(TextDecorationsProperty()); }
  void setTextDecorations(TextDecorations d) { setValue(TextDecorationsProperty(), d); }

  // After changing the inlines, call `inlinesChanged` so Text (and the elements the block
  // holds in InlineUIContainers) follows them.
  InlineCollection& inlines() noexcept { return *inlines_; }
  const InlineCollection& inlines() const noexcept { return *inlines_; }
  void inlinesChanged();

  // The font the text is measured and drawn in.
  TextStyle textStyle() const;

  // The position before the first unit of `item`, one of the block's own inlines (or an inline
  // of one of its spans); none for an inline it does not hold.
  std::optional<TextPointer> contentStart(const Inline& item) const;
  // See TextPointer::characterRect.
  Rect characterRect(std::size_t offset, LogicalDirection direction) const;
  // The offset of the character drawn under `local` (the block's coordinates) by the last pass;
  // none between lines' ends and the box's edge, or outside the text.
  std::optional<std::size_t> characterAt(Point local) const;
  // The caret position nearest `local` on the line at its height (the first or last line above
  // or below the text), as the last pass drew it: where a click puts the caret. 0 before a pass.
  std::size_t caretPositionAt(Point local) const;

  // Unwrapped text may show from a later unit on, moved left by a number of pixels (a one-line box
  // scrolled sideways so that its caret shows): the lines are laid out from that unit, drawn
  // `shownShift` left of the padding, and positions (characterRect, characterAt, caretPositionAt)
  // stay those of the whole text, shifted as drawn. 0 and 0 for wrapped text and until a box
  // scrolls. The unit is where the layout starts (a long text lays out only what shows); the
  // pixels are the scroll.
  std::size_t firstShownUnit() const noexcept { return firstShown_; }
  double shownShift() const noexcept { return shownShift_; }
  // Whether the block shows a window of a line longer than itself, scrolled to a caret (a
  // one-line text box's): its text is cut at the box's edges by design.
  virtual bool scrollsSideways() const noexcept { return false; }
  // Scrolls unwrapped text so that the caret position `caret` stands inside `width` (the room
  // inside the padding): nothing moves while the caret shows; a caret past an edge scrolls it in
  // to `scrollMargin` inside that edge; the line's ends are never scrolled past (a short text
  // shows from its start, a long one's end stays at the right edge, after deleting at the end
  // too). Positions are the thread's metrics' caret positions (right-to-left runs and combining
  // marks as the line is drawn), measured only over what one width around the caret shows, and
  // kept while the text, its look and that span stay the same.
  void scrollToCaret(std::size_t caret, double width);
  static constexpr double scrollMargin = 8;
  // The looks of the inlines over the text, neighbours of one look joined (StyledSpan).
  std::vector<StyledSpan> inlineLooks() const;

  // The lines of the last pass in the foreground brush; the whole box takes hits.
  void draw(DrawingContext& context) const override;
  bool hitTestsOwnBox() const override { return true; }

  const TypeInfo* contentItemType() const noexcept override { return &Inline::staticType(); }
  void addContentItem(const std::shared_ptr<Object>& item) override;

 protected:
  Size measureOverride(Size available) override;
  Size arrangeOverride(Size finalSize) override;
  // Lays the text out from `unit` on, not shifted, at the next pass (see firstShownUnit); the
  // caller lays out.
  void showTextFrom(std::size_t unit) noexcept {
    firstShown_ = unit;
    shownShift_ = 0;
  }
  // Each pass keeps its lines' caret positions (TextMetrics::caretPositions) for the carets and
  // hits that follow, which then measure nothing (a box being edited).
  void keepCaretPositions(bool keep) noexcept { keepsCarets_ = keep; }

 private:
  // The advance of the code point at `at` of `text` in the font of `advances_` (which
  // scrollToCaret brings up to date); `units` is set to the units it takes.
  double codePointAdvance(std::u16string_view text, std::size_t at, std::size_t& units) const;
  // Breaks the text into lines for `available` (padding included) with the thread's metrics and
  // keeps them; returns the size the lines take.
  Size layoutText(Size available);
  // The caret's distance from the start of shown line `line` before its unit `into`.
  double caretX(std::size_t line, std::size_t into) const;
  // Resolves the inlines' theme references in the block's place and theme: those new to the
  // block, and all of them after a theme change.
  void refreshInlineResources();
  // Makes the children of the block's InlineUIContainers its visual children.
  void adoptHostedElements();
  // Places each hosted element on the box its container took in the last pass.
  void arrangeHostedElements();

  // What a pass lays the text out from. A pass from the same inputs as the last one keeps its
  // lines: the window lays itself out before every redraw, and a long text is broken into lines
  // only when it, its look or its room changed.
  struct LayoutInputs {
    Value::SharedText text;  // the buffer; a new buffer is a new text
    std::vector<StyledSpan> looks;
    TextStyle style;
    double width = 0;
    // How far right of the block's left edge the window can show an unwrapped long line.
    double visibleRight = 0;
    Thickness padding;
    double lineHeight = 0;
    std::size_t firstShown = 0;
    bool keepsCarets = false;
    TextWrapping wrapping = TextWrapping::NoWrap;
    TextTrimming trimming = TextTrimming::None;
    std::int32_t maxLines = 0;
    bool underline = false;
    std::uint64_t metrics = 0;
    bool operator==(const LayoutInputs&) const = default;
  };
  // What a pass laid out from and what holds of its lines (the lines themselves are apart).
  struct Pass {
    std::optional<LayoutInputs> inputs;
    bool visibleSpans = false;  // only what could be seen of long lines was kept
    bool byAdvances = false;
    // The lines wrapped hold for every width from the widest line up to (not including) this
    // one, where a line would first take in more.
    double breaksHoldBelow = 0;
    Size size{};
    // Whether the lines of this pass serve a pass from `next`.
    bool serves(const LayoutInputs& next) const;
  };

  std::shared_ptr<InlineCollection> inlines_ = std::make_shared<InlineCollection>();
  bool syncing_ = false;
  // The last pass and the one before it: measure and arrange may lay the text out at two
  // widths (unbounded, then the width given), and each keeps its lines.
  TextLayout layout_;
  Pass pass_;
  TextLayout previousLayout_;
  Pass previousPass_;
  // How far right of the block's left edge the window shows anything: its width, plus how far
  // the scrolling views around the block are scrolled.
  double visibleRight() const;
  std::optional<ThemeKey> inlinesTheme_;
  std::size_t firstShown_ = 0;
  double shownShift_ = 0;
  bool keepsCarets_ = false;
  // The caret positions scrollToCaret measured last: of units [from, from + size - 1) of `text`.
  struct ScrollSpan {
    Value::SharedText text;
    std::uint64_t metrics = 0;
    TextStyle style;
    std::size_t from = 0;
    std::vector<double> positions;
  };
  ScrollSpan scrollSpan_;
  // Code-point advances measured for scrollToCaret (to find how far one width reaches), for the
  // metrics and font they were measured in.
  struct Advances {
    std::uint64_t metrics = 0;
    TextStyle style;
    std::unordered_map<std::uint32_t, double> byCodePoint;
  };
  mutable Advances advances_;
};

}  // namespace murmurquill::platform::winui
