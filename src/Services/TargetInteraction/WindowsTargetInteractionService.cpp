/*
 * Works out which window and field dictated text should go to, checks that target again before
 * use, and reads the text or selection of a field through UI Automation. A snapshot taken by
 * resolveDeliveryTarget is the common currency: validation, field binding and the edit selection
 * calls take one and compare it with the live desktop. The selection calls validate, read and then
 * check once more, because the user can type or switch windows between any two requests. They
 * share a deadline of two seconds, and a failure comes back as an empty result, without telling
 * which step failed.
 */
#include "Services/TargetInteraction/WindowsTargetInteractionService.h"

#include <chrono>
#include <random>

#include "Services/Focus/ApplicationIdentity.h"
#include "Services/Focus/FocusedFieldExamination.h"
#include "Services/Focus/TargetEligibility.h"
#include "Services/Focus/UiaFieldReader.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/TargetInteraction/TargetValidation.h"
#include "platform/core/Clock.h"
#include "platform/core/Utf.h"
#include "platform/input/Input.h"
#include "platform/uia/DesktopAccessibilitySwitch.h"

namespace murmurquill {

namespace uia = platform::uia;
namespace input = platform::input;

namespace {

// Counted from the start of a selection call. Code checks it between requests, so a request
// already running can overshoot it by its own time-out.
constexpr auto selectionDeadline = std::chrono::seconds(2);
// Characters asked for per step. A range of 10,000 one-unit characters is read as 4096, 4096 and
// 1808.
constexpr std::int32_t measureStep = 4096;
// Replaces the service's own budgets while a selection is captured, so that one slow request uses
// up little of the two-second deadline.
constexpr UiaBudgets shortBudgets{50, 50};

SessionId randomSessionId() {
  std::random_device device;
  SessionId id;
  for (auto& byte : id.bytes) byte = static_cast<std::uint8_t>(device() & 0xFF);
  // Bytes 6 and 8 carry the version and variant marks of a random (version 4) UUID: 0xAB in byte 6
  // becomes 0x4B, 0xFF in byte 8 becomes 0xBF. The other bits stay random.
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40);
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);
  return id;
}

// Stops a long walk at the deadline or when the caller gave up.
struct SelectionReadLimit {
  // Held by reference, also in copies of this struct, so the predicate has to outlive every copy.
  const CancelPredicate& cancel;
  std::chrono::steady_clock::time_point deadline;
  // An empty predicate means that nobody can cancel; the deadline still applies.
  bool operator()() const { return platform::steadyNow() >= deadline || (cancel && cancel()); }
};

// Accepts exactly one range. No range, or a selection in several pieces, cannot be described by
// one start and one length and is refused.
std::optional<uia::TextRange> firstSelectionRange(const uia::TextPattern& pattern) {
  auto ranges = pattern.selection();
  if (!ranges.ok() || ranges.value.size() != 1) return std::nullopt;
  return ranges.value.front();
}

