#pragma once
// The clipboard requests of the backend client's queue. Each owns its callback; destroying an
// unperformed request destroys the callback uncalled. Internal to the backend client.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Services/Backend/ClipboardHistory.h"

namespace murmurquill {

struct ClipboardPollReads;

struct ClipboardPolicyRequest {
  ClipboardPolicyChange change;  // without userChange only a refresh
  std::unique_ptr<ClipboardSnapshotCallback> callback;
  std::uint64_t changeCounter = 0;  // the local change counter when queued
  bool background = false;          // the clipboard-sync runtime's periodic refresh
  // A background pass whose reads were sent ahead and brought news: the pass goes on with them.
  std::shared_ptr<ClipboardPollReads> reads;
};
struct PinnedImageRequest {
  ClipboardHistoryEntry entry;
  std::unique_ptr<ClipboardImageCallback> callback;
};
struct ClipboardActionRequest {
  ClipboardHistoryAction action = ClipboardHistoryAction::Edit;
  ClipboardHistoryEntry entry;
  std::int64_t expectedRevision = 0;
  std::unique_ptr<ClipboardSnapshotCallback> callback;
  std::uint64_t generation = 0;  // of the policy when queued, 0 without one
  std::int64_t requestedAtMs = 0;
};
struct ClipUploadRequest {
  ClipboardTransfer transfer;
  std::function<bool()> stillWanted;
  std::unique_ptr<ClipboardUploadCallback> callback;
};
struct ClipboardNoticeRequest {
  bool muted = false;  // true: notifications muted; false: introduction seen
};
struct ClipQueueRequest {
  ClipboardTransfer transfer;
  bool syncActive = true;  // when queued; true without a policy
};
struct OutboxReadRequest {
  std::int64_t revision = 0;
  std::unique_ptr<ClipboardOutboxCallback> callback;
};
struct PinnedPhraseRequest {
  ClipboardHistoryEntry entry;
  std::u16string text;
  std::unique_ptr<ClipboardSnapshotCallback> callback;
  std::uint64_t generation = 0;
};

// Completes `callback` once with `result`; a callback that throws does not reach the worker.
template <typename Callback, typename Result>
void completeClipboardCallback(std::unique_ptr<Callback>& callback, Result result) noexcept {
  if (!callback) return;
  try {
    callback->onResult(std::move(result));
  } catch (...) {
    // A receiver that throws must not break the side that answers it; the callback is still released.
  }
  callback.reset();
}

}  // namespace murmurquill
