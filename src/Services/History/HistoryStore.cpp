/*
 * Keeps the history in memory over a database, readable from any thread. Writes are posted to a
 * serial executor, where Impl commits to the database, updates the list, publishes the change and
 * answers the callback; a cancellation instead shows in memory first and is retried until it
 * commits. Each publication also runs the retention pass and sorts the list, so positions do not
 * survive it. The mutex guards the list and the pending maps, and is released before observers or
 * callbacks run, because they may read the store.
 */
#include "Services/History/HistoryStore.h"

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <stop_token>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Threading/ObserverList.h"
#include "Services/Foundation/Threading/PooledDeadlineTimer.h"
#include "Services/Foundation/Threading/WeakMemberWorkItem.h"
#include "Services/History/HistoryDatabase.h"
#include "Services/History/HistoryHeldEntries.h"
#include "platform/core/Clock.h"

namespace murmurquill {
namespace {

// The backend's answer to a pushed retry text is not waited for.
class IgnoredMutationCallback final : public IHistoryMutationCallback {
 public:
  void onHistoryMutation(HistoryMutationResult) override {}
};

// Moves the callback out before calling it, so the caller's pointer is empty afterwards and a
// second call through it does nothing. Null means that nobody waits for the result.
void callBack(std::unique_ptr<IHistoryMutationCallback>& callback, HistoryMutationResult result) {
  if (!callback) return;
  auto owned = std::move(callback);
  owned->onHistoryMutation(std::move(result));
}

}  // namespace

// The state behind the store, kept in a shared pointer of its own. Posted work and backend
// callbacks hold weak pointers to it, so work that is merely waiting does not keep a released
// store alive. The executor, the recordings and the backend are plain references and must outlive
// it.
struct HistoryStore::Impl : std::enable_shared_from_this<HistoryStore::Impl> {
  Impl(ISerialExecutor& executor, std::filesystem::path path, std::string scope, IHistoryRecordings& recordings,
       IHistoryMutationService& backend, AudioRetentionPolicy policy)
      : executor(executor),
        path(std::move(path)),
        database(std::move(scope)),
        recordings(recordings),
        backend(backend),
        policy(policy) {}

  ISerialExecutor& executor;
  const std::filesystem::path path;
  HistoryDatabase database;  // executor thread only
  IHistoryRecordings& recordings;
  IHistoryMutationService& backend;
  const AudioRetentionPolicy policy;
  // Set only after every step of openAndLoad has succeeded. While it is false the retention pass
  // does nothing, so no recording expires against a list that was never filled.
  bool loaded = false;  // executor thread only

  mutable std::mutex mutex;
  HeldHistoryEntries list;
  // The newest usable text whose write failed. It is not in the list, yet latestText starts from
  // it, so a dictation can still be offered when the database refuses it. Only one entry is held.
  std::optional<HistoryItem> retained;
  // Server ids and metadata that arrived before their dictation was saved, by audio id. saveLocked
  // works them into the entry and drops them once it is committed; a discard drops them too.
  std::unordered_map<std::string, std::int64_t> pendingServerIds;
  std::unordered_map<std::string, HistoryMetadata> pendingMetadata;
  // Cancellations that the database has not confirmed. A key leaves the set only after its commit,
  // which is tried in each retention pass and before a save under the same key.
  std::unordered_set<std::string> pendingCancellations;
  // Backend ids with a delete sent and not yet answered, so that repeated calls of
  // sendPendingServerDeletes do not send the same one twice.
  std::unordered_set<std::int64_t> deletesInFlight;  // executor thread only

  ObserverList<IHistoryStoreObserver> observers;

  // ---- lookups (mutex held) ----

  static constexpr std::size_t none = HeldHistoryEntries::npos;

  // The entry a save replaces: nothing, one entry, or a conflict (two lookups disagree).
  struct SaveMatch {
    bool conflict = false;
    std::size_t match = none;
    bool found = false;
  };
  // Looks by server id, audio id and id in turn; every hit must be the same position. If the
  // server id finds position 2 and the audio id position 5, replacing either would leave two
  // entries sharing an identity, so the caller has to refuse the write. The position holds only
  // while the mutex is held and the list keeps its order.
  SaveMatch matchForSave(const HistoryItem& entry) const {
    SaveMatch result;
    auto consider = [&](std::size_t at) {
      if (at == none) return;
      if (result.found && result.match != at) result.conflict = true;
      result.match = at;
      result.found = true;
    };
    // An id of 0 or less names no backend entry, so it never matches an entry without one.
    if (entry.serverEntryId) consider(list.findByServerId(*entry.serverEntryId));
    if (entry.audioId) consider(list.findByAudioId(*entry.audioId));
    if (!entry.id.empty()) consider(list.findById(entry.id));
    return result;
  }
  // The entries whose id or audio id is `key`.
  bool namedBy(std::size_t at, const std::string& key) const {
    const auto& audioId = list.audioId(at);
    return list.id(at) == key || (audioId && *audioId == key);
  }

  // ---- the retained entry (mutex held) ----

