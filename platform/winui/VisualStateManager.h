#pragma once
// Visual states: named groups of mutually exclusive states on a template root. Entering a state
// undoes what the group's previous state set and applies the new state's setters and storyboard
// into the animation layer of the named template parts.

#include <memory>
#include <string>
#include <string_view>

#include "platform/winui/Animation.h"
#include "platform/winui/ObjectCollection.h"
#include "platform/winui/Style.h"

namespace murmurquill::platform::winui {

class Control;
class FrameworkElement;

MQ_WINUI_COLLECTION(SetterBaseCollection, Setter)

class VisualState : public DependencyObject {
 public:
  MQ_WINUI_TYPE()
  VisualState();
  static const DependencyProperty& StoryboardProperty();
  static const DependencyProperty& SettersProperty();
  std::u16string name;
  std::shared_ptr<Storyboard> storyboard() const { return get<std::shared_ptr<Storyboard>>(StoryboardProperty()); }
  SetterBaseCollection& setters() const { return *get<std::shared_ptr<SetterBaseCollection>>(SettersProperty()); }
};

MQ_WINUI_COLLECTION(VisualStateCollection, VisualState)

class VisualStateGroup : public DependencyObject {
 public:
  MQ_WINUI_TYPE()
  VisualStateGroup();
  std::u16string name;
  VisualStateCollection& states() noexcept { return *states_; }
  std::shared_ptr<VisualState> currentState() const { return current_.lock(); }
  const TypeInfo* contentItemType() const noexcept override { return &VisualState::staticType(); }
  void addContentItem(const std::shared_ptr<Object>& item) override { states_->addContentItem(item); }

 private:
  friend class VisualStateManager;
  std::shared_ptr<VisualStateCollection> states_ = std::make_shared<VisualStateCollection>();
  std::weak_ptr<VisualState> current_;
  std::vector<std::pair<std::weak_ptr<DependencyObject>, const DependencyProperty*>> applied_;
};

MQ_WINUI_COLLECTION(VisualStateGroupCollection, VisualStateGroup)

class VisualStateManager {
 public:
  static const DependencyProperty& VisualStateGroupsProperty();  // attached to a template root
  static VisualStateGroupCollection& getVisualStateGroups(FrameworkElement& element);

  // Moves the control's template into `stateName`; false when no group of its template root has
  // such a state (nothing changes then). Entering the current state again changes nothing.
  static bool goToState(Control& control, std::u16string_view stateName, bool useTransitions);
  // The same on any element that carries groups (a template root itself).
  static bool goToElementState(FrameworkElement& root, std::u16string_view stateName);
};

}  // namespace murmurquill::platform::winui
