#include "Services/Audio/RecordingOutputMute.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "Services/Audio/CaptureEndpointResolution.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Threading/PooledDeadlineTimer.h"
#include "Services/Foundation/Threading/PooledSerialExecutor.h"
#include "platform/audio/AudioDevices.h"
#include "platform/core/Clock.h"
#include "platform/core/ExceptionReason.h"
#include "platform/core/Thread.h"
#include "platform/core/Utf.h"
#include "platform/fs/File.h"
#include "platform/fs/FileReplace.h"

namespace murmurquill {

namespace {

using platform::failed;

constexpr auto passInterval = std::chrono::milliseconds(100);
constexpr std::size_t stateFileLimit = 1 << 20;
constexpr std::u16string_view rootMediaPrefix = u"ROOT\\MEDIA\\";

// Sets its flag when anyone unmutes the session; the worker reads it when it restores.
class VolumeEvents final : public platform::audio::IAudioSessionEvents {
 public:
  void onSimpleVolumeChanged(float, bool muted) override {
    if (!muted) userUnmuted.store(true);
  }
  std::atomic<bool> userUnmuted{false};
};

struct MutedSession {
  std::shared_ptr<platform::audio::SimpleAudioVolume> volume;
  std::shared_ptr<platform::audio::AudioSessionControl> control;  // only when the sink was registered
  std::shared_ptr<VolumeEvents> events;
  bool mutedByUs = false;
  bool pendingMute = false;  // listed in the state file, muted at the end of the pass
};

struct MutedEndpoint {
  std::u16string rootMediaParent;
  std::unordered_map<std::u16string, MutedSession> sessions;
};

using StateEntries = std::vector<std::pair<std::string, std::string>>;

std::u16string widen(std::string_view ascii) {
  std::u16string wide;
  wide.reserve(ascii.size());
  for (char c : ascii) wide.push_back(static_cast<unsigned char>(c));
  return wide;
}

// What one muting period gave back, for its line in the log.
struct RestoreCounts {
  int restored = 0;
  int notRestored = 0;  // unmuted by someone else meanwhile, ended, or failing
};

void restoreSessions(std::unordered_map<std::u16string, MutedSession>& sessions, RestoreCounts& counts) {
  for (auto& [identifier, session] : sessions) {
    try {
      bool muted = false;
      const bool userUnmuted = session.events && session.events->userUnmuted.load();
      if (session.mutedByUs && !userUnmuted && session.volume && !failed(session.volume->getMute(muted)) && muted &&
          !failed(session.volume->setMute(false))) {
        ++counts.restored;
      } else if (session.mutedByUs) {
        ++counts.notRestored;
      }
      if (session.control && session.events) session.control->unregisterAudioSessionNotification(session.events);
    } catch (...) {
      // A session that cannot be restored is forgotten.
    }
  }
  sessions.clear();
}

}  // namespace

std::u16string rootMediaParentOf(std::string_view endpointId) {
  std::u16string parent;
  if (failed(platform::audio::queryDeviceNodeParent(u"SWD\\MMDEVAPI\\" + widen(endpointId), parent))) return {};
  if (parent.size() < 11 || parent.compare(0, rootMediaPrefix.size(), rootMediaPrefix) != 0) return {};
  return parent;
}

StateEntries readRecordingOutputMuteState(const std::filesystem::path& file) {
  StateEntries entries;
  try {
    platform::fs::FileOpenOptions options;
    options.access = platform::fs::fileAccess::read;
    options.openReparsePoint = false;
    platform::fs::FileOpenResult opened = platform::fs::openFile(file, options);
    if (!opened.handle.valid()) return {};
    std::string text;
    if (platform::fs::readFile(opened.handle, stateFileLimit, text) != platform::win32::success) return {};
    const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    if (!document.is_object() || !document.contains("sessions") || !document["sessions"].is_array()) {
      // Nothing of it can be restored; the start removes it and the next mute writes it anew.
      writeRecordingDiagnostic("stage=output_mute_state_unreadable file=output-mute-state.json dropped=restore");
      return {};
    }
    for (const auto& entry : document["sessions"]) {
      if (!entry.is_object()) continue;
      const auto endpoint = entry.find("endpoint");
      const auto session = entry.find("session");
      if (endpoint == entry.end() || session == entry.end() || !endpoint->is_string() || !session->is_string())
        continue;
      entries.emplace_back(endpoint->get<std::string>(), session->get<std::string>());
    }
  } catch (...) {
    writeRecordingDiagnostic("stage=output_mute_state_unreadable kept=nothing reason=",
                             platform::currentExceptionKind());
    return {};
  }
  return entries;
}

// The passes run on a pooled executor, the next one a deadline 100 ms on: the worker holds no
// thread while nothing is muted, which is all day but the moments of a dictation.
class RecordingOutputMute::Worker {
 public:
  explicit Worker(std::filesystem::path file) : stateFile(std::move(file)) {
    executor->post(makeOutputMuteStep([this] {
      try {
        restoreFromStateFile();
      } catch (...) {
        // What cannot be restored now stays as it is.
      }
      step();
    }));
  }

