#include "platform/winui/TextElements.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/winui/ContentControls.h"
#include "platform/winui/Drawing.h"
#include "platform/winui/ElementSupport.h"
#include "platform/winui/HresultError.h"
#include "platform/winui/Hyperlink.h"
#include "platform/winui/TextEditing.h"

namespace murmurquill::platform::winui {

namespace {
const EnumInfo decorationsEnum{u"TextDecorations", {{u"None", 0}, {u"Underline", 1}, {u"Strikethrough", 2}}};
const EnumInfo trimmingEnum{u"TextTrimming",
                            {{u"None", 0}, {u"CharacterEllipsis", 1}, {u"WordEllipsis", 2}, {u"Clip", 3}}};
const EnumInfo stackingEnum{u"LineStackingStrategy",
                            {{u"MaxHeight", 0}, {u"BlockLineHeight", 1}, {u"BaselineToBaseline", 2}}};

// Words (with the spaces after them) of one paragraph.
std::vector<std::u16string> paragraphWords(std::u16string_view text) {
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

std::u16string withoutTrailingSpaces(std::u16string s) {
  while (!s.empty() && s.back() == u' ') s.pop_back();
  return s;
}

// The units an inline adds to the text; a run's text is read in place, not copied.
std::size_t plainLength(const Inline& item) {
  if (auto* run = dynamic_cast<const Run*>(&item)) return run->getValue(Run::TextProperty()).text().size();
  return item.plainText().size();
}

bool sameLook(const StyledSpan& a, const StyledSpan& b) {
  return !a.box && !b.box && a.font == b.font && a.underline == b.underline && a.strikethrough == b.strikethrough &&
         a.foreground == b.foreground;
}

// The look of `item` inside a container of look `outer`: what the inline sets of its own.
StyledSpan lookOf(const Inline& item, StyledSpan outer) {
  if (const double size = item.fontSize(); size > 0) outer.font.fontSize = size;
  if (const auto weight = item.fontWeight(); weight > 0) outer.font.fontWeight = weight;
  if (item.fontStyle() != FontStyle::Normal) outer.font.italic = true;
  if (auto family = item.fontFamily(); !family.empty()) outer.font.fontFamily = std::move(family);
  const auto decorations = static_cast<std::int32_t>(item.textDecorations());
  if (decorations & static_cast<std::int32_t>(TextDecorations::Underline)) outer.underline = true;
  if (decorations & static_cast<std::int32_t>(TextDecorations::Strikethrough)) outer.strikethrough = true;
  if (auto link = dynamic_cast<const Hyperlink*>(&item); link && link->underlineStyle() == UnderlineStyle::Single)
    outer.underline = true;
  if (auto brush = item.get<std::shared_ptr<Brush>>(Inline::ForegroundProperty())) outer.foreground = std::move(brush);
  return outer;
}

// The inlines' looks over the text, in order, neighbours of one look joined.
void collectLooks(const InlineCollection& items, const StyledSpan& outer, std::size_t& offset,
                  std::vector<StyledSpan>& out) {
  for (const auto& item : items) {
    StyledSpan look = lookOf(*item, outer);
    if (auto* host = dynamic_cast<const InlineUIContainer*>(item.get())) {
      // A box of its own, never joined with its neighbours.
      look.box = host->child() ? host->child()->desiredSize() : Size{};
      look.start = offset;
      look.length = 1;
      out.push_back(std::move(look));
      offset += 1;
      continue;
    }
    if (auto* span = dynamic_cast<const Span*>(item.get())) {
      collectLooks(span->inlines(), look, offset, out);
      continue;
    }
    const std::size_t length = plainLength(*item);
    if (length == 0) continue;
    if (!out.empty() && sameLook(out.back(), look) && out.back().start + out.back().length == offset) {
      out.back().length += length;
    } else {
      out.push_back(look);
      out.back().start = offset;
      out.back().length = length;
    }
    offset += length;
  }
}
}  // namespace

MQ_WINUI_PROPERTY(Inline, Foreground, brushOptions())
MQ_WINUI_PROPERTY(Inline, TextDecorations, dpOptions(ValueKind::Enum, TextDecorations::None).withEnum(&decorationsEnum))
const EnumInfo fontStyleEnum{u"FontStyle", {{u"Normal", 0}, {u"Oblique", 1}, {u"Italic", 2}}};
MQ_WINUI_PROPERTY(Inline, FontSize, dpOptions(ValueKind::Double, 0.0))
MQ_WINUI_PROPERTY(Inline, FontWeight, dpOptions(ValueKind::Int, std::int32_t{0}).withEnum(&fontWeightNames()))
MQ_WINUI_PROPERTY(Inline, FontStyle, dpOptions(ValueKind::Enum, FontStyle::Normal).withEnum(&fontStyleEnum))
MQ_WINUI_PROPERTY(Inline, FontFamily, dpOptions(ValueKind::String, std::u16string()))
MQ_WINUI_PROPERTY(Run, Text, dpOptions(ValueKind::String, std::u16string()))

const TypeInfo& Inline::staticType() noexcept {
  static const TypeInfo t(u"Inline", &DependencyObject::staticType(), nullptr,
                          {&ForegroundProperty(), &TextDecorationsProperty(), &FontSizeProperty(),
                           &FontWeightProperty(), &FontStyleProperty(), &FontFamilyProperty()});
  return t;
}
Inline::Inline() = default;

std::optional<Value> Inline::findResourceForReference(std::u16string_view key) const {
  if (auto scope = scope_.lock()) return scope->findResource(key);
  return std::nullopt;
}

const TypeInfo& Run::staticType() noexcept {
  static const TypeInfo t(u"Run", &Inline::staticType(), &makeObject<Run>, {&TextProperty()}, &TextProperty());
  return t;
}
Run::Run() = default;
Run::Run(std::u16string text) { setText(std::move(text)); }

const TypeInfo& LineBreak::staticType() noexcept {
  static const TypeInfo t(u"LineBreak", &Inline::staticType(), &makeObject<LineBreak>, {});
  return t;
}
LineBreak::LineBreak() = default;

const TypeInfo& InlineUIContainer::staticType() noexcept {
  static const TypeInfo t(u"InlineUIContainer", &Inline::staticType(), &makeObject<InlineUIContainer>, {});
  return t;
}
InlineUIContainer::InlineUIContainer() = default;
InlineUIContainer::InlineUIContainer(std::shared_ptr<UIElement> child) : child_(std::move(child)) {}

void InlineUIContainer::addContentItem(const std::shared_ptr<Object>& item) {
  auto element = std::dynamic_pointer_cast<UIElement>(item);
  if (!element) throw hresult_invalid_argument(u"An InlineUIContainer holds one element");
  if (child_) throw hresult_invalid_argument(u"An InlineUIContainer holds only one element");
  child_ = std::move(element);
}

MQ_WINUI_COLLECTION_TYPE(InlineCollection)

const TypeInfo& Span::staticType() noexcept {
  static const TypeInfo t(u"Span", &Inline::staticType(), &makeObject<Span>, {});
  return t;
}
Span::Span() = default;
std::u16string Span::plainText() const {
  std::u16string out;
  for (const auto& i : *inlines_) out += i->plainText();
  return out;
}

MQ_WINUI_PROPERTY(TextBlock, Text, dpOptions(ValueKind::String, std::u16string()))
MQ_WINUI_PROPERTY(TextBlock, Foreground, brushOptions().asInherited())
MQ_WINUI_PROPERTY(TextBlock, FontSize, dpOptions(ValueKind::Double, 14.0).asInherited())
MQ_WINUI_PROPERTY(TextBlock, FontWeight,
                  dpOptions(ValueKind::Int, std::int32_t{400}).withEnum(&fontWeightNames()).asInherited())
MQ_WINUI_PROPERTY(TextBlock, FontFamily, dpOptions(ValueKind::String, std::u16string(u"Segoe UI")).asInherited())
MQ_WINUI_PROPERTY(TextBlock, TextWrapping,
                  dpOptions(ValueKind::Enum, TextWrapping::NoWrap).withEnum(&textWrappingNames()))
MQ_WINUI_PROPERTY(TextBlock, TextTrimming, dpOptions(ValueKind::Enum, TextTrimming::None).withEnum(&trimmingEnum))
MQ_WINUI_PROPERTY(TextBlock, TextAlignment,
                  dpOptions(ValueKind::Enum, TextAlignment::Left).withEnum(&textAlignmentNames()))
MQ_WINUI_PROPERTY(TextBlock, TextDecorations,
                  dpOptions(ValueKind::Enum, TextDecorations::None).withEnum(&decorationsEnum))
MQ_WINUI_PROPERTY(TextBlock, LineHeight, dpOptions(ValueKind::Double, 0.0))
MQ_WINUI_PROPERTY(TextBlock, LineStackingStrategy,
                  dpOptions(ValueKind::Enum, LineStackingStrategy::MaxHeight).withEnum(&stackingEnum))
MQ_WINUI_PROPERTY(TextBlock, IsTextScaleFactorEnabled, dpOptions(ValueKind::Bool, true))
MQ_WINUI_PROPERTY(TextBlock, Padding, dpOptions(ValueKind::Thickness, Thickness{}))
MQ_WINUI_PROPERTY(TextBlock, MaxLines, dpOptions(ValueKind::Int, std::int32_t{0}))

const TypeInfo& TextBlock::staticType() noexcept {
  static const TypeInfo t(
      u"TextBlock", &FrameworkElement::staticType(), &makeObject<TextBlock>,
      {&TextProperty(), &ForegroundProperty(), &FontSizeProperty(), &FontWeightProperty(), &FontFamilyProperty(),
       &TextWrappingProperty(), &TextTrimmingProperty(), &TextAlignmentProperty(), &TextDecorationsProperty(),
       &LineHeightProperty(), &LineStackingStrategyProperty(), &IsTextScaleFactorEnabledProperty(), &PaddingProperty(),
       &MaxLinesProperty()});
  return t;
}

TextBlock::TextBlock() = default;
TextBlock::TextBlock(std::u16string text) { setText(std::move(text)); }

void TextBlock::setText(std::u16string t) { shareText(Value(std::move(t))); }

void TextBlock::shareText(const Value& text) {
  const auto shared = text.holds<std::u16string>() ? text : Value(std::u16string());
  inlines_->clear();
  if (!shared.text().empty()) {
    auto run = std::make_shared<Run>();
    run->setValue(Run::TextProperty(), shared);
    inlines_->append(std::move(run));
  }
  setValue(TextProperty(), shared);
  adoptHostedElements();
}

void TextBlock::addContentItem(const std::shared_ptr<Object>& item) {
  inlines_->addContentItem(item);
  inlinesChanged();
}

void TextBlock::inlinesChanged() {
  // One run: the block shares its text rather than holding a copy.
  if (inlines_->size() == 1)
    if (auto* run = dynamic_cast<const Run*>(inlines_->at(0).get())) {
      setValue(TextProperty(), run->getValue(Run::TextProperty()));
      adoptHostedElements();
      return;
    }
  std::u16string text;
  for (const auto& i : *inlines_) text += i->plainText();
  // The same text again as the block's own value (a rich block gathers its paragraphs at every
  // measure) changes nothing: a new value would move the layout revision and lay the window out
  // again at its next drawing. Without a value of its own the text is set, as it always was.
  const Value local = readLocalValue(TextProperty());
  if (local.empty() || local.text() != text) setValue(TextProperty(), std::move(text));
  adoptHostedElements();
}

namespace {
// The elements of the containers among `items` (and in their spans), with their offsets.
void collectHosted(const InlineCollection& items, std::size_t& offset,
                   std::vector<std::pair<std::shared_ptr<UIElement>, std::size_t>>& out) {
  for (const auto& item : items) {
    if (auto* span = dynamic_cast<const Span*>(item.get())) {
      collectHosted(span->inlines(), offset, out);
      continue;
    }
    if (auto* host = dynamic_cast<const InlineUIContainer*>(item.get()); host && host->child())
      out.emplace_back(host->child(), offset);
    offset += plainLength(*item);
  }
}

std::vector<std::pair<std::shared_ptr<UIElement>, std::size_t>> hostedElements(const InlineCollection& items) {
  std::vector<std::pair<std::shared_ptr<UIElement>, std::size_t>> out;
  std::size_t offset = 0;
  collectHosted(items, offset, out);
  return out;
}
}  // namespace

void TextBlock::adoptHostedElements() {
  const auto hosted = hostedElements(*inlines_);
  const auto& current = visualChildren();
  const bool same =
      hosted.size() == current.size() && std::equal(hosted.begin(), hosted.end(), current.begin(),
                                                    [](const auto& h, const auto& c) { return h.first == c; });
  if (same) return;
  clearVisualChildren();
  for (const auto& [element, offset] : hosted) appendVisualChild(element);
}

void TextBlock::arrangeHostedElements() {
  const auto padding = get<Thickness>(PaddingProperty());
  for (const auto& [element, offset] : hostedElements(*inlines_)) {
    const auto& starts = layout_.lineStarts;
    std::size_t line = 0;
    while (line + 1 < starts.size() && starts[line + 1] <= offset) ++line;
    const Size box = element->desiredSize();
    // A box that trimming or MaxLines cut away is given no room.
    if (starts.empty() || offset - starts[line] >= layout_.lines[line].size() ||
        layout_.lines[line][offset - starts[line]] != u'\uFFFC') {
      element->arrange({0, 0, 0, 0});
      continue;
    }
    const double x = padding.left + caretX(line, offset - starts[line]);
    const double y = padding.top + layout_.lineBaseline(line) - box.height;
    element->arrange({x, y, box.width, box.height});
  }
}

double TextBlock::baselineOffset() const {
  if (layout_.lines.empty()) return 0;
  return get<Thickness>(PaddingProperty()).top + layout_.lineBaseline(0);
}

// --- layout -----------------------------------------------------------------------------------

TextStyle TextBlock::textStyle() const {
  return {get<std::u16string>(FontFamilyProperty()), get<double>(FontSizeProperty()),
          get<std::int32_t>(FontWeightProperty())};
}

Size TextBlock::measureOverride(Size available) {
  // Hosted elements first: their sizes are the sizes of their boxes in the lines.
  const auto padding = get<Thickness>(PaddingProperty());
  const double inner = std::max(0.0, available.width - padding.left - padding.right);
  for (const auto& child : visualChildren()) child->measure({inner, inf});
  return layoutText(available);
}

Size TextBlock::arrangeOverride(Size finalSize) {
  // Text wraps at the width it was given, which may differ from the one it was measured at.
  layoutText(finalSize);
  arrangeHostedElements();
  return finalSize;
}

std::vector<StyledSpan> TextBlock::inlineLooks() const {
  StyledSpan base;
  base.font = textStyle();
  const auto decorations = static_cast<std::int32_t>(textDecorations());
  base.underline = decorations & static_cast<std::int32_t>(TextDecorations::Underline);
  base.strikethrough = decorations & static_cast<std::int32_t>(TextDecorations::Strikethrough);
  std::vector<StyledSpan> looks;
  std::size_t offset = 0;
  collectLooks(*inlines_, base, offset, looks);
  // Text that no inline holds (set as Text alone) is in the block's look.
  if (const std::size_t size = getValue(TextProperty()).text().size(); offset < size) {
    base.start = offset;
    base.length = size - offset;
    looks.push_back(base);
  }
  return looks;
}

namespace {
void refreshInlines(const InlineCollection& items, const std::shared_ptr<const FrameworkElement>& block, bool all) {
  for (const auto& item : items) {
    if (all || item->resourceScope() != block.get()) {
      item->setResourceScope(block);
      item->refreshResourceReferences();
    }
    if (auto* span = dynamic_cast<const Span*>(item.get())) refreshInlines(span->inlines(), block, all);
  }
}
}  // namespace

void TextBlock::refreshInlineResources() {
  const auto theme = themeKey();
  const bool all = inlinesTheme_ != theme;
  inlinesTheme_ = theme;
  refreshInlines(*inlines_, std::static_pointer_cast<const FrameworkElement>(shared_from_this()), all);
}

namespace {

// Text up to this many units is broken into lines by measuring each candidate line as a whole
// (kerning and shaping included). Longer text is broken by adding up the advances of its code
// points, each measured once per pass, so that a pass costs in proportion to the text and not
// to the text times the length of its lines; lines that do not wrap keep only what the box's
// width shows.
constexpr std::size_t kWholeLineMeasureLimit = 4096;

bool isHighUnit(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowUnit(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

StyledSpan lookOfOneUnit(const StyledSpan& look, std::size_t units) {
  StyledSpan one;
  one.length = units;
  one.font = look.font;
  return one;
}

// The advances of single code points in the looks over a text, each measured once.
class CodePointAdvances {
 public:
  CodePointAdvances(const TextMetrics& metrics, const TextStyle& base, const std::vector<StyledSpan>& looks)
      : metrics_(metrics), looks_(looks) {
    fonts_.push_back(base);
  }

  // The advance of the code point at `at`; `units` is set to the units it takes (1 or 2).
  double at(std::u16string_view text, std::size_t at, std::size_t& units) {
    units = isHighUnit(text[at]) && at + 1 < text.size() && isLowUnit(text[at + 1]) ? 2 : 1;
    const StyledSpan* look = lookAt(at);
    if (look && look->box) return look->box->width;
    const std::size_t font = look ? fontIndex(look->font) : 0;
    const std::u16string_view unit = text.substr(at, units);
    const std::uint32_t code =
        units == 2 ? 0x10000u + ((unit[0] - 0xD800u) << 10) + (unit[1] - 0xDC00u) : static_cast<std::uint32_t>(unit[0]);
    if (font == 0 && code < ascii_.size()) {
      if (ascii_[code] < 0) ascii_[code] = metrics_.width(unit, fonts_[0]);
      return ascii_[code];
    }
    const std::uint64_t key = (static_cast<std::uint64_t>(font) << 32) | code;
    if (auto it = others_.find(key); it != others_.end()) return it->second;
    const double width =
        look ? metrics_.styledWidth(unit, {lookOfOneUnit(*look, units)}) : metrics_.width(unit, fonts_[0]);
    others_.emplace(key, width);
    return width;
  }

 private:
  const StyledSpan* lookAt(std::size_t at) {
    if (looks_.empty()) return nullptr;
    if (cursor_ >= looks_.size() || looks_[cursor_].start > at) cursor_ = 0;
    while (cursor_ + 1 < looks_.size() && looks_[cursor_].start + looks_[cursor_].length <= at) ++cursor_;
    return &looks_[cursor_];
  }
  std::size_t fontIndex(const TextStyle& font) {
    for (std::size_t i = 0; i < fonts_.size(); ++i)
      if (fonts_[i] == font) return i;
    fonts_.push_back(font);
    return fonts_.size() - 1;
  }

  const TextMetrics& metrics_;
  const std::vector<StyledSpan>& looks_;
  std::size_t cursor_ = 0;
  std::vector<TextStyle> fonts_;
  std::array<double, 128> ascii_ = [] {
    std::array<double, 128> a{};
    a.fill(-1);
    return a;
  }();
  std::unordered_map<std::uint64_t, double> others_;
};

// Breaks the paragraph [from, to) of `content` into lines no wider than `maxWidth` by adding up
// advances: at the last blank that fits (the blanks stay with the line before but are not
// shown), or inside a word longer than the line where it stops fitting. Stops once the layout
// holds `enough` lines.
void breakByAdvances(std::u16string_view content, std::size_t from, std::size_t to, double maxWidth,
                     CodePointAdvances& advances, TextLayout& layout, double& breaksHoldBelow, std::size_t enough) {
  const auto emit = [&](std::size_t start, std::size_t end, double width) {
    layout.lines.emplace_back(content.substr(start, end - start));
    layout.lineStarts.push_back(start);
    layout.lineWidths.push_back(width);
  };
  std::size_t lineStart = from, shownEnd = from, breakAt = std::u16string_view::npos, breakShownEnd = from;
  double width = 0, shownWidth = 0, breakShownWidth = 0;
  std::size_t i = from;
  while (i < to) {
    std::size_t units = 1;
    const double advance = advances.at(content, i, units);
    if (content[i] == u' ') {
      width += advance;
      i += units;
      breakAt = i;
      breakShownEnd = shownEnd;
      breakShownWidth = shownWidth;
      continue;
    }
    if (i > lineStart && width + advance > maxWidth) {
      if (layout.lines.size() >= enough) return;
      breaksHoldBelow = std::min(breaksHoldBelow, width + advance);
      if (breakAt != std::u16string_view::npos) {
        emit(lineStart, breakShownEnd, breakShownWidth);
        lineStart = breakAt;
        // The word begun before the break moves to the new line.
        width = 0;
        for (std::size_t k = lineStart; k < i;) {
          std::size_t n = 1;
          width += advances.at(content, k, n);
          k += n;
        }
        shownEnd = i;
        shownWidth = width;
      } else {
        emit(lineStart, i, shownWidth);
        lineStart = shownEnd = i;
        width = shownWidth = 0;
      }
      breakAt = std::u16string_view::npos;
      continue;
    }
    width += advance;
    i += units;
    shownEnd = i;
    shownWidth = width;
  }
  emit(lineStart, std::max(lineStart, shownEnd), shownWidth);
}

// The line [from, to) of `content` unbroken. It keeps only as far as can be seen of it (up to and
// including the code point that crosses `shownRight`); where `maxWidth` is unbounded its width
// is still that of the whole line, so that a scrolling view knows how far it extends.
// Returns whether the line was cut.
bool unbrokenByAdvances(std::u16string_view content, std::size_t from, std::size_t to, double maxWidth,
                        double shownRight, CodePointAdvances& advances, TextLayout& layout) {
  const double limit = std::min(maxWidth, shownRight);
  double width = 0;
  std::size_t i = from;
  while (i < to && width <= limit) {
    std::size_t units = 1;
    width += advances.at(content, i, units);
    i += units;
  }
  layout.lines.emplace_back(content.substr(from, i - from));
  layout.lineStarts.push_back(from);
  if (!std::isfinite(maxWidth))
    while (i < to) {
      std::size_t units = 1;
      width += advances.at(content, i, units);
      i += units;
    }
  layout.lineWidths.push_back(width);
  return layout.lines.back().size() < to - from;
}

}  // namespace

bool TextBlock::Pass::serves(const LayoutInputs& next) const {
  if (!inputs) return false;
  if (*inputs == next) return true;
  LayoutInputs sameWidth = next;
  sameWidth.width = inputs->width;
  if (!(*inputs == sameWidth) || next.trimming != TextTrimming::None) return false;
  // Unwrapped lines do not depend on the width, except where only what could be seen of them
  // was kept: then a narrower width is served too.
  if (next.wrapping == TextWrapping::NoWrap || !std::isfinite(next.width) || !std::isfinite(inputs->width))
    return next.wrapping == TextWrapping::NoWrap && (!visibleSpans || next.width <= inputs->width);
  // Wrapped lines hold between the widest of them and the width at which one would take more
  // (the layout pass rounds a measured width to whole pixels when it arranges).
  return byAdvances && next.maxLines == 0 && size.width - next.padding.left - next.padding.right <= next.width &&
         next.width < breaksHoldBelow;
}

double TextBlock::visibleRight() const {
  const auto root = xamlRoot();
  if (!root) return inf;
  double right = root->size().width;
  for (auto at = visualParent(); at; at = at->visualParent())
    if (auto* viewer = dynamic_cast<const ScrollViewer*>(at.get())) right += viewer->horizontalOffset();
  return right;
}

Size TextBlock::layoutText(Size available) {
  refreshInlineResources();
  const auto style = textStyle();
  const auto& metrics = currentTextMetrics();
  const auto padding = get<Thickness>(TextBlock::PaddingProperty());
  const double maxWidth = std::max(0.0, available.width - padding.left - padding.right);
  const double lineHeightValue = get<double>(TextBlock::LineHeightProperty());
  const auto wrapping = get<TextWrapping>(TextBlock::TextWrappingProperty());
  const bool wrap = wrapping != TextWrapping::NoWrap;
  const auto trimming = get<TextTrimming>(TextBlock::TextTrimmingProperty());
  const auto maxLines = get<std::int32_t>(TextBlock::MaxLinesProperty());
  const Value textValue = getValue(TextProperty());
  LayoutInputs inputs{textValue.sharedText(),
                      inlineLooks(),
                      style,
                      maxWidth,
                      0,
                      padding,
                      lineHeightValue,
                      wrap ? std::size_t{0} : std::min(firstShown_, textValue.text().size()),
                      keepsCarets_,
                      wrapping,
                      trimming,
                      maxLines,
                      textDecorations() == TextDecorations::Underline,
                      metrics.identity()};
  const std::u16string_view content = textValue.text();
  const bool byAdvances = content.size() > kWholeLineMeasureLimit;
  // Text scrolled sideways shows as far again right as it is moved left.
  if (byAdvances && (!wrap || !std::isfinite(maxWidth)))
    inputs.visibleRight = visibleRight() + (wrap ? 0.0 : shownShift_);
  if (pass_.serves(inputs)) return pass_.size;
  std::swap(layout_, previousLayout_);
  std::swap(pass_, previousPass_);
  if (pass_.serves(inputs)) return pass_.size;
  // A pass over another text serves nothing any more: it lets that text go before the new lines
  // are made, not after. A long text's lines are a copy of it; made beside the old ones, the heap
  // would grow to hold both at once and keep that size.
  if (previousPass_.inputs && previousPass_.inputs->text != inputs.text) {
    previousPass_ = {};
    previousLayout_ = {};
  }
  TextLayout layout;
  layout.spans = inputs.looks;
  // Text in the block's one look (underlined throughout or not) is laid out and drawn as plain
  // lines; only inlines of their own look need the spans.
  const bool oneLook = std::all_of(layout.spans.begin(), layout.spans.end(), [&](const StyledSpan& s) {
    return !s.box && s.font == style && !s.strikethrough && !s.foreground &&
           s.underline == layout.spans.front().underline;
  });
  if (oneLook) {
    layout.underline =
        layout.spans.empty() ? textDecorations() == TextDecorations::Underline : layout.spans.front().underline;
    layout.spans.clear();
  }
  double lineHeight = lineHeightValue > 0 ? lineHeightValue : metrics.lineHeight(style);
  if (lineHeightValue <= 0)
    for (const auto& span : layout.spans) lineHeight = std::max(lineHeight, metrics.lineHeight(span.font));
  layout.lineHeight = lineHeight;
  // The advance of `shown` when it begins at `from` in the text.
  const auto measure = [&](std::size_t from, std::u16string_view shown) {
    if (layout.spans.empty()) return metrics.width(shown, style);
    return metrics.styledWidth(shown, spansWithin(layout.spans, from, shown.size()));
  };
  CodePointAdvances advances(metrics, style, layout.spans);
  bool visibleSpans = false;
  double breaksHoldBelow = inf;
  // With MaxLines, one line more than it shows tells that the text was cut: no more is laid out.
  const std::size_t enough =
      maxLines > 0 ? static_cast<std::size_t>(maxLines) + 1 : std::numeric_limits<std::size_t>::max();
  // Unwrapped text scrolled sideways starts where it is shown from.
  std::size_t start = inputs.firstShown;
  while (layout.lines.size() < enough) {
    const auto found = content.find(u'\n', start);
    const std::size_t end = found == std::u16string_view::npos ? content.size() : found;
    const std::u16string_view paragraph = content.substr(start, end - start);
    if (byAdvances) {
      if (wrap && std::isfinite(maxWidth))
        breakByAdvances(content, start, end, maxWidth, advances, layout, breaksHoldBelow, enough);
      else if (unbrokenByAdvances(content, start, end, maxWidth, inputs.visibleRight - padding.left, advances, layout))
        visibleSpans = true;
    } else if (!wrap || !std::isfinite(maxWidth)) {
      layout.lines.emplace_back(paragraph);
      layout.lineStarts.push_back(start);
    } else {
      std::u16string line;
      std::size_t lineStart = start;
      for (auto& w : paragraphWords(paragraph)) {
        if (!line.empty() && measure(lineStart, withoutTrailingSpaces(line + w)) > maxWidth) {
          layout.lines.push_back(withoutTrailingSpaces(line));
          layout.lineStarts.push_back(lineStart);
          lineStart += line.size();
          line.clear();
        }
        // A word longer than the line is broken where it stops fitting.
        while (line.empty() && measure(lineStart, withoutTrailingSpaces(w)) > maxWidth && w.size() > 1) {
          std::size_t fit = 1;
          while (fit < w.size() && measure(lineStart, std::u16string_view(w).substr(0, fit + 1)) <= maxWidth) ++fit;
          layout.lines.push_back(w.substr(0, fit));
          layout.lineStarts.push_back(lineStart);
          lineStart += fit;
          w.erase(0, fit);
        }
        line += w;
      }
      layout.lines.push_back(withoutTrailingSpaces(line));
      layout.lineStarts.push_back(lineStart);
    }
    if (found == std::u16string_view::npos) break;
    start = end + 1;
  }
  if (maxLines > 0 && layout.lines.size() > static_cast<std::size_t>(maxLines)) {
    layout.lines.resize(static_cast<std::size_t>(maxLines));
    layout.lineStarts.resize(static_cast<std::size_t>(maxLines));
    if (byAdvances) layout.lineWidths.resize(static_cast<std::size_t>(maxLines));
    layout.trimmed = trimming != TextTrimming::None;
    if (trimming != TextTrimming::None) {
      layout.lines.back() += u"\u2026";
      if (byAdvances) layout.lineWidths.back() = measure(layout.lineStarts.back(), layout.lines.back());
    }
  }
  if (trimming != TextTrimming::None && std::isfinite(maxWidth)) {
    for (std::size_t i = 0; i < layout.lines.size(); ++i) {
      auto& line = layout.lines[i];
      const std::size_t from = layout.lineStarts[i];
      if (byAdvances ? layout.lineWidths[i] <= maxWidth : measure(from, line) <= maxWidth) continue;
      layout.trimmed = true;
      std::u16string cut = line;
      if (!cut.empty() && cut.back() == u'\u2026') cut.pop_back();
      while (!cut.empty() && measure(from, cut + u"\u2026") > maxWidth) cut.pop_back();
      line = withoutTrailingSpaces(cut) + u"\u2026";
      if (byAdvances) layout.lineWidths[i] = measure(from, line);
    }
  }
  if (!byAdvances)
    for (std::size_t i = 0; i < layout.lines.size(); ++i)
      layout.lineWidths.push_back(measure(layout.lineStarts[i], layout.lines[i]));
  if (keepsCarets_ && layout.spans.empty())
    for (const auto& line : layout.lines) layout.caretPositions.push_back(metrics.caretPositions(line, style));
  double width = 0;
  for (const double w : layout.lineWidths) width = std::max(width, w);
  // The baseline within a line of text: the block's font centred in the line's height.
  layout.baseline = (lineHeight - metrics.lineHeight(style)) / 2 + metrics.ascent(style);
  if (std::any_of(layout.spans.begin(), layout.spans.end(), [](const StyledSpan& s) { return s.box.has_value(); })) {
    // An element taller than the text above the baseline raises its line by the difference.
    bool any = false;
    std::vector<double> rises;
    for (std::size_t i = 0; i < layout.lines.size(); ++i) {
      double tallest = 0;
      for (const auto& span : layout.lineSpans(i))
        if (span.box && span.start < layout.lines[i].size()) tallest = std::max(tallest, span.box->height);
      rises.push_back(std::max(0.0, tallest - layout.baseline));
      any = any || rises.back() > 0;
    }
    if (any) layout.lineRises = std::move(rises);
  }
  layout_ = std::move(layout);
  pass_.inputs = std::move(inputs);
  pass_.visibleSpans = visibleSpans;
  pass_.byAdvances = byAdvances;
  pass_.breaksHoldBelow = breaksHoldBelow;
  pass_.size = {width + padding.left + padding.right, layout_.height() + padding.top + padding.bottom};
  return pass_.size;
}

// --- positions --------------------------------------------------------------------------------

namespace {
// Finds `target` among `items` (and their spans), adding the length of everything before it.
bool offsetOf(const InlineCollection& items, const Inline& target, std::size_t& offset) {
  for (const auto& item : items) {
    if (item.get() == &target) return true;
    if (auto* span = dynamic_cast<Span*>(item.get())) {
      if (offsetOf(span->inlines(), target, offset)) return true;
      continue;
    }
    offset += plainLength(*item);
  }
  return false;
}
}  // namespace

std::optional<TextPointer> TextBlock::contentStart(const Inline& item) const {
  std::size_t offset = 0;
  if (!offsetOf(*inlines_, item, offset)) return std::nullopt;
  return TextPointer(std::static_pointer_cast<const TextBlock>(shared_from_this()), offset);
}

Rect TextBlock::characterRect(std::size_t offset, LogicalDirection direction) const {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto& starts = layout_.lineStarts;
  if (starts.empty() || starts.size() != layout_.lines.size()) return {nan, nan, nan, nan};
  // The character the box borders: the one after the position, or the one before it.
  const std::size_t character = direction == LogicalDirection::Backward && offset > 0 ? offset - 1 : offset;
  std::size_t line = 0;
  while (line + 1 < starts.size() && starts[line + 1] <= character) ++line;
  const std::u16string& shown = layout_.lines[line];
  const std::size_t into = offset > starts[line] ? std::min(offset - starts[line], shown.size()) : 0;
  const auto padding = get<Thickness>(PaddingProperty());
  return {padding.left + caretX(line, into), padding.top + layout_.lineTop(line), 0,
          layout_.lineHeight + layout_.lineRise(line)};
}

double TextBlock::caretX(std::size_t line, std::size_t into) const {
  const std::u16string_view shown = layout_.lines[line];
  if (line < layout_.caretPositions.size() && !layout_.caretPositions[line].empty())
    return layout_.caretPositions[line][std::min(into, layout_.caretPositions[line].size() - 1)] - shownShift_;
  const auto& metrics = currentTextMetrics();
  if (layout_.spans.empty()) return metrics.width(shown.substr(0, into), textStyle()) - shownShift_;
  return metrics.styledCaretX(shown, layout_.lineSpans(line), into) - shownShift_;
}

std::optional<std::size_t> TextBlock::characterAt(Point local) const {
  const auto& starts = layout_.lineStarts;
  if (starts.empty() || starts.size() != layout_.lines.size() || layout_.lineHeight <= 0) return std::nullopt;
  const auto padding = get<Thickness>(PaddingProperty());
  const double y = local.y - padding.top, x = local.x - padding.left;
  if (y < 0 || x < 0) return std::nullopt;
  const auto at = layout_.lineAt(y);
  if (!at) return std::nullopt;
  const std::size_t line = *at;
  const std::size_t size = layout_.lines[line].size();
  double left = caretX(line, 0);
  for (std::size_t i = 0; i < size; ++i) {
    const double right = caretX(line, i + 1);
    if (x >= left && x < right) return std::min(starts[line] + i, text().size() - 1);
    left = right;
  }
  return std::nullopt;
}

std::size_t TextBlock::caretPositionAt(Point local) const {
  const auto& starts = layout_.lineStarts;
  if (starts.empty() || starts.size() != layout_.lines.size()) return 0;
  const auto padding = get<Thickness>(PaddingProperty());
  const double y = local.y - padding.top, x = local.x - padding.left;
  std::size_t line = 0;
  if (layout_.lineHeight > 0 && y > 0) line = layout_.lineAt(y).value_or(layout_.lines.size() - 1);
  const std::size_t size = layout_.lines[line].size();
  if (line < layout_.caretPositions.size() && layout_.caretPositions[line].size() == size + 1) {
    // Kept positions need not grow left to right (right-to-left runs): the nearest, the first of
    // equals (a cluster's start).
    const auto& positions = layout_.caretPositions[line];
    std::size_t nearest = 0;
    for (std::size_t i = 1; i <= size; ++i)
      if (std::abs(positions[i] - shownShift_ - x) < std::abs(positions[nearest] - shownShift_ - x)) nearest = i;
    return std::min(starts[line] + nearest, getValue(TextProperty()).text().size());
  }
  // The first position at or right of x (the caret's distance grows with the position), then
  // the nearer of it and the one before: a handful of measures for a line of any length.
  std::size_t low = 0, high = size;
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    if (caretX(line, middle) < x) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  std::size_t into = low;
  // Left of x throughout (past the line's end): the end; else the nearer of low and the one before.
  if (low > 0 && caretX(line, low) >= x && x - caretX(line, low - 1) < caretX(line, low) - x) into = low - 1;
  // The ellipsis of trimmed text is no position of the text (read in place: a box's text may be
  // megabytes).
  return std::min(starts[line] + into, getValue(TextProperty()).text().size());
}

double TextBlock::codePointAdvance(std::u16string_view text, std::size_t at, std::size_t& units) const {
  units = isHighUnit(text[at]) && at + 1 < text.size() && isLowUnit(text[at + 1]) ? 2 : 1;
  const auto& metrics = currentTextMetrics();
  const TextStyle& style = advances_.style;
  const std::u16string_view unit = text.substr(at, units);
  const std::uint32_t code =
      units == 2 ? 0x10000u + ((unit[0] - 0xD800u) << 10) + (unit[1] - 0xDC00u) : static_cast<std::uint32_t>(unit[0]);
  if (auto it = advances_.byCodePoint.find(code); it != advances_.byCodePoint.end()) return it->second;
  const double width = metrics.width(unit, style);
  advances_.byCodePoint.emplace(code, width);
  return width;
}

void TextBlock::scrollToCaret(std::size_t caret, double width) {
  const Value textValue = getValue(TextProperty());
  const std::u16string_view text = textValue.text();
  caret = std::min(caret, text.size());
  const auto& metrics = currentTextMetrics();
  TextStyle style = textStyle();
  if (advances_.metrics != metrics.identity() || !(advances_.style == style))
    advances_ = {metrics.identity(), style, {}};
  // The caret is a pixel wide: it stands inside the room when its left edge is a pixel short of
  // the right.
  const double room = std::max(0.0, width - 1);
  const double margin = std::min(scrollMargin, room / 4);
  // The caret's line. A long text is never searched whole: its start is looked for only as far
  // back as the layout's start, and its end as far as one width reaches.
  const bool whole = text.size() <= kWholeLineMeasureLimit;
  std::size_t lineStart = 0;
  if (whole) {
    const auto found = caret == 0 ? std::u16string_view::npos : text.rfind(u'\n', caret - 1);
    lineStart = found == std::u16string_view::npos ? 0 : found + 1;
  }
  const auto back = [&](std::size_t at) {
    return at >= 2 && isLowUnit(text[at - 1]) && isHighUnit(text[at - 2]) ? at - 2 : at - 1;
  };
  // From `at` back by code-point advances until `reach` pixels are covered, never past the line's
  // start: where a layout start shows that much of the text before `at`.
  const auto backBy = [&](std::size_t at, double reach) {
    double used = 0;
    while (at > lineStart && text[at - 1] != u'\n' && used < reach) {
      std::size_t units = 1;
      const std::size_t previous = back(at);
      used += codePointAdvance(text, previous, units);
      at = previous;
    }
    if (at == 0) return std::size_t{0};
    ClusterBoundaries boundaries(text);
    return static_cast<std::size_t>(boundaries.atOrBefore(static_cast<std::int32_t>(at)));
  };
  // The layout starts near the view's left edge, so that what is drawn is measured from where
  // it is drawn (a line measured from far left drifts from its drawing at another scale), and a
  // long text lays out only what shows. The start stays while the caret is on its line and near
  // it; else it starts anew a width before the caret.
  std::size_t from = firstShown_;
  double shift = shownShift_;
  constexpr std::size_t anchorReach = 1024;
  bool anew = false;
  if (from > caret || from < lineStart || caret - from > anchorReach ||
      text.substr(from, caret - from).find(u'\n') != std::u16string_view::npos) {
    from = backBy(caret, room);
    anew = true;
  }
  // The caret positions of [from, to): the whole line of a short text, a width past the caret of a
  // long one.
  std::size_t lineEnd = text.size();
  std::size_t to = caret;
  {
    double used = 0;
    while (to < text.size() && text[to] != u'\n' && (whole || used <= room * 2)) {
      std::size_t units = 1;
      if (!whole) used += codePointAdvance(text, to, units);
      to += units;
    }
    to = std::min(to, text.size());
    if (to == text.size() || text[to] == u'\n') lineEnd = to;
  }
  const auto measureSpan = [&](std::size_t a, std::size_t b) {
    if (scrollSpan_.text == textValue.sharedText() && scrollSpan_.metrics == metrics.identity() &&
        scrollSpan_.style == style && scrollSpan_.from == a && scrollSpan_.positions.size() == b - a + 1)
      return;
    scrollSpan_ = {textValue.sharedText(), metrics.identity(), style, a,
                   metrics.caretPositions(text.substr(a, b - a), style)};
  };
  measureSpan(from, to);
  const auto x = [&](std::size_t at) { return scrollSpan_.positions[at - scrollSpan_.from]; };
  double cx = x(caret);
  if (anew) shift = std::max(0.0, cx - room + margin);
  // Past an edge: in to the margin.
  if (cx < shift) shift = cx - margin;
  if (cx > shift + room) shift = cx - room + margin;
  // Never past the line's right end...
  if (lineEnd == to) {
    const auto& positions = scrollSpan_.positions;
    const double right = *std::max_element(positions.begin(), positions.end());
    shift = std::min(shift, std::max(0.0, right - room));
  }
  // ...nor its left: text hidden before a long text's start is brought in to fill the room.
  for (int tries = 0; shift < 0 && from > lineStart && text[from - 1] != u'\n' && tries < 4; ++tries) {
    const std::size_t earlier = backBy(from, room - shift);
    if (earlier >= from) break;
    const std::size_t old = from;
    measureSpan(earlier, to);
    from = earlier;
    shift += x(old);
    cx = x(caret);
  }
  if (from == lineStart || (from > 0 && text[from - 1] == u'\n')) shift = std::max(shift, 0.0);
  // The layout start follows the view: what lies a width or more left of it is laid out no more.
  if (shift > room) {
    ClusterBoundaries boundaries(text);
    std::size_t later = from;
    for (std::size_t at = from; at < caret && x(at) <= shift - margin;) {
      later = at;
      at = static_cast<std::size_t>(boundaries.after(static_cast<std::int32_t>(at)));
    }
    if (later > from) {
      shift -= x(later);
      from = later;
      measureSpan(from, to);
      cx = x(caret);
    }
  }
  // Whole pixels keep the glyphs as crisp as unscrolled text, the caret still inside.
  shift = std::round(shift);
  if (cx - shift > room) shift = std::ceil(cx - room);
  if (cx < shift) shift = std::floor(cx);
  firstShown_ = from;
  shownShift_ = shift;
}

TextPointer TextPointer::positionAtOffset(std::ptrdiff_t units) const {
  auto block = block_.lock();
  const std::size_t length = block ? block->text().size() : 0;
  std::ptrdiff_t next = static_cast<std::ptrdiff_t>(offset_) + units;
  next = std::clamp<std::ptrdiff_t>(next, 0, static_cast<std::ptrdiff_t>(length));
  return TextPointer(block_, static_cast<std::size_t>(next));
}

Rect TextPointer::characterRect(LogicalDirection direction) const {
  if (auto block = block_.lock()) return block->characterRect(offset_, direction);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  return {nan, nan, nan, nan};
}

// --- drawing ----------------------------------------------------------------------------------

void TextBlock::draw(DrawingContext& context) const {
  auto padding = get<Thickness>(PaddingProperty());
  padding.left -= shownShift_;
  context.drawTextLines(layout_, textStyle(), foreground(), padding, layout_.underline);
}

}  // namespace murmurquill::platform::winui
