#pragma once
// Scripts the accessibility tree of other applications for tests: elements with their properties,
// value, text, legacy-accessible and selection patterns, text and selection, which element has the
// focus, the element of a window, failing reads, slow and hung providers, and the events the
// applications raise. One control at a time; construction and destruction clear the tree, the
// focus, every failure, every handler, the provider clock and the refusal of the automation object.
//
// Events: update() raises what the change means to UI Automation, each on a thread of the model
// and before update() returns: text changed (20015) when the text changes, text selection changed
// (20014) when the selections change, and property changed for Value (30045), IsPassword (30019)
// and ControlType (30003) when those change. raise*() raise one event by hand.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/uia/Automation.h"

namespace murmurquill::platform::uia {

using ElementId = std::uint64_t;

struct ScriptedElement {
  std::vector<std::int32_t> runtimeId;
  bool enabled = true;
  bool password = false;
  bool offscreen = false;
  bool keyboardFocusable = true;
  bool keyboardFocus = false;
  std::int32_t controlType = controlType::edit;
  std::uint32_t processId = 0;
  std::u16string name;
  std::u16string helpText;
  std::u16string ariaProperties;
  std::optional<std::u16string> ariaRole;
  std::u16string automationId;
  std::u16string className;
  std::u16string frameworkId;
  std::optional<Rect> bounds;
  WindowHandle nativeWindow = 0;
  std::optional<std::u16string> legacyValue;
  std::optional<std::u16string> valueProperty;
  bool hasValuePattern = false;
  std::u16string value;
  bool valueReadOnly = false;
  bool hasTextPattern = false;
  bool hasInvokePattern = false;
  std::u16string text;
  std::vector<std::pair<std::size_t, std::size_t>> selections;  // start, length
  std::optional<bool> readOnlyAttribute = false;                // nullopt: not a VT_BOOL
  bool hasLegacyPattern = false;
  std::uint32_t legacyRole = 0;
  std::uint32_t legacyState = 0;
  bool hasSelectionPattern = false;  // its selection: the children whose `selected` is set
  bool selected = false;
  bool controlElement = true;  // false: seen in the raw view only
  // A slow provider: every call answered by this element takes this long (see Automation.h,
  // contract 5); a hung one never answers.
  std::chrono::milliseconds latency{0};
  bool hung = false;
  // Reads that fail, by name ("runtimeId", "enabled", "password", "offscreen", "keyboardFocusable",
  // "keyboardFocus", "controlType", "processId", "name", "helpText", "ariaProperties", "ariaRole",
  // "automationId", "className", "frameworkId", "bounds", "nativeWindow", "legacyValue",
  // "valueProperty", "valuePattern", "textPattern", "invokePattern", "parent", "findAll", "selection",
  // "documentRange", "getText", "readOnlyAttribute", "value", "isReadOnly", "legacyPattern",
  // "legacyRole", "legacyState", "selectionPattern", "walker", "findFirst", "cache", "move").
  std::map<std::string, hresult> failures;
};

class AutomationTestControl {
 public:
  AutomationTestControl();
  ~AutomationTestControl();
  AutomationTestControl(const AutomationTestControl&) = delete;
  AutomationTestControl& operator=(const AutomationTestControl&) = delete;

  // Adds an element under `parent` (0: a root). Ids are never reused.
  ElementId addElement(ScriptedElement element, ElementId parent = 0);
  void update(ElementId id, const std::function<void(ScriptedElement&)>& change);
  void removeElement(ElementId id);
  // The element the automation object reports as focused (0: none), and the focus-changed
  // handlers are told.
  void setFocusedElement(ElementId id);
  // GetFocusedElement fails with `error` (0 lets it answer again).
  void failFocusedElement(hresult error);
  void setWindowElement(WindowHandle window, ElementId id);
  // Automation::create fails with `error` (0 lets it succeed again).
  void refuseAutomation(hresult error);
  std::size_t focusChangedHandlers() const;
  // Automation-event and property-changed handlers currently registered (all automation objects).
  std::size_t eventHandlers() const;
  void raiseAutomationEvent(ElementId id, std::int32_t eventId);
  void raisePropertyChangedEvent(ElementId id, std::int32_t propertyId, PropertyValue value);
  // The clock on which providers' latency and time-outs pass (nullptr: real time).
  void setProviderClock(ManualClock* clock);
};

}  // namespace murmurquill::platform::uia
