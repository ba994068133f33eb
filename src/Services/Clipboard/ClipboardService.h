#pragma once
// The clipboard around a paste: capture of the user's whole clipboard, staging of a text for one
// paste (offered for delayed rendering by a hidden owner window, so that the request of the target
// application is seen), restore under the sequence-number rule, reading what a target application
// copied, and copying on the user's behalf.
//
// Contract:
//  1. The owner window lives on a thread of the service's own that only answers the clipboard's
//     notices (render requests, clipboard destruction): a paste into another application waits
//     for its render, so it must not wait behind whatever the constructing thread (the UI thread)
//     is busy with. The change handler's timer is a window of the constructing thread, which must
//     dispatch its message queue for as long as the service lives. Destruction may run on any
//     thread.
//  2. The clipboard is written (restore, stage) only while its sequence number equals the one the
//     caller last observed, so content placed by the user or another application in between is
//     never overwritten. copyText alone writes without that check (the user's explicit copy).
//  3. Failures are results (nothing / false); the diagnostic lines of capture and render go
//     through writeRecordingDiagnostic.
//  4. Operations serialize on one lock held while the clipboard is open; the owner window's
//     procedure never takes it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Services/Clipboard/ClipboardTransfer.h"

namespace murmurquill {

class ClipboardPayload {
 public:
  virtual ~ClipboardPayload() = default;
};

struct ClipboardSnapshot {
  std::uint32_t sequenceNumber = 0;
  std::shared_ptr<const ClipboardPayload> payload;
  bool wasEmpty = false;
};

struct ClipboardStageReceipt {
  std::uint32_t sequenceNumber = 0;
  std::uint64_t ownershipToken = 0;
};

struct CopiedClipboardText {
  std::uint32_t sequenceNumber = 0;
  std::optional<std::u16string> text;
  std::optional<bool> selectionCopy;
  std::uint32_t ownerProcessId = 0;
};

class IClipboardService {
 public:
  virtual ~IClipboardService() = default;
  virtual bool initialize() = 0;
  virtual void shutdown() = 0;
  virtual std::optional<ClipboardSnapshot> capture() = 0;
  virtual std::optional<CopiedClipboardText> readCopiedText(std::uint32_t knownSequenceNumber) = 0;
  virtual bool restore(const ClipboardSnapshot& snapshot, std::uint32_t expectedSequenceNumber) = 0;
  virtual std::optional<ClipboardStageReceipt> stageText(const ClipboardSnapshot& basis, std::u16string_view text,
                                                         bool renderNow) = 0;
  // Stages as stageText does, for a paste into the windows of process `processId` (0: whichever
  // application asks). Until notePasteSent for the staging, a request of another process that can
  // be told is declined and the text stays offered: nothing asked before the paste input went out
  // is the paste's (a clipboard manager reads every new content at once), and rendering for it
  // would hide the target's own request. Afterwards such a request is answered, and never counted
  // by wasTextRequested, so a target whose process cannot be matched still gets its text.
  virtual std::optional<ClipboardStageReceipt> stageTextFor(const ClipboardSnapshot& basis, std::u16string_view text,
                                                            bool renderNow, std::uint32_t processId) = 0;
  // The paste input of this staging is about to go out.
  virtual void notePasteSent(const ClipboardStageReceipt& receipt) = 0;
  virtual bool wasTextRequested(const ClipboardStageReceipt& receipt, std::chrono::steady_clock::time_point since) = 0;
  // Whether this staging's text was handed, after its paste input went out, to another process
  // that is not the target (a clipboard manager reading at once). The clipboard then holds the
  // text itself, so the target's own read, if it came, asked nothing of us: its request cannot be
  // seen either way.
  virtual bool wasTextTakenUncounted(const ClipboardStageReceipt& receipt) = 0;
  virtual bool holdsStagedText(const ClipboardStageReceipt& receipt) = 0;
  virtual bool restoreIfStaged(const ClipboardSnapshot& snapshot, const ClipboardStageReceipt& receipt) = 0;
  virtual bool copyText(std::u16string_view text) = 0;
};

class WindowsClipboardService final : public IClipboardService {
 public:
  WindowsClipboardService();
  ~WindowsClipboardService() override;
  WindowsClipboardService(const WindowsClipboardService&) = delete;
  WindowsClipboardService& operator=(const WindowsClipboardService&) = delete;

  bool initialize() override;
  void shutdown() override;
  std::optional<ClipboardSnapshot> capture() override;
  std::optional<CopiedClipboardText> readCopiedText(std::uint32_t knownSequenceNumber) override;
  bool restore(const ClipboardSnapshot& snapshot, std::uint32_t expectedSequenceNumber) override;
  std::optional<ClipboardStageReceipt> stageText(const ClipboardSnapshot& basis, std::u16string_view text,
                                                 bool renderNow) override;
  std::optional<ClipboardStageReceipt> stageTextFor(const ClipboardSnapshot& basis, std::u16string_view text,
                                                    bool renderNow, std::uint32_t processId) override;
  void notePasteSent(const ClipboardStageReceipt& receipt) override;
  bool wasTextRequested(const ClipboardStageReceipt& receipt, std::chrono::steady_clock::time_point since) override;
  bool wasTextTakenUncounted(const ClipboardStageReceipt& receipt) override;
  bool holdsStagedText(const ClipboardStageReceipt& receipt) override;
  bool restoreIfStaged(const ClipboardSnapshot& snapshot, const ClipboardStageReceipt& receipt) override;
  bool copyText(std::u16string_view text) override;

  // For the clipboard-history sync, which may call these on the owner window's thread: there they
  // never wait for the service's lock (a busy service answers nothing / false, to be tried again).
  // The current clipboard as a transfer for the history when it changed since `lastSequenceNumber`
  // (updated in place once a new clipboard state was read); nothing for files, excluded content,
  // codes of 4 to 8 digits, addresses carrying a password and the service's own content. A text or
  // link comes back at once; a picture later, through `pending` (the result here is then nothing),
  // and nothing is done while `pending` still holds a result the caller has not taken.
  std::optional<ClipboardTransfer> captureForSync(std::uint32_t& lastSequenceNumber,
                                                  std::future<std::optional<ClipboardTransfer>>& pending);
  // Writes `text` only while the clipboard's sequence number is still `expectedSequenceNumber`.
  bool writeText(std::uint32_t expectedSequenceNumber, std::u16string_view text);
  // Decodes a PNG or JPEG file of 1 to 10,000,000 bytes and writes it as a top-down 32-bit CF_DIB,
  // under the same sequence rule; false (clipboard untouched) for a bad size or image.
  bool writeImage(std::uint32_t expectedSequenceNumber, std::string_view image);
  // Runs `handler` on the owner window's thread after each change of the clipboard, when the
  // deadline `scheduleChangeHandler` set falls due, and when a `changeHandlerWaker` is called; an
  // empty handler stops all three. Nothing runs while none of them happens. Call on the owner
  // window's thread.
  void setChangeHandler(std::function<void()> handler);
  // Runs the handler once, `delay` from now (at least 10 ms) on the platform clock; a later call
  // replaces the deadline. Owner window's thread only.
  void scheduleChangeHandler(std::chrono::milliseconds delay);
  // A function, callable on any thread and after the service is gone, that has the owner window's
  // thread run the handler soon. Wakes that come together run it once.
  std::function<void()> changeHandlerWaker();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace murmurquill
