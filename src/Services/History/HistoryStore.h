#pragma once
// The local history of the signed-in account: the entries kept in memory, newest first, and
// mirrored in "history.sqlite3"; change notices to observers; the recordings kept within an age
// and size budget. In memory each entry is held packed (HistoryHeldEntries.h) and the database
// connection gives back its cached pages after each piece of work, so what the store costs at
// rest grows with the history by a few hundred bytes an entry.
//
// Threads and lifetime:
//  1. Every write, the open-and-load, every publication and every backend completion run on the
//     executor given to `create` (which must outlive the store); the database is used only there.
//  2. The reads (`entries`, `recentEntries`, `latestText`, `findEntry`) run on the caller's thread
//     and hold the store's mutex only while copying; they never call out while holding it.
//  3. Writes return at once and never throw to their callers for store failures: each ends in a
//     callback outcome, a change notice, or nothing. A callback is called exactly once on the
//     executor, after the change is published, unless the store is gone first: then it is
//     destroyed uncalled.
//  4. Observers are called on the executor thread, outside every lock of the store.
//  5. Destruction (by the last owner) stops and joins the retention-tick thread and closes the
//     observer list; work items still queued find the store gone and do nothing. A write already
//     running completes and calls back, but tells no observer after the store is gone. It blocks
//     only for that join and for an observer call running on another thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Services/Foundation/Threading/ObserverConnection.h"
#include "Services/Foundation/Threading/SerialExecutor.h"
#include "Services/History/HistoryAudioRetention.h"
#include "Services/History/HistoryItem.h"
#include "Services/History/HistoryMutationService.h"
#include "Services/History/HistoryRecordings.h"

namespace murmurquill {

class IHistoryStore {
 public:
  virtual ~IHistoryStore() = default;

  // Copy of all entries in the current list order.
  virtual std::vector<HistoryItem> entries() const = 0;
  // Copy of the first `limit` entries.
  virtual std::vector<HistoryItem> recentEntries(std::uint32_t limit) const = 0;
  // The newest usable text (see historyUsableText), including a retained entry whose write did
  // not commit; empty when none.
  virtual std::u16string latestText() const = 0;
  // Copy of the first entry whose id equals `entryId` byte for byte.
  virtual std::optional<HistoryItem> findEntry(const std::string& entryId) const = 0;
  // An empty pointer or an observer already listed gives an empty connection.
  virtual ObserverConnection addObserver(std::weak_ptr<IHistoryStoreObserver> observer) = 0;

  virtual void saveEntry(HistoryItem entry, std::unique_ptr<IHistoryMutationCallback> callback) = 0;
  virtual void deleteLocalEntry(std::string entryId, std::unique_ptr<IHistoryMutationCallback> callback) = 0;
  virtual void discardEntry(std::string audioId) = 0;
  virtual void markCancelled(std::string audioId) = 0;
  virtual void notifyChanged() = 0;
  virtual void assignServerEntryId(std::string audioId, std::int64_t serverEntryId) = 0;
  virtual void mergeMetadata(std::string audioId, HistoryMetadata fields) = 0;
  // To `pendingRetry`.
  virtual void updateTranscription(std::string entryId, std::unique_ptr<IHistoryMutationCallback> callback) = 0;
  // To `completed` with the transcript; a value of 0 or more of `audioEndToProcessedMs` is kept
  // in the metadata.
  virtual void updateTranscription(std::string entryId, std::u16string transcript,
                                   std::unique_ptr<IHistoryMutationCallback> callback,
                                   std::optional<std::int64_t> audioEndToProcessedMs) = 0;
  // To `failedRetryable` with the error word and key (stored even when empty).
  virtual void updateTranscription(std::string entryId, std::string errorWord, std::string errorKey,
                                   std::unique_ptr<IHistoryMutationCallback> callback) = 0;
};

struct HistoryStoreOptions {
  // How often the retention pass runs without another change (a publication with `reloaded`).
  std::chrono::milliseconds retentionTickInterval = std::chrono::hours(1);
};

// Its `IHistoryMutationService` side is what the history pages change backend entries through:
// a delete is done locally at once and reaches the backend through the durable delete queue,
// sent again after every open until the backend confirms it; feedback is forwarded and, once the
// backend accepts it, copied into the local entry; a text change is forwarded as it is. A server
// entry id of 0 or less matches no entry (`notFound`) and nothing is queued or sent for it.
class HistoryStore final : public IHistoryStore, public IHistoryMutationService {
 public:
  // Posts the open-and-load to `executor` and starts the retention-tick thread; does not wait
  // for the open. Throws std::system_error when the thread cannot be started. `recordings` and
  // `backend` are not owned and must outlive the store.
  static std::shared_ptr<HistoryStore> create(ISerialExecutor& executor, std::filesystem::path databasePath,
                                              std::string scopeKey, IHistoryRecordings& recordings,
                                              IHistoryMutationService& backend, AudioRetentionPolicy policy,
                                              HistoryStoreOptions options = {});
  ~HistoryStore() override;
  HistoryStore(const HistoryStore&) = delete;
  HistoryStore& operator=(const HistoryStore&) = delete;

  std::vector<HistoryItem> entries() const override;
  std::vector<HistoryItem> recentEntries(std::uint32_t limit) const override;
  std::u16string latestText() const override;
  std::optional<HistoryItem> findEntry(const std::string& entryId) const override;
  ObserverConnection addObserver(std::weak_ptr<IHistoryStoreObserver> observer) override;

  void saveEntry(HistoryItem entry, std::unique_ptr<IHistoryMutationCallback> callback) override;
  void deleteLocalEntry(std::string entryId, std::unique_ptr<IHistoryMutationCallback> callback) override;
  void discardEntry(std::string audioId) override;
  void markCancelled(std::string audioId) override;
  void notifyChanged() override;
  void assignServerEntryId(std::string audioId, std::int64_t serverEntryId) override;
  void mergeMetadata(std::string audioId, HistoryMetadata fields) override;
  void updateTranscription(std::string entryId, std::unique_ptr<IHistoryMutationCallback> callback) override;
  void updateTranscription(std::string entryId, std::u16string transcript,
                           std::unique_ptr<IHistoryMutationCallback> callback,
                           std::optional<std::int64_t> audioEndToProcessedMs) override;
  void updateTranscription(std::string entryId, std::string errorWord, std::string errorKey,
                           std::unique_ptr<IHistoryMutationCallback> callback) override;

  // IHistoryMutationService. `deleteEntry` and `sendEntryFeedback` are posted to the executor
  // and call back there with the local outcome (the backend's, for accepted feedback);
  // `updateEntryText` goes straight to the backend client from the caller's thread and leaves
  // the local entry as it is.
  void deleteEntry(std::int64_t serverEntryId, std::unique_ptr<IHistoryMutationCallback> callback) override;
  void sendEntryFeedback(std::int64_t serverEntryId, std::optional<std::u16string> feedback,
                         std::unique_ptr<IHistoryMutationCallback> callback) override;
  void updateEntryText(std::int64_t serverEntryId, std::u16string text,
                       std::unique_ptr<IHistoryMutationCallback> callback) override;

 private:
  struct Impl;
  HistoryStore() = default;
  std::shared_ptr<Impl> impl_;
  struct Ticker;
  std::unique_ptr<Ticker> ticker_;
};

}  // namespace murmurquill
