// The scripted side of the audio model: the handles tests use to plug, fail and drive endpoints
// and sessions, the process's current system, the signals endpoints play, and AudioSystem itself
// with its real-time clock. The device objects callers hold are in AudioDevices.cpp.

#include "platform/audio/AudioDevices.h"

#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <thread>

#include "platform/audio/AudioDeviceModel.h"

namespace murmurquill::platform::audio {

using namespace model;

namespace {

// A test's handle on one session. It shares the SessionImpl that addSession stored in the
// endpoint, so changes made here are seen there, under the system's mutex.
class ScriptedSessionHandle final : public ScriptedAudioSession {
 public:
  ScriptedSessionHandle(std::shared_ptr<AudioSystem::State> system, std::shared_ptr<SessionImpl> session)
      : system_(std::move(system)), session_(std::move(session)) {}

  std::u16string instanceIdentifier() const override { return session_->description.instanceIdentifier; }
  bool muted() const override {
    std::lock_guard lock(system_->mutex);
    return session_->description.muted;
  }
  // Returns at once if the state already matches, and false if the timeout passes first.
  bool waitForMute(bool muted, std::chrono::milliseconds timeout) const override {
    std::unique_lock lock(system_->mutex);
    return system_->changed.wait_for(lock, timeout, [&] { return session_->description.muted == muted; });
  }
  void setMuted(bool muted) override {
    std::lock_guard lock(system_->mutex);
    session_->description.muted = muted;
    system_->notifyVolumeLocked(*session_);
  }
  void end() override {
    std::lock_guard lock(system_->mutex);
    session_->ended = true;
  }
  void failCall(AudioSessionCall call, hresult result, int count) override {
    std::lock_guard lock(system_->mutex);
    // Replaces an earlier fault set for the same call, with its count; the counts do not add up.
    session_->faults[call] = Fault{result, count};
  }
  int setMuteCalls() const override {
    std::lock_guard lock(system_->mutex);
    return session_->setMuteCalls;
  }
  int registeredSinks() const override {
    std::lock_guard lock(system_->mutex);
    return static_cast<int>(session_->sinks.size());
  }

 private:
  std::shared_ptr<AudioSystem::State> system_;
  std::shared_ptr<SessionImpl> session_;
};

// A test's handle on one endpoint. It shares ownership of the endpoint and the system state, so it
// stays usable after AudioSystem::remove and even after the AudioSystem itself is gone.
class ScriptedEndpointHandle final : public ScriptedAudioEndpoint {
 public:
  ScriptedEndpointHandle(std::shared_ptr<AudioSystem::State> system, std::shared_ptr<EndpointImpl> endpoint)
      : system_(std::move(system)), endpoint_(std::move(endpoint)) {}

  std::u16string id() const override { return endpoint_->description.id; }