// The length of `range` in UTF-16 units, read in steps so that no single request returns a whole
// document.
std::optional<std::uint64_t> measureRangeLength(const uia::TextRange& range, const SelectionReadLimit& limit) {
  // Works on a clone so that the caller's range keeps its ends. At the top of the loop, total is
  // the length between the start of the range and the start of the cursor.
  uia::TextRange cursor = range.clone();
  std::uint64_t total = 0;
  for (;;) {
    if (limit()) return std::nullopt;
    const auto position = cursor.compareEndpoints(uia::Endpoint::start, range, uia::Endpoint::end);
    if (!position.ok()) return std::nullopt;
    // An empty range ends here on the first pass with 0. A cursor beyond the end means the text
    // moved under the walk, so the count is worthless.
    if (position.value == 0) return total;
    if (position.value > 0) return std::nullopt;
    uia::TextRange chunk = cursor.clone();
    // Collapses the chunk to the cursor's start before it is stretched; otherwise it would still
    // reach to the end of the whole range.
    if (platform::failed(chunk.moveEndpointByRange(uia::Endpoint::end, cursor, uia::Endpoint::start))) {
      return std::nullopt;
    }
    const auto moved = chunk.moveEndpointByUnit(uia::Endpoint::end, uia::TextUnit::character, measureStep);
    // A step that moves nothing would repeat forever.
    if (!moved.ok() || moved.value < 1) return std::nullopt;
    const auto beyond = chunk.compareEndpoints(uia::Endpoint::end, range, uia::Endpoint::end);
    if (!beyond.ok()) return std::nullopt;
    // The last step usually runs past the range. With 1808 characters left, a step of 4096 is cut
    // back so that text behind the range is not counted.
    if (beyond.value > 0 &&
        platform::failed(chunk.moveEndpointByRange(uia::Endpoint::end, range, uia::Endpoint::end))) {
      return std::nullopt;
    }
    const auto ahead = chunk.compareEndpoints(uia::Endpoint::end, cursor, uia::Endpoint::start);
    // After the cut the chunk must still contain something, or the cursor would stay where it is.
    if (!ahead.ok() || ahead.value <= 0) return std::nullopt;
    if (limit()) return std::nullopt;
    // -1 asks for the text without a length limit, which is bounded here because the chunk is at
    // most one step long.
    const auto text = chunk.text(-1);
    if (!text.ok()) return std::nullopt;
    // Unsigned addition wraps around, so a sum smaller than before reveals an overflow.
    if (total + text.value.size() < total) return std::nullopt;
    total += text.value.size();
    if (platform::failed(cursor.moveEndpointByRange(uia::Endpoint::start, chunk, uia::Endpoint::end))) {
      return std::nullopt;
    }
  }
}

// A comparison that fails counts as different, so an unreadable range is never taken for an
// unchanged one.
bool sameRange(const uia::TextRange& a, const uia::TextRange& b) {
  const auto start = a.compareEndpoints(uia::Endpoint::start, b, uia::Endpoint::start);
  const auto end = a.compareEndpoints(uia::Endpoint::end, b, uia::Endpoint::end);
  return start.ok() && end.ok() && start.value == 0 && end.value == 0;
}

}  // namespace

// The focus service is not owned and may be null; it has to outlive this object. Without it,
// resolveDeliveryTarget skips the service's eligibility check and requests no browser page.
WindowsTargetInteractionService::WindowsTargetInteractionService(UiaBudgets budgets, WindowsFocusService* focusService)
    : budgets_(budgets), focusService_(focusService) {}

WindowsTargetInteractionService::WindowsTargetInteractionService(UiaBudgets budgets)
    : WindowsTargetInteractionService(budgets, nullptr) {}

std::unique_ptr<WindowsTargetInteractionService> makeWindowsTargetInteractionService(
    WindowsFocusService* focusService) {
  return std::make_unique<WindowsTargetInteractionService>(UiaBudgets{1000, 2000}, focusService);
}

namespace {

// The dictation field a delivery reads back: a field reader bound to the captured field, whose
// reads count only while the field is still the bound one and was read whole.
class BoundDictationField final : public IBoundDictationField {
 public:
  BoundDictationField() : reader_(makeUiaFieldReader()) {}

  // Has to succeed before readField is used, since it fixes the identity that later reads are
  // compared with. The category the reader reports is dropped.
  bool bind(const TargetSnapshot& snapshot) {
    FieldResolveRequest request;
    request.snapshot = snapshot;
    std::string category;
    if (!reader_.resolveFocusedField(request, category)) return false;
    identityKey_ = reader_.identityKey();
    return true;
  }

  std::optional<FieldRead> readField() override {
    // The foreground is checked here and again after the read, so text read while the user was
    // switching windows is thrown away.
    if (!reader_.isForegroundUnchanged()) return std::nullopt;
    const auto startedAt = platform::steadyNow();
    FieldReadResult result;
    reader_.readFieldText(result, baselinePending_ ? dictationBaselinePurpose : dictationPurpose);
    // Cleared even when the read is rejected below, so the baseline purpose is used for the first
    // attempt, not for the first success.
    baselinePending_ = false;
    // Blank text is a good read: an empty field is a real state. A partial text, a reader that
    // bound itself anew or another identity is not, because the caller would compare texts of
    // different extent or of different fields.
    const bool accepted =
        (result.status == FieldReadStatus::textPresent || result.status == FieldReadStatus::textBlank) &&
        result.complete && !result.rebound && result.identityKey == identityKey_ && reader_.isForegroundUnchanged();
    if (!accepted) return std::nullopt;
    FieldRead read;
    read.text = std::move(result.text);
    read.textOffset = 0;
    read.complete = true;
    read.startedAt = startedAt;
    // Together with startedAt this brackets the time within which the field held the text.
    read.readAt = platform::steadyNow();
    read.method = result.method;
    read.identity = result.snapshotIdentity;
    read.selection = result.selection;
    return read;
  }

