/*
 * Runs the recording store against real files in a temporary folder and checks both its answers
 * and the names and bytes left on disk. Probe callbacks copy what the store reports into objects
 * held by the test, so a result can be examined after the store has destroyed the callback. Load
 * tests wait for that destruction because the callback runs on a detached thread, while an expiry
 * calls back within the call itself. Failures come from injected file and thread faults, odd
 * directory entries, and child processes that hit a file-size limit or are killed.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Services/Audio/AudioCaptureTestSupport.h"
#include "Services/Audio/Recordings/RecordingArtifactStore.h"
#include "Services/Audio/Recordings/RecordingFileFormat.h"
#include "Services/Audio/Recordings/RecordingFileTestSupport.h"
#include "platform/core/Clock.h"
#include "platform/core/ThreadStart.h"
#include "platform/fs/FileFaults.h"
#include "platform/fs/FsTestSupport.h"

namespace murmurquill {
namespace {

using platform::testing::readFileBytes;
using platform::testing::TempFolder;
using platform::testing::writeFileBytes;
using testing::headerBytes;
using testing::recordingBytes;
using testing::sampleBytes;
using testing::samplePattern;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Three distinct valid ids, 36 characters of lowercase hexadecimal with dashes. Cutting the first
// character off one gives the 35-character ids that must be refused.
constexpr std::string_view idA = "0123abcd-4567-89ef-a0b1-c2d3e4f5a6b7";
constexpr std::string_view idB = "fedcba98-7654-3210-0f1e-2d3c4b5a6978";
constexpr std::string_view idC = "00000000-1111-2222-3333-444444444444";
// Upper limit for waiting on another thread or process. The waits end as soon as the event occurs,
// so the full time is spent only when something hangs.
constexpr auto artifactBound = 30s;

// The description a recording in the capture format must have. The comparison is exact, duration
// included, so this divides in double just as the store does.
RecordingArtifactInfo infoOf(std::string_view id, std::uint64_t samples) {
  return {std::string(id), 16000, 1, 16, samples, static_cast<double>(samples) / 16000.0};
}

// What a load reported, shared with the callback so it outlives neither side.
struct LoadProbe {
  // Guards the fields the load thread writes. `whileCalling` is read without it, so it must be set
  // before the load starts.
  std::mutex mutex;
  std::condition_variable changed;
  int calls = 0;
  bool destroyed = false;
  std::optional<RecordingArtifactLoadResult> result;
  std::thread::id thread;
  std::function<void()> whileCalling;  // runs inside onLoaded, on the load thread

  // Waits for the callback's destruction rather than for its call. The store destroys the callback
  // after `onLoaded` has returned, so the other fields no longer change once this returns true;
  // false means the time ran out.
  bool waitDestroyed() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, artifactBound, [&] { return destroyed; });
  }
};

class ProbeCallback final : public IRecordingArtifactLoadCallback {
 public:
  explicit ProbeCallback(std::shared_ptr<LoadProbe> probe_) : probe(std::move(probe_)) {}
  // The lock is released at the end of the body, before the `probe` member lets go of its
  // reference, so the mutex is still there to unlock even if this callback was its last owner.
  ~ProbeCallback() override {
    std::lock_guard lock(probe->mutex);
    probe->destroyed = true;
    probe->changed.notify_all();
  }
  void onLoaded(RecordingArtifactLoadResult result) override {
    // Called before the mutex is taken. A hook that blocks while holding it would keep
    // `waitDestroyed` from getting the lock back, and its time limit could not take effect.
    if (probe->whileCalling) probe->whileCalling();
    std::lock_guard lock(probe->mutex);
    // Counted rather than flagged, so that a second call for the same load would show.
    ++probe->calls;
    probe->result = std::move(result);
    probe->thread = std::this_thread::get_id();
  }

 private:
  std::shared_ptr<LoadProbe> probe;
};

// Loads and waits until the callback has been called and destroyed (fails loudly otherwise).
std::shared_ptr<LoadProbe> loadAndWait(IRecordingArtifactStore& store, std::string_view id) {
  auto probe = std::make_shared<LoadProbe>();
  store.load(std::string(id), std::make_unique<ProbeCallback>(probe));
  // Not fatal, since a function that returns a value cannot use ASSERT. After a timeout the caller
  // still gets the probe, whose result may be empty.
  EXPECT_TRUE(probe->waitDestroyed()) << "the load never finished";
  return probe;
}

// Records what an expiry asked and sets the answer it gets. It needs neither a mutex nor shared
// ownership, because `expire` runs the callback on the calling thread and does not keep it beyond
// the call.
struct RetentionProbe {
  std::vector<std::string> committed;
  int destroyed = 0;
  bool answer = true;
  // Runs while the store holds its lease lock, so it must not take or release a lease: that would
  // lock the same mutex twice on one thread.
  std::function<void()> duringCommit;
};

class ProbeRetention final : public IRecordingArtifactRetentionCallback {
 public:
  explicit ProbeRetention(RetentionProbe& probe_) : probe(probe_) {}
  ~ProbeRetention() override { ++probe.destroyed; }
  bool commitExpiry(std::string artifactId) override {
    if (probe.duringCommit) probe.duringCommit();
    // Recorded whatever the answer is, so `committed` shows that the store asked, not that it
    // deleted anything.
    probe.committed.push_back(std::move(artifactId));
    return probe.answer;
  }

 private:
  RetentionProbe& probe;
};

class AudioArtifactStore : public ::testing::Test {
 protected:
  TempFolder root;
  // Only the path is set here. The store's constructor creates the directory, and a test that
  // plants files before constructing a store has to create it first.
  fs::path dir = root / "Recordings" / "v1" / "account";

  fs::path wav(std::string_view id) const { return dir / recordingFileName(id); }
  fs::path partial(std::string_view id) const { return dir / partialRecordingFileName(id); }

  // A committed recording through the store itself.
  RecordingArtifactInfo record(RecordingArtifactStore& store, std::string_view id, const std::vector<std::int16_t>& s) {
    auto writer = store.createWriter(std::string(id), 16000, 1, 16);
    EXPECT_NE(writer, nullptr);
    // The failure is already reported, so an empty description lets the calling test go on without
    // using a null writer.
    if (!writer) return {};
    EXPECT_TRUE(writer->append(s));
    auto info = writer->commit();
    EXPECT_TRUE(info.has_value());
    // The writer is destroyed on return and its lease with it, so the recording can be expired
    // straight afterwards.
    return info.value_or(RecordingArtifactInfo{});
  }

  bool expire(RecordingArtifactStore& store, std::string_view id, RetentionProbe& probe) {
    return store.expire(std::string(id), std::make_unique<ProbeRetention>(probe));
  }
};

TEST_F(AudioArtifactStore, ConfirmedRecordingIsListedOnlyOnceCommitted) {
  RecordingArtifactStore store(dir);
  ASSERT_TRUE(store.ready()) << "the account's directory is created with its parents";
  const auto samples = samplePattern(24000);

  auto writer = store.createWriter(std::string(idA), 16000, 1, 16);
  ASSERT_NE(writer, nullptr);
  // Two pieces of 10000 and 14000 samples have to come out as one continuous recording of 24000.
  ASSERT_TRUE(writer->append(std::span(samples).first(10000)));
  ASSERT_TRUE(writer->append(std::span(samples).subspan(10000)));
  // An unfinished recording lies under its partial name. The listings skip it by that name, and
  // `exists` looks only for the finished one.
  EXPECT_TRUE(fs::exists(partial(idA)));
  EXPECT_TRUE(store.listArtifacts().empty()) << "a recording being written is not listed";
  EXPECT_TRUE(store.listRetentionEntries().empty());
  EXPECT_FALSE(store.exists(std::string(idA)));

  const auto info = writer->commit();
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(*info, infoOf(idA, 24000));
  EXPECT_EQ(info->durationSeconds, 1.5);
  writer.reset();

  EXPECT_FALSE(fs::exists(partial(idA)));
  EXPECT_EQ(readFileBytes(wav(idA)), recordingBytes(samples));
  EXPECT_TRUE(store.exists(std::string(idA)));
  EXPECT_EQ(store.listArtifacts(), std::vector<RecordingArtifactInfo>{infoOf(idA, 24000)});

  const auto entries = store.listRetentionEntries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].artifactId, idA);
  // The 44 bytes are the header, and 24000 samples of two bytes each make the other 48000.
  EXPECT_EQ(entries[0].sizeBytes, 44u + 48000u);
  // One millisecond is 10,000 ticks of 100 ns. The tolerance is one hour, wide enough for a slow
  // run and coarse file times, yet far too narrow to let a wrong epoch or unit pass.
  const std::int64_t nowTicks = platform::systemTimeMs() * 10'000;
  EXPECT_LE(std::abs(entries[0].lastWriteTime - nowTicks), 3600LL * 10'000'000)
      << "the file time is converted to 100 ns ticks since 1970";
}

TEST_F(AudioArtifactStore, WriterRefusesOtherFormatsAndIdsThatNameNoRecording) {
  struct Case {
    std::string_view name;
    std::string id;
    std::uint32_t rate;
    std::uint16_t channels;
    std::uint16_t bits;
  };
  // Each row departs from an acceptable request in one respect, so a refusal can be traced to the
  // format or to the id.
  const Case cases[] = {
      {"44.1 kHz", std::string(idA), 44100, 1, 16},
      {"two channels", std::string(idA), 16000, 2, 16},
      {"8 bits", std::string(idA), 16000, 1, 8},
      {"uppercase id", "0123ABCD-4567-89ef-a0b1-c2d3e4f5a6b7", 16000, 1, 16},
      {"35 characters", std::string(idA.substr(1)), 16000, 1, 16},
      {"path outside the directory", "../../../../../../../../../tmp/x-evil", 16000, 1, 16},
      {"empty id", "", 16000, 1, 16},
  };
  RecordingArtifactStore store(dir);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(store.createWriter(c.id, c.rate, c.channels, c.bits), nullptr);
    // The first three rows have a valid id and only a wrong format, so they can be leased although
    // they get no writer. The lease is a temporary and ends with this statement.
    EXPECT_EQ(store.lease(c.id) != nullptr, c.id == idA) << "only a valid id can be leased";
  }
  EXPECT_TRUE(fs::is_empty(dir)) << "no refused writer leaves a file";
}

TEST_F(AudioArtifactStore, DiscardedRecordingsLeaveNoFileAndCommitReplacesTheOlder) {
  RecordingArtifactStore store(dir);
  {
    // The inner scope destroys the writer before the directory is checked, so the check also
    // covers what the destructor does after a refused commit.
    auto writer = store.createWriter(std::string(idA), 16000, 1, 16);
    ASSERT_NE(writer, nullptr);
    EXPECT_FALSE(writer->commit().has_value()) << "no samples, no recording";
  }
  {
    auto writer = store.createWriter(std::string(idA), 16000, 1, 16);
    ASSERT_NE(writer, nullptr);
    ASSERT_TRUE(writer->append(samplePattern(100)));
  }
  EXPECT_TRUE(fs::is_empty(dir)) << "a writer destroyed without commit aborts";

  record(store, idA, samplePattern(10));
  // The second recording is shorter than the first, 3 samples after 10, so a leftover tail of the
  // older file would spoil both the description and the byte comparison.
  EXPECT_EQ(record(store, idA, samplePattern(3, 1)), infoOf(idA, 3));
  EXPECT_EQ(readFileBytes(wav(idA)), recordingBytes(samplePattern(3, 1)));
  EXPECT_EQ(store.listArtifacts().size(), 1u);
}

TEST_F(AudioArtifactStore, ListingsKeepToWellNamedRecordings) {
  RecordingArtifactStore store(dir);
  record(store, idA, samplePattern(5));
  const std::string upper = "0123ABCD-4567-89ef-a0b1-c2d3e4f5a6b7";
  // This file and the next two hold well-formed recordings, so only their names can keep them out:
  // an uppercase id, an uppercase extension and an id of 35 characters.
  writeFileBytes(dir / (upper + ".wav"), recordingBytes(samplePattern(5)));
  writeFileBytes(dir / (std::string(idB) + ".WAV"), recordingBytes(samplePattern(5)));
  writeFileBytes(dir / (std::string(idB.substr(1)) + ".wav"), recordingBytes(samplePattern(5)));
  writeFileBytes(dir / "notes.txt", "x");
  // A folder under a valid recording name. The retention listing drops it by its file type, the
  // artifact listing because it cannot be probed as a recording.
  fs::create_directory(dir / (std::string(idC) + ".wav"));
  // A committed name whose contents are no recording: present for retention (metadata only),
  // absent for everything that reads it.
  const std::string badId = "abcdef01-2345-6789-abcd-ef0123456789";
  writeFileBytes(dir / (badId + ".wav"), recordingBytes(samplePattern(5)) + "x");

  EXPECT_EQ(store.listArtifacts(), std::vector<RecordingArtifactInfo>{infoOf(idA, 5)});
  std::vector<std::string> retained;
  for (const auto& e : store.listRetentionEntries()) retained.push_back(e.artifactId);
  // Directory iteration has no defined order, so both lists are sorted before they are compared.
  std::sort(retained.begin(), retained.end());
  std::vector<std::string> expected{std::string(idA), badId};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(retained, expected) << "folders and misnamed files are never retention entries";
  EXPECT_FALSE(store.exists(badId));
  EXPECT_FALSE(store.exists(std::string(idC)));
  EXPECT_FALSE(store.exists(upper));
}

TEST_F(AudioArtifactStore, LoadReportsEachStatusOnAThreadOfItsOwn) {
  RecordingArtifactStore store(dir);
  const auto samples = samplePattern(321);
  record(store, idA, samples);
  const auto good = recordingBytes(samplePattern(20));
  const std::string shortId = "11111111-1111-1111-1111-111111111111";
  const std::string truncatedId = "22222222-2222-2222-2222-222222222222";
  const std::string oddId = "33333333-3333-3333-3333-333333333333";
  // The damaged files are planted under finished names and after construction. Repair looks only
  // at partial names and only in the constructor, so the load meets them as they are.
  writeFileBytes(wav(shortId), headerBytes(recordingHeaderWhileWriting()));
  // Dropping four bytes removes two whole samples, leaving 18 behind a header written for 20. The
  // length stays even, so the odd-length check is not what rejects this file.
  writeFileBytes(wav(truncatedId), good.substr(0, good.size() - 4));
  writeFileBytes(wav(oddId), good + "x");

  struct Case {
    std::string_view name;
    std::string id;
    RecordingArtifactLoadStatus status;
  };
  // Both `unavailable` rows get a thread and a callback. For the valid id the read finds no file;
  // for the invalid id the path stays empty, nothing is read and the result keeps its default
  // status.
  const Case cases[] = {
      {"committed recording", std::string(idA), RecordingArtifactLoadStatus::loaded},
      {"no file", std::string(idB), RecordingArtifactLoadStatus::unavailable},
      {"invalid id", "not-an-id", RecordingArtifactLoadStatus::unavailable},
      {"44-byte header only", shortId, RecordingArtifactLoadStatus::invalidFormat},
      {"header claims more data than follows", truncatedId, RecordingArtifactLoadStatus::invalidFormat},
      {"odd length", oddId, RecordingArtifactLoadStatus::invalidFormat},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto probe = loadAndWait(store, c.id);
    std::lock_guard lock(probe->mutex);
    EXPECT_EQ(probe->calls, 1);
    ASSERT_TRUE(probe->result.has_value());
    EXPECT_EQ(probe->result->status, c.status);
    EXPECT_EQ(probe->result->artifact.has_value(), c.status == RecordingArtifactLoadStatus::loaded);
    EXPECT_NE(probe->thread, std::this_thread::get_id()) << "callbacks run on the load's own thread";
  }
  const auto probe = loadAndWait(store, idA);
  std::lock_guard lock(probe->mutex);
  ASSERT_TRUE(probe->result && probe->result->artifact);
  const auto& artifact = *probe->result->artifact;
  EXPECT_EQ(artifact.artifactId, idA);
  EXPECT_EQ(artifact.sampleCount, 321u);
  EXPECT_EQ(artifact.durationSeconds, 321.0 / 16000.0);
  EXPECT_EQ(artifact.samples, samples);
}

TEST_F(AudioArtifactStore, LoadWithoutACallbackIsRefused) {
  RecordingArtifactStore store(dir);
  // The callback is checked first, so the exception reaches the caller before a lease is taken or
  // a thread started, and no file is needed.
  EXPECT_THROW(store.load(std::string(idA), nullptr), std::invalid_argument);
}

TEST_F(AudioArtifactStore, ALoadWhoseThreadTheSystemRefusesFailsAndNeverCallsBack) {
  RecordingArtifactStore store(dir);
  auto probe = std::make_shared<LoadProbe>();
  {
    platform::ScopedThreadStartRefusals refusals({0, platform::ThreadRole::worker});
    EXPECT_THROW(store.load(std::string(idA), std::make_unique<ProbeCallback>(probe)), std::system_error);
  }
  std::lock_guard lock(probe->mutex);
  // The exception unwinds the task and the callback in it on this thread, so the probe can be read
  // without waiting.
  EXPECT_TRUE(probe->destroyed) << "the callback outlived the refused load";
  EXPECT_EQ(probe->calls, 0);
}

TEST_F(AudioArtifactStore, LoadsRunSideBySideAndOutliveTheStore) {
  auto store = std::make_unique<RecordingArtifactStore>(dir);
  record(*store, idA, samplePattern(50));
  record(*store, idB, samplePattern(60));

  // The first load's callback waits for the second one's: with one shared load thread this
  // would never finish.
  auto first = std::make_shared<LoadProbe>();
  auto second = std::make_shared<LoadProbe>();
  std::promise<void> secondCalled;
  auto secondDone = secondCalled.get_future();
  // Written on the load thread and read here, hence atomic. The hooks capture these locals by
  // reference, so the test has to wait for both callbacks before it ends.
  std::atomic<bool> firstSawSecond{false};
  // The wait has a limit, so loads run one after the other would leave the flag false instead of
  // blocking this thread for good.
  first->whileCalling = [&] { firstSawSecond = secondDone.wait_for(artifactBound) == std::future_status::ready; };
  second->whileCalling = [&] { secondCalled.set_value(); };
  store->load(std::string(idA), std::make_unique<ProbeCallback>(first));
  store->load(std::string(idB), std::make_unique<ProbeCallback>(second));
  store.reset();  // loads in flight still call back

  ASSERT_TRUE(first->waitDestroyed());
  ASSERT_TRUE(second->waitDestroyed());
  EXPECT_TRUE(firstSawSecond) << "loads run concurrently, each on its own thread";
  std::scoped_lock lock(first->mutex, second->mutex);
  EXPECT_EQ(first->result->status, RecordingArtifactLoadStatus::loaded);
  EXPECT_EQ(second->result->artifact->samples, samplePattern(60));
}

TEST_F(AudioArtifactStore, LoadProtectsItsFileFromExpiryUntilRead) {
  RecordingArtifactStore store(dir);
  // A pipe under the recording's name holds the load thread in its open until we let it go.
  ASSERT_EQ(::mkfifo(wav(idA).c_str(), 0600), 0);
  auto probe = std::make_shared<LoadProbe>();
  store.load(std::string(idA), std::make_unique<ProbeCallback>(probe));

  // Opening a pipe for reading blocks until someone opens it for writing, so the load cannot have
  // finished here. Nor does it matter whether its thread has started yet, since `load` takes the
  // lease on the calling thread.
  RetentionProbe retention;
  EXPECT_FALSE(expire(store, idA, retention)) << "the load leased the file before returning";
  EXPECT_TRUE(retention.committed.empty());
  { std::ofstream release(wav(idA)); }  // lets the load's open go ahead; it finds no recording
  ASSERT_TRUE(probe->waitDestroyed());
  EXPECT_NE(probe->result->status, RecordingArtifactLoadStatus::loaded);
  // The pipe still lies under the recording's name and is what gets deleted; `expire` does not
  // check what kind of file it removes.
  EXPECT_TRUE(expire(store, idA, retention)) << "the lease ended with the load";
}

TEST_F(AudioArtifactStore, LeaseBlocksExpiryUntilEveryLeaseIsGone) {
  RecordingArtifactStore store(dir);
  record(store, idA, samplePattern(5));
  auto lease = store.lease(std::string(idA));
  // `lease` and `copy` share one lease object and count once, while `other` is a separate object
  // and counts again. The count is therefore 2, falls to 1 when `copy` goes, and reaches 0 only
  // with `other`.
  auto copy = lease;
  auto other = store.lease(std::string(idA));
  RetentionProbe retention;

  EXPECT_FALSE(expire(store, idA, retention));
  lease.reset();
  EXPECT_FALSE(expire(store, idA, retention)) << "a copy of a lease is the same lease";
  copy.reset();
  EXPECT_FALSE(expire(store, idA, retention)) << "a second lease still holds";
  EXPECT_TRUE(retention.committed.empty()) << "a refused expiry records nothing";
  EXPECT_TRUE(fs::exists(wav(idA)));
  EXPECT_EQ(retention.destroyed, 3) << "every refused callback is destroyed";

  other.reset();
  EXPECT_TRUE(expire(store, idA, retention));
  EXPECT_EQ(retention.committed, std::vector<std::string>{std::string(idA)});
  EXPECT_FALSE(fs::exists(wav(idA)));
}

TEST_F(AudioArtifactStore, OpenWriterAndLeasesOutliveTheStore) {
  auto store = std::make_unique<RecordingArtifactStore>(dir);
  record(*store, idA, samplePattern(5));
  // Leases go by id, not by file, so this open writer also protects the older finished recording
  // from expiry.
  auto writer = store->createWriter(std::string(idA), 16000, 1, 16);  // a re-recording of the same id
  ASSERT_NE(writer, nullptr);
  RetentionProbe retention;
  EXPECT_FALSE(expire(*store, idA, retention)) << "a writer leases its artifact";

  auto lease = store->lease(std::string(idB));
  // The writer and the lease share ownership of the lease counts. Were those owned by the store
  // alone, releasing the two below would lock a mutex that no longer exists.
  store.reset();
  ASSERT_TRUE(writer->append(samplePattern(7)));
  EXPECT_EQ(writer->commit(), std::optional(infoOf(idA, 7))) << "a writer carries on after its store is gone";
  lease.reset();
  writer.reset();

  // Lease counts are kept in memory per store, so this one starts with none and finds only the
  // file the writer committed.
  RecordingArtifactStore next(dir);
  EXPECT_TRUE(expire(next, idA, retention));
}

TEST_F(AudioArtifactStore, ExpiryAsksFirstAndDestroysItsCallbackOnce) {
  struct Case {
    std::string_view name;
    std::string id;
    bool fileThere;
    bool answer;
    bool emptyCallback;
    bool expired;
    bool asked;
  };
  // `asked` and `expired` differ where the callback is consulted but nothing is deleted. With no
  // file the deletion fails after the expiry has been recorded; an empty callback or an invalid id
  // is refused before any question is put.
  const Case cases[] = {
      {"agreed", std::string(idA), true, true, false, true, true},
      {"vetoed: file kept", std::string(idA), true, false, false, false, true},
      {"no file: recorded, then false", std::string(idA), false, true, false, false, true},
      {"empty callback", std::string(idA), true, true, true, false, false},
      {"invalid id", "nope", true, true, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts without the directory, so a file kept by the row before cannot change its
    // outcome.
    fs::remove_all(dir);
    RecordingArtifactStore store(dir);
    if (c.fileThere) record(store, idA, samplePattern(5));
    RetentionProbe retention;
    retention.answer = c.answer;
    auto callback = c.emptyCallback ? nullptr : std::make_unique<ProbeRetention>(retention);
    EXPECT_EQ(store.expire(c.id, std::move(callback)), c.expired);
    EXPECT_EQ(!retention.committed.empty(), c.asked);
    EXPECT_EQ(retention.destroyed, c.emptyCallback ? 0 : 1);
    if (c.fileThere) {
      EXPECT_EQ(fs::exists(wav(idA)), !c.expired);
    }
  }
}

TEST_F(AudioArtifactStore, FailedDeletionAfterTheRecordIsFalseAndKeepsTheFile) {
  RecordingArtifactStore store(dir);
  record(store, idA, samplePattern(5));
  RetentionProbe retention;
  // Set up only after the recording is written, and limited to deletions under this directory, so
  // it meets the expiry and leaves the byte comparison below unaffected.
  platform::fs::ScopedFileFault denied(
      platform::fs::FileFault(platform::fs::FileOperation::remove, platform::win32::accessDenied).onlyUnder(dir));
  EXPECT_FALSE(expire(store, idA, retention));
  EXPECT_EQ(retention.committed, std::vector<std::string>{std::string(idA)}) << "the expiry was recorded first";
  EXPECT_EQ(readFileBytes(wav(idA)), recordingBytes(samplePattern(5)));
}

TEST_F(AudioArtifactStore, RemoveIgnoresLeasesAndTakesThePartialLeftover) {
  RecordingArtifactStore store(dir);
  record(store, idA, samplePattern(5));
  writeFileBytes(partial(idA), headerBytes(recordingHeaderWhileWriting()));
  auto lease = store.lease(std::string(idA));
  store.remove(std::string(idA));
  EXPECT_FALSE(fs::exists(wav(idA)));
  EXPECT_FALSE(fs::exists(partial(idA)));
  store.remove(std::string(idB));  // nothing there: no error
  // The directory lies three levels below `root`, so three steps up with this name would reach
  // exactly this file if the id were not checked first.
  writeFileBytes(root / "x-evil.wav", "keep");
  store.remove("../../../x-evil");
  EXPECT_TRUE(fs::exists(root / "x-evil.wav")) << "an invalid id reaches nothing";
}

TEST_F(AudioArtifactStore, DirectoryThatCannotBeCreatedLeavesTheStoreUnready) {
  // Optional so that the store can be constructed inside the fault's scope and used after it; the
  // class cannot be copied or moved out.
  std::optional<RecordingArtifactStore> store;
  {
    platform::fs::ScopedFileFault denied(
        platform::fs::FileFault(platform::fs::FileOperation::createFolder, platform::win32::accessDenied));
    store.emplace(dir);
  }
  ASSERT_FALSE(store->ready());
  // The directory is now there with a good recording and a repairable leftover. The store must
  // still refuse, because readiness is decided once in the constructor and not looked at again.
  fs::create_directories(dir);
  writeFileBytes(wav(idA), recordingBytes(samplePattern(5)));
  writeFileBytes(partial(idB), headerBytes(recordingHeaderWhileWriting()) + sampleBytes(samplePattern(5)));

  EXPECT_EQ(store->createWriter(std::string(idC), 16000, 1, 16), nullptr);
  EXPECT_FALSE(store->exists(std::string(idA)));
  EXPECT_TRUE(store->listArtifacts().empty());
  EXPECT_TRUE(store->listRetentionEntries().empty());
  const auto probe = loadAndWait(*store, idA);
  EXPECT_EQ(probe->calls, 1);
  EXPECT_EQ(probe->result->status, RecordingArtifactLoadStatus::unavailable);
  RetentionProbe retention;
  EXPECT_FALSE(expire(*store, idA, retention));
  EXPECT_TRUE(retention.committed.empty());
  EXPECT_NE(store->lease(std::string(idA)), nullptr) << "leases work regardless";
  store->remove(std::string(idA));
  EXPECT_FALSE(fs::exists(wav(idA))) << "remove works regardless";
  EXPECT_TRUE(fs::exists(partial(idB))) << "an unready store repairs nothing";
}

TEST_F(AudioArtifactStore, UnreadableEntryIsSkippedAndLoggedByNameOnly) {
  fs::create_directories(dir);
  writeFileBytes(wav(idA), recordingBytes(samplePattern(5)));
  fs::create_symlink("loop", dir / "loop");  // status of a link to itself: too many levels of links
  testing::ScopedDiagnosticLines diagnostics;
  {
    RecordingArtifactStore store(dir);
    EXPECT_EQ(store.listArtifacts(), (std::vector<RecordingArtifactInfo>{infoOf(idA, 5)}));
  }
  const auto lines = diagnostics.sink->matching("stage=recording_entry_unreadable");
  ASSERT_EQ(lines.size(), 1u);
  // Requiring ` error=` directly after the name shows that the logged name is the bare entry name.
  EXPECT_NE(lines[0].find(" name=loop error="), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find(dir.parent_path().string()), std::string::npos) << "no folder path in the line";

  fs::remove(dir / "loop");
  fs::create_symlink("gone", dir / "dangling");
  EXPECT_NO_THROW({ RecordingArtifactStore store(dir); }) << "an entry that points nowhere is merely absent";
  // The sink still holds the line from the first store, so a count of one means that the dangling
  // link added none.
  EXPECT_EQ(diagnostics.sink->matching("stage=recording_entry_unreadable").size(), 1u);
}

TEST_F(AudioArtifactStore, ConstructionRepairsLeftoversButNeverOverwritesARecording) {
  fs::create_directories(dir);
  const auto samples = samplePattern(30);
  const auto unfinished = headerBytes(recordingHeaderWhileWriting()) + sampleBytes(samples);
  // The extra byte makes 61 bytes of sample data. Repair must keep the 30 whole samples, 60 bytes,
  // and drop the odd one.
  writeFileBytes(partial(idA), unfinished + "\x7f");  // cut half-way through a sample
  writeFileBytes(wav(idB), recordingBytes(samplePattern(5)));
  // This id has both a finished recording of 5 samples and a leftover of 30, so moving the
  // leftover into place would replace the recording.
  writeFileBytes(partial(idB), unfinished);
  // Only the 44-byte header remains, without a single sample, so the constructor deletes the file
  // instead of repairing it.
  writeFileBytes(partial(idC), unfinished.substr(0, 44));

  RecordingArtifactStore store(dir);
  auto listed = store.listArtifacts();
  std::sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) { return a.artifactId < b.artifactId; });
  EXPECT_EQ(listed, (std::vector<RecordingArtifactInfo>{infoOf(idA, 30), infoOf(idB, 5)}));
  EXPECT_EQ(readFileBytes(wav(idA)), recordingBytes(samples));
  EXPECT_EQ(readFileBytes(wav(idB)), recordingBytes(samplePattern(5))) << "the existing recording is untouched";
  EXPECT_EQ(readFileBytes(partial(idB)), recordingBytes(samples)) << "the leftover is completed but keeps its name";
  EXPECT_FALSE(fs::exists(partial(idC))) << "a leftover cut before its first sample holds nothing and goes";
}

TEST_F(AudioArtifactStore, RefusedWriterOnAFullDiskKeepsTheOlderRecording) {
  RecordingArtifactStore store(dir);
  record(store, idA, samplePattern(5));
  fs::create_symlink("/dev/full", partial(idA));  // every write to the new file: no space left
  EXPECT_EQ(store.createWriter(std::string(idA), 16000, 1, 16), nullptr);
  EXPECT_EQ(readFileBytes(wav(idA)), recordingBytes(samplePattern(5)));
  // `symlink_status` examines the link itself and not the device it points to.
  EXPECT_FALSE(fs::exists(fs::symlink_status(partial(idA)))) << "the refused writer left nothing";
  RetentionProbe retention;
  EXPECT_TRUE(expire(store, idA, retention)) << "the refused writer's lease is gone";
}

TEST_F(AudioArtifactStore, DeniedMoveAtCommitKeepsTheOlderRecording) {
  RecordingArtifactStore store(dir);
  record(store, idA, samplePattern(5));
  auto writer = store.createWriter(std::string(idA), 16000, 1, 16);
  ASSERT_NE(writer, nullptr);
  ASSERT_TRUE(writer->append(samplePattern(9)));
  // Set up after the samples are written, so the first thing it stops is the commit's move to the
  // finished name. The commit must then discard the new samples and leave the older file in place.
  platform::fs::ScopedFileFault denied(
      platform::fs::FileFault(platform::fs::FileOperation::rename, platform::win32::accessDenied).onlyUnder(dir));
  EXPECT_FALSE(writer->commit().has_value());
  EXPECT_EQ(readFileBytes(wav(idA)), recordingBytes(samplePattern(5)));
  EXPECT_FALSE(fs::exists(partial(idA)));
  EXPECT_EQ(store.listArtifacts(), std::vector<RecordingArtifactInfo>{infoOf(idA, 5)});
}

// Environment variable through which a parent test tells its child process which directory to
// record into.
constexpr const char* artifactFolderVariable = "MQ_ARTIFACT_TEST_FOLDER";

// Child: a file-size limit makes the disk "fill up" after the first second of a re-recording.
TEST(AudioArtifactStoreChild, DISABLED_DiskFillsDuringARecording) {
  // The DISABLED_ prefix keeps GoogleTest from running this in an ordinary run, and the check
  // covers a run that includes disabled tests.
  if (!platform::testing::isTestChild()) GTEST_SKIP() << "runs only as the child of DiskFullMidRecording";
  ::signal(SIGXFSZ, SIG_IGN);
  // The limit is 32144 bytes: a 44-byte header, 32000 bytes for one second of samples, and 100 to
  // spare. The first second fits and the next does not. With SIGXFSZ ignored, a write past the
  // limit fails instead of ending the process. The lowered hard limit holds for the whole process,
  // which is one reason to use a child.
  const rlimit limit{44 + 2 * 16000 + 100, 44 + 2 * 16000 + 100};
  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(2);
  RecordingArtifactStore store(std::getenv(artifactFolderVariable));
  auto writer = store.createWriter(std::string(idA), 16000, 1, 16);
  if (!writer) std::_Exit(3);
  if (!writer->append(samplePattern(16000))) std::_Exit(4);
  if (writer->append(samplePattern(16000))) std::_Exit(5);
  // A failed append finishes the writer, so even a single sample and the commit after it must be
  // refused.
  if (writer->append(samplePattern(1))) std::_Exit(6);
  if (writer->commit()) std::_Exit(7);
  // `_Exit` runs no destructors, so when the parent finds the partial file gone, the failing calls
  // deleted it and not the writer's destructor.
  std::_Exit(0);
}

TEST_F(AudioArtifactStore, DiskFullMidRecordingKeepsTheOlderRecording) {
  {
    // The older recording is finished and this store closed before the child opens its own store
    // on the same directory.
    RecordingArtifactStore store(dir);
    record(store, idA, samplePattern(5));
  }
  platform::testing::ChildProcess child("AudioArtifactStoreChild.DISABLED_DiskFillsDuringARecording",
                                        {{artifactFolderVariable, dir.string()}});
  EXPECT_EQ(child.wait(), 0) << "2: no limit, 3: refused at once, 4: first second refused, 5: write past the "
                                "limit succeeded, 6: writer kept writing, 7: committed";
  EXPECT_EQ(readFileBytes(wav(idA)), recordingBytes(samplePattern(5)));
  EXPECT_FALSE(fs::exists(partial(idA))) << "the failed writer deleted its partial file";
}

// Child: records a little more than a second and is killed while the writer is open.
TEST(AudioArtifactStoreChild, DISABLED_RecordsUntilKilled) {
  if (!platform::testing::isTestChild()) GTEST_SKIP() << "runs only as the child of RecordingKilledMidWrite";
  RecordingArtifactStore store(std::getenv(artifactFolderVariable));
  auto writer = store.createWriter(std::string(idA), 16000, 1, 16);
  if (!writer) std::_Exit(2);
  // One full second of 16000 samples, which the writer flushes, and 7 more that may still be
  // buffered when the process dies.
  const auto samples = samplePattern(16007);
  if (!writer->append(std::span(samples).first(16000)) || !writer->append(std::span(samples).subspan(16000))) {
    std::_Exit(3);
  }
  // Sent only after both appends have returned, so the kill cannot arrive before the first second
  // was flushed.
  platform::testing::signalParentReady();
  for (;;) ::pause();  // until the parent kills us
}

TEST_F(AudioArtifactStore, RecordingKilledMidWriteIsRecoveredByTheNextStore) {
  platform::testing::ChildProcess child("AudioArtifactStoreChild.DISABLED_RecordsUntilKilled",
                                        {{artifactFolderVariable, dir.string()}});
  ASSERT_TRUE(child.waitReady(artifactBound));
  // SIGKILL cannot be caught, so no destructor gets to abort the writer and the partial file has
  // to remain.
  child.kill();
  EXPECT_EQ(child.wait(), 128 + SIGKILL);
  ASSERT_TRUE(fs::exists(partial(idA)));

  RecordingArtifactStore store(dir);
  EXPECT_FALSE(fs::exists(partial(idA)));
  const auto listed = store.listArtifacts();
  ASSERT_EQ(listed.size(), 1u);
  // The recovered count lies between 16000 and 16007, depending on how many of the last 7 samples
  // had reached the file.
  EXPECT_GE(listed[0].sampleCount, 16000u) << "at most the audio since the last second's flush is lost";
  const auto probe = loadAndWait(store, idA);
  ASSERT_EQ(probe->result->status, RecordingArtifactLoadStatus::loaded);
  // The recovered samples must be the beginning of what the child wrote. This relies on
  // `samplePattern` giving the same leading samples for every length.
  EXPECT_EQ(probe->result->artifact->samples, samplePattern(listed[0].sampleCount));
}

// A recording under a lease is never deleted by a concurrent expiry, however the two interleave.
TEST_F(AudioArtifactStore, ExpiryNeverDeletesAFileUnderALeaseTakenConcurrently) {
  RecordingArtifactStore store(dir);
  const auto bytes = recordingBytes(samplePattern(5));
  const auto restore = [&] {
    writeFileBytes(dir / "staging", bytes);
    fs::rename(dir / "staging", wav(idA));  // appears whole, never half-written
  };
  restore();
  std::atomic<bool> stop{false};
  std::atomic<int> deletedUnderLease{0};
  std::atomic<int> leasedAndPresent{0};
  std::thread leaser([&] {
    while (!stop) {
      // The lease has to come before the first look. A file seen while the lease is held must
      // still be there at the second look. One missing at the first look may have been expired
      // before the lease was taken, which is allowed, so that round is skipped.
      auto lease = store.lease(std::string(idA));
      if (!store.exists(std::string(idA))) continue;
      ++leasedAndPresent;
      if (!store.exists(std::string(idA))) ++deletedUnderLease;
    }
  });
  int expired = 0;
  // Runs until both sides have had 500 successes, but for at most 5000 tries, so an unlucky
  // schedule cannot keep the test going forever.
  for (int i = 0; i < 5000 && (expired < 500 || leasedAndPresent < 500); ++i) {
    RetentionProbe retention;
    // A slow record widens the window in which a lease taken outside the lock would slip in.
    retention.duringCommit = [] {
      for (int k = 0; k < 50; ++k) std::this_thread::yield();
    };
    if (expire(store, idA, retention)) {
      ++expired;
      // Only a successful expiry takes the file away, so only then is it put back for the next
      // round.
      restore();
    }
  }
  stop = true;
  // The thread uses the store and the counters by reference, so it must have ended before they are
  // checked and destroyed.
  leaser.join();
  EXPECT_EQ(deletedUnderLease, 0);
  // Without at least one real deletion, the zero above would prove nothing.
  EXPECT_GT(expired, 0) << "the expiry side never got a turn";
}

}  // namespace
}  // namespace murmurquill
