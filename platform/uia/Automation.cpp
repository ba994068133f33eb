#include "platform/uia/Automation.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

#include "platform/core/ClockWaits.h"
#include "platform/uia/AutomationTestControl.h"
#include "platform/uia/AutomationNodes.h"
#include "platform/uia/AtspiAccessibility.h"

namespace murmurquill::platform::uia {

struct Automation::Impl {
  std::uint64_t id = 0;
  std::shared_ptr<Connection> connection = std::make_shared<Connection>();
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
  ManualClock* providerClock = nullptr;

  struct EventRegistration {
    std::uint64_t automation = 0;
    std::int32_t eventId = 0;
    std::shared_ptr<Node> node;
    TreeScope scope = TreeScope::element;
    std::shared_ptr<IAutomationEventHandler> handler;
    std::shared_ptr<const Connection> connection;
    std::shared_ptr<void> watch;  // keeps a mirrored object's changes listened for
  };
  struct PropertyRegistration {
    std::uint64_t automation = 0;
    std::shared_ptr<Node> node;
    TreeScope scope = TreeScope::element;
    std::shared_ptr<IPropertyChangedEventHandler> handler;
    std::vector<std::int32_t> properties;
    std::shared_ptr<const Connection> connection;
    std::shared_ptr<void> watch;
  };
  std::vector<EventRegistration> eventHandlers;
  std::vector<PropertyRegistration> propertyHandlers;

  void reset() {
    for (auto& [id, node] : nodes) node->removed = true;
    nodes.clear();
    focused = 0;
    focusedFailure = 0;
    refusal = 0;
    windowElements.clear();
    focusHandlers.clear();
    eventHandlers.clear();
    propertyHandlers.clear();
    providerClock = nullptr;
  }
};

Model& model() {
  static Model* m = new Model();
  return *m;
}

// How long one call to a provider takes.
struct ProviderDelay {
  std::chrono::milliseconds latency{0};
  bool hung = false;
};

void letTimePass(std::chrono::milliseconds duration) {
  if (duration <= std::chrono::milliseconds::zero()) return;
  ManualClock* clock = nullptr;
  {
    auto& m = model();
    std::lock_guard lock(m.mutex);
    clock = m.providerClock;
  }
  if (clock) {
    clock->advance(duration);
  } else {
    std::this_thread::sleep_for(duration);  // a real slow provider keeps the caller waiting
  }
}

thread_local std::shared_ptr<AnsweredWaitAccount> answeredWaitAccount;

std::int64_t realMicroseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(realSteadyNow().time_since_epoch()).count();
}

// Spends the provider's time against the automation object's time-outs; false when the call
// timed out.
bool spendProviderTime(const ProviderDelay& delay, const Connection* connection) {
  const std::chrono::milliseconds connect(connection ? connection->connectionMs.load() : 2000);
  const std::chrono::milliseconds transaction(connection ? connection->transactionMs.load() : 20000);
  if (delay.hung) {
    letTimePass(connect);
    return false;
  }
  if (delay.latency > transaction) {
    letTimePass(transaction);
    return false;
  }
  // Counted before the time passes, so that whoever reads the account on the same clock never
  // sees the time gone without the wait.
  if (auto* account = currentAnsweredWaitAccount()) account->add(delay.latency);
  letTimePass(delay.latency);
  return true;
}

LiveReach liveReachOf(std::string_view what) {
  if (what == "findFirst" || what == "findAll" || what == "selectedItems") return LiveReach::subtree;
  if (what == "parent") return LiveReach::parent;
  if (what == "walker") return LiveReach::links;
  return LiveReach::element;
}

// Reads one value of a node under the model's lock, honouring removal and scripted failures, then
// lets the provider's time pass outside the lock.
template <class T, class Getter>
UiaRead<T> readNode(const std::shared_ptr<Node>& node, const Connection* connection, const char* what, Getter getter) {
  UiaRead<T> result;
  if (!node) {
    result.hr = hr::pointer;
    return result;
  }
  LiveRefresh live;
  if (node->live) {
    // A mirrored object of the real desktop answers from its application, within the
    // transaction time-out; the refresh is applied before the read looks at the tree.
    const std::chrono::milliseconds budget(connection ? connection->transactionMs.load() : 20000);
    const hresult refreshed = node->live->refresh(node, what, liveReachOf(what), budget, live);
    if (failed(refreshed)) {
      result.hr = refreshed;
      return result;
    }
    applyLiveRefresh(live);
  }
  ProviderDelay delay;
  {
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
    delay = ProviderDelay{node->data.latency, node->data.hung};
    result.hr = hr::ok;
    result.value = getter(node->data);
  }
  if (!spendProviderTime(delay, connection)) return UiaRead<T>{uiaTimeout, T{}};
  return result;
}