  void keepRetained(const HistoryItem& entry, bool committed) {
    if (retained && (retained->id == entry.id || sameAudioEntry(*retained, entry.id))) retained.reset();
    if (committed) return;
    if (!historyUsableText(entry)) return;
    if (database.isTombstonedLenient(entry)) return;
    // On equal times the later write wins: with 500 retained, another entry at 500 replaces it and
    // one at 499 does not.
    if (!retained || historyTextTimeUs(entry) >= historyTextTimeUs(*retained)) retained = entry;
  }
  static bool sameAudioEntry(const HistoryItem& item, const std::string& key) {
    return item.audioId && *item.audioId == key;
  }
  void dropRetained(const std::string& key) {
    if (retained && (retained->id == key || sameAudioEntry(*retained, key))) retained.reset();
  }

  // Commits a cancellation and shows it on the entries in memory, which may have been loaded
  // before the commit.
  bool commitCancellation(const std::string& audioId) {
    // Nothing in memory changes when the commit fails, and the caller keeps the key pending.
    if (!database.commitCancellation(audioId)) return false;
    applyCancelledTo(audioId);
    return true;
  }
  // Goes through the whole list instead of stopping at the first hit, because the key may be the
  // id of one entry and the audio id of another.
  void applyCancelledTo(const std::string& key) {
    for (std::size_t at = 0; at < list.size(); ++at) {
      if (!namedBy(at, key)) continue;
      HistoryItem e = list.at(at);
      applyCancelled(e);
      list.set(at, e);
    }
  }
  static void applyCancelled(HistoryItem& e) {
    e.transcriptionStatus = HistoryTranscriptionStatus::cancelled;
    e.status = "failed";
    e.transcriptionError = std::string(historyWords::userCancelled);
    e.transcriptionErrorKey = std::string(historyWords::userCancelled);
  }

  // ---- open and load ----

  // What the connection cached for a piece of work goes once it is done (see HistoryDatabase).
  struct ReleasesCachedPages {
    HistoryDatabase& database;
    ~ReleasesCachedPages() { database.releaseCachedPages(); }
  };

  void openAndLoad() {
    // As a scope guard this also covers the early returns below. Each of them leaves `loaded`
    // false and the list empty.
    const ReleasesCachedPages release{database};
    if (database.open(path) != HistoryDatabaseOpenResult::ready) return;
    auto loadedEntries = database.loadEntries();
    if (!loadedEntries) return;
    // Collects the artifact ids that are already accounted for by an entry, a recording row or a
    // cancellation. A file outside this set belongs to a dictation that never got a row, and gets
    // one below. Without the rows and cancellations, a deleted or cancelled dictation whose file
    // still exists would come back as a new entry.
    std::unordered_set<std::string> known;
    for (auto& e : *loadedEntries) {
      e.audioAvailable = e.recordingArtifactId && recordings.exists(*e.recordingArtifactId);
      if (e.recordingArtifactId) known.insert(*e.recordingArtifactId);
    }
    const auto rows = database.loadRecordingRows();
    if (!rows) return;
    for (const auto& row : *rows) {
      known.insert(row.artifactId);
      // Finishes a discard that was cut short: the tombstone is committed before the file is
      // removed, so a process that ends in between leaves the file behind.
      if (row.deleted && row.discardedByUser) recordings.remove(row.artifactId);
    }
    const auto cancelled = database.loadCancelledAudioIds();
    if (!cancelled) return;
    known.insert(cancelled->begin(), cancelled->end());

    for (const auto& recording : recordings.listArtifacts()) {
      // The insert tests and marks in one step, so an id listed twice is recovered once.
      if (!known.insert(recording.artifactId).second) continue;
      HistoryItem row;
      row.id = recording.artifactId;
      row.audioId = recording.artifactId;
      row.recordingArtifactId = recording.artifactId;
      row.durationSeconds = recording.durationSeconds;
      row.status = "failed";
      row.source = "windows";
      row.audioAvailable = true;
      row.transcriptionStatus = HistoryTranscriptionStatus::pendingRetry;
      row.transcriptionError = std::string(historyWords::recordingInterrupted);
      // The time of the recovery, not of the recording, so recovered entries appear among the
      // newest.
      row.createdAt = platform::systemTimeUnixTicks();
      // Only a committed row is shown. If the write fails the file stays, and a later start can
      // find it again.
      if (database.upsert(row, HistoryRowKind::live)) loadedEntries->push_back(std::move(row));
    }
    {
      std::lock_guard lock(mutex);
      list.assign(*loadedEntries);
    }
    loadedEntries.reset();
    // Must come before the publication, whose retention pass returns at once while this is false.
    loaded = true;
    publish(HistoryUpdateReason::reloaded);
    // Takes up deletes that are still queued in the database, including those an earlier run could
    // not finish.
    sendPendingServerDeletes();
  }

  // ---- publication ----

  void publishReloaded() { publish(HistoryUpdateReason::reloaded); }

