#include "Services/Focus/UiaFieldReader.h"

#include <algorithm>
#include <cstdlib>

#include <unicode/utf16.h>

#include "Services/Focus/BlankText.h"
#include "Services/Focus/FocusActivity.h"
#include "Services/Focus/FocusedFieldExamination.h"
#include "Services/Focus/TargetEligibility.h"
#include "Services/Focus/FieldWindow.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Text/UnicodeText.h"
#include "Services/TextInjection/InsertionTextRules.h"
#include "platform/core/Clock.h"
#include "platform/input/Input.h"

namespace murmurquill {
namespace uia = platform::uia;

namespace {

using TimePoint = std::chrono::steady_clock::time_point;

constexpr auto connectionTimeout = std::chrono::milliseconds(100);
constexpr auto transactionTimeout = std::chrono::milliseconds(200);
constexpr auto messageTimeout = std::chrono::milliseconds(50);
constexpr std::int32_t readLimitPlusOne = static_cast<std::int32_t>(fieldReadLimit) + 1;
constexpr std::int64_t readDeadlineMs = 250;
constexpr std::int64_t windowedReadBudgetMs = 300;
constexpr std::int64_t selectionReadWindowMs = 150;
constexpr std::int64_t placeholderCheckSpacingMs = 249;
constexpr std::size_t ariaRoleLimit = 128;
constexpr std::size_t ariaPropertiesLimit = 4096;
constexpr std::size_t windowClassUnits = 64;

std::int64_t steadyMs(TimePoint at) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}
std::int64_t nowMs() { return steadyMs(platform::steadyNow()); }

bool isWindowOrInside(WindowHandle top, WindowHandle window) {
  return window != 0 && top != 0 && (window == top || uia::isChild(top, window));
}

// Runs one call only while the deadline has not passed, and keeps its answer only when it came by
// the deadline.
template <class Call>
auto beforeDeadline(TimePoint deadline, Call call) -> std::optional<decltype(call())> {
  if (platform::steadyNow() >= deadline) return std::nullopt;
  auto answer = call();
  if (platform::steadyNow() > deadline) return std::nullopt;
  return answer;
}

enum class SecureAnswer { none, secureInput, invalidElement };

bool sameRange(const uia::TextRange& a, const uia::TextRange& b, TimePoint deadline) {
  const auto starts =
      beforeDeadline(deadline, [&] { return a.compareEndpoints(uia::Endpoint::start, b, uia::Endpoint::start); });
  const auto ends =
      beforeDeadline(deadline, [&] { return a.compareEndpoints(uia::Endpoint::end, b, uia::Endpoint::end); });
  return starts && starts->ok() && starts->value == 0 && ends && ends->ok() && ends->value == 0;
}

std::optional<std::u16string> readRangeTextBounded(TimePoint deadline, const uia::TextRange& range) {
  const auto read = beforeDeadline(deadline, [&] { return range.text(readLimitPlusOne); });
  if (!read || !read->ok() || read->value.size() > fieldReadLimit) return std::nullopt;
  return read->value;
}

bool descriptorsMatch(const ElementDescriptor& a, const ElementDescriptor& b) {
  if (a.controlType != b.controlType) return false;
  const bool sameAutomationId = !a.automationId.empty() && a.automationId == b.automationId;
  const bool sameFrameworkAndClass =
      !a.frameworkId.empty() && a.frameworkId == b.frameworkId && !a.className.empty() && a.className == b.className;
  if (!sameAutomationId && !sameFrameworkAndClass) return false;
  if (!a.boundsValid || !b.boundsValid || a.width <= 0 || a.height <= 0 || b.width <= 0 || b.height <= 0) return false;
  const auto near = [](std::int64_t x, std::int64_t y) { return std::llabs(x - y) <= 8; };
  if (near(a.left, b.left) && near(a.top, b.top) && near(a.width, b.width) && near(a.height, b.height)) return true;
  const std::int64_t left = std::max<std::int64_t>(a.left, b.left);
  const std::int64_t top = std::max<std::int64_t>(a.top, b.top);
  const std::int64_t right = std::min<std::int64_t>(std::int64_t{a.left} + a.width, std::int64_t{b.left} + b.width);
  const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{a.top} + a.height, std::int64_t{b.top} + b.height);
  const std::int64_t overlap = right > left && bottom > top ? (right - left) * (bottom - top) : 0;
  const std::int64_t smaller = std::min(std::int64_t{a.width} * a.height, std::int64_t{b.width} * b.height);
  return overlap * 10 >= smaller * 8;
}

CaptureTargetClass classifyFocusedElement(const TargetSnapshot& snapshot, const uia::Element& element) {
  std::u16string role;
  std::u16string properties;
  if (const auto read = element.ariaRole(); read.ok() && read.value && read.value->size() <= ariaRoleLimit) {
    role = *read.value;
  }
  if (const auto read = element.ariaProperties(); read.ok() && read.value.size() <= ariaPropertiesLimit) {
    properties = read.value;
  }
  return classifyCaptureTarget(snapshot, role, properties);
}

bool pageReadSettled(const TargetSnapshot& snapshot) {
  return !snapshot.browserPage.valid() ||
         snapshot.browserPage.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

}  // namespace

