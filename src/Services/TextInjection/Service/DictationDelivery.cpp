// The processing of one delivery: stage the transcript on the clipboard, paste it into the target
// field, read the field back until the insertion is confirmed, put the user's clipboard back and
// report. A text that cannot be placed or confirmed stays available for copying by hand.

#include <algorithm>

#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Text/UnicodeText.h"
#include "Services/TextInjection/InsertionTextRules.h"
#include "Services/TextInjection/Service/InsertionVerification.h"
#include "Services/TextInjection/Service/PrimarySelectionStaging.h"
#include "Services/TextInjection/Service/TextInjectionServiceImpl.h"
#include "Services/Focus/ProgramLists.h"
#include "platform/core/Clock.h"

namespace murmurquill {

namespace {

constexpr std::size_t caretGraphemes = 40;
constexpr std::size_t baselineFieldTextLimit = 20000;

bool isAdvisory(const TargetValidation& validation) {
  return validation.status == TargetValidationStatus::unsuitable && validation.hasReason &&
         (validation.reason == InsertionFailureReason::valueReadOnly ||
          validation.reason == InsertionFailureReason::textReadOnly ||
          validation.reason == InsertionFailureReason::keyboardTargetUnavailable);
}

std::optional<InsertionFailureReason> reasonFromDetail(const std::optional<std::string>& detail) {
  if (!detail) return std::nullopt;
  for (auto reason : {InsertionFailureReason::queuedTargetUnavailable, InsertionFailureReason::queuedTargetChanged,
                      InsertionFailureReason::clipboardChanged}) {
    if (*detail == insertionFailureReasonName(reason)) return reason;
  }
  return std::nullopt;
}

// The processing of one delivery attempt; its members are the locals of the steps.
class DeliveryRun {
 public:
  DeliveryRun(TextInjectionService::Impl& service, PendingDelivery& work, std::uint32_t attempt)
      : service_(service), work_(work), request_(work.request), attempt_(attempt) {}

  void run();

 private:
  // What a step leaves the run to do: go on to the next step, end the run, or nothing, the
  // delivery having been started over in a run of its own.
  enum class Next { go, end, restarted };

  // The steps, in their order.
  Next announce();
  Next prepareText();
  Next holdToQueuedField();
  Next confirmTarget();
  Next readFieldContext();
  Next fitTextToContext();
  Next stageText();
  Next letInputSettle();
  Next announceDispatch();
  Next dispatch();
  Next observeDispatch();
  Next probeClipboard();
  Next readBack();
  Next weighEvidence();
  // True when it found the staged text taken after the keys by a process other than the target.
  bool noteUncountedTake();
  Next awaitLateEvidence();
  Next logConfirmation();
  Next decideAndReport();

  const SessionId& session() const { return request_.sessionId; }
  bool cancelled() const { return service_.isSessionCancelled(session()); }
  bool queued() const { return work_.earlySelection != nullptr; }
  bool dictation() const { return request_.intent == RecordingIntent::dictation; }
  std::string id() const { return formatUuid(session()); }

  void publish() {
    if (!suppressed_) publishProgress(telemetry_, request_.target, request_.progress);
  }
  void report(DeliveryResult result) {
    if (!work_.callback) return;
    auto callback = std::move(work_.callback);
    callback->onDeliveryResult(std::move(result));
  }
  TextMutationEvent event(TextMutationKind kind) const {
    TextMutationEvent e;
    e.kind = kind;
    e.sessionId = session();
    e.target = request_.target;
    e.pairContext = request_.pairContext;
    e.observedAt = platform::steadyNow();
    e.observedAtSystemTime = platform::systemTimeUnixTicks();
    return e;
  }
  void completionEvent(std::int32_t result);
  void fallback(InsertionFailureReason reason, std::optional<InsertionFailureReason> detail,
                DeliveryVerification verification, const char* errorKey,
                ClipboardRequestEvidence evidence = ClipboardRequestEvidence::notRequested);
  void refreshTarget(bool probeElement);
  bool validate(InsertionFailureReason failure);
  void publishInserted();
  bool readEarlySelection(std::optional<FocusedSelection>& selection);
  // Runs the completion and the restore in the order the restore time asks for.
  void finishAfterConsumption(std::chrono::steady_clock::time_point restoreAt, const std::function<void()>& completion);
  struct Probe {
    bool requested = false;
    std::chrono::steady_clock::time_point restoreNotBefore{};
    bool renderedBeforeDispatchCompleted = false;
  };
  Probe probeClipboardRequest(bool probeUnavailable, std::optional<std::chrono::steady_clock::time_point> since);
  // Reads the field back until it shows the text, or the budget runs out.
  ObservationResult observeReadback(std::int64_t budgetMs);
  void end() {
    completionEvent(3);
    service_.finishSession(session());
    publish();
  }

  TextInjectionService::Impl& service_;
  PendingDelivery& work_;
  DeliveryRequest& request_;
  const std::uint32_t attempt_;

