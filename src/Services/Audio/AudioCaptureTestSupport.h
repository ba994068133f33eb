/*
 * Gives capture tests doubles to plug into the service and to inspect from the test thread. The
 * callback writes what it hears into a CaptureOutcome held by shared_ptr, so the test can still
 * read it after the service has destroyed the callback. The collectors and the executor guard
 * their data with their own mutexes, and types with waits notify a condition variable after a
 * change. The store passes samples to a RecordingFileWriter, while the executor counts postings
 * and leaves the work queued in its inner executor.
 */
#pragma once
// Test helpers for the capture service: the shared diagnostic line collector installed for a
// test, a callback recorder whose waits are bounded, a chunk sink, a level observer, a recording
// store over real files and an owner executor that runs when the test says so.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Services/Audio/AudioCaptureInterfaces.h"
#include "Services/Audio/Recordings/RecordingArtifactStoreInterfaces.h"
#include "Services/Audio/Recordings/RecordingFileAccess.h"
#include "Services/Audio/Recordings/RecordingFileFormat.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnosticTestSupport.h"
#include "Services/Foundation/Threading/SerialExecutorTestSupport.h"

namespace murmurquill::testing {

// Default limit for the waits in CaptureOutcome. A wait that runs out returns false, so a stuck
// capture fails its test instead of hanging the run.
inline constexpr auto eventBound = std::chrono::seconds(10);

// Installs the shared line collector as the process's diagnostic sink for its lifetime.
class ScopedDiagnosticLines {
 public:
  ScopedDiagnosticLines() : sink(std::make_shared<CollectedDiagnosticLines>()) { recordingDiagnosticSink.store(sink); }
  // Stores null rather than the sink that was installed before, so these objects must not be
  // nested: once an inner one ends, the outer one gets no more lines.
  ~ScopedDiagnosticLines() { recordingDiagnosticSink.store(nullptr); }
  std::shared_ptr<CollectedDiagnosticLines> sink;
};

// What one capture's callback saw.
struct CaptureOutcome {
  // Guards the fields below. After waitForEnd returns true the callback is gone and writes no
  // more, so a test may then read them without the lock.
  std::mutex mutex;
  std::condition_variable changed;
  int startedNotices = 0;
  std::optional<StageFailure> startedDiagnostics;
  std::optional<CapturedAudio> audio;
  std::optional<AudioCaptureFailure> failure;
  bool destroyed = false;
  // Notifications in arrival order. A capture that starts and delivers leaves "started", "audio",
  // "destroyed", which also shows a duplicate that the optional fields would overwrite.
  std::vector<std::string> order;

  // True once the callback was destroyed after its final notification.
  bool waitForEnd(std::chrono::milliseconds bound = eventBound) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, bound, [&] { return destroyed; });
  }
  bool waitForStarted(std::chrono::milliseconds bound = eventBound) {
    std::unique_lock lock(mutex);
    // Destruction also ends the wait, so a capture that fails before starting yields false at once
    // rather than after the full bound. The second test tells the two endings apart.
    return changed.wait_for(lock, bound, [&] { return startedNotices > 0 || destroyed; }) && startedNotices > 0;
  }
};

class RecordingCallback final : public IAudioCaptureCallback {
 public:
  explicit RecordingCallback(std::shared_ptr<CaptureOutcome> outcome) : outcome_(std::move(outcome)) {}
  ~RecordingCallback() override {
    // The lock is a local, so it is released before outcome_ gives up its reference. The mutex
    // therefore cannot be destroyed while it is still held.
    std::lock_guard lock(outcome_->mutex);
    outcome_->destroyed = true;
    outcome_->order.push_back("destroyed");
    outcome_->changed.notify_all();
  }
  void onCaptureStarted(SessionId, const StageFailure& diagnostics) override {
    std::lock_guard lock(outcome_->mutex);
    ++outcome_->startedNotices;
    outcome_->startedDiagnostics = diagnostics;
    outcome_->order.push_back("started");
    outcome_->changed.notify_all();
  }
  void onCapturedAudio(CapturedAudio audio) override {
    std::lock_guard lock(outcome_->mutex);
    outcome_->audio = std::move(audio);
    outcome_->order.push_back("audio");
    outcome_->changed.notify_all();
  }
  void onCaptureFailed(AudioCaptureFailure failure) override {
    std::lock_guard lock(outcome_->mutex);
    outcome_->failure = std::move(failure);
    outcome_->order.push_back("failed");
    outcome_->changed.notify_all();
  }

 private:
  std::shared_ptr<CaptureOutcome> outcome_;
};

