#pragma once
// Controls: elements whose look comes from a template.
//
// 1. Default style: on entering a tree a control takes the platform's default style for its
//    type (ResourceHost) into the lowest style layer; explicit and implicit styles and local
//    values win over it.
// 2. Template: applied when the control enters a tree with a template, on `applyTemplate`, and
//    again whenever Template changes after it was applied. The template's elements record the
//    control as their templated parent; `getTemplateChild` finds them by name. TemplateBinding
//    values follow the control's property until the template is replaced.
// 3. Visual states: `goToState` (VisualStateManager.h) runs against the template root.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/winui/FrameworkElement.h"
#include "platform/winui/FrameworkTemplate.h"
#include "platform/winui/Media.h"

namespace murmurquill::platform::winui {

class Control : public FrameworkElement {
 public:
  MQ_WINUI_TYPE()
  ~Control() override;

  static const DependencyProperty& ForegroundProperty();
  static const DependencyProperty& BackgroundProperty();
  static const DependencyProperty& BorderBrushProperty();
  static const DependencyProperty& BorderThicknessProperty();
  static const DependencyProperty& PaddingProperty();
  static const DependencyProperty& CornerRadiusProperty();
  static const DependencyProperty& FontSizeProperty();
  static const DependencyProperty& FontWeightProperty();
  static const DependencyProperty& FontFamilyProperty();
  static const DependencyProperty& IsEnabledProperty();
  static const DependencyProperty& IsTabStopProperty();
  static const DependencyProperty& HorizontalContentAlignmentProperty();
  static const DependencyProperty& VerticalContentAlignmentProperty();
  static const DependencyProperty& BackgroundSizingProperty();
  static const DependencyProperty& TemplateProperty();
  static const DependencyProperty& IsTemplateFocusTargetProperty();  // attached

  std::shared_ptr<Brush> foreground() const { return get<std::shared_ptr<Brush>>(ForegroundProperty()); }
  void setForeground(std::shared_ptr<Brush> b) { setValue(ForegroundProperty(), std::move(b)); }
  std::shared_ptr<Brush> background() const { return get<std::shared_ptr<Brush>>(BackgroundProperty()); }
  void setBackground(std::shared_ptr<Brush> b) { setValue(BackgroundProperty(), std::move(b)); }
  std::shared_ptr<Brush> borderBrush() const { return get<std::shared_ptr<Brush>>(BorderBrushProperty()); }
  void setBorderBrush(std::shared_ptr<Brush> b) { setValue(BorderBrushProperty(), std::move(b)); }
  Thickness borderThickness() const { return get<Thickness>(BorderThicknessProperty()); }
  void setBorderThickness(Thickness t) { setValue(BorderThicknessProperty(), t); }
  Thickness padding() const { return get<Thickness>(PaddingProperty()); }
  void setPadding(Thickness t) { setValue(PaddingProperty(), t); }
  CornerRadius cornerRadius() const { return get<CornerRadius>(CornerRadiusProperty()); }
  void setCornerRadius(CornerRadius r) { setValue(CornerRadiusProperty(), r); }
  double fontSize() const { return get<double>(FontSizeProperty()); }
  void setFontSize(double s) { setValue(FontSizeProperty(), s); }
  bool isEnabled() const { return get<bool>(IsEnabledProperty()); }
  void setIsEnabled(bool v) { setValue(IsEnabledProperty(), v); }
  std::shared_ptr<ControlTemplate> controlTemplate() const {
    return get<std::shared_ptr<ControlTemplate>>(TemplateProperty());
  }
  void setTemplate(std::shared_ptr<ControlTemplate> t) { setValue(TemplateProperty(), std::move(t)); }

  // Builds the template's elements now if they are not built; true when a new tree was built.
  bool applyTemplate();
  std::shared_ptr<FrameworkElement> templateRoot() const { return templateRoot_; }
  std::shared_ptr<DependencyObject> getTemplateChild(std::u16string_view name) const;

  // Used while a template is built: `target.targetProperty` follows this control's
  // `sourceProperty` until the template is replaced.
  void addTemplateBinding(const std::shared_ptr<DependencyObject>& target, const DependencyProperty& targetProperty,
                          const DependencyProperty& sourceProperty);

 protected:
  Control();
  void onEnteredTree() override;
  // Before the old template tree goes and the new one is built.
  virtual void onTemplateChanging() {}
  virtual void onApplyTemplate() {}
  // The template was taken away and no new one was built.
  virtual void onTemplateRemoved() {}
  // Puts the control's visual states in step with its state (enabled, pointer, pressed).
  virtual void updateVisualState(bool /*useTransitions*/) {}
  // A control without a template shows its content inside its border and padding; a template's
  // root is laid out over the whole control (the template draws the border itself).
  Size measureOverride(Size available) override;
  Size arrangeOverride(Size finalSize) override;

 private:
  static void templateChanged(DependencyObject& d, const PropertyChangedArgs& args);
  static void isEnabledChanged(DependencyObject& d, const PropertyChangedArgs& args);
  void dropTemplateBindings();

  std::shared_ptr<FrameworkElement> templateRoot_;
  bool defaultStyleApplied_ = false;
  struct Binding {
    const DependencyProperty* source;
    std::int64_t token;
  };
  std::vector<Binding> templateBindings_;
};

}  // namespace murmurquill::platform::winui