  // Tells the observers what changed; they read the list from the store when they need it, so no
  // copy of it is made here. `key` names the one entry changed (by id or audio id), else none.
  void publish(HistoryUpdateReason reason, const std::string& key = {}) {
    // Every write and the retention tick end here: the connection keeps no pages between them.
    const ReleasesCachedPages release{database};
    HistoryChange change;
    change.reason = reason;
    {
      std::lock_guard lock(mutex);
      // Runs before the sort and the lookup because it may commit a pending cancellation and
      // change an entry: the status reported below is the one after the pass. The lookup follows
      // the sort because sorting moves positions.
      runRetentionPassLocked();
      list.sortNewestFirst();
      if (!key.empty()) {
        // Stays the given key when the entry is no longer in the list, so a deletion still names
        // its entry, with no status.
        change.entryId = key;
        auto at = list.findById(key);
        if (at == none) at = list.findByAudioId(key);
        if (at != none) {
          change.entryId = list.id(at);
          change.status = list.transcriptionStatus(at);
        }
      }
    }
    // Called without the lock. An observer is expected to read the store, and entries() locks the
    // same mutex, which is not recursive.
    observers.notify(&IHistoryStoreObserver::onHistoryChanged, change);
  }

  // Commits waiting cancellations, lets the policy expire recordings, then refreshes the audio
  // flags of every entry that names a recording. It needs the mutex held and runs on the executor,
  // since it uses the database.
  void runRetentionPassLocked() {
    if (!database.hasConnection() || !loaded) return;
    // The iterator moves on through the result of erase or by increment, never both. A key whose
    // commit fails stays for the next pass.
    for (auto it = pendingCancellations.begin(); it != pendingCancellations.end();) {
      if (commitCancellation(*it)) {
        it = pendingCancellations.erase(it);
      } else {
        ++it;
      }
    }
    auto expired = database.expiredArtifacts();
    if (!expired) return;

    std::vector<AudioRetentionEntry> naming;
    for (std::size_t at = 0; at < list.size(); ++at) {
      // Entries without a recording are left out of the plan. The last value is true for any
      // status but completed: a pendingRetry entry gives true, a finished one false.
      if (const auto artifact = list.recordingArtifactId(at)) {
        naming.push_back({*artifact, list.createdAt(at),
                          list.transcriptionStatus(at) != HistoryTranscriptionStatus::completed});
      }
    }
    const AudioRetentionPlan plan =
        planAudioRetentionOf(naming, recordings.listRetentionEntries(), *expired, policy, platform::systemTimeUnixTicks());
    runAudioRetention(plan, policy, [&](const std::string& id) {
      return recordings.expire(id, [&](const std::string& committed) {
        // The expiry is recorded before the file is deleted, and a failed record vetoes the
        // deletion; otherwise a file could vanish with nothing to explain it. Adding the id to
        // `expired` lets the loop below see it without asking the database again.
        if (!database.recordExpiredArtifact(committed)) return false;
        expired->insert(committed);
        return true;
      });
    });
    for (std::size_t at = 0; at < list.size(); ++at) {
      const auto artifact = list.recordingArtifactId(at);
      if (!artifact) continue;
      const std::string artifactId(*artifact);
      const bool available = recordings.exists(artifactId);
      // An entry counts as expired only when the expiry is recorded and the file is gone. A
      // recorded one whose file is still present shows as available; a missing file without a
      // record sets neither flag.
      list.setAudioState(at, available, expired->count(artifactId) != 0 && !available);
    }
  }

  // ---- server deletes ----

  void sendPendingServerDeletes() {
    const auto pending = database.pendingServerDeletes();
    if (!pending) return;
    std::vector<std::int64_t> noted;
    for (const auto id : *pending) {
      // The insert fails for an id whose delete is still unanswered, so a queue of 7, 8 and 9 with
      // 8 in flight sends only 7 and 9.
      if (id > 0 && deletesInFlight.insert(id).second) noted.push_back(id);
    }
    for (const auto id : noted) backend.deleteEntry(id, std::make_unique<DeleteSyncCallback>(weak_from_this(), id));
  }

  class DeleteSyncCallback final : public IHistoryMutationCallback {
   public:
    DeleteSyncCallback(std::weak_ptr<Impl> store, std::int64_t serverEntryId)
        : store_(std::move(store)), serverEntryId_(serverEntryId) {}
    void onHistoryMutation(HistoryMutationResult result) override {
      const auto store = store_.lock();
      if (!store) return;
      // Only posts: the in-flight set and the database belong to the executor, and the backend
      // answers on its own thread.
      postWeakMember(store->executor, store_, &Impl::finishServerDelete, serverEntryId_, result.status);
    }

   private:
    std::weak_ptr<Impl> store_;
    std::int64_t serverEntryId_;
  };

  // The id leaves the in-flight set whatever the answer. notFound counts as done, because the
  // backend entry is gone either way. After any other status the delete stays queued, and the next
  // sendPendingServerDeletes sends it again.
  void finishServerDelete(std::int64_t serverEntryId, HistoryMutationStatus status) {
    deletesInFlight.erase(serverEntryId);
    if (status == HistoryMutationStatus::succeeded || status == HistoryMutationStatus::notFound) {
      database.markServerDeleteCompleted(serverEntryId);
    }
  }

  // ---- writes ----

