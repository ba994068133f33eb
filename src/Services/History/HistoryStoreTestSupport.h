#pragma once
// Test doubles for the history store: an in-memory recording store with leases and scripted
// failures, a backend that records its calls, a callback that keeps its result, an observer
// that keeps every notice, and a fixture helper that opens a store on a manual executor.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Services/Foundation/Threading/SerialExecutorTestSupport.h"
#include "Services/History/HistoryMutationService.h"
#include "Services/History/HistoryRecordings.h"
#include "Services/History/HistoryStore.h"
#include "platform/core/Clock.h"
#include "platform/fs/FsTestSupport.h"

namespace murmurquill::historytest {

// The wall-clock time (ms since the epoch) the store tests write and read entries at.
inline constexpr std::int64_t nowMs = 1765872000123;

class FakeRecordings final : public IHistoryRecordings {
 public:
  struct File {
    std::uint64_t sizeBytes = 46;
    std::int64_t lastWriteTime = 0;
    double durationSeconds = 1.0;
  };

  void add(const std::string& id) { files[id] = File{}; }
  void add(const std::string& id, File file) { files[id] = file; }

  bool exists(const std::string& artifactId) override { return files.count(artifactId) != 0; }
  std::vector<RecordingArtifactInfo> listArtifacts() override {
    std::vector<RecordingArtifactInfo> result;
    for (const auto& [id, file] : files) {
      RecordingArtifactInfo info;
      info.artifactId = id;
      info.durationSeconds = file.durationSeconds;
      result.push_back(info);
    }
    return result;
  }
  void remove(const std::string& artifactId) override {
    removed.push_back(artifactId);
    if (!failRemove) files.erase(artifactId);
  }
  std::vector<HistoryRecordingFile> listRetentionEntries() override {
    std::vector<HistoryRecordingFile> result;
    for (const auto& [id, file] : files) result.push_back({id, file.sizeBytes, file.lastWriteTime});
    return result;
  }
  bool expire(const std::string& artifactId, const std::function<bool(const std::string&)>& commitExpiry) override {
    if (leased.count(artifactId) != 0 || files.count(artifactId) == 0) return false;
    if (!commitExpiry(artifactId)) return false;
    files.erase(artifactId);
    expired.push_back(artifactId);
    return true;
  }

  std::map<std::string, File> files;
  std::set<std::string> leased;
  std::vector<std::string> removed;
  std::vector<std::string> expired;
  bool failRemove = false;
};

class FakeBackend final : public IHistoryMutationService {
 public:
  void deleteEntry(std::int64_t serverEntryId, std::unique_ptr<IHistoryMutationCallback> callback) override {
    deletes.emplace_back(serverEntryId, std::move(callback));
  }
  void sendEntryFeedback(std::int64_t serverEntryId, std::optional<std::u16string> feedback,
                         std::unique_ptr<IHistoryMutationCallback> callback) override {
    feedbacks.push_back({serverEntryId, std::move(feedback), std::move(callback)});
  }
  void updateEntryText(std::int64_t serverEntryId, std::u16string text,
                       std::unique_ptr<IHistoryMutationCallback>) override {
    textUpdates.emplace_back(serverEntryId, std::move(text));
  }

  std::vector<std::int64_t> deletedIds() const {
    std::vector<std::int64_t> ids;
    for (const auto& [id, callback] : deletes) ids.push_back(id);
    return ids;
  }

  struct Feedback {
    std::int64_t serverEntryId = 0;
    std::optional<std::u16string> text;
    std::unique_ptr<IHistoryMutationCallback> callback;
  };

  std::vector<std::pair<std::int64_t, std::unique_ptr<IHistoryMutationCallback>>> deletes;
  std::vector<Feedback> feedbacks;
  std::vector<std::pair<std::int64_t, std::u16string>> textUpdates;
};

// Keeps the result in a shared slot the test reads after running the executor.
struct CallbackSlot {
  std::optional<HistoryMutationResult> result;
  int calls = 0;
};

class RecordingCallback final : public IHistoryMutationCallback {
 public:
  explicit RecordingCallback(std::shared_ptr<CallbackSlot> slot) : slot_(std::move(slot)) {}
  void onHistoryMutation(HistoryMutationResult result) override {
    ++slot_->calls;
    slot_->result = std::move(result);
  }