  ~Worker() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    // Nothing arms the timer once `stopping` is set, and a pass armed before never starts; the
    // last step restores everything, run by the executor's destruction after whatever was
    // queued before it.
    passTimer.cancel();
    bool posted = true;
    try {
      executor->post(makeOutputMuteStep([this] { step(); }));
    } catch (...) {
      // The pool refused a thread, so nothing of the executor runs any more.
      posted = false;
    }
    // Drained before the timer goes, since a pass still running may use it (it arms nothing now).
    executor.reset();
    // Without a pool thread the restore runs here: other applications must not stay silent after
    // the capture service has gone.
    if (!posted) step();
  }

  // After a change of what is muted: the worker looks at it on its executor. Never throws, since
  // the callers only set fields (under the capture service's lock, on its capture thread). A wake
  // the pool refuses is owed, and the next call makes it whatever that call changes.
  void changed() noexcept {
    {
      std::lock_guard lock(mutex);
      wakeOwed = false;
    }
    try {
      executor->post(makeOutputMuteStep([this] { step(); }));
    } catch (...) {
      {
        std::lock_guard lock(mutex);
        wakeOwed = true;
      }
      writeRecordingDiagnostic("stage=output_mute_wake_failed kept=owed_until_next_call reason=",
                               platform::currentExceptionKind());
    }
  }

  // Guarded by `mutex`.
  std::mutex mutex;
  std::optional<SessionId> mutingSession;
  std::string captureEndpointId;
  bool stopping = false;
  bool wakeOwed = false;  // a wake the pool refused, made by the next call

 private:
  class OutputMuteStep final : public ISerialWorkItem {
   public:
    explicit OutputMuteStep(std::function<void()> work) : work_(std::move(work)) {}
    void run() override { work_(); }

   private:
    std::function<void()> work_;
  };
  static std::unique_ptr<ISerialWorkItem> makeOutputMuteStep(std::function<void()> work) {
    return std::make_unique<OutputMuteStep>(std::move(work));
  }

  // One look at what is asked: restores when nothing (or no one any more) is to be muted, else
  // runs a pass and arms the next.
  void step() {
    std::unique_lock lock(mutex);
    if (stopped) return;
    if (stopping || !mutingSession) {
      stopped = stopping;
      lock.unlock();
      if (!stopped) passTimer.cancel();
      restoreAll();
      return;
    }
    if (captureEndpointId != lastCaptureEndpointId) {
      lastCaptureEndpointId = captureEndpointId;
      const std::string id = lastCaptureEndpointId;
      lock.unlock();
      try {
        captureRootMediaParent = rootMediaParentOf(id);
      } catch (...) {
        writeRecordingDiagnostic("stage=output_mute_parent_lookup_failed reason=",
                                 platform::currentExceptionReason());
        captureRootMediaParent.clear();
      }
    } else {
      lock.unlock();
    }
    std::vector<MutedSession*> toMute;
    try {
      if (!enumerator) platform::audio::createAudioDeviceEnumerator(enumerator);
      if (enumerator) muteEndpoints(toMute);
    } catch (...) {
      // The pass is abandoned until the next one.
    }
    muteListed(toMute);
    try {
      // Under the mutex, so that no pass is armed after the destructor's cancel.
      std::lock_guard armLock(mutex);
      if (!stopping) passTimer.arm(platform::steadyNow() + passInterval, [this] { step(); });
    } catch (...) {
      // No thread to wait for the next pass: the next call runs one.
      {
        std::lock_guard armLock(mutex);
        wakeOwed = true;
      }
      writeRecordingDiagnostic("stage=output_mute_pass_not_armed kept=muted_until_next_call");
    }
  }

  // The sessions are listed in the state file before they are muted, so a process that dies
  // at any moment leaves no session muted that the list does not name.
  void muteListed(std::vector<MutedSession*>& toMute) {
    writeStateFile();
    for (MutedSession* session : toMute) {
      session->pendingMute = false;
      try {
        session->mutedByUs = !failed(session->volume->setMute(true));
      } catch (...) {
        writeRecordingDiagnostic("stage=output_mute_failed kept=unmuted reason=", platform::currentExceptionReason());
        session->mutedByUs = false;
      }
    }
    writeStateFile();
  }

