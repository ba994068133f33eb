/*
 * Queues deliveries, edits, undos, copies and selection captures and carries them out one at a
 * time on a worker thread that is started on demand and ends when idle. Callers push under one
 * lock, which also guards the cancellation marks, the active session and the undo record, and then
 * signal the worker through wake. Work is answered here by moving its callback out and calling it
 * without the lock, so an item whose callback is gone counts as answered. Stopping lets the queue
 * run dry before the worker ends.
 */
#include "Services/TextInjection/Service/TextInjectionService.h"

#include <algorithm>
#include <system_error>

#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/TextInjection/Service/TextInjectionServiceImpl.h"
#include "platform/core/Clock.h"
#include "platform/core/ExceptionReason.h"
#include "platform/core/ThreadStart.h"

namespace murmurquill {

namespace {

// Expiry asks for an age greater than this, so a record lasts 29.999999999 s and is gone at
// exactly 30 s.
constexpr auto undoLifetime = std::chrono::nanoseconds(29'999'999'999);
constexpr auto undoExpiryPoll = std::chrono::milliseconds(100);

// Captures, copies and undos yield a default id, so callers must check the kind of work before
// comparing sessions.
SessionId sessionOf(const PendingWork& work) {
  if (const auto* delivery = std::get_if<PendingDelivery>(&work)) return delivery->request.sessionId;
  if (const auto* edit = std::get_if<PendingEdit>(&work)) return edit->plan.sessionId;
  return {};
}

}  // namespace

DeliveryTargetSummary summarizeTarget(const TargetSnapshot& target) {
  return DeliveryTargetSummary{target.application, target.window, target.elementKey, target.browserPage};
}

void publishProgress(DeliveryTelemetry& telemetry, const TargetSnapshot& target,
                     const std::shared_ptr<DeliveryTelemetryProgress>& progress) {
  try {
    telemetry.target = summarizeTarget(target);
    if (progress) progress->publishProgress(telemetry);
  } catch (...) {
    // Progress is telemetry: it never stands in the way of the delivery it reports.
  }
}

// Translates a dispatch outcome into the reason, evidence and verification fields. The method must
// already be set: a partial outcome without detail gives "delete_dispatch_partial" for key_delete
// and "paste_dispatch_partial" for anything else.
void applyDispatchOutcome(DeliveryTelemetry& telemetry, const DispatchOutcome& outcome) {
  telemetry.status = outcome.status;
  telemetry.dispatchDetail = outcome.detail;
  if (outcome.status == DispatchStatus::dispatched) {
    telemetry.reason.reset();
    return;
  }
  if (outcome.detail) {
    telemetry.reason = *outcome.detail;
  } else {
    const std::string prefix = telemetry.method == "key_delete" ? "delete_dispatch_" : "paste_dispatch_";
    const char* suffix = outcome.status == DispatchStatus::partial   ? "partial"
                         : outcome.status == DispatchStatus::unknown ? "unknown"
                                                                     : "failed";
    telemetry.reason = prefix + suffix;
  }
  // Here part of the input may have reached the field, so the result is neither confirmed nor
  // ruled out; after a plain failure there was nothing to observe.
  if (outcome.status == DispatchStatus::partial || outcome.status == DispatchStatus::unknown) {
    telemetry.evidence.reset();
    telemetry.verification = "unverifiable";
    telemetry.verificationReason = "observation_ended";
  } else {
    telemetry.evidence = "not_applicable";
    telemetry.verification = "not_attempted";
    telemetry.verificationReason = "delivery_failed";
  }
}

// Rounds up, so that 0.2 ms left gives 1 and a wait of that length does not fall short of the
// time; a time already past gives 0.
std::int64_t millisecondsUntil(std::chrono::steady_clock::time_point time) {
  const auto remaining = time - platform::steadyNow();
  if (remaining <= std::chrono::nanoseconds::zero()) return 0;
  return std::chrono::ceil<std::chrono::milliseconds>(remaining).count();
}

TextInjectionService::Impl::Impl(IClipboardService& clipboardService, ITargetInteractionService& targetService,
                                 TextInjectionTiming timingValues, TextInjectionWait wait)
    : clipboard(clipboardService), targets(targetService), timing(timingValues), waitUntil(std::move(wait)) {}

// Needs the lock held in guard and may return early, so callers test their condition again in a
// loop. The remaining time is taken from the platform clock, which tests can replace, rather than
// handing the deadline to the condition variable.
void TextInjectionService::Impl::waitOnWake(std::unique_lock<std::mutex>& guard,
                                            std::chrono::steady_clock::time_point deadline) {
  if (waitUntil) {
    waitUntil(guard, wake, deadline);
    return;
  }
  const auto remaining = deadline - platform::steadyNow();
  if (remaining > std::chrono::nanoseconds::zero()) wake.wait_for(guard, remaining);
}

bool TextInjectionService::Impl::isStopping() const {
  std::lock_guard guard(lock);
  return stopping;
}

// The caller holds the lock. Stopping cancels every session; the stop token counts only for the
// item the worker has taken up, while a mark in cancelledSessions also covers queued items.
bool TextInjectionService::Impl::isSessionCancelledLocked(const SessionId& sessionId) const {
  if (stopping) return true;
  if (activeSessionSet && activeSession == sessionId && activeStopState && activeStopState->stop_requested()) {
    return true;
  }
  return std::find(cancelledSessions.begin(), cancelledSessions.end(), sessionId) != cancelledSessions.end();
}

bool TextInjectionService::Impl::isSessionCancelled(const SessionId& sessionId) const {
  std::lock_guard guard(lock);
  return isSessionCancelledLocked(sessionId);
}

bool TextInjectionService::Impl::sleepUnlessCancelled(const SessionId& sessionId, std::int64_t ms) {
  const auto deadline = platform::steadyNow() + std::chrono::milliseconds(std::max<std::int64_t>(ms, 0));
  std::unique_lock guard(lock);
  while (!isSessionCancelledLocked(sessionId) && platform::steadyNow() < deadline) waitOnWake(guard, deadline);
  return !isSessionCancelledLocked(sessionId);
}

// Drops the mark so that later work under the same id does not start out cancelled. The active
// fields are cleared only if they still belong to this session.
void TextInjectionService::Impl::finishSession(const SessionId& sessionId) {
  std::lock_guard guard(lock);
  std::erase(cancelledSessions, sessionId);
  if (activeSessionSet && activeSession == sessionId) {
    activeSessionSet = false;
    activeIsPlainDelivery = false;
    activeStopState.reset();
  }
}

// Marks the session instead of removing its work: a queued item keeps its place and meets the mark
// when its turn comes. Without force, one plain dictation delivery of the session, running or
// queued, spares all of its work.
void TextInjectionService::Impl::cancelSession(const SessionId& sessionId, bool force) {
  {
    std::lock_guard guard(lock);
    if (!force) {
      if (activeSessionSet && activeSession == sessionId && activeIsPlainDelivery) return;
      for (const auto& work : queue) {
        const auto* delivery = std::get_if<PendingDelivery>(&work);
        if (delivery && delivery->request.sessionId == sessionId &&
            delivery->request.intent == RecordingIntent::dictation && delivery->request.mode == 0) {
          return;
        }
      }
    }
    // An id with no running or queued delivery or edit gets no mark, so stray cancellations do not
    // pile up in the list.
    bool affected = activeSessionSet && activeSession == sessionId;
    for (const auto& work : queue) {
      if ((std::holds_alternative<PendingDelivery>(work) || std::holds_alternative<PendingEdit>(work)) &&
          sessionOf(work) == sessionId) {
        affected = true;
      }
    }
    if (affected &&
        std::find(cancelledSessions.begin(), cancelledSessions.end(), sessionId) == cancelledSessions.end()) {
      cancelledSessions.push_back(sessionId);
    }
  }
  wake.notify_all();
}

// The activity generation is read and the observers are called without the lock; the record is
// therefore looked up a second time, as it may have gone in between.
void TextInjectionService::Impl::expireUndoRecord() {
  {
    std::lock_guard guard(lock);
    if (!undoRecord) return;
  }
  const auto generation = targets.currentActivityGeneration();
  std::optional<SessionId> expired;
  {
    std::lock_guard guard(lock);
    if (!undoRecord) return;
    // Without a generation, input can no longer be ruled out, so the record goes at once; a change
    // from 7 to 8 means activity since the edit.
    if (!generation || generation != undoRecord->activityGeneration ||
        platform::steadyNow() - undoRecord->createdAt > undoLifetime) {
      expired = undoRecord->sessionId;
      undoRecord.reset();
    }
  }
  if (expired) undoObservers.notify(&IEditUndoAvailabilityObserver::onEditUndoExpired, *expired);
}

void TextInjectionService::Impl::publishMutation(const TextMutationEvent& event) {
  mutationObservers.notify(&ITextMutationObserver::onTextMutation, event);
}

// Answers as failed whatever still holds its callback; for a capture the done flag plays that
// part. Each callback is moved out before it is called, so a receiver that throws is not called
// again when run comes here a second time.
void TextInjectionService::Impl::completeUnanswered(PendingWork& work, const char* reason, const char* errorKey) {
  const auto now = platform::steadyNow();
  if (auto* capture = std::get_if<PendingSelectionCapture>(&work)) {
    {
      std::lock_guard guard(capture->state->mutex);
      if (capture->state->done) return;
      capture->state->result.reset();
      capture->state->done = true;
    }
    capture->state->changed.notify_all();
  } else if (auto* delivery = std::get_if<PendingDelivery>(&work)) {
    if (!delivery->callback) return;
    DeliveryTelemetry telemetry;
    telemetry.method = "paste";
    telemetry.reason = reason;
    telemetry.resultAt = now;
    DeliveryResult result;
    result.sessionId = delivery->request.sessionId;
    result.outcome = DeliveryOutcome::failed;
    result.evidence = 1;
    result.verification = DeliveryVerification::notFound;
    result.errorKey = errorKey;
    result.clipboardRequest = ClipboardRequestEvidence::notRequested;
    result.telemetry = telemetry;
    if (delivery->request.pairContext) {
      TextMutationEvent event;
      event.kind = TextMutationKind::deliveryFinished;
      event.sessionId = delivery->request.sessionId;
      event.target = delivery->request.target;
      event.pairContext = delivery->request.pairContext;
      event.dispatchStatus = telemetry.status;
      event.dispatchDetail = telemetry.dispatchDetail;
      event.result = static_cast<std::int32_t>(DeliveryOutcome::failed);
      event.telemetry = telemetry;
      event.observedAt = now;
      event.observedAtSystemTime = platform::systemTimeUnixTicks();
      publishMutation(event);
    }
    auto callback = std::move(delivery->callback);
    callback->onDeliveryResult(std::move(result));
    finishSession(delivery->request.sessionId);
  } else if (auto* write = std::get_if<PendingClipboardWrite>(&work)) {
    auto callback = std::move(write->callback);
    if (callback) callback->onCopied(false);
  } else if (auto* edit = std::get_if<PendingEdit>(&work)) {
    if (!edit->callback) return;
    EditApplyResult result;
    result.sessionId = edit->plan.sessionId;
    result.telemetry.method = edit->plan.replacement.empty() ? "key_delete" : "paste";
    result.telemetry.reason = reason;
    result.telemetry.resultAt = now;
    result.method = EditMethod::skipped;
    result.failure = InsertionFailureReason::pasteDispatchFailed;
    auto callback = std::move(edit->callback);
    if (callback) callback->onEditApplied(std::move(result));
    finishSession(edit->plan.sessionId);
  } else if (auto* undo = std::get_if<PendingUndo>(&work)) {
    auto callback = std::move(undo->callback);
    if (callback) callback->onUndoFinished(undo->record.sessionId, false);
  }
}

void TextInjectionService::Impl::processClipboardWrite(PendingClipboardWrite& work) {
  // If copyText throws, the callback is still in work and completeUnanswered reports false. Once
  // stopping, the clipboard is left alone.
  const bool copied = !isStopping() && clipboard.copyText(work.text);
  auto callback = std::move(work.callback);
  callback->onCopied(copied);
}

void TextInjectionService::Impl::run() {
  // Outlives the thread: later workers reuse the result of the first attempt, and after a failure
  // every item is turned away.
  if (!clipboardTried) {
    clipboardTried = true;
    try {
      clipboardReady = clipboard.initialize();
    } catch (...) {
      writeRecordingDiagnostic("stage=text_injection_clipboard_init_failed reason=",
                               platform::currentExceptionReason());
      clipboardReady = false;
    }
  }
  for (;;) {
    expireUndoRecord();
    std::unique_lock guard(lock);
    if (undoRecord) {
      // While an undo may still be asked for, look again at least every 100 ms whether it expired.
      if (!stopping && queue.empty()) waitOnWake(guard, platform::steadyNow() + undoExpiryPoll);
      if (!stopping && queue.empty()) continue;
    } else if (!stopping && queue.empty()) {
      // Nothing to do and no undo to watch for: the thread ends, and the next request starts
      // another (startWorkerLocked), so none waits all day between dictations.
      workerRunning = false;
      // The flag falls under the same lock that saw the queue empty, so a request pushed
      // afterwards finds no worker and starts one.
      return;
    }
    // Reached with an empty queue only when stopping; queued work is still taken up first, though
    // every session then counts as cancelled. workerRunning stays true, which tells the destructor
    // that the clipboard was shut down here.
    if (queue.empty()) {
      guard.unlock();
      try {
        clipboard.shutdown();
      } catch (...) {
        // The worker is ending: a clipboard that cannot shut down is left to the process's end.
      }
      return;
    }
    PendingWork work = std::move(queue.front());
    queue.pop_front();
    busy = true;
    // Cleared for every item, since captures, copies and undos set no active session and must not
    // inherit the last one.
    activeIsPlainDelivery = false;
    activeSessionSet = false;
    activeStopState.reset();
    if (auto* delivery = std::get_if<PendingDelivery>(&work)) {
      activeSession = delivery->request.sessionId;
      activeSessionSet = true;
      activeIsPlainDelivery = delivery->request.intent == RecordingIntent::dictation && delivery->request.mode == 0;
      activeStopState = delivery->request.stopToken;
    } else if (auto* edit = std::get_if<PendingEdit>(&work)) {
      activeSession = edit->plan.sessionId;
      activeSessionSet = true;
      activeStopState = edit->plan.stopToken;
    }
    // A copy, because finishSession clears the shared one while the item is still being handled.
    std::optional<std::stop_token> stopState = activeStopState;
    guard.unlock();

    {
      // A stop requested on the item's stop state ends its sleeping steps at once.
      std::optional<std::stop_callback<std::function<void()>>> onStop;
      // Must come after the unlock: if the stop was already requested, emplace runs the callback
      // on this thread at once, and the callback takes the lock.
      if (stopState) {
        onStop.emplace(*stopState, std::function<void()>([this] {
          { std::lock_guard wakeGuard(lock); }
          // The empty lock section before this waits until a worker that has tested its condition
          // is really waiting; otherwise the signal could fall between test and wait and be lost.
          wake.notify_all();
        }));
      }
      try {
        if (auto* delivery = std::get_if<PendingDelivery>(&work); delivery && delivery->request.pairContext) {
          TextMutationEvent event;
          event.kind = TextMutationKind::deliveryStarted;
          event.sessionId = delivery->request.sessionId;
          event.target = delivery->request.target;
          event.pairContext = delivery->request.pairContext;
          event.observedAt = platform::steadyNow();
          event.observedAtSystemTime = platform::systemTimeUnixTicks();
          publishMutation(event);
        }
        if (!clipboardReady) {
          completeUnanswered(work, "clipboard_capture_failed", "Clipboard.InitializationFailed");
        } else {
          std::visit(
              [this](auto& item) {
                using Item = std::decay_t<decltype(item)>;
                if constexpr (std::is_same_v<Item, PendingSelectionCapture>) processSelectionCapture(item);
                if constexpr (std::is_same_v<Item, PendingDelivery>) processDelivery(item, 0);
                if constexpr (std::is_same_v<Item, PendingClipboardWrite>) processClipboardWrite(item);
                if constexpr (std::is_same_v<Item, PendingEdit>) processEdit(item);
                if constexpr (std::is_same_v<Item, PendingUndo>) processUndo(item);
              },
              work);
        }
      } catch (...) {
        // Whoever asked still waits for an answer: what the failing step left unanswered gets one.
        writeRecordingDiagnostic("stage=text_injection_item_failed reason=", platform::currentExceptionKind());
        try {
          completeUnanswered(work, "internal_failure", "Insertion.Failed");
        } catch (...) {
          // Only a receiver of the answer can throw here; the worker goes on with the next item.
        }
      }
    }
    {
      std::lock_guard busyGuard(lock);
      busy = false;
    }
  }
}

TextInjectionService::TextInjectionService(IClipboardService& clipboard, ITargetInteractionService& targets,
                                           TextInjectionTiming timing, TextInjectionWait wait)
    : impl_(std::make_unique<Impl>(clipboard, targets, timing, std::move(wait))) {
  // The first thread makes the clipboard ready and ends at once when nothing is asked of it.
  std::lock_guard guard(impl_->lock);
  if (!impl_->startWorkerLocked()) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  }
}

// The caller holds the lock. Joining under it cannot deadlock, because run does not take the lock
// again after clearing workerRunning. While stopping, true means only that nothing is to be
// started.
bool TextInjectionService::Impl::startWorkerLocked() {
  if (workerRunning || stopping) return true;
  // An earlier thread that ended idle has let go of everything but its own return.
  if (worker.joinable()) worker.join();
  try {
    worker = platform::startJThread(platform::ThreadRole::worker, [this] { run(); });
  } catch (...) {
    writeRecordingDiagnostic("stage=text_injection_worker_start_failed reason=", platform::currentExceptionKind());
    return false;
  }
  // Set after the start without a race: the new thread needs the lock to clear it, and the caller
  // still holds it.
  workerRunning = true;
  return true;
}

// The request just queued when no thread could be started for it, answered as failed outside the
// lock.
void TextInjectionService::Impl::refuseLast(std::unique_lock<std::mutex>& guard) {
  // The lock has been held since the push, so the last entry is this request. It must be released
  // before the answer, since finishSession takes it again; the callback then runs on the
  // requesting thread.
  PendingWork work = std::move(queue.back());
  queue.pop_back();
  guard.unlock();
  completeUnanswered(work, "worker_start_failed", "Insertion.Failed");
}

TextInjectionService::~TextInjectionService() {
  {
    std::lock_guard guard(impl_->lock);
    // From here on no request is accepted and no worker started or ended as idle, so
    // workerRunning, read below, no longer changes.
    impl_->stopping = true;
  }
  impl_->wake.notify_all();
  bool ended = false;
  {
    std::lock_guard guard(impl_->lock);
    ended = !impl_->workerRunning;
  }
  // Waits for the remaining queue too; the observer lists are closed only after it, so events
  // published meanwhile still reach them.
  if (impl_->worker.joinable()) impl_->worker.join();
  // A worker that ended idle left the clipboard to this last word; a running one said it itself.
  if (ended && impl_->clipboardTried) {
    try {
      impl_->clipboard.shutdown();
    } catch (...) {
      // Left to the process's end.
    }
  }
  impl_->mutationObservers.close();
  impl_->undoObservers.close();
  impl_->undoRecord.reset();
}

void TextInjectionService::deliver(DeliveryRequest request, std::unique_ptr<ITextDeliveryCallback> callback) {
  if (request.sessionId.isNil() || !callback) return;
  std::shared_ptr<EarlySelectionSlot> slot;
  std::stop_token stopToken = request.stopToken;
  const SessionId session = request.sessionId;
  {
    std::unique_lock guard(impl_->lock);
    if (impl_->stopping) return;
    // A cancellation from before this request does not apply to it.
    std::erase(impl_->cancelledSessions, session);
    // Behind other work the focus may have moved on by the time this item runs, so its selection
    // is read now, on the caller's thread, and handed over in the slot. The item is queued first,
    // which keeps arrival order while the reading takes its time.
    const bool queued = impl_->activeSessionSet || !impl_->queue.empty();
    if (queued) slot = std::make_shared<EarlySelectionSlot>();
    impl_->queue.push_back(PendingDelivery{std::move(request), std::move(callback), slot});
    if (!impl_->startWorkerLocked()) {
      impl_->refuseLast(guard);
      return;
    }
  }
  if (slot) {
    std::optional<FocusedSelection> selection;
    try {
      selection = impl_->targets.captureFocusedSelection(
          [this, stopToken, session] { return stopToken.stop_requested() || impl_->isSessionCancelled(session); },
          std::nullopt);
    } catch (...) {
      writeRecordingDiagnostic("stage=focused_selection_capture_failed reason=", platform::currentExceptionKind());
      selection.reset();
    }
    {
      std::lock_guard guard(slot->mutex);
      slot->selection = std::move(selection);
      // Set even when nothing was read or the capture threw: it says that the attempt is over, not
      // that there is a selection.
      slot->filled = true;
    }
  }
  { std::lock_guard guard(impl_->lock); }
  impl_->wake.notify_all();
}

void TextInjectionService::copyTextToClipboard(std::u16string text, std::unique_ptr<IClipboardCopyCallback> callback) {
  if (text.empty() || !callback) return;
  {
    std::unique_lock guard(impl_->lock);
    if (impl_->stopping) return;
    impl_->queue.push_back(PendingClipboardWrite{std::move(text), std::move(callback)});
    if (!impl_->startWorkerLocked()) {
      impl_->refuseLast(guard);
      return;
    }
  }
  impl_->wake.notify_all();
}

void TextInjectionService::cancelPendingWork(const SessionId& sessionId) { impl_->cancelSession(sessionId, false); }

void TextInjectionService::abortPendingWork(const SessionId& sessionId) { impl_->cancelSession(sessionId, true); }

std::optional<EditSelection> TextInjectionService::captureSelection(const TargetSnapshot& target) {
  // Only a keyboard target with a known element, not marked uneditable and without a selection in
  // its snapshot goes on, and only if its selection cannot be read directly or copying is
  // preferred.
  if (target.manualRequired || !target.elementKey || target.selection || !target.traits.acceptsKeyboard ||
      target.traits.editability == Editability::notEditable ||
      (target.traits.canReadSelection && !target.traits.preferCopySelection)) {
    return std::nullopt;
  }
  // Shared with the queued item, so it outlives a caller that gives up waiting.
  auto state = std::make_shared<SelectionCaptureState>();
  {
    std::unique_lock guard(impl_->lock);
    if (impl_->stopping) return std::nullopt;
    impl_->queue.push_back(PendingSelectionCapture{target, state});
    if (!impl_->startWorkerLocked()) {
      impl_->refuseLast(guard);
      return std::nullopt;
    }
  }
  impl_->wake.notify_all();
  // 400 + 200 = 600 ms with the default timing, counted from here and thus including the time
  // spent behind other work in the queue.
  const std::int64_t budgetMs = impl_->timing.selectionCaptureWaitMs + impl_->timing.selectionReadMs;
  const auto deadline = platform::steadyNow() + std::chrono::milliseconds(budgetMs);
  std::unique_lock guard(state->mutex);
  while (!state->done && platform::steadyNow() < deadline) {
    if (impl_->waitUntil) {
      impl_->waitUntil(guard, state->changed, deadline);
    } else {
      state->changed.wait_for(guard, deadline - platform::steadyNow());
    }
  }
  if (!state->done) {
    // Set under the state's mutex together with the test of done, so the worker can tell that
    // nobody takes the result any more.
    state->abandoned = true;
    guard.unlock();
    writeRecordingDiagnostic("stage=edit_selection_capture_timeout session=", formatUuid(target.sessionId),
                             " budget_ms=", budgetMs);
    return std::nullopt;
  }
  return state->result;
}

ObserverConnection TextInjectionService::addObserver(const std::weak_ptr<IEditUndoAvailabilityObserver>& observer) {
  return impl_->undoObservers.add(observer);
}

void TextInjectionService::applyEdit(EditPlan plan, std::unique_ptr<IEditApplyCallback> callback) {
  if (plan.sessionId.isNil() || !callback) return;
  {
    std::unique_lock guard(impl_->lock);
    if (impl_->stopping) return;
    std::erase(impl_->cancelledSessions, plan.sessionId);
    impl_->queue.push_back(PendingEdit{std::move(plan), std::move(callback)});
    if (!impl_->startWorkerLocked()) {
      impl_->refuseLast(guard);
      return;
    }
  }
  impl_->wake.notify_all();
}

void TextInjectionService::undoEdit(EditUndoRecord record, std::unique_ptr<IEditUndoCallback> callback) {
  if (record.sessionId.isNil() || !callback) return;
  {
    std::unique_lock guard(impl_->lock);
    if (impl_->stopping) return;
    // cancelSession considers deliveries and edits only, so a queued undo is not cancelled through
    // it.
    impl_->queue.push_back(PendingUndo{std::move(record), std::move(callback)});
    if (!impl_->startWorkerLocked()) {
      impl_->refuseLast(guard);
      return;
    }
  }
  impl_->wake.notify_all();
}

ObserverConnection TextInjectionService::addObserver(const std::weak_ptr<ITextMutationObserver>& observer) {
  return impl_->mutationObservers.add(observer);
}

// False between two items even when more are queued; true only while the worker has one in hand.
bool TextInjectionService::busy() const {
  std::lock_guard guard(impl_->lock);
  return impl_->busy;
}

bool TextInjectionService::hasWorkerThread() const {
  std::lock_guard guard(impl_->lock);
  return impl_->workerRunning;
}

}  // namespace murmurquill