  void save(HistoryItem entry, std::unique_ptr<IHistoryMutationCallback> callback) {
    // Asked before the mutex is taken, so readers do not wait for the recording check.
    entry.audioAvailable = entry.recordingArtifactId && recordings.exists(*entry.recordingArtifactId);
    bool committed = false;
    {
      std::lock_guard lock(mutex);
      committed = saveLocked(entry);
    }
    if (committed) publish(HistoryUpdateReason::saved, entry.id.empty() && entry.audioId ? *entry.audioId : entry.id);
    HistoryMutationResult result;
    if (committed) {
      // Reads the entry again after the publication, so the caller gets the audio flags that the
      // retention pass just refreshed.
      std::lock_guard lock(mutex);
      if (const auto at = list.findById(entry.id); at != none) result.entry = list.at(at);
    } else {
      result.status = HistoryMutationStatus::storeFailed;
    }
    callBack(callback, std::move(result));
  }

  // Applies what arrived early for this dictation, finds the entry to replace and writes the row;
  // the list changes only if that commit succeeds. `entry` is changed in place, so the caller sees
  // the final id and fields.
  bool saveLocked(HistoryItem& entry) {
    const std::string cancellationKey = entry.audioId ? *entry.audioId : entry.id;
    if (pendingCancellations.count(cancellationKey) != 0) {
      // The cancellation has to be in the database before a row for the same dictation is written.
      // If it cannot be committed, the save is refused and the key stays pending.
      if (!commitCancellation(cancellationKey)) return false;
      pendingCancellations.erase(cancellationKey);
    }
    if (entry.audioId) {
      if (const auto it = pendingServerIds.find(*entry.audioId); it != pendingServerIds.end()) {
        // Replaces any server id the caller passed. The waiting metadata below likewise wins over
        // the entry's own value for the same key.
        entry.serverEntryId = it->second;
      }
      if (const auto it = pendingMetadata.find(*entry.audioId); it != pendingMetadata.end()) {
        for (const auto& [key, value] : it->second) entry.metadata[key] = value;
      }
    }
    const SaveMatch match = matchForSave(entry);
    if (match.conflict) return false;
    bool committed = false;
    if (!match.found) {
      committed = database.upsert(entry, HistoryRowKind::live);
      if (committed) list.push_back(entry);
    } else {
      // A copy, needed after the list has changed. The stored entry keeps its identity and its
      // place in the order: if "a" created at 100 is saved again as "b" created at 200 with the
      // same audio id, the row stays "a" at 100. A known server id is kept when the new version
      // has none.
      const HistoryItem previous = list.at(match.match);
      entry.id = previous.id;
      entry.createdAt = previous.createdAt;
      entry.audioExpired = previous.audioExpired;
      if (!entry.serverEntryId) entry.serverEntryId = previous.serverEntryId;
      committed = database.upsert(entry, HistoryRowKind::live);
      if (committed) list.set(match.match, entry);
    }
    // Dropped only after the commit, so a failed save leaves them for the next attempt.
    if (committed && entry.audioId) {
      pendingServerIds.erase(*entry.audioId);
      pendingMetadata.erase(*entry.audioId);
    }
    keepRetained(entry, committed);
    return committed;
  }

  // The local delete of the entry the backend knows by `serverEntryId`; the backend's answer to
  // the queued delete never reaches `callback`.
  void deleteByServerId(std::int64_t serverEntryId, std::unique_ptr<IHistoryMutationCallback> callback) {
    std::optional<std::string> entryId;
    {
      // The lock covers just the lookup, because deleteLocal takes the same mutex again.
      std::lock_guard lock(mutex);
      if (const auto at = list.findByServerId(serverEntryId); at != none) entryId = list.id(at);
    }
    if (!entryId) {
      HistoryMutationResult result;
      result.status = HistoryMutationStatus::notFound;
      callBack(callback, std::move(result));
      // Even a request that finds nothing is used to send deletes still waiting in the queue.
      sendPendingServerDeletes();
      return;
    }
    deleteLocal(std::move(*entryId), std::move(callback));
  }

  void sendFeedback(std::int64_t serverEntryId, std::optional<std::u16string> feedback,
                    std::unique_ptr<IHistoryMutationCallback> callback) {
    bool found = false;
    {
      std::lock_guard lock(mutex);
      found = list.findByServerId(serverEntryId) != none;
    }
    if (!found) {
      HistoryMutationResult result;
      result.status = HistoryMutationStatus::notFound;
      callBack(callback, std::move(result));
      return;
    }
    // The local entry stays as it is until the backend answers; finishRemoteMutation then stores
    // the result. The caller's callback travels inside the wrapper.
    backend.sendEntryFeedback(
        serverEntryId, std::move(feedback),
        std::make_unique<RemoteMutationCallback>(weak_from_this(), serverEntryId, HistoryUpdateReason::feedbackChanged,
                                                 std::move(callback)));
  }

