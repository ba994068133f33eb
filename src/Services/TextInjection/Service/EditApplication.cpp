// Voice edits on the worker: the selection of an edit session (through UI Automation, or by the
// copy chord with the user's clipboard put back), the replacement of that selection by a paste or
// its deletion by key, checked by reading the field back, and the undo of a confirmed edit while
// nothing else has happened in the field.

#include <algorithm>

#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Text/UnicodeText.h"
#include "Services/TextInjection/InsertionTextRules.h"
#include "Services/TextInjection/Service/InsertionVerification.h"
#include "Services/TextInjection/Service/PrimarySelectionStaging.h"
#include "Services/TextInjection/Service/ScintillaSelection.h"
#include "Services/TextInjection/Service/TextInjectionServiceImpl.h"
#include "platform/core/Clock.h"
#include "platform/core/ExceptionReason.h"
#include "platform/core/Utf.h"

namespace murmurquill {

namespace {

// The limit counts UTF-16 units, so a surrogate pair costs two. A copy of exactly 262144 units
// passes and one of 262145 is refused. It is applied only to copied text, in copySelectedText.
constexpr std::size_t selectionLimitUnits = 262144;
// An undo offer lapses once more than this has passed since the edit.
constexpr auto undoWindow = std::chrono::nanoseconds(29'999'999'999);

// Compares where the selection lies and not what it says: an edit inside it that keeps both ends
// goes unnoticed here, so copySelectedText compares the text separately.
bool sameScintillaPlace(const ScintillaSelection& a, const ScintillaSelection& b) {
  return a.documentPointer == b.documentPointer && a.start == b.start && a.end == b.end;
}

const char* evidenceName(const std::optional<bool>& selectionCopy) {
  if (!selectionCopy) return "unknown";
  return *selectionCopy ? "explicit_selection" : "empty_selection";
}

// An empty view counts as blank too, since all_of over nothing is true.
bool blank(std::u16string_view text) {
  return std::all_of(text.begin(), text.end(), [](char16_t unit) { return isUnicodeWhiteSpace(unit); });
}

// These are the reasons for which copySelectedText validates a document target a second time after
// a short pause. A failed validation that gives no reason is not retried.
bool isDocumentRetryReason(const TargetValidation& validation) {
  return validation.hasReason && (validation.reason == InsertionFailureReason::uiaIdentityChanged ||
                                  validation.reason == InsertionFailureReason::controlOffscreen ||
                                  validation.reason == InsertionFailureReason::documentReadUnavailable);
}

}  // namespace

// Returns the selection only if the target is valid before and after the copy, the copy counts as
// one of a real selection, and the user's clipboard was put back. Every other outcome,
// cancellation included, is nullopt, so a caller cannot tell "nothing selected" from "could not
// read". forCapture loosens only the last validation.
std::optional<std::u16string> TextInjectionService::Impl::copySelectedText(const TargetSnapshot& snapshot,
                                                                           const CancelPredicate& cancel,
                                                                           bool forCapture) {
  const std::string id = formatUuid(snapshot.sessionId);
  if (cancel() || !targets.validateTarget(snapshot).valid()) return std::nullopt;
  const auto& scintilla = snapshot.text.scintillaSelection;
  std::optional<ScintillaSelection> current;
  // A recorded Scintilla selection must still be in place before the chord is sent, or the copy
  // would hold a different piece of the document.
  if (scintilla) {
    current = readScintillaSelection(snapshot);
    if (!current || !sameScintillaPlace(*current, *scintilla)) return std::nullopt;
  }
  // The capture has to come before the chord: it holds the content to put back, and its sequence
  // number is the mark by which a later clipboard change is recognised as the copy.
  const auto captured = clipboard.capture();
  if (!captured || !targets.sendEditCopy(snapshot, cancel)) return std::nullopt;

  const auto deadline = platform::steadyNow() + std::chrono::milliseconds(timing.copyWaitMs);
  std::optional<CopiedClipboardText> copied;
  bool cancelled = false;
  // The body runs before the deadline is looked at, so even a wait of zero reads the clipboard
  // once.
  do {
    copied = clipboard.readCopiedText(captured->sequenceNumber);
    if (copied) break;
    if (cancel()) {
      cancelled = true;
      break;
    }
    // The pause never passes the deadline: with 12 ms left and a poll interval of 20 ms it asks
    // for 12 ms.
    const std::int64_t pause = std::min(millisecondsUntil(deadline), timing.clipboardPollMs);
    // A cancelled session no longer pauses here, so waiting on would only spin until the deadline.
    if (!sleepUnlessCancelled(snapshot.sessionId, pause)) {
      cancelled = true;
      break;
    }
  } while (platform::steadyNow() < deadline);
  // One more read after the loop catches a copy that landed during the last pause or just before a
  // cancellation. It matters after a cancellation too: the copy is then found, the clipboard is
  // restored below, and only afterwards does the cancel check drop the text.
  if (!copied) copied = clipboard.readCopiedText(captured->sequenceNumber);
  if (!copied) {
    writeRecordingDiagnostic("stage=edit_selection_copy_unavailable session=", id,
                             " reason=clipboard_unchanged cancelled=", cancelled || cancel(),
                             " budget_ms=", timing.copyWaitMs);
    return std::nullopt;
  }
  const std::uint32_t targetProcess = snapshot.application.processId;
  // For a document target, a clipboard change made by another process is not taken as the copy. A
  // process id of 0 on either side means the owner cannot be compared, and the check lets it pass.
  // Returning before the restore leaves the other process's content on the clipboard.
  if (snapshot.documentId && copied->ownerProcessId != 0 && targetProcess != 0 &&
      copied->ownerProcessId != targetProcess) {
    return std::nullopt;
  }
  // The restore comes before the text is judged, so a copy that is refused below still gives the
  // user's clipboard back. The text itself is already held in copied.
  const bool restored = clipboard.restore(*captured, copied->sequenceNumber);
  const std::size_t copiedUnits = copied->text ? copied->text->size() : 0;
  writeRecordingDiagnostic("stage=edit_selection_evidence session=", id,
                           " evidence=", evidenceName(copied->selectionCopy), " clipboard_restored=", restored,
                           " document_copy=", snapshot.documentId.has_value(),
                           " app_copy=", snapshot.traits.acceptAppCopy, " copied_utf16=", copiedUnits);

  bool documentMatch = false;
  // The size test comes first so that an oversized copy is not converted. The place is then read
  // again, because equal text proves little if the selection moved while the copy was under way.
  if (scintilla && current && copied->text && copied->text->size() <= selectionLimitUnits &&
      platform::utf16ToUtf8(*copied->text) == scintilla->text) {
    const auto again = readScintillaSelection(snapshot);
    documentMatch = again && sameScintillaPlace(*again, *scintilla);
  }
  // A copy marked as an explicit selection is accepted and one marked as empty is refused, even if
  // its text matches the document. When the mark is absent, one of the three other grounds has to
  // vouch for it: a Scintilla match, a document target, or a target whose traits accept its
  // copies.
  const bool accepted =
      copied->selectionCopy.value_or(false) ||
      (!copied->selectionCopy && (documentMatch || snapshot.documentId || snapshot.traits.acceptAppCopy));
  // For a Scintilla target the document match is required on top of the acceptance, so an explicit
  // mark alone is not enough. Text is also withheld when the clipboard could not be put back.
  if (!accepted || (scintilla && !documentMatch) || !restored) return std::nullopt;
  if (cancel() || !copied->text) return std::nullopt;
  const std::u16string& text = *copied->text;
  if (text.empty() || blank(text) || text.size() > selectionLimitUnits) return std::nullopt;

  // The wait for the copy gave the focus and the field time to change, so the first validation no
  // longer counts.
  auto validation = targets.validateTarget(snapshot);
  const bool sameOwner = copied->ownerProcessId != 0 && targetProcess != 0 && copied->ownerProcessId == targetProcess;
  // While capturing, a document that is offscreen or unreadable is tolerated if the copy
  // demonstrably came from the target's own process; here an id of 0 does not count as a match. An
  // edit about to be applied passes forCapture as false and gets no such leniency.
  if (forCapture && snapshot.documentId && sameOwner && !cancel() && validation.hasReason &&
      (validation.reason == InsertionFailureReason::controlOffscreen ||
       validation.reason == InsertionFailureReason::documentReadUnavailable)) {
    return text;
  }
  // One retry, after one poll interval. The result of the sleep is ignored, which is why
  // cancellation is asked for right after it.
  if (snapshot.documentId && !cancel() && isDocumentRetryReason(validation)) {
    sleepUnlessCancelled(snapshot.sessionId, timing.clipboardPollMs);
    if (cancel()) return std::nullopt;
    validation = targets.validateTarget(snapshot);
  }
  if (!validation.valid() || cancel()) return std::nullopt;
  return text;
}

// Tries UI Automation first and the copy chord second. Whatever happens, exceptions included,
// control reaches the last block, which sets done and wakes the waiter; an early return added
// above it would leave the waiter without its signal.
void TextInjectionService::Impl::processSelectionCapture(PendingSelectionCapture& work) {
  auto& state = *work.state;
  // Takes state.mutex on each call, so it must not be asked while that mutex is held, as it is in
  // the final block.
  const auto abandoned = [&state] {
    std::lock_guard guard(state.mutex);
    return state.abandoned;
  };
  std::optional<EditSelection> result;
  try {
    // Document targets skip the UI Automation read and go straight to the copy.
    if (!abandoned() && !isStopping() && !work.snapshot.documentId) {
      // This deadline bounds the UI Automation read alone. The copy below gets a predicate without
      // it, so a read that ran out of time can still be followed by a copy.
      const auto readDeadline = platform::steadyNow() + std::chrono::milliseconds(timing.selectionReadMs);
      // The inner catch keeps a failed read from ending the capture: the result is cleared and the
      // copy still gets its turn.
      try {
        result = targets.captureEditSelection(
            work.snapshot, [&] { return abandoned() || isStopping() || platform::steadyNow() >= readDeadline; });
      } catch (...) {
        writeRecordingDiagnostic("stage=edit_selection_read_failed session=", formatUuid(work.snapshot.sessionId),
                                 " reason=", platform::currentExceptionKind());
        result.reset();
      }
    }
    if (!result && !abandoned() && !isStopping()) {
      const auto text = copySelectedText(
          work.snapshot, [&] { return abandoned() || isStopping(); }, true);
      if (text && !abandoned() && !isStopping()) {
        // A copy yields text but no position, so start, length and rangeKnown keep their defaults.
        // The Clipboard source later makes EditRun check the selection by copying it again.
        EditSelection selection;
        selection.source = EditSelectionSource::Clipboard;
        if (std::optional<std::string> utf8 = platform::utf16ToUtf8(*text)) {
          selection.text = std::move(*utf8);
          result = selection;
        } else {
          writeRecordingDiagnostic("stage=edit_selection_copy_unreadable session=", formatUuid(work.snapshot.sessionId),
                                   " reason=not_utf16");
        }
      }
    }
  } catch (...) {
    writeRecordingDiagnostic("stage=edit_selection_capture_failed session=", formatUuid(work.snapshot.sessionId),
                             " reason=", platform::currentExceptionKind());
    result.reset();
  }
  {
    // The result and the done flag change under one lock, so a waiter that sees done also sees the
    // finished result.
    std::lock_guard guard(state.mutex);
    state.result = std::move(result);
    state.done = true;
  }
  state.changed.notify_all();
}

namespace {

// The processing of one edit; its members are the locals of the steps.
class EditRun {
 public:
  // plan_ refers into work, so a target refreshed during the run is written to the caller's
  // PendingEdit, which must outlive the run.
  EditRun(TextInjectionService::Impl& service, PendingEdit& work) : service_(service), work_(work), plan_(work.plan) {}

