#include "Services/Audio/Recordings/RecordingArtifactStore.h"

#include <chrono>
#include <cerrno>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "Services/Audio/Recordings/RecordingFileAccess.h"
#include "Services/Audio/Recordings/RecordingFileFormat.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "platform/core/ThreadStart.h"
#include "platform/fs/File.h"

namespace murmurquill {

namespace fs = std::filesystem;

struct RecordingArtifactStore::ProtectionState {
  std::mutex mutex;
  // An id is present exactly while at least one lease on it lives.
  std::unordered_map<std::string, std::uint64_t> leaseCounts;
};

class RecordingArtifactStore::Lease final : public IRecordingArtifactLease {
 public:
  Lease(std::shared_ptr<ProtectionState> state_, std::string artifactId_)
      : state(std::move(state_)), artifactId(std::move(artifactId_)) {
    std::lock_guard lock(state->mutex);
    ++state->leaseCounts[artifactId];
  }
  ~Lease() override {
    std::lock_guard lock(state->mutex);
    const auto it = state->leaseCounts.find(artifactId);
    if (it != state->leaseCounts.end() && --it->second == 0) state->leaseCounts.erase(it);
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;

 private:
  std::shared_ptr<ProtectionState> state;
  std::string artifactId;
};

namespace {

// Status failures that only mean the entry went away (or never could be named) while the
// directory was read; anything else is a real fault of the directory.
bool meansEntryIsGone(const std::error_code& ec) noexcept {
  return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory ||
         ec == std::errc::filename_too_long ||
         ec.default_error_condition() == std::error_condition(ESTALE, std::generic_category());
}

// 100 ns ticks since 1970-01-01 UTC.
std::int64_t unixTicks(fs::file_time_type time) {
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
  return std::chrono::floor<Ticks>(std::chrono::file_clock::to_sys(time).time_since_epoch()).count();
}

RecordingArtifactInfo describe(std::string artifactId, std::uint64_t sampleCount) {
  RecordingArtifactInfo info;
  info.artifactId = std::move(artifactId);
  info.sampleCount = sampleCount;
  info.durationSeconds = recordingDurationSeconds(sampleCount, captureSampleRate);
  return info;
}

class RecordingArtifactWriter final : public IRecordingArtifactWriter {
 public:
  RecordingArtifactWriter(std::shared_ptr<IRecordingArtifactLease> lease_, std::string artifactId_,
                          std::unique_ptr<RecordingFileWriter> file_)
      : lease(std::move(lease_)), artifactId(std::move(artifactId_)), file(std::move(file_)) {}

  bool append(std::span<const std::int16_t> samples) override { return file->append(samples); }

  std::optional<RecordingArtifactInfo> commit() override {
    const auto committed = file->commit();
    if (!committed) return std::nullopt;
    return describe(artifactId, *committed);
  }

  void abort() override { file->abort(); }

 private:
  // Held for the writer's whole life, also after the commit.
  std::shared_ptr<IRecordingArtifactLease> lease;
  std::string artifactId;
  std::unique_ptr<RecordingFileWriter> file;  // aborts on destruction when not finished
};

// Everything one load needs, so it never touches the store (which may be gone by then).
struct LoadTask {
  std::shared_ptr<IRecordingArtifactLease> lease;
  std::string artifactId;
  fs::path path;  // empty: nothing to load
  std::unique_ptr<IRecordingArtifactLoadCallback> callback;