std::string_view controlTypeLabel(std::int64_t controlType) {
  switch (controlType) {
    case uia::controlType::comboBox:
      return "ComboBox";
    case uia::controlType::edit:
      return "Edit";
    case uia::controlType::text:
      return "Text";
    case uia::controlType::custom:
      return "Custom";
    case uia::controlType::group:
      return "Group";
    case uia::controlType::document:
      return "Document";
    case uia::controlType::pane:
      return "Pane";
    default:
      return "Unknown";
  }
}

// ---- change signal ----

ReadSignal::ReadSignal(std::weak_ptr<IWindowsPairReadSignal> receiver, std::string observationLabel)
    : receiver_(std::move(receiver)), label_(std::move(observationLabel)) {}

platform::hresult ReadSignal::handleAutomationEvent(const uia::Element&, std::int32_t eventId) {
  if (auto receiver = receiver_.lock()) receiver->onFieldSignal(label_, eventId == uia::eventId::textSelectionChanged);
  return platform::hr::ok;
}

platform::hresult ReadSignal::handlePropertyChangedEvent(const uia::Element&, std::int32_t, const uia::PropertyValue&) {
  if (auto receiver = receiver_.lock()) receiver->onFieldSignal(label_, false);
  return platform::hr::ok;
}

// ---- reader state ----

struct UiaFieldReader::State {
  std::shared_ptr<uia::Automation> automation;
  uia::Element element;
  std::string observationLabel;
  TargetSnapshot snapshot;
  std::optional<std::uint64_t> expectedCaretOffset;
  std::u16string expectedText;
  CaptureTargetClass classification;
  bool browserPageSettled = false;
  FieldResolveStatus status;
  std::string identityKey;
  std::string controlTypeName;
  std::string preferredReadMethod;
  std::uint64_t processStartTime = 0;
  std::uint32_t processId = 0;
  std::uint64_t hostedProcessStartTime = 0;
  WindowHandle focusWindow = 0;
  std::uint64_t readCount = 0;
  bool nativeDocumentMode = false;
  bool capturedElementBound = true;
  bool isEditClass = false;
  bool isEditOrRichEditClass = false;
  std::weak_ptr<IWindowsPairReadSignal> changeReceiver;
  bool receiverGiven = false;
  std::optional<uia::TextRange> trackedRange;
  std::optional<InsertionAnchor> insertionAnchor;
  bool anchorChanged = false;
  std::int64_t lastPlaceholderCheckMs = 0;
  std::optional<std::u16string> placeholder;
  uia::SelectionPattern tabSelection;
  std::string selectedTab;
  std::uint64_t scintillaDocument = 0;
  std::shared_ptr<ReadSignal> signal;
  uia::Element signalElement;
  bool textChangedRegistered = false;
  bool selectionChangedRegistered = false;
  bool propertyChangedRegistered = false;

  ~State() {
    unsubscribe();
    trackedRange.reset();
    tabSelection = {};
    element = {};
    automation.reset();
  }

  std::uint32_t snapshotProcessId() const { return snapshot.application.processId; }

  void setFocusWindow(WindowHandle window) {
    focusWindow = window;
    const std::u16string cls = asciiLower(uia::windowClassName(window, windowClassUnits + 1));
    isEditClass = cls == u"edit";
    isEditOrRichEditClass = isEditClass || cls.starts_with(u"richedit");
  }

  std::string buildIdentityKey(const std::string& elementKey) const {
    std::string key = std::to_string(snapshotProcessId()) + ":" + std::to_string(processStartTime) + ":" +
                      std::to_string(snapshot.window) + ":" + elementKey;
    if (processId != snapshotProcessId()) {
      key += ":provider:" + std::to_string(processId) + ":" + std::to_string(hostedProcessStartTime);
    }
    if (scintillaDocument != 0) key += ":doc:" + std::to_string(scintillaDocument);
    if (!selectedTab.empty()) key += ":tab:" + selectedTab;
    return key;
  }

  std::optional<std::uint64_t> readScintillaDocument() const {
    const auto answer = uia::sendMessageTimeout(focusWindow, sciGetDocPointer, 0, 0, messageTimeout);
    if (!answer || *answer == 0) return std::nullopt;
    return static_cast<std::uint64_t>(*answer);
  }

  std::string readSelectedTab() const {
    if (!tabSelection) return {};
    const auto selected = tabSelection.selection();
    if (!selected.ok() || selected.value.size() != 1) return {};
    return uia::runtimeIdText(selected.value.front());
  }

  bool isProcessUnchanged() const {
    const std::uint32_t owner = windowOwnerProcess(snapshot.window);
    if (owner == 0 || owner != snapshotProcessId()) return false;
    const auto started = uia::processStartTime(owner);
    return started && *started == processStartTime;
  }

  bool isDocumentUnchanged() const {
    if (scintillaDocument != 0 && readScintillaDocument() != scintillaDocument) return false;
    if (tabSelection && (selectedTab.empty() || readSelectedTab() != selectedTab)) return false;
    return true;
  }

  bool isNativeFocusInsideTarget() const {
    if (!snapshot.nativeFocus) return false;
    const WindowHandle target = snapshot.window;
    const WindowHandle captured = effectiveFocusWindow(*snapshot.nativeFocus);
    const WindowHandle current = effectiveFocusWindow(readNativeFocusState(target));
    return isWindowOrInside(target, captured) && isWindowOrInside(target, current) &&
           isWindowOrInside(captured, current);
  }

