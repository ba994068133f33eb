#pragma once
// Scripts the accessibility tree of other applications for tests: elements with their properties,
// value and text patterns, text and selection, which element has the focus, the element of a
// window, and failing reads. One control at a time; construction and destruction clear the tree,
// the focus, every failure and the refusal of the automation object.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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
  std::u16string text;
  std::vector<std::pair<std::size_t, std::size_t>> selections;  // start, length
  std::optional<bool> readOnlyAttribute = false;                 // nullopt: not a VT_BOOL
  // Reads that fail, by name ("runtimeId", "enabled", "password", "offscreen", "keyboardFocusable",
  // "keyboardFocus", "controlType", "processId", "name", "helpText", "ariaProperties", "ariaRole",
  // "automationId", "className", "frameworkId", "bounds", "nativeWindow", "legacyValue",
  // "valueProperty", "valuePattern", "textPattern", "parent", "findAll", "selection",
  // "documentRange", "getText", "readOnlyAttribute", "value", "isReadOnly").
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
};

}  // namespace murmurquill::platform::uia
