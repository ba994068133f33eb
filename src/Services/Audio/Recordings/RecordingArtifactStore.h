#pragma once
// The recording store on one account's recordings directory: one WAV file per confirmed
// recording (format and names: RecordingFileFormat.h), no index besides the directory itself.
//
//  1. Construction creates the directory (with missing parents) and completes every ".partial"
//     file an interrupted run left there (`repairPartialRecording`); finished ".wav" files are
//     not touched. When the directory cannot be created the store is not ready for good: no
//     writer, nothing exists, empty listings, loads report `unavailable`, nothing expires;
//     `remove` and `lease` still work. A directory entry whose status cannot be read (other
//     than by being gone) makes construction throw std::filesystem::filesystem_error labelled
//     "directory_entry::status".
//  2. Every operation checks the artifact id; an invalid id names no artifact (and so can never
//     reach outside the directory).
//  3. A lease keeps `expire` from deleting its artifact until every copy of it is destroyed;
//     `remove` ignores leases. A writer holds a lease on its artifact for its whole life, and a
//     load from the call until the file has been read.
//  4. `expire` runs the retention callback and the deletion under the lease lock, so no lease
//     can be taken in between; the callback must neither take nor release a lease. The expiry is
//     recorded before the deletion, so a failed deletion leaves a file already recorded expired.
//  5. `load` returns at once and calls back exactly once on a thread started for that load
//     (the callback must not throw); a thread that cannot be started throws std::system_error
//     and the callback is destroyed uncalled. A load in flight calls back also after the store
//     is gone: its thread is detached and holds only what the load needs (the path, a lease on
//     state it shares, the callback), nothing of the store, and it ends once it called back.
//  6. Thread safety: every operation may be called from any thread. The listings, `exists`,
//     `remove` and `createWriter` take no lock and describe the directory as they found it.
//     Writers are used by one thread at a time.
//  7. Durability: a writer flushes to the operating system once per second of audio, so a
//     crash loses at most the last second, which the next construction repairs; a commit moves
//     the file into place with write-through but does not force its data to disk.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Services/Audio/Recordings/RecordingArtifactStoreInterfaces.h"

namespace murmurquill {

class RecordingArtifactStore final : public IRecordingArtifactStore {
 public:
  explicit RecordingArtifactStore(std::filesystem::path directory);
  ~RecordingArtifactStore() override;
  RecordingArtifactStore(const RecordingArtifactStore&) = delete;
  RecordingArtifactStore& operator=(const RecordingArtifactStore&) = delete;

  std::unique_ptr<IRecordingArtifactWriter> createWriter(std::string artifactId, std::uint32_t sampleRate,
                                                         std::uint16_t channels, std::uint16_t bitsPerSample) override;
  bool exists(std::string artifactId) override;
  std::vector<RecordingArtifactInfo> listArtifacts() override;
  void load(std::string artifactId, std::unique_ptr<IRecordingArtifactLoadCallback> callback) override;
  void remove(std::string artifactId) override;
  std::vector<RecordingArtifactRetentionEntry> listRetentionEntries() override;
  std::shared_ptr<IRecordingArtifactLease> lease(std::string artifactId) override;
  bool expire(std::string artifactId, std::unique_ptr<IRecordingArtifactRetentionCallback> callback) override;

  bool ready() const noexcept { return isReady; }
  const std::filesystem::path& directory() const noexcept { return folder; }

  // Shared with every lease the store hands out, so leases may outlive the store.
  struct ProtectionState;

 private:
  class Lease;
  std::filesystem::path artifactPath(const std::string& artifactId) const;

  std::shared_ptr<ProtectionState> protection;
  std::filesystem::path folder;
  bool isReady = false;
};

}  // namespace murmurquill
