#pragma once
// What the history store needs of the recording artifact store: the narrow view below, so the
// store does not depend on the artifact store's writers, loads and leases. The artifact store
// (or an adapter over it) implements it; it must outlive the history store.
//
// Called only from the history store's executor thread. Implementations never throw.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Services/Audio/Recordings/RecordingArtifactInfo.h"

namespace murmurquill {

// One committed recording file as the retention pass sees it.
struct HistoryRecordingFile {
  std::string artifactId;
  std::uint64_t sizeBytes = 0;
  std::int64_t lastWriteTime = 0;  // 100-ns ticks since 1970-01-01 UTC
};

class IHistoryRecordings {
 public:
  virtual ~IHistoryRecordings() = default;
  // True when the committed recording is present and readable.
  virtual bool exists(const std::string& artifactId) = 0;
  // Every committed recording that reads as one (id and duration are what the store uses).
  virtual std::vector<RecordingArtifactInfo> listArtifacts() = 0;
  // Deletes the recording (committed and partial); failures are ignored; leases are not consulted.
  virtual void remove(const std::string& artifactId) = 0;
  // Every committed recording file with its size and last write time.
  virtual std::vector<HistoryRecordingFile> listRetentionEntries() = 0;
  // Refuses (false) a recording under a lease; otherwise calls `commitExpiry` with the id, under
  // the artifact store's protection lock, and deletes the file only when it returned true.
  // True only when the file was deleted.
  virtual bool expire(const std::string& artifactId, const std::function<bool(const std::string&)>& commitExpiry) = 0;
};

}  // namespace murmurquill