  SecureAnswer checkSecureInput() const {
    if (isEditOrRichEditClass && focusWindow != 0 && (uia::windowStyle(focusWindow) & uia::esPassword) != 0) {
      return SecureAnswer::secureInput;
    }
    if (!element) return nativeDocumentMode ? SecureAnswer::none : SecureAnswer::invalidElement;
    const auto password = element.isPassword();
    const auto owner = element.processId();
    if (!password.ok() || !owner.ok() || owner.value != processId) return SecureAnswer::invalidElement;
    if (processId != snapshotProcessId()) {
      const auto started = uia::processStartTime(processId);
      if (!started || *started != hostedProcessStartTime) return SecureAnswer::invalidElement;
    }
    return password.value ? SecureAnswer::secureInput : SecureAnswer::none;
  }

  void unsubscribe() {
    if (automation && signal && signalElement) {
      if (textChangedRegistered) {
        automation->removeAutomationEventHandler(uia::eventId::textChanged, signalElement, signal);
      }
      if (selectionChangedRegistered) {
        automation->removeAutomationEventHandler(uia::eventId::textSelectionChanged, signalElement, signal);
      }
      if (propertyChangedRegistered) automation->removePropertyChangedEventHandler(signalElement, signal);
    }
    textChangedRegistered = false;
    selectionChangedRegistered = false;
    propertyChangedRegistered = false;
    signal.reset();
    signalElement = {};
  }

  void subscribe(std::weak_ptr<IWindowsPairReadSignal> receiver) {
    changeReceiver = receiver;
    receiverGiven = true;
    unsubscribe();  // a handler left registered on an element would keep signalling after it
    if (!automation || !element) return;
    signal = std::make_shared<ReadSignal>(std::move(receiver), observationLabel);
    signalElement = element;
    textChangedRegistered = platform::succeeded(automation->addAutomationEventHandler(
        uia::eventId::textChanged, element, uia::TreeScope::element, nullptr, signal));
    selectionChangedRegistered = platform::succeeded(automation->addAutomationEventHandler(
        uia::eventId::textSelectionChanged, element, uia::TreeScope::element, nullptr, signal));
    propertyChangedRegistered = platform::succeeded(automation->addPropertyChangedEventHandler(
        element, uia::TreeScope::element, nullptr, signal,
        {uia::propertyId::value, uia::propertyId::isPassword, uia::propertyId::controlType}));
  }

  bool foregroundUnchanged() const {
    if (!isProcessUnchanged() || !isDocumentUnchanged()) return false;
    if (snapshot.window != platform::input::foregroundWindow()) return false;
    if (nativeDocumentMode) return readNativeFocusState(snapshot.window).focusWindow == focusWindow;
    if (!element) return false;
    if (const auto focus = element.hasKeyboardFocus(); focus.ok() && focus.value) return true;
    if (!automation) return false;
    const auto focused = automation->focusedElement();
    if (!focused.ok() || !focused.value) return false;
    const std::string id = uia::runtimeIdText(focused.value);
    return !id.empty() && snapshot.elementKey && "uia:" + id == *snapshot.elementKey;
  }

  bool bindByIdentity(const uia::Element& candidate) {
    if (!candidate || !snapshot.elementKey) return false;
    const std::string id = uia::runtimeIdText(candidate);
    if (id.empty() || "uia:" + id != *snapshot.elementKey) return false;
    element = candidate;
    identityKey = "uia:" + id;
    return true;
  }

  bool resolve(const FieldResolveRequest& request, std::string& categoryOut);
  bool rebindFocusedField();
  void readFieldText(FieldReadResult& result, std::string_view purpose);
  std::optional<std::u16string> readByTextPattern(FieldReadResult& result, std::int64_t startedMs);
  std::optional<std::u16string> readByValuePattern(FieldReadResult& result);
  std::optional<std::u16string> readByLegacyAccessible(FieldReadResult& result);
  std::optional<std::u16string> readByWindowText(FieldReadResult& result, bool dictation);
  std::optional<std::pair<std::uint64_t, std::uint64_t>> readSelection(const std::u16string& text, TimePoint deadline);
  std::uint64_t textWindowHalfWidth() const;
};

// ---- binding ----