 private:
  UiaFieldReader reader_;
  std::string identityKey_;
  bool baselinePending_ = true;
};

}  // namespace

std::unique_ptr<IBoundDictationField> WindowsTargetInteractionService::bindDictationField(
    const TargetSnapshot& snapshot) {
  auto field = std::make_unique<BoundDictationField>();
  // Callers get null when the field cannot be bound, never an object that is not bound.
  if (!field->bind(snapshot)) return nullptr;
  return field;
}

std::optional<std::string> WindowsTargetInteractionService::unreachableUntilRestarted(const TargetSnapshot& snapshot) {
  const std::chrono::milliseconds budget(budgets_.transactionTimeoutMs);
  // A target without a window is the one the user still has in front.
  const WindowHandle window = snapshot.window != 0 ? snapshot.window : input::foregroundWindow();
  // The captured process id wins; the window's owner is asked when the snapshot has none. With
  // neither a process nor a window, the lookup by process still runs, with id 0.
  std::uint32_t processId = snapshot.application.processId;
  if (processId == 0 && window != 0) {
    if (const auto owner = input::windowThreadProcessId(window)) processId = owner->processId;
  }
  // A native Wayland window whose application is not on the bus has no process anybody tells: its
  // application id names the program instead.
  const auto reach =
      processId != 0 || window == 0
          ? platform::uia::reachOfEarlierApplication(processId, budget)
          : platform::uia::reachOfEarlierApplicationNamed(
                platform::utf16ToUtf8(platform::uia::windowClassName(window)).value_or(""), budget);
  // Empty means reachable; a name means text cannot be exchanged with the application as it runs
  // now.
  if (reach == platform::uia::EarlierApplicationReach::reachable) return std::nullopt;
  return std::string(platform::uia::earlierApplicationReachName(reach));
}

std::optional<std::uint64_t> WindowsTargetInteractionService::currentActivityGeneration() {
  return readActivityGeneration();
}

