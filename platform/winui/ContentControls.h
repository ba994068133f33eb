#pragma once
// Controls with one piece of content, the presenter that shows it, Border, and buttons.
//
// Content that is an element becomes a visual child: of the ContentPresenter in the template, or
// of the control itself while it has no template. Text content is shown by a TextBlock the
// presenter makes. A ContentTemplate builds the shown tree with the content as its DataContext.

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "platform/winui/Control.h"
#include "platform/winui/Event.h"
#include "platform/winui/Layout.h"
#include "platform/winui/PointerPress.h"

namespace murmurquill::platform::winui {

class ContentControl : public Control {
 public:
  MQ_WINUI_TYPE()
  ContentControl();
  static const DependencyProperty& ContentProperty();
  static const DependencyProperty& ContentTemplateProperty();
  static const DependencyProperty& ContentTransitionsProperty();
  Value content() const { return getValue(ContentProperty()); }
  void setContent(Value v) { setValue(ContentProperty(), std::move(v)); }

 protected:
  void onTemplateChanging() override;
  void onApplyTemplate() override;
  void onTemplateRemoved() override;

 private:
  static void contentChanged(DependencyObject& d, const PropertyChangedArgs& args);
  void showContentDirectly();
  std::shared_ptr<UIElement> directChild_;
};

class ContentPresenter : public FrameworkElement {
 public:
  MQ_WINUI_TYPE()
  ContentPresenter();
  static const DependencyProperty& ContentProperty();
  static const DependencyProperty& ContentTemplateProperty();
  static const DependencyProperty& ForegroundProperty();
  static const DependencyProperty& BackgroundProperty();
  static const DependencyProperty& BorderBrushProperty();
  static const DependencyProperty& BorderThicknessProperty();
  static const DependencyProperty& CornerRadiusProperty();
  static const DependencyProperty& PaddingProperty();
  static const DependencyProperty& HorizontalContentAlignmentProperty();
  static const DependencyProperty& VerticalContentAlignmentProperty();
  static const DependencyProperty& BackgroundSizingProperty();
  static const DependencyProperty& BackgroundTransitionProperty();
  static const DependencyProperty& ContentTransitionsProperty();
  static const DependencyProperty& FontSizeProperty();
  static const DependencyProperty& FontWeightProperty();
  static const DependencyProperty& FontFamilyProperty();

  Value content() const { return getValue(ContentProperty()); }
  void setContent(Value v) { setValue(ContentProperty(), std::move(v)); }
  std::shared_ptr<Brush> background() const { return get<std::shared_ptr<Brush>>(BackgroundProperty()); }
  std::shared_ptr<Brush> foreground() const { return get<std::shared_ptr<Brush>>(ForegroundProperty()); }
  std::shared_ptr<Brush> borderBrush() const { return get<std::shared_ptr<Brush>>(BorderBrushProperty()); }

  void draw(DrawingContext& context) const override;
  bool hitTestsOwnBox() const override { return background() != nullptr; }

 protected:
  Size measureOverride(Size available) override;
  Size arrangeOverride(Size finalSize) override;

 private:
  static void contentChanged(DependencyObject& d, const PropertyChangedArgs& args);
  void rebuild();
  // The template the shown tree was built from: new content keeps that tree (as a recycled list
  // container keeps its template root) and only becomes its DataContext.
  std::weak_ptr<DataTemplate> builtFrom_;
};

class Border : public FrameworkElement {
 public:
  MQ_WINUI_TYPE()
  Border();
  static const DependencyProperty& ChildProperty();
  static const DependencyProperty& BackgroundProperty();
  static const DependencyProperty& BorderBrushProperty();
  static const DependencyProperty& BorderThicknessProperty();
  static const DependencyProperty& CornerRadiusProperty();
  static const DependencyProperty& PaddingProperty();
  static const DependencyProperty& BackgroundSizingProperty();
  static const DependencyProperty& BackgroundTransitionProperty();

  std::shared_ptr<UIElement> child() const { return get<std::shared_ptr<UIElement>>(ChildProperty()); }
  void setChild(std::shared_ptr<UIElement> c) { setValue(ChildProperty(), std::move(c)); }
  std::shared_ptr<Brush> background() const { return get<std::shared_ptr<Brush>>(BackgroundProperty()); }
  void setBackground(std::shared_ptr<Brush> b) { setValue(BackgroundProperty(), std::move(b)); }
  std::shared_ptr<Brush> borderBrush() const { return get<std::shared_ptr<Brush>>(BorderBrushProperty()); }
  Thickness borderThickness() const { return get<Thickness>(BorderThicknessProperty()); }

  // The background and border; hits are taken where there is a background.
  void draw(DrawingContext& context) const override;
  bool hitTestsOwnBox() const override { return background() != nullptr; }

 protected:
  Size measureOverride(Size available) override;
  Size arrangeOverride(Size finalSize) override;

 private:
  static void childChanged(DependencyObject& d, const PropertyChangedArgs& args);
};

// Scales its one child to its own size: Stretch (Uniform by default, None, Fill, UniformToFill)
// within StretchDirection (Both by default, UpOnly, DownOnly). The child is measured without
// limits, laid out at its natural size and drawn, hit and mapped at the scale.
class Viewbox : public FrameworkElement {
 public:
  MQ_WINUI_TYPE()
  Viewbox();
  static const DependencyProperty& ChildProperty();
  static const DependencyProperty& StretchProperty();
  static const DependencyProperty& StretchDirectionProperty();