  void failCall(AudioCall call, hresult result, int count) override {
    std::lock_guard lock(system_->mutex);
    endpoint_->faults[call] = Fault{result, count};
  }
  void clearFailures() override {
    std::lock_guard lock(system_->mutex);
    // Clears this endpoint's faults only; those of its sessions and of the system are kept apart.
    endpoint_->faults.clear();
  }
  void setSignal(AudioSignal signal) override {
    std::lock_guard lock(system_->mutex);
    endpoint_->description.signal = std::move(signal);
  }
  void setSilentFlag(bool silent) override {
    std::lock_guard lock(system_->mutex);
    endpoint_->silentFlag = silent;
  }
  void setStalled(bool stalled) override {
    std::lock_guard lock(system_->mutex);
    endpoint_->stalled = stalled;
  }
  // Replaces the property, or removes it when the value is std::monostate. Listeners are told in
  // both cases, and only after the lock is released.
  void setProperty(const PropertyKey& key, PropertyValue value) override {
    {
      std::lock_guard lock(system_->mutex);
      auto& props = endpoint_->properties;
      std::erase_if(props, [&](const auto& p) { return p.first == key; });
      if (!std::holds_alternative<std::monostate>(value)) {
        // The stored PropertyKey only refers to its text, and the caller's text may not last, so a
        // copy is kept with the endpoint. It has to be added before staticKeyText runs, which
        // falls back to the last text stored.
        endpoint_->keyTexts.emplace_back(key.formatId);
        props.emplace_back(PropertyKey{staticKeyText(key.formatId), key.propertyId}, std::move(value));
      }
    }
    const std::u16string id = endpoint_->description.id;
    system_->notifyListeners([&](IAudioEndpointNotificationClient& l) { l.onPropertyValueChanged(id, key); });
  }
  void setMixFormat(const WaveFormat& format) override {
    std::lock_guard lock(system_->mutex);
    endpoint_->description.mixFormat = format;
    // Clients opened with the old format are invalidated rather than switched over, so they have
    // to be opened again.
    system_->invalidateLocked(*endpoint_, hr::audioDeviceInvalidated);
  }
  int runningClients() const override {
    std::lock_guard lock(system_->mutex);
    int running = 0;
    for (const auto& weak : endpoint_->clients) {
      // The endpoint holds its clients weakly; those already destroyed are skipped, as are lost
      // ones that never stopped.
      auto c = weak.lock();
      if (c && c->running && c->lost == hr::ok) ++running;
    }
    return running;
  }
  // Compares with the endpoint's running total, not with starts since this call. After two starts,
  // waitForStarts(2) returns at once; to wait for one more, pass startCount() + 1.
  bool waitForStarts(int count, std::chrono::milliseconds timeout) const override {
    std::unique_lock lock(system_->mutex);
    return system_->changed.wait_for(lock, timeout, [&] { return endpoint_->starts >= count; });
  }
  // True once no running client has packets left. Stopped and lost clients are ignored, since
  // their packets may never be read, so with no client at all it returns at once.
  bool waitUntilRead(std::chrono::milliseconds timeout) const override {
    std::unique_lock lock(system_->mutex);
    return system_->changed.wait_for(lock, timeout, [&] {
      for (const auto& weak : endpoint_->clients) {
        auto client = weak.lock();
        if (client && client->running && client->lost == hr::ok && !client->packets.empty()) return false;
      }
      return true;
    });
  }
  int startCount() const override {
    std::lock_guard lock(system_->mutex);
    return endpoint_->starts;
  }
  int initializeCount() const override {
    std::lock_guard lock(system_->mutex);
    return endpoint_->initializes;
  }
  std::uint32_t lastStreamFlags() const override {
    std::lock_guard lock(system_->mutex);
    return endpoint_->lastFlags;
  }
  std::optional<WaveFormat> lastInitializeFormat() const override {
    std::lock_guard lock(system_->mutex);
    return endpoint_->lastFormat;
  }
  AudioStreamOption lastStreamOption() const override {
    std::lock_guard lock(system_->mutex);
    return endpoint_->lastOption;
  }
  std::shared_ptr<ScriptedAudioSession> addSession(ScriptedSessionDescription description) override {
    // The description is filled in before the session joins the endpoint's list, where other
    // threads can find it.
    auto session = std::make_shared<SessionImpl>();
    session->description = std::move(description);
    {
      std::lock_guard lock(system_->mutex);
      endpoint_->sessions.push_back(session);
    }
    return std::make_shared<ScriptedSessionHandle>(system_, std::move(session));
  }

 private:
  // Property keys compare by text; the well-known keys keep their static texts, others the
  // text stored with the endpoint (the last one stored stays valid: keyTexts only grows).
  std::string_view staticKeyText(std::string_view text) {
    for (const PropertyKey& k : {propertyKeys::friendlyName, propertyKeys::jackSubType, propertyKeys::deviceParent,
                                 propertyKeys::rawProcessingSupported}) {
      if (k.formatId == text) return k.formatId;
    }
    return endpoint_->keyTexts.back();
  }