bool UiaFieldReader::State::resolve(const FieldResolveRequest& request, std::string& categoryOut) {
  auto fail = [&](std::string_view detail, std::string_view category) {
    status.reason = std::string(detail);
    categoryOut = std::string(category);
    return false;
  };
  observationLabel = request.observationLabel;
  snapshot = request.snapshot;
  expectedCaretOffset = request.expectedCaretOffset;
  expectedText = request.expectedText;
  browserPageSettled = pageReadSettled(snapshot);

  status = FieldResolveStatus{};
  if (snapshot.descriptor) status.controlType = snapshot.descriptor->controlType;
  processId = snapshotProcessId();

  if (snapshot.hostedEditor) {
    const auto started = uia::processStartTime(snapshot.hostedEditor->processId);
    if (!snapshot.nativeFocus || !started || *started != snapshot.hostedEditor->processStartTime) {
      return fail("hosted_process_changed", "no_focused_field");
    }
    processId = snapshot.hostedEditor->processId;
    hostedProcessStartTime = snapshot.hostedEditor->processStartTime;
  }

  classification = classifyCaptureTarget(snapshot, {}, {});
  if (classification.skipReason) return fail("application_policy", *classification.skipReason);

  const auto started = uia::processStartTime(snapshotProcessId());
  if (!started) return fail("process_unavailable", "no_focused_field");
  processStartTime = *started;
  if (!isProcessUnchanged()) return fail("target_invalid", "no_focused_field");

  const WindowHandle window = snapshot.window;
  setFocusWindow(snapshot.nativeFocus ? effectiveFocusWindow(*snapshot.nativeFocus)
                                      : effectiveFocusWindow(readNativeFocusState(window)));
  const bool focusInside = isWindowOrInside(window, focusWindow);

  if (automation) {
    uia::Element candidate;
    if (window == platform::input::foregroundWindow()) {
      if (const auto focused = automation->focusedElement(); focused.ok()) candidate = focused.value;
    }
    if (candidate && snapshot.hostedEditor && snapshot.nativeFocus) {
      const auto hosted = resolvePaneFocus(automation, candidate, window, *snapshot.nativeFocus);
      if (hosted && hosted->editor == *snapshot.hostedEditor) candidate = hosted->element;
    }
    bindByIdentity(candidate);
    if (!element && focusInside) {
      if (const auto fromWindow = automation->elementFromHandle(focusWindow); fromWindow.ok()) {
        bindByIdentity(fromWindow.value);
      }
    }
  }

  if (!element && classification.scintillaEditor && focusInside &&
      uia::windowClassName(focusWindow, windowClassUnits + 1) == u"Scintilla" && snapshot.nativeFocus &&
      snapshot.nativeFocus->focusWindow == focusWindow) {
    nativeDocumentMode = true;
    controlTypeName = "Scintilla";
    identityKey = "native:" + std::to_string(focusWindow);
  }

  switch (checkSecureInput()) {
    case SecureAnswer::secureInput:
      return fail("password_control", "secure_input");
    case SecureAnswer::invalidElement:
      return fail("element_unavailable", "no_focused_field");
    case SecureAnswer::none:
      break;
  }

  if (element && snapshot.traits.editability == Editability::undetermined) {
    const auto type = element.controlType();
    if (type.ok() && type.value == uia::controlType::pane) {
      std::optional<HostedResult> answer;
      if (snapshot.nativeFocus) answer = resolvePaneFocus(automation, element, window, *snapshot.nativeFocus);
      writeRecordingDiagnostic("stage=pair_field_resolve session=", formatUuid(snapshot.sessionId),
                               " app=", classification.appBundle, " resolved=", answer.has_value());
      if (answer) {
        const std::string id = uia::runtimeIdText(answer->element);
        if (id.empty()) return fail("editor_identity_unavailable", "no_focused_field");
        element = answer->element;
        processId = answer->editor.processId;
        hostedProcessStartTime = answer->editor.processStartTime;
        snapshot.hostedEditor = answer->editor;
        capturedElementBound = false;
        snapshot.elementKey = "uia:" + id;
        const auto hostedType = element.controlType();
        snapshot.descriptor = describeElement(element, hostedType.ok() ? hostedType.value : 0, window);
        identityKey = *snapshot.elementKey;
      }
    }
  }

  if (element) {
    const auto password = element.isPassword();
    if (!password.ok()) return fail("password_state_unavailable", "secure_input");
    if (password.value) return fail("password_control", "secure_input");
    const auto type = element.controlType();
    if (type.ok()) status.controlType = type.value;
    classification = classifyFocusedElement(snapshot, element);
    if (classification.skipReason) return fail("field_policy", *classification.skipReason);
    if (const auto focusable = element.isKeyboardFocusable(); focusable.ok())
      status.keyboardFocusable = focusable.value;
    controlTypeName = std::string(controlTypeLabel(type.ok() ? type.value : 0));
    if (const auto pattern = element.textPattern(); pattern.ok() && pattern.value) {
      if (const auto selection = pattern.value.selection(); selection.ok() && selection.value.size() == 1) {
        trackedRange = selection.value.front();
      }
    }
  }

  if (classification.scintillaEditor) {
    const auto document = readScintillaDocument();
    if (!document) return fail("native_document_unavailable", "no_focused_field");
    scintillaDocument = *document;
  } else if (classification.appBundle == "notepad.exe" && automation) {
    if (const auto top = automation->elementFromHandle(window); top.ok() && top.value) {
      const auto strip = top.value.findFirst(
          uia::TreeScope::descendants, uia::Condition::property(uia::propertyId::controlType, uia::controlType::tab));
      if (strip.ok() && strip.value) {
        if (const auto pattern = strip.value.selectionPattern(); pattern.ok() && pattern.value) {
          tabSelection = pattern.value;
        }
      }
    }
    selectedTab = readSelectedTab();
    if (tabSelection && selectedTab.empty()) return fail("selected_tab_unavailable", "no_focused_field");
  }

  identityKey = buildIdentityKey(identityKey);
  return true;
}

