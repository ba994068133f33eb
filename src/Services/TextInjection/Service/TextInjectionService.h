#pragma once
// The text injection service: puts text into the focused field of another application on behalf of
// the dictation controller (deliveries of finished transcripts, voice edits and their undo, the
// selection of an edit session, copies on the user's request), one request at a time on a worker
// thread it owns, and publishes what it wrote to text mutation observers.
//
// Contract (beyond the interfaces' own):
//  1. Construction starts the worker; when the thread cannot start, the system error propagates
//     and no service exists. The worker initialises the clipboard service once; without a clipboard
//     owner window every request gets its no-clipboard completion.
//  2. Destruction refuses new requests, lets the worker drain the queue (deliveries still queued end
//     without a report, copies answer false), joins it, then closes the observer lists. It returns
//     only after the worker ended, so no callback comes later.
//  3. The clipboard and target interaction services are not owned and must outlive the service.
//  4. `busy` is read under the service's lock: true while the worker processes a request, so that
//     a clipboard-sync reader leaves the clipboard alone during a delivery.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "Services/TargetInteraction/TargetInteraction.h"
#include "Services/TextInjection/Service/TextInjectionInterfaces.h"

namespace murmurquill {

class IClipboardService;

// How the service waits on its condition variable until a point of the platform's steady clock.
// Empty: a plain timed wait. Tests on manual time pass one that moves their clock instead.
using TextInjectionWait = std::function<void(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                                             std::chrono::steady_clock::time_point deadline)>;

class TextInjectionService final : public ITextInjectionService,
                                   public IEditApplicationService,
                                   public ITextMutationSource {
 public:
  TextInjectionService(IClipboardService& clipboard, ITargetInteractionService& targets, TextInjectionTiming timing,
                       TextInjectionWait wait = {});
  ~TextInjectionService() override;
  TextInjectionService(const TextInjectionService&) = delete;
  TextInjectionService& operator=(const TextInjectionService&) = delete;

  // ITextInjectionService
  void deliver(DeliveryRequest request, std::unique_ptr<ITextDeliveryCallback> callback) override;
  void copyTextToClipboard(std::u16string text, std::unique_ptr<IClipboardCopyCallback> callback) override;
  void cancelPendingWork(const SessionId& sessionId) override;
  void abortPendingWork(const SessionId& sessionId) override;

  // IEditApplicationService
  std::optional<EditSelection> captureSelection(const TargetSnapshot& target) override;
  ObserverConnection addObserver(const std::weak_ptr<IEditUndoAvailabilityObserver>& observer) override;
  void applyEdit(EditPlan plan, std::unique_ptr<IEditApplyCallback> callback) override;
  void undoEdit(EditUndoRecord record, std::unique_ptr<IEditUndoCallback> callback) override;

  // ITextMutationSource
  ObserverConnection addObserver(const std::weak_ptr<ITextMutationObserver>& observer) override;

  // True while the worker processes a request.
  bool busy() const;

  struct Impl;

  // Whether a worker thread runs now (tests and diagnostics): only while something is queued or
  // an applied edit may still be undone.
  bool hasWorkerThread() const;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace murmurquill
