/*
 * Links a scripted clipboard and a scripted text field, so that a paste runs from staging in the
 * clipboard, through dispatch in the target, into the field text that a later verification reads.
 * FakeTargets asks the clipboard for the staged text while holding its own mutex, so the lock
 * order is target first, then clipboard. The callback and observer classes append what the service
 * reports to one shared Answers, where the test thread waits for it. Time stamps come from
 * platform::steadyNow, while the wait for Answers runs on real time.
 */
#pragma once
// Stand-ins for the clipboard and the target field behind the text injection service, on manual
// time: the clipboard records what was staged, requested and restored and when; the target is one
// text field that takes (or ignores) the paste, with the user's activity generation and focused
// selection under the test's control. The service's waits move the manual clock instead of
// sleeping.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Services/Clipboard/ClipboardService.h"
#include "Services/TargetInteraction/TargetInteractionTestSupport.h"
#include "Services/TargetInteraction/TargetInteraction.h"
#include "Services/TextInjection/Service/TextInjectionService.h"
#include "platform/core/Clock.h"

namespace murmurquill::testing {

using Time = std::chrono::steady_clock::time_point;

// The service's waits on manual time: the clock jumps to the deadline.
inline TextInjectionWait manualTimeWait(platform::ManualClock& clock) {
  // The clock is captured by reference and must outlive the service that keeps this function. The
  // lock stays held during the jump and the condition variable is not used, so another thread gets
  // in only once the caller lets go of the lock.
  return [&clock](std::unique_lock<std::mutex>&, std::condition_variable&, Time deadline) {
    const auto now = clock.steadyNow();
    // A past deadline moves nothing, so manual time cannot run backwards: at 100 ms, a deadline of
    // 150 ms advances the clock by 50 ms and one of 80 ms leaves it at 100.
    if (deadline > now) clock.advance(deadline - now);
  };
}

class FakeClipboard final : public IClipboardService {
 public:
  bool initialize() override { return initializes; }
  void shutdown() override {}
  std::optional<ClipboardSnapshot> capture() override {
    std::lock_guard guard(mutex);
    // Counted before the failure check, so a failed capture shows up in the count too.
    ++captures;
    if (failCapture) return std::nullopt;
    return ClipboardSnapshot{sequence, nullptr, false};
  }
  std::optional<CopiedClipboardText> readCopiedText(std::uint32_t) override { return std::nullopt; }
  bool restore(const ClipboardSnapshot&, std::uint32_t) override { return true; }
  std::optional<ClipboardStageReceipt> stageText(const ClipboardSnapshot&, std::u16string_view text,
                                                 bool renderNow) override {
    std::lock_guard guard(mutex);
    // Only stagings with delayed rendering use up the failure count. With a count of 1, the first
    // delayed staging returns nothing and leaves text, sequence and token as they were; the next
    // one succeeds.
    if (!renderNow && delayedStagesFailing > 0) {
      --delayedStagesFailing;
      return std::nullopt;
    }
    staged = std::u16string(text);
    // Together with the token this gives a new receipt per staging: from the initial 10 and 0, the
    // first receipt carries 11 and 1.
    ++sequence;
    holdsStaged = true;
    // Without this, a request for the previous text would count as a request for the new one.
    requestedAt.reset();
    return ClipboardStageReceipt{sequence, ++token};
  }
  std::optional<ClipboardStageReceipt> stageTextFor(const ClipboardSnapshot& basis, std::u16string_view text,
                                                    bool renderNow, std::uint32_t) override {
    // Takes no lock here, because stageText locks the same non-recursive mutex.
    return stageText(basis, text, renderNow);
  }
  void notePasteSent(const ClipboardStageReceipt&) override {}
  bool wasTextRequested(const ClipboardStageReceipt&, Time since) override {
    std::lock_guard guard(mutex);
    // A request at exactly `since` counts, as manual time can stand still between two steps. The
    // receipt is not compared, so the answer concerns the latest staging.
    return requestedAt && *requestedAt >= since;
  }
  bool wasTextTakenUncounted(const ClipboardStageReceipt&) override { return false; }
  bool holdsStagedText(const ClipboardStageReceipt&) override {
    std::lock_guard guard(mutex);
    return holdsStaged;
  }
  bool restoreIfStaged(const ClipboardSnapshot&, const ClipboardStageReceipt&) override {
    std::lock_guard guard(mutex);
    // Recorded on each call, even when nothing is staged any more. Once the flag below is cleared,
    // a late paste finds no text to take.
    restores.push_back(platform::steadyNow());
    holdsStaged = false;
    return true;
  }
  bool copyText(std::u16string_view text) override {
    std::lock_guard guard(mutex);
    copied = std::u16string(text);
    return true;
  }
  // What the target application does on paste: asks for the staged text.
  std::optional<std::u16string> requestStaged() {
    std::lock_guard guard(mutex);
    if (!holdsStaged) return std::nullopt;
    // The staging stays in place, so the text can be requested again; only the time of the latest
    // request is kept.
    requestedAt = platform::steadyNow();
    return staged;
  }

