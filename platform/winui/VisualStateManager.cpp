/*
 * Moves an element between named visual states by writing setter values into the animation layer
 * of its parts and clearing them when the group changes state. An element holds either made groups
 * or a recipe for them. A state that changes nothing is only noted in the recipe; the first one
 * that changes something has the groups made, with the noted states carried over. Each group
 * remembers its current state and the target and property pairs it set, and the next change uses
 * those to undo them.
 */
#include "platform/winui/VisualStateManager.h"

#include "platform/winui/Control.h"
#include "platform/winui/HresultError.h"
#include "platform/winui/MarkupExtension.h"
#include "platform/winui/ValueParsers.h"

namespace murmurquill::platform::winui {

MQ_WINUI_COLLECTION_TYPE(SetterBaseCollection)
MQ_WINUI_COLLECTION_TYPE(VisualStateCollection)
MQ_WINUI_COLLECTION_TYPE(VisualStateGroupCollection)

MQ_WINUI_PROPERTY(VisualState, Storyboard, dpOptions(ValueKind::Object).withObjectType(&Storyboard::staticType()))
MQ_WINUI_PROPERTY(VisualState, Setters,
                  dpOptions(ValueKind::Object).withObjectType(&SetterBaseCollection::staticType()))

const TypeInfo& VisualState::staticType() noexcept {
  static const TypeInfo t(u"VisualState", &DependencyObject::staticType(), &makeObject<VisualState>,
                          {&StoryboardProperty(), &SettersProperty()}, &StoryboardProperty());
  return t;
}
// Gives each state its own collection at once, because setters() dereferences the property without
// a null check.
VisualState::VisualState() { setValue(SettersProperty(), std::make_shared<SetterBaseCollection>()); }

const TypeInfo& VisualStateGroup::staticType() noexcept {
  static const TypeInfo t(u"VisualStateGroup", &DependencyObject::staticType(), &makeObject<VisualStateGroup>, {});
  return t;
}
VisualStateGroup::VisualStateGroup() = default;

const DependencyProperty& VisualStateManager::VisualStateGroupsProperty() {
  static const DependencyProperty p(
      u"VisualStateManager", u"VisualStateGroups",
      dpOptions(ValueKind::Object).withObjectType(&VisualStateGroupCollection::staticType()).asAttached());
  return p;
}

const TypeInfo& DeferredVisualStateGroups::staticType() noexcept {
  static const TypeInfo t(u"DeferredVisualStateGroups", nullptr, nullptr, {});
  return t;
}

const DependencyProperty& VisualStateManager::DeferredVisualStateGroupsProperty() {
  static const DependencyProperty p(
      u"VisualStateManager", u"DeferredVisualStateGroups",
      dpOptions(ValueKind::Object).withObjectType(&DeferredVisualStateGroups::staticType()).asAttached());
  return p;
}

namespace {

// The element's groups, made from their recipe if they were not yet; null when it has neither.
std::shared_ptr<VisualStateGroupCollection> madeGroups(FrameworkElement& element) {
  // Only reads the property and makes nothing, so goToElementState can ask the recipe before
  // paying for the groups.
  if (auto groups = element.get<std::shared_ptr<VisualStateGroupCollection>>(
          VisualStateManager::VisualStateGroupsProperty()))
    return groups;
  return nullptr;
}

}  // namespace

std::shared_ptr<VisualStateGroupCollection> VisualStateManager::makeDeferredGroups(FrameworkElement& element) {
  auto recipe = element.get<std::shared_ptr<DeferredVisualStateGroups>>(DeferredVisualStateGroupsProperty());
  if (!recipe) return nullptr;
  auto groups = recipe->make_();
  // The recipe is used once, even when it yields no groups. The local pointer keeps it alive for
  // reading entered_ below.
  element.clearValue(DeferredVisualStateGroupsProperty());
  if (!groups) return nullptr;
  // The states entered meanwhile changed nothing; they become the groups' current ones.
  for (std::size_t i = 0; i < recipe->entered_.size() && i < groups->size(); ++i) {
    // An empty name marks a group in which no state was entered.
    if (recipe->entered_[i].empty()) continue;
    auto& group = *groups->at(i);
    for (const auto& state : group.states())
      if (state->name == recipe->entered_[i]) {
        // Sets the current state without running its setters or storyboard: only states that
        // change nothing are noted. The pointer is weak; the group's collection owns the state.
        group.current_ = state;
        break;
      }
  }
  element.setValue(VisualStateGroupsProperty(), groups);
  return groups;
}

VisualStateGroupCollection& VisualStateManager::getVisualStateGroups(FrameworkElement& element) {
  auto groups = madeGroups(element);
  if (!groups) groups = makeDeferredGroups(element);
  if (!groups) {
    // Stored on the element, which then owns what the returned reference points to, so groups
    // added through it are found by later state changes.
    groups = std::make_shared<VisualStateGroupCollection>();
    element.setValue(VisualStateGroupsProperty(), groups);
  }
  return *groups;
}

bool VisualStateManager::goToState(Control& control, std::u16string_view stateName, bool) {
  auto root = control.templateRoot();
  // A control without a template root has no states to enter.
  if (!root) return false;
  return goToElementState(*root, stateName);
}

namespace {

// Applies one setter and records what it touched. The value comes from the first source present:
// raw markup text, then a theme resource key, then the ready value.
void applySetter(FrameworkElement& root, const Setter& setter,
                 std::vector<std::pair<std::weak_ptr<DependencyObject>, const DependencyProperty*>>& applied) {
  auto target = setter.targetName.empty() ? std::static_pointer_cast<DependencyObject>(root.shared_from_this())
                                          : root.findName(setter.targetName);
  if (!target) return;  // a part the template does not have: the state leaves it alone
  auto property = setter.property ? setter.property : resolvePropertyPath(*target, setter.targetPropertyName);
  if (!property) return;
  if (setter.hasRawValue) {
    auto parsed = parseMarkupValue(setter.rawValue);
    if (parsed.extension) {
      const auto& ext = *parsed.extension;
      // Sets a reference by key rather than a looked-up value. Other extensions, apart from
      // x:Null, leave the property alone and go unrecorded.
      if ((ext.name == u"ThemeResource" || ext.name == u"StaticResource") && !ext.positional.empty())
        target->setLayerReference(*property, ValueLayer::Animation, ext.positional[0]);
      else if (ext.name == u"x:Null")
        target->setLayerValue(*property, ValueLayer::Animation, Value{});
      else
        return;
    } else {
      target->setLayerValue(*property, ValueLayer::Animation, parsePropertyValue(*property, parsed.literal));
    }
  } else if (!setter.themeResourceKey.empty()) {
    target->setLayerReference(*property, ValueLayer::Animation, setter.themeResourceKey);
  } else {
    target->setLayerValue(*property, ValueLayer::Animation, setter.value);
  }
  // Reached only when something was set, so the undo clears just that. The weak pointer does not
  // keep a removed part alive.
  applied.emplace_back(target, property);
}

}  // namespace

bool VisualStateManager::goToElementState(FrameworkElement& root, std::u16string_view stateName) {
  auto groups = madeGroups(root);
  if (!groups) {
    auto recipe = root.get<std::shared_ptr<DeferredVisualStateGroups>>(DeferredVisualStateGroupsProperty());
    if (!recipe) return false;
    const auto found = recipe->find_(stateName);
    if (!found) return false;
    if (found->changesNothing) {
      // The group's previous state changed nothing either: there is nothing to undo.
      if (recipe->entered_.size() <= found->group) recipe->entered_.resize(found->group + 1);
      // Entering a state of group 2 first grows the list to three names; groups 0 and 1 stay
      // empty, meaning nothing was entered there.
      recipe->entered_[found->group] = std::u16string(stateName);
      return true;
    }
    // Made before the search below, which finds the state again by name in the real groups.
    groups = makeDeferredGroups(root);
    if (!groups) return false;
  }
  for (const auto& group : *groups) {
    for (const auto& state : group->states()) {
      if (state->name != stateName) continue;
      // Returns before the undo, so the storyboard is not restarted and the setters are not
      // applied again.
      if (group->currentState() == state) return true;
      // Undo the previous state of this group.
      if (auto previous = group->currentState())
        if (auto sb = previous->storyboard()) sb->stop();
      auto applied = std::move(group->applied_);
      group->applied_.clear();
      // Must come before the new setters: both use the animation layer, so clearing later would
      // wipe a property that both states set.
      for (auto& [weakTarget, property] : applied)
        if (auto t = weakTarget.lock()) t->clearLayer(*property, ValueLayer::Animation);
      group->current_ = state;
      for (const auto& setter : state->setters()) applySetter(root, *setter, group->applied_);
      if (auto sb = state->storyboard()) sb->begin(&root);
      // The first group with this name wins; a state of the same name in a later group is not
      // entered.
      return true;
    }
  }
  return false;
}

}  // namespace murmurquill::platform::winui
