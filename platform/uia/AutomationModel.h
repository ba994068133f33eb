#pragma once
// Inside platform/uia only: the state every automation object, element and the test control share
// (the scripted tree, the registered handlers), and the reads that honour a node's removal, its
// scripted failures and its provider's time.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/core/Errors.h"
#include "platform/uia/Automation.h"
#include "platform/uia/AutomationNodes.h"
#include "platform/uia/AutomationTestControl.h"

namespace murmurquill::platform::uia {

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

Model& model();

// How long one call to a provider takes.
struct ProviderDelay {
  std::chrono::milliseconds latency{0};
  bool hung = false;
};

bool spendProviderTime(const ProviderDelay& delay, const Connection* connection);

LiveReach liveReachOf(std::string_view what);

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

const char* propertyFailureKey(std::int32_t id);

PropertyValue propertyOf(const ScriptedElement& e, std::int32_t id);

std::shared_ptr<Node> parentLocked(const std::shared_ptr<Node>& node, bool controlView);

void deliverOnModelThread(std::function<void()> delivery);

void raiseAutomationEventFor(const std::shared_ptr<Node>& sender, std::int32_t eventId);
void raisePropertyChangedFor(const std::shared_ptr<Node>& sender, std::int32_t id, const PropertyValue& value);

}  // namespace murmurquill::platform::uia