bool UiaFieldReader::State::rebindFocusedField() {
  if (!automation || !snapshot.descriptor || !snapshot.elementKey || expectedText.empty() ||
      snapshot.window != platform::input::foregroundWindow()) {
    return false;
  }
  const WindowHandle window = snapshot.window;
  const auto focused = automation->focusedElement();
  if (!focused.ok() || !focused.value) return false;
  const uia::Element candidate = focused.value;
  const auto owner = candidate.processId();
  const auto password = candidate.isPassword();
  if (!owner.ok() || owner.value < 1 || !password.ok() || password.value) return false;

  const auto type = candidate.controlType();
  const std::int32_t controlType = type.ok() ? type.value : 0;
  const ElementDescriptor descriptor = describeElement(candidate, controlType, window);
  const std::string id = uia::runtimeIdText(candidate);
  if (id.empty() || "uia:" + id == *snapshot.elementKey) return false;

  const bool sameProcess = owner.value == processId;
  const bool matches = sameProcess && descriptorsMatch(descriptor, *snapshot.descriptor);

  std::optional<HostedResult> hosted;
  if (checkSecureInput() == SecureAnswer::none) {
    hosted = findHostedFocusedElement(candidate, *snapshot.elementKey);
    if (hosted && (hosted->editor.processId != owner.value || uia::runtimeIdText(hosted->element) != id)) {
      hosted.reset();
    }
  }
  bool checkNativeFocus = true;
  if (hosted) {
    if (!isNativeFocusInsideTarget()) return false;
  } else {
    if (!matches) return false;
    checkNativeFocus = !(sameProcess && processId == snapshotProcessId());
    if (checkNativeFocus && !isNativeFocusInsideTarget()) return false;
  }

  const auto started = uia::processStartTime(owner.value);
  if (!started) return false;
  if (hosted && *started != hosted->editor.processStartTime) return false;
  if (sameProcess && processId != snapshotProcessId() && *started != hostedProcessStartTime) return false;

  TargetSnapshot candidateSnapshot = snapshot;
  candidateSnapshot.descriptor = descriptor;
  if (hosted) candidateSnapshot.hostedEditor = hosted->editor;
  const CaptureTargetClass candidateClass = classifyFocusedElement(candidateSnapshot, candidate);
  if (candidateClass.skipReason) return false;

  if (!hosted) {
    std::optional<std::u16string> text;
    if (const auto pattern = candidate.textPattern(); pattern.ok() && pattern.value) {
      if (const auto document = pattern.value.documentRange(); document.ok()) {
        if (const auto read = document.value.text(readLimitPlusOne); read.ok()) text = read.value;
      }
    }
    if (!text) {
      if (const auto pattern = candidate.valuePattern(); pattern.ok() && pattern.value) {
        if (const auto read = pattern.value.value(); read.ok()) text = read.value;
      }
    }
    const std::u16string body = text.value_or(std::u16string());
    if (body.size() > fieldReadLimit) return false;
    const auto at = body.find(expectedText);
    if (at == std::u16string::npos || body.find(expectedText, at + 1) != std::u16string::npos) return false;
  }

  if (window != platform::input::foregroundWindow() || !isProcessUnchanged()) return false;
  if (checkNativeFocus && !isNativeFocusInsideTarget()) return false;
  if (uia::processStartTime(owner.value) != started) return false;
  const auto again = automation->focusedElement();
  if (!again.ok() || !again.value || uia::runtimeIdText(again.value) != id) return false;

  unsubscribe();
  element = candidate;
  snapshot.elementKey = "uia:" + id;
  snapshot.descriptor = descriptor;
  snapshot.hostedEditor = hosted ? std::optional<HostedEditor>(hosted->editor) : std::nullopt;
  processId = owner.value;
  hostedProcessStartTime = *started;
  classification = candidateClass;
  controlTypeName = std::string(controlTypeLabel(controlType));
  identityKey = buildIdentityKey("uia:" + id);
  trackedRange.reset();
  if (const auto pattern = candidate.textPattern(); pattern.ok() && pattern.value) {
    if (const auto selection = pattern.value.selection(); selection.ok() && selection.value.size() == 1) {
      trackedRange = selection.value.front();
    }
  }
  if (const auto handle = candidate.nativeWindowHandle(); handle.ok() && isWindowOrInside(window, handle.value)) {
    setFocusWindow(handle.value);
  }
  preferredReadMethod.clear();
  lastPlaceholderCheckMs = 0;
  placeholder.reset();
  capturedElementBound = false;
  return true;
}

// ---- reading ----

std::uint64_t UiaFieldReader::State::textWindowHalfWidth() const {
  const std::uint64_t wanted =
      insertionAnchor ? insertionAnchor->insertedLength : 4 * std::uint64_t{expectedText.size()};
  if (wanted >= 10001) return 10000;
  if (wanted < 4000) return 4000;
  return wanted;
}