// A mirrored object's source listens for its changes while a handler is registered on it; the
// scripted tree raises its events whoever listens.
std::shared_ptr<void> watchChangesOf(const std::shared_ptr<Node>& node, const Connection* connection) {
  if (!node || !node->live) return nullptr;
  return node->live->watchChanges(std::chrono::milliseconds(connection ? connection->transactionMs.load() : 20000));
}

// The failure key of a property read by id (the same key as its named read).
const char* propertyFailureKey(std::int32_t id) {
  switch (id) {
    case propertyId::runtimeId:
      return "runtimeId";
    case propertyId::boundingRectangle:
      return "bounds";
    case propertyId::processId:
      return "processId";
    case propertyId::controlType:
      return "controlType";
    case propertyId::name:
      return "name";
    case propertyId::hasKeyboardFocus:
      return "keyboardFocus";
    case propertyId::isKeyboardFocusable:
      return "keyboardFocusable";
    case propertyId::isEnabled:
      return "enabled";
    case propertyId::automationId:
      return "automationId";
    case propertyId::className:
      return "className";
    case propertyId::helpText:
      return "helpText";
    case propertyId::isPassword:
      return "password";
    case propertyId::nativeWindowHandle:
      return "nativeWindow";
    case propertyId::isOffscreen:
      return "offscreen";
    case propertyId::frameworkId:
      return "frameworkId";
    case propertyId::value:
      return "valueProperty";
    case propertyId::legacyValue:
      return "legacyValue";
    case propertyId::ariaRole:
      return "ariaRole";
    case propertyId::ariaProperties:
      return "ariaProperties";
    default:
      return "property";
  }
}

PropertyValue propertyOf(const ScriptedElement& e, std::int32_t id) {
  switch (id) {
    case propertyId::processId:
      return static_cast<std::int32_t>(e.processId);
    case propertyId::controlType:
      return e.controlType;
    case propertyId::name:
      return e.name;
    case propertyId::hasKeyboardFocus:
      return e.keyboardFocus;
    case propertyId::isKeyboardFocusable:
      return e.keyboardFocusable;
    case propertyId::isEnabled:
      return e.enabled;
    case propertyId::automationId:
      return e.automationId;
    case propertyId::className:
      return e.className;
    case propertyId::helpText:
      return e.helpText;
    case propertyId::isPassword:
      return e.password;
    case propertyId::nativeWindowHandle:
      return static_cast<std::int32_t>(e.nativeWindow);
    case propertyId::isOffscreen:
      return e.offscreen;
    case propertyId::frameworkId:
      return e.frameworkId;
    case propertyId::value:
      return e.valueProperty ? PropertyValue(*e.valueProperty) : PropertyValue{};
    case propertyId::legacyValue:
      return e.legacyValue ? PropertyValue(*e.legacyValue) : PropertyValue{};
    case propertyId::ariaRole:
      return e.ariaRole ? PropertyValue(*e.ariaRole) : PropertyValue{};
    case propertyId::ariaProperties:
      return e.ariaProperties;
    default:
      return PropertyValue{};
  }
}

bool matchesLocked(const ScriptedElement& e, const Condition& condition) {
  for (const auto& clause : condition.all) {
    if (e.failures.count(propertyFailureKey(clause.propertyId)) != 0) return false;
    if (!(propertyOf(e, clause.propertyId) == clause.value)) return false;
  }
  return true;
}

// The children of `node` in the control view: its control-element children, and in place of each
// other child, that child's control-view children.
void controlChildrenLocked(const std::shared_ptr<Node>& node, std::vector<std::shared_ptr<Node>>& out) {
  for (const auto& child : node->children) {
    if (child->removed) continue;
    if (child->data.controlElement) {
      out.push_back(child);
    } else {
      controlChildrenLocked(child, out);
    }
  }
}

std::vector<std::shared_ptr<Node>> childrenLocked(const std::shared_ptr<Node>& node, bool controlView) {
  std::vector<std::shared_ptr<Node>> out;
  if (controlView) {
    controlChildrenLocked(node, out);
  } else {
    for (const auto& child : node->children) {
      if (!child->removed) out.push_back(child);
    }
  }
  return out;
}

