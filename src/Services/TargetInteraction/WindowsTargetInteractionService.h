#pragma once
// The target interaction service against the live desktop: target resolution and validation, the
// focused selection of a waiting delivery, reads of the field around an input, the bound dictation
// field, and the marked key input (paste, copy, Delete, undo).
//
// Contract (beyond ITargetInteractionService's):
//  1. No state between calls except the UI Automation budgets (1000 ms connection, 2000 ms
//     transaction) and a non-owning pointer to the focus service, which may be null and must
//     outlive this service.
//  2. Every operation makes and releases its own UI Automation objects.

#include <chrono>
#include <memory>

#include "Services/Focus/FocusService.h"
#include "Services/TargetInteraction/TargetInteraction.h"
#include "platform/uia/Automation.h"

namespace murmurquill {

class WindowsTargetInteractionService final : public ITargetInteractionService {
 public:
  WindowsTargetInteractionService(UiaBudgets budgets, WindowsFocusService* focusService);
  explicit WindowsTargetInteractionService(UiaBudgets budgets);

  std::unique_ptr<IBoundDictationField> bindDictationField(const TargetSnapshot& snapshot) override;
  std::optional<std::uint64_t> currentActivityGeneration() override;
  TargetSnapshot resolveDeliveryTarget(const SessionId& sessionId, bool probeElement) override;
  std::optional<FocusedSelection> captureFocusedSelection(const CancelPredicate& cancel,
                                                          const std::optional<FocusedSelection>& expected) override;
  TargetValidation validateForegroundTarget(const SessionId& sessionId) override;
  std::optional<std::string> unreachableUntilRestarted(const TargetSnapshot& snapshot) override;
  PasteReport dispatchDeliveryPaste(const TargetSnapshot& snapshot, const CancelPredicate& cancel,
                                    const std::optional<FocusedSelection>& expected,
                                    const BeforeDispatchPredicate& beforeDispatch, bool checkFormatContext) override;
  TargetValidation validateTarget(const TargetSnapshot& snapshot) override;
  std::optional<EditSelection> captureEditSelection(const TargetSnapshot& snapshot,
                                                    const CancelPredicate& cancel) override;
  std::optional<InsertionBaseline> captureInsertionBaseline(const TargetSnapshot& snapshot, bool editMode,
                                                            std::optional<InsertionBaseline>* bounded) override;
  ReadbackObservation verifyEdit(const TargetSnapshot& snapshot, const InsertionBaseline& baseline,
                                 std::u16string_view replacement) override;
  std::optional<TargetSnapshot> revalidateEditSelection(const TargetSnapshot& snapshot, const EditSelection& selection,
                                                        const CancelPredicate& cancel) override;
  DispatchOutcome dispatchPaste(const TargetSnapshot& snapshot, const CancelPredicate& cancel, PasteKind kind,
                                const BeforeDispatchPredicate& beforeDispatch) override;
  bool sendEditCopy(const TargetSnapshot& snapshot, const CancelPredicate& cancel) override;
  DispatchOutcome sendEditDelete(const TargetSnapshot& snapshot, const CancelPredicate& cancel) override;
  bool sendEditUndo(const TargetSnapshot& snapshot, const CancelPredicate& cancel) override;

 private:
  DispatchOutcome pasteIntoTarget(const TargetSnapshot& snapshot, const CancelPredicate& cancel, PasteKind kind,
                                  PasteReport* report, const std::optional<FocusedSelection>& expected,
                                  const BeforeDispatchPredicate& beforeDispatch, bool checkFormatContext,
                                  std::optional<WindowHandle> retryHint);

  const UiaBudgets budgets_;
  WindowsFocusService* const focusService_;
};

// The selected text of a field and where it lies (UTF-16 units), read whole or not at all.
struct SelectionRead {
  std::u16string text;
  std::uint64_t start = 0;
  std::uint64_t length = 0;
};

// The single selection of `element`'s text, at most 262144 units and not empty, with its offset in
// the field measured in bounded steps; nothing when the caller gives up or the deadline passes.
std::optional<SelectionRead> readSelectionWithOffset(const platform::uia::Element& element,
                                                     const CancelPredicate& cancel,
                                                     std::chrono::steady_clock::time_point deadline);

// The service the composition root makes: service budgets and the given focus service.
std::unique_ptr<WindowsTargetInteractionService> makeWindowsTargetInteractionService(WindowsFocusService* focusService);

// Marked key input: Control down, key down, key up, Control up (or the key alone), each carrying
// the application's own input marker; after a short send the keys are released unmarked.
DispatchOutcome sendKeyChord(std::uint16_t key, bool withControl, const CancelPredicate& cancel);

// True when `actual` shows the baseline with its selection replaced by `replacement` (line breaks
// compared by form), including the rule for a field that was blank.
bool matchesRequestedEdit(const InsertionBaseline& baseline, std::u16string_view replacement,
                          std::u16string_view actual);

}  // namespace murmurquill
