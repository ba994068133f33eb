#include "Services/Focus/FocusedFieldExamination.h"

#include <array>
#include <chrono>

#include "Services/Focus/FieldTextReading.h"
#include "Services/Focus/FocusService.h"
#include "Services/Focus/FieldWindow.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/TextInjection/DeliveryRecords.h"
#include "platform/core/Clock.h"
#include "platform/input/Input.h"

namespace murmurquill {
namespace uia = platform::uia;

namespace {

constexpr auto searchBudget = std::chrono::milliseconds(150);
constexpr int maxAncestorSteps = 64;

WindowHandle nativeFocusWindow(const NativeFocusState& state) { return effectiveFocusWindow(state); }

bool nativeFocusInWindow(WindowHandle window, const NativeFocusState& state) {
  return window != 0 && isFocusWithin(window, state);
}

}  // namespace

ElementCapabilities readElementCapabilities(const uia::Element& element) {
  ElementCapabilities c;
  auto take = [](auto read, auto& value, platform::hresult& hr) {
    hr = read.hr;
    if (read.ok()) value = read.value;
  };
  take(element.isEnabled(), c.enabled, c.enabledHr);
  take(element.isPassword(), c.password, c.passwordHr);
  take(element.isOffscreen(), c.offscreen, c.offscreenHr);
  take(element.isKeyboardFocusable(), c.keyboardFocusable, c.keyboardFocusableHr);
  take(element.hasKeyboardFocus(), c.keyboardFocus, c.keyboardFocusHr);
  take(element.controlType(), c.controlType, c.controlTypeHr);
  const auto value = element.valuePattern();
  c.valuePatternHr = value.hr;
  if (value.ok()) c.valuePattern = value.value;
  const auto text = element.textPattern();
  c.textPatternHr = text.hr;
  if (text.ok()) c.textPattern = text.value;
  return c;
}

ReadOnlyState readReadOnlyState(const ElementCapabilities& c, const std::optional<uia::TextRange>& range) {
  ReadOnlyState state;
  if (c.valuePattern) {
    state.readOnly = true;  // assumed until the call answers
    const auto read = c.valuePattern.isReadOnly();
    state.hr = read.hr;
    if (read.ok()) state.readOnly = read.value;
  } else if (range) {
    const auto read = range->isReadOnlyAttribute();
    state.hr = read.hr;
    state.attributeType = read.ok() ? read.value.type : 0;
    state.readOnly = read.ok() && read.value.type == uia::vtBool && read.value.boolValue;
  }
  return state;
}

std::optional<InsertionFailureReason> capabilityRejection(const ElementCapabilities& c, bool focusedOffscreenInput) {
  if (!c.enabled) return InsertionFailureReason::controlDisabled;
  if (c.password) return InsertionFailureReason::passwordControl;
  if (c.offscreen && !focusedOffscreenInput) return InsertionFailureReason::controlOffscreen;
  return std::nullopt;
}

std::optional<InsertionFailureReason> readOnlyRejection(const ElementCapabilities& c, const ReadOnlyState& r) {
  if (c.valuePattern && platform::failed(r.hr)) return InsertionFailureReason::readOnlyQueryFailed;
  if (r.readOnly) return c.valuePattern ? InsertionFailureReason::valueReadOnly : InsertionFailureReason::textReadOnly;
  return std::nullopt;
}

bool isNonInputControl(const ElementCapabilities& c) {
  if (c.valuePattern || c.textPattern) return false;
  return c.controlType == uia::controlType::button || c.controlType == uia::controlType::checkBox ||
         c.controlType == uia::controlType::hyperlink || c.controlType == uia::controlType::radioButton ||
         c.controlType == uia::controlType::text;
}

void classifyTextInputRole(const uia::Element& element, const ElementCapabilities& c, const ReadOnlyState& r,
                           FieldTraits& traits) {
  traits.searchField = false;
  traits.textInputRole = false;
  if (!element || platform::failed(c.passwordHr) || c.password || platform::failed(c.keyboardFocusHr) ||
      !c.keyboardFocus || platform::failed(r.hr) || r.readOnly) {
    return;
  }
  if (!c.valuePattern && r.attributeType != uia::vtBool) return;
  const auto role = element.ariaRole();
  const std::optional<std::u16string> text = role.ok() ? role.value : std::nullopt;
  if (text && *text == u"searchbox") {
    traits.searchField = true;
    traits.textInputRole = true;
  } else if (text && *text == u"textbox") {
    traits.textInputRole = true;
  } else if ((!text || text->empty()) && platform::succeeded(c.controlTypeHr) &&
             c.controlType == uia::controlType::edit) {
    traits.textInputRole = true;
  }
}

ElementDescriptor describeElement(const uia::Element& element, std::int32_t controlType, WindowHandle window) {
  ElementDescriptor d;
  if (!element) return d;
  d.controlType = controlType;
  if (auto r = element.automationId(); r.ok()) d.automationId = r.value;
  if (auto r = element.className(); r.ok()) d.className = r.value;
  if (auto r = element.frameworkId(); r.ok()) d.frameworkId = r.value;
  const auto bounds = element.boundingRectangle();
  const auto windowRect = window != 0 ? uia::windowRect(window) : std::nullopt;
  if (bounds.ok() && bounds.value.left < bounds.value.right && bounds.value.top < bounds.value.bottom && windowRect) {
    d.left = bounds.value.left - windowRect->left;
    d.top = bounds.value.top - windowRect->top;
    d.width = bounds.value.right - bounds.value.left;
    d.height = bounds.value.bottom - bounds.value.top;
    d.boundsValid = true;
  }
  return d;
}

bool isFocusedOffscreenInput(const std::shared_ptr<uia::Automation>& automation, WindowHandle window,
                             const ElementCapabilities& c, const ReadOnlyState& r,
                             const std::optional<NativeFocusState>& nativeFocus, const std::string& expected) {
  if (!automation || !nativeFocus || expected.empty()) return false;
  if (!c.offscreen || c.controlType != uia::controlType::edit || !c.enabled || c.password || !c.keyboardFocus ||
      !c.keyboardFocusable || !c.valuePattern) {
    return false;
  }
  if (r.readOnly || platform::failed(r.hr)) return false;
  for (auto hr : {c.enabledHr, c.passwordHr, c.offscreenHr, c.keyboardFocusableHr, c.keyboardFocusHr, c.controlTypeHr,
                  c.valuePatternHr}) {
    if (platform::failed(hr)) return false;
  }
  if (!isFocusUnchanged(window, *nativeFocus)) return false;
  const auto again = automation->focusedElement();
  if (!again.ok() || !again.value || uia::runtimeIdText(again.value) != expected) return false;
  return isFocusUnchanged(window, *nativeFocus);
}

std::optional<uia::Element> findUniqueFocusedDescendant(const uia::Element& host) {
  const auto start = platform::steadyNow();
  const auto found = host.descendantsWithKeyboardFocus();
  if (!found.ok() || found.value.empty()) return std::nullopt;
  const uia::Element& candidate = found.value.front();
  for (std::size_t i = 1; i < found.value.size(); ++i) {
    if (platform::steadyNow() - start > searchBudget) return std::nullopt;
    if (!candidate.sameAs(found.value[i])) return std::nullopt;
  }
  if (platform::steadyNow() - start > searchBudget) return std::nullopt;
  return candidate;
}

std::optional<HostedResult> findHostedFocusedElement(const uia::Element& host, const std::string& key) {
  if (key.empty() || !host) return std::nullopt;
  auto candidate = findUniqueFocusedDescendant(host);
  if (!candidate) return std::nullopt;
  const auto pid = candidate->processId();
  const auto focus = candidate->hasKeyboardFocus();
  if (!pid.ok() || pid.value < 1 || !focus.ok() || !focus.value) return std::nullopt;
  const auto started = uia::processStartTime(pid.value);
  if (!started || uia::runtimeIdText(*candidate).empty()) return std::nullopt;
  return HostedResult{*candidate, HostedEditor{key, pid.value, *started}};
}

std::optional<HostedResult> resolvePaneFocus(const std::shared_ptr<uia::Automation>& automation,
                                             const uia::Element& element, WindowHandle window,
                                             const NativeFocusState& nativeFocus) {
  const auto type = element.controlType();
  const auto enabled = element.isEnabled();
  const auto password = element.isPassword();
  const auto offscreen = element.isOffscreen();
  if (!type.ok() || type.value != uia::controlType::pane || !enabled.ok() || !enabled.value || !password.ok() ||
      password.value || !offscreen.ok() || offscreen.value) {
    return std::nullopt;
  }
  const auto text = element.textPattern();
  const auto value = element.valuePattern();
  if ((text.ok() && text.value) || (value.ok() && value.value)) return std::nullopt;
  const std::string paneId = uia::runtimeIdText(element);
  if (paneId.empty() || !isFocusUnchanged(window, nativeFocus) || !automation) return std::nullopt;
  const auto host = automation->elementFromHandle(nativeFocusWindow(nativeFocus));
  if (!host.ok() || !host.value) return std::nullopt;
  auto result = findHostedFocusedElement(host.value, "uia:" + paneId);
  if (!result || !isFocusUnchanged(window, nativeFocus)) return std::nullopt;
  return result;
}

std::optional<HostedEditor> resolveCrossProcessFocus(const std::shared_ptr<uia::Automation>& automation,
                                                     const uia::Element& element, WindowHandle window,
                                                     const NativeFocusState& nativeFocus, std::uint32_t processId) {
  if (!automation || !isFocusUnchanged(window, nativeFocus) || processId == 0) return std::nullopt;
  const auto started = uia::processStartTime(processId);
  const std::string focusedId = uia::runtimeIdText(element);
  if (!started || focusedId.empty()) return std::nullopt;
  const auto windowElement = automation->elementFromHandle(nativeFocusWindow(nativeFocus));
  if (!windowElement.ok() || !windowElement.value) return std::nullopt;
  const std::string windowId = uia::runtimeIdText(windowElement.value);
  if (windowId.empty()) return std::nullopt;
  bool reached = windowId == focusedId;
  if (!reached) {
    const auto start = platform::steadyNow();
    uia::Element current = element;
    for (int step = 0; step < maxAncestorSteps; ++step) {
      if (platform::steadyNow() - start > searchBudget) return std::nullopt;
      const auto parent = current.parent();
      if (!parent.ok() || !parent.value) break;
      current = parent.value;
      if (uia::runtimeIdText(current) == windowId) {
        reached = true;
        break;
      }
    }
    if (!reached) {
      if (platform::steadyNow() - start > searchBudget) return std::nullopt;
      auto hosted = findHostedFocusedElement(windowElement.value, "uia:" + windowId);
      if (!hosted || hosted->editor.processId != processId || hosted->editor.processStartTime != *started ||
          uia::runtimeIdText(hosted->element) != focusedId) {
        return std::nullopt;
      }
    }
  }
  if (!isFocusUnchanged(window, nativeFocus) || uia::processStartTime(processId) != started) return std::nullopt;
  const auto again = automation->focusedElement();
  if (!again.ok() || !again.value || uia::runtimeIdText(again.value) != focusedId) return std::nullopt;
  return HostedEditor{"uia:" + windowId, processId, *started};
}

namespace {

std::string rejectionName(const std::optional<InsertionFailureReason>& reason) {
  return reason ? std::string(insertionFailureReasonName(*reason)) : std::string("none");
}

void logCaptureCapabilities(const SessionId& sessionId, const ElementCapabilities& c, const ReadOnlyState& r,
                            const std::string& runtimeId, platform::hresult processHr, std::uint32_t processId,
                            bool focusedOffscreenInput, const std::optional<InsertionFailureReason>& rejection) {
  writeRecordingDiagnostic(
      "stage=edit_capture_capabilities session=", formatUuid(sessionId),
      " value_pattern=", static_cast<bool>(c.valuePattern), " text_pattern=", static_cast<bool>(c.textPattern),
      " control_type=", c.controlType, " control_type_hr=", c.controlTypeHr, " runtime_id=", runtimeId,
      " process_hr=", processHr, " process_id=", processId, " keyboard_focus=", c.keyboardFocus,
      " keyboard_focus_hr=", c.keyboardFocusHr, " keyboard_focusable=", c.keyboardFocusable,
      " keyboard_focusable_hr=", c.keyboardFocusableHr, " enabled=", c.enabled, " enabled_hr=", c.enabledHr,
      " password=", c.password, " password_hr=", c.passwordHr, " offscreen=", c.offscreen,
      " offscreen_hr=", c.offscreenHr, " value_pattern_hr=", c.valuePatternHr, " text_pattern_hr=", c.textPatternHr,
      " read_only=", r.readOnly, " read_only_hr=", r.hr, " read_only_attribute_type=", r.attributeType,
      " non_input_control=", isNonInputControl(c), " focused_offscreen_input=", focusedOffscreenInput,
      " rejection=", rejectionName(rejection));
}

}  // namespace

std::string nativeFocusKey(WindowHandle window) {
  if (window == 0) return {};
  return "focus:" + std::to_string(window);
}

ApplicationRuleValues applyApplicationRules(std::u16string_view executablePath, Editability editability,
                                            const std::optional<ElementDescriptor>& descriptor) {
  if (editability == Editability::notEditable || !descriptor) return {};
  struct Rule {
    std::u16string_view executable;
    std::int32_t controlType;
    Editability editability;
    ApplicationRuleValues values;
  };
  static constexpr std::array<Rule, 4> rules = {{
      {u"onenote.exe", uia::controlType::document, Editability::editable, {true, 0, true}},
      {u"onenote.exe", uia::controlType::pane, Editability::undetermined, {true, 0, true}},
      {u"code.exe", uia::controlType::edit, Editability::editable, {true, 1, false}},
      {u"code - insiders.exe", uia::controlType::edit, Editability::editable, {true, 1, false}},
  }};
  std::u16string_view name = executablePath;
  if (const auto separator = name.find_last_of(u"\\/"); separator != std::u16string_view::npos) {
    name = name.substr(separator + 1);
  }
  const std::u16string lowered = asciiLower(name);
  for (const auto& rule : rules) {
    if (lowered == rule.executable && descriptor->controlType == rule.controlType && editability == rule.editability) {
      return rule.values;
    }
  }
  return {};
}

bool isDocsTextEventTarget(const std::shared_ptr<uia::Automation>& automation, WindowHandle window,
                           const NativeFocusState& nativeFocus, const std::string& runtimeId) {
  if (!automation || runtimeId.empty() || !isFocusUnchanged(window, nativeFocus)) return false;
  const auto focused = automation->focusedElement();
  if (!focused.ok() || !focused.value || uia::runtimeIdText(focused.value) != runtimeId) return false;
  const auto parent = focused.value.parent();
  if (!parent.ok() || !parent.value) return false;
  const auto grandparent = parent.value.parent();
  if (!grandparent.ok() || !grandparent.value) return false;
  const auto element = readElementCapabilities(focused.value);
  const auto container = readElementCapabilities(parent.value);
  for (auto hr : {element.controlTypeHr, element.enabledHr, element.passwordHr, element.keyboardFocusHr,
                  element.offscreenHr, container.controlTypeHr, container.enabledHr, container.passwordHr,
                  container.keyboardFocusableHr, container.textPatternHr}) {
    if (platform::failed(hr)) return false;
  }
  if (element.controlType != uia::controlType::group || !element.enabled || element.password ||
      !element.keyboardFocus || !element.offscreen) {
    return false;
  }
  if (container.controlType != uia::controlType::document || !container.enabled || container.password ||
      !container.keyboardFocusable || !container.textPattern) {
    return false;
  }
  const auto p1 = focused.value.processId();
  const auto p2 = parent.value.processId();
  const auto p3 = grandparent.value.processId();
  if (!p1.ok() || !p2.ok() || !p3.ok() || p1.value == 0 || p1.value != p2.value || p2.value != p3.value) return false;
  const auto outerType = grandparent.value.controlType();
  const auto outerClass = grandparent.value.className();
  if (!outerType.ok() || outerType.value != uia::controlType::document || !outerClass.ok()) return false;
  constexpr std::u16string_view frameClass = u"docs-texteventtarget-iframe";
  if (outerClass.value != frameClass && !outerClass.value.starts_with(std::u16string(frameClass) + u" ")) return false;
  const auto again = automation->focusedElement();
  if (!again.ok() || !again.value || uia::runtimeIdText(again.value) != runtimeId) return false;
  return isFocusUnchanged(window, nativeFocus);
}

FocusedFieldCapture inspectFocusedField(const std::shared_ptr<uia::Automation>& automation, WindowHandle window,
                                        const SessionId& sessionId, const ForegroundContext& context,
                                        bool allowContext) {
  FocusedFieldCapture capture;
  capture.nativeFocus = readNativeFocusState(window);
  const NativeFocusState& nativeFocus = *capture.nativeFocus;
  const bool focusInWindow = nativeFocusInWindow(window, nativeFocus);

  uia::Element element;
  if (automation) {
    const auto focused = automation->focusedElement();
    if (focused.ok()) element = focused.value;
  }
  if (!element) {
    if (focusInWindow && uia::isWindowEnabled(window)) {
      capture.traits.editability = Editability::undetermined;
      capture.traits.acceptsKeyboard = true;
      const std::string key = nativeFocusKey(nativeFocusWindow(nativeFocus));
      if (!key.empty()) capture.elementKey = key;
    }
    return capture;
  }
  capture.runtimeId = uia::runtimeIdText(element);
  capture.reportedRuntimeId = capture.runtimeId;

  if (auto pane = resolvePaneFocus(automation, element, window, nativeFocus)) {
    capture.hostedEditor = pane->editor;
    element = pane->element;
    capture.runtimeId = uia::runtimeIdText(element);
  }
  if (!capture.hostedEditor) {
    const auto pid = element.processId();
    if (pid.ok() && pid.value >= 1 && pid.value != windowOwnerProcess(window)) {
      auto hosted = resolveCrossProcessFocus(automation, element, window, nativeFocus, pid.value);
      if (!hosted) {
        FocusedFieldCapture reset;
        return reset;  // another process's field that cannot be tied to the target: manual selection
      }
      capture.hostedEditor = hosted;
    }
  }

  const ElementCapabilities capabilities = readElementCapabilities(element);
  capture.traits.acceptsKeyboard = capabilities.keyboardFocusable || capabilities.keyboardFocus || focusInWindow;
  capture.descriptor = describeElement(element, capabilities.controlType, window);
  std::optional<uia::TextRange> range;
  if (capabilities.textPattern && !capabilities.password) {
    range = readFirstSelectionRange(capabilities.textPattern, sessionId, "initial");
  }
  const ReadOnlyState readOnly = readReadOnlyState(capabilities, range);
  capture.focusedOffscreenInput =
      capabilities.offscreen &&
      isFocusedOffscreenInput(automation, window, capabilities, readOnly, capture.nativeFocus, capture.runtimeId);

  std::optional<InsertionFailureReason> rejection = capabilityRejection(capabilities, capture.focusedOffscreenInput);
  if (!rejection) rejection = readOnlyRejection(capabilities, readOnly);
  if (!rejection && isNonInputControl(capabilities)) rejection = InsertionFailureReason::keyboardTargetUnavailable;
  const auto processRead = element.processId();
  logCaptureCapabilities(sessionId, capabilities, readOnly, capture.runtimeId, processRead.hr,
                         processRead.ok() ? processRead.value : 0, capture.focusedOffscreenInput, rejection);
  if (rejection) {
    capture.traits.editability = Editability::notEditable;
    return capture;
  }

  if ((capabilities.valuePattern && !readOnly.readOnly) || capabilities.textPattern) {
    capture.traits.editability = Editability::editable;
    classifyTextInputRole(element, capabilities, readOnly, capture.traits);
  } else {
    capture.traits.editability = capture.traits.acceptsKeyboard ? Editability::undetermined : Editability::notEditable;
  }

  if (capture.traits.editability != Editability::notEditable) {
    if (!capture.runtimeId.empty()) {
      capture.elementKey = "uia:" + capture.runtimeId;
    } else if (capture.nativeFocus && capture.descriptor) {
      const std::string key = nativeFocusKey(nativeFocusWindow(nativeFocus));
      if (!key.empty()) capture.elementKey = key;
    }
  }

  WindowHandle scintillaWindow = 0;
  if (focusInWindow && !capabilities.textPattern && !capabilities.valuePattern &&
      appIdentityKey(context.identity()) == "notepad++.exe" && processRead.ok() &&
      processRead.value == context.processId && isFocusUnchanged(window, nativeFocus)) {
    scintillaWindow = nativeFocusWindow(nativeFocus);
  }

  if (capture.elementKey && (allowContext || scintillaWindow != 0) &&
      (capture.traits.editability == Editability::editable || scintillaWindow != 0)) {
    capture.text.precedingText = readPrecedingText(element, capabilities, range, readOnly, context.identity(),
                                                   scintillaWindow, capture.text.scintillaSelection, allowContext);
  }
  // The editor's text only counts while its focus is still the one inspected.
  if (scintillaWindow != 0 && !isFocusUnchanged(window, nativeFocus)) capture.text = FieldTextCapture{};

  // The selection stays readable for a voice edit; the text around it only where the text before
  // the caret may be read.
  const bool contextReadable = allowContext && isFieldContextReadable(element, capabilities, context.identity());
  if (range && capture.traits.editability == Editability::editable) {
    const auto selected = readSelectionText(capabilities.textPattern, *range, sessionId, "initial");
    writeRecordingDiagnostic("stage=edit_selection_capture session=", formatUuid(sessionId),
                             " phase=initial captured=", selected.has_value());
    if (selected) {
      capture.traits.canReadSelection = true;
      capture.text.selectedText = selected->text;
      capture.text.selectionRange = std::make_pair(selected->start, selected->rawLength);
      if (!selected->text.empty()) {
        EditSelection selection;
        selection.source = EditSelectionSource::Uia;
        selection.text = selected->text;
        selection.start = selected->start;
        selection.length = selected->length;
        selection.rangeKnown = true;
        if (contextReadable) {
          const auto count = static_cast<std::int32_t>(selectionContextCharacters);
          selection.textBefore = readTextBesideRange(capabilities.textPattern, *range, 0, count);
          selection.textAfter = readTextBesideRange(capabilities.textPattern, *range, 1, count);
        }
        capture.selection = std::move(selection);
      }
    }
    uia::TextRange line = range->clone();
    if (contextReadable && platform::succeeded(line.expandToEnclosingUnit(uia::TextUnit::line))) {
      capture.text.lineText = readRangeLineText(line, lineTextLimit);
    }
  }
  return capture;
}

}  // namespace murmurquill
