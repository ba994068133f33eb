#pragma once
// What the dictation controller and the pair capture see of text delivery: the requests they hand
// over (a finished transcript, an edit plan, an undo record, a text to copy), the one-shot callbacks
// that answer them, the progress record of an attempt, and the text mutation events published for
// every observable step of a delivery or edit.
//
// Contract:
//  1. Requests are queued and carried out one at a time, in arrival order, on the service's own
//     worker thread; callbacks and observers are called on that thread, never under the service's
//     lock. A callback is called at most once; one that is never called is destroyed unused.
//  2. Texts inside are UTF-8 unless typed std::u16string (texts written to other applications);
//     offsets into field text are UTF-16 units.
//  3. A delivery with a nil session or without a callback is dropped and never answered.
//  4. cancelPendingWork spares a plain dictation delivery (queued or running); abortPendingWork
//     does not. A cancelled delivery or edit ends without a report.

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "Services/Dictation/Vocabulary/DictationVocabulary.h"
#include "Services/Focus/TargetRecords.h"
#include "Services/Foundation/Text/Identifiers.h"
#include "Services/Foundation/Threading/ObserverConnection.h"
#include "Services/TextInjection/DeliveryRecords.h"

namespace murmurquill {

// The waits of the service, in milliseconds; the composition root passes these values.
struct TextInjectionTiming {
  std::int64_t inputSettleMs = 50;
  std::int64_t consumptionGraceMs = 500;
  std::int64_t copyWaitMs = 200;
  std::int64_t selectionCaptureWaitMs = 400;
  std::int64_t clipboardPollMs = 10;
  std::int64_t editConfirmationMs = 250;
  std::int64_t observationPollMs = 50;
  std::int64_t observationStableMs = 50;
  std::int64_t consumptionWaitMs = 1000;
  std::int64_t consumptionRetryMs = 100;
  std::int64_t deliveryReadbackMs = 500;
  std::int64_t selectionReadMs = 200;
};

// What the controller attaches to a dictation whose field the pair capture will watch. Text
// delivery never reads it; it only copies it into its text mutation events.
struct DictationObservationContext {
  SessionId sessionId;
  bool toneContextEnabled = false;
  std::string language;
  std::optional<std::string> audioId;
  std::string applicationKey;
};

struct DeliveryTargetSummary {
  ApplicationIdentity application;
  WindowHandle window = 0;
  std::optional<std::string> elementKey;
  std::shared_future<BrowserPageReadResult> browserPage;
};

// Progress of one delivery or edit; the controller turns it into the attempt's analytics.
struct DeliveryTelemetry {
  DispatchStatus status = DispatchStatus::notDispatched;
  std::optional<std::string> dispatchDetail;
  std::string method = "none";
  std::optional<std::string> reason;
  std::optional<std::string> evidence = std::string("not_applicable");
  std::string verification = "not_attempted";
  std::optional<std::string> verificationReason = std::string("delivery_failed");
  std::optional<std::chrono::steady_clock::time_point> resultAt;
  std::string path;
  std::string stage = "delivery_preparation";
  std::optional<DeliveryTargetSummary> target;
  bool targetDispatched = false;
  std::optional<std::chrono::steady_clock::time_point> dispatchedAt;
};

// The controller's shared holder of the running attempt's telemetry.
class DeliveryTelemetryProgress {
 public:
  void publishProgress(const DeliveryTelemetry& telemetry) {
    std::lock_guard guard(mutex_);
    telemetry_ = telemetry;
  }
  std::optional<DeliveryTelemetry> read() const {
    std::lock_guard guard(mutex_);
    return telemetry_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<DeliveryTelemetry> telemetry_;
};

struct DeliveryRequest {
  SessionId sessionId;
  RecordingIntent intent = RecordingIntent::dictation;
  TargetSnapshot target;
  std::string text;  // the transcript
  std::optional<DictationObservationContext> pairContext;
  std::stop_token stopToken;  // a requested stop cancels the running delivery
  std::shared_ptr<DeliveryTelemetryProgress> progress;
  std::int32_t mode = 0;
};

enum class DeliveryOutcome : std::int32_t { delivered = 0, manualCopyAvailable = 1, failed = 3 };
enum class DeliveryVerification : std::int32_t { verified = 0, unavailable = 1, notFound = 2 };
enum class ClipboardRequestEvidence : std::int32_t { notRequested = 0, requested = 1, probeUnavailable = 2 };

struct DeliveryResult {
  SessionId sessionId;
  DeliveryOutcome outcome = DeliveryOutcome::failed;
  std::int32_t evidence = 1;  // 0 in a delivered result, 1 otherwise
  DeliveryVerification verification = DeliveryVerification::notFound;
  std::optional<std::string> errorKey;
  std::optional<std::u16string> retainedText;
  std::optional<InsertionFailureReason> failureReason;
  std::optional<InsertionFailureReason> failureDetail;
  bool inputDispatched = false;
  ClipboardRequestEvidence clipboardRequest = ClipboardRequestEvidence::notRequested;
  std::optional<DeliveryTelemetry> telemetry;
};

// A voice edit, moved into the service.
struct EditPlan {
  SessionId sessionId;
  TargetSnapshot target;
  EditSelection selection;
  std::u16string replacement;              // empty: the selection is deleted
  std::shared_ptr<void> controllerHandle;  // kept alive with the plan, never used
  std::shared_ptr<DeliveryTelemetryProgress> progress;
  std::stop_token stopToken;  // a requested stop cancels the running edit
};

enum class EditMethod : std::int32_t { paste = 0, deleteSelection = 1, skipped = 2 };

struct EditUndoRecord {
  SessionId sessionId;
  TargetSnapshot target;
  std::u16string textAfterEdit;
  std::u16string textAfterUndo;
  std::u16string contextBefore;
  std::u16string contextAfter;
  EditMethod method = EditMethod::paste;
  std::chrono::steady_clock::time_point createdAt{};
  // Present: a key record (undone with the application's own undo while no other input happened);
  // absent: a readback record.
  std::optional<std::uint64_t> activityGeneration;
};

struct EditApplyResult {
  SessionId sessionId;
  bool applied = false;
  EditMethod method = EditMethod::skipped;
  // prePasteTargetValidationFailed for a target or selection check, pasteDispatchFailed for
  // clipboard and dispatch failures; the precise cause is telemetry.reason.
  std::optional<InsertionFailureReason> failure;
  std::optional<EditUndoRecord> undo;
  bool unconfirmed = false;
  bool deliveredUnverified = false;
  DeliveryTelemetry telemetry;
  std::u16string appliedText;
};

enum class TextMutationKind : std::int32_t {
  deliveryStarted = 0,
  textInserted = 1,
  deliveryObserved = 2,
  readbackObserved = 3,
  deliveryFinished = 4,
  deliveryCancelled = 5,
  editDispatching = 6,
  editDispatched = 7,
  editApplied = 8,
};

// Set in `EditRange::flags` when the selection's start and length were read from the field.
inline constexpr std::uint8_t editRangeKnown = 1;

struct EditRange {
  std::int64_t start = 0;
  std::int64_t length = 0;
  std::uint8_t flags = 0;
};

struct TextMutationEvent {
  TextMutationKind kind = TextMutationKind::deliveryStarted;
  SessionId sessionId;
  TargetSnapshot target;
  std::optional<DictationObservationContext> pairContext;
  std::u16string insertedText;
  std::optional<std::u16string> textBeforeCaret;
  std::optional<std::u16string> textAfterCaret;
  std::optional<bool> fieldWasEmpty;
  std::optional<std::int64_t> caretOffset;
  std::optional<std::u16string> baselineFieldText;
  std::int64_t addedCharacters = 0;
  std::chrono::steady_clock::time_point observedAt{};
  std::int64_t observedAtSystemTime = 0;  // 100 ns ticks since 1970-01-01 UTC
  DispatchStatus dispatchStatus = DispatchStatus::notDispatched;
  std::optional<std::string> dispatchDetail;
  std::int32_t result = 3;  // a DeliveryOutcome, 3 when none was reached
  std::optional<ReadbackObservation> readback;
  std::optional<DeliveryTelemetry> telemetry;
  std::u16string editText;
  EditRange editRange;
  std::optional<std::pair<std::int64_t, std::int64_t>> baselineExtents;  // start, length
};

class ITextDeliveryCallback {
 public:
  virtual ~ITextDeliveryCallback() = default;
  virtual void onDeliveryResult(DeliveryResult result) = 0;
};

class IClipboardCopyCallback {
 public:
  virtual ~IClipboardCopyCallback() = default;
  virtual void onCopied(bool copied) = 0;
};

class IEditApplyCallback {
 public:
  virtual ~IEditApplyCallback() = default;
  virtual void onEditApplied(EditApplyResult result) = 0;
};

class IEditUndoCallback {
 public:
  virtual ~IEditUndoCallback() = default;
  virtual void onUndoFinished(SessionId sessionId, bool succeeded) = 0;
};

class IEditUndoAvailabilityObserver {
 public:
  virtual ~IEditUndoAvailabilityObserver() = default;
  virtual void onEditUndoExpired(SessionId sessionId) = 0;
};

class ITextMutationObserver {
 public:
  virtual ~ITextMutationObserver() = default;
  virtual void onTextMutation(const TextMutationEvent& event) = 0;
};

class ITextInjectionService {
 public:
  virtual ~ITextInjectionService() = default;
  virtual void deliver(DeliveryRequest request, std::unique_ptr<ITextDeliveryCallback> callback) = 0;
  virtual void copyTextToClipboard(std::u16string text, std::unique_ptr<IClipboardCopyCallback> callback) = 0;
  virtual void cancelPendingWork(const SessionId& sessionId) = 0;
  virtual void abortPendingWork(const SessionId& sessionId) = 0;
};

class IEditApplicationService {
 public:
  virtual ~IEditApplicationService() = default;
  // The selection of an edit session's field, read on the worker; blocks the caller a bounded time.
  virtual std::optional<EditSelection> captureSelection(const TargetSnapshot& target) = 0;
  virtual ObserverConnection addObserver(const std::weak_ptr<IEditUndoAvailabilityObserver>& observer) = 0;
  virtual void applyEdit(EditPlan plan, std::unique_ptr<IEditApplyCallback> callback) = 0;
  virtual void undoEdit(EditUndoRecord record, std::unique_ptr<IEditUndoCallback> callback) = 0;
  virtual void cancelPendingWork(const SessionId& sessionId) = 0;
};

class ITextMutationSource {
 public:
  virtual ~ITextMutationSource() = default;
  virtual ObserverConnection addObserver(const std::weak_ptr<ITextMutationObserver>& observer) = 0;
};

}  // namespace murmurquill