  std::mutex mutex;
  bool initializes = true;
  bool failCapture = false;
  int delayedStagesFailing = 0;  // the next stagings with delayed rendering that fail
  std::uint32_t sequence = 10;
  std::uint64_t token = 0;
  std::u16string staged;
  bool holdsStaged = false;
  std::optional<Time> requestedAt;
  std::vector<Time> restores;
  int captures = 0;
  std::optional<std::u16string> copied;
};

// One text field of another application, read and written through the target interaction
// service's operations. Single worker thread plus the test thread; guarded by one mutex.
class FakeTargets final : public ITargetInteractionService {
 public:
  // For a delivery paste, `ignores` leaves no request on the clipboard, while `requestsButIgnores`
  // leaves one although the field stays unchanged. This separates the evidence of a request from
  // the evidence of inserted text.
  enum class PasteBehaviour { inserts, ignores, requestsButIgnores };

  explicit FakeTargets(FakeClipboard& clipboard) : clipboard_(clipboard) {}

  std::unique_ptr<IBoundDictationField> bindDictationField(const TargetSnapshot&) override { return nullptr; }
  std::optional<std::uint64_t> currentActivityGeneration() override {
    std::lock_guard guard(mutex);
    return generation;
  }
  TargetSnapshot resolveDeliveryTarget(const SessionId& sessionId, bool) override {
    std::lock_guard guard(mutex);
    // The session id goes into a copy, so the configured target serves any session.
    TargetSnapshot snapshot = target;
    snapshot.sessionId = sessionId;
    return snapshot;
  }
  std::optional<FocusedSelection> captureFocusedSelection(const CancelPredicate&,
                                                          const std::optional<FocusedSelection>&) override {
    std::lock_guard guard(mutex);
    return focused;
  }
  TargetValidation validateForegroundTarget(const SessionId&) override {
    std::lock_guard guard(mutex);
    return validation;
  }
  PasteReport dispatchDeliveryPaste(const TargetSnapshot& snapshot, const CancelPredicate& cancel,
                                    const std::optional<FocusedSelection>&,
                                    const BeforeDispatchPredicate& beforeDispatch, bool) override {
    PasteReport report;
    report.sameContext = true;
    report.usedTarget = snapshot;
    // Runs ahead of the cancel check, so a cancellation made inside the hook already stops this
    // paste.
    if (onDispatch) onDispatch(cancel);
    if (cancel()) return report;
    // Called before the mutex is taken, so the predicate may call back into this object. A refusal
    // is not counted as a dispatch.
    if (beforeDispatch && !beforeDispatch()) {
      report.outcome = {DispatchStatus::notDispatched, std::string("clipboard_changed")};
      return report;
    }
    std::lock_guard guard(mutex);
    // Counts attempts: a dispatch configured to fail is counted and timed as well.
    ++dispatches;
    dispatchedAt = platform::steadyNow();
    report.outcome.status = dispatchStatus;
    if (dispatchStatus != DispatchStatus::dispatched) return report;
    if (paste != PasteBehaviour::ignores) {
      if (auto text = clipboard_.requestStaged(); text && paste == PasteBehaviour::inserts) {
        pasted.push_back(*text);
        // The field must be built before `before` grows, or the text would appear twice. From
        // "Dear Sam,", pasting " hi" gives "Dear Sam, hi" in both, and a following "!" lands after
        // it.
        field = before + *text + after;
        before += *text;
      }
    }
    return report;
  }
  TargetValidation validateTarget(const TargetSnapshot&) override {
    std::lock_guard guard(mutex);
    return validation;
  }
  std::optional<EditSelection> captureEditSelection(const TargetSnapshot&, const CancelPredicate&) override {
    return std::nullopt;
  }
  std::optional<InsertionBaseline> captureInsertionBaseline(const TargetSnapshot&, bool,
                                                            std::optional<InsertionBaseline>* bounded) override {
    std::lock_guard guard(mutex);
    if (bounded) bounded->reset();
    // The hook must change members directly and not lock the mutex again.
    if (afterBaseline) afterBaseline();
    return InsertionBaseline{before, after, std::u16string(), false};
  }
  ReadbackObservation verifyEdit(const TargetSnapshot&, const InsertionBaseline& baseline,
                                 std::u16string_view replacement) override {
    std::lock_guard guard(mutex);
    // Mismatching reads are recorded too, so a test can check when the service polled.
    reads.push_back(platform::steadyNow());
    FieldRead read;
    read.text = field;
    read.readAt = platform::steadyNow();
    const std::u16string old = baseline.textBefore + baseline.selectedText.value_or(u"") + baseline.textAfter;
    // Compares with the caller's baseline, not with the current `before`, which a delivery paste
    // has already moved past the inserted text. The whole field must be equal, so a stray
    // character anywhere is a mismatch.
    if (field == baseline.textBefore + std::u16string(replacement) + baseline.textAfter) {
      return {ObservationVerdict::Matched, "", read, confirmsWholeText ? std::optional(field) : std::nullopt};
    }
    // The field still shows its old text, confirmed by its value.
    if (field == old) read.method = "uia_value_pattern";
    return {ObservationVerdict::Mismatch, "inserted_text_mismatch", read, std::nullopt};
  }
  std::optional<TargetSnapshot> revalidateEditSelection(const TargetSnapshot& snapshot, const EditSelection&,
                                                        const CancelPredicate&) override {
    std::lock_guard guard(mutex);
    // The selection passed in is not compared; the flag alone decides.
    if (!selectionHolds) return std::nullopt;
    return snapshot;
  }
  // An edit's paste: the staged text replaces what lies between `before` and `after`.
  DispatchOutcome dispatchPaste(const TargetSnapshot&, const CancelPredicate& cancel, PasteKind,
                                const BeforeDispatchPredicate&) override {
    if (cancel()) return {DispatchStatus::failed, std::nullopt};
    std::lock_guard guard(mutex);
    ++dispatches;
    if (dispatchStatus != DispatchStatus::dispatched) return {dispatchStatus, std::nullopt};
    if (auto text = clipboard_.requestStaged(); text && paste == PasteBehaviour::inserts) {
      pasted.push_back(*text);
      // Unlike a delivery, `before` stays put, so a second edit replaces the first: " hi" and then
      // " yo" after "Dear Sam," leave "Dear Sam, yo".
      field = before + *text + after;
    }
    return {DispatchStatus::dispatched, std::nullopt};
  }
  std::optional<std::string> unreachableUntilRestarted(const TargetSnapshot&) override {
    std::lock_guard guard(mutex);
    ++reachQuestions;
    return unreachable;
  }
  bool sendEditCopy(const TargetSnapshot&, const CancelPredicate&) override { return false; }
  DispatchOutcome sendEditDelete(const TargetSnapshot&, const CancelPredicate&) override { return {}; }
  // The application's own undo: the field shows `fieldBeforeEdit` again.
  bool sendEditUndo(const TargetSnapshot&, const CancelPredicate& cancel) override {
    if (cancel()) return false;
    std::lock_guard guard(mutex);
    ++undos;
    // Nothing here saves the old text, so the test sets `fieldBeforeEdit` before it asks for an
    // undo.
    field = fieldBeforeEdit;
    return true;
  }

