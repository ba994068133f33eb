#pragma once
// The backend client's local clipboard state for one account: the state document
// "preferences.json", the image cache ("<id>.image"), the outbox content files (named by the clip
// id) and the local part of the clipboard history. Internal to the backend client; it holds the
// JSON document by value, so only the client's sources include it.
//
// Contract
// 1. Everything except `holdPendingPolicy` and the pending-policy accessors runs on the client's
//    worker thread. The store lock keeps the load, every save and the pending policy apart from
//    `holdPendingPolicy`, which the switch of the settings page calls on its own thread.
// 2. Without a directory the store is inactive: nothing touches the disk and the state lives in
//    memory for the life of the client.
// 3. The document is read from disk once; from then on the in-memory document is the truth and
//    every change is written back by `save` (compact, keys sorted, unknown members kept).
// 4. A document that cannot be parsed is set aside as "preferences.unreadable.json" (its content
//    never reaches a log) and the store starts again from an empty document with a new device id,
//    so clipboard history recovers without the user removing files.
// 5. Ids name files only after `isClipboardId`; a text that fails the check never reaches a path.
// 6. One malformed record does not stop a pass: a cloud summary without a boolean "image", and a
//    local record without "image" or (for text) "text", are dropped when met.
// 7. Clipboard texts never reach a log line or a diagnostic.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "Services/Backend/ClipboardHistory.h"

namespace murmurquill {

// 36 characters, "-" at 8, 13, 18 and 23 and nowhere else, hexadecimal digits of either case.
bool isClipboardId(std::string_view text) noexcept;

// "%FT%T%Ez" with a trailing "Z" read as "+00:00", as microseconds since 1970. Throws
// std::runtime_error("Invalid clipboard timestamp") for anything else.
std::int64_t parseClipboardTimestamp(std::string_view text);

// Milliseconds since 1970 from the platform clock.
std::int64_t clipboardNowMilliseconds();

using ClipboardDigest = std::array<std::uint8_t, 32>;

class ClipboardStore {
 public:
  // Whether a Restore of the deletion of `id` (its record's "revision" and "due") waits in the
  // client's queue. Called without the store lock.
  using QueuedRestoreCheck = std::function<bool(const std::string& id, std::int64_t revision, std::int64_t due)>;

  ClipboardStore(std::filesystem::path directory, QueuedRestoreCheck queuedRestore);

  bool active() const noexcept { return !directory_.empty(); }
  const std::filesystem::path& directory() const noexcept { return directory_; }
  nlohmann::json& document() noexcept { return document_; }

  // Loads the document once and makes sure it has a device id, then sweeps stray outbox files
  // while the repair flag is set. Throws the file system error of a folder that cannot be made.
  void load();
  // Writes the document, with the pending policy held in memory folded in. Throws
  // "Account settings save failed"; the in-memory document keeps the change.
  void save();

  // --- the pending policy held in memory (any thread) -----------------------------------------
  // Holds `policy` as the pending policy and writes it into "preferences.json" on disk; false when
  // the folder, the file or the write failed (the policy stays held in memory).
  // Every call raises the local change counter first, under the same lock.
  bool holdPendingPolicy(const nlohmann::json& policy);
  std::optional<nlohmann::json> takePendingPolicy();
  void dropPendingPolicy();
  bool holdsPendingPolicy();
  std::uint64_t localChangeCounter();
  // Drops the pending policy held in memory unless the counter moved on from `counter` (a later
  // change on this device wins); false when it moved.
  bool dropPendingPolicyUnlessChangedSince(std::uint64_t counter);

  // --- images -------------------------------------------------------------------------------
  // Writes the image through "image.tmp"; a failed write or move leaves no file and no error.
  void writeImage(const std::string& id, std::string_view bytes);
  std::optional<ClipboardDigest> imageDigest(const std::string& id);
  // Deletes "<id>.image" files that no local, cloud or pinned record names.
  void sweepOrphanImages();

  // --- lists --------------------------------------------------------------------------------
  // Applies deletions whose undo time has passed to the local lists; drops the record one day
  // after "due". Pinned deletions and those with a queued Restore are left alone.
  void expireDeletions(std::int64_t nowMs);
  bool restoreQueued(const std::string& id, std::int64_t revision, std::int64_t due) const {
    return queuedRestore_ && queuedRestore_(id, revision, due);
  }
  void markCloudActionApplied(const std::string& cloudClipId);
  // Adds the local entries (and, without cachePins, the cached pins) to `snapshot`, records its
  // pinned entries as the cached pins (with cachePins), matches, prunes and orders the entries.
  void appendLocalEntries(ClipboardHistorySnapshot& snapshot, bool cachePins, std::int64_t referenceTicks);
  void matchLocalImagesToCloud(ClipboardHistorySnapshot& snapshot);
  // Copies the previous pass's cloud clips into the local list.
  void mergeLastRecent();
  void removeOutboxEntry(const std::string& clipId);
  void sweepOrphanFiles();
  // Records a captured clip in the local list and prunes it.
  void rememberRecentCapture(const ClipboardTransfer& transfer);
  // Prunes `recent` (an object) as of `nowTicks` (100 ns since 1970); returns the removed keys.
  std::set<std::string> pruneRecent(nlohmann::json& recent, std::int64_t nowTicks);
  // Removes outbox clips of another revision, older than 24 hours or captured before the
  // data-sync resume time, and all but the newest `keep` of the rest, with their files.
  void pruneOutbox(std::int64_t revision, std::int64_t nowTicks, std::size_t keep);
  // Sets "notifications_muted" (muted) or "intro_seen"; errors are swallowed.
  void setNoticeFlag(bool muted);

  void setDataSyncResumedAt(std::optional<std::int64_t> microseconds) { dataSyncResumedAt_ = microseconds; }
  std::optional<std::int64_t> dataSyncResumedAt() const noexcept { return dataSyncResumedAt_; }
  bool repairPending() const noexcept { return repair_; }
  void requestRepair() noexcept { repair_ = true; }

  // The text content cache of cloud clips, replaced after each synchronised refresh.
  std::unordered_map<std::string, std::string>& textCache() noexcept { return textCache_; }

 private:
  void saveLocked();
  void setAsideUnreadableDocument();
  bool removeClipFile(const std::string& clipId);
  nlohmann::json& localRecent();

  const std::filesystem::path directory_;
  const QueuedRestoreCheck queuedRestore_;
  std::mutex lock_;  // the load, every save and the pending policy
  nlohmann::json document_ = nlohmann::json::object();
  std::optional<nlohmann::json> pendingPolicy_;
  std::uint64_t changeCounter_ = 0;
  bool loaded_ = false;
  bool repair_ = true;  // the first load sweeps
  std::unordered_map<std::string, ClipboardDigest> digests_;
  std::unordered_map<std::string, std::string> textCache_;
  std::optional<std::int64_t> dataSyncResumedAt_;
};

}  // namespace murmurquill
