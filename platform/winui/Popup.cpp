/*
 * Implements a popup that is shown either where it sits in a visual tree or, when it has no
 * parent, by being hosted on its `XamlRoot`. Changing `IsOpen` drives everything: the callback
 * adds the popup to or removes it from the root's hosted list, then raises `opened` or `closed`.
 * `openPopupsForXamlRoot` searches both places.
 */
#include "platform/winui/Popup.h"

#include <algorithm>

#include "platform/winui/XamlRoot.h"

namespace murmurquill::platform::winui {

namespace {
const EnumInfo popupPlacementNames{u"PopupPlacementMode",
                                   {{u"Auto", 0}, {u"Top", 1}, {u"Bottom", 2}, {u"Left", 3}, {u"Right", 4}}};
}

MQ_WINUI_PROPERTY(Popup, Child,
                  dpOptions(ValueKind::Object)
                      .withObjectType(&UIElement::staticType())
                      .withChanged(&Popup::childChanged)
                      .withValidate(&UIElement::validateNewChild))
MQ_WINUI_PROPERTY(Popup, IsOpen, dpOptions(ValueKind::Bool, false).withChanged(&Popup::isOpenChanged))
MQ_WINUI_PROPERTY(Popup, HorizontalOffset, dpOptions(ValueKind::Double, 0.0))
MQ_WINUI_PROPERTY(Popup, VerticalOffset, dpOptions(ValueKind::Double, 0.0))
MQ_WINUI_PROPERTY(Popup, IsLightDismissEnabled, dpOptions(ValueKind::Bool, false))
MQ_WINUI_PROPERTY(Popup, ShouldConstrainToRootBounds, dpOptions(ValueKind::Bool, true))
MQ_WINUI_PROPERTY(Popup, PlacementTarget, dpOptions(ValueKind::Object).withObjectType(&FrameworkElement::staticType()))
MQ_WINUI_PROPERTY(Popup, DesiredPlacement,
                  dpOptions(ValueKind::Enum, PopupPlacementMode::Auto).withEnum(&popupPlacementNames))
MQ_WINUI_PROPERTY(Popup, ActualPlacement,
                  dpOptions(ValueKind::Enum, PopupPlacementMode::Auto).withEnum(&popupPlacementNames))

std::shared_ptr<FrameworkElement> Popup::placementTarget() const {
  // The property holds a strong reference and wins when it is set; otherwise the weak one answers,
  // with null once that target is gone.
  if (auto strong = get<std::shared_ptr<FrameworkElement>>(PlacementTargetProperty())) return strong;
  return weakTarget_.lock();
}

void Popup::setPlacementTarget(const std::shared_ptr<FrameworkElement>& target) {
  // Cleared first, since a value left in the property would hide the new target from
  // `placementTarget`. The target is then held weakly, so the popup does not keep it alive;
  // passing null leaves no target at all.
  clearValue(PlacementTargetProperty());
  weakTarget_ = target;
}

void Popup::setActualPlacement(PopupPlacementMode mode) {
  if (actualPlacement() == mode) return;
  // Stored before the event, so a handler that asks for the placement reads the new one. An
  // unchanged mode raises nothing.
  setValue(ActualPlacementProperty(), mode);
  actualPlacementChanged.invoke(shared_from_this());
}

const TypeInfo& Popup::staticType() noexcept {
  static const TypeInfo t(u"Popup", &FrameworkElement::staticType(), &makeObject<Popup>,
                          {&ChildProperty(), &IsOpenProperty(), &HorizontalOffsetProperty(), &VerticalOffsetProperty(),
                           &IsLightDismissEnabledProperty(), &ShouldConstrainToRootBoundsProperty(),
                           &PlacementTargetProperty(), &DesiredPlacementProperty(), &ActualPlacementProperty()},
                          &ChildProperty());
  return t;
}

Popup::Popup() = default;

void Popup::childChanged(DependencyObject& d, const PropertyChangedArgs& args) {
  auto& p = static_cast<Popup&>(d);
  // The old child leaves before the new one is attached, so the popup does not hold both; a null
  // on either side skips that step.
  if (auto old = as<UIElement>(args.oldValue.object())) p.removeVisualChild(old);
  if (auto next = as<UIElement>(args.newValue.object())) p.appendVisualChild(next);
}

void Popup::isOpenChanged(DependencyObject& d, const PropertyChangedArgs& args) {
  auto& p = static_cast<Popup&>(d);
  // Keeps the popup alive to the end of this function: erasing it from the hosted list below may
  // drop the last other reference.
  auto self = std::static_pointer_cast<Popup>(p.shared_from_this());
  if (args.newValue.get<bool>()) {
    // Only a popup outside any tree is hosted. One that has a parent or is already loaded just
    // raises the event, as does one without a root.
    if (!p.visualParent() && !p.isLoaded())
      if (auto root = p.xamlRoot()) {
        root->hosted_.push_back(self);
        p.enterLiveTree(root);
        // Laid out before `opened` is raised, so handlers can read sizes. The hosted list also
        // owns the popup while it is open.
        root->updateLayout();
      }
    p.opened.invoke(self);
  } else {
    if (auto root = p.xamlRoot()) {
      auto& hosted = root->hosted_;
      // A popup that sits in a tree is not in this list, so closing it must not make it leave the
      // live tree.
      if (auto it = std::find(hosted.begin(), hosted.end(), self); it != hosted.end()) {
        hosted.erase(it);
        p.leaveLiveTree();
      }
    }
    p.closed.invoke(self);
  }
}

namespace {
// Walks depth first and adds a popup before those inside it. A closed popup is not added, but its
// children are still searched.
void collect(const std::shared_ptr<UIElement>& e, std::vector<std::shared_ptr<Popup>>& out) {
  if (auto p = std::dynamic_pointer_cast<Popup>(e); p && p->isOpen()) out.push_back(p);
  for (const auto& c : e->visualChildren()) collect(c, out);
}
}  // namespace

std::vector<std::shared_ptr<Popup>> openPopupsForXamlRoot(const XamlRoot& root) {
  std::vector<std::shared_ptr<Popup>> out;
  if (auto content = root.content()) collect(content, out);
  // Hosted popups have no visual parent, so the walk from the content cannot reach them; they
  // follow the ones found there, in the order they were opened.
  for (const auto& p : root.hostedPopups())
    if (p->isOpen()) out.push_back(p);
  return out;
}

}  // namespace murmurquill::platform::winui