  std::mutex mutex;
  TargetSnapshot target = [] {
    TargetSnapshot t;
    t.application.processId = 4100;
    t.window = 0x4100;
    t.elementKey = "uia:42.1";
    return t;
  }();
  TargetValidation validation;
  std::optional<std::uint64_t> generation = 7;
  // Repeats the process id, window and element key of `target`; a test that changes one side must
  // change the other to keep them matching.
  std::optional<FocusedSelection> focused = FocusedSelection{4100, 0x4100, "uia:42.1", 0, 0, std::nullopt};
  PasteBehaviour paste = PasteBehaviour::inserts;
  DispatchStatus dispatchStatus = DispatchStatus::dispatched;
  std::u16string before = u"Dear Sam,";
  std::u16string after;
  // Must equal `before` plus `after` at the start, because verification compares the whole field
  // with text built from those two.
  std::u16string field = u"Dear Sam,";
  std::vector<std::u16string> pasted;
  std::vector<Time> reads;
  std::optional<Time> dispatchedAt;
  int dispatches = 0;
  std::optional<std::string> unreachable;  // what `unreachableUntilRestarted` answers
  int reachQuestions = 0;
  bool selectionHolds = true;
  bool confirmsWholeText = true;  // a matching verification carries the whole field text
  std::u16string fieldBeforeEdit;
  int undos = 0;
  // Called with the mutex held, after each baseline read (the user acting after the context read).
  std::function<void()> afterBaseline;
  // Called on the worker as the paste is about to be sent, without the mutex.
  std::function<void(const CancelPredicate&)> onDispatch;