std::optional<std::u16string> UiaFieldReader::State::readByTextPattern(FieldReadResult& result,
                                                                       std::int64_t startedMs) {
  const auto pattern = element.textPattern();
  if (!pattern.ok() || !pattern.value) return std::nullopt;
  const auto document = pattern.value.documentRange();
  if (!document.ok()) return std::nullopt;
  const auto whole = document.value.text(readLimitPlusOne);
  if (!whole.ok()) return std::nullopt;
  result.method = "uia_text_pattern";
  if (whole.value.size() <= fieldReadLimit) return whole.value;

  if (anchorChanged) {
    trackedRange.reset();
    if (insertionAnchor && insertionAnchor->caretOffset && *insertionAnchor->caretOffset <= fieldReadLimit) {
      const auto caret = static_cast<std::int32_t>(*insertionAnchor->caretOffset);
      uia::TextRange before = document.value.clone();
      before.moveEndpointByRange(uia::Endpoint::end, before, uia::Endpoint::start);
      if (before.moveEndpointByUnit(uia::Endpoint::end, uia::TextUnit::character, caret).ok()) {
        const auto text = before.text(readLimitPlusOne);
        if (text.ok() && text.value.size() == static_cast<std::size_t>(caret)) {
          before.moveEndpointByRange(uia::Endpoint::start, before, uia::Endpoint::end);
          trackedRange = before;
        }
      }
    }
    if (!trackedRange) {
      if (const auto selection = pattern.value.selection(); selection.ok() && selection.value.size() == 1) {
        trackedRange = selection.value.front();
      }
    }
    anchorChanged = false;
  }
  if (!trackedRange) {
    result.reason = "range_unavailable";
    return std::nullopt;
  }

  auto half = static_cast<std::int32_t>(textWindowHalfWidth());
  uia::TextRange window;
  std::u16string windowText;
  for (int oversized = 0;;) {
    if (nowMs() - startedMs > windowedReadBudgetMs) return std::nullopt;
    window = trackedRange->clone();
    window.moveEndpointByRange(uia::Endpoint::end, window, uia::Endpoint::start);
    if (!window.moveEndpointByUnit(uia::Endpoint::start, uia::TextUnit::character, -half).ok() ||
        !window.moveEndpointByUnit(uia::Endpoint::end, uia::TextUnit::character, half).ok()) {
      return std::nullopt;
    }
    const auto text = window.text(readLimitPlusOne);
    if (!text.ok()) return std::nullopt;
    if (text.value.size() <= fieldReadLimit) {
      windowText = text.value;
      break;
    }
    if (++oversized >= 6) return std::nullopt;
    half /= 2;
  }
  const auto fresh = pattern.value.documentRange();
  if (!fresh.ok()) return std::nullopt;
  uia::TextRange prefix = fresh.value;
  prefix.moveEndpointByRange(uia::Endpoint::end, window, uia::Endpoint::start);
  const auto prefixText = prefix.text(readLimitPlusOne);
  if (!prefixText.ok()) return std::nullopt;
  result.textOffset =
      prefixText.value.size() <= fieldReadLimit ? std::optional<std::uint64_t>(prefixText.value.size()) : std::nullopt;
  result.complete = false;
  return windowText;
}

std::optional<std::u16string> UiaFieldReader::State::readByValuePattern(FieldReadResult& result) {
  const auto pattern = element.valuePattern();
  if (!pattern.ok() || !pattern.value) return std::nullopt;
  const auto read = pattern.value.value();
  if (!read.ok()) return std::nullopt;
  const std::u16string& value = read.value;
  const std::uint64_t length = value.size();
  result.sourceLength = length;
  result.method = "uia_value_pattern";
  if (length <= fieldReadLimit) return value;

  const std::uint64_t center =
      insertionAnchor ? insertionAnchor->caretOffset.value_or(length) : expectedCaretOffset.value_or(length);
  const std::uint64_t half = textWindowHalfWidth();
  std::uint64_t start = std::min(center, length);
  std::uint64_t end = start + std::min(length - start, half);
  if (half < start) {
    start -= half;
    if (start < length && U16_IS_TRAIL(value[start])) ++start;
  } else {
    start = U16_IS_TRAIL(value[0]) ? 1 : 0;
  }
  if (end < length && U16_IS_TRAIL(value[end])) --end;
  if (end < start) end = start;
  result.textOffset = start;
  result.complete = false;
  return value.substr(start, end - start);
}

std::optional<std::u16string> UiaFieldReader::State::readByLegacyAccessible(FieldReadResult& result) {
  const auto pattern = element.legacyAccessiblePattern();
  if (!pattern.ok() || !pattern.value) return std::nullopt;
  const auto role = pattern.value.role();
  const auto state = pattern.value.state();
  if (!role.ok() || role.value != uia::roleSystemText || !state.ok() ||
      (state.value & (uia::stateSystemProtected | uia::stateSystemReadOnly)) != 0) {
    return std::nullopt;
  }
  const auto value = pattern.value.value();
  if (!value.ok()) return std::nullopt;
  result.method = "uia_legacy_accessible";
  return value.value.value_or(std::u16string());
}