std::shared_ptr<Node> parentLocked(const std::shared_ptr<Node>& node, bool controlView) {
  auto parent = node->parent.lock();
  while (parent && controlView && !parent->removed && !parent->data.controlElement) parent = parent->parent.lock();
  if (parent && parent->removed) return nullptr;
  return parent;
}

bool isAncestorLocked(const std::shared_ptr<Node>& ancestor, const std::shared_ptr<Node>& node) {
  for (auto current = node->parent.lock(); current; current = current->parent.lock()) {
    if (current == ancestor) return true;
  }
  return false;
}

bool inScopeLocked(const std::shared_ptr<Node>& registered, TreeScope scope, const std::shared_ptr<Node>& sender) {
  const auto bits = static_cast<std::int32_t>(scope);
  if (sender == registered) return (bits & static_cast<std::int32_t>(TreeScope::element)) != 0;
  if ((bits & static_cast<std::int32_t>(TreeScope::descendants)) != 0) return isAncestorLocked(registered, sender);
  if ((bits & static_cast<std::int32_t>(TreeScope::children)) != 0) return sender->parent.lock() == registered;
  return false;
}

// Calls handlers on a thread of the model, as UI Automation does, and returns once they ran.
void deliverOnModelThread(std::function<void()> delivery) { std::thread(std::move(delivery)).join(); }

void raiseAutomationEventFor(const std::shared_ptr<Node>& sender, std::int32_t eventId) {
  struct Call {
    std::shared_ptr<IAutomationEventHandler> handler;
    std::shared_ptr<const Connection> connection;
  };
  std::vector<Call> calls;
  {
    auto& m = model();
    std::lock_guard lock(m.mutex);
    if (sender->removed) return;
    for (const auto& r : m.eventHandlers) {
      if (r.eventId == eventId && inScopeLocked(r.node, r.scope, sender)) calls.push_back({r.handler, r.connection});
    }
  }
  if (calls.empty()) return;
  deliverOnModelThread([calls, sender, eventId] {
    for (const auto& call : calls) call.handler->handleAutomationEvent(Element(sender, call.connection), eventId);
  });
}

void raisePropertyChangedFor(const std::shared_ptr<Node>& sender, std::int32_t id, const PropertyValue& value) {
  struct Call {
    std::shared_ptr<IPropertyChangedEventHandler> handler;
    std::shared_ptr<const Connection> connection;
  };
  std::vector<Call> calls;
  {
    auto& m = model();
    std::lock_guard lock(m.mutex);
    if (sender->removed) return;
    for (const auto& r : m.propertyHandlers) {
      if (std::find(r.properties.begin(), r.properties.end(), id) != r.properties.end() &&
          inScopeLocked(r.node, r.scope, sender)) {
        calls.push_back({r.handler, r.connection});
      }
    }
  }
  if (calls.empty()) return;
  deliverOnModelThread([calls, sender, id, value] {
    for (const auto& call : calls)
      call.handler->handlePropertyChangedEvent(Element(sender, call.connection), id, value);
  });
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

// A cache of `properties` for `node` (or, with LiveReach::parent, for its parent, which the
// answer also names): the mirrored object's source reads only those, in one answer. The scripted
// tree's failures of a property leave it out of the cache; the read itself fails by `what`.
UiaRead<std::shared_ptr<Node>> readCache(const std::shared_ptr<Node>& node, const Connection* connection,
                                         const char* what, const std::vector<std::int32_t>& properties, LiveReach reach,
                                         bool controlView, std::vector<std::pair<std::int32_t, PropertyValue>>& cache) {
  UiaRead<std::shared_ptr<Node>> result;
  if (!node) {
    result.hr = hr::pointer;
    return result;
  }
  LiveRefresh live;  // holds the parent it found until the answer holds it
  if (node->live) {
    const std::chrono::milliseconds budget(connection ? connection->transactionMs.load() : 20000);
    const hresult refreshed = node->live->refreshCache(node, properties, reach, budget, live);
    if (failed(refreshed)) {
      result.hr = refreshed;
      return result;
    }
    applyLiveRefresh(live);
  }
  ProviderDelay delay;
  {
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
    delay = ProviderDelay{node->data.latency, node->data.hung};
    result.hr = hr::ok;
    const auto target = reach == LiveReach::parent ? parentLocked(node, controlView) : node;
    result.value = target;
    if (target) {
      for (const std::int32_t id : properties) {
        if (target->data.failures.count(propertyFailureKey(id)) == 0)
          cache.emplace_back(id, propertyOf(target->data, id));
      }
    }
  }
  if (!spendProviderTime(delay, connection)) return UiaRead<std::shared_ptr<Node>>{uiaTimeout, nullptr};
  return result;
}

}  // namespace

