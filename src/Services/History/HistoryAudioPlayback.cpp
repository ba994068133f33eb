#include "Services/History/HistoryAudioPlayback.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Threading/ObserverList.h"
#include "Services/Foundation/Threading/PooledDeadlineTimer.h"
#include "Services/Foundation/Threading/PooledSerialExecutor.h"
#include "platform/core/Clock.h"
#include "platform/core/ExceptionReason.h"

namespace murmurquill {

namespace {

// Fourteen days in 100-ns ticks, less one: an entry exactly 14 days old no longer plays.
constexpr std::int64_t playableAgeTicks = 12'095'999'999'999;

bool sameRecording(const LoadedRecordingArtifact& a, const LoadedRecordingArtifact& b) {
  return a.artifactId == b.artifactId && a.samples.size() == b.samples.size() &&
         (a.samples.empty() || std::memcmp(a.samples.data(), b.samples.data(), a.samples.size() * 2) == 0);
}

}  // namespace

bool isPlayableRecording(const HistoryItem& entry, std::int64_t now) {
  return entry.recordingArtifactId && entry.audioAvailable && !entry.audioExpired &&
         now - entry.createdAt <= playableAgeTicks;
}

struct HistoryAudioPlayback::Impl : std::enable_shared_from_this<Impl> {
  Impl(IHistoryStore& history, IRecordingArtifactStore& artifacts, std::unique_ptr<IHistoryAudioOutput> out,
       HistoryAudioPlaybackOptions opts)
      : historyStore(history), artifactStore(artifacts), output(std::move(out)), options(opts) {}

  IHistoryStore& historyStore;
  IRecordingArtifactStore& artifactStore;
  const std::unique_ptr<IHistoryAudioOutput> output;
  const HistoryAudioPlaybackOptions options;

  mutable std::mutex mutex;
  std::unordered_set<std::string> playableEntryIds;
  std::string currentEntryId;
  bool playing = false;
  bool loading = false;
  bool captureActive = false;
  std::unordered_map<std::string, std::uint64_t> captureSessions;
  std::string requestedEntryId;
  std::string loadedArtifactId;
  std::shared_ptr<LoadedRecordingArtifact> currentArtifact;
  std::optional<RecordingArtifactLoadResult> pendingLoadResult;
  std::uint64_t generation = 0;
  bool closed = false;
  std::uint64_t cycles = 0;
  mutable std::condition_variable cycleDone;
  // Bumped by whatever gives an idle worker something to do (a toggle, a load result, a test
  // that moved the clock and waits for a cycle); each arms the next cycle.
  std::uint64_t wakeRequests = 0;
  // The earliest a cycle may run after the last one (its pace), and when the next is armed for.
  std::chrono::steady_clock::time_point cycleDue{};
  std::optional<std::chrono::steady_clock::time_point> cycleArmedFor;
  bool cycling = false;

  // The playable set wants a rebuild: at the start, after the history's change notice (the
  // store's publications carry every change of a recording it makes, its retention included),
  // and after a load took an entry out. Cleared when the worker takes the entries for it. Nothing
  // else rebuilds the set: a rebuild asks the recording store about every file of two weeks of
  // dictations, and at rest, once a second, that was a profile's every recording opened all day.
  // A file that goes without the store's knowledge is noticed by the toggle that tries it.
  bool refreshWanted = true;

  // Touched by the worker only.
  std::chrono::steady_clock::time_point nextAvailabilityRefresh{};
  // When the oldest offered entry passes the playable age, which takes it out of the set with no
  // change of the history; none while nothing is offered.
  std::optional<std::chrono::steady_clock::time_point> agingRefresh;

  // Wakes an idle worker when the history changes; holds the playback weakly.
  class HistoryWatch final : public IHistoryStoreObserver {
   public:
    explicit HistoryWatch(std::weak_ptr<Impl> playback) : playback_(std::move(playback)) {}
    void onHistoryChanged(const HistoryChange&) override {
      if (const auto playback = playback_.lock()) {
        std::lock_guard lock(playback->mutex);
        playback->refreshWanted = true;
        playback->wakeWorkerLocked();
      }
    }

   private:
    std::weak_ptr<Impl> playback_;
  };
  std::shared_ptr<HistoryWatch> historyWatch;
  ObserverConnection historyConnection;

