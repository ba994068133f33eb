#include "platform/uia/Automation.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/uia/AutomationTestControl.h"

namespace murmurquill::platform::uia {

struct Node {
  ElementId id = 0;
  ScriptedElement data;
  std::weak_ptr<Node> parent;
  std::vector<std::shared_ptr<Node>> children;
  bool removed = false;
};

struct Automation::Impl {
  std::uint64_t id = 0;
};

namespace {

struct Model {
  std::mutex mutex;
  std::map<ElementId, std::shared_ptr<Node>> nodes;
  ElementId nextId = 1;
  ElementId focused = 0;
  hresult focusedFailure = 0;
  hresult refusal = 0;
  std::map<WindowHandle, ElementId> windowElements;
  std::map<std::uint64_t, std::function<void(const Element&)>> focusHandlers;
  std::uint64_t nextAutomation = 1;

  void reset() {
    for (auto& [id, node] : nodes) node->removed = true;
    nodes.clear();
    focused = 0;
    focusedFailure = 0;
    refusal = 0;
    windowElements.clear();
    focusHandlers.clear();
  }
};

Model& model() {
  static Model* m = new Model();
  return *m;
}

// Reads one value of a node under the model's lock, honouring removal and scripted failures.
template <class T, class Getter>
UiaRead<T> readNode(const std::shared_ptr<Node>& node, const char* what, Getter getter) {
  UiaRead<T> result;
  if (!node) {
    result.hr = hr::pointer;
    return result;
  }
  auto& m = model();
  std::lock_guard lock(m.mutex);
  if (node->removed) {
    result.hr = elementNotAvailable;
    return result;
  }
  if (auto it = node->data.failures.find(what); it != node->data.failures.end()) {
    result.hr = it->second;
    return result;
  }
  result.hr = hr::ok;
  result.value = getter(node->data);
  return result;
}

std::size_t lineStart(const std::u16string& text, std::size_t at) {
  while (at > 0 && text[at - 1] != u'\n' && text[at - 1] != u'\r') --at;
  return at;
}

std::size_t lineEnd(const std::u16string& text, std::size_t at) {
  while (at < text.size() && text[at] != u'\n' && text[at] != u'\r') ++at;
  if (at < text.size() && text[at] == u'\r') ++at;
  if (at < text.size() && text[at] == u'\n') ++at;
  return at;
}

}  // namespace

// ---- text ranges ----

TextRange::TextRange(std::shared_ptr<Node> node, std::size_t start, std::size_t end)
    : node_(std::move(node)), start_(start), end_(end) {}

UiaRead<std::u16string> TextRange::text(std::int32_t maxLength) const {
  const auto start = start_;
  const auto end = end_;
  return readNode<std::u16string>(node_, "getText", [&](const ScriptedElement& e) {
    const auto from = std::min(start, e.text.size());
    const auto to = std::min(std::max(end, from), e.text.size());
    std::u16string text = e.text.substr(from, to - from);
    if (maxLength >= 0 && text.size() > static_cast<std::size_t>(maxLength)) text.resize(static_cast<std::size_t>(maxLength));
    return text;
  });
}

UiaRead<std::int32_t> TextRange::compareEndpoints(Endpoint mine, const TextRange& other, Endpoint theirs) const {
  UiaRead<std::int32_t> result;
  if (!node_ || !other.node_) {
    result.hr = hr::pointer;
    return result;
  }
  if (node_ != other.node_) {
    result.hr = hr::invalidArg;
    return result;
  }
  const auto a = static_cast<std::int64_t>(mine == Endpoint::start ? start_ : end_);
  const auto b = static_cast<std::int64_t>(theirs == Endpoint::start ? other.start_ : other.end_);
  return readNode<std::int32_t>(node_, "compare", [&](const ScriptedElement&) {
    return static_cast<std::int32_t>(a < b ? -1 : (a > b ? 1 : 0));
  });
}

hresult TextRange::moveEndpointByRange(Endpoint mine, const TextRange& other, Endpoint theirs) {
  if (!node_ || !other.node_) return hr::pointer;
  if (node_ != other.node_) return hr::invalidArg;
  const std::size_t target = theirs == Endpoint::start ? other.start_ : other.end_;
  if (mine == Endpoint::start) {
    start_ = target;
    end_ = std::max(end_, start_);
  } else {
    end_ = target;
    start_ = std::min(start_, end_);
  }
  return hr::ok;
}

UiaRead<std::int32_t> TextRange::moveEndpointByUnit(Endpoint endpoint, TextUnit unit, std::int32_t count) {
  auto length = readNode<std::size_t>(node_, "move", [](const ScriptedElement& e) { return e.text.size(); });
  UiaRead<std::int32_t> result;
  result.hr = length.hr;
  if (!length.ok()) return result;
  if (unit != TextUnit::character) {
    result.hr = hr::notImplemented;
    return result;
  }
  std::size_t& point = endpoint == Endpoint::start ? start_ : end_;
  const auto target = std::clamp<std::int64_t>(static_cast<std::int64_t>(point) + count, 0,
                                               static_cast<std::int64_t>(length.value));
  result.value = static_cast<std::int32_t>(target - static_cast<std::int64_t>(point));
  point = static_cast<std::size_t>(target);
  if (start_ > end_) (endpoint == Endpoint::start ? end_ : start_) = point;
  return result;
}

hresult TextRange::expandToEnclosingUnit(TextUnit unit) {
  auto text = readNode<std::u16string>(node_, "expand", [](const ScriptedElement& e) { return e.text; });
  if (!text.ok()) return text.hr;
  if (unit == TextUnit::character) {
    if (end_ == start_ && end_ < text.value.size()) ++end_;
    return hr::ok;
  }
  const auto from = lineStart(text.value, std::min(start_, text.value.size()));
  const auto to = lineEnd(text.value, std::max(std::min(end_, text.value.size()), from));
  start_ = from;
  end_ = to;
  return hr::ok;
}

UiaRead<AttributeValue> TextRange::isReadOnlyAttribute() const {
  return readNode<AttributeValue>(node_, "readOnlyAttribute", [](const ScriptedElement& e) {
    if (!e.readOnlyAttribute) return AttributeValue{vtUnknown, false};
    return AttributeValue{vtBool, *e.readOnlyAttribute};
  });
}

// ---- patterns ----

UiaRead<std::vector<TextRange>> TextPattern::selection() const {
  auto node = node_;
  return readNode<std::vector<TextRange>>(node_, "selection", [&](const ScriptedElement& e) {
    std::vector<TextRange> ranges;
    for (const auto& [start, length] : e.selections) ranges.emplace_back(node, start, start + length);
    return ranges;
  });
}

UiaRead<TextRange> TextPattern::documentRange() const {
  auto node = node_;
  return readNode<TextRange>(node_, "documentRange",
                             [&](const ScriptedElement& e) { return TextRange(node, 0, e.text.size()); });
}

UiaRead<std::u16string> ValuePattern::value() const {
  return readNode<std::u16string>(node_, "value", [](const ScriptedElement& e) { return e.value; });
}

UiaRead<bool> ValuePattern::isReadOnly() const {
  return readNode<bool>(node_, "isReadOnly", [](const ScriptedElement& e) { return e.valueReadOnly; });
}

// ---- elements ----

#define MQ_ELEMENT_READ(Type, method, key, expression) \
  UiaRead<Type> Element::method() const {              \
    return readNode<Type>(node_, key, [](const ScriptedElement& e) { return expression; }); \
  }

MQ_ELEMENT_READ(std::vector<std::int32_t>, runtimeId, "runtimeId", e.runtimeId)
MQ_ELEMENT_READ(bool, isEnabled, "enabled", e.enabled)
MQ_ELEMENT_READ(bool, isPassword, "password", e.password)
MQ_ELEMENT_READ(bool, isOffscreen, "offscreen", e.offscreen)
MQ_ELEMENT_READ(bool, isKeyboardFocusable, "keyboardFocusable", e.keyboardFocusable)
MQ_ELEMENT_READ(bool, hasKeyboardFocus, "keyboardFocus", e.keyboardFocus)
MQ_ELEMENT_READ(std::int32_t, controlType, "controlType", e.controlType)
MQ_ELEMENT_READ(std::uint32_t, processId, "processId", e.processId)
MQ_ELEMENT_READ(std::u16string, name, "name", e.name)
MQ_ELEMENT_READ(std::u16string, helpText, "helpText", e.helpText)
MQ_ELEMENT_READ(std::u16string, ariaProperties, "ariaProperties", e.ariaProperties)
MQ_ELEMENT_READ(std::u16string, automationId, "automationId", e.automationId)
MQ_ELEMENT_READ(std::u16string, className, "className", e.className)
MQ_ELEMENT_READ(std::u16string, frameworkId, "frameworkId", e.frameworkId)
MQ_ELEMENT_READ(std::optional<std::u16string>, ariaRole, "ariaRole", e.ariaRole)
MQ_ELEMENT_READ(WindowHandle, nativeWindowHandle, "nativeWindow", e.nativeWindow)
MQ_ELEMENT_READ(std::optional<std::u16string>, legacyValue, "legacyValue", e.legacyValue)
MQ_ELEMENT_READ(std::optional<std::u16string>, valueProperty, "valueProperty", e.valueProperty)

#undef MQ_ELEMENT_READ

UiaRead<Rect> Element::boundingRectangle() const {
  auto read = readNode<std::optional<Rect>>(node_, "bounds", [](const ScriptedElement& e) { return e.bounds; });
  UiaRead<Rect> result{read.hr, read.value.value_or(Rect{})};
  return result;
}

UiaRead<ValuePattern> Element::valuePattern() const {
  auto node = node_;
  auto read = readNode<bool>(node_, "valuePattern", [](const ScriptedElement& e) { return e.hasValuePattern; });
  UiaRead<ValuePattern> result;
  result.hr = read.hr;
  if (read.ok() && read.value) result.value = ValuePattern(node);
  return result;
}

UiaRead<TextPattern> Element::textPattern() const {
  auto node = node_;
  auto read = readNode<bool>(node_, "textPattern", [](const ScriptedElement& e) { return e.hasTextPattern; });
  UiaRead<TextPattern> result;
  result.hr = read.hr;
  if (read.ok() && read.value) result.value = TextPattern(node);
  return result;
}

UiaRead<Element> Element::parent() const {
  auto read = readNode<int>(node_, "parent", [](const ScriptedElement&) { return 0; });
  UiaRead<Element> result;
  result.hr = read.hr;
  if (!read.ok()) return result;
  auto& m = model();
  std::lock_guard lock(m.mutex);
  auto parent = node_->parent.lock();
  if (parent && !parent->removed) result.value = Element(parent);
  return result;
}

UiaRead<std::vector<Element>> Element::descendantsWithKeyboardFocus() const {
  auto read = readNode<int>(node_, "findAll", [](const ScriptedElement&) { return 0; });
  UiaRead<std::vector<Element>> result;
  result.hr = read.hr;
  if (!read.ok()) return result;
  auto& m = model();
  std::lock_guard lock(m.mutex);
  std::function<void(const std::shared_ptr<Node>&)> visit = [&](const std::shared_ptr<Node>& n) {
    for (const auto& child : n->children) {
      if (child->removed) continue;
      if (child->data.keyboardFocus) result.value.emplace_back(child);
      visit(child);
    }
  };
  visit(node_);
  return result;
}

std::string runtimeIdText(const Element& element) {
  const auto id = element.runtimeId();
  if (!id.ok() || id.value.empty()) return {};
  std::string text;
  for (std::size_t i = 0; i < id.value.size(); ++i) {
    if (i > 0) text.push_back('.');
    text += std::to_string(id.value[i]);
  }
  return text;
}

// ---- automation ----

Automation::Automation(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Automation::~Automation() { removeFocusChangedHandler(); }

UiaRead<std::shared_ptr<Automation>> Automation::create() {
  auto& m = model();
  std::lock_guard lock(m.mutex);
  UiaRead<std::shared_ptr<Automation>> result;
  if (m.refusal != 0) {
    result.hr = m.refusal;
    return result;
  }
  auto impl = std::make_unique<Impl>();
  impl->id = m.nextAutomation++;
  result.hr = hr::ok;
  result.value = std::make_shared<Automation>(std::move(impl));
  return result;
}

hresult Automation::setConnectionTimeout(std::chrono::milliseconds) { return hr::ok; }
hresult Automation::setTransactionTimeout(std::chrono::milliseconds) { return hr::ok; }

UiaRead<Element> Automation::focusedElement() const {
  auto& m = model();
  std::lock_guard lock(m.mutex);
  UiaRead<Element> result;
  if (m.focusedFailure != 0) {
    result.hr = m.focusedFailure;
    return result;
  }
  result.hr = hr::ok;
  if (auto it = m.nodes.find(m.focused); it != m.nodes.end()) result.value = Element(it->second);
  return result;
}

UiaRead<Element> Automation::elementFromHandle(WindowHandle window) const {
  auto& m = model();
  std::lock_guard lock(m.mutex);
  UiaRead<Element> result;
  auto it = m.windowElements.find(window);
  if (it == m.windowElements.end() || m.nodes.count(it->second) == 0) {
    result.hr = elementNotAvailable;
    return result;
  }
  result.hr = hr::ok;
  result.value = Element(m.nodes[it->second]);
  return result;
}

hresult Automation::addFocusChangedHandler(std::function<void(const Element&)> handler) {
  if (!handler) return hr::pointer;
  auto& m = model();
  std::lock_guard lock(m.mutex);
  m.focusHandlers[impl_->id] = std::move(handler);
  return hr::ok;
}

hresult Automation::removeFocusChangedHandler() {
  auto& m = model();
  std::lock_guard lock(m.mutex);
  m.focusHandlers.erase(impl_->id);
  return hr::ok;
}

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
  auto& m = model();
  std::lock_guard lock(m.mutex);
  if (auto it = m.nodes.find(id); it != m.nodes.end()) change(it->second->data);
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
    if (auto it = m.nodes.find(id); it != m.nodes.end()) focused = Element(it->second);
    for (const auto& [key, handler] : m.focusHandlers) handlers.push_back(handler);
  }
  if (handlers.empty()) return;
  // The model's own thread, as UI Automation calls handlers on threads of its own.
  std::thread([handlers, focused] {
    for (const auto& handler : handlers) handler(focused);
  }).join();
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

}  // namespace murmurquill::platform::uia
