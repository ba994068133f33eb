#pragma once
// The history store's narrow view of recordings (HistoryRecordings.h) served by the recording
// artifact store. Forwards every call; the retention callback of `expire` runs under the
// artifact store's lease lock, as that view promises. Holds a plain reference: the artifact
// store must outlive the adapter. Thread safety is the artifact store's (any thread).

#include "Services/History/HistoryRecordings.h"

namespace murmurquill {

class IRecordingArtifactStore;

class HistoryRecordingsAdapter final : public IHistoryRecordings {
 public:
  explicit HistoryRecordingsAdapter(IRecordingArtifactStore& store);

  bool exists(const std::string& artifactId) override;
  std::vector<RecordingArtifactInfo> listArtifacts() override;
  void remove(const std::string& artifactId) override;
  std::vector<HistoryRecordingFile> listRetentionEntries() override;
  // An empty `commitExpiry` refuses the expiry without touching anything.
  bool expire(const std::string& artifactId, const std::function<bool(const std::string&)>& commitExpiry) override;

 private:
  IRecordingArtifactStore& store;
};

}  // namespace murmurquill