  ObserverList<IHistoryAudioPlaybackObserver> observers;
  // The cycles run on a pooled executor, each the next one's deadline: nothing holds a thread
  // while nothing plays, which is nearly all the time. The timer after the executor: it goes
  // first.
  PooledSerialExecutor executor;
  PooledDeadlineTimer cycleTimer{executor};

  class LoadCallback final : public IRecordingArtifactLoadCallback {
   public:
    LoadCallback(std::weak_ptr<Impl> playback, std::uint64_t generation)
        : playback_(std::move(playback)), generation_(generation) {}
    void onLoaded(RecordingArtifactLoadResult result) override {
      if (const auto playback = playback_.lock()) playback->deliverLoadResult(generation_, std::move(result));
    }

   private:
    std::weak_ptr<Impl> playback_;
    std::uint64_t generation_;
  };

  HistoryPlaybackState snapshotLocked() const {
    HistoryPlaybackState s;
    s.playableEntryIds.insert(playableEntryIds.begin(), playableEntryIds.end());
    s.entryId = currentEntryId;
    s.playing = playing;
    s.loading = loading;
    s.captureActive = captureActive;
    return s;
  }

  void publishState() {
    HistoryPlaybackState s;
    {
      std::lock_guard lock(mutex);
      s = snapshotLocked();
    }
    observers.notify(&IHistoryAudioPlaybackObserver::onPlaybackChanged, s);
  }

  void resetPlaybackLocked() {
    ++generation;
    output->close();
    currentArtifact.reset();
    loadedArtifactId.clear();
    requestedEntryId.clear();
    pendingLoadResult.reset();
    currentEntryId.clear();
    playing = false;
    loading = false;
  }

  void toggle(std::string entryId) {
    {
      std::lock_guard lock(mutex);
      if (closed || captureActive || !playableEntryIds.contains(entryId)) return;
      if (entryId == currentEntryId && loading) {
        resetPlaybackLocked();
      } else if (entryId == currentEntryId && playing) {
        ++generation;
        output->pause();
        playing = false;
      } else {
        if (entryId != currentEntryId) resetPlaybackLocked();
        ++generation;
        currentEntryId = entryId;
        requestedEntryId = std::move(entryId);
        loading = true;
        wakeWorkerLocked();
      }
    }
    publishState();
  }

  void stop() {
    {
      std::lock_guard lock(mutex);
      resetPlaybackLocked();
    }
    publishState();
  }

  void beginCapture(const SessionId& id) {
    {
      std::lock_guard lock(mutex);
      ++captureSessions[formatUuid(id)];
      captureActive = true;
      resetPlaybackLocked();
    }
    publishState();
  }

  void endCapture(const SessionId& id) {
    {
      std::lock_guard lock(mutex);
      if (const auto it = captureSessions.find(formatUuid(id)); it != captureSessions.end()) {
        if (--it->second == 0) captureSessions.erase(it);
      }
      captureActive = !captureSessions.empty();
    }
    publishState();
  }

  void deliverLoadResult(std::uint64_t requestedUnder, RecordingArtifactLoadResult result) {
    std::lock_guard lock(mutex);
    if (closed || requestedUnder != generation || captureActive) return;
    pendingLoadResult = std::move(result);
    wakeWorkerLocked();
  }

  void wakeWorkerLocked() {
    ++wakeRequests;
    // A cycle under way sees the request as it ends and arms the next at its pace.
    if (!cycling) armCycleLocked(std::max(cycleDue, platform::steadyNow()));
  }

  // Arming does not wait for a cycle, so it is done under the mutex the cycle takes.
  void armCycleLocked(std::chrono::steady_clock::time_point at) {
    if (closed || (cycleArmedFor && *cycleArmedFor <= at)) return;
    try {
      cycleTimer.arm(at, [weak = weak_from_this()] {
        // The cycle keeps the state alive: a shutdown reached from inside it (an observer that
        // drops the last reference) lets it finish.
        if (const auto self = weak.lock()) self->cycle();
      });
      cycleArmedFor = at;
    } catch (...) {
      // No thread to wait for it: the next request arms it again.
      writeRecordingDiagnostic("stage=history_playback_cycle_not_armed dropped=cycle");
    }
  }

  // Nothing loads, plays or is paused: the 100 ms poll has nothing to look at, and only the
  // playable set's refresh is due.
  bool idleLocked() const {
    return currentEntryId.empty() && requestedEntryId.empty() && !pendingLoadResult && !currentArtifact && !playing &&
           !loading;
  }