  DeliveryTelemetry telemetry_;
  std::u16string text16_;
  std::u16string retainedText_;
  std::int64_t addedCharacters_ = 0;
  std::optional<std::uint64_t> inputSequenceAtStart_;
  std::optional<std::uint64_t> inputSequenceAtStaging_;
  std::optional<FocusedSelection> focusedSelection_;
  bool focusedSelectionAsked_ = false;
  std::optional<FocusedSelection> earlySelection_;
  std::optional<InsertionBaseline> baseline_;
  std::optional<InsertionBaseline> boundedBaseline_;
  std::unique_ptr<IBoundDictationField> boundField_;
  std::optional<FieldRead> fieldBaseline_;
  bool contextAdjusted_ = false;
  bool deferredInsertionEvent_ = false;
  bool insertedPublished_ = false;
  std::optional<ClipboardSnapshot> snapshot_;
  std::optional<ClipboardStageReceipt> receipt_;
  bool materialized_ = false;
  PasteReport report_;
  std::chrono::steady_clock::time_point dispatchDeadline_{};
  DispatchOutcome outcome_;
  // The clipboard's evidence and the field's read-back, from the dispatch to the decision.
  std::optional<std::chrono::steady_clock::time_point> requestsSince_;
  Probe probe_;
  bool probeUnavailable_ = false;
  bool requested_ = false;
  DeliveryReadback readback_;
  ObservationResult readbackResult_{};
  bool verified_ = false;
  bool completionPublished_ = false;
  bool suppressed_ = false;
  // The primary selection lent to a terminal that pastes only it; given back when the run ends,
  // after the clipboard's restore.
  PrimarySelectionStaging primary_;
  bool primaryRequested() const { return primary_.requested(); }
  // A clipboard manager took the clipboard over with the staged text itself: the paste reads it
  // from there, where no request can be seen.
  bool reowned_ = false;
  std::optional<std::uint32_t> reownedSequence();
  bool restoreClipboard();
};

std::optional<std::uint32_t> DeliveryRun::reownedSequence() {
  // Some clipboard managers take the clipboard over with what they just read, to keep it alive:
  // the staging is gone but the clipboard still offers the transcript, which is no change of the
  // user's. Any other content is.
  auto copied = service_.clipboard.readCopiedText(receipt_->sequenceNumber);
  if (!copied || copied->text != std::optional<std::u16string>(text16_)) return std::nullopt;
  return copied->sequenceNumber;
}

// The user's clipboard comes back while the clipboard holds the transcript, staged by us or taken
// over unchanged by a clipboard manager; never over content anyone else put there since.
bool DeliveryRun::restoreClipboard() {
  if (service_.clipboard.restoreIfStaged(*snapshot_, *receipt_)) return true;
  const auto sequence = reownedSequence();
  const bool restored = sequence && service_.clipboard.restore(*snapshot_, *sequence);
  if (sequence) {
    writeRecordingDiagnostic("stage=dictation_clipboard_restore session=", id(), " taken_over=1 restored=", restored);
  }
  return restored;
}

void DeliveryRun::completionEvent(std::int32_t result) {
  if (completionPublished_ || suppressed_) return;
  completionPublished_ = true;
  if (!request_.pairContext) return;
  try {
    auto e = event(cancelled() ? TextMutationKind::deliveryCancelled : TextMutationKind::deliveryFinished);
    e.dispatchStatus = telemetry_.status;
    e.dispatchDetail = telemetry_.dispatchDetail;
    e.result = result;
    e.telemetry = telemetry_;
    service_.publishMutation(e);
  } catch (...) {
    // Observers never stand in the way of a delivery: the result still reaches its caller.
  }
}

void DeliveryRun::fallback(InsertionFailureReason reason, std::optional<InsertionFailureReason> detail,
                           DeliveryVerification verification, const char* errorKey, ClipboardRequestEvidence evidence) {
  if (cancelled()) return;
  const InsertionFailureReason shown = detail.value_or(reason);
  writeRecordingDiagnostic("stage=dictation_fallback session=", id(), " reason=", insertionFailureReasonName(reason),
                           " detail=", insertionFailureReasonName(shown),
                           " verification=", static_cast<std::int32_t>(verification), " last_dictation=1");
  // No field was found: when the target's application started before this run turned the
  // desktop's accessibility on and publishes nothing, the user's way to it is to start it again,
  // and the kept text's card says so.
  const bool noField = reason == InsertionFailureReason::manualFieldSelectionRequired ||
                       reason == InsertionFailureReason::initialTargetValidationFailed ||
                       reason == InsertionFailureReason::prePasteTargetValidationFailed ||
                       reason == InsertionFailureReason::targetHandleMissing;
  std::string key = errorKey;
  if (noField && key == "Insertion.ManualCopyAvailable") {
    if (const auto why = service_.targets.unreachableUntilRestarted(request_.target)) {
      writeRecordingDiagnostic("stage=dictation_target_unreachable session=", id(),
                               " process=", request_.target.application.processId, " reach=", *why,
                               " remedy=restart_application");
      key = "Insertion.RestartApplication";
    }
  }
  if (telemetry_.status == DispatchStatus::notDispatched)
    telemetry_.reason = std::string(insertionFailureReasonName(shown));
  if (!telemetry_.resultAt) telemetry_.resultAt = platform::steadyNow();
  publish();
  completionEvent(static_cast<std::int32_t>(DeliveryOutcome::manualCopyAvailable));
  DeliveryResult result;
  result.sessionId = session();
  result.outcome = DeliveryOutcome::manualCopyAvailable;
  result.evidence = 1;
  result.verification = verification;
  result.errorKey = key;
  result.retainedText = retainedText_;
  result.failureReason = reason;
  result.failureDetail = detail ? detail : std::optional(reason);
  result.inputDispatched = telemetry_.status == DispatchStatus::dispatched;
  result.clipboardRequest = evidence;
  result.telemetry = telemetry_;
  report(std::move(result));
}

void DeliveryRun::refreshTarget(bool probeElement) {
  TargetSnapshot fresh = service_.targets.resolveDeliveryTarget(session(), probeElement);
  const TargetSnapshot& current = request_.target;
  const bool freshHasPending = fresh.browserPage.valid();
  const bool sameField = fresh.application.processId == current.application.processId &&
                         fresh.window == current.window && fresh.elementKey == current.elementKey &&
                         (fresh.nativeFocus ? effectiveFocusWindow(*fresh.nativeFocus) : 0) ==
                             (current.nativeFocus ? effectiveFocusWindow(*current.nativeFocus) : 0);
  if (!freshHasPending && sameField) fresh.browserPage = current.browserPage;
  request_.target = std::move(fresh);
}

bool DeliveryRun::validate(InsertionFailureReason failure) {
  const TargetValidation validation = dictation() ? service_.targets.validateForegroundTarget(request_.target.sessionId)
                                                  : service_.targets.validateTarget(request_.target);
  if (validation.valid() || (dictation() && isAdvisory(validation))) return true;
  fallback(failure, validation.hasReason ? std::optional(validation.reason) : std::nullopt,
           DeliveryVerification::notFound, "Insertion.ManualCopyAvailable");
  return false;
}

void DeliveryRun::publishInserted() {
  if (insertedPublished_ || !request_.pairContext) return;
  insertedPublished_ = true;
  auto e = event(TextMutationKind::textInserted);
  e.insertedText = text16_;
  e.addedCharacters = addedCharacters_;
  if (baseline_) {
    const auto& b = *baseline_;
    e.textBeforeCaret = trailingGraphemes(b.textBefore, caretGraphemes);
    e.textAfterCaret = leadingGraphemes(b.textAfter, caretGraphemes);
    e.caretOffset = static_cast<std::int64_t>(b.textBefore.size());
    e.fieldWasEmpty = b.textBefore.empty() && b.textAfter.empty() && (!b.selectedText || b.selectedText->empty());
    if (b.selectedText) {
      std::u16string after = b.textAfter;
      if (b.lineBreakMoved && !after.empty()) after.erase(0, 1);
      std::u16string joined = b.textBefore + *b.selectedText + after;
      if (joined.size() <= baselineFieldTextLimit) {
        e.baselineFieldText = std::move(joined);
        const auto selected = static_cast<std::int64_t>(b.selectedText->size()) - (b.lineBreakMoved ? 1 : 0);
        e.baselineExtents = std::make_pair(static_cast<std::int64_t>(b.textBefore.size()), selected);
      }
    }
  }
  service_.publishMutation(e);
}

bool DeliveryRun::readEarlySelection(std::optional<FocusedSelection>& selection) {
  auto slot = work_.earlySelection;
  for (;;) {
    {
      std::lock_guard guard(slot->mutex);
      if (slot->filled) {
        selection = slot->selection;
        work_.earlySelectionRead = true;
        return true;
      }
    }
    if (!service_.sleepUnlessCancelled(session(), 10)) return false;
  }
}

DeliveryRun::Probe DeliveryRun::probeClipboardRequest(bool probeUnavailable,
                                                      std::optional<std::chrono::steady_clock::time_point> since) {
  Probe probe;
  if (!probeUnavailable && receipt_) {
    // A terminal that pastes the lent primary selection asks there, not on the clipboard.
    const auto check = [&] { return service_.pasteRequested(*receipt_, primary_); };
    const auto stop = [&] { return cancelled(); };
    auto result = service_.observeUntilStable(service_.timing.consumptionWaitMs, service_.timing.observationPollMs, 0,
                                              check, stop, session());
    if (result == ObservationResult::TimedOut) {
      result = service_.observeUntilStable(service_.timing.consumptionRetryMs, service_.timing.observationPollMs, 0,
                                           check, stop, session());
    }
    // Whether a request ended the wait, or the budget did: a target whose request the probe does
    // not see costs the whole budget on every paste.
    writeRecordingDiagnostic("stage=dictation_clipboard_probe session=", id(), " ended=",
                             result == ObservationResult::Confirmed  ? "request"
                             : result == ObservationResult::TimedOut ? "budget"
                                                                     : "cancelled",
                             " primary_requested=", primaryRequested());
    if (result == ObservationResult::Confirmed) {
      if (primaryRequested()) {
        probe.requested = true;
      } else if (since) {
        probe.requested = service_.clipboard.wasTextRequested(*receipt_, *since);
        probe.renderedBeforeDispatchCompleted = !probe.requested;
      } else {
        probe.requested = true;
      }
    }
  }
  probe.restoreNotBefore = platform::steadyNow() + std::chrono::milliseconds(service_.timing.consumptionGraceMs);
  return probe;
}

void DeliveryRun::finishAfterConsumption(std::chrono::steady_clock::time_point restoreAt,
                                         const std::function<void()>& completion) {
  const std::int64_t remaining = millisecondsUntil(restoreAt);
  if (remaining <= 0) {
    if (snapshot_ && receipt_) restoreClipboard();
    completion();
    return;
  }
  completion();
  service_.sleepUnlessCancelled(session(), remaining);
  if (snapshot_ && receipt_) restoreClipboard();
}

void DeliveryRun::run() {
  // Each step either hands on to the next, ends the run, or has started the delivery over.
  using Step = Next (DeliveryRun::*)();
  static constexpr Step steps[] = {
      &DeliveryRun::announce,        &DeliveryRun::prepareText,      &DeliveryRun::holdToQueuedField,
      &DeliveryRun::confirmTarget,   &DeliveryRun::readFieldContext, &DeliveryRun::fitTextToContext,
      &DeliveryRun::stageText,       &DeliveryRun::letInputSettle,   &DeliveryRun::announceDispatch,
      &DeliveryRun::dispatch,        &DeliveryRun::observeDispatch,  &DeliveryRun::probeClipboard,
      &DeliveryRun::readBack,        &DeliveryRun::weighEvidence,    &DeliveryRun::awaitLateEvidence,
      &DeliveryRun::logConfirmation, &DeliveryRun::decideAndReport,
  };
  for (const Step step : steps) {
    const Next next = (this->*step)();
    if (next == Next::restarted) return;
    if (next == Next::end) return end();
  }
  end();
}

DeliveryRun::Next DeliveryRun::announce() {
  telemetry_.method = "paste";
  telemetry_.path = (queued() && !work_.earlySelectionRead) ? "queued" : "ordinary";
  publish();
  return cancelled() ? Next::end : Next::go;
}

DeliveryRun::Next DeliveryRun::prepareText() {
  const std::string prepared = dictation() ? appendTrailingSpace(request_.text) : request_.text;
  auto converted = utf8ToUtf16Optional(prepared);
  if (!converted || converted->empty()) {
    telemetry_.reason = "delivery_unavailable";
    telemetry_.resultAt = platform::steadyNow();
    DeliveryResult result;
    result.sessionId = session();
    result.outcome = DeliveryOutcome::failed;
    result.verification = DeliveryVerification::notFound;
    result.errorKey = "Insertion.InvalidText";
    result.telemetry = telemetry_;
    report(std::move(result));
    return Next::end;
  }
  text16_ = std::move(*converted);
  retainedText_ = text16_;
  return Next::go;
}

// A queued delivery goes only into the field that had the focus when it was queued.
DeliveryRun::Next DeliveryRun::holdToQueuedField() {
  auto& targets = service_.targets;
  if (queued() && !work_.earlySelectionRead) {
    std::optional<FocusedSelection> early;
    if (!readEarlySelection(early)) return Next::end;
    earlySelection_ = early;
    std::optional<InsertionFailureReason> failure;
    if (!early) {
      failure = InsertionFailureReason::queuedTargetUnavailable;
    } else {
      const CancelPredicate cancel = [this] { return cancelled(); };
      auto current = targets.captureFocusedSelection(cancel, early);
      if (!current) {
        // No answer for the field of the queued delivery: another field holding the focus now is a
        // changed target; no field at all is an unavailable one.
        failure = targets.captureFocusedSelection(cancel, std::nullopt)
                      ? InsertionFailureReason::queuedTargetChanged
                      : InsertionFailureReason::queuedTargetUnavailable;
      } else if (!(*current == *early)) {
        failure = InsertionFailureReason::queuedTargetChanged;
      }
    }
    if (failure) {
      fallback(InsertionFailureReason::initialTargetValidationFailed, failure, DeliveryVerification::notFound,
               "Insertion.ManualCopyAvailable");
      return Next::end;
    }
  } else if (queued()) {
    std::lock_guard guard(work_.earlySelection->mutex);
    earlySelection_ = work_.earlySelection->selection;
  }
  return cancelled() ? Next::end : Next::go;
}

DeliveryRun::Next DeliveryRun::confirmTarget() {
  if (dictation()) {
    if (!request_.target.window && request_.target.manualRequired) {
      fallback(InsertionFailureReason::manualFieldSelectionRequired, std::nullopt, DeliveryVerification::notFound,
               "Insertion.ManualCopyAvailable");
      return Next::end;
    }
    refreshTarget(false);
  }
  if (!dictation() && (request_.target.manualRequired || !request_.target.elementKey)) {
    fallback(request_.target.manualRequired ? InsertionFailureReason::manualFieldSelectionRequired
                                            : InsertionFailureReason::targetHandleMissing,
             std::nullopt, DeliveryVerification::notFound, "Insertion.ManualCopyAvailable");
    return Next::end;
  }
  if (!validate(InsertionFailureReason::initialTargetValidationFailed)) return Next::end;
  if (dictation()) {
    refreshTarget(true);
    if (!validate(InsertionFailureReason::prePasteTargetValidationFailed)) return Next::end;
  }
  return Next::go;
}

DeliveryRun::Next DeliveryRun::readFieldContext() {
  auto& targets = service_.targets;
  if (dictation()) {
    inputSequenceAtStart_ = targets.currentActivityGeneration();
    if (!inputSequenceAtStart_ && !queued() && attempt_ < 2) {
      focusedSelectionAsked_ = true;
      focusedSelection_ = targets.captureFocusedSelection([this] { return cancelled(); }, std::nullopt);
    }
  }
  baseline_ =
      targets.captureInsertionBaseline(request_.target, !dictation(), dictation() ? &boundedBaseline_ : nullptr);
  if (dictation() && !baseline_) {
    boundField_ = targets.bindDictationField(request_.target);
    if (boundField_) fieldBaseline_ = boundField_->readField();
  }
  return Next::go;
}

// Fit the text to its neighbourhood.
DeliveryRun::Next DeliveryRun::fitTextToContext() {
  const std::optional<InsertionBaseline>& context = baseline_ ? baseline_ : boundedBaseline_;
  const auto transcriptUnits = utf8ToUtf16Optional(request_.text).value_or(std::u16string()).size();
  if (dictation() && context && attempt_ < 2 && (!focusedSelectionAsked_ || focusedSelection_)) {
    addedCharacters_ = static_cast<std::int64_t>(text16_.size() - std::min(text16_.size(), transcriptUnits));
    if (text16_.size() > transcriptUnits && !followingTextAcceptsSpace(context->textAfter)) {
      text16_.pop_back();
      addedCharacters_ = 0;
    }
    std::u16string_view before = context->textBefore;
    adaptInsertionToContext(text16_, before, context->textAfter);
    contextAdjusted_ = true;
  } else {
    addedCharacters_ = static_cast<std::int64_t>(text16_.size()) - static_cast<std::int64_t>(transcriptUnits);
    if (addedCharacters_ < 0) addedCharacters_ = 0;
  }
  return Next::go;
}

DeliveryRun::Next DeliveryRun::stageText() {
  auto& clipboard = service_.clipboard;
  snapshot_ = clipboard.capture();
  if (!snapshot_) {
    writeRecordingDiagnostic("stage=dictation_clipboard_capture session=", id(), " result=failed");
    fallback(InsertionFailureReason::clipboardCaptureFailed, std::nullopt, DeliveryVerification::unavailable,
             "Insertion.ManualCopyAvailable");
    return Next::end;
  }
  // Offered for the target's process: a clipboard manager's read is no request of the paste.
  receipt_ = clipboard.stageTextFor(*snapshot_, text16_, false, request_.target.application.processId);
  if (!receipt_) {
    snapshot_ = clipboard.capture();
    if (snapshot_) {
      receipt_ = clipboard.stageText(*snapshot_, text16_, true);
      materialized_ = receipt_.has_value();
    }
    if (!snapshot_ || !receipt_) {
      fallback(
          snapshot_ ? InsertionFailureReason::clipboardStageFailed : InsertionFailureReason::clipboardRecaptureFailed,
          std::nullopt, DeliveryVerification::unavailable, "Insertion.ManualCopyAvailable");
      return Next::end;
    }
  }
  if (dictation() && !primary_.lend(request_.target, text16_, "dictation_primary_selection", id())) {
    // The target pastes nothing but the primary selection, which does not hold the text: nothing
    // the clipboard shows afterwards could stand for the text, which was not staged where this
    // target takes it from.
    const bool restored = restoreClipboard();
    writeRecordingDiagnostic("stage=dictation_clipboard_restore session=", id(), " restored=", restored);
    fallback(InsertionFailureReason::clipboardStageFailed, std::nullopt, DeliveryVerification::unavailable,
             "Insertion.ManualCopyAvailable");
    return Next::end;
  }
  return Next::go;
}

DeliveryRun::Next DeliveryRun::letInputSettle() {
  if (!service_.sleepUnlessCancelled(session(), service_.timing.inputSettleMs)) {
    restoreClipboard();
    return Next::end;
  }
  return Next::go;
}

DeliveryRun::Next DeliveryRun::announceDispatch() {
  inputSequenceAtStaging_ = service_.targets.currentActivityGeneration();
  deferredInsertionEvent_ = contextAdjusted_ && !queued();
  if (!deferredInsertionEvent_) publishInserted();
  telemetry_.stage = "input_dispatch";
  applyDispatchOutcome(telemetry_, DispatchOutcome{DispatchStatus::unknown, std::nullopt});
  publish();
  return Next::go;
}

DeliveryRun::Next DeliveryRun::dispatch() {
  auto& targets = service_.targets;
  auto& clipboard = service_.clipboard;
  const auto& timing = service_.timing;
  const CancelPredicate cancel = [this] { return cancelled(); };
  if (!dictation()) {
    clipboard.notePasteSent(*receipt_);
    outcome_ = targets.dispatchPaste(request_.target, cancel, PasteKind::capturedTarget, {});
    applyDispatchOutcome(telemetry_, outcome_);
    telemetry_.targetDispatched = true;
    return Next::go;
  }
  bool formatChanged = false;
  BeforeDispatchPredicate beforeDispatch = [&] {
    if (!clipboard.holdsStagedText(*receipt_)) {
      if (!reownedSequence()) return false;
      reowned_ = true;
      writeRecordingDiagnostic("stage=dictation_clipboard_taken_over session=", id(), " same_text=1");
    }
    if (deferredInsertionEvent_ && inputSequenceAtStart_ &&
        targets.currentActivityGeneration() != inputSequenceAtStart_) {
      formatChanged = true;
      return false;
    }
    if (deferredInsertionEvent_) publishInserted();
    clipboard.notePasteSent(*receipt_);
    return true;
  };
  bool refused = false;
  if (deferredInsertionEvent_ && focusedSelection_) {
    auto current = targets.captureFocusedSelection(cancel, focusedSelection_);
    if (!(current == focusedSelection_)) {
      outcome_ = DispatchOutcome{DispatchStatus::notDispatched, std::string("format_context_changed")};
      refused = true;
    }
  }
  if (!refused) {
    report_ = targets.dispatchDeliveryPaste(request_.target, cancel, queued() ? earlySelection_ : std::nullopt,
                                            beforeDispatch, deferredInsertionEvent_);
    outcome_ = report_.outcome;
  }
  if (outcome_.status == DispatchStatus::notDispatched && deferredInsertionEvent_ &&
      (outcome_.detail == std::optional<std::string>("format_context_changed") || formatChanged)) {
    if (restoreClipboard()) {
      // The user acted between reading the context and the paste: start over with fresh context.
      suppressed_ = true;
      service_.processDelivery(work_, attempt_ + 1);
      return Next::restarted;
    }
    applyDispatchOutcome(telemetry_, outcome_);
    fallback(InsertionFailureReason::clipboardStageFailed, std::nullopt, DeliveryVerification::notFound,
             "Insertion.ManualCopyAvailable");
    return Next::end;
  }
  if (outcome_.status == DispatchStatus::dispatched) telemetry_.dispatchedAt = platform::steadyNow();
  if (outcome_.status == DispatchStatus::dispatched || outcome_.status == DispatchStatus::partial ||
      outcome_.status == DispatchStatus::unknown) {
    dispatchDeadline_ =
        platform::steadyNow() +
        std::chrono::milliseconds(timing.consumptionGraceMs + timing.consumptionRetryMs + timing.consumptionWaitMs);
  }
  applyDispatchOutcome(telemetry_, outcome_);
  if (report_.usedTarget) {
    request_.target = *report_.usedTarget;
    telemetry_.targetDispatched = true;
  }
  if (!report_.sameContext) {
    baseline_.reset();
    fieldBaseline_.reset();
    request_.target.elementKey.reset();
    request_.target.browserPage = {};
    request_.target.hostedEditor.reset();
  }
  return Next::go;
}

DeliveryRun::Next DeliveryRun::observeDispatch() {
  telemetry_.stage = "delivery_observation";
  publish();
  if (request_.pairContext) {
    auto e = event(TextMutationKind::deliveryObserved);
    e.dispatchStatus = telemetry_.status;
    e.dispatchDetail = telemetry_.dispatchDetail;
    service_.publishMutation(e);
  }
  if (outcome_.status == DispatchStatus::dispatched) return Next::go;
  const auto detail = reasonFromDetail(telemetry_.dispatchDetail);
  const auto failed = [&] {
    fallback(InsertionFailureReason::pasteDispatchFailed, detail, DeliveryVerification::unavailable,
             "Insertion.PasteFailed");
  };
  if (dictation() && (outcome_.status == DispatchStatus::partial || outcome_.status == DispatchStatus::unknown)) {
    finishAfterConsumption(dispatchDeadline_, failed);
  } else {
    const bool restored = restoreClipboard();
    writeRecordingDiagnostic("stage=dictation_clipboard_restore session=", id(), " restored=", restored);
    failed();
  }
  return Next::end;
}

DeliveryRun::Next DeliveryRun::probeClipboard() {
  requestsSince_ = report_.inputSentAt ? report_.inputSentAt : telemetry_.dispatchedAt;
  probe_ = probeClipboardRequest(materialized_ || reowned_, dictation() ? requestsSince_ : std::nullopt);
  probeUnavailable_ = materialized_ || reowned_ || probe_.renderedBeforeDispatchCompleted;
  requested_ = probe_.requested || primaryRequested();
  return Next::go;
}

DeliveryRun::Next DeliveryRun::readBack() {
  if (inputSequenceAtStart_ != inputSequenceAtStaging_) fieldBaseline_.reset();
  readback_.sessionId = session();
  readback_.insertedText = text16_;
  readback_.baseline = baseline_;
  readback_.fieldBaseline = fieldBaseline_;
  readback_.fieldBaselineUsable = fieldBaseline_.has_value();
  readback_.boundField = boundField_.get();
  readback_.generationAtStart = inputSequenceAtStart_;
  readback_.publishReadbackEvents = true;
  if (fieldBaseline_ && fieldBaseline_->method == "win32_window_text" && isWellFormedUtf16(fieldBaseline_->text) &&
      isUnicodeServiceAvailable()) {
    try {
      readback_.unchangedIsConclusive =
          decodeReadbackText(fieldBaseline_->text).find(decodeReadbackText(text16_)) == std::u16string::npos;
    } catch (...) {
      // A text that does not decode proves nothing, so an unchanged field is not taken as conclusive.
      readback_.unchangedIsConclusive = false;
    }
  }
  if (inputSequenceAtStaging_ && baseline_ && baseline_->selectedText && !baseline_->lineBreakMoved) {
    readback_.expectedFieldText = baseline_->textBefore + *baseline_->selectedText + baseline_->textAfter;
  }
  readbackResult_ = observeReadback(service_.timing.deliveryReadbackMs);
  return Next::go;
}

ObservationResult DeliveryRun::observeReadback(std::int64_t budgetMs) {
  auto& targets = service_.targets;
  const auto& timing = service_.timing;
  const auto publishReadback = [this](const ReadbackObservation& observation) {
    auto e = event(TextMutationKind::readbackObserved);
    e.readback = observation;
    if (observation.fieldRead) e.observedAt = observation.fieldRead->readAt;
    service_.publishMutation(e);
  };
  const auto readbackCheck = [&] {
    return checkDeliveryReadback(readback_, targets, request_.target, publishReadback);
  };
  const auto readbackStop = [&] {
    return cancelled() || (!readback_.baseline && !(readback_.fieldBaselineUsable && readback_.fieldBaseline)) ||
           readback_.inputIntervened;
  };
  return service_.observeUntilStable(budgetMs, timing.observationPollMs, timing.observationStableMs, readbackCheck,
                                     readbackStop, session());
}

// A process other than the target (a clipboard manager that reads every new content at once)
// took the text after the paste keys went out: the text then sat on the clipboard itself, and the
// target's own read, had it come, asked nothing of us. No request seen proves nothing then.
bool DeliveryRun::noteUncountedTake() {
  if (requested_ || probeUnavailable_ || !receipt_ || !service_.clipboard.wasTextTakenUncounted(*receipt_))
    return false;
  probeUnavailable_ = true;
  return true;
}

DeliveryRun::Next DeliveryRun::weighEvidence() {
  if (!requested_ && !materialized_ && !reowned_) {
    requested_ = service_.pasteRequested(*receipt_, primary_,
                                         requestsSince_.value_or(std::chrono::steady_clock::time_point{}));
  }
  noteUncountedTake();
  applyVerificationVerdict(telemetry_, readback_.observation, readbackResult_, readback_.inputIntervened,
                           readback_.changeNote);
  verified_ = telemetry_.verification == "verified";
  if (probeUnavailable_) {
    telemetry_.evidence = "probe_unavailable";
  } else if (requested_) {
    telemetry_.evidence = "pasteboard_requested";
  } else {
    telemetry_.evidence.reset();
    telemetry_.reason = "clipboard_request_not_observed";
  }
  publish();
  if (cancelled()) {
    restoreClipboard();
    return Next::end;
  }
  return Next::go;
}

DeliveryRun::Next DeliveryRun::awaitLateEvidence() {
  // A late request of the staged text still counts.
  if (readbackResult_ != ObservationResult::Confirmed && !requested_ && !probeUnavailable_) {
    if (!service_.sleepUnlessCancelled(session(), millisecondsUntil(probe_.restoreNotBefore))) {
      restoreClipboard();
      return Next::end;
    }
    if (service_.pasteRequested(*receipt_, primary_)) {
      requested_ = true;
      telemetry_.evidence = "pasteboard_requested";
      telemetry_.reason.reset();
    } else if (noteUncountedTake()) {
      telemetry_.evidence = "probe_unavailable";
      telemetry_.reason.reset();
    }
  }
  // A field that took the text may show it only after the read-back's budget, its accessible text
  // catching up late. Before such a reading fails the delivery (and the user, offered the words
  // again, pastes them a second time), the field is looked at again until the clipboard is due
  // back anyway, confirmed as ever by two readings the stable interval apart.
  if (readbackResult_ != ObservationResult::Confirmed && telemetry_.verification == "mismatch" &&
      !isTerminalTarget(request_.target)) {
    const std::int64_t lateLook = millisecondsUntil(dispatchDeadline_);
    if (lateLook > 0) {
      readbackResult_ = observeReadback(lateLook);
      if (cancelled()) {
        restoreClipboard();
        return Next::end;
      }
      applyVerificationVerdict(telemetry_, readback_.observation, readbackResult_, readback_.inputIntervened,
                               readback_.changeNote);
      verified_ = telemetry_.verification == "verified";
      writeRecordingDiagnostic("stage=dictation_late_readback session=", id(),
                               " result=", verified_ ? "verified" : telemetry_.verification);
      publish();
    }
  }
  return Next::go;
}

DeliveryRun::Next DeliveryRun::logConfirmation() {
  telemetry_.resultAt = platform::steadyNow();
  const std::string readPath =
      readback_.observation.fieldRead ? readback_.observation.fieldRead->method : "unavailable";
  writeRecordingDiagnostic("stage=dictation_confirmation session=", id(),
                           " result=", verified_ ? "verified" : "unconfirmed", " read_path=", readPath);
  writeRecordingDiagnostic("stage=dictation_clipboard_consumption session=", id(), " text_requested=", requested_,
                           " materialized=", materialized_,
                           " rendered_before_dispatch_completed=", probe_.renderedBeforeDispatchCompleted,
                           " primary_requested=", primaryRequested(), " probe_unavailable=", probeUnavailable_,
                           " verification_complete=1");
  return Next::go;
}

DeliveryRun::Next DeliveryRun::decideAndReport() {
  const auto evidence = probeUnavailable_ ? ClipboardRequestEvidence::probeUnavailable
                        : requested_      ? ClipboardRequestEvidence::requested
                                          : ClipboardRequestEvidence::notRequested;
  auto restoreAt = probe_.restoreNotBefore;
  if (!verified_) restoreAt = std::max(restoreAt, dispatchDeadline_);
  bool failed = !verified_ && report_.advisory.has_value();
  if (readbackResult_ != ObservationResult::Confirmed) {
    if (!requested_ && !probeUnavailable_) failed = true;
    const bool conclusiveHeld = readback_.firstConclusiveAt && readback_.observation.fieldRead &&
                                readback_.observation.fieldRead->readAt - *readback_.firstConclusiveAt >=
                                    std::chrono::milliseconds(service_.timing.observationStableMs) &&
                                !readback_.inputIntervened && !readback_.changeNote && inputSequenceAtStaging_ &&
                                service_.targets.currentActivityGeneration() == inputSequenceAtStaging_;
    if (conclusiveHeld) failed = true;
    // The field was read and holds something other than the text: whatever asked for the
    // clipboard, the words did not land as dictated, and the user must hear so. Not so for a
    // terminal: what reads as its text is its screen, which shows what the program in it prints,
    // not what it was handed (a program that does not echo, a password prompt or a full-screen
    // program leaves it unlike the text), so it tells nothing against the paste, and the
    // terminal's own request of the text stands.
    if (telemetry_.verification == "mismatch" && !isTerminalTarget(request_.target)) failed = true;
  }
  finishAfterConsumption(restoreAt, [&] {
    if (failed) {
      fallback(InsertionFailureReason::pasteNotConsumedOrVerified, report_.advisory, DeliveryVerification::unavailable,
               "Insertion.PasteFailed", evidence);
      return;
    }
    completionEvent(static_cast<std::int32_t>(DeliveryOutcome::delivered));
    DeliveryResult success;
    success.sessionId = session();
    success.outcome = DeliveryOutcome::delivered;
    success.evidence = 0;
    success.verification = verified_ ? DeliveryVerification::verified : DeliveryVerification::unavailable;
    success.inputDispatched = true;
    success.clipboardRequest = evidence;
    success.telemetry = telemetry_;
    report(std::move(success));
  });
  return Next::go;
}

}  // namespace

void TextInjectionService::Impl::processDelivery(PendingDelivery& work, std::uint32_t attempt) {
  DeliveryRun(*this, work, attempt).run();
}

}  // namespace murmurquill