// Fills the snapshot step by step and may return early with part of it, so callers have to test
// window and elementKey before relying on them. Without probeElement no UI Automation session is
// opened.
TargetSnapshot WindowsTargetInteractionService::resolveDeliveryTarget(const SessionId& sessionId, bool probeElement) {
  TargetSnapshot snapshot;
  snapshot.sessionId = sessionId;
  snapshot.requestTime = platform::steadyNow();
  snapshot.window = input::foregroundWindow();
  snapshot.application = resolveApplicationIdentity(snapshot.window);
  snapshot.targetId = formatTargetId(snapshot.application.processId, snapshot.window);
  snapshot.nativeFocus = readNativeFocusState(snapshot.window);
  snapshot.manualRequired = false;
  snapshot.traits.acceptsKeyboard = true;
  if (focusService_ && !focusService_->isEligibleTargetWindow(snapshot.window, snapshot.application)) {
    // Window 0 marks the target as refused, while application, target id and native focus stay
    // filled in. The return also skips the diagnostic line below.
    snapshot.window = 0;
    return snapshot;
  }
  if (probeElement && snapshot.window != 0 && isEligibleTargetWindow(snapshot.window, snapshot.application, {}, 0)) {
    // When no session opens, the snapshot goes out without an element key but still with its
    // window and native focus.
    if (auto session = openUiaSession(budgets_.clamped())) {
      uia::Element element = session->focused;
      const std::string focusedRuntimeId = uia::runtimeIdText(element);
      std::string hint = focusedRuntimeId;
      if (auto hosted = resolvePaneFocus(session->automation, element, snapshot.window, *snapshot.nativeFocus)) {
        snapshot.hostedEditor = hosted->editor;
        element = hosted->element;
        // The element was swapped for the one inside the pane, so the id of the pane must not
        // become the key.
        hint.clear();
      }
      if (!snapshot.hostedEditor) {
        const auto pid = element.processId();
        // The focused element can belong to a process other than the window's. It is accepted when
        // a hosted editor is found for it; otherwise the snapshot leaves without an element key.
        if (pid.ok() && pid.value > 0 && pid.value != snapshot.application.processId) {
          auto editor =
              resolveCrossProcessFocus(session->automation, element, snapshot.window, *snapshot.nativeFocus, pid.value);
          if (!editor) return snapshot;
          snapshot.hostedEditor = editor;
        }
      }
      if (!hint.empty()) {
        snapshot.elementKey = "uia:" + hint;
      } else if (const std::string id = uia::runtimeIdText(element); !id.empty()) {
        snapshot.elementKey = "uia:" + id;
      }
      const auto value = element.valuePattern();
      const auto text = element.textPattern();
      // Either pattern is enough. Having neither proves nothing about keyboard input, hence
      // undetermined instead of a refusal.
      const bool editable = (value.ok() && value.value) || (text.ok() && text.value);
      snapshot.traits.editability = editable ? Editability::editable : Editability::undetermined;
      const auto type = element.controlType();
      snapshot.descriptor = type.ok() ? describeElement(element, type.value, snapshot.window) : ElementDescriptor{};
      // Comes last because it is handed the snapshot with key, traits and descriptor filled in. It
      // gets the id of the element that had the focus, not that of an editor found inside a pane.
      if (focusService_) snapshot.browserPage = focusService_->requestBrowserPage(snapshot, focusedRuntimeId);
    }
  }
  // Logs whether an element key exists, not the key itself.
  writeRecordingDiagnostic("stage=dictation_delivery_target session=", formatUuid(sessionId),
                           " target_pid=", snapshot.application.processId,
                           " uia_target=", snapshot.elementKey.has_value());
  return snapshot;
}

std::optional<FocusedSelection> WindowsTargetInteractionService::captureFocusedSelection(
    const CancelPredicate& cancel, const std::optional<FocusedSelection>& expected) {
  const auto deadline = platform::steadyNow() + selectionDeadline;
  const SelectionReadLimit limit{cancel, deadline};
  if (limit()) return std::nullopt;
  // Has no focus service, so no browser page is requested while the selection is captured.
  WindowsTargetInteractionService shortService(shortBudgets);
  const TargetSnapshot snapshot = shortService.resolveDeliveryTarget(randomSessionId(), true);
  if (limit() || !snapshot.elementKey) return std::nullopt;
  // A caller continuing from an earlier capture gets nothing unless process, window and element
  // are all still the same.
  if (expected && (expected->processId != snapshot.application.processId || expected->window != snapshot.window ||
                   expected->elementKey != *snapshot.elementKey)) {
    return std::nullopt;
  }
  const ValidationMode mode = expected ? ValidationMode::editElement : ValidationMode::focusedElement;
  uia::Element element;
  std::string focusKey;
  const auto first = murmurquill::validateTarget(snapshot, shortBudgets, &element, &focusKey, mode);
  // Validation can succeed without handing out an element, for instance when automation is refused
  // for another process, so the element and its key are tested separately.
  if (!first.valid() || !element || focusKey != *snapshot.elementKey || limit()) return std::nullopt;
  const auto pattern = element.textPattern();
  if (!pattern.ok() || !pattern.value) return std::nullopt;
  const auto selection = firstSelectionRange(pattern.value);
  const auto document = pattern.value.documentRange();
  if (!selection || !document.ok()) return std::nullopt;
  // The text from the start of the document to the selection; its length is the selection's
  // offset. In "hello world" with "world" selected, it is "hello ", which gives start 6 and length
  // 5.
  uia::TextRange before = document.value.clone();
  if (platform::failed(before.moveEndpointByRange(uia::Endpoint::end, *selection, uia::Endpoint::start))) {
    return std::nullopt;
  }
  const auto start = measureRangeLength(before, limit);
  const auto length = start ? measureRangeLength(*selection, limit) : std::nullopt;
  if (!start || !length || limit()) return std::nullopt;
  // Measuring takes many requests. If the selection moved meanwhile, start and length may describe
  // different states, so both are discarded.
  const auto again = firstSelectionRange(pattern.value);
  if (!again || !sameRange(*again, *selection)) return std::nullopt;
  std::string focusKeyAgain;
  uia::Element elementAgain;
  // Repeats the full check under the same mode, since an unchanged range does not prove that the
  // field still has the focus.
  const auto second = murmurquill::validateTarget(snapshot, shortBudgets, &elementAgain, &focusKeyAgain, mode);
  if (!second.valid() || focusKeyAgain != focusKey || limit()) return std::nullopt;
  // Start and length count UTF-16 units. A length of 0, a bare caret, is a valid answer here,
  // unlike in readSelectionWithOffset.
  return FocusedSelection{snapshot.application.processId, snapshot.window, *snapshot.elementKey, *start, *length,
                          snapshot.hostedEditor};
}