 private:
  std::shared_ptr<CallbackSlot> slot_;
};

inline std::pair<std::shared_ptr<CallbackSlot>, std::unique_ptr<IHistoryMutationCallback>> makeCallback() {
  auto slot = std::make_shared<CallbackSlot>();
  return {slot, std::make_unique<RecordingCallback>(slot)};
}

// Keeps each change with the store's list as it was when the change was told.
class RecordingObserver final : public IHistoryStoreObserver {
 public:
  void onHistoryChanged(const HistoryChange& change) override {
    auto entries = store ? store->entries() : std::vector<HistoryItem>{};
    std::lock_guard lock(mutex);
    notices.emplace_back(std::move(entries), change.reason);
    changes.push_back(change);
  }
  std::vector<HistoryUpdateReason> reasons() const {
    std::lock_guard lock(mutex);
    std::vector<HistoryUpdateReason> result;
    for (const auto& [entries, reason] : notices) result.push_back(reason);
    return result;
  }
  const IHistoryStore* store = nullptr;
  mutable std::mutex mutex;
  std::vector<std::pair<std::vector<HistoryItem>, HistoryUpdateReason>> notices;
  std::vector<HistoryChange> changes;
};

// A well-formed recording id (the artifact store's id form) numbered by `n`.
inline std::string recordingId(int n) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "00000000-0000-4000-8000-%012d", n);
  return buffer;
}

inline HistoryItem makeEntry(const std::string& id, std::int64_t createdAtMs, std::u16string text = u"hello") {
  HistoryItem item;
  item.id = id;
  item.audioId = id;
  item.text = std::move(text);
  item.wordCount = 1;
  item.flow = "dictation";
  item.language = "en";
  item.status = "success";
  item.source = "windows";
  item.createdAt = createdAtMs * 10000;
  return item;
}

// A store over a file in a temporary folder, run by hand on a manual executor, with a test
// clock. Members are destroyed in reverse order: the store before what it refers to.
class StoreHarness {
 public:
  static constexpr std::string_view scope = "5c09e";

  StoreHarness() : observer(std::make_shared<RecordingObserver>()) {}
  ~StoreHarness() { store.reset(); }

  std::filesystem::path path() const { return temp / "History" / "v1" / std::string(scope) / "history.sqlite3"; }

  // Creates the store and, unless told otherwise, runs its open and load.
  void open(bool run = true) {
    store = HistoryStore::create(executor, path(), std::string(scope), recordings, backend, policy, options);
    observer->store = store.get();
    connection = store->addObserver(observer);
    if (run) executor.runUntilIdle();
  }
  // Destroys the store and opens a new one on the same file (a restart).
  void restart() {
    connection.reset();
    observer->store = nullptr;
    store.reset();
    executor.runUntilIdle();
    observer->notices.clear();
    observer->changes.clear();
    open();
  }

  void save(HistoryItem item) {
    auto [slot, callback] = makeCallback();
    store->saveEntry(std::move(item), std::move(callback));
    executor.runUntilIdle();
    lastResult = slot->result;
  }

  platform::testing::TempFolder temp;
  platform::ManualClock clock{1765872000123};
  platform::ScopedClockOverride clockOverride{clock};
  ManualSerialExecutor executor;
  FakeRecordings recordings;
  FakeBackend backend;
  AudioRetentionPolicy policy;
  HistoryStoreOptions options;
  std::shared_ptr<RecordingObserver> observer;
  std::shared_ptr<HistoryStore> store;
  ObserverConnection connection;
  std::optional<HistoryMutationResult> lastResult;
};

// A history store that holds nothing and ignores every write: the base of fakes that override
// only what their test looks at.
class NullHistoryStore : public IHistoryStore {
 public:
  std::vector<HistoryItem> entries() const override { return {}; }
  std::vector<HistoryItem> recentEntries(std::uint32_t) const override { return {}; }
  std::u16string latestText() const override { return {}; }
  std::optional<HistoryItem> findEntry(const std::string&) const override { return std::nullopt; }
  ObserverConnection addObserver(std::weak_ptr<IHistoryStoreObserver>) override { return {}; }
  void saveEntry(HistoryItem, std::unique_ptr<IHistoryMutationCallback>) override {}
  void deleteLocalEntry(std::string, std::unique_ptr<IHistoryMutationCallback>) override {}
  void discardEntry(std::string) override {}
  void markCancelled(std::string) override {}
  void notifyChanged() override {}
  void assignServerEntryId(std::string, std::int64_t) override {}
  void mergeMetadata(std::string, HistoryMetadata) override {}
  void updateTranscription(std::string, std::unique_ptr<IHistoryMutationCallback>) override {}
  void updateTranscription(std::string, std::u16string, std::unique_ptr<IHistoryMutationCallback>,
                           std::optional<std::int64_t>) override {}
  void updateTranscription(std::string, std::string, std::string, std::unique_ptr<IHistoryMutationCallback>) override {}
};

}  // namespace murmurquill::historytest
