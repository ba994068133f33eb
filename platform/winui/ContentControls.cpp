/*
 * Implements the elements that hold a single content or child: how it enters the visual tree, how
 * it is measured, arranged and drawn, and how buttons and scroll viewers react to input. A change
 * of a content property runs a static handler that swaps the visual child; layout then measures
 * the child inside border and padding and arranges it. ContentControl shows its content itself
 * while it has no template and otherwise leaves that to the template. ScrollViewer keeps offsets
 * that its arrange pass applies, so scrolling means changing the offsets and laying out again.
 */
#include "platform/winui/ContentControls.h"

#include <algorithm>
#include <cmath>

#include "platform/winui/Drawing.h"
#include "platform/winui/ElementSupport.h"
#include "platform/winui/Menus.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/VisualStateManager.h"

namespace murmurquill::platform::winui {

namespace {
// These tables pair the names of enum values with their numbers. The numbers have to stay equal to
// those of the C++ enums, which are used as defaults and read back with get.
const EnumInfo scrollModeEnum{u"ScrollMode", {{u"Disabled", 0}, {u"Enabled", 1}, {u"Auto", 2}}};
const EnumInfo scrollBarEnum{u"ScrollBarVisibility", {{u"Disabled", 0}, {u"Auto", 1}, {u"Hidden", 2}, {u"Visible", 3}}};
const EnumInfo zoomEnum{u"ZoomMode", {{u"Disabled", 0}, {u"Enabled", 1}}};
// Returns fresh options on each call, so ContentPresenter can add a change handler to its template
// property without touching the one of ContentControl.
DependencyProperty::Options dataTemplate() {
  return dpOptions(ValueKind::Object).withObjectType(&DataTemplate::staticType());
}
}  // namespace

// --- ContentControl -------------------------------------------------------------------------

MQ_WINUI_PROPERTY(
    ContentControl, Content,
    dpOptions(ValueKind::Any).withChanged(&ContentControl::contentChanged).withValidate(&UIElement::validateNewChild))
MQ_WINUI_PROPERTY(ContentControl, ContentTemplate, dataTemplate())
MQ_WINUI_PROPERTY(ContentControl, ContentTransitions, dpOptions(ValueKind::Any))

const TypeInfo& ContentControl::staticType() noexcept {
  static const TypeInfo t(u"ContentControl", &Control::staticType(), &makeObject<ContentControl>,
                          {&ContentProperty(), &ContentTemplateProperty(), &ContentTransitionsProperty()},
                          &ContentProperty());
  return t;
}
ContentControl::ContentControl() = default;

// With a template in place the control leaves its own children alone, since an element has one
// visual parent and the template's presenter may want it.
void ContentControl::contentChanged(DependencyObject& d, const PropertyChangedArgs&) {
  auto& c = static_cast<ContentControl&>(d);
  if (!c.templateRoot()) c.showContentDirectly();
}

// Makes the content the control's own child when it is an element. Other content, such as a
// string, gives a null element: the old child goes and nothing takes its place. directChild_
// remembers what was added here, so that child can be removed after the content has changed.
void ContentControl::showContentDirectly() {
  auto element = as<UIElement>(content().object());
  // The same element stays attached, which also covers the case of no old and no new child.
  if (directChild_ == element) return;
  if (directChild_) removeVisualChild(directChild_);
  directChild_.reset();
  if (element) {
    appendVisualChild(element);
    directChild_ = element;
  }
}

// Frees the content element before the template changes, wherever it is now: as the control's
// direct child or inside a presenter. The comparison with templatedParent limits this to
// presenters from this control's own template, so one that belongs to another control keeps its
// content.
void ContentControl::onTemplateChanging() {
  if (directChild_) removeVisualChild(directChild_);
  directChild_.reset();
  // Content shown by the old template's presenter leaves it, so the next template (or the
  // control itself) can show it.
  if (auto element = as<UIElement>(content().object()))
    if (auto presenter = std::dynamic_pointer_cast<ContentPresenter>(element->visualParent());
        presenter && presenter->templatedParent().get() == this)
      presenter->clearValue(ContentPresenter::ContentProperty());
}

void ContentControl::onApplyTemplate() {}

// Without a template the control shows its content itself again. onTemplateChanging resets
// directChild_, so after it has run the test for an unchanged child does not skip the content.
void ContentControl::onTemplateRemoved() { showContentDirectly(); }

// --- ContentPresenter -----------------------------------------------------------------------

MQ_WINUI_PROPERTY(
    ContentPresenter, Content,
    dpOptions(ValueKind::Any).withChanged(&ContentPresenter::contentChanged).withValidate(&UIElement::validateNewChild))
MQ_WINUI_PROPERTY(ContentPresenter, ContentTemplate, dataTemplate().withChanged(&ContentPresenter::contentChanged))
MQ_WINUI_PROPERTY(ContentPresenter, Foreground, brushOptions().asInherited())
MQ_WINUI_PROPERTY(ContentPresenter, Background, brushOptions())
MQ_WINUI_PROPERTY(ContentPresenter, BorderBrush, brushOptions())
MQ_WINUI_PROPERTY(ContentPresenter, BorderThickness, dpOptions(ValueKind::Thickness, Thickness{}))
MQ_WINUI_PROPERTY(ContentPresenter, CornerRadius, dpOptions(ValueKind::CornerRadius, CornerRadius{}))
MQ_WINUI_PROPERTY(ContentPresenter, Padding, dpOptions(ValueKind::Thickness, Thickness{}))
MQ_WINUI_PROPERTY(ContentPresenter, HorizontalContentAlignment,
                  dpOptions(ValueKind::Enum, HorizontalAlignment::Left).withEnum(&horizontalAlignmentNames()))
MQ_WINUI_PROPERTY(ContentPresenter, VerticalContentAlignment,
                  dpOptions(ValueKind::Enum, VerticalAlignment::Top).withEnum(&verticalAlignmentNames()))
MQ_WINUI_PROPERTY(ContentPresenter, BackgroundSizing,
                  dpOptions(ValueKind::Enum, BackgroundSizing::InnerBorderEdge).withEnum(&backgroundSizingNames()))
MQ_WINUI_PROPERTY(ContentPresenter, BackgroundTransition, dpOptions(ValueKind::Any))
MQ_WINUI_PROPERTY(ContentPresenter, ContentTransitions, dpOptions(ValueKind::Any))
MQ_WINUI_PROPERTY(ContentPresenter, FontSize, dpOptions(ValueKind::Double, 14.0).asInherited())
MQ_WINUI_PROPERTY(ContentPresenter, FontWeight,
                  dpOptions(ValueKind::Int, std::int32_t{400}).withEnum(&fontWeightNames()).asInherited())
MQ_WINUI_PROPERTY(ContentPresenter, FontFamily, dpOptions(ValueKind::String, std::u16string(u"Segoe UI")).asInherited())

const TypeInfo& ContentPresenter::staticType() noexcept {
  static const TypeInfo t(
      u"ContentPresenter", &FrameworkElement::staticType(), &makeObject<ContentPresenter>,
      {&ContentProperty(), &ContentTemplateProperty(), &ForegroundProperty(), &BackgroundProperty(),
       &BorderBrushProperty(), &BorderThicknessProperty(), &CornerRadiusProperty(), &PaddingProperty(),
       &HorizontalContentAlignmentProperty(), &VerticalContentAlignmentProperty(), &BackgroundSizingProperty(),
       &BackgroundTransitionProperty(), &ContentTransitionsProperty(), &FontSizeProperty(), &FontWeightProperty(),
       &FontFamilyProperty()},
      &ContentProperty());
  return t;
}
ContentPresenter::ContentPresenter() = default;

// Serves both Content and ContentTemplate, so setting either one rebuilds what is shown from the
// current values of both.
void ContentPresenter::contentChanged(DependencyObject& d, const PropertyChangedArgs&) {
  static_cast<ContentPresenter&>(d).rebuild();
}

// Chooses what to show in a fixed order: a template's tree with the value as its data context,
// else the value itself if it is an element, else a text block for a string. A value of another
// kind without a template shows nothing.
void ContentPresenter::rebuild() {
  const auto value = content();
  auto dataTemplate = get<std::shared_ptr<DataTemplate>>(ContentTemplateProperty());
  // When the template is the one already shown, its tree is kept and just receives the new value,
  // so the elements in it survive a change of content. The child count rules out a template that
  // produced no root. builtFrom_ is a weak pointer, so it does not keep the template alive.
  if (dataTemplate && builtFrom_.lock() == dataTemplate && visualChildren().size() == 1) {
    if (auto fe = std::dynamic_pointer_cast<FrameworkElement>(visualChildren().front())) fe->setDataContext(value);
    return;
  }
  clearVisualChildren();
  // Needed for a template that is taken away and later set again: the text block shown in between
  // is also a single child, and with the old builtFrom_ the check above would keep it in place of
  // the template's tree.
  builtFrom_.reset();
  if (dataTemplate) {
    builtFrom_ = dataTemplate;
    if (auto root = dataTemplate->loadContent()) {
      // The data context is set before the root joins the tree, so it is attached with its data in
      // place.
      if (auto fe = std::dynamic_pointer_cast<FrameworkElement>(root)) fe->setDataContext(value);
      appendVisualChild(root);
    }
    // A template decides alone: even if it loads no root, the value is not shown as an element or
    // text.
    return;
  }
  if (auto element = as<UIElement>(value.object())) {
    appendVisualChild(element);
  } else if (value.holds<std::u16string>()) {
    appendVisualChild(std::make_shared<TextBlock>(value.get<std::u16string>()));
  }
}

// --- Border ---------------------------------------------------------------------------------

MQ_WINUI_PROPERTY(Border, Child,
                  dpOptions(ValueKind::Object)
                      .withObjectType(&UIElement::staticType())
                      .withChanged(&Border::childChanged)
                      .withValidate(&UIElement::validateNewChild))
MQ_WINUI_PROPERTY(Border, Background, brushOptions())
MQ_WINUI_PROPERTY(Border, BorderBrush, brushOptions())
MQ_WINUI_PROPERTY(Border, BorderThickness, dpOptions(ValueKind::Thickness, Thickness{}))
MQ_WINUI_PROPERTY(Border, CornerRadius, dpOptions(ValueKind::CornerRadius, CornerRadius{}))
MQ_WINUI_PROPERTY(Border, Padding, dpOptions(ValueKind::Thickness, Thickness{}))
MQ_WINUI_PROPERTY(Border, BackgroundSizing,
                  dpOptions(ValueKind::Enum, BackgroundSizing::InnerBorderEdge).withEnum(&backgroundSizingNames()))
MQ_WINUI_PROPERTY(Border, BackgroundTransition, dpOptions(ValueKind::Any))

const TypeInfo& Border::staticType() noexcept {
  static const TypeInfo t(
      u"Border", &FrameworkElement::staticType(), &makeObject<Border>,
      {&ChildProperty(), &BackgroundProperty(), &BorderBrushProperty(), &BorderThicknessProperty(),
       &CornerRadiusProperty(), &PaddingProperty(), &BackgroundSizingProperty(), &BackgroundTransitionProperty()},
      &ChildProperty());
  return t;
}
Border::Border() = default;

// Works from the old and new values in the arguments, as the property may already hold the new
// one. The old child leaves before the new one enters, and null on either side is skipped, so
// setting, replacing and clearing all pass through here.
void Border::childChanged(DependencyObject& d, const PropertyChangedArgs& args) {
  auto& b = static_cast<Border&>(d);
  if (auto old = as<UIElement>(args.oldValue.object())) b.removeVisualChild(old);
  if (auto next = as<UIElement>(args.newValue.object())) b.appendVisualChild(next);
}

// --- Viewbox --------------------------------------------------------------------------------

namespace {
const EnumInfo stretchDirectionEnum{u"StretchDirection", {{u"UpOnly", 0}, {u"DownOnly", 1}, {u"Both", 2}}};
}  // namespace

MQ_WINUI_PROPERTY(Viewbox, Child,
                  dpOptions(ValueKind::Object)
                      .withObjectType(&UIElement::staticType())
                      .withChanged(&Viewbox::childChanged)
                      .withValidate(&UIElement::validateNewChild))
MQ_WINUI_PROPERTY(Viewbox, Stretch, dpOptions(ValueKind::Enum, Stretch::Uniform).withEnum(&stretchNames()))
MQ_WINUI_PROPERTY(Viewbox, StretchDirection,
                  dpOptions(ValueKind::Enum, StretchDirection::Both).withEnum(&stretchDirectionEnum))

const TypeInfo& Viewbox::staticType() noexcept {
  static const TypeInfo t(u"Viewbox", &FrameworkElement::staticType(), &makeObject<Viewbox>,
                          {&ChildProperty(), &StretchProperty(), &StretchDirectionProperty()}, &ChildProperty());
  return t;
}
Viewbox::Viewbox() = default;

void Viewbox::childChanged(DependencyObject& d, const PropertyChangedArgs& args) {
  auto& b = static_cast<Viewbox&>(d);
  if (auto old = as<UIElement>(args.oldValue.object())) b.removeVisualChild(old);
  if (auto next = as<UIElement>(args.newValue.object())) b.appendVisualChild(next);
}

// --- Buttons --------------------------------------------------------------------------------

const TypeInfo& ButtonBase::staticType() noexcept {
  // Button passes makeObject here, while this base type passes null and so offers no way to be
  // made by its type.
  static const TypeInfo t(u"ButtonBase", &ContentControl::staticType(), nullptr, {});
  return t;
}
ButtonBase::ButtonBase() = default;

// Raises click with the button as sender and original source. A disabled button raises nothing and
// returns false; true means that the handlers have run. shared_from_this requires the button to be
// owned by a shared_ptr.
bool ButtonBase::invoke() {
  if (!isEnabled()) return false;
  RoutedEventArgs args;
  args.originalSource = shared_from_this();
  click.invoke(shared_from_this(), args);
  return true;
}

// The press state decides what a pointer event means. Ignored events change nothing; others
// refresh the visual state first, so click handlers run when the button already has its new look.
// Only a completed press marks the event as handled and clicks.
void ButtonBase::onPointer(const RoutedEvent& event, PointerRoutedEventArgs& args) {
  const auto step = press_.follow(event, args, isEnabled(), true);
  if (step == PointerPressState::Step::ignored) return;
  updateVisualState(true);
  if (step == PointerPressState::Step::completed) {
    args.handled = true;
    invoke();
  }
}

// Keys click through the same invoke as the pointer, so the check for a disabled button holds for
// both.
void ButtonBase::onKey(const RoutedEvent& event, KeyRoutedEventArgs& args) {
  if (PointerPressState::clicksOnKey(event, args)) invoke();
}

void ButtonBase::updateVisualState(bool useTransitions) {
  VisualStateManager::goToState(*this, press_.stateName(isEnabled()), useTransitions);
}

const TypeInfo& Button::staticType() noexcept {
  static const TypeInfo t(u"Button", &ButtonBase::staticType(), &makeObject<Button>, {});
  return t;
}
Button::Button() = default;

MQ_WINUI_PROPERTY(DropDownButton, Flyout, dpOptions(ValueKind::Any))

const TypeInfo& DropDownButton::staticType() noexcept {
  static const TypeInfo t(u"DropDownButton", &Button::staticType(), &makeObject<DropDownButton>, {&FlyoutProperty()});
  return t;
}
// The handler captures this without owning it, which holds because click is a member of the
// button. shared_from_this would fail in the constructor itself but is called later, at the click,
// when a shared_ptr owns the button.
DropDownButton::DropDownButton() {
  // The button's own click opens its flyout at the button; the event lives with the button.
  click.add([this](const std::shared_ptr<Object>&, RoutedEventArgs&) {
    // The flyout is looked up at each click, so one set or replaced later is used. The property
    // accepts values of any kind, and those that are not a FlyoutBase are passed over.
    if (auto flyout = as<FlyoutBase>(getValue(FlyoutProperty()).object()))
      flyout->showAt(std::static_pointer_cast<FrameworkElement>(shared_from_this()));
  });
}

// --- ScrollViewer ---------------------------------------------------------------------------

MQ_WINUI_PROPERTY(ScrollViewer, HorizontalScrollMode,
                  dpOptions(ValueKind::Enum, ScrollMode::Enabled).withEnum(&scrollModeEnum))
MQ_WINUI_PROPERTY(ScrollViewer, VerticalScrollMode,
                  dpOptions(ValueKind::Enum, ScrollMode::Enabled).withEnum(&scrollModeEnum))
MQ_WINUI_PROPERTY(ScrollViewer, HorizontalScrollBarVisibility,
                  dpOptions(ValueKind::Enum, ScrollBarVisibility::Disabled).withEnum(&scrollBarEnum))
MQ_WINUI_PROPERTY(ScrollViewer, VerticalScrollBarVisibility,
                  dpOptions(ValueKind::Enum, ScrollBarVisibility::Visible).withEnum(&scrollBarEnum))
MQ_WINUI_PROPERTY(ScrollViewer, ZoomMode, dpOptions(ValueKind::Enum, ZoomMode::Disabled).withEnum(&zoomEnum))

const TypeInfo& ScrollViewer::staticType() noexcept {
  static const TypeInfo t(
      u"ScrollViewer", &ContentControl::staticType(), &makeObject<ScrollViewer>,
      {&HorizontalScrollModeProperty(), &VerticalScrollModeProperty(), &HorizontalScrollBarVisibilityProperty(),
       &VerticalScrollBarVisibilityProperty(), &ZoomModeProperty(), &ViewportWidthProperty(),
       &ViewportHeightProperty()});
  return t;
}
MQ_WINUI_PROPERTY(ScrollViewer, ViewportWidth, dpOptions(ValueKind::Double, 0.0))
MQ_WINUI_PROPERTY(ScrollViewer, ViewportHeight, dpOptions(ValueKind::Double, 0.0))
ScrollViewer::ScrollViewer() = default;

// An axis scrolls when neither its mode nor its bar is Disabled. A Hidden bar therefore still
// scrolls, and with the default values the viewer scrolls vertically but not horizontally, as the
// horizontal bar starts as Disabled.
bool ScrollViewer::scrollsHorizontally() const {
  return get<ScrollMode>(HorizontalScrollModeProperty()) != ScrollMode::Disabled &&
         get<ScrollBarVisibility>(HorizontalScrollBarVisibilityProperty()) != ScrollBarVisibility::Disabled;
}

bool ScrollViewer::scrollsVertically() const {
  return get<ScrollMode>(VerticalScrollModeProperty()) != ScrollMode::Disabled &&
         get<ScrollBarVisibility>(VerticalScrollBarVisibilityProperty()) != ScrollBarVisibility::Disabled;
}

// Moves to the given offsets; an axis without a value keeps its offset. Values are limited to the
// scrollable range: with a scrollable height of 300, a request for 500 ends at 300. The result is
// true in every case, also when nothing moved.
bool ScrollViewer::changeView(std::optional<double> horizontal, std::optional<double> vertical) {
  const double h = std::clamp(horizontal.value_or(horizontal_), 0.0, scrollableWidth());
  const double v = std::clamp(vertical.value_or(vertical_), 0.0, scrollableHeight());
  // Compared after the limits are applied, so asking for more at the end of the content causes
  // neither a layout nor an event.
  if (h == horizontal_ && v == vertical_) return true;
  horizontal_ = h;
  vertical_ = v;
  // Layout comes before the event, because arrangeOverride is what places the content by these
  // offsets and handlers should find it moved.
  updateLayout();
  viewChanged.invoke(shared_from_this(), ScrollViewerViewChangedEventArgs{false});
  return true;
}

namespace {

// The offset that shows [start, start + size) of the content in a viewport of `viewport` at
// `offset`; none when no scrolling is needed.
std::optional<double> viewOffsetFor(double start, double size, double viewport, double offset, double ratio,
                                    double extra) {
  // A ratio places that fraction of the target on the same fraction of the viewport: 0 lines up
  // the starts, 1 the ends. With start 200, size 40, viewport 100 and ratio 0.5 the offset is 200
  // + 20 - 50 = 170. NaN stands for no ratio and asks for the least movement.
  if (!std::isnan(ratio)) return start + ratio * size - ratio * viewport + extra;
  // A target already fully in view needs no scrolling, and then the extra offset is not applied
  // either.
  if (start >= offset && start + size <= offset + viewport) return std::nullopt;
  // A target before the viewport, or too large for it, is shown from its start; one beyond the end
  // is moved in just far enough. With start 300, size 40 and viewport 100 at offset 0 that is 300
  // + 40 - 100 = 240.
  if (start < offset || size > viewport) return start + extra;
  return start + size - viewport + extra;
}

}  // namespace

// Scrolls the viewers around the element, from the innermost outwards, until the target shows.
// Layout is brought up to date first because the default target is the element's rendered size and
// the places are taken from arranged positions.
void startBringIntoView(UIElement& element, const BringIntoViewOptions& options) {
  if (auto root = element.xamlRoot()) root->updateLayout();
  const Rect target = options.targetRect.value_or(Rect{0, 0, element.renderSize().width, element.renderSize().height});
  for (auto p = element.visualParent(); p; p = p->visualParent()) {
    auto viewer = std::dynamic_pointer_cast<ScrollViewer>(p);
    // Viewers with a template root are passed over: their offsets are not applied by the arrange
    // code here. One without children has no content to measure against.
    if (!viewer || viewer->templateRoot() || viewer->visualChildren().empty()) continue;
    // The target's place in the scrolled content, which does not move with the offsets.
    const auto content = viewer->visualChildren().front();
    // Two opposite corners are transformed and then sorted, since a transform between element and
    // content can mirror them and make the end smaller than the start.
    const Point start = transformPoint(element, content.get(), {target.x, target.y});
    const Point end = transformPoint(element, content.get(), {target.x + target.width, target.y + target.height});
    const double x = std::min(start.x, end.x), y = std::min(start.y, end.y);
    const double w = std::abs(end.x - start.x), h = std::abs(end.y - start.y);
    auto horizontal = viewer->scrollsHorizontally()
                          ? viewOffsetFor(x, w, viewer->viewportWidth(), viewer->horizontalOffset(),
                                          options.horizontalAlignmentRatio, options.horizontalOffset)
                          : std::nullopt;
    auto vertical = viewer->scrollsVertically()
                        ? viewOffsetFor(y, h, viewer->viewportHeight(), viewer->verticalOffset(),
                                        options.verticalAlignmentRatio, options.verticalOffset)
                        : std::nullopt;
    // An axis without a result is passed on as empty, and changeView leaves it where it is. The
    // move is laid out before the loop goes on, so an outer viewer sees the target at its new
    // place.
    if (horizontal || vertical) viewer->changeView(horizontal, vertical);
  }
}

// --- layout -----------------------------------------------------------------------------------

namespace {
// Border thickness and padding together are the space between the presenter's edge and its
// content; measuring and arranging have to subtract the same amount.
Thickness presenterChrome(const ContentPresenter& p) {
  return addThickness(p.get<Thickness>(ContentPresenter::BorderThicknessProperty()),
                      p.get<Thickness>(ContentPresenter::PaddingProperty()));
}
Thickness borderChrome(const Border& b) {
  return addThickness(b.get<Thickness>(Border::BorderThicknessProperty()), b.get<Thickness>(Border::PaddingProperty()));
}
}  // namespace

Size ContentPresenter::measureOverride(Size available) {
  return measureChildrenInside(*this, available, presenterChrome(*this));
}

// A presenter places its content by its content alignments.
Size ContentPresenter::arrangeOverride(Size finalSize) {
  const auto chrome = presenterChrome(*this);
  // Sizes are kept from going below zero when border and padding need more than there is: a width
  // of 10 with 8 on both sides gives 0, not -6.
  const Rect inner{chrome.left, chrome.top, std::max(0.0, finalSize.width - chrome.left - chrome.right),
                   std::max(0.0, finalSize.height - chrome.top - chrome.bottom)};
  const auto ha = get<HorizontalAlignment>(HorizontalContentAlignmentProperty());
  const auto va = get<VerticalAlignment>(VerticalContentAlignmentProperty());
  for (auto& c : visualChildren()) {
    Rect r = inner;
    // Without Stretch the child gets its desired width, cut to the space, and the rest is shared
    // out by the alignment. In a width of 100 a child of 40 moves by 0 for Left, 60 for Right and
    // 30 for Center. The vertical axis follows the same pattern.
    if (ha != HorizontalAlignment::Stretch) {
      r.width = std::min(inner.width, c->desiredSize().width);
      r.x += ha == HorizontalAlignment::Left    ? 0
             : ha == HorizontalAlignment::Right ? inner.width - r.width
                                                : (inner.width - r.width) / 2;
    }
    if (va != VerticalAlignment::Stretch) {
      r.height = std::min(inner.height, c->desiredSize().height);
      r.y += va == VerticalAlignment::Top      ? 0
             : va == VerticalAlignment::Bottom ? inner.height - r.height
                                               : (inner.height - r.height) / 2;
    }
    c->arrange(r);
  }
  return finalSize;
}

Size Border::measureOverride(Size available) { return measureChildrenInside(*this, available, borderChrome(*this)); }

Size Border::arrangeOverride(Size finalSize) {
  arrangeChildrenInside(*this, finalSize, borderChrome(*this));
  return finalSize;
}

// Finds the factors that fit a child of its natural size into the space. A child without area
// would mean dividing by zero and stays at 1, as it does with Stretch::None or when both axes are
// unbounded.
std::pair<double, double> Viewbox::childScale(Size space, Size natural) const {
  const auto fit = stretch();
  if (fit == Stretch::None || natural.width <= 0 || natural.height <= 0) return {1.0, 1.0};
  const bool freeW = !std::isfinite(space.width), freeH = !std::isfinite(space.height);
  if (freeW && freeH) return {1.0, 1.0};
  // Zero is a placeholder for an unbounded axis and has to be replaced by the other axis's factor
  // before the min and max below, or Uniform would shrink the child to nothing. A space of 200 by
  // infinity for a child of 50 x 20 gives 4 for both.
  double sx = freeW ? 0 : space.width / natural.width;
  double sy = freeH ? 0 : space.height / natural.height;
  if (freeW) sx = sy;
  if (freeH) sy = sx;
  // For a child of 50 x 50 in 200 x 100 the factors are 4 and 2: Uniform takes 2 for both,
  // UniformToFill takes 4, and the remaining mode keeps them apart.
  if (fit == Stretch::Uniform) sx = sy = std::min(sx, sy);
  if (fit == Stretch::UniformToFill) sx = sy = std::max(sx, sy);
  const auto direction = stretchDirection();
  // The direction is applied last, to the finished factors: UpOnly raises a factor of 0.5 to 1,
  // DownOnly lowers 4 to 1.
  if (direction == StretchDirection::UpOnly) sx = std::max(1.0, sx), sy = std::max(1.0, sy);
  if (direction == StretchDirection::DownOnly) sx = std::min(1.0, sx), sy = std::min(1.0, sy);
  return {sx, sy};
}

Size Viewbox::measureOverride(Size available) {
  auto c = child();
  if (!c) return {};
  // Measured without bounds so that the desired size is the child's natural one; the scaling then
  // answers to the available space.
  c->measure({inf, inf});
  const auto [sx, sy] = childScale(available, c->desiredSize());
  return {c->desiredSize().width * sx, c->desiredSize().height * sy};
}

Size Viewbox::arrangeOverride(Size finalSize) {
  auto c = child();
  if (!c) return finalSize;
  const Size natural = c->desiredSize();
  // The factors are worked out again because the final size can differ from the one offered while
  // measuring.
  const auto [sx, sy] = childScale(finalSize, natural);
  // The child is laid out at its natural size and enlarged or shrunk by the layout scale alone.
  // Arranging it at the scaled size as well would apply the factor twice.
  c->arrange({0, 0, natural.width, natural.height});
  setLayoutScale(*c, sx, sy);
  return {natural.width * sx, natural.height * sy};
}

// Without a template the viewer measures its content unbounded along the axes it scrolls and
// keeps the extent; with one, its template's parts do the work.
Size ScrollViewer::measureOverride(Size available) {
  // The rest of this method and of arrangeOverride works for a viewer without a template, so
  // extent_ and viewport_ are not updated here when there is one.
  if (templateRoot()) return ContentControl::measureOverride(available);
  const auto chrome = addThickness(borderThickness(), padding());
  const Size inner = deflateSize(available, chrome);
  Size content{};
  for (auto& c : visualChildren()) {
    // An unbounded axis lets the content report its full length; on an axis that does not scroll
    // it has to fit the inner space.
    c->measure({scrollsHorizontally() ? inf : inner.width, scrollsVertically() ? inf : inner.height});
    content.width = std::max(content.width, c->desiredSize().width);
    content.height = std::max(content.height, c->desiredSize().height);
  }
  extent_ = content;
  // The viewer asks for no more than it was offered: content 500 high in an inner height of 200
  // gives 200 plus border and padding, while extent_ keeps the 500.
  return {std::min(content.width, inner.width) + chrome.left + chrome.right,
          std::min(content.height, inner.height) + chrome.top + chrome.bottom};
}

Size ScrollViewer::arrangeOverride(Size finalSize) {
  if (templateRoot()) return ContentControl::arrangeOverride(finalSize);
  const auto chrome = addThickness(borderThickness(), padding());
  const Rect inner{chrome.left, chrome.top, std::max(0.0, finalSize.width - chrome.left - chrome.right),
                   std::max(0.0, finalSize.height - chrome.top - chrome.bottom)};
  // The content keeps its own size along the scrolling axes and moves by the offsets.
  viewport_ = {inner.width, inner.height};
  // The offsets are limited again because the content may have shrunk or the viewport grown since
  // the last scroll. This correction raises no viewChanged.
  horizontal_ = std::clamp(horizontal_, 0.0, scrollableWidth());
  vertical_ = std::clamp(vertical_, 0.0, scrollableHeight());
  // The offsets are subtracted from the position, so an inner top of 5 with a vertical offset of
  // 30 places the content at -25. Taking the larger of the viewport and the desired size lets
  // short content still fill the viewport.
  for (auto& c : visualChildren())
    c->arrange({inner.x - horizontal_, inner.y - vertical_,
                scrollsHorizontally() ? std::max(inner.width, c->desiredSize().width) : inner.width,
                scrollsVertically() ? std::max(inner.height, c->desiredSize().height) : inner.height});
  return finalSize;
}

// --- drawing ----------------------------------------------------------------------------------

void ContentPresenter::draw(DrawingContext& context) const {
  // Paints the background and border over the full rendered size. Padding plays no part here, as
  // it moves the content and not the box.
  context.drawBox(renderSize(), background(), borderBrush(), get<Thickness>(BorderThicknessProperty()),
                  get<CornerRadius>(CornerRadiusProperty()));
}

// Draws the same kind of box as ContentPresenter; the child is not drawn from here.
void Border::draw(DrawingContext& context) const {
  context.drawBox(renderSize(), background(), borderBrush(), borderThickness(),
                  get<CornerRadius>(CornerRadiusProperty()));
}

}  // namespace murmurquill::platform::winui