// ---- text ranges ----

TextRange::TextRange(std::shared_ptr<Node> node, std::shared_ptr<const Connection> connection, std::size_t start,
                     std::size_t end)
    : node_(std::move(node)), connection_(std::move(connection)), start_(start), end_(end) {}

UiaRead<std::u16string> TextRange::text(std::int32_t maxLength) const {
  const auto start = start_;
  const auto end = end_;
  return readNode<std::u16string>(node_, connection_.get(), "getText", [&](const ScriptedElement& e) {
    const auto from = std::min(start, e.text.size());
    const auto to = std::min(std::max(end, from), e.text.size());
    std::u16string text = e.text.substr(from, to - from);
    if (maxLength >= 0 && text.size() > static_cast<std::size_t>(maxLength))
      text.resize(static_cast<std::size_t>(maxLength));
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
  return readNode<std::int32_t>(node_, connection_.get(), "compare", [&](const ScriptedElement&) {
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
  auto length =
      readNode<std::size_t>(node_, connection_.get(), "move", [](const ScriptedElement& e) { return e.text.size(); });
  UiaRead<std::int32_t> result;
  result.hr = length.hr;
  if (!length.ok()) return result;
  if (unit != TextUnit::character) {
    result.hr = hr::notImplemented;
    return result;
  }
  std::size_t& point = endpoint == Endpoint::start ? start_ : end_;
  const auto target =
      std::clamp<std::int64_t>(static_cast<std::int64_t>(point) + count, 0, static_cast<std::int64_t>(length.value));
  result.value = static_cast<std::int32_t>(target - static_cast<std::int64_t>(point));
  point = static_cast<std::size_t>(target);
  if (start_ > end_) (endpoint == Endpoint::start ? end_ : start_) = point;
  return result;
}

hresult TextRange::expandToEnclosingUnit(TextUnit unit) {
  auto text =
      readNode<std::u16string>(node_, connection_.get(), "expand", [](const ScriptedElement& e) { return e.text; });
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
  return readNode<AttributeValue>(node_, connection_.get(), "readOnlyAttribute", [](const ScriptedElement& e) {
    if (!e.readOnlyAttribute) return AttributeValue{vtUnknown, false};
    return AttributeValue{vtBool, *e.readOnlyAttribute};
  });
}

// ---- patterns ----

UiaRead<std::vector<TextRange>> TextPattern::selection() const {
  auto node = node_;
  auto connection = connection_;
  return readNode<std::vector<TextRange>>(node_, connection_.get(), "selection", [&](const ScriptedElement& e) {
    std::vector<TextRange> ranges;
    for (const auto& [start, length] : e.selections) ranges.emplace_back(node, connection, start, start + length);
    return ranges;
  });
}

UiaRead<TextRange> TextPattern::documentRange() const {
  auto node = node_;
  auto connection = connection_;
  return readNode<TextRange>(node_, connection_.get(), "documentRange",
                             [&](const ScriptedElement& e) { return TextRange(node, connection, 0, e.text.size()); });
}

UiaRead<std::u16string> ValuePattern::value() const {
  return readNode<std::u16string>(node_, connection_.get(), "value", [](const ScriptedElement& e) { return e.value; });
}

UiaRead<bool> ValuePattern::isReadOnly() const {
  return readNode<bool>(node_, connection_.get(), "isReadOnly",
                        [](const ScriptedElement& e) { return e.valueReadOnly; });
}

UiaRead<std::uint32_t> LegacyAccessiblePattern::role() const {
  return readNode<std::uint32_t>(node_, connection_.get(), "legacyRole",
                                 [](const ScriptedElement& e) { return e.legacyRole; });
}

UiaRead<std::uint32_t> LegacyAccessiblePattern::state() const {
  return readNode<std::uint32_t>(node_, connection_.get(), "legacyState",
                                 [](const ScriptedElement& e) { return e.legacyState; });
}

UiaRead<std::optional<std::u16string>> LegacyAccessiblePattern::value() const {
  return readNode<std::optional<std::u16string>>(node_, connection_.get(), "legacyValue",
                                                 [](const ScriptedElement& e) { return e.legacyValue; });
}

UiaRead<std::vector<Element>> SelectionPattern::selection() const {
  auto connection = connection_;
  auto node = node_;
  return readNode<std::vector<Element>>(node_, connection_.get(), "selectedItems", [&](const ScriptedElement&) {
    std::vector<Element> items;
    for (const auto& child : childrenLocked(node, false)) {
      if (child->data.selected) items.emplace_back(child, connection);
    }
    return items;
  });
}

// ---- elements ----

Element::Element(std::shared_ptr<Node> node, std::shared_ptr<const Connection> connection)
    : node_(std::move(node)), connection_(std::move(connection)) {}

#define MQ_ELEMENT_READ(Type, method, key, expression)                                                         \
  UiaRead<Type> Element::method() const {                                                                      \
    return readNode<Type>(node_, connection_.get(), key, [](const ScriptedElement& e) { return expression; }); \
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
  auto read = readNode<std::optional<Rect>>(node_, connection_.get(), "bounds",
                                            [](const ScriptedElement& e) { return e.bounds; });
  UiaRead<Rect> result{read.hr, read.value.value_or(Rect{})};
  return result;
}

namespace {
template <class Pattern>
UiaRead<Pattern> readPattern(const std::shared_ptr<Node>& node, const std::shared_ptr<const Connection>& connection,
                             const char* key, bool ScriptedElement::*offered) {
  auto read = readNode<bool>(node, connection.get(), key, [&](const ScriptedElement& e) { return e.*offered; });
  UiaRead<Pattern> result;
  result.hr = read.hr;
  if (read.ok() && read.value) result.value = Pattern(node, connection);
  return result;
}
}  // namespace

UiaRead<ValuePattern> Element::valuePattern() const {
  return readPattern<ValuePattern>(node_, connection_, "valuePattern", &ScriptedElement::hasValuePattern);
}

UiaRead<TextPattern> Element::textPattern() const {
  return readPattern<TextPattern>(node_, connection_, "textPattern", &ScriptedElement::hasTextPattern);
}

UiaRead<InvokePattern> Element::invokePattern() const {
  return readPattern<InvokePattern>(node_, connection_, "invokePattern", &ScriptedElement::hasInvokePattern);
}

UiaRead<LegacyAccessiblePattern> Element::legacyAccessiblePattern() const {
  return readPattern<LegacyAccessiblePattern>(node_, connection_, "legacyPattern", &ScriptedElement::hasLegacyPattern);
}

UiaRead<SelectionPattern> Element::selectionPattern() const {
  return readPattern<SelectionPattern>(node_, connection_, "selectionPattern", &ScriptedElement::hasSelectionPattern);
}

UiaRead<Element> Element::parent() const {
  auto node = node_;
  auto connection = connection_;
  return readNode<Element>(node_, connection_.get(), "parent", [&](const ScriptedElement&) {
    auto parent = node->parent.lock();
    return parent && !parent->removed ? Element(parent, connection) : Element();
  });
}

UiaRead<std::vector<Element>> Element::descendantsWithKeyboardFocus() const {
  auto node = node_;
  auto connection = connection_;
  return readNode<std::vector<Element>>(node_, connection_.get(), "findAll", [&](const ScriptedElement&) {
    std::vector<Element> found;
    std::function<void(const std::shared_ptr<Node>&)> visit = [&](const std::shared_ptr<Node>& n) {
      for (const auto& child : n->children) {
        if (child->removed) continue;
        if (child->data.keyboardFocus) found.emplace_back(child, connection);
        visit(child);
      }
    };
    visit(node);
    return found;
  });
}

namespace {
std::vector<std::shared_ptr<Node>> searchLocked(const std::shared_ptr<Node>& root, TreeScope scope,
                                                const Condition& condition, bool firstOnly) {
  std::vector<std::shared_ptr<Node>> found;
  const auto bits = static_cast<std::int32_t>(scope);
  if ((bits & static_cast<std::int32_t>(TreeScope::element)) != 0 && matchesLocked(root->data, condition)) {
    found.push_back(root);
    if (firstOnly) return found;
  }
  const bool deep = (bits & static_cast<std::int32_t>(TreeScope::descendants)) != 0;
  if (!deep && (bits & static_cast<std::int32_t>(TreeScope::children)) == 0) return found;
  std::function<bool(const std::shared_ptr<Node>&)> visit = [&](const std::shared_ptr<Node>& n) {
    for (const auto& child : childrenLocked(n, true)) {
      if (matchesLocked(child->data, condition)) {
        found.push_back(child);
        if (firstOnly) return true;
      }
      if (deep && visit(child)) return true;
    }
    return false;
  };
  visit(root);
  return found;
}
}  // namespace

UiaRead<Element> Element::findFirst(TreeScope scope, const Condition& condition) const {
  auto node = node_;
  auto connection = connection_;
  return readNode<Element>(node_, connection_.get(), "findFirst", [&](const ScriptedElement&) {
    auto found = searchLocked(node, scope, condition, true);
    return found.empty() ? Element() : Element(found.front(), connection);
  });
}

UiaRead<std::vector<Element>> Element::findAll(TreeScope scope, const Condition& condition) const {
  auto node = node_;
  auto connection = connection_;
  return readNode<std::vector<Element>>(node_, connection_.get(), "findAll", [&](const ScriptedElement&) {
    std::vector<Element> elements;
    for (const auto& n : searchLocked(node, scope, condition, false)) elements.emplace_back(n, connection);
    return elements;
  });
}

UiaRead<PropertyValue> Element::propertyValue(std::int32_t id) const {
  return readNode<PropertyValue>(node_, connection_.get(), propertyFailureKey(id),
                                 [&](const ScriptedElement& e) { return propertyOf(e, id); });
}

UiaRead<Element> Element::buildUpdatedCache(const CacheRequest& request) const {
  auto cache = std::make_shared<std::vector<std::pair<std::int32_t, PropertyValue>>>();
  const auto read = readCache(node_, connection_.get(), "cache", request.properties, LiveReach::element, false, *cache);
  UiaRead<Element> result;
  result.hr = read.hr;
  if (!read.ok()) return result;
  result.value = Element(node_, connection_);
  result.value.cache_ = std::move(cache);
  return result;
}

UiaRead<PropertyValue> Element::cachedPropertyValue(std::int32_t id) const {
  UiaRead<PropertyValue> result;
  if (!node_) {
    result.hr = hr::pointer;
    return result;
  }
  result.hr = hr::invalidArg;
  if (!cache_) return result;
  for (const auto& [cachedId, value] : *cache_) {
    if (cachedId == id) {
      result.hr = hr::ok;
      result.value = value;
    }
  }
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

// ---- tree walkers ----

UiaRead<Element> TreeWalker::parent(const Element& element) const {
  const bool control = controlView_;
  auto connection = connection_;
  auto node = element.node_;
  return readNode<Element>(node, connection_.get(), "walker", [&](const ScriptedElement&) {
    auto parent = parentLocked(node, control);
    return parent ? Element(parent, connection) : Element();
  });
}

UiaRead<Element> TreeWalker::parentBuildCache(const Element& element, const CacheRequest& request) const {
  auto cache = std::make_shared<std::vector<std::pair<std::int32_t, PropertyValue>>>();
  const auto read = readCache(element.node_, connection_.get(), "parent", request.properties, LiveReach::parent,
                              controlView_, *cache);
  UiaRead<Element> result;
  result.hr = read.hr;
  if (!read.ok() || !read.value) return result;
  result.value = Element(read.value, connection_);
  result.value.cache_ = std::move(cache);
  return result;
}

UiaRead<Element> TreeWalker::child(const Element& element, bool first) const {
  const bool control = controlView_;
  auto connection = connection_;
  auto node = element.node_;
  return readNode<Element>(node, connection_.get(), "walker", [&](const ScriptedElement&) {
    const auto children = childrenLocked(node, control);
    if (children.empty()) return Element();
    return Element(first ? children.front() : children.back(), connection);
  });
}

UiaRead<Element> TreeWalker::sibling(const Element& element, int direction) const {
  const bool control = controlView_;
  auto connection = connection_;
  auto node = element.node_;
  return readNode<Element>(node, connection_.get(), "walker", [&](const ScriptedElement&) {
    auto parent = parentLocked(node, control);
    if (!parent) return Element();
    const auto siblings = childrenLocked(parent, control);
    const auto at = std::find(siblings.begin(), siblings.end(), node);
    if (at == siblings.end()) return Element();
    const auto index = (at - siblings.begin()) + direction;
    if (index < 0 || index >= static_cast<std::ptrdiff_t>(siblings.size())) return Element();
    return Element(siblings[static_cast<std::size_t>(index)], connection);
  });
}

UiaRead<Element> TreeWalker::firstChild(const Element& element) const { return child(element, true); }
UiaRead<Element> TreeWalker::lastChild(const Element& element) const { return child(element, false); }
UiaRead<Element> TreeWalker::nextSibling(const Element& element) const { return sibling(element, 1); }
UiaRead<Element> TreeWalker::previousSibling(const Element& element) const { return sibling(element, -1); }

// ---- automation ----

Automation::Automation(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Automation::~Automation() {
  removeFocusChangedHandler();
  auto& m = model();
  std::lock_guard lock(m.mutex);
  std::erase_if(m.eventHandlers, [&](const auto& r) { return r.automation == impl_->id; });
  std::erase_if(m.propertyHandlers, [&](const auto& r) { return r.automation == impl_->id; });
}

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

std::chrono::microseconds AnsweredWaitAccount::waited() const {
  std::int64_t total = answered_.load();
  if (const std::int64_t since = since_.load(); since != 0)
    total += std::max<std::int64_t>(0, realMicroseconds() - since);
  return std::chrono::microseconds(total);
}

void AnsweredWaitAccount::add(std::chrono::microseconds wait) {
  if (wait.count() > 0) answered_.fetch_add(wait.count());
}

void AnsweredWaitAccount::begin() { since_.store(realMicroseconds()); }

void AnsweredWaitAccount::end(bool answered) {
  const std::int64_t since = since_.load();
  // Added before the wait in progress is cleared, so that a reader never sees it missing.
  if (answered && since != 0) answered_.fetch_add(std::max<std::int64_t>(0, realMicroseconds() - since));
  since_.store(0);
}

ScopedAnsweredWaitAccount::ScopedAnsweredWaitAccount(std::shared_ptr<AnsweredWaitAccount> account)
    : account_(std::move(account)), previous_(answeredWaitAccount) {
  answeredWaitAccount = account_;
}

ScopedAnsweredWaitAccount::~ScopedAnsweredWaitAccount() { answeredWaitAccount = previous_; }

AnsweredWaitAccount* currentAnsweredWaitAccount() { return answeredWaitAccount.get(); }

hresult Automation::setConnectionTimeout(std::chrono::milliseconds timeout) {
  impl_->connection->connectionMs.store(timeout.count());
  return hr::ok;
}

hresult Automation::setTransactionTimeout(std::chrono::milliseconds timeout) {
  impl_->connection->transactionMs.store(timeout.count());
  return hr::ok;
}

std::chrono::milliseconds Automation::connectionTimeout() const {
  return std::chrono::milliseconds(impl_->connection->connectionMs.load());
}

std::chrono::milliseconds Automation::transactionTimeout() const {
  return std::chrono::milliseconds(impl_->connection->transactionMs.load());
}

UiaRead<Element> Automation::focusedElement() const {
  std::shared_ptr<Node> node;
  if (auto bus = activeAtspiBus()) {
    node = bus->focusedNode(std::chrono::milliseconds(impl_->connection->transactionMs.load()));
    if (!node) return UiaRead<Element>{hr::ok, Element()};
  } else {
    auto& m = model();
    std::lock_guard lock(m.mutex);
    if (m.focusedFailure != 0) return UiaRead<Element>{m.focusedFailure, Element()};
    if (auto it = m.nodes.find(m.focused); it != m.nodes.end()) node = it->second;
  }
  if (!node) return UiaRead<Element>{hr::ok, Element()};
  // The focused element's provider answers the call.
  auto connection = impl_->connection;
  auto read = readNode<Element>(node, connection.get(), "focused",
                                [&](const ScriptedElement&) { return Element(node, connection); });
  if (read.hr == elementNotAvailable) return UiaRead<Element>{hr::ok, Element()};
  return read;
}

UiaRead<Element> Automation::elementFromHandle(WindowHandle window) const {
  std::shared_ptr<Node> node;
  if (auto bus = activeAtspiBus()) {
    node = bus->windowNode(window, std::chrono::milliseconds(impl_->connection->transactionMs.load()));
  } else {
    auto& m = model();
    std::lock_guard lock(m.mutex);
    auto it = m.windowElements.find(window);
    if (it != m.windowElements.end()) {
      if (auto found = m.nodes.find(it->second); found != m.nodes.end()) node = found->second;
    }
  }
  if (!node) return UiaRead<Element>{elementNotAvailable, Element()};
  auto connection = impl_->connection;
  return readNode<Element>(node, connection.get(), "fromHandle",
                           [&](const ScriptedElement&) { return Element(node, connection); });
}

TreeWalker Automation::rawViewWalker() const { return TreeWalker(false, impl_->connection); }
TreeWalker Automation::controlViewWalker() const { return TreeWalker(true, impl_->connection); }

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

hresult Automation::addAutomationEventHandler(std::int32_t eventId, const Element& element, TreeScope scope,
                                              const CacheRequest*, std::shared_ptr<IAutomationEventHandler> handler) {
  if (!element || !handler) return hr::pointer;
  // Registering asks the element's provider, which may be slow, hung or gone.
  const auto reached =
      readNode<int>(element.node_, impl_->connection.get(), "subscribe", [](const ScriptedElement&) { return 0; });
  if (!reached.ok()) return reached.hr;
  auto watch = watchChangesOf(element.node_, impl_->connection.get());
  auto& m = model();
  std::lock_guard lock(m.mutex);
  m.eventHandlers.push_back(
      {impl_->id, eventId, element.node_, scope, std::move(handler), impl_->connection, std::move(watch)});
  return hr::ok;
}

hresult Automation::removeAutomationEventHandler(std::int32_t eventId, const Element& element,
                                                 const std::shared_ptr<IAutomationEventHandler>& handler) {
  if (!element || !handler) return hr::pointer;
  auto& m = model();
  std::lock_guard lock(m.mutex);
  std::erase_if(m.eventHandlers, [&](const auto& r) {
    return r.automation == impl_->id && r.eventId == eventId && r.node == element.node_ && r.handler == handler;
  });
  return hr::ok;
}

hresult Automation::addPropertyChangedEventHandler(const Element& element, TreeScope scope, const CacheRequest*,
                                                   std::shared_ptr<IPropertyChangedEventHandler> handler,
                                                   std::vector<std::int32_t> properties) {
  if (!element || !handler) return hr::pointer;
  if (properties.empty()) return hr::invalidArg;
  const auto reached =
      readNode<int>(element.node_, impl_->connection.get(), "subscribe", [](const ScriptedElement&) { return 0; });
  if (!reached.ok()) return reached.hr;
  auto watch = watchChangesOf(element.node_, impl_->connection.get());
  auto& m = model();
  std::lock_guard lock(m.mutex);
  m.propertyHandlers.push_back({impl_->id, element.node_, scope, std::move(handler), std::move(properties),
                                impl_->connection, std::move(watch)});
  return hr::ok;
}

hresult Automation::removePropertyChangedEventHandler(const Element& element,
                                                      const std::shared_ptr<IPropertyChangedEventHandler>& handler) {
  if (!element || !handler) return hr::pointer;
  auto& m = model();
  std::lock_guard lock(m.mutex);
  std::erase_if(m.propertyHandlers, [&](const auto& r) {
    return r.automation == impl_->id && r.node == element.node_ && r.handler == handler;
  });
  return hr::ok;
}

// ---- the real desktop's objects ----

void applyLiveRefresh(const LiveRefresh& refresh) {
  auto& m = model();
  std::lock_guard lock(m.mutex);
  for (const auto& [node, data] : refresh.data) node->data = data;
  for (const auto& [node, parent] : refresh.parents) node->parent = parent;
  for (const auto& [node, children] : refresh.children) node->children = children;
}

void deliverFocusChanged(const std::shared_ptr<Node>& focused) {
  std::vector<std::function<void(const Element&)>> handlers;
  {
    auto& m = model();
    std::lock_guard lock(m.mutex);
    for (const auto& [key, handler] : m.focusHandlers) handlers.push_back(handler);
  }
  const Element element(focused, nullptr);
  for (const auto& handler : handlers) handler(element);
}

void deliverAutomationEvent(const std::shared_ptr<Node>& sender, std::int32_t eventId) {
  raiseAutomationEventFor(sender, eventId);
}

void deliverPropertyChanged(const std::shared_ptr<Node>& sender, std::int32_t propertyId, const PropertyValue& value) {
  raisePropertyChangedFor(sender, propertyId, value);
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