 private:
  // Not owned, so the clipboard must outlive this object.
  FakeClipboard& clipboard_;
};

// Collects what the service answers; waits for answers, never for time.
struct Answers {
  // Guards the vectors below, which the callbacks fill while the test reads them.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<DeliveryResult> deliveries;
  std::vector<bool> copies;
  std::vector<EditApplyResult> edits;
  std::vector<bool> undos;
  std::vector<TextMutationEvent> events;

  template <class Predicate>
  bool waitFor(Predicate predicate) {
    std::unique_lock guard(mutex);
    // The predicate runs with the mutex held, so it reads the vectors directly and must not lock.
    // The 20 seconds only bound a hang; false means the condition still did not hold by then.
    return changed.wait_for(guard, std::chrono::seconds(20), [&] { return predicate(*this); });
  }
};

class DeliveryCallback final : public ITextDeliveryCallback {
 public:
  explicit DeliveryCallback(Answers& answers) : answers_(answers) {}
  void onDeliveryResult(DeliveryResult result) override {
    {
      std::lock_guard guard(answers_.mutex);
      answers_.deliveries.push_back(std::move(result));
    }
    // Notified after the lock is released, so the woken test need not wait for it. No answer is
    // missed, since the vector changed under the mutex that the waiter checks it with.
    answers_.changed.notify_all();
  }

 private:
  Answers& answers_;
};

class CopyCallback final : public IClipboardCopyCallback {
 public:
  explicit CopyCallback(Answers& answers) : answers_(answers) {}
  void onCopied(bool copied) override {
    {
      std::lock_guard guard(answers_.mutex);
      // Refused copies are recorded as false, so the size counts answers, not successes.
      answers_.copies.push_back(copied);
    }
    answers_.changed.notify_all();
  }

 private:
  // Must outlive the service, whose destructor still answers queued copies.
  Answers& answers_;
};

class EditCallback final : public IEditApplyCallback {
 public:
  explicit EditCallback(Answers& answers) : answers_(answers) {}
  void onEditApplied(EditApplyResult result) override {
    {
      std::lock_guard guard(answers_.mutex);
      answers_.edits.push_back(std::move(result));
    }
    answers_.changed.notify_all();
  }

 private:
  Answers& answers_;
};

class UndoCallback final : public IEditUndoCallback {
 public:
  explicit UndoCallback(Answers& answers) : answers_(answers) {}
  void onUndoFinished(SessionId, bool succeeded) override {
    {
      std::lock_guard guard(answers_.mutex);
      // The session id is dropped, so undo answers can be told apart only by their order.
      answers_.undos.push_back(succeeded);
    }
    answers_.changed.notify_all();
  }

 private:
  Answers& answers_;
};

// The service takes observers as weak pointers, so the test must keep a shared pointer to this one
// for as long as it expects events.
class MutationRecorder final : public ITextMutationObserver {
 public:
  explicit MutationRecorder(Answers& answers) : answers_(answers) {}
  void onTextMutation(const TextMutationEvent& event) override {
    {
      std::lock_guard guard(answers_.mutex);
      answers_.events.push_back(event);
    }
    answers_.changed.notify_all();
  }

 private:
  Answers& answers_;
};

}  // namespace murmurquill::testing
