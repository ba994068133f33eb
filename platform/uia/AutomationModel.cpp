#include "platform/uia/AutomationModel.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "platform/core/ClockWaits.h"

namespace murmurquill::platform::uia {

Model& model() {
  static Model* m = new Model();
  return *m;
}

namespace {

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

}  // namespace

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

std::shared_ptr<Node> parentLocked(const std::shared_ptr<Node>& node, bool controlView) {
  auto parent = node->parent.lock();
  while (parent && controlView && !parent->removed && !parent->data.controlElement) parent = parent->parent.lock();
  if (parent && parent->removed) return nullptr;
  return parent;
}

namespace {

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

}  // namespace

// Calls handlers on a thread of the model, as UI Automation does, and returns once they ran. The
// thread plays the system's own, which no refusal of this program's starts reaches: only the
// tests' control of the desktop raises these events.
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

}  // namespace murmurquill::platform::uia
