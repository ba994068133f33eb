/*
 * Implements the shapes, images, progress controls and text boxes, with the properties and type
 * records that make them known to the property system. Property changes reach a control through
 * static callbacks, which update named parts of its template. A TextBox keeps its text in a
 * property and shows it through an inner block that draws the selection and caret. Keyboard
 * composition and pointer drags both end in the box's text, caret and selection, from which that
 * block is redrawn. Shapes and pictures are measured and painted directly at the end.
 */
#include "platform/winui/Shapes.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/winui/AppPackage.h"
#include "platform/winui/Composition.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/Drawing.h"
#include "platform/winui/InputControls.h"
#include "platform/winui/ElementSupport.h"
#include "platform/winui/Panels.h"
#include "platform/winui/PointerCapture.h"
#include "platform/winui/TextEditing.h"
#include "platform/winui/TextElements.h"

#include "platform/winui/VisualStateManager.h"
#include "platform/winui/SoftwareBitmapSource.h"

namespace murmurquill::platform::winui {

namespace {
// Pairs the names with the numbers stored in the property. The default given at registration is
// one of these numbers, so changing them here changes what the default means.
const EnumInfo liveSettingEnum{u"AutomationLiveSetting", {{u"Off", 0}, {u"Polite", 1}, {u"Assertive", 2}}};
const EnumInfo accessibilityViewEnum{u"AccessibilityView", {{u"Raw", 0}, {u"Control", 1}, {u"Content", 2}}};
// Shared by Image and ImageIcon, so both accept objects of type ImageSource only.
DependencyProperty::Options imageSource() {
  return dpOptions(ValueKind::Object).withObjectType(&ImageSource::staticType());
}
}  // namespace

// Each entry gives the owner, the name and the options: kind of value, default and, for some, a
// callback on change. The four ProgressBar properties share one callback because the fill depends
// on all of them. TextBox refreshes its block on changes of text, line breaks, wrapping and
// alignment; IsReadOnly has no callback because takesEdits reads it each time.
MQ_WINUI_PROPERTY(Shape, Fill, brushOptions())
MQ_WINUI_PROPERTY(Shape, Stroke, brushOptions())
MQ_WINUI_PROPERTY(Shape, StrokeThickness, dpOptions(ValueKind::Double, 1.0))
MQ_WINUI_PROPERTY(Rectangle, RadiusX, dpOptions(ValueKind::Double, 0.0))
MQ_WINUI_PROPERTY(Rectangle, RadiusY, dpOptions(ValueKind::Double, 0.0))
MQ_WINUI_PROPERTY(Path, Data, dpOptions(ValueKind::String, std::u16string()))
MQ_WINUI_PROPERTY(Image, Source, imageSource())
MQ_WINUI_PROPERTY(Image, Stretch, dpOptions(ValueKind::Enum, Stretch::Uniform).withEnum(&stretchNames()))
MQ_WINUI_PROPERTY(Image, NineGrid, dpOptions(ValueKind::Thickness, Thickness{}))
MQ_WINUI_PROPERTY(IconElement, Foreground, brushOptions().asInherited())
MQ_WINUI_PROPERTY(ImageIcon, Source, imageSource())
MQ_WINUI_PROPERTY(ProgressRing, IsActive, dpOptions(ValueKind::Bool, true))
MQ_WINUI_PROPERTY(ProgressBar, Value, dpOptions(ValueKind::Double, 0.0).withChanged(&ProgressBar::rangeChanged))
MQ_WINUI_PROPERTY(ProgressBar, Minimum, dpOptions(ValueKind::Double, 0.0).withChanged(&ProgressBar::rangeChanged))
MQ_WINUI_PROPERTY(ProgressBar, Maximum, dpOptions(ValueKind::Double, 100.0).withChanged(&ProgressBar::rangeChanged))
MQ_WINUI_PROPERTY(ProgressBar, IsIndeterminate,
                  dpOptions(ValueKind::Bool, false).withChanged(&ProgressBar::rangeChanged))
MQ_WINUI_PROPERTY(TextBox, Text,
                  dpOptions(ValueKind::String, std::u16string()).withChanged(&TextBox::textChangedCallback))
MQ_WINUI_PROPERTY(TextBox, PlaceholderText, dpOptions(ValueKind::String, std::u16string()))
MQ_WINUI_PROPERTY(TextBox, IsReadOnly, dpOptions(ValueKind::Bool, false))
MQ_WINUI_PROPERTY(TextBox, AcceptsReturn, dpOptions(ValueKind::Bool, false).withChanged(&TextBox::shownLookChanged))
MQ_WINUI_PROPERTY(TextBox, TextWrapping,
                  dpOptions(ValueKind::Enum, TextWrapping::NoWrap)
                      .withEnum(&textWrappingNames())
                      .withChanged(&TextBox::shownLookChanged))
MQ_WINUI_PROPERTY(TextBox, TextAlignment,
                  dpOptions(ValueKind::Enum, TextAlignment::Left)
                      .withEnum(&textAlignmentNames())
                      .withChanged(&TextBox::shownLookChanged))
MQ_WINUI_PROPERTY(TextBox, SelectionHighlightColor, brushOptions())
MQ_WINUI_PROPERTY(TextBox, Header, headerOptions<TextBox>())
MQ_WINUI_PROPERTY(TextBox, MaxLength, dpOptions(ValueKind::Int, std::int32_t{0}))
MQ_WINUI_PROPERTY(TextBox, InputScope, dpOptions(ValueKind::Object).withObjectType(&InputScope::staticType()))
MQ_WINUI_PROPERTY(RichEditBox, PlaceholderText, dpOptions(ValueKind::String, std::u16string()))
MQ_WINUI_PROPERTY(RichEditBox, IsReadOnly, dpOptions(ValueKind::Bool, false))
MQ_WINUI_PROPERTY(RichEditBox, AcceptsReturn, dpOptions(ValueKind::Bool, false))
MQ_WINUI_PROPERTY(RichEditBox, TextWrapping,
                  dpOptions(ValueKind::Enum, TextWrapping::NoWrap).withEnum(&textWrappingNames()))
MQ_WINUI_PROPERTY(RichEditBox, SelectionHighlightColor, brushOptions())
// What readers are told of an element places nothing: a change is published after the next
// drawing without laying the window out.
MQ_WINUI_PROPERTY(AutomationProperties, Name,
                  dpOptions(ValueKind::String, std::u16string()).asAttached().asRenderedOnly())
MQ_WINUI_PROPERTY(AutomationProperties, HelpText,
                  dpOptions(ValueKind::String, std::u16string()).asAttached().asRenderedOnly())
MQ_WINUI_PROPERTY(AutomationProperties, ItemStatus,
                  dpOptions(ValueKind::String, std::u16string()).asAttached().asRenderedOnly())
MQ_WINUI_PROPERTY(AutomationProperties, LiveSetting,
                  dpOptions(ValueKind::Enum, std::int32_t{0}).withEnum(&liveSettingEnum).asAttached())
MQ_WINUI_PROPERTY(AutomationProperties, AccessibilityView,
                  dpOptions(ValueKind::Enum, AccessibilityView::Content).withEnum(&accessibilityViewEnum).asAttached())
MQ_WINUI_PROPERTY(ToolTipService, ToolTip,
                  dpOptions(ValueKind::Any).asAttached().withChanged(&ToolTipService::toolTipChanged))
MQ_WINUI_PROPERTY(ToolTipService, Placement,
                  dpOptions(ValueKind::Enum, std::int32_t{10}).withEnum(&toolTipPlacementNames()).asAttached())

const TypeInfo& Shape::staticType() noexcept {
  // The record is a local static, built on first use. Asking for the base type here builds that
  // one first, so nothing depends on the order in which globals are initialised. The third
  // argument makes an instance; it is null for Shape and IconElement, which are only bases.
  static const TypeInfo t(u"Shape", &FrameworkElement::staticType(), nullptr,
                          {&FillProperty(), &StrokeProperty(), &StrokeThicknessProperty()});
  return t;
}
Shape::Shape() = default;

const TypeInfo& Ellipse::staticType() noexcept {
  static const TypeInfo t(u"Ellipse", &Shape::staticType(), &makeObject<Ellipse>, {});
  return t;
}
Ellipse::Ellipse() = default;

const TypeInfo& Rectangle::staticType() noexcept {
  static const TypeInfo t(u"Rectangle", &Shape::staticType(), &makeObject<Rectangle>,
                          {&RadiusXProperty(), &RadiusYProperty()});
  return t;
}
Rectangle::Rectangle() = default;

const TypeInfo& Path::staticType() noexcept {
  static const TypeInfo t(u"Path", &Shape::staticType(), &makeObject<Path>, {&DataProperty()});
  return t;
}
Path::Path() = default;

// Parses the path text when it is first needed and again only after it has changed, as both
// measuring and drawing ask for the geometry. The reference refers to the cached member, so a
// later call after a change of Data alters what it shows.
const PathGeometry& Path::geometry() const {
  auto data = get<std::u16string>(DataProperty());
  if (data != parsedData_) {
    // Parsed before the text is remembered: if parsing throws, the old text stays recorded and the
    // next call tries again.
    geometry_ = parsePathGeometry(data);
    parsedData_ = std::move(data);
  }
  return geometry_;
}

const TypeInfo& Image::staticType() noexcept {
  static const TypeInfo t(u"Image", &FrameworkElement::staticType(), &makeObject<Image>,
                          {&SourceProperty(), &StretchProperty(), &NineGridProperty()});
  return t;
}
Image::Image() = default;

// This size is a plain member and not a registered property, so nothing else would notice the
// change and the redraw has to be asked for here.
void Image::setNineGridDesignSize(Size size) {
  if (size == nineGridDesignSize_) return;
  nineGridDesignSize_ = size;
  invalidateVisuals();
}

const TypeInfo& IconElement::staticType() noexcept {
  static const TypeInfo t(u"IconElement", &FrameworkElement::staticType(), nullptr, {&ForegroundProperty()});
  return t;
}
IconElement::IconElement() = default;

const TypeInfo& ImageIcon::staticType() noexcept {
  static const TypeInfo t(u"ImageIcon", &IconElement::staticType(), &makeObject<ImageIcon>, {&SourceProperty()});
  return t;
}
ImageIcon::ImageIcon() = default;

const TypeInfo& ProgressRing::staticType() noexcept {
  static const TypeInfo t(u"ProgressRing", &Control::staticType(), &makeObject<ProgressRing>, {&IsActiveProperty()});
  return t;
}
ProgressRing::ProgressRing() {
  // The arc's path is in absolute coordinates, so it has to be written anew whenever the ring gets
  // another size.
  sizeChanged.add([this](const std::shared_ptr<Object>&, const SizeChangedEventArgs& args) { fitArc(args.newSize); });
}

// Writes a quarter circle from the top to the right, clockwise, as path text. For a ring of 32 by
// 32 with a stroke of 4, the radius is 14 and the text is "M16,2 A14,14 0 0 1 30,16". Without an
// Arc part in the template, or with an empty size, nothing is changed.
void ProgressRing::fitArc(Size size) {
  auto arc = as<Path>(getTemplateChild(u"Arc"));
  if (!arc || size.width <= 0 || size.height <= 0) return;
  const double stroke = arc->get<double>(Shape::StrokeThicknessProperty());
  // The stroke lies half outside the line, so the radius gives up half of it on each side and the
  // ring stays within its bounds. A stroke thicker than the ring gives 0, not a negative radius.
  const double r = std::max(0.0, (std::min(size.width, size.height) - stroke) / 2);
  const double cx = size.width / 2, cy = size.height / 2;
  std::ostringstream data;
  data << "M" << cx << "," << cy - r << " A" << r << "," << r << " 0 0 1 " << cx + r << "," << cy;
  const auto text = data.str();
  // The text holds only digits, signs and letters of plain ASCII, so widening it byte by byte is
  // correct.
  arc->setValue(Path::DataProperty(), std::u16string(text.begin(), text.end()));
}

const TypeInfo& ProgressBar::staticType() noexcept {
  static const TypeInfo t(u"ProgressBar", &Control::staticType(), &makeObject<ProgressBar>,
                          {&ValueProperty(), &MinimumProperty(), &MaximumProperty(), &IsIndeterminateProperty()});
  return t;
}
ProgressBar::ProgressBar() = default;

// The filled share from 0 to 1. With a range of 20 to 60, a value of 30 gives 10 / 40 = 0.25, and
// a value of 80 is held at 1. An indeterminate bar reports 0.
double ProgressBar::filledFraction() const {
  if (get<bool>(IsIndeterminateProperty())) return 0;
  const double low = get<double>(MinimumProperty());
  const double high = get<double>(MaximumProperty());
  // Written as a negation so that a NaN bound returns here too, along with an empty or reversed
  // range, before the division.
  if (!(high > low)) return 0;
  return std::clamp((value() - low) / (high - low), 0.0, 1.0);
}

void ProgressBar::rangeChanged(DependencyObject& d, const PropertyChangedArgs&) {
  static_cast<ProgressBar&>(d).showValue();
}

// Turns the share into two star widths, 0.25* and 0.75* for a quarter. Because the grid shares out
// its width in that ratio, the fill stays right when the bar is resized, with no further call.
void ProgressBar::showValue() {
  auto root = as<Grid>(getTemplateChild(u"ProgressBarRoot"));
  if (!root || root->columnDefinitions().size() < 2) return;
  const double filled = filledFraction();
  root->columnDefinitions().at(0)->setWidth(GridLength{filled, GridUnitType::Star});
  root->columnDefinitions().at(1)->setWidth(GridLength{1 - filled, GridUnitType::Star});
}

const TypeInfo& TextBox::staticType() noexcept {
  static const TypeInfo t(u"TextBox", &Control::staticType(), &makeObject<TextBox>,
                          {&TextProperty(), &PlaceholderTextProperty(), &IsReadOnlyProperty(), &AcceptsReturnProperty(),
                           &TextWrappingProperty(), &TextAlignmentProperty(), &SelectionHighlightColorProperty(),
                           &HeaderProperty(), &MaxLengthProperty(), &InputScopeProperty()});
  return t;
}
TextBox::TextBox() = default;

const TypeInfo& InputScopeName::staticType() noexcept {
  static const TypeInfo t(u"InputScopeName", &DependencyObject::staticType(), &makeObject<InputScopeName>, {});
  return t;
}
const TypeInfo& InputScope::staticType() noexcept {
  static const TypeInfo t(u"InputScope", &DependencyObject::staticType(), &makeObject<InputScope>, {});
  return t;
}

// Guards composition: a disabled or read-only box never starts one.
bool TextBox::takesEdits() const { return isEnabled() && !get<bool>(IsReadOnlyProperty()); }

// Opens a composition over the current selection. With "hello" and "ell" selected, start is 1 and
// length 3; the selection is removed, which leaves "ho" and a composition of length 0 at 1. The
// start and length must be recorded first, because replaceComposition works from them. A second
// call while composing does nothing.
void TextBox::beginComposition() {
  if (composing_ || !takesEdits()) return;
  composing_ = true;
  compositionStart_ = selectionStart();
  compositionLength_ = selectionLength();
  if (compositionLength_ > 0) replaceComposition(u"");  // the selection gives way to what is composed
  TextCompositionEventArgs args;
  textCompositionStarted.invoke(shared_from_this(), args);
}

// Swaps the previous half-typed text for the new one. In "ho" at 1, "k" gives "hko", and then "ka"
// replaces that one letter and gives "hkao". Handlers run after the swap, so they already see it
// in the box.
void TextBox::updateComposition(std::u16string_view preedit) {
  if (!composing_) return;
  replaceComposition(preedit);
  TextCompositionEventArgs args{std::u16string(preedit)};
  textCompositionChanged.invoke(shared_from_this(), args);
}

// The caret's rectangle in the box's own coordinates, or nothing while the template shows no text
// block.
std::optional<Rect> TextBox::caretBounds() const {
  auto block = std::dynamic_pointer_cast<const TextBlock>(shownText_);
  if (!block) return std::nullopt;
  Rect caret = block->characterRect(static_cast<std::size_t>(std::max(0, caretIndex())), LogicalDirection::Forward);
  if (std::isnan(caret.x)) {
    // An empty box lays out no line: the caret stands at the start of the first.
    const auto padding = block->get<Thickness>(TextBlock::PaddingProperty());
    caret = {padding.left, padding.top, 0, block->textStyle().fontSize * 1.33};
  }
  // The block may lie anywhere inside the template, so its coordinates are carried over to the
  // box.
  const Point at = transformPoint(*block, this, {caret.x, caret.y});
  return Rect{at.x, at.y, caret.width, caret.height};
}

void TextBox::endComposition(std::u16string_view committed) {
  if (!composing_) return;
  // The half-typed text gives way; what was committed is the user's edit as if typed: proposed
  // through BeforeTextChanging and cut to MaxLength like any other.
  if (compositionLength_ > 0) replaceComposition(u"");
  // Cleared before the committed text goes in, so a handler called from here on can begin a new
  // composition. Empty committed text means the composition was dropped: the half-typed text is
  // gone and the ended event is still raised.
  composing_ = false;
  if (!committed.empty()) receiveCharacters(committed);
  TextCompositionEventArgs args{std::u16string(committed)};
  textCompositionEnded.invoke(shared_from_this(), args);
}

// Replaces the composed stretch and puts the caret behind it. It sets the text directly and not
// through commitEdit, so beforeTextChanging is not raised for half-typed text.
void TextBox::replaceComposition(std::u16string_view text) {
  std::u16string whole = this->text();
  // The text may have been set from outside since the composition began, so start and length are
  // fitted to what is there now. With a recorded start of 5 in a text of 3, the start becomes 3
  // and the length 0, and the new text is appended.
  const auto start = std::min(static_cast<std::size_t>(std::max(compositionStart_, 0)), whole.size());
  const auto length = std::min(static_cast<std::size_t>(std::max(compositionLength_, 0)), whole.size() - start);
  whole.replace(start, length, text);
  compositionLength_ = static_cast<std::int32_t>(text.size());
  setText(std::move(whole));
  select(static_cast<std::int32_t>(start + text.size()), 0);
}

// Offers the text to the handlers before it is set. If one of them cancels, the box keeps what it
// had and the caller learns it from the false result.
bool TextBox::commitEdit(std::u16string newText) {
  // The proposed text moves through the event and into the box: a large paste is not copied.
  TextBoxBeforeTextChangingEventArgs args{std::move(newText), false};
  beforeTextChanging.invoke(shared_from_this(), args);
  if (args.cancel) return false;
  setText(std::move(args.newText));
  return true;
}

namespace {
// The text a box shows, with what editing needs to see while the box has the focus: the
// selection's line boxes under the text in the box's highlight, or the caret, a line one pixel
// wide before the character it stands at. The caret does not blink: a box at rest keeps its
// thread asleep.
class EditedTextBlock final : public TextBlock {
 public:
  // The box must already be owned by a shared pointer, since shared_from_this is asked for here;
  // the block therefore cannot be made while the box is being constructed.
  explicit EditedTextBlock(const Control& box)
      : box_(std::static_pointer_cast<const Control>(box.shared_from_this())) {}