  // Carries a backend answer back to the executor; when the store is gone the caller's callback
  // is destroyed uncalled.
  class RemoteMutationCallback final : public IHistoryMutationCallback {
   public:
    RemoteMutationCallback(std::weak_ptr<Impl> store, std::int64_t serverEntryId, HistoryUpdateReason reason,
                           std::unique_ptr<IHistoryMutationCallback> callback)
        : store_(std::move(store)), serverEntryId_(serverEntryId), reason_(reason), callback_(std::move(callback)) {}
    void onHistoryMutation(HistoryMutationResult result) override {
      const auto store = store_.lock();
      if (!store) return;
      postWeakMember(store->executor, store_, &Impl::finishRemoteMutation, serverEntryId_, reason_,
                     std::move(callback_), std::move(result));
    }

   private:
    std::weak_ptr<Impl> store_;
    std::int64_t serverEntryId_;
    HistoryUpdateReason reason_;
    std::unique_ptr<IHistoryMutationCallback> callback_;
  };

  // Runs on the executor with the backend's answer. The entry is looked up anew, since it may have
  // been deleted or moved while the request was under way. A success that carries no entry becomes
  // requestFailed, because there is no feedback to copy from it.
  void finishRemoteMutation(std::int64_t serverEntryId, HistoryUpdateReason reason,
                            std::unique_ptr<IHistoryMutationCallback> callback, HistoryMutationResult result) {
    bool changed = false;
    {
      std::lock_guard lock(mutex);
      const auto at = list.findByServerId(serverEntryId);
      if (result.status != HistoryMutationStatus::succeeded) {
        // The backend's outcome goes on unchanged.
      } else if (at == none) {
        result = HistoryMutationResult{};
        result.status = HistoryMutationStatus::notFound;
      } else if (!result.entry) {
        result.status = HistoryMutationStatus::requestFailed;
      } else {
        HistoryItem copy = list.at(at);
        const std::string key(historyWords::feedbackText);
        // Only the feedback text is taken from the backend's entry; its other fields do not touch
        // the local one. A missing key means there is no feedback, so the local value is removed
        // instead of left stale.
        if (const auto value = result.entry->metadata.find(key); value != result.entry->metadata.end()) {
          copy.metadata[key] = value->second;
        } else {
          copy.metadata.erase(key);
        }
        if (database.upsert(copy, HistoryRowKind::live)) {
          list.set(at, copy);
          result.entry = std::move(copy);
          changed = true;
        } else {
          result.status = HistoryMutationStatus::storeFailed;
          // A failed result must not carry an entry that was never stored.
          result.entry.reset();
        }
      }
    }
    if (changed) publish(reason, result.entry ? result.entry->id : std::string());
    callBack(callback, std::move(result));
  }

  // Starts from notFound, which also stands when the database has no connection. Once the entry is
  // found the result is storeFailed until the delete commits, so each way out reports how far it
  // got.
  void deleteLocal(std::string entryId, std::unique_ptr<IHistoryMutationCallback> callback) {
    HistoryMutationResult result;
    result.status = HistoryMutationStatus::notFound;
    {
      std::lock_guard lock(mutex);
      const auto at = list.findById(entryId);
      if (at != none && database.hasConnection()) {
        result.status = HistoryMutationStatus::storeFailed;
        HistoryItem entry = list.at(at);
        if (database.deleteLocally(entry)) {
          result.status = HistoryMutationStatus::succeeded;
          result.entry = std::move(entry);
          dropRetained(entryId);
          list.erase(at);
        }
      }
    }
    if (result.status == HistoryMutationStatus::succeeded) publish(HistoryUpdateReason::deleted, entryId);
    callBack(callback, std::move(result));
    // Sent last, after the observers and the caller have been told, so the local delete does not
    // wait on the backend.
    sendPendingServerDeletes();
  }

  // Replaces the dictation with a tombstone under its audio id. It works without an entry too,
  // when the discard comes before the first save; the server id is then taken from the pending
  // ones, so the backend copy can still be deleted.
  void discard(std::string audioId) {
    HistoryItem tombstone;
    {
      std::lock_guard lock(mutex);
      const auto at = list.findByAudioId(audioId);
      tombstone.id = audioId;
      tombstone.audioId = audioId;
      tombstone.recordingArtifactId = audioId;
      if (at != none) {
        tombstone.id = list.id(at);
        tombstone.serverEntryId = list.serverEntryId(at);
      } else if (const auto pending = pendingServerIds.find(audioId); pending != pendingServerIds.end()) {
        tombstone.serverEntryId = pending->second;
      }
      tombstone.metadata[std::string(historyWords::discardedByUser)] = "true";
      // Everything after this depends on the tombstone. If it cannot be written, the entry, its
      // recording and the pending data all stay as they were.
      if (!database.upsert(tombstone, HistoryRowKind::tombstone)) return;
      dropRetained(audioId);
      if (at != none) list.erase(at);
      pendingServerIds.erase(audioId);
      pendingMetadata.erase(audioId);
    }
    recordings.remove(audioId);
    publish(HistoryUpdateReason::deleted, tombstone.id);
    if (tombstone.serverEntryId) database.queueServerDelete(*tombstone.serverEntryId);
    sendPendingServerDeletes();
  }

  // Shows the cancellation in memory at once and leaves the commit to the retention pass inside
  // publish. If that commit fails the key stays pending and a later publication tries again, while
  // readers already see the entry as cancelled.
  void cancel(std::string audioId) {
    {
      std::lock_guard lock(mutex);
      pendingCancellations.insert(audioId);
      dropRetained(audioId);
      applyCancelledTo(audioId);
    }
    publish(HistoryUpdateReason::saved, audioId);
  }

