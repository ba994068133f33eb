/*
 * Runs the playback against a history and recordings held in memory, with time moved by hand. Two
 * clocks matter: the manual platform clock decides when the worker's next cycle is due, and the
 * sound system's own clock decides how much of a recording is heard. The usual path is a toggle,
 * one cycle that sends the load, and a second cycle that opens the voice. Results are read from
 * the playback's state and from a log of its notifications. Tests of the idle worker watch the
 * cycle count without waking it, so they use a wait of their own.
 */
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>

#include "Services/Audio/AudioCaptureService.h"
#include "Services/Audio/AudioCaptureTestSupport.h"
#include "Services/History/HistoryAudioPlayback.h"
#include "Services/History/HistoryStoreTestSupport.h"
#include "platform/audio/AudioDevices.h"
#include "platform/core/Clock.h"
#include "platform/core/ClockWaits.h"

namespace murmurquill {
namespace {

using namespace std::chrono_literals;

using historytest::nowMs;
// One day in the 100-ns ticks of `createdAt`: 86,400 seconds times 10,000,000.
constexpr std::int64_t dayTicks = 864'000'000'000;

// A history in a vector. `set` swaps the list silently and `change` also sends the notice, so a
// test can choose whether the worker learns of an edit by its own poll or by being woken.
class ListStore final : public historytest::NullHistoryStore {
 public:
  void set(std::vector<HistoryItem> items) {
    std::lock_guard lock(mutex_);
    items_ = std::move(items);
  }
  std::vector<HistoryItem> entries() const override {
    std::lock_guard lock(mutex_);
    return items_;
  }
  // The worker calls this with the playback's mutex held, so it must not call back into the
  // playback.
  std::optional<HistoryItem> findEntry(const std::string& id) const override {
    std::lock_guard lock(mutex_);
    for (const auto& item : items_) {
      if (item.id == id) return item;
    }
    return std::nullopt;
  }
  // Keeps one observer; a later one replaces it. The returned connection is empty, so resetting it
  // removes nothing here: notices end when the weak pointer expires.
  ObserverConnection addObserver(std::weak_ptr<IHistoryStoreObserver> observer) override {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
    return {};
  }
  // Replaces the list and tells the observer, as the store does after a write.
  void change(std::vector<HistoryItem> items) {
    set(items);
    std::shared_ptr<IHistoryStoreObserver> observer;
    {
      // The observer is taken under the lock but called after it. `onHistoryChanged` locks the
      // playback's mutex, and the worker holds that mutex while it calls `findEntry`; calling out
      // with `mutex_` held would take the two in the opposite order and could deadlock.
      std::lock_guard lock(mutex_);
      observer = observer_.lock();
    }
    if (observer) observer->onHistoryChanged(HistoryChange{});
  }

 private:
  mutable std::mutex mutex_;
  std::vector<HistoryItem> items_;
  std::weak_ptr<IHistoryStoreObserver> observer_;
};

// Recordings in memory; loads answer at once on the caller's thread unless held.
class MemoryRecordings final : public IRecordingArtifactStore {
 public:
  void put(const std::string& id, std::vector<std::int16_t> samples) {
    std::lock_guard lock(mutex_);
    files_[id] = std::move(samples);
  }
  void drop(const std::string& id) {
    std::lock_guard lock(mutex_);
    files_.erase(id);
  }
  // Affects loads that come later. Lifting the hold does not answer the loads already waiting;
  // that takes `release`.
  void hold(bool held) {
    std::lock_guard lock(mutex_);
    held_ = held;
  }
  // Answers the held loads now, on the caller's thread.
  void release() {
    // Swapped out first because `resultFor` takes `mutex_` again. The files are looked up at this
    // moment, so a recording dropped while its load was held is answered as missing.
    std::vector<std::pair<std::string, std::unique_ptr<IRecordingArtifactLoadCallback>>> waiting;
    {
      std::lock_guard lock(mutex_);
      waiting.swap(waiting_);
    }
    for (auto& [id, callback] : waiting) callback->onLoaded(resultFor(id));
  }
  // Counts requests, including those held and those that find no file.
  int loads() const {
    std::lock_guard lock(mutex_);
    return loads_;
  }