  std::shared_ptr<AudioSystem::State> system_;
  std::shared_ptr<EndpointImpl> endpoint_;
};

}  // namespace

// ---- The process's audio system ----

namespace {

// Guards currentSystem and installedScopes.
std::mutex currentMutex;
std::shared_ptr<AudioSystem> currentSystem;
int installedScopes = 0;  // ScopedAudioSystem instances alive

// Builds the system used when no test installed one: a single microphone, default for all three
// roles, driven by the real-time clock.
std::shared_ptr<AudioSystem> makeDefaultSystem() {
  auto system = std::make_shared<AudioSystem>();
  ScriptedEndpointDescription description;
  description.id = u"{0.0.1.00000000}.{7d1c0c3e-6f0e-4c55-9b7a-3a2f1e0d9c01}";
  description.name = u"Microphone (generated)";
  description.signal = sineSignal(220.0, 0.1);
  // If the variable is unset or empty, or the file is missing or in an unsupported format, the
  // sine tone stays.
  if (const char* wav = std::getenv("MURMURQUILL_AUDIO_WAV"); wav && *wav) {
    if (auto signal = wavFileSignal(wav)) description.signal = std::move(*signal);
  }
  // Passed as a copy, because the id is needed again for the defaults below.
  system->addEndpoint(description);
  for (AudioRole role : {AudioRole::console, AudioRole::multimedia, AudioRole::communications}) {
    system->setDefault(AudioDataFlow::capture, role, description.id);
  }
  // Nobody reads what the generated system plays.
  system->playback().keepRendered(false);
  system->startRealTimeClock();
  return system;
}

}  // namespace

// Created on first use and under the lock, so threads that arrive together get the same system. If
// a test installed its own first, the default one is not built.
std::shared_ptr<AudioSystem> model::currentAudioSystem() {
  std::lock_guard lock(currentMutex);
  if (!currentSystem) currentSystem = makeDefaultSystem();
  return currentSystem;
}

// ---- Signals ----

AudioSignal sineSignal(double frequency, double amplitude) {
  // t is in seconds. With 220 Hz and an amplitude of 0.1 the first peak, 0.1, comes at t = 1/880.
  return [frequency, amplitude](double t) { return amplitude * std::sin(2.0 * std::numbers::pi * frequency * t); };
}

AudioSignal silentSignal() {
  return [](double) { return 0.0; };
}

AudioSignal sampledSignal(std::vector<float> samples, std::uint32_t rate) {
  // Shared, so that copies of the signal do not copy the samples.
  auto shared = std::make_shared<const std::vector<float>>(std::move(samples));
  // Interpolates linearly between neighbouring samples: with values 0.2 and 0.6, position 0.5
  // gives 0.4. The signal plays once and is silent afterwards.
  return [shared, rate](double t) -> double {
    // A negative time must not reach the conversion to an unsigned index below.
    if (t < 0 || rate == 0) return 0.0;
    const double position = t * rate;
    const auto index = static_cast<std::size_t>(position);
    // The last sample has no right neighbour and is returned as it is; beyond it comes silence.
    // Writing index + 1 rather than size() - 1 avoids a wrap-around when there are no samples.
    if (index + 1 >= shared->size()) return index < shared->size() ? (*shared)[index] : 0.0;
    const double frac = position - static_cast<double>(index);
    return (*shared)[index] * (1.0 - frac) + (*shared)[index + 1] * frac;
  };
}

// Reads the whole file and walks its chunks up to the first data chunk, which it mixes down to
// mono. Only 16-bit PCM and 32-bit float are accepted; anything else gives nullopt.
std::optional<AudioSignal> wavFileSignal(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Little-endian reads without a bounds check; the size tests before each use keep them inside
  // the file.
  auto u16 = [&](std::size_t at) { return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8)); };
  auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
                                      (static_cast<std::uint32_t>(bytes[at + 3]) << 24));
  };
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
    return std::nullopt;
  }
  std::uint16_t tag = 0, channels = 0, bits = 0;
  std::uint32_t rate = 0;
  std::size_t at = 12;
  while (at + 8 <= bytes.size()) {
    const std::uint32_t size = u32(at + 4);
    const std::size_t body = at + 8;
    // The loop condition guarantees body <= bytes.size(), so the subtraction cannot wrap, as body
    // + size could where size_t has 32 bits. A chunk cut off by the end of the file is refused.
    if (size > bytes.size() - body) return std::nullopt;
    if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0 && size >= 16) {
      tag = u16(body);
      channels = u16(body + 2);
      rate = u32(body + 4);
      bits = u16(body + 14);
      // The extensible format carries the real tag in the first two bytes of its sub-format, at
      // offset 24 of the chunk.
      if (tag == waveFormatTag::extensible && size >= 40) tag = u16(body + 24);
    } else if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
      // Still zero if no usable fmt chunk came before the data.
      if (channels == 0 || rate == 0) return std::nullopt;
      const bool pcm16 = tag == waveFormatTag::pcm && bits == 16;
      const bool float32 = tag == waveFormatTag::ieeeFloat && bits == 32;
      if (!pcm16 && !float32) return std::nullopt;
      const std::size_t frameBytes = static_cast<std::size_t>(channels) * (bits / 8);
      // An incomplete last frame is dropped: 4003 bytes of 16-bit stereo, at 4 bytes a frame, give
      // 1000 samples.
      std::vector<float> samples(size / frameBytes);
      for (std::size_t i = 0; i < samples.size(); ++i) {
        double sum = 0;
        for (std::uint16_t ch = 0; ch < channels; ++ch) {
          const std::size_t p = body + i * frameBytes + ch * (bits / 8);
          if (pcm16) {
            // Maps -32768 to -1.0 and 32767 to just under 1.0.
            sum += static_cast<std::int16_t>(u16(p)) / 32768.0;
          } else {
            float v;
            std::memcpy(&v, bytes.data() + p, sizeof v);
            sum += v;
          }
        }
        // The average, not the sum, so that full-scale channels stay within range: 0.5 and 0 give
        // 0.25.
        samples[i] = static_cast<float>(sum / channels);
      }
      return sampledSignal(std::move(samples), rate);
    }
    // Chunks start at even offsets, so an odd size is followed by a padding byte: a body at 44
    // with size 5 puts the next chunk at 50.
    at = body + size + (size & 1);
  }
  return std::nullopt;
}

