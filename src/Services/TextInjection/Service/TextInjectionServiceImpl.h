#pragma once
// The inside of TextInjectionService, shared by the service frame, the delivery processing and the
// insertion verification. Worker-thread code only, except where a member says otherwise.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <variant>
#include <vector>

#include "Services/Clipboard/ClipboardService.h"
#include "Services/Foundation/Threading/ObserverList.h"
#include "Services/TextInjection/Service/TextInjectionService.h"

namespace murmurquill {

class PrimarySelectionStaging;

// The early focused selection of a queued delivery: filled once on the caller's thread, read on the
// worker.
struct EarlySelectionSlot {
  std::mutex mutex;
  bool filled = false;
  std::optional<FocusedSelection> selection;
};

struct SelectionCaptureState {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<EditSelection> result;
  bool done = false;
  bool abandoned = false;
};

struct PendingSelectionCapture {
  TargetSnapshot snapshot;
  std::shared_ptr<SelectionCaptureState> state;
};

struct PendingDelivery {
  DeliveryRequest request;
  std::unique_ptr<ITextDeliveryCallback> callback;
  std::shared_ptr<EarlySelectionSlot> earlySelection;  // only for a queued delivery
  bool earlySelectionRead = false;
};

struct PendingClipboardWrite {
  std::u16string text;
  std::unique_ptr<IClipboardCopyCallback> callback;
};

struct PendingEdit {
  EditPlan plan;
  std::unique_ptr<IEditApplyCallback> callback;
};

struct PendingUndo {
  EditUndoRecord record;
  std::unique_ptr<IEditUndoCallback> callback;
};

using PendingWork =
    std::variant<PendingSelectionCapture, PendingDelivery, PendingClipboardWrite, PendingEdit, PendingUndo>;

enum class ObservationResult : std::int32_t { Confirmed = 0, TimedOut = 1, Ended = 2 };

struct TextInjectionService::Impl {
  Impl(IClipboardService& clipboard, ITargetInteractionService& targets, TextInjectionTiming timing,
       TextInjectionWait wait);

  IClipboardService& clipboard;
  ITargetInteractionService& targets;
  const TextInjectionTiming timing;
  const TextInjectionWait waitUntil;

  mutable std::mutex lock;
  std::condition_variable wake;
  std::deque<PendingWork> queue;
  std::vector<SessionId> cancelledSessions;
  SessionId activeSession;
  bool activeSessionSet = false;
  bool activeIsPlainDelivery = false;
  bool busy = false;
  std::optional<std::stop_token> activeStopState;
  bool stopping = false;
  // The worker runs only while something is queued or an undo may be asked for.
  bool workerRunning = false;
  std::jthread worker;
  // Whether a worker has made the clipboard ready yet, and with what answer (a worker's, and
  // its successors' after it has ended).
  bool clipboardTried = false;
  bool clipboardReady = false;

  // The last applied key-based edit that the user may still undo (a record with its activity
  // generation); worker thread only.
  std::optional<EditUndoRecord> undoRecord;

  ObserverList<IEditUndoAvailabilityObserver> undoObservers;
  ObserverList<ITextMutationObserver> mutationObservers;

  // Frame (TextInjectionService.cpp).
  void run();
  // Starts a worker for what was just queued unless one runs; false when none can start.
  bool startWorkerLocked();
  void refuseLast(std::unique_lock<std::mutex>& guard);
  void cancelSession(const SessionId& sessionId, bool force);
  bool isSessionCancelled(const SessionId& sessionId) const;
  bool isSessionCancelledLocked(const SessionId& sessionId) const;
  bool sleepUnlessCancelled(const SessionId& sessionId, std::int64_t ms);
  // Waits on `wake` until `deadline` or a notification; the caller re-checks its condition.
  void waitOnWake(std::unique_lock<std::mutex>& guard, std::chrono::steady_clock::time_point deadline);
  void finishSession(const SessionId& sessionId);
  // Drops the held undo record once other focus or input activity happened or 30 s passed, and
  // tells the undo observers.
  void expireUndoRecord();
  bool isStopping() const;
  void publishMutation(const TextMutationEvent& event);
  // Answers what `work` has not answered yet as failed, with `reason` in the telemetry and
  // `errorKey` for the user.
  void completeUnanswered(PendingWork& work, const char* reason, const char* errorKey);
  void processClipboardWrite(PendingClipboardWrite& work);
  void processEdit(PendingEdit& work);
  void processUndo(PendingUndo& work);
  void processSelectionCapture(PendingSelectionCapture& work);

  // Edits (EditApplication.cpp).
  // The selection of `snapshot` read with the copy chord, the user's clipboard put back; nothing
  // unless the copy is accepted as the field's selection.
  std::optional<std::u16string> copySelectedText(const TargetSnapshot& snapshot, const CancelPredicate& cancel,
                                                 bool forCapture);

  // Delivery (DictationDelivery.cpp).
  void processDelivery(PendingDelivery& work, std::uint32_t attempt);

  // Verification (InsertionVerification.cpp).
  ObservationResult observeUntilStable(std::int64_t budgetMs, std::int64_t pollMs, std::int64_t stableMs,
                                       const std::function<bool()>& check, const std::function<bool()>& stop,
                                       const SessionId& sessionId);
  // The edit halves: the field checked against the baseline with the edit applied until it holds,
  // and the paste confirmation that also records whether the target asked for the staged text.
  ReadbackObservation confirmEditByReadback(const SessionId& sessionId, const TargetSnapshot& target,
                                            const std::optional<InsertionBaseline>& baseline,
                                            std::optional<std::uint64_t> generationBefore,
                                            std::u16string_view replacement, const char* stage,
                                            DeliveryTelemetry* telemetry);
  ReadbackObservation confirmEditPaste(const EditPlan& plan, std::u16string_view replacement,
                                       const std::optional<InsertionBaseline>& baseline,
                                       std::optional<std::uint64_t> generationBefore,
                                       const ClipboardStageReceipt& receipt, const PrimarySelectionStaging& primary,
                                       bool probeUnavailable, DeliveryTelemetry& telemetry);
  // Whether the target asked for the text staged for a paste (since `since`), on the clipboard
  // or, for a terminal that pastes only the primary selection, on the selection lent to it: a
  // delivery and an edit weigh the same evidence.
  bool pasteRequested(const ClipboardStageReceipt& receipt, const PrimarySelectionStaging& primary,
                      std::chrono::steady_clock::time_point since = {});
};

void publishProgress(DeliveryTelemetry& telemetry, const TargetSnapshot& target,
                     const std::shared_ptr<DeliveryTelemetryProgress>& progress);
void applyDispatchOutcome(DeliveryTelemetry& telemetry, const DispatchOutcome& outcome);
DeliveryTargetSummary summarizeTarget(const TargetSnapshot& target);
// Milliseconds from now to `time`, rounded up to a whole millisecond (0 or less when past).
std::int64_t millisecondsUntil(std::chrono::steady_clock::time_point time);

}  // namespace murmurquill
