#pragma once
// The recording store as its users see it: one WAV file per confirmed recording, written while
// the capture runs, committed when it ends, loaded for retries and playback, leased while in
// use and expired by the history's retention.
//
// Ownership: callbacks passed in are owned by the store from the call on and destroyed exactly
// once; writers returned are owned by the caller. Artifact ids are the 36-character lowercase
// UUID text; an invalid id names no artifact.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Services/Audio/Recordings/RecordingArtifactInfo.h"
#include "Services/Audio/Recordings/RecordingFileAccess.h"

namespace murmurquill {

struct LoadedRecordingArtifact {
  std::string artifactId;
  std::uint32_t sampleRate = captureSampleRate;
  std::uint16_t channels = captureChannels;
  std::uint16_t bitsPerSample = captureBitsPerSample;
  std::uint64_t sampleCount = 0;
  double durationSeconds = 0.0;
  std::vector<std::int16_t> samples;
};

struct RecordingArtifactLoadResult {
  std::optional<LoadedRecordingArtifact> artifact;  // only when loaded
  RecordingArtifactLoadStatus status = RecordingArtifactLoadStatus::unavailable;
};

struct RecordingArtifactRetentionEntry {
  std::string artifactId;
  std::uint64_t sizeBytes = 0;
  std::int64_t lastWriteTime = 0;  // 100 ns ticks since 1970-01-01 UTC
};

class IRecordingArtifactLease {
 public:
  virtual ~IRecordingArtifactLease() = default;
};

class IRecordingArtifactLoadCallback {
 public:
  virtual ~IRecordingArtifactLoadCallback() = default;
  virtual void onLoaded(RecordingArtifactLoadResult result) = 0;
};

class IRecordingArtifactRetentionCallback {
 public:
  virtual ~IRecordingArtifactRetentionCallback() = default;
  // Records that the artifact is being expired; false vetoes the deletion.
  virtual bool commitExpiry(std::string artifactId) = 0;
};

class IRecordingArtifactWriter {
 public:
  virtual ~IRecordingArtifactWriter() = default;  // aborts a writer that is not finished
  // False when the writer is finished or the write failed (a failure aborts the writer).
  virtual bool append(std::span<const std::int16_t> samples) = 0;
  // Present when the recording now lies under its ".wav" name.
  virtual std::optional<RecordingArtifactInfo> commit() = 0;
  virtual void abort() = 0;
};

class IRecordingArtifactStore {
 public:
  virtual ~IRecordingArtifactStore() = default;
  // Empty on refusal (no directory, invalid id, a format other than 16000/1/16) or failure.
  virtual std::unique_ptr<IRecordingArtifactWriter> createWriter(std::string artifactId, std::uint32_t sampleRate,
                                                                 std::uint16_t channels,
                                                                 std::uint16_t bitsPerSample) = 0;
  virtual bool exists(std::string artifactId) = 0;
  virtual std::vector<RecordingArtifactInfo> listArtifacts() = 0;
  // Returns at once; the callback later receives exactly one result on a thread of its own.
  virtual void load(std::string artifactId, std::unique_ptr<IRecordingArtifactLoadCallback> callback) = 0;
  virtual void remove(std::string artifactId) = 0;
  virtual std::vector<RecordingArtifactRetentionEntry> listRetentionEntries() = 0;
  virtual std::shared_ptr<IRecordingArtifactLease> lease(std::string artifactId) = 0;
  // True only when the ".wav" file was deleted.
  virtual bool expire(std::string artifactId, std::unique_ptr<IRecordingArtifactRetentionCallback> callback) = 0;
};

}  // namespace murmurquill
