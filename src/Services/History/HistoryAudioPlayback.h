#pragma once
// Replays the stored recording of a history entry from the home and history pages, and steps
// aside for the microphone: while any capture runs, playback is stopped and refused.
//
// Threads: one worker polls every 100 ms of the platform clock while an entry loads, plays or is
// paused; idle, it sleeps until a toggle or a rebuild of the playable set is due. The set is rebuilt
// (at most once a second) when the history changes, when a load took an entry out, and when the
// oldest offered entry ages out; at rest nothing runs and no recording is opened.
// Engine creation and voice starts happen on it. Toggles, stops and the capture interlock run on their callers'
// threads. Lock order: the playback's mutex before the history store's, before the recording store's. Observers are
// called outside the mutex, on the worker or on the thread that changed the state.

#include <chrono>
#include <memory>
#include <set>
#include <string>

#include "Services/Audio/Recordings/AudioCaptureInterlock.h"
#include "Services/Audio/Recordings/RecordingArtifactStoreInterfaces.h"
#include "Services/Foundation/Threading/ObserverConnection.h"
#include "Services/History/HistoryAudioOutput.h"
#include "Services/History/HistoryStore.h"

namespace murmurquill {

struct HistoryPlaybackState {
  std::set<std::string> playableEntryIds;  // entries that offer playback now
  std::string entryId;                     // loaded, playing or paused; empty when idle
  bool playing = false;
  bool loading = false;        // a load of the entry's recording is requested or in flight
  bool captureActive = false;  // a microphone capture runs; playback is refused
  friend bool operator==(const HistoryPlaybackState&, const HistoryPlaybackState&) = default;
};

class IHistoryAudioPlaybackObserver {
 public:
  virtual ~IHistoryAudioPlaybackObserver() = default;
  virtual void onPlaybackChanged(const HistoryPlaybackState& state) = 0;
};

class IHistoryAudioPlayback {
 public:
  virtual ~IHistoryAudioPlayback() = default;
  virtual HistoryPlaybackState state() const = 0;
  // Empty connection for an empty observer or one already listed.
  virtual ObserverConnection addObserver(std::weak_ptr<IHistoryAudioPlaybackObserver> observer) = 0;
  // Plays, pauses, resumes or cancels the entry. Ignored (no notification) for an entry that
  // does not offer playback, while a capture runs, and after `shutdown`.
  virtual void toggle(std::string entryId) = 0;
  // Returns to idle; always notifies.
  virtual void stop() = 0;
};

// True when the entry has a recording that was present, not expired, and was created less than
// 14 days before `nowTicks` (100-ns ticks since 1970-01-01 UTC).
bool isPlayableRecording(const HistoryItem& entry, std::int64_t nowTicks);

struct HistoryAudioPlaybackOptions {
  std::chrono::milliseconds pollInterval{100};
  std::chrono::milliseconds availabilityRefresh{1000};
};

class HistoryAudioPlayback final : public IHistoryAudioPlayback,
                                   public IAudioCaptureInterlock,
                                   public std::enable_shared_from_this<HistoryAudioPlayback> {
 public:
  // Starts the worker; its first cycle builds the playable set. An empty `output` plays through
  // the system's sound engine. `historyStore` and `artifactStore` are borrowed and outlive the
  // playback. Throws std::system_error when the thread cannot be started.
  static std::shared_ptr<HistoryAudioPlayback> create(IHistoryStore& historyStore,
                                                      IRecordingArtifactStore& artifactStore,
                                                      std::unique_ptr<IHistoryAudioOutput> output = nullptr,
                                                      HistoryAudioPlaybackOptions options = {});
  ~HistoryAudioPlayback() override;
  HistoryAudioPlayback(const HistoryAudioPlayback&) = delete;
  HistoryAudioPlayback& operator=(const HistoryAudioPlayback&) = delete;

  HistoryPlaybackState state() const override;
  ObserverConnection addObserver(std::weak_ptr<IHistoryAudioPlaybackObserver> observer) override;
  void toggle(std::string entryId) override;
  void stop() override;

  // Stops playback at once and refuses it until as many `endCapture` calls for that session.
  void beginCapture(SessionId sessionId) override;
  void endCapture(SessionId sessionId) override;

  // Closes the output, clears the playable set and joins the worker; notifies no one. Later
  // toggles and load results are ignored. Reached on the worker itself (an observer dropped the
  // last reference), it cannot join: the worker is detached and, holding its own share of the
  // state, ends after the cycle in progress.
  void shutdown();

  // Worker cycles completed so far; `waitForCycles` waits until more than `after` completed
  // (false at the time-out). For tests that drive the platform clock by hand: the wait wakes an
  // idle worker, which then runs a cycle once a poll interval has passed on the clock.
  std::uint64_t completedCycles() const;
  bool waitForCycles(std::uint64_t after, std::chrono::milliseconds timeout) const;

 private:
  struct Impl;
  HistoryAudioPlayback() = default;
  std::shared_ptr<Impl> impl_;
};

}  // namespace murmurquill
