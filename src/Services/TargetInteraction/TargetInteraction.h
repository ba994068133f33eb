#pragma once
// The one place where text delivery and voice edits touch the target field of another
// application: whether a captured target is still the field the user was typing in, reads of that
// field before and after an input, and the key input itself (paste, copy, Delete, undo).
//
// Contract:
//  1. Every call answers from scratch against the live desktop; nothing is kept between calls
//     except the UI Automation budgets and a non-owning pointer to the focus service.
//  2. No operation throws for a failure of the desktop, of UI Automation or of the target process:
//     failures are a TargetValidation with a reason, nothing, or a DispatchOutcome.
//  3. Every injected key event carries ownInputMarker in its extra information; the releases sent
//     after a short SendInput carry none.
//  4. Called from the text injection worker; captureFocusedSelection also from the thread that
//     queues a delivery.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Services/Focus/TargetRecords.h"
#include "Services/TextInjection/DeliveryRecords.h"

namespace murmurquill {

enum class TargetValidationStatus : std::uint32_t {
  valid = 0,
  changed = 1,
  unavailable = 2,
  unsuitable = 3,
  elevated = 4
};

struct TargetValidation {
  TargetValidationStatus status = TargetValidationStatus::valid;
  InsertionFailureReason reason = InsertionFailureReason::manualFieldSelectionRequired;
  bool hasReason = false;

  bool valid() const noexcept { return status == TargetValidationStatus::valid; }
  friend bool operator==(const TargetValidation&, const TargetValidation&) = default;
};

enum class ValidationMode : std::int32_t {
  capturedContext = 0,
  keyboardFocus = 1,
  focusedElement = 2,
  editElement = 3
};

struct UiaBudgets {
  std::uint32_t connectionTimeoutMs = 1000;
  std::uint32_t transactionTimeoutMs = 2000;

  UiaBudgets clamped() const noexcept {
    return {connectionTimeoutMs < 250 ? connectionTimeoutMs : 250u,
            transactionTimeoutMs < 250 ? transactionTimeoutMs : 250u};
  }
};

// Where the selection of the focused field lies; compared to tell that the field or its selection
// changed while a delivery waited.
struct FocusedSelection {
  std::uint32_t processId = 0;
  WindowHandle window = 0;
  std::string elementKey;
  std::uint64_t selectionStart = 0;
  std::uint64_t selectionLength = 0;
  std::optional<HostedEditor> hostedEditor;

  friend bool operator==(const FocusedSelection&, const FocusedSelection&) = default;
};

// The field around the caret before an input (UTF-16 units throughout).
struct InsertionBaseline {
  std::u16string textBefore;
  std::u16string textAfter;
  std::optional<std::u16string> selectedText;
  // The selection ran to the end of the document ending in a carriage return, and textAfter (empty
  // in the field) holds that one carriage return.
  bool lineBreakMoved = false;

  friend bool operator==(const InsertionBaseline&, const InsertionBaseline&) = default;
};

enum class PasteKind : std::int32_t { currentForeground = 0, capturedTarget = 1, sameProcess = 2 };

struct PasteReport {
  DispatchOutcome outcome;
  bool sameContext = false;
  std::optional<TargetSnapshot> usedTarget;
  // value_read_only, text_read_only or keyboard_target_unavailable from an unsuitable validation
  // that does not block a dictation paste.
  std::optional<InsertionFailureReason> advisory;
  // When the paste keys were handed over. A display server passes each key on as it is sent, so
  // the target can ask for the staged text before the send returns: a request since this time is
  // the paste's own, even when it came before the dispatch was reported complete.
  std::optional<std::chrono::steady_clock::time_point> inputSentAt;
};

// True when the caller gave up. Never empty where an operation takes one.
using CancelPredicate = std::function<bool()>;
// False when the paste must not go on (the clipboard lost the staged text, the format context
// changed). May be empty.
using BeforeDispatchPredicate = std::function<bool()>;

class IBoundDictationField {
 public:
  virtual ~IBoundDictationField() = default;
  // The whole text of the bound field, or nothing when the field is no longer the bound one or
  // could not be read whole.
  virtual std::optional<FieldRead> readField() = 0;
};

class ITargetInteractionService {
 public:
  virtual std::unique_ptr<IBoundDictationField> bindDictationField(const TargetSnapshot& snapshot) = 0;
  virtual ~ITargetInteractionService() = default;
  virtual std::optional<std::uint64_t> currentActivityGeneration() = 0;
  virtual TargetSnapshot resolveDeliveryTarget(const SessionId& sessionId, bool probeElement) = 0;
  virtual std::optional<FocusedSelection> captureFocusedSelection(const CancelPredicate& cancel,
                                                                  const std::optional<FocusedSelection>& expected) = 0;
  virtual TargetValidation validateForegroundTarget(const SessionId& sessionId) = 0;
  virtual PasteReport dispatchDeliveryPaste(const TargetSnapshot& snapshot, const CancelPredicate& cancel,
                                            const std::optional<FocusedSelection>& expected,
                                            const BeforeDispatchPredicate& beforeDispatch, bool checkFormatContext) = 0;
  virtual TargetValidation validateTarget(const TargetSnapshot& snapshot) = 0;
  virtual std::optional<EditSelection> captureEditSelection(const TargetSnapshot& snapshot,
                                                            const CancelPredicate& cancel) = 0;
  virtual std::optional<InsertionBaseline> captureInsertionBaseline(const TargetSnapshot& snapshot, bool editMode,
                                                                    std::optional<InsertionBaseline>* bounded) = 0;
  virtual ReadbackObservation verifyEdit(const TargetSnapshot& snapshot, const InsertionBaseline& baseline,
                                         std::u16string_view replacement) = 0;
  virtual std::optional<TargetSnapshot> revalidateEditSelection(const TargetSnapshot& snapshot,
                                                                const EditSelection& selection,
                                                                const CancelPredicate& cancel) = 0;
  virtual DispatchOutcome dispatchPaste(const TargetSnapshot& snapshot, const CancelPredicate& cancel, PasteKind kind,
                                        const BeforeDispatchPredicate& beforeDispatch) = 0;
  virtual bool sendEditCopy(const TargetSnapshot& snapshot, const CancelPredicate& cancel) = 0;
  virtual DispatchOutcome sendEditDelete(const TargetSnapshot& snapshot, const CancelPredicate& cancel) = 0;
  virtual bool sendEditUndo(const TargetSnapshot& snapshot, const CancelPredicate& cancel) = 0;
  // Why the target's application cannot be reached until the user starts it again (it started
  // before this run turned the desktop's accessibility on, and publishes no field), as a word for
  // the log; nothing when a restart would not help or nothing says so.
  virtual std::optional<std::string> unreachableUntilRestarted(const TargetSnapshot& snapshot) {
    (void)snapshot;
    return std::nullopt;
  }
};

}  // namespace murmurquill