// ---- AudioSystem ----

struct RealTimeClock {
  // Guards stopping, parked and starts. The clock's thread lets go of it before taking the
  // system's lock, because streamStarted takes the two in the opposite order.
  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  bool parked = false;
  std::uint64_t starts = 0;  // streams started or voices given buffers; wakes a parked clock
  std::thread thread;

  // Called under the audio system's or the playback model's lock, never the other way round.
  void streamStarted() {
    {
      std::lock_guard lock(mutex);
      ++starts;
    }
    wake.notify_all();
  }
};

namespace {
// Never destroyed: the process's own audio system is a static that may be destroyed after this
// file's statics at exit, and it stops its clock through the table then.
std::mutex& clocksMutex = *new std::mutex;
// Keyed by the system's address, so an entry must be gone before its system is; the destructor
// sees to that.
std::map<const AudioSystem*, std::unique_ptr<RealTimeClock>>& clocks =
    *new std::map<const AudioSystem*, std::unique_ptr<RealTimeClock>>;
}  // namespace

// The state is shared with the endpoint and session handles, which may outlive this object.
AudioSystem::AudioSystem() : state_(std::make_shared<State>()) {}

AudioSystem::~AudioSystem() { stopRealTimeClock(); }

std::shared_ptr<ScriptedAudioEndpoint> AudioSystem::addEndpoint(ScriptedEndpointDescription description) {
  auto endpoint = std::make_shared<EndpointImpl>();
  // The properties are copied out of the description before it is moved into the endpoint.
  endpoint->properties.emplace_back(propertyKeys::friendlyName, description.name);
  if (description.jackSubType) endpoint->properties.emplace_back(propertyKeys::jackSubType, *description.jackSubType);
  if (description.parentDevice)
    endpoint->properties.emplace_back(propertyKeys::deviceParent, *description.parentDevice);
  endpoint->properties.emplace_back(propertyKeys::rawProcessingSupported, description.rawProcessingSupported);
  endpoint->description = std::move(description);
  const std::u16string id = endpoint->description.id;
  {
    std::lock_guard lock(state_->mutex);
    state_->endpoints.push_back(endpoint);
  }
  // Sent after the endpoint is in the list, so a listener that looks up the id can find it, and
  // with the lock released.
  state_->notifyListeners([&](IAudioEndpointNotificationClient& l) { l.onDeviceAdded(id); });
  return std::make_shared<ScriptedEndpointHandle>(state_, endpoint);
}

