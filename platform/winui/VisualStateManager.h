#pragma once
// Visual states: named groups of mutually exclusive states on a template root. Entering a state
// undoes what the group's previous state set and applies the new state's setters and storyboard
// into the animation layer of the named template parts.
//
// A template made from markup gives each of its roots the groups' recipe, not the groups: they
// are made the first time the root enters a state that changes something. Most controls only
// ever enter their empty starting state ("Normal"), and the groups' states, setters and
// storyboards for each of them would cost more than the rest of the control.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// What makes a template root's groups when they are first needed (the markup loader gives it).
// Until then it keeps, group by group, the state entered that changes nothing.
class DeferredVisualStateGroups : public Object {
 public:
  MQ_WINUI_TYPE()
  struct Found {
    std::size_t group = 0;
    bool changesNothing = false;
  };
  // The first group with a state of that name, as the made groups would find it.
  using Finder = std::function<std::optional<Found>(std::u16string_view stateName)>;
  using Maker = std::function<std::shared_ptr<VisualStateGroupCollection>()>;
  DeferredVisualStateGroups(Finder find, Maker make) : find_(std::move(find)), make_(std::move(make)) {}

 private:
  friend class VisualStateManager;
  Finder find_;
  Maker make_;
  std::vector<std::u16string> entered_;  // by group: the state entered while not made
};

class VisualStateManager {
 public:
  static const DependencyProperty& VisualStateGroupsProperty();  // attached to a template root
  // The recipe of groups not made yet; not a markup member.
  static const DependencyProperty& DeferredVisualStateGroupsProperty();
  // The element's groups, made now from their recipe when it has one.
  static VisualStateGroupCollection& getVisualStateGroups(FrameworkElement& element);

  // Moves the control's template into `stateName`; false when no group of its template root has
  // such a state (nothing changes then). Entering the current state again changes nothing.
  static bool goToState(Control& control, std::u16string_view stateName, bool useTransitions);
  // The same on any element that carries groups (a template root itself).
  static bool goToElementState(FrameworkElement& root, std::u16string_view stateName);

 private:
  static std::shared_ptr<VisualStateGroupCollection> makeDeferredGroups(FrameworkElement& element);
};

}  // namespace murmurquill::platform::winui