  void run() {
    RecordingArtifactLoadResult result;
    if (!path.empty()) {
      try {
        RecordingFileContents contents = readRecordingFile(path);
        result.status = contents.status;
        if (contents.status == RecordingArtifactLoadStatus::loaded) {
          LoadedRecordingArtifact artifact;
          artifact.artifactId = artifactId;
          artifact.sampleCount = contents.samples.size();
          artifact.durationSeconds = recordingDurationSeconds(artifact.sampleCount, captureSampleRate);
          artifact.samples = std::move(contents.samples);
          result.artifact = std::move(artifact);
        }
      } catch (const std::exception&) {
        // No memory for a long recording's samples: an escaping exception would end the process
        // from this thread, and the caller would never hear back.
        result = RecordingArtifactLoadResult{};
        result.status = RecordingArtifactLoadStatus::readFailed;
      }
    }
    lease.reset();  // the file has been read: it may expire now
    callback->onLoaded(std::move(result));
  }
};

}  // namespace

RecordingArtifactStore::RecordingArtifactStore(fs::path directory)
    : protection(std::make_shared<ProtectionState>()), folder(std::move(directory)) {
  isReady = platform::fs::createFolders(folder) == platform::win32::success;
  if (!isReady) return;

  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    std::error_code statusError;
    const fs::file_status status = entry.status(statusError);
    if (statusError) {
      // One bad entry must not keep the account's recordings from opening. Only the entry's name
      // is logged: the folder's path names the user.
      if (!meansEntryIsGone(statusError)) {
        std::string name = entry.path().filename().string();
        for (char& c : name) {
          if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
        }
        writeRecordingDiagnostic("stage=recording_entry_unreadable name=", name, " error=", statusError.value());
      }
      continue;
    }
    if (!fs::is_regular_file(status)) continue;
    if (classifyRecordingFileName(entry.path().filename().string()).kind != RecordingFileNameKind::partial) continue;
    std::error_code sizeError;
    if (entry.file_size(sizeError) < smallestRecordingFileSize && !sizeError) {
      // Cut before its first sample: nothing in it to keep, and nothing else ever removes it.
      [[maybe_unused]] const auto removed = platform::fs::removeFile(entry.path());
      continue;
    }
    [[maybe_unused]] const auto outcome = repairPartialRecording(entry.path());
  }
}

RecordingArtifactStore::~RecordingArtifactStore() = default;

fs::path RecordingArtifactStore::artifactPath(const std::string& artifactId) const {
  return folder / recordingFileName(artifactId);
}

std::unique_ptr<IRecordingArtifactWriter> RecordingArtifactStore::createWriter(std::string artifactId,
                                                                               std::uint32_t sampleRate,
                                                                               std::uint16_t channels,
                                                                               std::uint16_t bitsPerSample) {
  if (!isReady || !isValidArtifactId(artifactId) || sampleRate != captureSampleRate || channels != captureChannels ||
      bitsPerSample != captureBitsPerSample) {
    return nullptr;
  }
  auto artifactLease = lease(artifactId);
  auto file = RecordingFileWriter::create(artifactPath(artifactId));
  if (!file) return nullptr;  // nothing left on disk; the lease goes with this scope
  return std::make_unique<RecordingArtifactWriter>(std::move(artifactLease), std::move(artifactId), std::move(file));
}

bool RecordingArtifactStore::exists(std::string artifactId) {
  if (!isReady || !isValidArtifactId(artifactId)) return false;
  return probeRecordingFile(artifactPath(artifactId)).has_value();
}

std::vector<RecordingArtifactInfo> RecordingArtifactStore::listArtifacts() {
  std::vector<RecordingArtifactInfo> artifacts;
  if (!isReady) return artifacts;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    auto name = classifyRecordingFileName(path.filename().string());
    if (name.kind != RecordingFileNameKind::finished) continue;
    // No separate regular-file test: anything not a readable, well-formed file fails the probe.
    if (const auto samples = probeRecordingFile(path))
      artifacts.push_back(describe(std::move(name.artifactId), *samples));
  }
  return artifacts;
}

void RecordingArtifactStore::load(std::string artifactId, std::unique_ptr<IRecordingArtifactLoadCallback> callback) {
  if (!callback) throw std::invalid_argument("Recording load requires a callback");
  auto task = std::make_unique<LoadTask>();
  const bool valid = isValidArtifactId(artifactId);
  if (isReady && valid) task->path = artifactPath(artifactId);
  if (valid) task->lease = lease(artifactId);
  task->artifactId = std::move(artifactId);
  task->callback = std::move(callback);
  // If the thread cannot start, startThread throws std::system_error (resource unavailable) and
  // the task, callback included, is destroyed uncalled on the way out.
  platform::startThread(platform::ThreadRole::worker, [task = std::move(task)]() mutable {
    task->run();
    task.reset();
  }).detach();
}

void RecordingArtifactStore::remove(std::string artifactId) {
  if (!isValidArtifactId(artifactId)) return;
  const fs::path path = artifactPath(artifactId);
  [[maybe_unused]] const auto wavError = platform::fs::removeFile(path);
  [[maybe_unused]] const auto partialError = platform::fs::removeFile(folder / partialRecordingFileName(artifactId));
}

std::vector<RecordingArtifactRetentionEntry> RecordingArtifactStore::listRetentionEntries() {
  std::vector<RecordingArtifactRetentionEntry> entries;
  if (!isReady) return entries;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    auto name = classifyRecordingFileName(entry.path().filename().string());
    if (name.kind != RecordingFileNameKind::finished) continue;
    std::error_code entryError;
    if (!entry.is_regular_file(entryError) || entryError) continue;
    const std::uint64_t size = entry.file_size(entryError);
    if (entryError) continue;
    const fs::file_time_type written = entry.last_write_time(entryError);
    if (entryError) continue;
    entries.push_back({std::move(name.artifactId), size, unixTicks(written)});
  }
  return entries;
}

std::shared_ptr<IRecordingArtifactLease> RecordingArtifactStore::lease(std::string artifactId) {
  if (!isValidArtifactId(artifactId)) return nullptr;
  return std::make_shared<Lease>(protection, std::move(artifactId));
}

bool RecordingArtifactStore::expire(std::string artifactId,
                                    std::unique_ptr<IRecordingArtifactRetentionCallback> callback) {
  if (!isReady || !isValidArtifactId(artifactId) || !callback) return false;
  const fs::path path = artifactPath(artifactId);
  // The check, the record and the deletion happen under one lock, so no lease can be taken in
  // between; the callback is destroyed after the lock is released.
  {
    std::lock_guard lock(protection->mutex);
    if (protection->leaseCounts.count(artifactId) != 0) return false;
    if (!callback->commitExpiry(artifactId)) return false;
    if (platform::fs::removeFile(path) != platform::win32::success) return false;
  }
  return true;
}

}  // namespace murmurquill