  void muteEndpoints(std::vector<MutedSession*>& toMute) {
    std::shared_ptr<platform::audio::AudioDeviceCollection> collection;
    if (failed(enumerator->enumAudioEndpoints(platform::audio::AudioDataFlow::render,
                                              platform::audio::audioDeviceState::active, collection)) ||
        !collection) {
      return;
    }
    std::uint32_t count = 0;
    if (failed(collection->getCount(count))) return;
    for (std::uint32_t i = 0; i < count; ++i) {
      std::shared_ptr<platform::audio::AudioDevice> device;
      std::u16string id;
      if (failed(collection->item(i, device)) || !device || failed(device->getId(id))) continue;
      auto found = endpoints.find(id);
      if (found == endpoints.end()) {
        MutedEndpoint fresh;
        fresh.rootMediaParent = rootMediaParentOf(endpointIdToUtf8(id));
        found = endpoints.emplace(id, std::move(fresh)).first;
      }
      MutedEndpoint& endpoint = found->second;
      if (!captureRootMediaParent.empty() && captureRootMediaParent == endpoint.rootMediaParent) {
        restoreSessions(endpoint.sessions, period);
        continue;
      }
      std::shared_ptr<platform::audio::AudioSessionManager> manager;
      std::shared_ptr<platform::audio::AudioSessionEnumerator> sessions;
      std::int32_t sessionCount = 0;
      if (failed(device->activateSessionManager(manager)) || !manager ||
          failed(manager->getSessionEnumerator(sessions)) || !sessions || failed(sessions->getCount(sessionCount))) {
        continue;
      }
      for (std::int32_t s = 0; s < sessionCount; ++s) {
        std::shared_ptr<platform::audio::AudioSessionControl> control;
        if (failed(sessions->getSession(s, control)) || !control) continue;
        if (MutedSession* session = muteSession(endpoint, std::move(control))) toMute.push_back(session);
      }
    }
  }

  // Returns the session when it is to be muted at the end of the pass.
  MutedSession* muteSession(MutedEndpoint& endpoint, std::shared_ptr<platform::audio::AudioSessionControl> control) {
    std::uint32_t processId = 0;
    if (failed(control->getProcessId(processId)) || processId == platform::currentProcessId()) return nullptr;
    std::u16string identifier;
    if (failed(control->getSessionInstanceIdentifier(identifier))) return nullptr;
    bool muted = false;
    if (auto known = endpoint.sessions.find(identifier); known != endpoint.sessions.end()) {
      MutedSession& session = known->second;
      // Someone else unmuted it: it is neither muted again nor restored later.
      if (session.mutedByUs && !failed(session.volume->getMute(muted)) && !muted) session.mutedByUs = false;
      return nullptr;
    }
    std::shared_ptr<platform::audio::SimpleAudioVolume> volume;
    if (failed(control->querySimpleVolume(volume)) || !volume || failed(volume->getMute(muted))) return nullptr;
    MutedSession& session = endpoint.sessions[identifier];
    session.volume = volume;
    if (muted) return nullptr;
    auto events = std::make_shared<VolumeEvents>();
    if (failed(control->registerAudioSessionNotification(events))) return nullptr;
    session.control = std::move(control);
    session.events = std::move(events);
    session.pendingMute = true;
    return &session;
  }

  void restoreAll() {
    for (auto& [id, endpoint] : endpoints) restoreSessions(endpoint.sessions, period);
    endpoints.clear();
    writeStateFile();
    // One line per muting period that silenced anything, so the log shows the mute at work.
    if (period.restored + period.notRestored > 0) {
      writeRecordingDiagnostic("stage=output_mute_ended restored=", period.restored,
                               " not_restored=", period.notRestored);
    }
    period = {};
  }