std::optional<std::u16string> UiaFieldReader::State::readByWindowText(FieldReadResult& result, bool dictation) {
  const auto length = uia::sendMessageTimeout(focusWindow, wmGetTextLength, 0, 0, messageTimeout);
  if (!length || *length < 0 || static_cast<std::uint64_t>(*length) > fieldReadLimit) return std::nullopt;
  const auto expected = static_cast<std::size_t>(*length);
  const std::size_t buffer = expected + 2;
  const auto text = uia::getWindowTextTimeout(focusWindow, buffer, messageTimeout);
  if (!text || text->size() >= buffer - 1) return std::nullopt;
  if (dictation && text->size() != expected) return std::nullopt;
  result.method = "win32_window_text";
  result.controlTypeName = "Edit";
  return *text;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> UiaFieldReader::State::readSelection(const std::u16string& text,
                                                                                            TimePoint deadline) {
  if (!element || text.size() > fieldReadLimit) return std::nullopt;
  const auto pattern = beforeDeadline(deadline, [&] { return element.textPattern(); });
  if (!pattern || !pattern->ok() || !pattern->value) return std::nullopt;
  const auto selection = beforeDeadline(deadline, [&] { return pattern->value.selection(); });
  if (!selection || !selection->ok() || selection->value.size() != 1) return std::nullopt;
  const uia::TextRange selected = selection->value.front();
  const auto document = beforeDeadline(deadline, [&] { return pattern->value.documentRange(); });
  if (!document || !document->ok()) return std::nullopt;
  uia::TextRange before = document->value.clone();
  if (platform::failed(before.moveEndpointByRange(uia::Endpoint::end, selected, uia::Endpoint::start))) {
    return std::nullopt;
  }
  const auto beforeText = readRangeTextBounded(deadline, before);
  const auto selectedText = readRangeTextBounded(deadline, selected);
  const auto documentText = readRangeTextBounded(deadline, document->value);
  if (!beforeText || !selectedText || !documentText || *documentText != text) return std::nullopt;
  const std::size_t prefix = beforeText->size();
  if (prefix > text.size() || selectedText->size() > text.size() - prefix ||
      text.compare(prefix, selectedText->size(), *selectedText) != 0) {
    return std::nullopt;
  }
  const auto again = beforeDeadline(deadline, [&] { return pattern->value.selection(); });
  if (!again || !again->ok() || again->value.size() != 1 || !sameRange(selected, again->value.front(), deadline)) {
    return std::nullopt;
  }
  return std::make_pair(std::uint64_t{prefix}, std::uint64_t{selectedText->size()});
}

void UiaFieldReader::State::readFieldText(FieldReadResult& resultOut, std::string_view purpose) {
  const bool dictation = purpose == dictationBaselinePurpose || purpose == dictationPurpose;
  FieldReadResult result;
  result.purpose = std::string(purpose);
  result.sequence = ++readCount;
  const TimePoint started = platform::steadyNow();
  result.startedMs = steadyMs(started);
  auto finish = [&] {
    if (result.observedMs == 0) result.observedMs = nowMs();
    result.readerControlTypeName = controlTypeName;
    result.fieldKind = classification.fieldRole;
    resultOut = std::move(result);
  };

  if (!isProcessUnchanged()) {
    result.reason = "invalid_element";
    return finish();
  }
  if (!isDocumentUnchanged()) {
    result.reason = "document_changed";
    return finish();
  }

  SecureAnswer secure = checkSecureInput();
  bool focused = false;
  if (element) {
    const auto focus = element.hasKeyboardFocus();
    focused = focus.ok() && focus.value;
  }
  if (secure == SecureAnswer::secureInput) {
    result.reason = "secure_input";
    return finish();
  }
  if (secure == SecureAnswer::invalidElement || (element && !focused)) {
    if (rebindFocusedField()) {
      result.rebound = true;
      result.elementDescriptor = snapshot.descriptor;
      result.snapshotIdentity = snapshot.elementKey;
      result.identityKey = identityKey;
      result.capturedElementBound = false;
      secure = SecureAnswer::none;
      if (receiverGiven) subscribe(changeReceiver);
    } else if (secure == SecureAnswer::invalidElement) {
      result.reason = "invalid_element";
      return finish();
    }
  }

  if (!browserPageSettled && element && pageReadSettled(snapshot)) {
    browserPageSettled = true;
    const CaptureTargetClass settled = classifyFocusedElement(snapshot, element);
    if (!settled.skipReason) classification.fieldRole = settled.fieldRole;
  }

  std::optional<std::u16string> text;
  const bool any = preferredReadMethod.empty();
  if (element) {
    const auto type = element.controlType();
    result.controlTypeName = std::string(controlTypeLabel(type.ok() ? type.value : 0));
    bool largeEdit = false;
    if (insertionAnchor && isEditClass && focusWindow != 0) {
      const auto length = uia::sendMessageTimeout(focusWindow, wmGetTextLength, 0, 0, messageTimeout);
      if (length && *length > static_cast<std::intptr_t>(fieldReadLimit)) {
        largeEdit = true;
        text = readByTextPattern(result, result.startedMs);
        if (!text) {
          result.reason = "range_unavailable";
          return finish();
        }
        result.sourceLength = static_cast<std::uint64_t>(*length);
      }
    }
    if (!largeEdit) {
      if (isEditClass) text = readByValuePattern(result);
      if (!text && (any || preferredReadMethod == "uia_text_pattern"))
        text = readByTextPattern(result, result.startedMs);
      if (!text && !isEditClass && (any || preferredReadMethod == "uia_value_pattern")) {
        text = readByValuePattern(result);
      }
      if (!text && (any || preferredReadMethod == "uia_legacy_accessible")) text = readByLegacyAccessible(result);
    }
  }
  if (!text && classification.scintillaEditor && focusWindow != 0 &&
      (any || preferredReadMethod == "win32_window_text")) {
    text = readByWindowText(result, dictation);
  }
  if (!text) {
    result.reason = "read_unavailable";
    return finish();
  }

  if (text->size() > fieldReadLimit) {
    result.reason = "read_unavailable";
    return finish();
  }
  if (!text->empty() && U16_IS_LEAD(text->back())) text->pop_back();
  if (!isDocumentUnchanged()) {
    result.status = FieldReadStatus::documentChanged;
    result.reason = "document_changed";
    return finish();
  }
  result.observedMs = nowMs();
  const TimePoint deadline = started + std::chrono::milliseconds(readDeadlineMs);

  if (!dictation && element && result.startedMs - lastPlaceholderCheckMs > placeholderCheckSpacingMs) {
    lastPlaceholderCheckMs = result.startedMs;
    const auto properties = beforeDeadline(deadline, [&] { return element.ariaProperties(); });
    if (properties && properties->ok() && properties->value.size() <= ariaPropertiesLimit) {
      const auto value = findPropertyListValue(properties->value, u"placeholder");
      if (value && isWellFormedUtf16(*value)) {
        placeholder = *value;
        result.observedMs = nowMs();
      }
    }
  }
  result.placeholder = placeholder;

  if (isPlaceholderOnly(automation, element, *text, deadline)) {
    result.placeholderDetected = true;
    text->clear();
    result.observedMs = nowMs();
  }

  std::string_view blank;
  try {
    blank = classifyBlankText(*text);
  } catch (const std::invalid_argument&) {
    result.reason = "invalid_text";
    return finish();
  }
  result.status = blank == "none" ? FieldReadStatus::textPresent : FieldReadStatus::textBlank;
  result.text = std::move(*text);
  if (result.complete) result.sourceLength = result.text.size();

  if (purpose != dictationPurpose && result.complete && nowMs() - result.startedMs < selectionReadWindowMs) {
    if (auto selection = readSelection(result.text, deadline)) {
      result.selection = selection;
      result.observedMs = nowMs();
    }
  }

  result.capturedElementBound = capturedElementBound;
  result.snapshotIdentity = snapshot.elementKey;
  result.identityKey = identityKey;
  preferredReadMethod = result.method;
  finish();
}

// ---- placeholder ----

bool isPlaceholderOnly(const std::shared_ptr<uia::Automation>& automation, const uia::Element& element,
                       std::u16string_view text, TimePoint deadline) {
  if (!automation || !element || text.size() > fieldReadLimit || !isUnicodeServiceAvailable() ||
      !isWellFormedUtf16(text)) {
    return false;
  }
  const uia::TreeWalker walker = automation->rawViewWalker();
  auto firstChild = [&](const uia::Element& of) {
    return beforeDeadline(deadline, [&] { return walker.firstChild(of); });
  };
  auto nextSibling = [&](const uia::Element& of) {
    return beforeDeadline(deadline, [&] { return walker.nextSibling(of); });
  };
  auto hasClassName = [&](const uia::Element& of, std::u16string_view name) {
    const auto read = beforeDeadline(deadline, [&] { return of.className(); });
    return read && read->ok() && read->value == name;
  };
  auto hasNoNextSibling = [&](const uia::Element& of) {
    const auto next = nextSibling(of);
    return next && next->ok() && !next->value;
  };
  constexpr std::u16string_view trailingBreak = u"ProseMirror-trailingBreak";

  const auto placeholder = firstChild(element);
  if (!placeholder || !placeholder->ok() || !placeholder->value) return false;
  if (!hasClassName(placeholder->value, u"placeholder") || !hasNoNextSibling(placeholder->value)) return false;
  const auto first = firstChild(placeholder->value);
  if (!first || !first->ok() || !first->value) return false;

  uia::Element holder;
  if (hasClassName(first->value, trailingBreak)) {
    if (!hasNoNextSibling(first->value)) return false;
    holder = placeholder->value;
  } else {
    const auto second = nextSibling(first->value);
    if (!second || !second->ok() || !second->value) return false;
    if (!hasClassName(second->value, trailingBreak) || !hasNoNextSibling(second->value)) return false;
    holder = first->value;
    for (int depth = 0; depth < 4; ++depth) {
      const auto child = firstChild(holder);
      if (!child || !child->ok()) return false;
      if (!child->value) break;
      const auto next = nextSibling(child->value);
      if (!next || !next->ok() || next->value) return false;
      holder = child->value;
    }
  }
  const auto name = beforeDeadline(deadline, [&] { return holder.name(); });
  if (!name || !name->ok() || name->value.size() > fieldReadLimit || !isWellFormedUtf16(name->value)) return false;
  try {
    return decodeReadbackText(name->value) == decodeReadbackText(text);
  } catch (...) {
    // A name that does not decode cannot confirm the text; the read-back is not taken as proof.
    return false;
  }
}

// ---- handle ----

UiaFieldReader::UiaFieldReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
UiaFieldReader::UiaFieldReader(UiaFieldReader&&) noexcept = default;
UiaFieldReader& UiaFieldReader::operator=(UiaFieldReader&&) noexcept = default;
UiaFieldReader::~UiaFieldReader() = default;

UiaFieldReader makeUiaFieldReader() {
  auto state = std::make_unique<UiaFieldReader::State>();
  auto created = uia::Automation::create();
  if (created.ok() && created.value) {
    state->automation = created.value;
    state->automation->setConnectionTimeout(connectionTimeout);
    state->automation->setTransactionTimeout(transactionTimeout);
  }
  return UiaFieldReader(std::move(state));
}

bool UiaFieldReader::resolveFocusedField(const FieldResolveRequest& request, std::string& categoryOut) {
  return state_->resolve(request, categoryOut);
}

bool UiaFieldReader::isForegroundUnchanged() { return state_->foregroundUnchanged(); }

void UiaFieldReader::readFieldText(FieldReadResult& resultOut, std::string_view purpose) {
  state_->readFieldText(resultOut, purpose);
}

void UiaFieldReader::subscribeChanges(std::weak_ptr<IWindowsPairReadSignal> receiver) {
  state_->subscribe(std::move(receiver));
}

void UiaFieldReader::unsubscribeChanges() { state_->unsubscribe(); }

void UiaFieldReader::setInsertionAnchor(const InsertionAnchor& anchor) {
  state_->insertionAnchor = anchor;
  state_->anchorChanged = true;
}

const FieldResolveStatus& UiaFieldReader::status() const { return state_->status; }
const std::string& UiaFieldReader::controlTypeName() const { return state_->controlTypeName; }
const std::string& UiaFieldReader::identityKey() const { return state_->identityKey; }
const CaptureTargetClass& UiaFieldReader::classification() const { return state_->classification; }
std::uint64_t UiaFieldReader::processStartTime() const { return state_->processStartTime; }

}  // namespace murmurquill