  std::shared_ptr<UIElement> child() const { return get<std::shared_ptr<UIElement>>(ChildProperty()); }
  void setChild(std::shared_ptr<UIElement> c) { setValue(ChildProperty(), std::move(c)); }
  Stretch stretch() const { return get<Stretch>(StretchProperty()); }
  void setStretch(Stretch v) { setValue(StretchProperty(), v); }
  StretchDirection stretchDirection() const { return get<StretchDirection>(StretchDirectionProperty()); }
  void setStretchDirection(StretchDirection v) { setValue(StretchDirectionProperty(), v); }

 protected:
  Size measureOverride(Size available) override;
  Size arrangeOverride(Size finalSize) override;

 private:
  // The scale the child of natural size `natural` is shown at in `space`.
  std::pair<double, double> childScale(Size space, Size natural) const;
  static void childChanged(DependencyObject& d, const PropertyChangedArgs& args);
};

// Buttons raise Click on a left press and release over them, on Enter or Space, and on
// `invoke` (the automation path), never while disabled. Visual states of group "CommonStates":
// Normal, PointerOver, Pressed, Disabled.
class ButtonBase : public ContentControl {
 public:
  MQ_WINUI_TYPE()
  bool isPointerOver() const noexcept { return press_.over; }
  bool isPressed() const noexcept { return press_.pressed; }
  // Raises Click as a completed press would; false when disabled.
  bool invoke();

  Event<const std::shared_ptr<Object>&, RoutedEventArgs&> click;

 protected:
  ButtonBase();
  void onPointer(const RoutedEvent& event, PointerRoutedEventArgs& args) override;
  void onKey(const RoutedEvent& event, KeyRoutedEventArgs& args) override;
  void updateVisualState(bool useTransitions) override;

 private:
  PointerPressState press_;
};

class Button : public ButtonBase {
 public:
  MQ_WINUI_TYPE()
  Button();
};

// A button that opens its Flyout (a FlyoutBase, Menus.h) at itself when clicked.
class DropDownButton : public Button {
 public:
  MQ_WINUI_TYPE()
  DropDownButton();
  static const DependencyProperty& FlyoutProperty();
};

// A viewport onto its content. Along an axis it scrolls (scroll mode not Disabled; horizontally
// also a scroll bar visibility other than Disabled) the content is measured without a limit and
// shifted by the offset; the offsets stay within 0 and the scrollable size. The viewer draws and
// hit-tests only inside its own box.
struct ScrollViewerViewChangedEventArgs {
  bool isIntermediate = false;
};

class ScrollViewer : public ContentControl {
 public:
  MQ_WINUI_TYPE()
  ScrollViewer();
  double horizontalOffset() const noexcept { return horizontal_; }
  double verticalOffset() const noexcept { return vertical_; }
  double viewportWidth() const noexcept { return viewport_.width; }
  // The viewport's width as of the last layout pass, as a property (change callbacks follow it).
  static const DependencyProperty& ViewportWidthProperty();
  double viewportHeight() const noexcept { return viewport_.height; }
  // The viewport's height as of the last layout pass, as a property (change callbacks follow it).
  static const DependencyProperty& ViewportHeightProperty();
  double extentWidth() const noexcept { return extent_.width; }
  double extentHeight() const noexcept { return extent_.height; }
  double scrollableWidth() const noexcept { return std::max(0.0, extent_.width - viewport_.width); }
  double scrollableHeight() const noexcept { return std::max(0.0, extent_.height - viewport_.height); }
  bool scrollsHorizontally() const;
  bool scrollsVertically() const;
  // Scrolls to the offsets given (an empty one stays), clamped, lays the window out again and
  // raises ViewChanged when the view moved. Returns true (the platform's "accepted").
  bool changeView(std::optional<double> horizontal, std::optional<double> vertical);
  Event<const std::shared_ptr<Object>&, const ScrollViewerViewChangedEventArgs&> viewChanged;

  bool clipsToBounds() const override { return true; }

 protected:
  Size measureOverride(Size available) override;
  Size arrangeOverride(Size finalSize) override;

 private:
  double horizontal_ = 0, vertical_ = 0;
  Size viewport_{}, extent_{};
  static const DependencyProperty& HorizontalScrollModeProperty();
  static const DependencyProperty& VerticalScrollModeProperty();
  static const DependencyProperty& HorizontalScrollBarVisibilityProperty();
  static const DependencyProperty& VerticalScrollBarVisibilityProperty();
  static const DependencyProperty& ZoomModeProperty();
};

// What `startBringIntoView` brings into view and where. A ratio (0 to 1) puts that fraction of
// the target at the same fraction of the viewport (0: top or left edges together, 0.5: centres,
// 1: bottom or right edges); NaN scrolls only as far as needed to show the target (its start
// when it does not fit). The offsets are added to the position the ratio gives.
struct BringIntoViewOptions {
  std::optional<Rect> targetRect;  // in the element's coordinates; none: the whole element
  double horizontalAlignmentRatio = std::numeric_limits<double>::quiet_NaN();
  double verticalAlignmentRatio = std::numeric_limits<double>::quiet_NaN();
  double horizontalOffset = 0;
  double verticalOffset = 0;
  bool animationDesired = true;  // there are no scrolling animations here: the view jumps
};

// Scrolls every ScrollViewer around the element, innermost first, so the target shows
// (changeView: each viewer that moved raises ViewChanged). Lays the window out first.
void startBringIntoView(UIElement& element, const BringIntoViewOptions& options = {});

}  // namespace murmurquill::platform::winui
