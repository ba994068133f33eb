#pragma once
// Inside platform/uia only: the elements behind Automation's references. A node is either one of
// the scripted tree's (AutomationTestControl) or the mirror of an accessible object of the real
// desktop, whose `live` source refreshes it from the accessibility bus before every read, so the
// same reads, walks and searches serve both.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/Errors.h"
#include "platform/uia/Automation.h"
#include "platform/uia/AutomationTestControl.h"

namespace murmurquill::platform::uia {

class LiveAccessible;

struct Node {
  ElementId id = 0;
  ScriptedElement data;
  std::weak_ptr<Node> parent;
  std::vector<std::shared_ptr<Node>> children;
  bool removed = false;
  std::shared_ptr<LiveAccessible> live;
};

struct Connection {
  std::atomic<std::int64_t> connectionMs{2000};
  std::atomic<std::int64_t> transactionMs{20000};
};

// What one refresh of a mirrored node found, applied to the tree under the model's lock: each
// node's properties, and for the nodes whose links were read, their parent and children.
struct LiveRefresh {
  std::vector<std::pair<std::shared_ptr<Node>, ScriptedElement>> data;
  std::vector<std::pair<std::shared_ptr<Node>, std::shared_ptr<Node>>> parents;  // node, parent (may be null)
  std::vector<std::pair<std::shared_ptr<Node>, std::vector<std::shared_ptr<Node>>>> children;
  // Keeps the nodes named above alive until the read that asked for them is answered.
  std::vector<std::shared_ptr<Node>> keep;
};

// How much of the tree around a node a read needs.
enum class LiveReach {
  element,  // the node's own properties
  parent,   // and which node is its parent (a walk up to the window reads nothing else)
  links,    // and its parent, its children and its parent's children (walks)
  subtree,  // and every descendant's properties and children (searches)
};

class LiveAccessible {
 public:
  virtual ~LiveAccessible() = default;
  // Reads the node from its source within `budget`: hr::ok, elementNotAvailable when the object is
  // gone, or uiaTimeout when its application did not answer in time.
  // `what` names the read (its failure key in AutomationTestControl), so only what it needs is
  // asked of the application; the rest keeps its last answer.
  virtual hresult refresh(const std::shared_ptr<Node>& node, std::string_view what, LiveReach reach,
                          std::chrono::milliseconds budget, LiveRefresh& out) = 0;
  // A cache build: only `properties` are asked of the application, in one answer; with
  // LiveReach::parent the node's parent is found and it is the one read (a walk up that builds
  // each ancestor's cache pays one answer per ancestor, as the walk's budget assumes).
  virtual hresult refreshCache(const std::shared_ptr<Node>& node, const std::vector<std::int32_t>& properties,
                               LiveReach reach, std::chrono::milliseconds budget, LiveRefresh& out) = 0;
  // A subscriber wants this object's text, selection and caret changes told: the source listens
  // for them (waiting up to `budget` until it does) for as long as the answer is held, and no
  // longer once the last holder of any object lets go.
  virtual std::shared_ptr<void> watchChanges(std::chrono::milliseconds budget) = 0;
};

// Applies a refresh to the tree (under the model's lock).
void applyLiveRefresh(const LiveRefresh& refresh);

// Events of the real desktop, told as the scripted tree's events are told: on the calling thread,
// which is the backend's event thread, never a subscriber's.
void deliverFocusChanged(const std::shared_ptr<Node>& focused);
void deliverAutomationEvent(const std::shared_ptr<Node>& sender, std::int32_t eventId);
void deliverPropertyChanged(const std::shared_ptr<Node>& sender, std::int32_t propertyId, const PropertyValue& value);

}  // namespace murmurquill::platform::uia
