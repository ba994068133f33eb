#include "platform/uia/AutomationTestControl.h"

#include <mutex>

#include "platform/uia/AutomationModel.h"

namespace murmurquill::platform::uia {

// ---- test control ----

AutomationTestControl::AutomationTestControl() {
  auto& m = model();
  std::lock_guard lock(m.mutex);
  m.reset();
}

AutomationTestControl::~AutomationTestControl() {
  auto& m = model();
  std::lock_guard lock(m.mutex);
  m.reset();
}

ElementId AutomationTestControl::addElement(ScriptedElement element, ElementId parent) {
  auto& m = model();
  std::lock_guard lock(m.mutex);
  auto node = std::make_shared<Node>();
  node->id = m.nextId++;
  node->data = std::move(element);
  if (auto it = m.nodes.find(parent); it != m.nodes.end()) {
    node->parent = it->second;
    it->second->children.push_back(node);
  }
  m.nodes[node->id] = node;
  return node->id;
}

void AutomationTestControl::update(ElementId id, const std::function<void(ScriptedElement&)>& change) {
  std::shared_ptr<Node> node;
  ScriptedElement before;
  ScriptedElement after;
  {
    auto& m = model();
    std::lock_guard lock(m.mutex);
    auto it = m.nodes.find(id);
    if (it == m.nodes.end()) return;
    node = it->second;
    before = node->data;
    change(node->data);
    after = node->data;
  }
  if (before.text != after.text) raiseAutomationEventFor(node, eventId::textChanged);
  if (before.selections != after.selections) raiseAutomationEventFor(node, eventId::textSelectionChanged);
  if (before.value != after.value || before.valueProperty != after.valueProperty) {
    raisePropertyChangedFor(node, propertyId::value, PropertyValue(after.valueProperty.value_or(after.value)));
  }
  if (before.password != after.password) raisePropertyChangedFor(node, propertyId::isPassword, after.password);
  if (before.controlType != after.controlType) {
    raisePropertyChangedFor(node, propertyId::controlType, after.controlType);
  }
}

void AutomationTestControl::removeElement(ElementId id) {
  auto& m = model();
  std::lock_guard lock(m.mutex);
  auto it = m.nodes.find(id);
  if (it == m.nodes.end()) return;
  std::function<void(std::shared_ptr<Node>)> remove = [&](std::shared_ptr<Node> n) {  // by value: erased below
    n->removed = true;
    m.nodes.erase(n->id);
    for (const auto& child : n->children) remove(child);
  };
  remove(it->second);
}

void AutomationTestControl::setFocusedElement(ElementId id) {
  std::vector<std::function<void(const Element&)>> handlers;
  Element focused;
  {
    auto& m = model();
    std::lock_guard lock(m.mutex);
    m.focused = id;
    if (auto it = m.nodes.find(id); it != m.nodes.end()) focused = Element(it->second, nullptr);
    for (const auto& [key, handler] : m.focusHandlers) handlers.push_back(handler);
  }
  if (handlers.empty()) return;
  deliverOnModelThread([handlers, focused] {
    for (const auto& handler : handlers) handler(focused);
  });
}

void AutomationTestControl::failFocusedElement(hresult error) {
  auto& m = model();
  std::lock_guard lock(m.mutex);
  m.focusedFailure = error;
}

void AutomationTestControl::setWindowElement(WindowHandle window, ElementId id) {
  auto& m = model();
  std::lock_guard lock(m.mutex);
  m.windowElements[window] = id;
}

void AutomationTestControl::refuseAutomation(hresult error) {
  auto& m = model();
  std::lock_guard lock(m.mutex);
  m.refusal = error;
}

std::size_t AutomationTestControl::focusChangedHandlers() const {
  auto& m = model();
  std::lock_guard lock(m.mutex);
  return m.focusHandlers.size();
}

std::size_t AutomationTestControl::eventHandlers() const {
  auto& m = model();
  std::lock_guard lock(m.mutex);
  return m.eventHandlers.size() + m.propertyHandlers.size();
}

void AutomationTestControl::raiseAutomationEvent(ElementId id, std::int32_t eventId) {
  std::shared_ptr<Node> node;
  {
    auto& m = model();
    std::lock_guard lock(m.mutex);
    if (auto it = m.nodes.find(id); it != m.nodes.end()) node = it->second;
  }
  if (node) raiseAutomationEventFor(node, eventId);
}

void AutomationTestControl::raisePropertyChangedEvent(ElementId id, std::int32_t propertyId, PropertyValue value) {
  std::shared_ptr<Node> node;
  {
    auto& m = model();
    std::lock_guard lock(m.mutex);
    if (auto it = m.nodes.find(id); it != m.nodes.end()) node = it->second;
  }
  if (node) raisePropertyChangedFor(node, propertyId, value);
}

void AutomationTestControl::setProviderClock(ManualClock* clock) {
  auto& m = model();
  std::lock_guard lock(m.mutex);
  m.providerClock = clock;
}

}  // namespace murmurquill::platform::uia