// An unknown id changes nothing and tells nobody. Any state other than active also invalidates the
// endpoint's clients; going back to active does not revive them.
void AudioSystem::setState(std::u16string_view id, std::uint32_t newState) {
  {
    std::lock_guard lock(state_->mutex);
    auto e = state_->findLocked(id);
    if (!e) return;
    e->description.state = newState;
    if (newState != audioDeviceState::active) state_->invalidateLocked(*e, hr::audioDeviceInvalidated);
  }
  state_->notifyListeners([&](IAudioEndpointNotificationClient& l) { l.onDeviceStateChanged(id, newState); });
}

void AudioSystem::remove(std::u16string_view id) {
  {
    std::lock_guard lock(state_->mutex);
    auto e = state_->findLocked(id);
    if (!e) return;
    // Handles may still own the endpoint, so it is marked as well as taken out of the list. The
    // entries in defaults are not touched here.
    e->removed = true;
    state_->invalidateLocked(*e, hr::audioDeviceInvalidated);
    std::erase(state_->endpoints, e);
  }
  state_->notifyListeners([&](IAudioEndpointNotificationClient& l) { l.onDeviceRemoved(id); });
}

// The endpoint stays in place and no device listener is told; only its clients are lost, with the
// given result.
void AudioSystem::invalidateClients(std::u16string_view id, hresult result) {
  std::lock_guard lock(state_->mutex);
  if (auto e = state_->findLocked(id)) state_->invalidateLocked(*e, result);
}

void AudioSystem::setDefault(AudioDataFlow flow, AudioRole role, std::u16string id) {
  {
    std::lock_guard lock(state_->mutex);
    // An empty id means there is no default for this flow and role. Listeners are then called with
    // the empty id. Whether an endpoint with the id exists is not checked.
    if (id.empty()) {
      state_->defaults.erase({flow, role});
    } else {
      state_->defaults[{flow, role}] = id;
    }
  }
  state_->notifyListeners([&](IAudioEndpointNotificationClient& l) { l.onDefaultDeviceChanged(flow, role, id); });
}

void AudioSystem::failCall(SystemCall call, hresult result, int count) {
  std::lock_guard lock(state_->mutex);
  state_->faults[call] = Fault{result, count};
}

void AudioSystem::setMicrophoneAccess(MicrophoneAccessStatus status) {
  std::lock_guard lock(state_->mutex);
  state_->microphoneAccess = status;
}

void AudioSystem::setDeviceNodeParent(std::u16string instanceId, std::u16string parent) {
  std::lock_guard lock(state_->mutex);
  state_->nodeParents[std::move(instanceId)] = std::move(parent);
}

void AudioSystem::advance(std::chrono::nanoseconds elapsed) { state_->advance(elapsed); }

ScriptedAudioPlayback& AudioSystem::playback() { return playbackControl(*state_->playback); }

// Returns shared ownership, so the model stays valid if another system is installed meanwhile.
std::shared_ptr<PlaybackModel> currentPlaybackModel() { return currentAudioSystem()->state()->playback; }

bool AudioSystem::waitForSessionNotifications(std::chrono::milliseconds timeout) {
  return state_->sessionNotifier.waitUntilIdle(timeout);
}