  void restoreFromStateFile() {
    if (stateFile.empty()) return;
    // A save killed mid-way left its temp sibling; nothing else would ever remove it.
    platform::fs::removeAbandonedReplaceTemporaries(stateFile);
    const StateEntries listed = readRecordingOutputMuteState(stateFile);
    int recovered = 0;
    if (!listed.empty() && !failed(platform::audio::createAudioDeviceEnumerator(enumerator)) && enumerator) {
      for (const auto& [endpointId, identifier] : listed) {
        std::shared_ptr<platform::audio::AudioDevice> device;
        std::shared_ptr<platform::audio::AudioSessionManager> manager;
        std::shared_ptr<platform::audio::AudioSessionEnumerator> sessions;
        std::int32_t count = 0;
        // Entries of the file that do not convert name no endpoint or session: they are passed over
        // (an unconvertible name must not match a session without one).
        const std::optional<std::u16string> wideId = platform::utf8ToUtf16(endpointId);
        const std::optional<std::u16string> wanted = platform::utf8ToUtf16(identifier);
        if (!wideId || !wanted || wideId->empty() || failed(enumerator->getDevice(*wideId, device)) || !device ||
            failed(device->activateSessionManager(manager)) || !manager ||
            failed(manager->getSessionEnumerator(sessions)) || !sessions || failed(sessions->getCount(count))) {
          continue;
        }
        for (std::int32_t s = 0; s < count; ++s) {
          std::shared_ptr<platform::audio::AudioSessionControl> control;
          std::u16string found;
          if (failed(sessions->getSession(s, control)) || !control ||
              failed(control->getSessionInstanceIdentifier(found)) || found != *wanted) {
            continue;
          }
          std::shared_ptr<platform::audio::SimpleAudioVolume> volume;
          bool muted = false;
          if (!failed(control->querySimpleVolume(volume)) && volume && !failed(volume->getMute(muted)) && muted &&
              !failed(volume->setMute(false))) {
            ++recovered;
          }
        }
      }
    }
    // A list left behind means a run ended with other applications muted.
    if (!listed.empty()) {
      writeRecordingDiagnostic("stage=output_mute_recovered listed=", listed.size(), " restored=", recovered);
    }
    platform::fs::removeFile(stateFile);
    written.clear();
  }

  // Keeps the file listing exactly the sessions muted now; no file while none is.
  void writeStateFile() {
    if (stateFile.empty()) return;
    StateEntries now;
    for (const auto& [endpointId, endpoint] : endpoints) {
      for (const auto& [identifier, session] : endpoint.sessions) {
        if ((session.mutedByUs || session.pendingMute) && !(session.events && session.events->userUnmuted.load())) {
          now.emplace_back(endpointIdToUtf8(endpointId), endpointIdToUtf8(identifier));
        }
      }
    }
    std::sort(now.begin(), now.end());
    if (now == written) return;
    try {
      if (now.empty()) {
        const platform::win32Error removed = platform::fs::removeFile(stateFile);
        if (removed != platform::win32::success && removed != platform::win32::fileNotFound) return;
      } else {
        nlohmann::json sessions = nlohmann::json::array();
        for (const auto& [endpointId, identifier] : now)
          sessions.push_back({{"endpoint", endpointId}, {"session", identifier}});
        const nlohmann::json document = {{"version", 1}, {"sessions", std::move(sessions)}};
        if (platform::fs::replaceFileDurably(stateFile, document.dump(), true) != platform::win32::success) return;
      }
      written = std::move(now);
    } catch (...) {
      // Tried again after the next pass.
    }
  }

  // Worker-local.
  const std::filesystem::path stateFile;
  std::unordered_map<std::u16string, MutedEndpoint> endpoints;
  std::string lastCaptureEndpointId;
  std::u16string captureRootMediaParent;
  std::shared_ptr<platform::audio::AudioDeviceEnumerator> enumerator;
  StateEntries written;
  RestoreCounts period;
  bool stopped = false;
  std::unique_ptr<PooledSerialExecutor> executor = std::make_unique<PooledSerialExecutor>();
  PooledDeadlineTimer passTimer{*executor};
};

RecordingOutputMute::RecordingOutputMute(std::filesystem::path stateFile)
    : worker_(std::make_unique<Worker>(std::move(stateFile))) {}

RecordingOutputMute::~RecordingOutputMute() = default;

void RecordingOutputMute::setSession(SessionId sessionId, bool mute, std::string captureEndpointId) {
  {
    std::lock_guard lock(worker_->mutex);
    if (mute) {
      worker_->mutingSession = sessionId;
    } else {
      worker_->mutingSession.reset();
    }
    worker_->captureEndpointId = std::move(captureEndpointId);
  }
  worker_->changed();
}

void RecordingOutputMute::releaseSession(SessionId ending, std::optional<SessionId> next) {
  {
    std::lock_guard lock(worker_->mutex);
    if (!worker_->mutingSession || *worker_->mutingSession != ending) {
      if (!worker_->wakeOwed) return;
    } else if (next) {
      worker_->mutingSession = *next;
      if (!worker_->wakeOwed) return;
    } else {
      worker_->mutingSession.reset();
    }
  }
  worker_->changed();
}

void RecordingOutputMute::clearSession(SessionId sessionId) {
  {
    std::lock_guard lock(worker_->mutex);
    if (worker_->mutingSession && *worker_->mutingSession == sessionId) worker_->mutingSession.reset();
  }
  worker_->changed();
}

}  // namespace murmurquill