  void assignServerId(std::string audioId, std::int64_t serverEntryId) {
    // An entry without an audio id would match the empty one; such ids name no dictation. An id
    // of 0 or less names no backend entry.
    if (audioId.empty() || serverEntryId <= 0) return;
    HistoryItem probe;
    probe.id = audioId;
    probe.audioId = audioId;
    // The dictation was discarded before its server id was known. The id is of use only for
    // deleting the backend's copy, so it is queued for that and never attached to an entry.
    if (database.isTombstonedStrict(probe)) {
      database.queueServerDelete(serverEntryId);
      sendPendingServerDeletes();
      return;
    }
    bool changed = false;
    {
      std::lock_guard lock(mutex);
      const auto at = list.findByAudioId(audioId);
      if (at == none) {
        // No entry yet: the id waits here until saveLocked picks it up.
        pendingServerIds[audioId] = serverEntryId;
        return;
      }
      HistoryItem copy = list.at(at);
      copy.serverEntryId = serverEntryId;
      // Checks that no other entry holds this server id. If the audio id finds position 1 but id
      // 42 already belongs to position 3, the match is a conflict and nothing is written.
      const SaveMatch match = matchForSave(copy);
      if (!match.conflict && database.upsert(copy, HistoryRowKind::live)) {
        list.set(at, copy);
        changed = true;
      }
    }
    if (changed) publish(HistoryUpdateReason::reloaded, audioId);
  }

  void merge(std::string audioId, HistoryMetadata fields) {
    if (audioId.empty()) return;
    HistoryItem probe;
    probe.id = audioId;
    probe.audioId = audioId;
    if (database.isTombstonedLenient(probe)) return;
    bool changed = false;
    {
      std::lock_guard lock(mutex);
      const auto at = list.findByAudioId(audioId);
      if (at == none) {
        auto& pending = pendingMetadata[audioId];
        // Adds to what is already waiting; a later value for the same key replaces the earlier
        // one.
        for (auto& [key, value] : fields) pending[key] = std::move(value);
        return;
      }
      const HistoryItem previous = list.at(at);
      HistoryItem copy = previous;
      for (auto& [key, value] : fields) copy.metadata[key] = std::move(value);
      if (!database.upsert(copy, HistoryRowKind::live)) return;
      // The row is written either way, but observers hear of it only when a field differs. An
      // entry with a NaN duration always counts as changed, because it is not equal to its own
      // copy.
      changed = !(copy == previous);
      if (changed) list.set(at, copy);
    }
    if (changed) publish(HistoryUpdateReason::reloaded, audioId);
  }

  // One record for the three updateTranscription overloads. The status decides which fields are
  // read: the transcript and the time for completed, the two error strings for failedRetryable,
  // none for pendingRetry.
  struct TranscriptionUpdate {
    HistoryTranscriptionStatus status = HistoryTranscriptionStatus::pendingRetry;
    std::u16string transcript;
    std::string errorWord;
    std::string errorKey;
    std::optional<std::int64_t> audioEndToProcessedMs;
  };