class ChunkCollector final : public IAudioChunkSink {
 public:
  void push(SessionId sessionId, std::vector<std::int16_t> samples) override {
    // Both vectors grow under one lock, so sessions[i] names the session of chunks[i].
    std::lock_guard lock(mutex);
    sessions.push_back(sessionId);
    chunks.push_back(std::move(samples));
  }
  // Concatenates the chunks in arrival order, whatever their session: pushes of {1, 2} and {3}
  // give {1, 2, 3}.
  std::vector<std::int16_t> joined() {
    std::lock_guard lock(mutex);
    std::vector<std::int16_t> all;
    for (const auto& chunk : chunks) all.insert(all.end(), chunk.begin(), chunk.end());
    return all;
  }
  std::mutex mutex;
  std::vector<SessionId> sessions;
  std::vector<std::vector<std::int16_t>> chunks;
};

class LevelCollector final : public IAudioLevelObserver {
 public:
  void onAudioLevel(const AudioLevelSample& sample) override {
    std::lock_guard lock(mutex);
    samples.push_back(sample);
  }
  // Returns a copy made under the lock, so the test can walk it while more levels arrive.
  std::vector<AudioLevelSample> taken() {
    std::lock_guard lock(mutex);
    return samples;
  }
  std::mutex mutex;
  std::vector<AudioLevelSample> samples;
};

// A recording store that writes real files in a folder; only writing is supported.
class FolderArtifactStore final : public IRecordingArtifactStore {
 public:
  explicit FolderArtifactStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

  std::unique_ptr<IRecordingArtifactWriter> createWriter(std::string artifactId, std::uint32_t rate,
                                                         std::uint16_t channels, std::uint16_t bits) override {
    // Accepts 16 kHz mono 16-bit with a valid id and answers null for anything else. The commit
    // below relies on this when it computes the duration with a fixed 16000.
    if (!isValidArtifactId(artifactId) || rate != 16000 || channels != 1 || bits != 16) return nullptr;
    auto file = RecordingFileWriter::create(folder_ / recordingFileName(artifactId));
    if (!file) return nullptr;
    return std::make_unique<Writer>(artifactId, std::move(file), failAppends);
  }
  // Fixed answers: even an artifact just written is reported as absent. Callbacks handed to load
  // and expire are destroyed without being called.
  bool exists(std::string) override { return false; }
  std::vector<RecordingArtifactInfo> listArtifacts() override { return {}; }
  void load(std::string, std::unique_ptr<IRecordingArtifactLoadCallback>) override {}
  void remove(std::string) override {}
  std::vector<RecordingArtifactRetentionEntry> listRetentionEntries() override { return {}; }
  std::shared_ptr<IRecordingArtifactLease> lease(std::string) override { return nullptr; }
  bool expire(std::string, std::unique_ptr<IRecordingArtifactRetentionCallback>) override { return false; }

  std::filesystem::path pathOf(const std::string& artifactId) const { return folder_ / recordingFileName(artifactId); }
  // Copied into a writer when it is created, so set it before createWriter; changing it later does
  // not affect writers already handed out.
  bool failAppends = false;

 private:
  class Writer final : public IRecordingArtifactWriter {
   public:
    Writer(std::string id, std::unique_ptr<RecordingFileWriter> file, bool failAppends)
        : id_(std::move(id)), file_(std::move(file)), failAppends_(failAppends) {}
    bool append(std::span<const std::int16_t> samples) override {
      if (failAppends_) {
        // The simulated failure also aborts the file, so a failing append ends the recording and
        // not just that one block.
        file_->abort();
        return false;
      }
      return file_->append(samples);
    }
    std::optional<RecordingArtifactInfo> commit() override {
      // An empty count means the file could not be committed and is passed on as no info.
      // Otherwise the count supplies both the sample total and the duration, and the remaining
      // fields keep their defaults.
      auto count = file_->commit();
      if (!count) return std::nullopt;
      RecordingArtifactInfo info;
      info.artifactId = id_;
      info.sampleCount = *count;
      info.durationSeconds = recordingDurationSeconds(*count, 16000);
      return info;
    }
    void abort() override { file_->abort(); }

   private:
    std::string id_;
    std::unique_ptr<RecordingFileWriter> file_;
    bool failAppends_;
  };

  std::filesystem::path folder_;
};

// An owner executor that runs only when the test says so, and lets the test wait for postings.
class OwnerExecutor final : public ISerialExecutor {
 public:
  void post(std::unique_ptr<ISerialWorkItem> item) override {
    // Queued before it is counted, so when waitForPosts returns the item is already in inner and
    // the test can run it. The call is made outside this mutex.
    inner.post(std::move(item));
    std::lock_guard lock(mutex);
    ++posts;
    changed.notify_all();
  }
  bool isCurrent() const override { return inner.isCurrent(); }
  bool waitForPosts(int count, std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex);
    // Compares with the total since construction, not with what is still queued: after two posts,
    // a wait for 2 returns at once even if both have run.
    return changed.wait_for(lock, bound, [&] { return posts >= count; });
  }
  int postCount() {
    std::lock_guard lock(mutex);
    return posts;
  }
  ManualSerialExecutor inner;

 private:
  std::mutex mutex;
  std::condition_variable changed;
  int posts = 0;
};

}  // namespace murmurquill::testing