  void run();

 private:
  const SessionId& session() const { return plan_.sessionId; }
  std::string id() const { return formatUuid(session()); }
  bool cancelled() const { return service_.isSessionCancelled(session()); }
  bool fromCopy() const { return plan_.selection.source == EditSelectionSource::Clipboard; }
  void publish() { publishProgress(telemetry_, plan_.target, plan_.progress); }
  CancelPredicate cancelPredicate() const {
    return [this] { return cancelled(); };
  }

  // Built afresh for each stage from the present plan, so it carries the latest refreshed target.
  // The start and length are filled in even when the range is unknown; the flag of 0 tells the
  // receiver not to rely on them.
  TextMutationEvent event(TextMutationKind kind) const {
    TextMutationEvent e;
    e.kind = kind;
    e.sessionId = session();
    e.target = plan_.target;
    e.insertedText = plan_.replacement;
    e.editText = selected16_;
    e.editRange =
        EditRange{static_cast<std::int64_t>(plan_.selection.start), static_cast<std::int64_t>(plan_.selection.length),
                  plan_.selection.rangeKnown ? editRangeKnown : std::uint8_t{0}};
    e.observedAt = platform::steadyNow();
    e.observedAtSystemTime = platform::systemTimeUnixTicks();
    return e;
  }

  // A detail replaces the telemetry reason, while a call without one keeps what an earlier step
  // wrote. That is how "selection_changed", set by revalidate, survives the plain fail in run.
  void fail(InsertionFailureReason failure, std::optional<std::string> detail = std::nullopt) {
    if (detail) telemetry_.reason = std::move(detail);
    complete(false, EditMethod::skipped, failure, std::nullopt, false);
  }
  void complete(bool applied, EditMethod method, std::optional<InsertionFailureReason> failure,
                std::optional<EditUndoRecord> undo, bool unconfirmed);
  void finishEdit(EditMethod method, const ReadbackObservation& observation);
  bool revalidate(bool first);
  bool revalidateByUia();
  void documentProbe();
  bool dispatch(bool paste);
  bool stage();
  bool lendPrimarySelection();
  // Does nothing until both a capture and a staging receipt exist, so it can be called on exits
  // where staging is incomplete.
  void restoreIfStaged() {
    if (snapshot_ && receipt_) service_.clipboard.restoreIfStaged(*snapshot_, *receipt_);
  }
  void pastePath();
  void deletePath();