  void updateTranscriptionOnExecutor(std::string entryId, TranscriptionUpdate update,
                                     std::unique_ptr<IHistoryMutationCallback> callback) {
    bool committed = false;
    {
      std::lock_guard lock(mutex);
      const auto at = list.findById(entryId);
      if (at != none) {
        HistoryItem e = list.at(at);
        // Cleared on every update, so the edit text of an earlier attempt is not offered after a
        // new one has begun.
        e.unappliedEditText.clear();
        if (update.status == HistoryTranscriptionStatus::completed) {
          // Converts 100-ns ticks to microseconds, the unit in which historyTextTimeUs compares
          // entries.
          const auto us = platform::systemTimeUnixTicks() / 10;
          e.transcriptCompletedAtUs = us;
        }
        e.transcriptionStatus = update.status;
        e.audioAvailable = e.recordingArtifactId && recordings.exists(*e.recordingArtifactId);
        if (update.status == HistoryTranscriptionStatus::failedRetryable) {
          e.transcriptionError = update.errorWord;
          e.transcriptionErrorKey = update.errorKey;
        } else if (update.status == HistoryTranscriptionStatus::pendingRetry) {
          // The word the start-up repair looks for: a process that ends during the retry must not
          // leave the row pending for good. The key stays for the retry to put back on failure.
          e.transcriptionError = std::string(historyWords::retryPending);
        } else if (update.status == HistoryTranscriptionStatus::completed) {
          e.text = update.transcript;
          // A missing or negative time writes nothing, and a value from an earlier attempt stays;
          // 0 is a valid time.
          if (update.audioEndToProcessedMs && *update.audioEndToProcessedMs >= 0) {
            e.metadata[std::string(historyWords::clientAudioEndToProcessedMs)] =
                std::to_string(*update.audioEndToProcessedMs);
          }
          e.transcriptionError.reset();
          e.transcriptionErrorKey.reset();
          e.status = "success";
        }
        committed = database.upsert(e, HistoryRowKind::live);
        if (committed) list.set(at, e);
        // If the commit failed, the finished transcript is kept here, so latestText can still
        // offer it although the list shows the old state.
        keepRetained(e, committed);
      }
    }
    HistoryMutationResult result;
    result.status = HistoryMutationStatus::storeFailed;
    if (committed) {
      std::optional<std::int64_t> serverId;
      {
        std::lock_guard lock(mutex);
        if (const auto at = list.findById(entryId); at != none) serverId = list.serverEntryId(at);
      }
      writeRecordingDiagnostic("stage=history_retry_commit status=", static_cast<std::int32_t>(update.status),
                               " server_id=", serverId.value_or(0));
      publish(HistoryUpdateReason::transcriptionUpdated, entryId);
      std::optional<HistoryItem> found;
      {
        std::lock_guard lock(mutex);
        // Looked up again because the publication may have sorted the list and refreshed the audio
        // flags; the position found earlier is no longer reliable.
        if (const auto at = list.findById(entryId); at != none) found = list.at(at);
      }
      if (found) {
        result.status = HistoryMutationStatus::succeeded;
        result.entry = found;
        // Only a finished transcript is pushed, and only if the backend knows the entry. This
        // comes after the local commit, so the backend is never sent a text that the history
        // failed to store.
        if (update.status == HistoryTranscriptionStatus::completed && found->serverEntryId) {
          backend.updateEntryText(*found->serverEntryId, found->text, std::make_unique<IgnoredMutationCallback>());
        }
      }
    }
    callBack(callback, std::move(result));
  }
};

// The retention tick: a publication now and then, and nothing else of the store. An hour apart,
// so a shared deadline rather than a thread that sleeps for it; the tick runs on the store's
// executor like its other work.
struct HistoryStore::Ticker {
  Ticker(std::weak_ptr<Impl> store, ISerialExecutor& executor, std::chrono::milliseconds interval)
      : store(std::move(store)), interval(interval), timer(executor) {
    arm();
  }
  void arm() {
    timer.arm(platform::steadyNow() + interval, [this] { tick(); });
  }
  void tick() {
    if (const std::shared_ptr<Impl> impl = store.lock()) {
      // Armed before the publication, so the time to the next tick does not grow with the length
      // of this one. Once the store is gone the tick neither publishes nor arms again.
      arm();
      impl->publishReloaded();
    }
  }
  std::weak_ptr<Impl> store;
  std::chrono::milliseconds interval;
  // Last: its destruction waits for a tick in progress before the rest goes.
  PooledDeadlineTimer timer;
};

std::shared_ptr<HistoryStore> HistoryStore::create(ISerialExecutor& executor, std::filesystem::path databasePath,
                                                   std::string scopeKey, IHistoryRecordings& recordings,
                                                   IHistoryMutationService& backend, AudioRetentionPolicy policy,
                                                   HistoryStoreOptions options) {
  std::shared_ptr<HistoryStore> store(new HistoryStore());
  store->impl_ =
      std::make_shared<Impl>(executor, std::move(databasePath), std::move(scopeKey), recordings, backend, policy);
  // Posted before the store is handed out, so on a serial executor the load comes ahead of any
  // work the caller posts. Until it has run, readers see an empty list.
  postWeakMember(executor, std::weak_ptr<Impl>(store->impl_), &Impl::openAndLoad);
  store->ticker_ = std::make_unique<Ticker>(store->impl_, executor, options.retentionTickInterval);
  return store;
}

HistoryStore::~HistoryStore() {
  // Cancelled first, so no tick runs for a store that is going away.
  ticker_.reset();
  // A write already running on the executor keeps the state alive and finishes (its row and its
  // callback stand), but its observers hold this object by reference: none may be called once it
  // is gone. Waits for a call running on another thread; a call on this thread (the owner letting
  // go from inside a notice) goes on, and the rest of that notice is skipped.
  impl_->observers.close();
}

void HistoryStore::deleteEntry(std::int64_t serverEntryId, std::unique_ptr<IHistoryMutationCallback> callback) {
  // As in the other posted calls, the weak pointer allows the store to go away while the work
  // still waits.
  postWeakMember(impl_->executor, std::weak_ptr<Impl>(impl_), &Impl::deleteByServerId, serverEntryId,
                 std::move(callback));
}

void HistoryStore::sendEntryFeedback(std::int64_t serverEntryId, std::optional<std::u16string> feedback,
                                     std::unique_ptr<IHistoryMutationCallback> callback) {
  postWeakMember(impl_->executor, std::weak_ptr<Impl>(impl_), &Impl::sendFeedback, serverEntryId, std::move(feedback),
                 std::move(callback));
}

void HistoryStore::updateEntryText(std::int64_t serverEntryId, std::u16string text,
                                   std::unique_ptr<IHistoryMutationCallback> callback) {
  // Goes straight to the backend on the caller's thread. Neither the local entry nor the database
  // changes here.
  impl_->backend.updateEntryText(serverEntryId, std::move(text), std::move(callback));
}

std::vector<HistoryItem> HistoryStore::entries() const {
  // Readers get copies made under the lock, so a later write cannot change what they hold.
  std::lock_guard lock(impl_->mutex);
  return impl_->list.all();
}

std::vector<HistoryItem> HistoryStore::recentEntries(std::uint32_t limit) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->list.first(limit);
}