void AudioSystem::startRealTimeClock() {
  std::lock_guard lock(clocksMutex);
  auto& clock = clocks[this];
  // A second start leaves the running clock alone.
  if (clock) return;
  clock = std::make_unique<RealTimeClock>();
  // The hooks and the thread use this plain pointer; stopRealTimeClock clears the hooks and joins
  // the thread before the clock is destroyed.
  RealTimeClock* c = clock.get();
  {
    std::lock_guard stateLock(state_->mutex);
    state_->streamStarted = [c] { c->streamStarted(); };
  }
  setPlaybackWake(*state_->playback, [c] { c->streamStarted(); });
  // A weak reference, so that a parked clock does not keep the state alive.
  std::weak_ptr<State> weak = state_;
  // The clock runs only while a capture stream or a playing voice consumes it; otherwise it
  // parks until one starts, so an idle process does not wake every 10 ms.
  c->thread = std::thread([c, weak] {
    auto next = std::chrono::steady_clock::now();
    for (;;) {
      std::uint64_t seen = 0;
      {
        std::lock_guard lock(c->mutex);
        if (c->stopping) return;
        // Read before looking for active streams. If one starts between that check and the wait,
        // starts moves from, say, 3 to 4 while seen is still 3, so the wait ends at once and the
        // start is not missed.
        seen = c->starts;
      }
      auto state = weak.lock();
      if (!state) return;
      const bool active = state->captureRunning() || playbackControl(*state->playback).runningVoices() > 0;
      std::unique_lock lock(c->mutex);
      if (!active) {
        state.reset();
        c->parked = true;
        // For waitForRealTimeClockParked, which waits on the same condition variable.
        c->wake.notify_all();
        c->wake.wait(lock, [&] { return c->stopping || c->starts != seen; });
        c->parked = false;
        // Begins a new schedule; otherwise the time spent parked would be made up for in a burst
        // of advances.
        next = std::chrono::steady_clock::now();
        continue;
      }
      // Deadlines are counted from the previous one, so delays do not add up. If the step due at
      // 10 ms ends at 22 ms, the one due at 20 runs at once and the next still at 30.
      next += std::chrono::milliseconds(10);
      // True only when the clock is stopping; reaching the deadline returns false and the step
      // goes ahead.
      if (c->wake.wait_until(lock, next, [c] { return c->stopping; })) return;
      // Advancing takes the system's lock, which must not happen while the clock's mutex is held.
      lock.unlock();
      state->advance(std::chrono::milliseconds(10));
    }
  });
}

// False if no clock runs or the timeout passes. clocksMutex is held throughout, so
// stopRealTimeClock cannot destroy the clock during the wait; starting or stopping any other
// system's clock waits too.
bool AudioSystem::waitForRealTimeClockParked(std::chrono::milliseconds timeout) {
  std::lock_guard lock(clocksMutex);
  auto it = clocks.find(this);
  if (it == clocks.end()) return false;
  RealTimeClock& c = *it->second;
  std::unique_lock clockLock(c.mutex);
  return c.wake.wait_for(clockLock, timeout, [&] { return c.parked; });
}

// Does nothing without a clock, so the destructor may call it after an explicit stop. It must not
// be called from the clock's own thread, for example from something that advance calls, as a
// thread cannot join itself.
void AudioSystem::stopRealTimeClock() {
  std::unique_ptr<RealTimeClock> clock;
  {
    std::lock_guard lock(clocksMutex);
    auto it = clocks.find(this);
    if (it == clocks.end()) return;
    // Taken out of the table first, so the join below runs without clocksMutex.
    clock = std::move(it->second);
    clocks.erase(it);
  }
  {
    std::lock_guard stateLock(state_->mutex);
    // Cleared under the lock it is called under, so no call is still using the clock when it is
    // destroyed.
    state_->streamStarted = nullptr;
  }
  setPlaybackWake(*state_->playback, nullptr);
  {
    std::lock_guard lock(clock->mutex);
    clock->stopping = true;
  }
  clock->wake.notify_all();
  // No lock is held here: the thread may need the system's lock to finish its current step.
  if (clock->thread.joinable()) clock->thread.join();
}

// Installs the system for the scope's lifetime and keeps the one before it, which is null if none
// was created yet. Nested scopes must end in reverse order, or an older system would be put back
// too early.
ScopedAudioSystem::ScopedAudioSystem(std::shared_ptr<AudioSystem> system) {
  std::lock_guard lock(currentMutex);
  previous_ = std::move(currentSystem);
  currentSystem = std::move(system);
  ++installedScopes;
}

ScopedAudioSystem::~ScopedAudioSystem() {
  std::lock_guard lock(currentMutex);
  currentSystem = std::move(previous_);
  --installedScopes;
}

bool model::scriptedSystemInstalled() {
  std::lock_guard lock(currentMutex);
  // Counts scopes instead of testing currentSystem, which is also set once the default system
  // exists.
  return installedScopes > 0;
}

}  // namespace murmurquill::platform::audio