  std::unique_ptr<IRecordingArtifactWriter> createWriter(std::string, std::uint32_t, std::uint16_t,
                                                         std::uint16_t) override {
    return nullptr;
  }
  bool exists(std::string id) override {
    std::lock_guard lock(mutex_);
    return files_.contains(id);
  }
  std::vector<RecordingArtifactInfo> listArtifacts() override { return {}; }
  // An unheld load answers inside the worker's own cycle, after the step that takes results. The
  // result therefore waits in the playback until the next cycle, which is why a play needs two
  // cycles.
  void load(std::string id, std::unique_ptr<IRecordingArtifactLoadCallback> callback) override {
    {
      std::lock_guard lock(mutex_);
      ++loads_;
      if (held_) {
        waiting_.emplace_back(std::move(id), std::move(callback));
        return;
      }
    }
    callback->onLoaded(resultFor(id));
  }
  void remove(std::string id) override { drop(id); }
  std::vector<RecordingArtifactRetentionEntry> listRetentionEntries() override { return {}; }
  std::shared_ptr<IRecordingArtifactLease> lease(std::string) override { return nullptr; }
  bool expire(std::string, std::unique_ptr<IRecordingArtifactRetentionCallback>) override { return false; }

 private:
  RecordingArtifactLoadResult resultFor(const std::string& id) {
    std::lock_guard lock(mutex_);
    RecordingArtifactLoadResult result;
    const auto it = files_.find(id);
    // No artifact is what the playback tests for: it then takes the entry out of the playable set.
    if (it == files_.end()) return result;
    LoadedRecordingArtifact artifact;
    artifact.artifactId = id;
    artifact.samples = it->second;
    artifact.sampleCount = it->second.size();
    result.artifact = std::move(artifact);
    result.status = RecordingArtifactLoadStatus::loaded;
    return result;
  }

  mutable std::mutex mutex_;
  std::map<std::string, std::vector<std::int16_t>> files_;
  bool held_ = false;
  std::vector<std::pair<std::string, std::unique_ptr<IRecordingArtifactLoadCallback>>> waiting_;
  int loads_ = 0;
};

// Keeps each published state in order. Notices come on the worker and on the thread that toggles
// or stops, hence the lock.
class StateLog final : public IHistoryAudioPlaybackObserver {
 public:
  void onPlaybackChanged(const HistoryPlaybackState& state) override {
    std::lock_guard lock(mutex_);
    states_.push_back(state);
  }
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return states_.size();
  }
  HistoryPlaybackState last() const {
    std::lock_guard lock(mutex_);
    // With nothing published yet this reads as an idle state, so tests that need proof of a notice
    // compare `count` as well.
    return states_.empty() ? HistoryPlaybackState{} : states_.back();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<HistoryPlaybackState> states_;
};

std::string artifactFor(const std::string& entry) {
  // Any fixed 36-character id per entry.
  std::string id = "00000000-0000-4000-8000-000000000000";
  // Copies the name over the tail, last character first: "b" replaces the final 0, and
  // "almost14days" fills the last group of twelve exactly. Longer names keep their last twelve
  // characters, so two that share those would share an id.
  for (std::size_t i = 0; i < entry.size() && i < 12; ++i) id[id.size() - 1 - i] = entry[entry.size() - 1 - i];
  return id;
}

// A playable entry, one day old by default. It names a recording but stores none; `start` puts the
// samples in place.
HistoryItem entry(const std::string& id, std::int64_t ageTicks = dayTicks) {
  HistoryItem item;
  item.id = id;
  item.audioId = id;
  item.recordingArtifactId = artifactFor(id);
  item.audioAvailable = true;
  // Milliseconds times 10,000 gives ticks. The manual clock starts at `nowMs`, so `ageTicks` is
  // the entry's age when the test begins.
  item.createdAt = nowMs * 10000 - ageTicks;
  return item;
}

std::vector<std::int16_t> ramp(std::size_t count) {
  std::vector<std::int16_t> samples(count);
  // Values run from 1 to 30,000 and then repeat. Zero is left out so that silence cannot pass for
  // sound, and within 1,600 samples each value is unique, so a skipped or repeated stretch shows
  // up in a comparison.
  for (std::size_t i = 0; i < count; ++i) samples[i] = static_cast<std::int16_t>(i % 30000 + 1);
  return samples;
}

class PlaybackTest : public ::testing::Test {
 protected:
  void SetUp() override { system->playback().clearRendered(); }
  // `playback` is null when a test gave its reference away. Otherwise the worker is stopped here,
  // while the stores it borrows still exist; for a test that shut down itself this is a second
  // call.
  void TearDown() override {
    if (playback) playback->shutdown();
  }