  bool offeredLocked(const std::optional<HistoryItem>& entry, std::int64_t now) const {
    return entry && isPlayableRecording(*entry, now) && playableEntryIds.contains(entry->id);
  }

  void pollOnce() {
    std::string noticedEntry;
    bool noticedLoading = false;
    bool noticedPlaying = false;
    bool noticedCapture = false;
    {
      std::lock_guard lock(mutex);
      noticedEntry = currentEntryId;
      noticedLoading = loading;
      noticedPlaying = playing;
      noticedCapture = captureActive;
    }
    bool setChanged = false;
    const auto now = platform::steadyNow();
    bool refreshDue = false;
    if (now >= nextAvailabilityRefresh) {
      std::lock_guard lock(mutex);
      refreshDue = refreshWanted || (agingRefresh && now >= *agingRefresh);
      if (refreshDue) refreshWanted = false;
    }
    if (refreshDue) {
      std::unordered_set<std::string> fresh;
      const std::int64_t ticks = platform::systemTimeUnixTicks();
      std::optional<std::int64_t> firstLeaves;
      for (const HistoryItem& entry : historyStore.entries()) {
        if (!isPlayableRecording(entry, ticks)) continue;
        if (!artifactStore.exists(*entry.recordingArtifactId)) continue;
        fresh.insert(entry.id);
        const std::int64_t leaves = entry.createdAt + playableAgeTicks + 1;
        firstLeaves = std::min(firstLeaves.value_or(leaves), leaves);
      }
      agingRefresh.reset();
      if (firstLeaves) {
        using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
        agingRefresh = now + std::chrono::ceil<std::chrono::steady_clock::duration>(Ticks(*firstLeaves - ticks));
      }
      {
        std::lock_guard lock(mutex);
        if (closed) return;
        setChanged = fresh != playableEntryIds;
        playableEntryIds = std::move(fresh);
      }
      nextAvailabilityRefresh = now + options.availabilityRefresh;
    }

    std::string requested;
    std::uint64_t requestedUnder = 0;
    {
      std::lock_guard lock(mutex);
      if (closed) return;
      const std::int64_t ticks = platform::systemTimeUnixTicks();
      if (!currentEntryId.empty()) {
        const auto entry = historyStore.findEntry(currentEntryId);
        if (!offeredLocked(entry, ticks) ||
            (!loadedArtifactId.empty() && entry->recordingArtifactId != loadedArtifactId)) {
          resetPlaybackLocked();
        }
      }
      if (pendingLoadResult) {
        RecordingArtifactLoadResult result = std::move(*pendingLoadResult);
        pendingLoadResult.reset();
        loading = false;
        const auto entry = historyStore.findEntry(currentEntryId);
        if (result.artifact && entry && isPlayableRecording(*entry, ticks) &&
            entry->recordingArtifactId == result.artifact->artifactId) {
          auto loaded = std::make_shared<LoadedRecordingArtifact>(std::move(*result.artifact));
          const bool resumed = currentArtifact && sameRecording(*currentArtifact, *loaded);
          const bool ok = resumed ? output->start() : output->open(loaded);
          if (ok) {
            // A resume keeps the buffer the voice is reading.
            if (!resumed) currentArtifact = loaded;
            loadedArtifactId = currentArtifact->artifactId;
            playing = true;
          } else {
            resetPlaybackLocked();
          }
        } else {
          // Back at the next rebuild, a second at most from the last, if its file still reads.
          playableEntryIds.erase(currentEntryId);
          refreshWanted = true;
          resetPlaybackLocked();
        }
      }
      if (playing || currentArtifact) {
        const HistoryAudioOutputStatus status = output->status();
        if (status == HistoryAudioOutputStatus::idle || status == HistoryAudioOutputStatus::failed) {
          resetPlaybackLocked();
        }
      }
      requested = std::move(requestedEntryId);
      requestedEntryId.clear();
      requestedUnder = generation;
    }

    if (!requested.empty()) {
      const auto entry = historyStore.findEntry(requested);
      if (entry && isPlayableRecording(*entry, platform::systemTimeUnixTicks()) &&
          artifactStore.exists(*entry->recordingArtifactId)) {
        artifactStore.load(*entry->recordingArtifactId,
                           std::make_unique<LoadCallback>(weak_from_this(), requestedUnder));
      } else {
        RecordingArtifactLoadResult missing;
        missing.status = RecordingArtifactLoadStatus::unavailable;
        deliverLoadResult(requestedUnder, std::move(missing));
      }
    }

    bool changed = setChanged;
    {
      std::lock_guard lock(mutex);
      changed = changed || currentEntryId != noticedEntry || playing != noticedPlaying || loading != noticedLoading ||
                captureActive != noticedCapture;
    }
    if (changed) publishState();
  }