  TextInjectionService::Impl& service_;
  PendingEdit& work_;
  EditPlan& plan_;

  DeliveryTelemetry telemetry_;
  // The expected selection in UTF-16, the form in which copies and the baseline are compared with
  // it.
  std::u16string selected16_;
  // The text that is really pasted: the plan's replacement after documentProbe has fitted it to
  // its surroundings.
  std::u16string replacement_;
  // The mark of user activity at the start. An equal value later is taken as the sign that nothing
  // else has happened in the field.
  std::optional<std::uint64_t> generationAtStart_;
  std::optional<InsertionBaseline> baseline_;
  std::optional<ClipboardSnapshot> snapshot_;
  std::optional<ClipboardStageReceipt> receipt_;
  // The replacement lent to a terminal that pastes only the primary selection; given back when the
  // run ends, after the clipboard's restore.
  PrimarySelectionStaging primary_;
  // Set when the text had to be staged the second way. The wait for the target to request it is
  // then skipped, and an undo built from the baseline needs a confirmed text.
  bool probeUnavailable_ = false;
};

// Each branch reports its own result through complete or fail, and then the session is finished
// and the last progress published. Steps that return early rely on this and do not finish the
// session themselves.
void EditRun::run() {
  telemetry_.method = plan_.replacement.empty() ? "key_delete" : "paste";
  telemetry_.path = "edit";
  publish();
  writeRecordingDiagnostic("stage=edit_begin session=", id(), " source=", fromCopy() ? "clipboard" : "uia",
                           " empty_replacement=", plan_.replacement.empty());
  if (cancelled() || plan_.target.manualRequired || !plan_.target.elementKey) {
    fail(InsertionFailureReason::prePasteTargetValidationFailed,
         plan_.target.manualRequired ? "manual_field_selection_required" : "target_handle_missing");
  } else if (auto selected = utf8ToUtf16Optional(plan_.selection.text); !selected) {
    fail(InsertionFailureReason::pasteDispatchFailed, "edit_apply_failed");
  } else {
    selected16_ = std::move(*selected);
    // Read before the selection is checked, so activity during that check already counts as a
    // change in the later comparisons.
    generationAtStart_ = service_.targets.currentActivityGeneration();
    if (!revalidate(true)) {
      fail(InsertionFailureReason::prePasteTargetValidationFailed);
    } else {
      documentProbe();
      if (plan_.replacement.empty()) {
        deletePath();
      } else {
        pastePath();
      }
    }
  }
  service_.finishSession(session());
  publish();
}

// Checks that the planned selection is still the current one, by the means it was captured with.
// On the first call a UI Automation selection without a known range is refused unasked, while a
// later call does ask.
bool EditRun::revalidate(bool first) {
  bool valid = false;
  bool selectionChanged = false;
  if (fromCopy()) {
    const auto copied = service_.copySelectedText(plan_.target, cancelPredicate(), false);
    const bool match = copied && *copied == selected16_;
    if (first) {
      writeRecordingDiagnostic("stage=edit_revalidate session=", id(),
                               " source=clipboard probe_available=", copied.has_value(), " text_match=", match);
      // Only a copy that arrived and differs proves a changed selection. If no copy came, the
      // reason is a failed target validation instead.
      selectionChanged = copied && !match;
    }
    valid = match;
  } else if (!first || plan_.selection.rangeKnown) {
    valid = revalidateByUia();
  }
  if (selectionChanged) telemetry_.reason = "selection_changed";
  if (!valid && !selectionChanged) telemetry_.reason = "initial_target_validation_failed";
  return valid;
}

// Success replaces plan_.target, so the dispatch, the events and the undo record that follow all
// use the refreshed snapshot. An exception counts as no match.
bool EditRun::revalidateByUia() {
  std::optional<TargetSnapshot> refreshed;
  try {
    refreshed = service_.targets.revalidateEditSelection(plan_.target, plan_.selection, cancelPredicate());
  } catch (...) {
    writeRecordingDiagnostic("stage=edit_revalidate_failed session=", id(),
                             " reason=", platform::currentExceptionKind());
    refreshed.reset();
  }
  writeRecordingDiagnostic("stage=edit_revalidate session=", id(),
                           " source=uia target_and_selection_match=", refreshed.has_value());
  if (!refreshed) return false;
  plan_.target = std::move(*refreshed);
  return true;
}

void EditRun::documentProbe() {
  baseline_ = service_.targets.captureInsertionBaseline(plan_.target, true, nullptr);
  if (!fromCopy())
    writeRecordingDiagnostic("stage=edit_document_probe session=", id(), " available=", baseline_.has_value());
  // Starts again from the plan's replacement, because stage may run this probe a second time and
  // the adaptation must not be applied on top of an earlier one.
  replacement_ = plan_.replacement;
  // A copied selection carries no position, so the surrounding text is used only when the baseline
  // reports the same selected text. Otherwise the replacement would be fitted to some other place
  // in the field.
  if (baseline_ && (!fromCopy() || (baseline_->selectedText && *baseline_->selectedText == selected16_))) {
    std::u16string_view before = baseline_->textBefore;
    adaptInsertionToContext(replacement_, before, baseline_->textAfter);
  }
}

// True means the input was reported as dispatched. An unknown outcome gives false as well, and the
// caller reads telemetry_.status to tell it from a sure failure.
bool EditRun::dispatch(bool paste) {
  // The last look at the Scintilla selection comes before any event or key goes out, so a moved
  // selection ends the attempt with no editDispatching event published.
  if (const auto& scintilla = plan_.target.text.scintillaSelection) {
    const auto current = readScintillaSelection(plan_.target);
    if (!current || !sameScintillaPlace(*current, *scintilla)) return false;
  }
  service_.publishMutation(event(TextMutationKind::editDispatching));
  telemetry_.stage = "input_dispatch";
  // The status is unknown while the input is being sent, so the progress published here claims
  // neither success nor failure.
  applyDispatchOutcome(telemetry_, DispatchOutcome{DispatchStatus::unknown, std::nullopt});
  publish();
  // Noted before the keys go out, since the target may ask for the text as soon as they arrive.
  if (paste && receipt_) service_.clipboard.notePasteSent(*receipt_);
  const DispatchOutcome outcome =
      paste ? service_.targets.dispatchPaste(plan_.target, cancelPredicate(), PasteKind::capturedTarget, {})
            : service_.targets.sendEditDelete(plan_.target, cancelPredicate());
  applyDispatchOutcome(telemetry_, outcome);
  telemetry_.targetDispatched = outcome.status == DispatchStatus::dispatched;
  if (telemetry_.targetDispatched) telemetry_.dispatchedAt = platform::steadyNow();
  telemetry_.stage = "delivery_observation";
  publish();
  auto dispatched = event(TextMutationKind::editDispatched);
  dispatched.dispatchStatus = telemetry_.status;
  dispatched.dispatchDetail = telemetry_.dispatchDetail;
  service_.publishMutation(dispatched);
  return telemetry_.status == DispatchStatus::dispatched;
}

// On false the failure has already been reported, so the caller just returns. On true both
// snapshot_ and receipt_ are set, and someone has to restore the clipboard later.
bool EditRun::stage() {
  snapshot_ = service_.clipboard.capture();
  if (!snapshot_) {
    if (!fromCopy()) writeRecordingDiagnostic("stage=edit_clipboard_capture session=", id(), " result=failed");
    fail(InsertionFailureReason::pasteDispatchFailed, "clipboard_capture_failed");
    return false;
  }
  // Offered for the target's process, as a delivery's text: a clipboard manager's read is no
  // request of the paste.
  receipt_ = service_.clipboard.stageTextFor(*snapshot_, replacement_, false, plan_.target.application.processId);
  if (receipt_) return lendPrimarySelection();
  // The first staging failed, so the selection is checked again before the second way is tried.
  // For a copied selection that check itself uses the clipboard, hence the fresh capture below;
  // the probe is repeated because the target may have been refreshed.
  if (!revalidate(false)) {
    fail(InsertionFailureReason::prePasteTargetValidationFailed);
    return false;
  }
  documentProbe();
  snapshot_ = service_.clipboard.capture();
  if (snapshot_) receipt_ = service_.clipboard.stageText(*snapshot_, replacement_, true);
  if (!receipt_) {
    fail(InsertionFailureReason::pasteDispatchFailed,
         snapshot_ ? "clipboard_stage_failed" : "clipboard_capture_failed");
    return false;
  }
  probeUnavailable_ = true;
  return lendPrimarySelection();
}

// Needs snapshot_ and receipt_ to be set, as the failure path dereferences both. It then restores
// the clipboard and reports the failure itself.
bool EditRun::lendPrimarySelection() {
  if (primary_.lend(plan_.target, replacement_, "edit_primary_selection", id())) return true;
  // The target pastes nothing but the primary selection, which does not hold the replacement: the
  // replacement was not staged where this target takes it from, and no key may be sent.
  const bool restored = service_.clipboard.restoreIfStaged(*snapshot_, *receipt_);
  writeRecordingDiagnostic("stage=edit_clipboard_restore session=", id(), " restored=", restored);
  fail(InsertionFailureReason::pasteDispatchFailed, "clipboard_stage_failed");
  return false;
}

void EditRun::pastePath() {
  if (!stage()) return;
  // Only a UI Automation selection is checked again here. Checking a copied one would send the
  // copy chord and overwrite the replacement just staged, and after the second staging the check
  // has only just been made.
  if (!fromCopy() && !probeUnavailable_) {
    // A cancelled pause restores the clipboard and reports nothing, since complete stays silent
    // for a cancelled session anyway.
    if (!service_.sleepUnlessCancelled(session(), service_.timing.inputSettleMs)) {
      restoreIfStaged();
      return;
    }
    if (!revalidateByUia()) {
      restoreIfStaged();
      fail(InsertionFailureReason::prePasteTargetValidationFailed, "pre_paste_target_validation_failed");
      return;
    }
  }
  if (!dispatch(true)) {
    restoreIfStaged();
    // Nothing reached the field: a paste that was surely not sent is a failure, while one that may
    // have been sent in part stays unconfirmed.
    if (telemetry_.status == DispatchStatus::notDispatched || telemetry_.status == DispatchStatus::failed) {
      fail(InsertionFailureReason::pasteDispatchFailed);
    } else {
      finishEdit(EditMethod::paste, ReadbackObservation{});
    }
    return;
  }
  if (!probeUnavailable_) {
    // A terminal that pastes the lent primary selection asks there, not on the clipboard.
    const auto check = [&] { return service_.pasteRequested(*receipt_, primary_); };
    const auto stop = [&] { return cancelled(); };
    // Waits until the target asks for the staged text. Only a timeout earns the second wait, so a
    // cancellation is not stretched by it.
    auto result = service_.observeUntilStable(service_.timing.consumptionWaitMs, service_.timing.observationPollMs, 0,
                                              check, stop, session());
    if (result == ObservationResult::TimedOut) {
      result = service_.observeUntilStable(service_.timing.consumptionRetryMs, service_.timing.observationPollMs, 0,
                                           check, stop, session());
    }
    (void)result;  // whether it was asked for is read again by the confirmation
  }
  // The grace runs alongside the confirmation. With a grace of 300 ms, a confirmation of 350 ms
  // leaves nothing and the clipboard is restored before the report; one of 200 ms leaves 100, so
  // the report goes first and the restore follows the pause.
  const auto restoreNotBefore = platform::steadyNow() + std::chrono::milliseconds(service_.timing.consumptionGraceMs);
  const auto observation = service_.confirmEditPaste(plan_, replacement_, baseline_, generationAtStart_, *receipt_,
                                                     primary_, probeUnavailable_, telemetry_);
  // The target may still be reading the staged text: the user's clipboard comes back only after the
  // grace, and the report goes out first when that time has not come.
  const std::int64_t remaining = millisecondsUntil(restoreNotBefore);
  if (remaining <= 0) {
    restoreIfStaged();
    finishEdit(EditMethod::paste, observation);
    return;
  }
  finishEdit(EditMethod::paste, observation);
  // The result is ignored on purpose of order: a cancellation shortens the pause, but the restore
  // still runs.
  service_.sleepUnlessCancelled(session(), remaining);
  restoreIfStaged();
}

void EditRun::deletePath() {
  if (!fromCopy()) {
    if (!revalidateByUia()) {
      fail(InsertionFailureReason::prePasteTargetValidationFailed, "pre_paste_target_validation_failed");
      return;
    }
  } else if (service_.targets.currentActivityGeneration() != generationAtStart_) {
    // The copied selection carries no position: a click since it was read may have collapsed it,
    // and Delete would then remove one of the user's characters.
    fail(InsertionFailureReason::prePasteTargetValidationFailed, "selection_changed");
    return;
  }
  if (!dispatch(false)) {
    fail(InsertionFailureReason::pasteDispatchFailed);
    return;
  }
  // Gives the field time to act on the key, as an immediate reading could still show the old text.
  if (!service_.sleepUnlessCancelled(session(), service_.timing.inputSettleMs)) {
    fail(InsertionFailureReason::pasteDispatchFailed);
    return;
  }
  const auto observation = service_.confirmEditByReadback(session(), plan_.target, baseline_, generationAtStart_,
                                                          replacement_, "edit_confirmation", &telemetry_);
  finishEdit(EditMethod::deleteSelection, observation);
}

// An undo is offered only for a matched edit, and in one of two forms: whole field texts that can
// be compared later, or, lacking those, the activity generation.
void EditRun::finishEdit(EditMethod method, const ReadbackObservation& observation) {
  const bool matched = observation.verdict == ObservationVerdict::Matched;
  std::optional<EditUndoRecord> undo;
  if (matched) {
    EditUndoRecord record;
    record.sessionId = session();
    record.target = plan_.target;
    record.method = method;
    record.createdAt = platform::steadyNow();
    // Around a baseline of "Dear " and ",", replacing "Bob" with "Ann" gives "Dear Ann," after the
    // edit and "Dear Bob," after the undo. A text actually read back takes precedence over the
    // computed one.
    if (baseline_ && (observation.confirmedText || (!fromCopy() && !probeUnavailable_))) {
      record.textAfterEdit = observation.confirmedText ? *observation.confirmedText
                                                       : baseline_->textBefore + replacement_ + baseline_->textAfter;
      record.textAfterUndo = baseline_->textBefore + selected16_ + baseline_->textAfter;
      record.contextBefore = baseline_->textBefore;
      record.contextAfter = baseline_->textAfter;
      undo = std::move(record);
    } else if (const auto now = service_.targets.currentActivityGeneration();
               generationAtStart_ && now && *now == *generationAtStart_) {
      record.textAfterEdit = replacement_;
      record.textAfterUndo = selected16_;
      record.activityGeneration = *generationAtStart_;
      undo = std::move(record);
    }
  }
  complete(matched, method, std::nullopt, std::move(undo), !matched);
}

// Reports the outcome once the steps are over. For a cancelled session it does nothing: no event,
// no undo record, no callback.
void EditRun::complete(bool applied, EditMethod method, std::optional<InsertionFailureReason> failure,
                       std::optional<EditUndoRecord> undo, bool unconfirmed) {
  if (cancelled()) return;
  // An edit that was dispatched but not matched counts as applied and is reported as
  // "delivered_unverified". The same edit with an unknown dispatch status is not applied and is
  // reported as "unconfirmed".
  const bool deliveredUnverified = unconfirmed && telemetry_.status == DispatchStatus::dispatched;
  applied = applied || deliveredUnverified;
  const bool reportUnconfirmed = unconfirmed && !deliveredUnverified;
  const char* reported = deliveredUnverified ? "delivered_unverified"
                         : applied           ? "success"
                         : reportUnconfirmed ? "unconfirmed"
                                             : "failure";
  const char* methodName = method == EditMethod::paste             ? "paste"
                           : method == EditMethod::deleteSelection ? "delete"
                                                                   : "skipped";
  writeRecordingDiagnostic("stage=edit_complete session=", id(), " reported=", reported, " method=", methodName,
                           " failure=", failure ? static_cast<std::int32_t>(*failure) : -1,
                           " undo_available=", undo.has_value());
  // Only an undo that rests on the activity generation is remembered by the service, because
  // processUndo demands that it still be held there.
  if (undo && undo->activityGeneration) service_.undoRecord = *undo;
  if (!telemetry_.reason && telemetry_.status == DispatchStatus::notDispatched) {
    telemetry_.reason = failure == InsertionFailureReason::prePasteTargetValidationFailed
                            ? "initial_target_validation_failed"
                            : "edit_apply_failed";
  }
  if (!telemetry_.resultAt) telemetry_.resultAt = platform::steadyNow();
  // The event copies plan_.replacement, so it must be built before that string is moved into the
  // result below.
  if (applied) {
    auto e = event(TextMutationKind::editApplied);
    e.telemetry = telemetry_;
    service_.publishMutation(e);
  }
  EditApplyResult result;
  result.sessionId = session();
  result.applied = applied;
  result.method = method;
  result.failure = failure;
  result.undo = std::move(undo);
  result.unconfirmed = reportUnconfirmed;
  result.deliveredUnverified = deliveredUnverified;
  result.telemetry = telemetry_;
  if (applied) result.appliedText = std::move(plan_.replacement);
  if (!work_.callback) return;
  // The callback is moved out before it is called, so this work item cannot deliver a second
  // result.
  auto callback = std::move(work_.callback);
  callback->onEditApplied(std::move(result));
}

}  // namespace

// The run is local, so its destruction on return is what gives back a lent primary selection.
void TextInjectionService::Impl::processEdit(PendingEdit& work) {
  EditRun run(*this, work);
  run.run();
}

// Undoes an edit by the means its record allows: with an activity generation it trusts that
// nothing has happened since, and without one it compares the whole field before and after the
// undo.
void TextInjectionService::Impl::processUndo(PendingUndo& work) {
  const EditUndoRecord& record = work.record;
  const SessionId& session = record.sessionId;
  const bool tooOld = platform::steadyNow() - record.createdAt > undoWindow;
  bool succeeded = false;
  if (record.activityGeneration) {
    const bool held = undoRecord && undoRecord->sessionId == session;
    const bool allowed = !tooOld && !isSessionCancelled(session) &&
                         targets.currentActivityGeneration() == record.activityGeneration && held;
    // The held record is spent even when the undo is refused, so a second request for it fails.
    undoRecord.reset();
    if (allowed) {
      const auto generation = record.activityGeneration;
      // The generation is compared again through the predicate, so activity after the check above
      // can still stop the keys. No text is read back here: success is what sendEditUndo returns.
      succeeded = targets.sendEditUndo(record.target, [this, &session, generation] {
        return isSessionCancelled(session) || targets.currentActivityGeneration() != generation;
      });
    }
  } else if (!tooOld) {
    // The record holds whole field texts, so they are compared as a whole.
    const InsertionBaseline whole{};
    // The field must still read exactly as the edit left it; otherwise the undo key could take
    // back something the user did later.
    const auto before = targets.verifyEdit(record.target, whole, record.textAfterEdit);
    if (before.verdict == ObservationVerdict::Matched &&
        targets.sendEditUndo(record.target, [this, &session] { return isSessionCancelled(session); })) {
      // Success needs the old text to be back after the pause. A false result can therefore also
      // mean that the undo was sent but not confirmed.
      if (sleepUnlessCancelled(session, timing.inputSettleMs)) {
        succeeded =
            targets.verifyEdit(record.target, whole, record.textAfterUndo).verdict == ObservationVerdict::Matched;
      }
    }
  }
  if (!work.callback) return;
  auto callback = std::move(work.callback);
  callback->onUndoFinished(session, succeeded);
}

}  // namespace murmurquill
