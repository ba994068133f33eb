/*
 * Serves the history store's view of recordings by forwarding to the artifact store, converting
 * only the retention entries and the expiry callback. It keeps no state beyond the reference to
 * that store.
 */
#include "Services/History/HistoryRecordingsAdapter.h"

#include <memory>
#include <utility>

#include "Services/Audio/Recordings/RecordingArtifactStoreInterfaces.h"

namespace murmurquill {

namespace {

// Borrows the caller's function for the length of one `expire` call, which is all the
// artifact store keeps its callback for.
class ExpiryCommit final : public IRecordingArtifactRetentionCallback {
 public:
  explicit ExpiryCommit(const std::function<bool(const std::string&)>& commit_) : commit(commit_) {}
  bool commitExpiry(std::string artifactId) override { return commit(artifactId); }

 private:
  // A reference, not a copy: the object must not outlive the function handed to `expire`.
  const std::function<bool(const std::string&)>& commit;
};

}  // namespace

HistoryRecordingsAdapter::HistoryRecordingsAdapter(IRecordingArtifactStore& store_) : store(store_) {}

bool HistoryRecordingsAdapter::exists(const std::string& artifactId) { return store.exists(artifactId); }

std::vector<RecordingArtifactInfo> HistoryRecordingsAdapter::listArtifacts() { return store.listArtifacts(); }

void HistoryRecordingsAdapter::remove(const std::string& artifactId) { store.remove(artifactId); }

std::vector<HistoryRecordingFile> HistoryRecordingsAdapter::listRetentionEntries() {
  std::vector<HistoryRecordingFile> files;
  for (auto& entry : store.listRetentionEntries()) {
    // The id is moved out of the listed entry, which is not read again; size and time are plain
    // numbers.
    files.push_back({std::move(entry.artifactId), entry.sizeBytes, entry.lastWriteTime});
  }
  return files;
}

bool HistoryRecordingsAdapter::expire(const std::string& artifactId,
                                      const std::function<bool(const std::string&)>& commitExpiry) {
  std::unique_ptr<IRecordingArtifactRetentionCallback> callback;
  // An empty function is passed on as a null callback. Wrapping it would throw
  // std::bad_function_call as soon as the artifact store asked for the commit.
  if (commitExpiry) callback = std::make_unique<ExpiryCommit>(commitExpiry);
  return store.expire(artifactId, std::move(callback));
}

}  // namespace murmurquill
