#include "Services/TargetInteraction/TargetValidation.h"

#include <algorithm>
#include <set>

#include "Services/Focus/ApplicationIdentity.h"
#include "Services/Focus/BrowserDocumentIdentity.h"
#include "Services/Focus/FocusedFieldExamination.h"
#include "Services/Focus/TargetEligibility.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "platform/core/Thread.h"
#include "platform/input/Input.h"
#include "platform/uia/DesktopWindows.h"

namespace murmurquill {

namespace uia = platform::uia;
namespace input = platform::input;
using platform::hresult;

namespace {

constexpr std::uint32_t sciGetReadOnly = 2140;
constexpr hresult noInterface = static_cast<hresult>(0x80004002u);   // E_NOINTERFACE
constexpr hresult notSupported = static_cast<hresult>(0x80040204u);  // UIA_E_NOTSUPPORTED
constexpr std::int32_t invokePatternButton = uia::controlType::button;

using Status = TargetValidationStatus;
using Reason = InsertionFailureReason;

class Validation {
 public:
  Validation(const TargetSnapshot& snapshot, const UiaBudgets& budgets, uia::Element* elementOut,
             std::string* focusKeyOut, ValidationMode mode)
      : snapshot_(snapshot), budgets_(budgets), elementOut_(elementOut), focusKeyOut_(focusKeyOut), mode_(mode) {}

  TargetValidation run();

 private:
  TargetValidation fail(Status status, Reason reason) const {
    writeRecordingDiagnostic("stage=target_validation session=", formatUuid(snapshot_.sessionId),
                             " reason=", insertionFailureReasonName(reason),
                             " status=", static_cast<std::uint32_t>(status));
    return TargetValidation{status, reason, true};
  }
  TargetValidation valid(const uia::Element* element) const {
    if (elementOut_ && element) *elementOut_ = *element;
    return TargetValidation{};
  }
  void fillFocusKey(const uia::Element& element) const {
    if (!focusKeyOut_) return;
    const std::string id = uia::runtimeIdText(element);
    if (!id.empty()) *focusKeyOut_ = "uia:" + id;
  }
  bool foregroundChanged() const { return input::foregroundWindow() != snapshot_.window; }
  bool keyboardOnly() const {
    return snapshot_.traits.acceptsKeyboard && snapshot_.traits.editability == Editability::undetermined;
  }
  std::optional<TargetValidation> commonSteps();
  std::optional<TargetValidation> eligibilitySteps();
  TargetValidation keyboardFocus();
  TargetValidation focusedElement();
  TargetValidation capturedContext();