  // A one-line text box's block: its text scrolls sideways to keep the caret in view.
  bool scrollsToCaret() const noexcept { return scrolls_; }
  bool scrollsSideways() const noexcept override { return scrolls_; }
  void setScrollsToCaret(bool scrolls) noexcept {
    scrolls_ = scrolls;
    keepCaretPositions(scrolls);
    // A box that turns to wrapping or to several lines may have been scrolled, so the text is
    // shown from its start again.
    if (!scrolls) showTextFrom(0);
  }

  // Draws in three layers: highlight, text, caret. The highlight has to come before the text or it
  // would cover it. If the box is gone or has no focus, only the text is drawn.
  void draw(DrawingContext& context) const override {
    auto box = box_.lock();
    const auto* editor = dynamic_cast<const EditableText*>(box.get());
    const bool editing = editor && box->focusState() != FocusState::Unfocused;
    const auto& layout = textLayout();
    const std::size_t length = text().size();
    // The selection is counted in the box's text and is limited here to what the block holds, so
    // an index of 8 in a text of 5 becomes 5.
    const std::size_t from = editing ? std::min<std::size_t>(std::max(0, editor->selectionStart()), length) : 0;
    const std::size_t to = editing ? std::min<std::size_t>(from + std::max(0, editor->selectionLength()), length) : 0;
    if (editing && from < to) {
      std::vector<Rect> boxes;
      // A selection may cross lines, so each line contributes the part that falls on it. With
      // lines of 5 units starting at 0 and 6, a selection from 3 to 8 gives 3 to 5 on the first
      // and 6 to 8 on the second.
      for (std::size_t line = 0; line < layout.lines.size() && line < layout.lineStarts.size(); ++line) {
        const std::size_t start = layout.lineStarts[line], end = start + layout.lines[line].size();
        const std::size_t a = std::max(from, start), b = std::min(to, end);
        if (a >= b) continue;
        const Rect left = characterRect(a, LogicalDirection::Forward);
        // The right end is taken as the trailing edge of the unit before it. At the end of a
        // wrapped line, the leading edge of the next unit would already lie on the following line.
        const Rect right = characterRect(b, LogicalDirection::Backward);
        if (std::isnan(left.x) || std::isnan(right.x)) continue;
        boxes.push_back({left.x, left.y, std::max(0.0, right.x - left.x), left.height});
      }
      const auto* password = dynamic_cast<const PasswordBox*>(box.get());
      // The two kinds of box each register a highlight property of their own, so the right one has
      // to be asked for.
      const auto highlight = box->get<std::shared_ptr<Brush>>(password ? PasswordBox::SelectionHighlightColorProperty()
                                                                       : TextBox::SelectionHighlightColorProperty());
      if (!boxes.empty()) context.fillRectangles(boxes, highlight);
    }
    TextBlock::draw(context);
    // The caret is shown only when nothing is selected, and after the text so that it lies on top.
    if (editing && from == to) {
      Rect caret = characterRect(from, LogicalDirection::Forward);
      if (std::isnan(caret.x)) {
        // Nothing laid out yet (an empty box): the caret stands at the start of the first line.
        const auto padding = get<Thickness>(PaddingProperty());
        caret = {padding.left, padding.top, 0, layout.lineHeight > 0 ? layout.lineHeight : textStyle().fontSize * 1.33};
      }
      context.fillRectangles({{caret.x, caret.y, 1, caret.height}}, foreground());
    }
  }