  // While something loads, plays or is paused a cycle runs every interval; while idle the next
  // waits for a request, a wanted rebuild (at the refresh's pace) or the oldest offered entry's
  // ageing out: at rest, nothing.
  void cycle() {
    std::uint64_t wakesAtStart = 0;
    {
      std::lock_guard lock(mutex);
      cycleArmedFor.reset();
      if (closed) return;
      cycling = true;
      wakesAtStart = wakeRequests;
    }
    try {
      pollOnce();
    } catch (...) {
      writeRecordingDiagnostic("stage=history_playback_poll_failed action=stop reason=",
                               platform::currentExceptionReason());
      stop();
    }
    {
      std::lock_guard lock(mutex);
      // The pace is the platform clock's. The cycle counts as done only once its deadline is
      // taken, so a clock moved after it is seen.
      cycleDue = platform::steadyNow() + options.pollInterval;
      ++cycles;
      cycling = false;
      const bool idle = idleLocked();
      const bool woken = wakeRequests != wakesAtStart;
      if (!idle || woken) {
        armCycleLocked(cycleDue);
      } else if (refreshWanted) {
        armCycleLocked(std::max(cycleDue, nextAvailabilityRefresh));
      } else if (agingRefresh) {
        armCycleLocked(std::max({cycleDue, nextAvailabilityRefresh, *agingRefresh}));
      }
    }
    cycleDone.notify_all();
  }

  void shutdown() {
    historyConnection.reset();
    {
      std::lock_guard lock(mutex);
      closed = true;
      resetPlaybackLocked();
      playableEntryIds.clear();
    }
    // Waits for a cycle in progress, except from inside it; none starts after it.
    cycleTimer.cancel();
  }
};

std::shared_ptr<HistoryAudioPlayback> HistoryAudioPlayback::create(IHistoryStore& historyStore,
                                                                   IRecordingArtifactStore& artifactStore,
                                                                   std::unique_ptr<IHistoryAudioOutput> output,
                                                                   HistoryAudioPlaybackOptions options) {
  if (!output) output = makeSystemHistoryAudioOutput();
  std::shared_ptr<HistoryAudioPlayback> playback(new HistoryAudioPlayback());
  playback->impl_ = std::make_shared<Impl>(historyStore, artifactStore, std::move(output), options);
  playback->impl_->historyWatch = std::make_shared<Impl::HistoryWatch>(playback->impl_);
  playback->impl_->historyConnection = historyStore.addObserver(playback->impl_->historyWatch);
  {
    std::lock_guard lock(playback->impl_->mutex);
    playback->impl_->armCycleLocked(platform::steadyNow());
  }
  return playback;
}

HistoryAudioPlayback::~HistoryAudioPlayback() {
  impl_->shutdown();
  impl_->observers.close();
  // Load callbacks still in flight hold only weak references and find the playback gone.
  std::lock_guard lock(impl_->mutex);
  impl_->output->close();
}

HistoryPlaybackState HistoryAudioPlayback::state() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->snapshotLocked();
}

ObserverConnection HistoryAudioPlayback::addObserver(std::weak_ptr<IHistoryAudioPlaybackObserver> observer) {
  return impl_->observers.add(observer);
}

void HistoryAudioPlayback::toggle(std::string entryId) { impl_->toggle(std::move(entryId)); }
void HistoryAudioPlayback::stop() { impl_->stop(); }
void HistoryAudioPlayback::beginCapture(SessionId sessionId) { impl_->beginCapture(sessionId); }
void HistoryAudioPlayback::endCapture(SessionId sessionId) { impl_->endCapture(sessionId); }
void HistoryAudioPlayback::shutdown() { impl_->shutdown(); }

std::uint64_t HistoryAudioPlayback::completedCycles() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->cycles;
}

bool HistoryAudioPlayback::waitForCycles(std::uint64_t after, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  impl_->wakeWorkerLocked();
  return impl_->cycleDone.wait_for(lock, timeout, [&] { return impl_->cycles > after; });
}

}  // namespace murmurquill
