/*
 * Registers the properties shared by controls and runs the life of a control's template tree.
 * Entering a tree first applies the default style, which may bring a template, and then builds
 * that template if no tree exists yet. A later change of Template tears the old tree down before
 * building the next, while template bindings copy the control's values into the tree's elements
 * through change callbacks. Layout treats a templated control and a bare one differently through
 * the inset it takes off.
 */
#include "platform/winui/Control.h"

#include "platform/winui/ElementSupport.h"
#include "platform/winui/ResourceHost.h"

namespace murmurquill::platform::winui {

// Foreground and the three font properties are inherited, so a value set on a control also reaches
// its descendants. The brushes and box metrics below are not.
MQ_WINUI_PROPERTY(Control, Foreground, brushOptions().asInherited())
MQ_WINUI_PROPERTY(Control, Background, brushOptions())
MQ_WINUI_PROPERTY(Control, BorderBrush, brushOptions())
MQ_WINUI_PROPERTY(Control, BorderThickness, dpOptions(ValueKind::Thickness, Thickness{}))
MQ_WINUI_PROPERTY(Control, Padding, dpOptions(ValueKind::Thickness, Thickness{}))
MQ_WINUI_PROPERTY(Control, CornerRadius, dpOptions(ValueKind::CornerRadius, CornerRadius{}))
MQ_WINUI_PROPERTY(Control, FontSize, dpOptions(ValueKind::Double, 14.0).asInherited())
MQ_WINUI_PROPERTY(Control, FontWeight,
                  dpOptions(ValueKind::Int, std::int32_t{400}).withEnum(&fontWeightNames()).asInherited())
MQ_WINUI_PROPERTY(Control, FontFamily, dpOptions(ValueKind::String, std::u16string(u"Segoe UI")).asInherited())
MQ_WINUI_PROPERTY(Control, IsEnabled, dpOptions(ValueKind::Bool, true).withChanged(&Control::isEnabledChanged))
MQ_WINUI_PROPERTY(Control, IsTabStop, dpOptions(ValueKind::Bool, true))
MQ_WINUI_PROPERTY(Control, HorizontalContentAlignment,
                  dpOptions(ValueKind::Enum, HorizontalAlignment::Center).withEnum(&horizontalAlignmentNames()))
MQ_WINUI_PROPERTY(Control, VerticalContentAlignment,
                  dpOptions(ValueKind::Enum, VerticalAlignment::Center).withEnum(&verticalAlignmentNames()))
MQ_WINUI_PROPERTY(Control, BackgroundSizing,
                  dpOptions(ValueKind::Enum, BackgroundSizing::InnerBorderEdge).withEnum(&backgroundSizingNames()))
MQ_WINUI_PROPERTY(
    Control, Template,
    dpOptions(ValueKind::Object).withObjectType(&ControlTemplate::staticType()).withChanged(&Control::templateChanged))
MQ_WINUI_PROPERTY(Control, IsTemplateFocusTarget, dpOptions(ValueKind::Bool, false).asAttached())

const TypeInfo& Control::staticType() noexcept {
  // The factory argument is null because Control has a protected constructor and cannot be created
  // by type.
  static const TypeInfo t(u"Control", &FrameworkElement::staticType(), nullptr,
                          {&ForegroundProperty(), &BackgroundProperty(), &BorderBrushProperty(),
                           &BorderThicknessProperty(), &PaddingProperty(), &CornerRadiusProperty(), &FontSizeProperty(),
                           &FontWeightProperty(), &FontFamilyProperty(), &IsEnabledProperty(), &IsTabStopProperty(),
                           &HorizontalContentAlignmentProperty(), &VerticalContentAlignmentProperty(),
                           &BackgroundSizingProperty(), &TemplateProperty(), &IsTemplateFocusTargetProperty()});
  return t;
}

Control::Control() = default;
Control::~Control() { dropTemplateBindings(); }

// The default style has to come before the template check, since it can set Template itself. The
// flag is set only when a style was found, so a control that enters without a host or a matching
// style tries again on its next entry.
void Control::onEnteredTree() {
  if (!defaultStyleApplied_) {
    if (auto host = currentResourceHost())
      if (auto style = host->defaultStyle(type())) {
        defaultStyleApplied_ = true;
        applyStyleToLayer(style, ValueLayer::DefaultStyle);
      }
  }
  FrameworkElement::onEnteredTree();
  if (!templateRoot_ && controlTemplate()) applyTemplate();
}

// Returns false with the control unbuilt when a tree exists, no template is set, or the content is
// not a FrameworkElement. templateRoot_ is stored before onApplyTemplate runs because
// getTemplateChild searches it. The first visual state is set without transitions.
bool Control::applyTemplate() {
  auto t = controlTemplate();
  if (templateRoot_ || !t) return false;
  onTemplateChanging();
  auto self = std::static_pointer_cast<DependencyObject>(shared_from_this());
  auto root = std::dynamic_pointer_cast<FrameworkElement>(t->loadContent(self));
  if (!root) return false;
  templateRoot_ = root;
  appendVisualChild(root);
  onApplyTemplate();
  updateVisualState(false);
  return true;
}

// With no tree built, a control outside any tree does nothing here and leaves the build to
// onEnteredTree. On a replacement onTemplateChanging runs twice, here with the old tree in place
// and again inside applyTemplate, so overrides must cope with both calls.
void Control::templateChanged(DependencyObject& d, const PropertyChangedArgs&) {
  auto& c = static_cast<Control&>(d);
  if (!c.templateRoot_) {
    if (c.visualParent() || c.isLoaded()) c.applyTemplate();
    return;
  }
  c.onTemplateChanging();
  // Old bindings go before the new template loads, because loading adds new ones to the same list.
  c.dropTemplateBindings();
  // Emptying templateRoot_ lets applyTemplate build again; the local keeps the old root alive
  // until it is removed.
  auto old = std::move(c.templateRoot_);
  c.templateRoot_.reset();
  c.removeVisualChild(old);
  if (!c.applyTemplate()) c.onTemplateRemoved();
}

void Control::isEnabledChanged(DependencyObject& d, const PropertyChangedArgs&) {
  static_cast<Control&>(d).updateVisualState(true);
}

std::shared_ptr<DependencyObject> Control::getTemplateChild(std::u16string_view name) const {
  if (!templateRoot_) return nullptr;
  return templateRoot_->findName(name);
}

// Copies the current value at once, then again on each change of the source property. A value the
// target property does not accept is skipped, leaving the target as it was. The callback holds the
// target weakly so the control's own callback list does not keep template elements alive.
void Control::addTemplateBinding(const std::shared_ptr<DependencyObject>& target,
                                 const DependencyProperty& targetProperty, const DependencyProperty& sourceProperty) {
  auto value = getValue(sourceProperty);
  if (targetProperty.accepts(value)) target->setValue(targetProperty, value);
  std::weak_ptr<DependencyObject> weakTarget = target;
  const auto* tp = &targetProperty;
  const auto* sp = &sourceProperty;
  auto token = registerPropertyChangedCallback(
      sourceProperty, [weakTarget, tp, sp](DependencyObject& sender, const DependencyProperty&) {
        auto t = weakTarget.lock();
        if (!t) return;
        auto v = sender.getValue(*sp);
        if (tp->accepts(v)) t->setValue(*tp, v);
      });
  templateBindings_.push_back({&sourceProperty, token});
}

// Clearing the list makes a repeated call harmless, as when the destructor runs after a template
// was removed.
void Control::dropTemplateBindings() {
  for (const auto& b : templateBindings_) unregisterPropertyChangedCallback(*b.source, b.token);
  templateBindings_.clear();
}

// --- layout -----------------------------------------------------------------------------------

namespace {
Thickness controlChrome(const Control& c) {
  return c.templateRoot() ? Thickness{} : addThickness(c.borderThickness(), c.padding());
}
}  // namespace

Size Control::measureOverride(Size available) { return measureChildrenInside(*this, available, controlChrome(*this)); }

Size Control::arrangeOverride(Size finalSize) {
  arrangeChildrenInside(*this, finalSize, controlChrome(*this));
  return finalSize;
}

}  // namespace murmurquill::platform::winui