TargetValidation WindowsTargetInteractionService::validateForegroundTarget(const SessionId& sessionId) {
  // The target is taken at this moment and without an element, so the check concerns whatever is
  // in front now, not an earlier capture.
  return murmurquill::validateTarget(resolveDeliveryTarget(sessionId, false), budgets_, nullptr, nullptr,
                                     ValidationMode::keyboardFocus);
}

TargetValidation WindowsTargetInteractionService::validateTarget(const TargetSnapshot& snapshot) {
  return murmurquill::validateTarget(snapshot, budgets_, nullptr, nullptr, ValidationMode::capturedContext);
}

namespace {

// One unit more than the limit, so that a selection which is too long shows itself: 262145 units
// returned means refuse, where asking for 262144 would hide the cut.
constexpr std::int32_t selectionRequestUnits = 262145;
constexpr std::size_t selectionLimitUnits = 262144;

}  // namespace

std::optional<SelectionRead> readSelectionWithOffset(const uia::Element& element, const CancelPredicate& cancel,
                                                     std::chrono::steady_clock::time_point deadline) {
  const SelectionReadLimit limit{cancel, deadline};
  if (limit()) return std::nullopt;
  const auto pattern = element.textPattern();
  if (!pattern.ok() || !pattern.value) return std::nullopt;
  const auto document = pattern.value.documentRange();
  const auto selection = firstSelectionRange(pattern.value);
  if (!document.ok() || !selection) return std::nullopt;
  uia::TextRange before = document.value.clone();
  if (platform::failed(before.moveEndpointByRange(uia::Endpoint::end, *selection, uia::Endpoint::start))) {
    return std::nullopt;
  }
  if (limit()) return std::nullopt;
  auto text = selection->text(selectionRequestUnits);
  // An empty or oversized selection is refused before the offset is measured, which can take many
  // requests.
  if (!text.ok() || text.value.empty() || text.value.size() > selectionLimitUnits) return std::nullopt;
  const auto start = measureRangeLength(before, limit);
  if (!start) return std::nullopt;
  // A selection running to the end of the document takes the document's closing carriage return
  // with it, which is no text the user selected.
  const auto atEnd = selection->compareEndpoints(uia::Endpoint::end, document.value, uia::Endpoint::end);
  // Removes one carriage return at most: "abc\r" selected to the end becomes "abc" with length 3.
  // A selection of just that closing character becomes empty and is refused below.
  if (atEnd.ok() && atEnd.value == 0 && text.value.back() == u'\r') text.value.pop_back();
  if (text.value.empty()) return std::nullopt;
  SelectionRead read;
  // Taken before the text is moved out on the next line.
  read.length = text.value.size();
  read.text = std::move(text.value);
  read.start = *start;
  return read;
}