  // Stores a file for each entry that names a recording, expired ones included, so a test about a
  // missing file drops it afterwards. The list is set before `create` because the first cycle may
  // read it at once.
  void start(std::vector<HistoryItem> items) {
    for (const auto& item : items) {
      if (item.recordingArtifactId) recordings.put(*item.recordingArtifactId, ramp(1600));  // 100 ms each
    }
    store.set(std::move(items));
    playback = HistoryAudioPlayback::create(store, recordings);
    // The first cycle may publish before or after the log is listed, so tests compare with a count
    // taken after `start`. By then that cycle has finished, its notice included.
    connection = playback->addObserver(log);
    // The worker's first cycle runs on its own. Waited for without `waitForCycles`, whose wake,
    // when it lands while that cycle runs, would leave the worker one more cycle to run at its
    // next poll and make the idle tests' counts depend on the timing.
    const auto until = platform::realSteadyNow() + 10s;
    while (playback->completedCycles() == 0 && platform::realSteadyNow() < until) std::this_thread::yield();
    ASSERT_GT(playback->completedCycles(), 0u);
  }

  // One poll interval on both the playback's clock and the sound system's.
  void cycle() {
    // Read before the clock moves: the advance alone can let a due cycle run, and it has to count
    // towards the wait.
    const std::uint64_t done = playback->completedCycles();
    clock.advance(100ms);
    system->advance(100ms);
    ASSERT_TRUE(playback->waitForCycles(done, 10s));
  }

  // For an entry that is not already playing or loading; for one that is, the toggle would pause
  // or cancel it.
  void playToStart(const std::string& id) {
    playback->toggle(id);
    cycle();  // requests the load
    cycle();  // starts the voice
    ASSERT_TRUE(playback->state().playing) << id;
  }