 protected:
  // Each pass starts the text where the caret shows in the box's viewport, then lays out only
  // what shows from there. The viewport, not the block: the box's viewer gives its text the
  // line's whole width.
  Size measureOverride(Size available) override {
    scrollToCaret(available.width);
    return TextBlock::measureOverride(available);
  }
  Size arrangeOverride(Size finalSize) override {
    scrollToCaret(finalSize.width);
    return TextBlock::arrangeOverride(finalSize);
  }

 public:
  // The width the box shows of its text (inside the block's padding): the viewer's viewport as
  // last arranged, or the width given before the first arrange or where no viewer holds the
  // block. Not the block's own: a block aligned left is arranged at the width of its text.
  double shownWidth(double given) const {
    const auto padding = get<Thickness>(PaddingProperty());
    if (auto viewer = std::dynamic_pointer_cast<const ScrollViewer>(visualParent());
        viewer && viewer->viewportWidth() > 0)
      given = viewer->viewportWidth();
    return given - padding.left - padding.right;
  }

 private:
  void scrollToCaret(double given) {
    if (!scrolls_) return;
    const double width = shownWidth(given);
    // Measuring may offer unlimited width before a viewport is known; there is no edge to keep the
    // caret within then, so the text stays where it is.
    if (!std::isfinite(width) || width <= 0) return;
    const auto box = box_.lock();
    const auto* editor = dynamic_cast<const EditableText*>(box.get());
    if (!editor) return;
    // The base class is named because this method hides the base's method of the same name, and
    // the call with two arguments would not compile without it.
    TextBlock::scrollToCaret(static_cast<std::size_t>(std::max(0, editor->caretIndex())), width);
  }