  const TargetSnapshot& snapshot_;
  const UiaBudgets budgets_;
  uia::Element* elementOut_;
  std::string* focusKeyOut_;
  const ValidationMode mode_;
};

std::optional<TargetValidation> Validation::commonSteps() {
  const WindowHandle window = snapshot_.window;
  if (window == 0 || !uia::isWindow(window)) return fail(Status::unavailable, Reason::windowUnavailable);
  if (foregroundChanged()) return fail(Status::changed, Reason::foregroundChanged);
  const auto owner = input::windowThreadProcessId(window);
  if (!owner || owner->processId != snapshot_.application.processId) {
    return fail(Status::unavailable, Reason::processChanged);
  }
  const auto target = input::processIntegrityLevel(owner->processId);
  const auto own = input::processIntegrityLevel(platform::currentProcessId());
  if (!target || !own) return fail(Status::unavailable, Reason::securityQueryFailed);
  if (*own < *target) return fail(Status::elevated, Reason::targetElevated);
  return std::nullopt;
}

std::optional<TargetValidation> Validation::eligibilitySteps() {
  if (!isEligibleTargetWindow(snapshot_.window, snapshot_.application, {}, 0) ||
      !uia::isWindowEnabled(snapshot_.window)) {
    return fail(Status::unsuitable, Reason::controlDisabled);
  }
  if (isLockOrCredentialProcess(snapshot_.application.executablePath, uia::windowsDirectory())) {
    return fail(Status::unsuitable, Reason::securityQueryFailed);
  }
  return std::nullopt;
}

bool unsupportedOrFine(hresult hr) { return platform::succeeded(hr) || hr == noInterface || hr == notSupported; }

TargetValidation Validation::keyboardFocus() {
  if (auto failed = eligibilitySteps()) return *failed;
  std::optional<Reason> pending;
  // A focused Scintilla editor tells its read-only state by message.
  if (const auto owner = input::windowThreadProcessId(snapshot_.window)) {
    if (const auto gui = uia::guiThreadInfo(owner->threadId); gui && gui->focus != 0) {
      const WindowHandle focus = gui->focus;
      if ((focus == snapshot_.window || uia::isChild(snapshot_.window, focus)) &&
          uia::windowClassName(focus, 32) == u"Scintilla") {
        const auto answer = uia::sendMessageTimeout(focus, sciGetReadOnly, 0, 0, std::chrono::milliseconds(50));
        if (answer && *answer != 0) pending = Reason::textReadOnly;
      }
    }
  }
  if (auto session = openUiaSession(budgets_.clamped())) {
    const ElementCapabilities caps = readElementCapabilities(session->focused);
    if (platform::succeeded(caps.keyboardFocusHr) && caps.keyboardFocus) {
      // Words pasted into a focused password field would be typed blind into a secret: refused
      // whatever else the field allows, as the capture refused it.
      if (platform::succeeded(caps.passwordHr) && caps.password)
        return fail(Status::unsuitable, Reason::passwordControl);
      if (caps.controlType == uia::controlType::edit && caps.valuePattern) {
        const auto readOnly = caps.valuePattern.isReadOnly();
        if (readOnly.ok() && readOnly.value) pending = Reason::valueReadOnly;
      } else if (caps.controlType == invokePatternButton && !caps.valuePattern) {
        bool candidate = false;
        if (unsupportedOrFine(caps.valuePatternHr) && unsupportedOrFine(caps.textPatternHr) && !caps.textPattern) {
          candidate = true;
        } else if (caps.textPattern && unsupportedOrFine(caps.valuePatternHr)) {
          std::optional<uia::TextRange> document;
          if (auto range = caps.textPattern.documentRange(); range.ok()) document = range.value;
          candidate = document && readReadOnlyState(caps, document).readOnly;
        }
        if (candidate) {
          const auto invoke = session->focused.invokePattern();
          if (invoke.ok() && invoke.value) pending = Reason::keyboardTargetUnavailable;
        }
      }
      if (pending) {
        if (platform::succeeded(caps.passwordHr) && caps.password)
          return fail(Status::unsuitable, Reason::passwordControl);
        if (platform::succeeded(caps.enabledHr) && !caps.enabled)
          return fail(Status::unsuitable, Reason::controlDisabled);
      }
    }
  }
  if (foregroundChanged()) return fail(Status::changed, Reason::foregroundChanged);
  if (pending) return fail(Status::unsuitable, *pending);
  return valid(nullptr);
}

TargetValidation Validation::focusedElement() {
  if (auto failed = eligibilitySteps()) return *failed;
  const bool ownProcess = snapshot_.application.processId == platform::currentProcessId();
  auto session = openUiaSession(budgets_);
  if (!session) {
    if (ownProcess) return fail(Status::unsuitable, Reason::keyboardTargetUnavailable);
    if (foregroundChanged()) return fail(Status::changed, Reason::foregroundChanged);
    return valid(nullptr);
  }
  uia::Element element = session->focused;
  const NativeFocusState native = readNativeFocusState(snapshot_.window);
  if (auto hosted = resolvePaneFocus(session->automation, element, snapshot_.window, native)) element = hosted->element;

  if (mode_ == ValidationMode::editElement) {
    const auto password = element.isPassword();
    const auto enabled = element.isEnabled();
    if (!password.ok() || !enabled.ok()) return fail(Status::unavailable, Reason::uiaFocusUnavailable);
    if (password.value) return fail(Status::unsuitable, Reason::passwordControl);
    if (!enabled.value) return fail(Status::unsuitable, Reason::controlDisabled);
    fillFocusKey(element);
    if (foregroundChanged()) return fail(Status::changed, Reason::foregroundChanged);
    return valid(&element);
  }

  const ElementCapabilities caps = readElementCapabilities(element);
  fillFocusKey(element);
  std::optional<uia::TextRange> selection;
  if (caps.textPattern) {
    if (auto ranges = caps.textPattern.selection(); ranges.ok() && !ranges.value.empty())
      selection = ranges.value.front();
  }
  const ReadOnlyState readOnly = readReadOnlyState(caps, selection);
  const bool focusedEdit = caps.controlType == uia::controlType::edit && caps.keyboardFocus && caps.keyboardFocusable &&
                           caps.valuePattern && platform::succeeded(caps.enabledHr) &&
                           platform::succeeded(caps.passwordHr) && platform::succeeded(caps.offscreenHr) &&
                           platform::succeeded(caps.keyboardFocusableHr) && platform::succeeded(caps.keyboardFocusHr) &&
                           platform::succeeded(caps.controlTypeHr) && platform::succeeded(caps.valuePatternHr) &&
                           platform::succeeded(readOnly.hr) && !readOnly.readOnly;
  if (!caps.enabled) return fail(Status::unsuitable, Reason::controlDisabled);
  if (caps.password) return fail(Status::unsuitable, Reason::passwordControl);
  if (caps.offscreen && !focusedEdit) return fail(Status::unsuitable, Reason::controlOffscreen);
  if (caps.valuePattern && platform::failed(readOnly.hr)) return fail(Status::unsuitable, Reason::readOnlyQueryFailed);
  if (readOnly.readOnly) {
    return fail(Status::unsuitable, caps.valuePattern ? Reason::valueReadOnly : Reason::textReadOnly);
  }
  if (isNonInputControl(caps)) return fail(Status::unsuitable, Reason::keyboardTargetUnavailable);
  if (ownProcess && !caps.valuePattern && !caps.textPattern) {
    return fail(Status::unsuitable, Reason::keyboardTargetUnavailable);
  }
  if (foregroundChanged()) return fail(Status::changed, Reason::foregroundChanged);
  return valid(&element);
}

TargetValidation Validation::capturedContext() {
  if (!snapshot_.elementKey) return fail(Status::unavailable, Reason::targetHandleMissing);
  const NativeFocusState current = readNativeFocusState(snapshot_.window);
  const bool nativeOnTarget = isFocusWithin(snapshot_.window, current);
  const bool continuity = snapshot_.nativeFocus && sameNativeFocus(*snapshot_.nativeFocus, current);
  const bool needsContinuity = keyboardOnly() || snapshot_.hostedEditor || snapshot_.documentId;
  if (needsContinuity && !(nativeOnTarget && continuity)) {
    const auto& captured = snapshot_.nativeFocus;
    const bool capturedTracking = captured && captured->trackingAvailable;
    const bool sameWindow = captured && effectiveFocusWindow(*captured) == effectiveFocusWindow(current);
    const bool sameEvent = captured && captured->trackedWindow != 0 &&
                           captured->trackedWindow == current.trackedWindow && captured->objectId == current.objectId &&
                           captured->childId == current.childId;
    writeRecordingDiagnostic("stage=target_focus_continuity session=", formatUuid(snapshot_.sessionId),
                             " native_target=", nativeOnTarget, " captured_context=", captured.has_value(),
                             " captured_tracking=", capturedTracking, " current_tracking=", current.trackingAvailable,
                             " captured_sequence=", captured ? captured->focusSequence : 0,
                             " current_sequence=", current.focusSequence, " same_native_window=", sameWindow,
                             " same_focus_event=", sameEvent);
    Reason reason = Reason::focusTrackingUnavailable;
    if (!nativeOnTarget) {
      reason = Reason::nativeKeyboardTargetUnavailable;
    } else if (!captured) {
      reason = Reason::focusContextMissing;
    } else if (capturedTracking && current.trackingAvailable) {
      reason = sameWindow ? Reason::focusEventChanged : Reason::nativeFocusChanged;
    }
    return fail(Status::changed, reason);
  }
  auto session = openUiaSession(budgets_);
  if (!session) {
    if (keyboardOnly() && !snapshot_.hostedEditor && !snapshot_.documentId) return valid(nullptr);
    return fail(Status::changed, Reason::uiaFocusUnavailable);
  }
  uia::Element element = session->focused;
  if (snapshot_.hostedEditor) {
    const std::string key = uia::runtimeIdText(element).empty() ? "" : "uia:" + uia::runtimeIdText(element);
    if (key.empty() || key != *snapshot_.elementKey) {
      const auto type = element.controlType();
      if (!type.ok()) return fail(Status::changed, Reason::uiaIdentityChanged);
      if (type.value == uia::controlType::pane) {
        const auto hosted = snapshot_.nativeFocus ? resolvePaneFocus(session->automation, element, snapshot_.window,
                                                                     *snapshot_.nativeFocus)
                                                  : std::nullopt;
        if (!hosted || !(hosted->editor == *snapshot_.hostedEditor)) {
          return fail(Status::changed, Reason::uiaIdentityChanged);
        }
        element = hosted->element;
      }
    }
    const auto pid = element.processId();
    if (!pid.ok() || pid.value != snapshot_.hostedEditor->processId ||
        uia::processStartTime(pid.value) != std::optional(snapshot_.hostedEditor->processStartTime)) {
      return fail(Status::changed, Reason::processChanged);
    }
  }
  if (!keyboardOnly()) {
    fillFocusKey(element);
    const std::string id = uia::runtimeIdText(element);
    const bool same = !id.empty() && "uia:" + id == *snapshot_.elementKey;
    if (!same) {
      if (snapshot_.documentId) return fail(Status::changed, Reason::uiaIdentityChanged);
      bool accepted = false;
      if (snapshot_.descriptor && snapshot_.nativeFocus) {
        const auto type = element.controlType();
        const ElementDescriptor now = describeElement(element, type.ok() ? type.value : 0, snapshot_.window);
        accepted = isSameFocusedElement(*snapshot_.descriptor, now, *snapshot_.nativeFocus, current);
      }
      if (!accepted) return fail(Status::changed, Reason::uiaIdentityChanged);
    }
  }
  if (snapshot_.documentId) {
    std::string reason;
    const auto document = browserDocumentId(snapshot_, &reason);
    if (!document || *document != *snapshot_.documentId) {
      writeRecordingDiagnostic("stage=edit_document_validation session=", formatUuid(snapshot_.sessionId),
                               " reason=", document ? std::string("different_document") : reason);
      static const std::set<std::string> transient = {"timeout",
                                                      "parent_read_failed",
                                                      "control_read_failed",
                                                      "walker_unavailable",
                                                      "url_property_read_failed",
                                                      "automation_unavailable",
                                                      "focused_element_unavailable"};
      if (!document && transient.count(reason) != 0) return fail(Status::changed, Reason::documentReadUnavailable);
      return fail(Status::changed, Reason::uiaIdentityChanged);
    }
  }
  const ElementCapabilities caps = readElementCapabilities(element);
  if (!caps.enabled) return fail(Status::unsuitable, Reason::controlDisabled);
  if (caps.password) return fail(Status::unsuitable, Reason::passwordControl);
  std::optional<uia::TextRange> selection;
  if (!caps.valuePattern && caps.textPattern) {
    if (auto ranges = caps.textPattern.selection(); ranges.ok() && !ranges.value.empty())
      selection = ranges.value.front();
  }
  const ReadOnlyState readOnly = readReadOnlyState(caps, selection);
  if (caps.offscreen) {
    const std::string& key = *snapshot_.elementKey;
    bool passes = false;
    if (key.rfind("uia:", 0) == 0) {
      const std::string id = key.substr(4);
      passes =
          isFocusedOffscreenInput(session->automation, snapshot_.window, caps, readOnly, snapshot_.nativeFocus, id) ||
          (snapshot_.documentId && snapshot_.nativeFocus &&
           isDocsTextEventTarget(session->automation, snapshot_.window, *snapshot_.nativeFocus, id));
    }
    if (!passes) return fail(Status::unsuitable, Reason::controlOffscreen);
  }
  if (caps.valuePattern && platform::failed(readOnly.hr)) return fail(Status::unsuitable, Reason::readOnlyQueryFailed);
  if (readOnly.readOnly) {
    return fail(Status::unsuitable, caps.valuePattern ? Reason::valueReadOnly : Reason::textReadOnly);
  }
  const bool selectionReadable = selection && platform::succeeded(readOnly.hr);
  if (!caps.valuePattern && !selectionReadable && !caps.keyboardFocusable && !nativeOnTarget && !caps.keyboardFocus) {
    return fail(Status::unavailable, Reason::keyboardTargetUnavailable);
  }
  return valid(&element);
}

TargetValidation Validation::run() {
  if (auto failed = commonSteps()) return *failed;
  switch (mode_) {
    case ValidationMode::keyboardFocus:
      return keyboardFocus();
    case ValidationMode::focusedElement:
    case ValidationMode::editElement:
      return focusedElement();
    case ValidationMode::capturedContext:
      break;
  }
  return capturedContext();
}

}  // namespace

std::optional<UiaSession> openUiaSession(const UiaBudgets& budgets) {
  auto created = uia::Automation::create();
  if (!created.ok() || !created.value) return std::nullopt;
  auto automation = created.value;
  if (platform::failed(automation->setConnectionTimeout(std::chrono::milliseconds(budgets.connectionTimeoutMs))) ||
      platform::failed(automation->setTransactionTimeout(std::chrono::milliseconds(budgets.transactionTimeoutMs)))) {
    return std::nullopt;
  }
  auto focused = automation->focusedElement();
  if (!focused.ok() || !focused.value) return std::nullopt;
  return UiaSession{std::move(automation), focused.value};
}

TargetValidation validateTarget(const TargetSnapshot& snapshot, const UiaBudgets& budgets, uia::Element* elementOut,
                                std::string* focusKeyOut, ValidationMode mode) {
  return Validation(snapshot, budgets, elementOut, focusKeyOut, mode).run();
}

bool isSameFocusedElement(const ElementDescriptor& d0, const ElementDescriptor& d1, const NativeFocusState& n0,
                          const NativeFocusState& n1) {
  const WindowHandle focus0 = effectiveFocusWindow(n0);
  if (focus0 == 0 || focus0 != effectiveFocusWindow(n1)) return false;
  if (n0.trackedWindow != 0 && n1.trackedWindow != 0 &&
      (n0.trackedWindow != n1.trackedWindow || n0.objectId != n1.objectId || n0.childId != n1.childId) &&
      n0.focusSequence != n1.focusSequence) {
    return false;
  }
  if (d0.controlType == d1.controlType && ((!d0.automationId.empty() && d0.automationId == d1.automationId) ||
                                           (!d0.frameworkId.empty() && !d0.className.empty() &&
                                            d0.frameworkId == d1.frameworkId && d0.className == d1.className))) {
    return true;
  }
  if (!d0.boundsValid || !d1.boundsValid || d0.width <= 0 || d0.height <= 0 || d1.width <= 0 || d1.height <= 0) {
    return false;
  }
  const auto near = [](std::int32_t a, std::int32_t b) { return (a > b ? a - b : b - a) <= 8; };
  if (near(d0.left, d1.left) && near(d0.top, d1.top) && near(d0.width, d1.width) && near(d0.height, d1.height)) {
    return true;
  }
  const std::int64_t left = std::max(d0.left, d1.left);
  const std::int64_t top = std::max(d0.top, d1.top);
  const std::int64_t right = std::min<std::int64_t>(std::int64_t{d0.left} + d0.width, std::int64_t{d1.left} + d1.width);
  const std::int64_t bottom =
      std::min<std::int64_t>(std::int64_t{d0.top} + d0.height, std::int64_t{d1.top} + d1.height);
  if (right <= left || bottom <= top) return false;
  const std::int64_t intersection = (right - left) * (bottom - top);
  const std::int64_t smaller = std::min(std::int64_t{d0.width} * d0.height, std::int64_t{d1.width} * d1.height);
  return 10 * intersection >= 8 * smaller;
}

}  // namespace murmurquill