std::optional<EditSelection> WindowsTargetInteractionService::captureEditSelection(const TargetSnapshot& snapshot,
                                                                                   const CancelPredicate& cancel) {
  const auto deadline = platform::steadyNow() + selectionDeadline;
  const SelectionReadLimit limit{cancel, deadline};
  if (limit()) return std::nullopt;
  WindowsTargetInteractionService shortService(shortBudgets);
  // Targets with a document id are not handled here.
  if (!snapshot.elementKey || snapshot.documentId) return std::nullopt;
  uia::Element element;
  const auto validation =
      murmurquill::validateTarget(snapshot, shortBudgets, &element, nullptr, ValidationMode::capturedContext);
  if (!validation.valid() || !element || "uia:" + uia::runtimeIdText(element) != *snapshot.elementKey) {
    return std::nullopt;
  }
  // revalidateEditSelection starts a deadline of its own; passing the running limit as its cancel
  // predicate keeps the whole capture within the first two seconds.
  const CancelPredicate stop = [limit] { return limit(); };
  const auto read = readSelectionWithOffset(element, cancel, deadline);
  if (!read) return std::nullopt;
  EditSelection candidate;
  candidate.source = EditSelectionSource::Uia;
  std::optional<std::string> text = platform::utf16ToUtf8(read->text);
  if (!text) return std::nullopt;  // a selection that does not convert cannot be edited
  candidate.text = std::move(*text);
  candidate.start = read->start;
  candidate.length = read->length;
  candidate.rangeKnown = true;
  // Validates and reads a second time. The refreshed snapshot it returns is dropped; only success
  // matters here.
  if (!shortService.revalidateEditSelection(snapshot, candidate, stop)) return std::nullopt;
  return candidate;
}

std::optional<TargetSnapshot> WindowsTargetInteractionService::revalidateEditSelection(const TargetSnapshot& snapshot,
                                                                                       const EditSelection& selection,
                                                                                       const CancelPredicate& cancel) {
  const auto deadline = platform::steadyNow() + selectionDeadline;
  const SelectionReadLimit limit{cancel, deadline};
  if (limit() || selection.source != EditSelectionSource::Uia || !selection.rangeKnown || !snapshot.elementKey) {
    return std::nullopt;
  }
  TargetSnapshot refreshed = snapshot;
  // Read before anything is validated, so that the comparison at the end covers the whole call.
  refreshed.nativeFocus = readNativeFocusState(snapshot.window);
  uia::Element element;
  auto validation = murmurquill::validateTarget(snapshot, budgets_, &element, nullptr, ValidationMode::capturedContext);
  if (!validation.valid()) {
    // Without a reason there is no telling whether a second look could help.
    if (!validation.hasReason) return std::nullopt;
    const auto reason = validation.reason;
    // Only the native focus bookkeeping moved: the field may still be the same; look again with the
    // focus as it is now.
    if (reason != InsertionFailureReason::focusContextMissing &&
        reason != InsertionFailureReason::focusTrackingUnavailable &&
        reason != InsertionFailureReason::nativeFocusChanged && reason != InsertionFailureReason::focusEventChanged) {
      return std::nullopt;
    }
    // Drops what the first attempt may have left, so that the test below sees the second attempt's
    // element alone.
    element = uia::Element();
    validation = murmurquill::validateTarget(refreshed, budgets_, &element, nullptr, ValidationMode::capturedContext);
    if (!validation.valid() || !element || "uia:" + uia::runtimeIdText(element) != *snapshot.elementKey) {
      return std::nullopt;
    }
  }
  // Covers a first validation that passed without an element, as a target known by its native
  // focus does.
  if (!element) return std::nullopt;
  const auto read = readSelectionWithOffset(element, cancel, deadline);
  // Equal text elsewhere in the field is not enough, nor is the same place with other text. A
  // conversion that fails yields an empty optional, which never equals the stored string.
  if (!read || read->start != selection.start || read->length != selection.length ||
      platform::utf16ToUtf8(read->text) != selection.text) {
    return std::nullopt;
  }
  if (input::foregroundWindow() != snapshot.window) return std::nullopt;
  const NativeFocusState now = readNativeFocusState(snapshot.window);
  const NativeFocusState& then = *refreshed.nativeFocus;
  if (effectiveFocusWindow(then) != effectiveFocusWindow(now)) return std::nullopt;
  // Sequence numbers are compared when both readings had tracking; otherwise the window and focus
  // window have to suffice.
  if (then.trackingAvailable && now.trackingAvailable && then.focusSequence != now.focusSequence) return std::nullopt;
  if (limit()) return std::nullopt;
  // Carries the current native focus, so that a later validation does not fail on the focus change
  // forgiven above.
  return refreshed;
}

}  // namespace murmurquill
