#include "platform/uia/Automation.h"

#include <algorithm>
#include <mutex>

#include "platform/uia/AtspiAccessibility.h"
#include "platform/uia/AutomationModel.h"

namespace murmurquill::platform::uia {

struct Automation::Impl {
  std::uint64_t id = 0;
  std::shared_ptr<Connection> connection = std::make_shared<Connection>();
};

namespace {

// A mirrored object's source listens for its changes while a handler is registered on it; the
// scripted tree raises its events whoever listens.
std::shared_ptr<void> watchChangesOf(const std::shared_ptr<Node>& node, const Connection* connection) {
  if (!node || !node->live) return nullptr;
  return node->live->watchChanges(std::chrono::milliseconds(connection ? connection->transactionMs.load() : 20000));
}

}  // namespace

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

}  // namespace murmurquill::platform::uia