  // A weak pointer, since the box holds this block: a strong one back would keep both alive for
  // ever.
  std::weak_ptr<const Control> box_;
  bool scrolls_ = false;
};
}  // namespace

// Shows `text` in the box's template (see TextBox in Shapes.h); PasswordBox shares it.
void showEditedText(Control& box, std::shared_ptr<FrameworkElement>& shown, const Value& text, TextAlignment alignment,
                    TextWrapping wrapping, bool oneLine) {
  // Runs after a new template, a new text or a new look, so it reuses the block in `shown` where
  // it can and makes one only when there is none to keep. A template without this part still gets
  // its placeholder updated below.
  if (auto host = as<ContentControl>(box.getTemplateChild(u"ContentElement"))) {
    auto block = std::dynamic_pointer_cast<TextBlock>(shown);
    // A new template gets a block of its own; the old one stays with the template it was in.
    if (block && host->content().object() != block && block->visualParent()) block.reset();
    if (!block) {
      block = std::make_shared<EditedTextBlock>(box);
      // Pointer events then go to the box and not to the block; the box works out the position in
      // the text by itself.
      block->setIsHitTestVisible(false);
      shown = block;
    }
    // Content that is already in place is not set again, so an ordinary change of text leaves the
    // element tree alone.
    if (host->content().object() != block) host->setContent(block);
    block->shareText(text);
    // Only a text box's own text scrolls: a password box shows a mask of its own length.
    if (auto edited = std::dynamic_pointer_cast<EditedTextBlock>(block))
      edited->setScrollsToCaret(oneLine && dynamic_cast<const TextBox*>(&box) != nullptr);
    block->setValue(TextBlock::TextAlignmentProperty(), alignment);
    block->setValue(TextBlock::TextWrappingProperty(), wrapping);
    // A one-line box (no line breaks taken, no wrapping) shows one line, whatever a paste brought
    // in: it keeps its height however many lines the text holds.
    block->setValue(TextBlock::MaxLinesProperty(), std::int32_t{oneLine ? 1 : 0});
    // One line: the block itself sits where its alignment puts the text. Wrapped text takes the
    // box's width and breaks its lines there.
    block->setHorizontalAlignment(wrapping != TextWrapping::NoWrap     ? HorizontalAlignment::Stretch
                                  : alignment == TextAlignment::Center ? HorizontalAlignment::Center
                                  : alignment == TextAlignment::Right  ? HorizontalAlignment::Right
                                                                       : HorizontalAlignment::Left);
  }
  if (auto placeholder = as<UIElement>(box.getTemplateChild(u"PlaceholderTextContentPresenter")))
    placeholder->setVisibility(text.text().empty() ? Visibility::Visible : Visibility::Collapsed);
}

// Repeats the template step, which may run any number of times because showEditedText keeps the
// block it finds.
void TextBox::shownLookChanged(DependencyObject& d, const PropertyChangedArgs&) {
  static_cast<TextBox&>(d).onApplyTemplate();
}

void TextBox::onApplyTemplate() {
  showHeaderPresenter(*this, HeaderProperty());
  showEditedText(
      *this, shownText_, getValue(TextProperty()), get<TextAlignment>(TextAlignmentProperty()),
      get<TextWrapping>(TextWrappingProperty()),
      !get<bool>(AcceptsReturnProperty()) && get<TextWrapping>(TextWrappingProperty()) == TextWrapping::NoWrap);
}

// The caret position for a point in the block's coordinates. Beyond an edge it goes one cluster
// further than the position at that edge, so a drag just outside draws in hidden text. With a
// padding of 4 and a shown width of 100, the right edge is 104, and a point at 110 gives the
// cluster after the position at 104. Without a block the caret stays where it is.
std::int32_t TextBox::caretPositionUnder(Point at) const {
  auto block = std::dynamic_pointer_cast<const TextBlock>(shownText_);
  if (!block) return caretIndex();
  const auto padding = block->get<Thickness>(TextBlock::PaddingProperty());
  const auto* edited = dynamic_cast<const EditedTextBlock*>(block.get());
  const double left = padding.left,
               right = left + (edited ? edited->shownWidth(block->actualWidth()) : block->actualWidth());
  // With nothing hidden on the left, a point beyond that edge is treated like any other point.
  const bool scrolled = block->firstShownUnit() > 0 || block->shownShift() > 0;
  const auto text = editedText();
  ClusterBoundaries boundaries(*text);
  // Past the left edge of scrolled text: the cluster before the position at the edge.
  if (at.x < left && scrolled)
    return boundaries.before(static_cast<std::int32_t>(block->caretPositionAt({left, at.y})));
  // Past the right edge: the cluster after the position at the edge.
  if (at.x > right) return boundaries.after(static_cast<std::int32_t>(block->caretPositionAt({right, at.y})));
  return static_cast<std::int32_t>(block->caretPositionAt(at));
}

// The signed distance beyond the shown text: with edges at 4 and 104, x = -6 gives -10, x = 114
// gives 10, and anything between gives 0. onPointer uses the sign for the direction and
// dragScrollTick the size for the speed.
double TextBox::pastShownEdge(Point at) const {
  auto block = std::dynamic_pointer_cast<const TextBlock>(shownText_);
  const auto* edited = dynamic_cast<const EditedTextBlock*>(block.get());
  // Only a box whose text scrolls has text beyond its edges to bring in.
  if (!edited || !edited->scrollsToCaret()) return 0;
  const double left = block->get<Thickness>(TextBlock::PaddingProperty()).left;
  const double right = left + edited->shownWidth(block->actualWidth());
  return at.x < left ? at.x - left : at.x > right ? at.x - right : 0;
}

// One step of scrolling while the pointer is held still beyond an edge, when no move events arrive
// to carry the selection on. It ends the timer itself once the drag is over or the box is
// disabled.
void TextBox::dragScrollTick() {
  if (!selecting_ || dragPast_ == 0 || !isEnabled()) {
    stopDragScroll();
    return;
  }
  const auto text = editedText();
  ClusterBoundaries boundaries(*text);
  // The speed grows with the distance: one cluster, plus one for each full dragScrollStep, up to
  // the limit. At two and a half steps beyond the edge that is 3 clusters a tick, if the limit
  // allows it.
  const std::int32_t clusters =
      std::min(dragScrollMostClusters, 1 + static_cast<std::int32_t>(std::abs(dragPast_) / dragScrollStep));
  std::int32_t to = caretIndex();
  for (std::int32_t i = 0; i < clusters; ++i) to = dragPast_ < 0 ? boundaries.before(to) : boundaries.after(to);
  // At the text's end there is nothing more to take in: the timer rests.
  if (to == caretIndex()) {
    stopDragScroll();
    return;
  }
  // The second argument keeps the selection's fixed end, so each tick extends the selection.
  moveCaretTo(to, true);
}

// Clears the distance as well as the timer, so a tick that still arrives finds 0 and does nothing.
// The timer is empty until a drag first goes beyond an edge.
void TextBox::stopDragScroll() {
  dragPast_ = 0;
  if (dragScroll_) dragScroll_.stop();
}

// A press places the caret and starts a drag, moves extend the selection, and a release or a lost
// capture ends it. Moves count only while selecting_ is set.
void TextBox::onPointer(const RoutedEvent& event, PointerRoutedEventArgs& args) {
  if (!isEnabled() || !shownText_) return;
  if (&event == &PointerPressedEvent()) {
    if (!args.properties.isLeftButtonPressed) return;
    // Only a press on the text's own area (not the header above it) places the caret.
    auto host = as<UIElement>(getTemplateChild(u"ContentElement"));
    if (!host) return;
    const Point inHost = args.getPosition(host.get());
    // Only the height is checked: a press to the left or right of the text still places the caret
    // at that end.
    if (inHost.y < 0 || inHost.y > host->renderSize().height) return;
    if (focusState() == FocusState::Unfocused) focus(FocusState::Pointer);
    moveCaretTo(caretPositionUnder(args.getPosition(shownText_.get())), isKeyDown(VirtualKey::Shift));
    // The drag starts only if the pointer was captured, since moves outside the box would not
    // arrive otherwise.
    selecting_ = capturePointer(*this, args.pointerId);
    stopDragScroll();
    args.handled = true;
  } else if (&event == &PointerMovedEvent() && selecting_) {
    const Point at = args.getPosition(shownText_.get());
    const double past = pastShownEdge(at);
    std::int32_t to = caretPositionUnder(at);
    // Past an edge the held drag has already taken in more than the edge shows: a move there
    // never gives any of it back.
    if (past > 0) to = std::max(to, caretIndex());
    if (past < 0) to = std::min(to, caretIndex());
    // The selection follows this move at once; the timer only carries it on from here while the
    // pointer rests beyond the edge.
    moveCaretTo(to, true);
    dragPast_ = past;
    if (past == 0) {
      stopDragScroll();
    } else if (!dragScroll_ || !dragScroll_.isRunning()) {
      // The timer is made at the first need and reused for later drags. The box owns it, so its
      // handler holds the box weakly; otherwise the two would keep each other alive.
      if (!dragScroll_) {
        dragScroll_ = dispatcherQueue().createTimer();
        dragScroll_.setInterval(std::chrono::duration_cast<TimeSpan>(dragScrollInterval));
        std::weak_ptr<TextBox> weak = std::static_pointer_cast<TextBox>(shared_from_this());
        dragScroll_.tick([weak](const DispatcherQueueTimer& sender) {
          if (auto self = weak.lock()) {
            self->dragScrollTick();
          } else {
            DispatcherQueueTimer(sender).stop();  // the box is gone: nothing to wake for
          }
        });
      }
      dragScroll_.start();
    }
    args.handled = true;
  } else if (&event == &PointerReleasedEvent() || &event == &PointerCaptureLostEvent()) {
    // A lost capture ends the drag too, because no release may ever follow it.
    selecting_ = false;
    stopDragScroll();
  }
}

void TextBox::selectionMoved() {
  // Not yet owned (while it is built) means nobody can have subscribed.
  const auto self = std::dynamic_pointer_cast<TextBox>(weak_from_this().lock());
  // The owner is asked for through weak_from_this because shared_from_this would throw on a box
  // that no shared pointer owns yet.
  if (!self) return;
  RoutedEventArgs args;
  args.originalSource = self;
  selectionChanged.invoke(self, args);
}

// Every change of the text passes through here, typed or set by code. The editing state learns of
// the new text first, then the block shows it, so the caret is drawn against the same text.
void TextBox::textChangedCallback(DependencyObject& d, const PropertyChangedArgs&) {
  auto& box = static_cast<TextBox&>(d);
  const Value text = box.getValue(TextProperty());
  box.textReplaced(text.text());
  showEditedText(
      box, box.shownText_, text, box.get<TextAlignment>(TextAlignmentProperty()),
      box.get<TextWrapping>(TextWrappingProperty()),
      !box.get<bool>(AcceptsReturnProperty()) && box.get<TextWrapping>(TextWrappingProperty()) == TextWrapping::NoWrap);
  auto queue = box.dispatcherQueue();
  if (!queue) return;
  std::weak_ptr<Object> weak = box.shared_from_this();
  // The event is raised later from the queue, so setText returns before any handler runs, and a
  // handler that sets the text again does not nest. Two quick changes give two events, and both
  // handlers read the latest text. A box destroyed in the meantime raises nothing.
  queue.tryEnqueue([weak] {
    auto self = std::dynamic_pointer_cast<TextBox>(weak.lock());
    if (!self) return;
    TextChangedEventArgs args;
    args.originalSource = self;
    self->textChanged.invoke(self, args);
  });
}

namespace {
// The order of the tests is the priority: a disabled box shows Disabled even if it still has the
// focus.
void goToTextControlState(Control& c, bool useTransitions) {
  const char16_t* state = !c.isEnabled()                            ? u"Disabled"
                          : c.focusState() != FocusState::Unfocused ? u"Focused"
                                                                    : u"Normal";
  VisualStateManager::goToState(c, state, useTransitions);
}
}  // namespace

void TextBox::updateVisualState(bool useTransitions) { goToTextControlState(*this, useTransitions); }

// Password boxes (InputControls.h) go through the same states.
void goToPasswordBoxState(Control& c, bool useTransitions) { goToTextControlState(c, useTransitions); }

const TypeInfo& RichEditBox::staticType() noexcept {
  static const TypeInfo t(u"RichEditBox", &Control::staticType(), &makeObject<RichEditBox>,
                          {&PlaceholderTextProperty(), &IsReadOnlyProperty(), &AcceptsReturnProperty(),
                           &TextWrappingProperty(), &SelectionHighlightColorProperty()});
  return t;
}

void RichEditBox::updateVisualState(bool useTransitions) { goToTextControlState(*this, useTransitions); }

const TypeInfo& AutomationProperties::staticType() noexcept {
  // No base type and no maker: this only carries properties that are set on other elements and is
  // never created itself. ToolTipService below is the same.
  static const TypeInfo t(u"AutomationProperties", nullptr, nullptr,
                          {&NameProperty(), &HelpTextProperty(), &ItemStatusProperty(), &LiveSettingProperty(),
                           &AccessibilityViewProperty()});
  return t;
}

// Copies the size and corner radii as they are now, so later changes to the shape do not reach the
// mask. Before the first layout the size may still be 0. An element that is neither a rectangle
// nor an ellipse leaves the mask with its default kind.
std::shared_ptr<CompositionAlphaMask> getAlphaMask(const UIElement& shape) {
  auto mask = std::make_shared<CompositionAlphaMask>();
  mask->width = static_cast<float>(shape.renderSize().width);
  mask->height = static_cast<float>(shape.renderSize().height);
  if (auto r = dynamic_cast<const Rectangle*>(&shape)) {
    mask->kind = CompositionAlphaMask::Kind::Rectangle;
    mask->radiusX = static_cast<float>(r->get<double>(Rectangle::RadiusXProperty()));
    mask->radiusY = static_cast<float>(r->get<double>(Rectangle::RadiusYProperty()));
  } else if (dynamic_cast<const Ellipse*>(&shape)) {
    mask->kind = CompositionAlphaMask::Kind::Ellipse;
  }
  return mask;
}

const TypeInfo& ToolTipService::staticType() noexcept {
  static const TypeInfo t(u"ToolTipService", nullptr, nullptr, {&ToolTipProperty(), &PlacementProperty()});
  return t;
}

// --- layout -----------------------------------------------------------------------------------

Size Path::measureOverride(Size) { return geometry().extent(); }

// Only a decoded SVG asks for room of its own; every other source measures as zero and gets its
// size from the layout around it.
Size Image::measureOverride(Size available) {
  auto svg = as<SvgImageSource>(source());
  if (!svg || !svg->decoded()) return {};
  Size natural{static_cast<double>(svg->decoded()->width), static_cast<double>(svg->decoded()->height)};
  const double sx = std::isfinite(available.width) && natural.width > 0 ? available.width / natural.width : inf;
  const double sy = std::isfinite(available.height) && natural.height > 0 ? available.height / natural.height : inf;
  // The picture shrinks to fit but never grows, and keeps its proportions: 200 by 100 in a space
  // of 100 by 80 gives factors 0.5 and 0.8, so it asks for 100 by 50. Unlimited space gives an
  // infinite factor and so sets no limit.
  const double k = std::min({1.0, sx, sy});
  return {natural.width * k, natural.height * k};
}

// --- drawing ----------------------------------------------------------------------------------

ShapePaint Shape::paint() const { return {fill(), stroke(), get<double>(StrokeThicknessProperty())}; }

void Path::draw(DrawingContext& context) const { context.drawPath(geometry(), paint()); }
void Ellipse::draw(DrawingContext& context) const { context.drawEllipse(renderSize(), paint()); }
void Rectangle::draw(DrawingContext& context) const {
  context.drawRectangle(renderSize(), get<double>(RadiusXProperty()), paint());
}

// Fixed corners make sense only when the picture is stretched to fill, so insets have no effect
// with any other stretch or when all four are 0.
bool Image::drawsNineGrid() const {
  const Thickness insets = nineGrid();
  return get<Stretch>(StretchProperty()) == Stretch::Fill &&
         (insets.left > 0 || insets.top > 0 || insets.right > 0 || insets.bottom > 0);
}

// Tries the kinds of source in turn and prefers a picture already decoded. Only SVG and bitmap
// sources can fall back to a package file; for the others nothing is drawn until a picture is
// there.
void Image::draw(DrawingContext& context) const {
  const Size size = renderSize();
  const auto stretch = get<Stretch>(StretchProperty());
  const bool nineGrid = drawsNineGrid();
  const auto picture = [&](const DecodedImage& decoded) {
    if (nineGrid) {
      context.drawNineGridPicture(decoded, size, this->nineGrid(), nineGridDesignSize_);
    } else {
      context.drawPicture(decoded, size, stretch);
    }
  };
  if (auto svg = as<SvgImageSource>(source())) {
    std::shared_ptr<const DecodedImage> decoded = svg->decoded();
    if (!decoded)
      if (auto path = resolvePackageUri(svg->uriSource())) {
        std::ifstream in(*path, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Rendered at device pixels so that it stays sharp: 100 by 50 at a scale of 1.5 is decoded
        // as 150 by 75. The result is not kept, so this path reads and decodes the file on each
        // draw.
        decoded = decodeSvgText(text, size.width * context.scale(), size.height * context.scale());
      }
    if (decoded) picture(*decoded);
  } else if (auto bitmap = as<BitmapImage>(source())) {
    if (auto decoded = bitmap->decoded()) {
      picture(*decoded);
    } else if (auto path = resolvePackageUri(bitmap->uriSource())) {
      if (nineGrid) {
        context.drawNineGridPngFile(*path, size, this->nineGrid(), nineGridDesignSize_);
      } else {
        context.drawPngFile(*path, size, stretch);
      }
    }
  } else if (auto written = as<WriteableBitmap>(source())) {
    if (auto decoded = written->decoded()) picture(*decoded);
  } else if (auto software = as<SoftwareBitmapSource>(source())) {
    if (auto decoded = software->decoded()) picture(*decoded);
  }
}

// An SVG is drawn only once decoded and fills the icon's whole size, while a bitmap keeps its
// proportions. An SVG that is not decoded matches neither branch, so nothing appears.
void ImageIcon::draw(DrawingContext& context) const {
  if (auto svg = as<SvgImageSource>(source()); svg && svg->decoded()) {
    context.drawPicture(*svg->decoded(), renderSize(), Stretch::Fill);
  } else if (auto bitmap = as<BitmapImage>(source())) {
    // A brand's picture is a bitmap: drawn as the Image element draws one, from its decoded
    // stream or from the package file its address names.
    if (auto picture = bitmap->decoded()) {
      context.drawPicture(*picture, renderSize(), Stretch::Uniform);
    } else if (auto path = resolvePackageUri(bitmap->uriSource())) {
      context.drawPngFile(*path, renderSize(), Stretch::Uniform);
    }
  }
}

}  // namespace murmurquill::platform::winui
