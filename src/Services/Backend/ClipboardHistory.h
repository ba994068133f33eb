#pragma once
// The clipboard-history side of the backend client: the records it hands to the clipboard-sync
// runtime, the clipboard settings page and the desktop widget, and the interface they call.
//
// Contract
// 1. Every operation except `setClipboardSyncEnabled` only queues a request and returns; its
//    callback is completed once, on the client's worker thread, in queue order.
// 2. `setClipboardSyncEnabled` runs on the caller's thread: it records a change of the switch on
//    this device (the backend learns of it later) and answers false, without throwing, when the
//    change could not be stored on disk; the change is still held in memory then.
// 3. Clipboard texts never reach a log line, a diagnostic or an analytics property.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Services/Backend/SettingsResultCallback.h"
#include "Services/Clipboard/ClipboardTransfer.h"

namespace murmurquill {

// One row of the clipboard history: a cloud clip, a clip known only on this device, or a pinned
// phrase.
struct ClipboardHistoryEntry {
  std::string id;        // 36 characters; clip id, pinned phrase id or local key
  std::u16string text;   // empty for images
  std::string platform;  // "windows" for own captures; empty for pinned phrases
  std::string at;        // capture time of clips, creation time of pinned phrases
  bool image = false;
  bool pinned = false;
  std::int64_t version = 0;  // of a pinned phrase
  std::int64_t cloudId = 0;  // the backend's numeric id of a cloud clip
  std::string deviceId;
  std::string receivedAt;
  std::string mime;
  bool replay = false;
  bool supersededByCloud = false;  // a local image a cloud clip stands for; presentations skip it

  friend bool operator==(const ClipboardHistoryEntry&, const ClipboardHistoryEntry&) = default;
};

struct ClipboardHistorySnapshot {
  bool enabled = false;
  bool dataSyncEnabled = false;
  std::int64_t revision = 0;
  std::vector<ClipboardHistoryEntry> entries;  // presentation order, pinned phrases first
  std::string deviceId;
  std::string serverTime;
  bool introSeen = false;
  bool notificationsMuted = false;
  bool awaitingServerDisable = false;
  std::uint64_t sequence = 0;       // grows with every snapshot the client hands out
  std::uint64_t generation = 0;     // the policy generation it belongs to
  bool servedAfterFailure = false;  // the cached snapshot, handed out after a failed write
  bool pinListFresh = false;
  bool offline = false;  // built from the last confirmed policy without the backend
  bool policyPending = false;
  std::vector<ClipboardHistoryEntry> setAsideEntries;  // kept aside while history is off
  std::int64_t undoDeadline = 0;                       // ms since 1970 until which the latest deletion can be undone

  friend bool operator==(const ClipboardHistorySnapshot&, const ClipboardHistorySnapshot&) = default;

  // The list order every clipboard surface shows: the pinned entries, then at most 20 unpinned
  // ones that repeat no shown text or image id.
  std::vector<ClipboardHistoryEntry> orderedEntries() const;
};

// A change of the history switch asked for by the settings page, based on the backend revision
// the page showed; without userChange the request only refreshes.
struct ClipboardPolicyChange {
  bool enabled = false;
  std::int64_t basedOnRevision = 0;
  bool userChange = false;
};

enum class ClipboardHistoryAction : std::int32_t { Edit = 0, Pin = 1, Unpin = 2, Delete = 3, Restore = 4 };

enum class ClipboardUploadResult : std::int32_t { Uploaded = 0, Discarded = 1, RetryLater = 2 };

using ClipboardSnapshotCallback = ISettingsResultCallback<std::optional<ClipboardHistorySnapshot>>;
using ClipboardImageCallback = ISettingsResultCallback<std::string>;
using ClipboardUploadCallback = ISettingsResultCallback<ClipboardUploadResult>;
using ClipboardOutboxCallback = ISettingsResultCallback<std::vector<ClipboardTransfer>>;

// A clipboard poll that goes on by itself while its answers bring nothing to act on: after each
// answer the caller keeps (`answered` true), the client polls again a fixed interval after that
// poll began, from its own transfer thread, so that nobody else wakes for a poll at rest.
// Every call may come from any thread, one at a time.
class IClipboardPollRepeat {
 public:
  virtual ~IClipboardPollRepeat() = default;
  // A poll of the repetition begins; false: none is sent and the repetition is over.
  virtual bool beginning() = 0;
  // The answer of the poll that began last. `willRepeat` says whether the client can poll again
  // by itself; true back asks it to. False ends the repetition with this answer.
  virtual bool answered(std::optional<ClipboardHistorySnapshot> result, bool willRepeat) = 0;
  // The repetition ended without the answer of a poll that began (the client could not go on).
  virtual void ended() = 0;
};

class IClipboardHistoryService {
 public:
  virtual ~IClipboardHistoryService() = default;
  virtual bool setClipboardSyncEnabled(bool enabled, std::int64_t reversalRevision) = 0;
  virtual void updateClipboardSettings(ClipboardPolicyChange change,
                                       std::unique_ptr<ClipboardSnapshotCallback> callback) = 0;
  virtual void savePinnedPhrase(ClipboardHistoryEntry entry, std::u16string text,
                                std::unique_ptr<ClipboardSnapshotCallback> callback) = 0;
  virtual void readPinnedImage(ClipboardHistoryEntry entry, std::unique_ptr<ClipboardImageCallback> callback) = 0;
  // `expectedRevision` is the revision of the snapshot the caller showed.
  virtual void applyClipboardAction(ClipboardHistoryAction action, ClipboardHistoryEntry entry,
                                    std::int64_t expectedRevision,
                                    std::unique_ptr<ClipboardSnapshotCallback> callback) = 0;
};

}  // namespace murmurquill