std::u16string HistoryStore::latestText() const {
  std::lock_guard lock(impl_->mutex);
  // The search begins with the entry whose write failed, if there is one, and moves to a list
  // entry only when that is strictly newer and has usable text. With 900 retained and 800 and 950
  // in the list, 950 wins; if 950 holds only blanks, 900 stays. The result is empty when nothing
  // qualifies.
  std::optional<HistoryItem> candidate = impl_->retained;
  std::optional<std::u16string> text;
  if (candidate) text = historyUsableText(*candidate);
  for (std::size_t at = 0; at < impl_->list.size(); ++at) {
    HistoryItem e = impl_->list.at(at);
    if (candidate && historyTextTimeUs(e) <= historyTextTimeUs(*candidate)) continue;
    auto usable = historyUsableText(e);
    if (!usable) continue;
    text = std::move(usable);
    candidate = std::move(e);
  }
  return text.value_or(std::u16string());
}

std::optional<HistoryItem> HistoryStore::findEntry(const std::string& entryId) const {
  std::lock_guard lock(impl_->mutex);
  const auto at = impl_->list.findById(entryId);
  if (at == HeldHistoryEntries::npos) return std::nullopt;
  return impl_->list.at(at);
}

ObserverConnection HistoryStore::addObserver(std::weak_ptr<IHistoryStoreObserver> observer) {
  return impl_->observers.add(observer);
}

void HistoryStore::saveEntry(HistoryItem entry, std::unique_ptr<IHistoryMutationCallback> callback) {
  postWeakMember(impl_->executor, std::weak_ptr<Impl>(impl_), &Impl::save, std::move(entry), std::move(callback));
}

void HistoryStore::deleteLocalEntry(std::string entryId, std::unique_ptr<IHistoryMutationCallback> callback) {
  postWeakMember(impl_->executor, std::weak_ptr<Impl>(impl_), &Impl::deleteLocal, std::move(entryId),
                 std::move(callback));
}

void HistoryStore::discardEntry(std::string audioId) {
  postWeakMember(impl_->executor, std::weak_ptr<Impl>(impl_), &Impl::discard, std::move(audioId));
}

void HistoryStore::markCancelled(std::string audioId) {
  postWeakMember(impl_->executor, std::weak_ptr<Impl>(impl_), &Impl::cancel, std::move(audioId));
}

void HistoryStore::notifyChanged() {
  // Also runs a retention pass and a sort, since every publication does.
  postWeakMember(impl_->executor, std::weak_ptr<Impl>(impl_), &Impl::publishReloaded);
}

void HistoryStore::assignServerEntryId(std::string audioId, std::int64_t serverEntryId) {
  postWeakMember(impl_->executor, std::weak_ptr<Impl>(impl_), &Impl::assignServerId, std::move(audioId), serverEntryId);
}

void HistoryStore::mergeMetadata(std::string audioId, HistoryMetadata fields) {
  postWeakMember(impl_->executor, std::weak_ptr<Impl>(impl_), &Impl::merge, std::move(audioId), std::move(fields));
}

void HistoryStore::updateTranscription(std::string entryId, std::unique_ptr<IHistoryMutationCallback> callback) {
  Impl::TranscriptionUpdate update;
  // Marks the start of a retry. The old transcript stays in the entry, but it is not offered while
  // the status is pendingRetry.
  update.status = HistoryTranscriptionStatus::pendingRetry;
  postWeakMember(impl_->executor, std::weak_ptr<Impl>(impl_), &Impl::updateTranscriptionOnExecutor, std::move(entryId),
                 std::move(update), std::move(callback));
}

void HistoryStore::updateTranscription(std::string entryId, std::u16string transcript,
                                       std::unique_ptr<IHistoryMutationCallback> callback,
                                       std::optional<std::int64_t> audioEndToProcessedMs) {
  Impl::TranscriptionUpdate update;
  update.status = HistoryTranscriptionStatus::completed;
  update.transcript = std::move(transcript);
  update.audioEndToProcessedMs = audioEndToProcessedMs;
  postWeakMember(impl_->executor, std::weak_ptr<Impl>(impl_), &Impl::updateTranscriptionOnExecutor, std::move(entryId),
                 std::move(update), std::move(callback));
}

void HistoryStore::updateTranscription(std::string entryId, std::string errorWord, std::string errorKey,
                                       std::unique_ptr<IHistoryMutationCallback> callback) {
  Impl::TranscriptionUpdate update;
  // The error word matters beyond display: historyUsableText tests it for this status.
  update.status = HistoryTranscriptionStatus::failedRetryable;
  update.errorWord = std::move(errorWord);
  update.errorKey = std::move(errorKey);
  postWeakMember(impl_->executor, std::weak_ptr<Impl>(impl_), &Impl::updateTranscriptionOnExecutor, std::move(entryId),
                 std::move(update), std::move(callback));
}

}  // namespace murmurquill