  // Members are destroyed in reverse order, so the playback goes before the stores it borrows, and
  // those before the sound system and the clock override it runs under.
  platform::ManualClock clock{nowMs};
  platform::ScopedClockOverride clockOverride{clock};
  std::shared_ptr<platform::audio::AudioSystem> system = std::make_shared<platform::audio::AudioSystem>();
  platform::audio::ScopedAudioSystem systemScope{system};
  ListStore store;
  MemoryRecordings recordings;
  std::shared_ptr<HistoryAudioPlayback> playback;
  std::shared_ptr<StateLog> log = std::make_shared<StateLog>();
  ObserverConnection connection;
};

// The age limit is tested from both sides. "14days" is 12,096,000,000,000 ticks old, one more than
// the limit, and is refused; "almost14days" is an hour younger and is offered.
TEST_F(PlaybackTest, OnlyRecentEntriesWithTheirRecordingPresentAreOffered) {
  HistoryItem expired = entry("expired");
  expired.audioExpired = true;
  HistoryItem unavailable = entry("unavailable");
  unavailable.audioAvailable = false;
  HistoryItem noRecording = entry("none");
  noRecording.recordingArtifactId.reset();
  HistoryItem fileGone = entry("gone");
  start({entry("fresh"), entry("almost14days", 14 * dayTicks - 36'000'000'000), entry("14days", 14 * dayTicks), expired,
         unavailable, noRecording, fileGone});
  EXPECT_EQ(playback->state().playableEntryIds, (std::set<std::string>{"almost14days", "fresh", "gone"}));
  // The store's change notice carries every change of a recording it makes (its retention's
  // included): the set follows it, at most once a second.
  recordings.drop(*fileGone.recordingArtifactId);
  // The list is the same; it is the notice that asks for a rebuild. The first rebuild was at 0 ms
  // and the next may run at 1,000 ms, which the tenth cycle reaches.
  store.change(store.entries());
  for (int i = 0; i < 10; ++i) cycle();
  EXPECT_EQ(playback->state().playableEntryIds, (std::set<std::string>{"almost14days", "fresh"}));

  const std::size_t before = log->count();
  for (const char* id : {"14days", "expired", "unavailable", "none", "gone", "unknown"}) playback->toggle(id);
  EXPECT_EQ(log->count(), before) << "a toggle of an entry that does not offer playback notifies no one";
  EXPECT_EQ(playback->state().entryId, "");
}

TEST_F(PlaybackTest, IdleWorkerSleepsUntilAToggleOrTheOldestEntryAgesOut) {
  const std::int64_t hourTicks = 36'000'000'000;
  start({entry("a"), entry("old", 14 * dayTicks - hourTicks)});
  // Cycles the worker runs on its own, without a wait for cycles that would wake it.
  const auto cyclesWithin = [&](std::uint64_t after, std::chrono::milliseconds realTime) {
    // Timed on the real clock, since the manual one stands still unless the test moves it. An
    // expected false therefore costs the whole `realTime`.
    const auto until = platform::realSteadyNow() + realTime;
    while (playback->completedCycles() <= after && platform::realSteadyNow() < until) std::this_thread::yield();
    return playback->completedCycles() > after;
  };
  // Kept through the next three advances, so a cycle in any of them would show.
  std::uint64_t done = playback->completedCycles();
  clock.advance(900ms);  // nine poll intervals with nothing to poll
  EXPECT_FALSE(cyclesWithin(done, 300ms)) << "the idle worker polled";
  clock.advance(59min);
  EXPECT_FALSE(cyclesWithin(done, 300ms)) << "the idle worker looked at the recordings again with nothing changed";
  EXPECT_EQ(playback->state().playableEntryIds, (std::set<std::string>{"a", "old"}));

  // "old" had one hour left at the start. The advances now add up to 60 minutes and 0.9 seconds,
  // just past its deadline.
  clock.advance(1min);
  ASSERT_TRUE(cyclesWithin(done, 10s)) << "the oldest entry's ageing out wakes it";
  EXPECT_EQ(playback->state().playableEntryIds, (std::set<std::string>{"a"}));
  done = playback->completedCycles();
  EXPECT_FALSE(cyclesWithin(done, 300ms)) << "one cycle per deadline";

  // Also lets the pace since the last cycle run out. A toggle arms the worker for the later of
  // that pace and now, so the one below runs without another advance.
  clock.advance(100ms);
  EXPECT_FALSE(cyclesWithin(done, 300ms)) << "a poll interval alone does not wake it";
  playback->toggle("a");
  ASSERT_TRUE(cyclesWithin(done, 10s)) << "a toggle wakes it";
  // Its recording has been answered already, but the result is taken in the next cycle.
  EXPECT_TRUE(playback->state().loading);
  cycle();
  EXPECT_TRUE(playback->state().playing);
  done = playback->completedCycles();
  clock.advance(100ms);
  EXPECT_TRUE(cyclesWithin(done, 10s)) << "while playing it polls every interval";
}

TEST_F(PlaybackTest, WithoutARecordedEntryTheIdleWorkerSleepsUntilTheHistoryChanges) {
  HistoryItem noRecording = entry("typed");
  noRecording.recordingArtifactId.reset();
  HistoryItem expired = entry("expired");
  expired.audioExpired = true;
  store.set({noRecording, expired});
  // Started without a wait for cycles, which would itself wake the worker once more.
  playback = HistoryAudioPlayback::create(store, recordings);
  const auto cyclesWithin = [&](std::uint64_t after, std::chrono::milliseconds realTime) {
    const auto until = platform::realSteadyNow() + realTime;
    while (playback->completedCycles() <= after && platform::realSteadyNow() < until) std::this_thread::yield();
    return playback->completedCycles() > after;
  };
  ASSERT_TRUE(cyclesWithin(0, 10s)) << "the first cycle builds the set";
  const std::uint64_t done = playback->completedCycles();
  // Five refresh periods. It also puts the next permitted rebuild in the past, so the change below
  // is followed in a single cycle.
  clock.advance(5s);
  EXPECT_FALSE(cyclesWithin(done, 300ms)) << "the refresh ran although no entry could be offered";

  // Stored before the notice: the rebuild asks whether the file exists, and would leave the entry
  // out if it came first.
  recordings.put(artifactFor("new"), ramp(1600));
  store.change({entry("new"), noRecording, expired});
  ASSERT_TRUE(cyclesWithin(done, 10s)) << "a change of the history wakes it";
  EXPECT_EQ(playback->state().playableEntryIds, (std::set<std::string>{"new"}));

  // A file gone with the history's next change is noticed with it.
  recordings.drop(artifactFor("new"));
  store.change({entry("new"), noRecording, expired});
  for (int i = 0; i < 10; ++i) cycle();
  EXPECT_TRUE(playback->state().playableEntryIds.empty());
}

TEST_F(PlaybackTest, ToggleTogglesPlayPauseAndResumeFromThePausedSample) {
  start({entry("a")});
  playback->toggle("a");
  EXPECT_TRUE(playback->state().loading);
  cycle();
  cycle();
  ASSERT_TRUE(playback->state().playing);
  system->advance(30ms);  // 480 samples heard
  playback->toggle("a");
  EXPECT_EQ(playback->state().entryId, "a");
  EXPECT_FALSE(playback->state().playing);
  EXPECT_FALSE(playback->state().loading);
  const auto heard = system->playback().renderedSamples().size();
  system->advance(50ms);
  EXPECT_EQ(system->playback().renderedSamples().size(), heard) << "paused";

  // A resume loads the recording again. The playback kept the paused one, finds the two identical
  // and starts the same voice instead of opening a new one.
  playback->toggle("a");
  EXPECT_TRUE(playback->state().loading);
  // Holds back the result so the voice stays paused through this cycle, which also moves the sound
  // clock by 100 ms.
  recordings.hold(true);
  cycle();
  recordings.release();
  recordings.hold(false);
  // Taken after the resume's own load, so the check below shows that starting the voice needs no
  // further one.
  const int loadsBefore = recordings.loads();
  clock.advance(100ms);  // the next cycle starts it again; the sound clock stays where it is
  const auto done = playback->completedCycles();
  ASSERT_TRUE(playback->waitForCycles(done, 10s));
  EXPECT_TRUE(playback->state().playing);
  EXPECT_EQ(recordings.loads(), loadsBefore);
  system->advance(200ms);
  // 480 samples before the pause and 1,120 after it make 1,600. A voice opened afresh would have
  // rendered 2,080, beginning again at 1.
  EXPECT_EQ(system->playback().renderedSamples(), ramp(1600)) << "continues where it stopped, once";
  cycle();
  EXPECT_EQ(playback->state().entryId, "") << "played out: idle within one cycle";
  EXPECT_FALSE(log->last().playing);
  EXPECT_EQ(system->playback().liveSourceVoices(), 0);
}

TEST_F(PlaybackTest, VoiceErrorEndsPlaybackWithinOneCycle) {
  start({entry("a")});
  playToStart("a");
  system->playback().raiseVoiceError(static_cast<platform::hresult>(0x88960001u));
  const auto done = playback->completedCycles();
  // The sound clock is left alone, so the return to idle comes from the error and not from the
  // recording running out.
  clock.advance(100ms);
  ASSERT_TRUE(playback->waitForCycles(done, 10s));
  EXPECT_EQ(playback->state().entryId, "");
  EXPECT_EQ(log->last().entryId, "");
}

TEST_F(PlaybackTest, ToggleOfAnotherEntryClosesTheFirstBeforeItsLoadAndDropsLateResults) {
  start({entry("a"), entry("b")});
  playToStart("a");
  EXPECT_EQ(system->playback().liveSourceVoices(), 1);
  playback->toggle("b");
  EXPECT_EQ(system->playback().liveSourceVoices(), 0) << "closed before b is even requested";
  EXPECT_EQ(playback->state().entryId, "b");
  EXPECT_TRUE(playback->state().loading);

  recordings.hold(true);
  cycle();                // b's load in flight
  // A toggle while loading resets the playback and raises its generation. The held callback
  // carries the older number, so its result is refused on delivery.
  playback->toggle("b");  // cancels it
  EXPECT_EQ(playback->state().entryId, "");
  recordings.release();
  // Gives the worker a chance to act on the result, had it been kept.
  cycle();
  EXPECT_EQ(playback->state().entryId, "") << "the late result is dropped";
  EXPECT_EQ(system->playback().liveSourceVoices(), 0);
}

TEST_F(PlaybackTest, CaptureStopsPlaybackAtOnceAndRefusesItUntilEveryBeginHasEnded) {
  start({entry("a")});
  playToStart("a");
  const SessionId capture = randomUuid();
  playback->beginCapture(capture);
  // No cycle has run since `beginCapture`: the output is closed on the caller's thread before the
  // call returns.
  EXPECT_EQ(system->playback().liveSourceVoices(), 0);
  EXPECT_EQ(log->last().entryId, "");
  EXPECT_TRUE(log->last().captureActive);
  playback->beginCapture(capture);

  const std::size_t before = log->count();
  playback->toggle("a");
  EXPECT_EQ(log->count(), before) << "refused silently";

  playback->endCapture(randomUuid());  // unknown: still notifies, changes nothing
  EXPECT_EQ(log->count(), before + 1);
  EXPECT_TRUE(log->last().captureActive);
  // Begins are counted per session: two were made, so the first end leaves one and the second
  // clears it.
  playback->endCapture(capture);
  EXPECT_TRUE(playback->state().captureActive);
  playback->endCapture(capture);
  EXPECT_FALSE(playback->state().captureActive);
  cycle();
  EXPECT_EQ(playback->state().entryId, "") << "nothing resumes by itself";
  playToStart("a");
}

TEST_F(PlaybackTest, EntryThatVanishesOrLosesItsRecordingGoesIdle) {
  start({entry("a"), entry("b")});
  playToStart("a");
  // `set` sends no notice, so the worker finds the loss by looking up the current entry in its
  // poll. "b" stays offered from the first rebuild.
  store.set({entry("b")});
  cycle();
  EXPECT_EQ(playback->state().entryId, "");

  recordings.drop(artifactFor("b"));
  // Still accepted, because the set has not been rebuilt since the file went. The first cycle
  // finds no file and queues an unavailable result; the second takes that, removes "b" and asks
  // for a rebuild.
  playback->toggle("b");
  cycle();
  cycle();
  EXPECT_EQ(playback->state().entryId, "");
  EXPECT_FALSE(playback->state().playableEntryIds.contains("b")) << "out until the next rebuild";

  // That rebuild comes a second at most after the last, without a change of the history: a file
  // that reads again is offered again.
  recordings.put(artifactFor("b"), ramp(1600));
  // Five cycles have brought the clock to 500 ms, and the rebuild is due at 1,000 ms, well within
  // these ten.
  for (int i = 0; i < 10; ++i) cycle();
  EXPECT_TRUE(playback->state().playableEntryIds.contains("b"));
}

TEST_F(PlaybackTest, StopAlwaysNotifiesAndShutdownJoinsSilently) {
  start({entry("a")});
  const std::size_t before = log->count();
  playback->stop();
  EXPECT_EQ(log->count(), before + 1);
  playToStart("a");
  const std::size_t playing = log->count();
  playback->shutdown();
  EXPECT_EQ(log->count(), playing);
  EXPECT_EQ(system->playback().liveEngines(), 0);
  const auto cycles = playback->completedCycles();
  clock.advance(1s);
  // The wait tries to wake the worker, but nothing is armed once the playback is closed.
  EXPECT_FALSE(playback->waitForCycles(cycles, 50ms)) << "the worker has ended";
  playback->toggle("a");
  EXPECT_EQ(log->count(), playing);
  // Unlike a toggle, a stop does not look at whether the playback is closed, so it still notifies.
  playback->stop();
  EXPECT_EQ(log->count(), playing + 1);
}

TEST_F(PlaybackTest, DictationStartingOnTheCaptureServiceStopsThePlayingEntry) {
  platform::audio::ScriptedEndpointDescription microphone;
  microphone.id = u"{mic}";
  microphone.name = u"Mic";
  microphone.mixFormat = platform::audio::makeWaveFormat(16000, 1, 16, false, false);
  system->addEndpoint(microphone);
  system->setDefault(platform::audio::AudioDataFlow::capture, platform::audio::AudioRole::communications, u"{mic}");
  start({entry("a")});
  playToStart("a");
  auto outcome = std::make_shared<testing::CaptureOutcome>();
  {
    WasapiAudioCapture capture(nullptr, playback);
    AudioCaptureRequest request;
    request.sessionId = randomUuid();
    request.confirmed = true;
    // Copied before the request is moved away, for the cancel below.
    const SessionId id = request.sessionId;
    capture.start(std::move(request), std::make_unique<testing::RecordingCallback>(outcome));
    // Checked straight after `start`, with no cycle between: the capture service calls the
    // interlock on this thread.
    EXPECT_TRUE(playback->state().captureActive);
    EXPECT_EQ(playback->state().entryId, "");
    EXPECT_EQ(system->playback().liveSourceVoices(), 0) << "the voice is gone before recording starts";
    capture.cancel(id);
    ASSERT_TRUE(outcome->waitForEnd());
  }
  EXPECT_FALSE(playback->state().captureActive);
}

// Destroys the playback from inside its own notification. Shutdown cannot wait for the cycle it is
// called from, so that cycle keeps the shared state alive until it has finished.
TEST_F(PlaybackTest, ObserverThatDropsTheLastReferenceOnTheWorkerEndsItCleanly) {
  class Dropper final : public IHistoryAudioPlaybackObserver {
   public:
    void onPlaybackChanged(const HistoryPlaybackState& state) override {
      std::lock_guard lock(mutex);
      // Passes over the notices of the toggle and of loading, and any that come before the test
      // has handed over its reference.
      if (!state.playing || !held) return;
      held.reset();  // on the worker: the playback goes away here
      gone = true;
      changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::shared_ptr<HistoryAudioPlayback> held;
    bool gone = false;
  };
  start({entry("a")});
  auto dropper = std::make_shared<Dropper>();
  auto dropperConnection = playback->addObserver(dropper);
  playback->toggle("a");
  cycle();
  {
    std::lock_guard lock(dropper->mutex);
    // Leaves the fixture's pointer null, so the observer has the last reference and `TearDown`
    // skips its shutdown. The voice cannot start before the clock moves again, so the handover
    // comes first.
    dropper->held = std::move(playback);
  }
  clock.advance(100ms);
  std::unique_lock lock(dropper->mutex);
  // `gone` is set under the same mutex, so a notice sent before this wait begins is not missed.
  EXPECT_TRUE(dropper->changed.wait_for(lock, 10s, [&] { return dropper->gone; }));
}

// The engine library stays loaded once it loaded, so this runs in a process of its own.
TEST_F(PlaybackTest, WithoutTheEngineLibraryEveryPlayFailsAndTriesTheLoadAgain) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The exit code tells the failures apart: 1 when an attempt did not end idle with one more
  // library load, 2 when the total after the successful play is not 3.
  EXPECT_EXIT(
      {
        system->playback().setLibraryPresent(false);
        start({entry("a")});
        for (int attempt = 1; attempt <= 2; ++attempt) {
          // A voice that fails to open resets the playback but leaves "a" in the playable set, so
          // the second attempt is accepted too.
          playback->toggle("a");
          cycle();
          cycle();
          if (playback->state().entryId != "" || system->playback().loadAttempts() != attempt) std::exit(1);
        }
        system->playback().setLibraryPresent(true);
        playToStart("a");
        playback->shutdown();
        std::exit(system->playback().loadAttempts() == 3 ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace murmurquill
