#include "platform/audio/AudioDevices.h"
#include "platform/audio/AudioPlaybackModel.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <numbers>
#include <thread>

namespace murmurquill::platform::audio {

namespace {

constexpr std::u16string_view softwareDevicePrefix = u"SWD\\MMDEVAPI\\";

struct Fault {
  hresult result = hr::ok;
  int remaining = 0;  // < 0: until cleared
};

// Takes one armed failure of `call`, if any.
template <class Key>
hresult takeFault(std::map<Key, Fault>& faults, Key call) {
  auto it = faults.find(call);
  if (it == faults.end() || it->second.remaining == 0) return hr::ok;
  if (it->second.remaining > 0) --it->second.remaining;
  return it->second.result;
}

bool isFloatFormat(const WaveFormat& f) {
  if (f.formatTag == waveFormatTag::ieeeFloat) return true;
  return f.formatTag == waveFormatTag::extensible && f.extraSize >= waveFormatExtensionSize &&
         f.subFormat == waveSubFormatIeeeFloat;
}

bool isPcmFormat(const WaveFormat& f) {
  if (f.formatTag == waveFormatTag::pcm) return true;
  return f.formatTag == waveFormatTag::extensible && f.extraSize >= waveFormatExtensionSize &&
         f.subFormat == waveSubFormatPcm;
}

bool isPlayableFormat(const WaveFormat& f) {
  if (f.channels == 0 || f.samplesPerSec == 0 || f.blockAlign != f.channels * (f.bitsPerSample / 8)) return false;
  if (isFloatFormat(f)) return f.bitsPerSample == 32;
  if (isPcmFormat(f)) return f.bitsPerSample == 16 || f.bitsPerSample == 24 || f.bitsPerSample == 32;
  return false;
}

void encodeSample(const WaveFormat& f, double value, std::uint8_t* out) {
  value = std::clamp(value, -1.0, 1.0);
  if (isFloatFormat(f)) {
    const float v = static_cast<float>(value);
    std::memcpy(out, &v, sizeof v);
    return;
  }
  switch (f.bitsPerSample) {
    case 16: {
      const auto v = static_cast<std::int16_t>(std::lround(value * 32767.0));
      std::memcpy(out, &v, sizeof v);
      break;
    }
    case 24: {
      const auto v = static_cast<std::int32_t>(std::lround(value * 8388607.0));
      out[0] = static_cast<std::uint8_t>(v & 0xFF);
      out[1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
      out[2] = static_cast<std::uint8_t>((v >> 16) & 0xFF);
      break;
    }
    default: {
      const auto v = static_cast<std::int32_t>(std::llround(value * 2147483647.0));
      std::memcpy(out, &v, sizeof v);
      break;
    }
  }
}

struct Packet {
  std::vector<std::uint8_t> data;
  std::uint32_t frames = 0;
  std::uint32_t flags = 0;
};

struct EndpointImpl;

struct ClientImpl {
  std::shared_ptr<EndpointImpl> endpoint;
  hresult lost = hr::ok;
  bool initialized = false;
  bool running = false;
  bool hasVersion2 = false;
  AudioStreamOption option = AudioStreamOption::none;
  std::uint32_t streamFlags = 0;
  WaveFormat format;
  std::shared_ptr<sync::WaitableEvent> event;
  std::deque<Packet> packets;
  std::uint64_t queuedFrames = 0;
  bool pendingDiscontinuity = false;
  std::optional<Packet> held;        // between getBuffer and releaseBuffer
  double startClock = 0.0;           // endpoint clock when the stream began
  std::uint64_t framesProduced = 0;  // counted over the stream, dropped or delivered
  std::uint64_t streamNs = 0;        // running time of the stream
};

struct SessionImpl {
  ScriptedSessionDescription description;
  std::map<AudioSessionCall, Fault> faults;
  std::vector<std::shared_ptr<IAudioSessionEvents>> sinks;
  bool ended = false;
  int setMuteCalls = 0;
};

struct EndpointImpl {
  ScriptedEndpointDescription description;
  std::vector<std::shared_ptr<SessionImpl>> sessions;
  std::vector<std::pair<PropertyKey, PropertyValue>> properties;  // keys point at static texts
  std::vector<std::string> keyTexts;                              // storage for keys set by tests
  std::map<AudioCall, Fault> faults;
  std::vector<std::weak_ptr<ClientImpl>> clients;
  double clock = 0.0;  // seconds of signal delivered since creation
  bool silentFlag = false;
  bool stalled = false;
  bool removed = false;
  int starts = 0;
  int initializes = 0;
  std::uint32_t lastFlags = 0;
  std::optional<WaveFormat> lastFormat;
  AudioStreamOption lastOption = AudioStreamOption::none;
};

}  // namespace

namespace {

// Delivers session notifications on a thread of its own, in the order they were raised.
class SessionNotifier {
 public:
  ~SessionNotifier() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  void post(std::function<void()> delivery) {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    queue_.push_back(std::move(delivery));
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    wake_.notify_all();
  }

  bool waitUntilIdle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, timeout, [&] { return queue_.empty() && !delivering_; });
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      std::function<void()> delivery = std::move(queue_.front());
      queue_.pop_front();
      delivering_ = true;
      lock.unlock();
      try {
        delivery();
      } catch (...) {
        // A sink's trouble does not stop the others.
      }
      delivery = nullptr;
      lock.lock();
      delivering_ = false;
      idle_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;
  bool delivering_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

struct AudioSystem::State : std::enable_shared_from_this<AudioSystem::State> {
  mutable std::mutex mutex;
  SessionNotifier sessionNotifier;
  mutable std::condition_variable changed;
  std::vector<std::shared_ptr<EndpointImpl>> endpoints;
  std::map<std::pair<AudioDataFlow, AudioRole>, std::u16string> defaults;
  std::map<SystemCall, Fault> faults;
  MicrophoneAccessStatus microphoneAccess = MicrophoneAccessStatus::allowed;
  std::map<std::u16string, std::u16string> nodeParents;
  std::vector<std::shared_ptr<IAudioEndpointNotificationClient>> listeners;
  // Playback runs on the same clock as capture, under its own locks.
  const std::shared_ptr<PlaybackModel> playback = makePlaybackModel();

  std::shared_ptr<EndpointImpl> findLocked(std::u16string_view id) const {
    for (const auto& e : endpoints) {
      if (e->description.id == id) return e;
    }
    return nullptr;
  }

  // Invalidates the clients of `e` with `result` and wakes their waiters.
  void invalidateLocked(EndpointImpl& e, hresult result) {
    for (auto& weak : e.clients) {
      if (auto client = weak.lock()) {
        if (client->lost == hr::ok) client->lost = result;
        client->running = false;
        if (client->event) client->event->set();
      }
    }
    changed.notify_all();
  }

  // Tells the session's sinks of a volume change, on the notification thread. Call under the lock.
  void notifyVolumeLocked(const SessionImpl& session) {
    changed.notify_all();
    auto sinks = session.sinks;
    if (sinks.empty()) return;
    const float volume = session.description.volume;
    const bool muted = session.description.muted;
    sessionNotifier.post([sinks = std::move(sinks), volume, muted] {
      for (const auto& sink : sinks) sink->onSimpleVolumeChanged(volume, muted);
    });
  }

  template <class F>
  void notifyListeners(F&& call) {
    std::vector<std::shared_ptr<IAudioEndpointNotificationClient>> copy;
    {
      std::lock_guard lock(mutex);
      copy = listeners;
    }
    for (const auto& listener : copy) call(*listener);
  }

  void deliverLocked(EndpointImpl& e, ClientImpl& c, std::int64_t stepNs) {
    const std::uint32_t rate = c.format.samplesPerSec;
    // Whole frames due by the stream's running time, counted in integers so that no frame is
    // lost to rounding however the time is cut into steps.
    c.streamNs += static_cast<std::uint64_t>(stepNs);
    const std::uint64_t due = c.streamNs / 1000 * rate / 1'000'000;
    const auto frames = static_cast<std::uint32_t>(due - c.framesProduced);
    if (frames == 0) return;
    if (e.stalled) {
      c.framesProduced += frames;
      return;
    }
    Packet packet;
    packet.frames = frames;
    packet.data.assign(static_cast<std::size_t>(frames) * c.format.blockAlign, 0);
    if (e.silentFlag) {
      packet.flags |= audioBufferFlags::silent;
    } else {
      const std::size_t bytes = c.format.bitsPerSample / 8;
      for (std::uint32_t i = 0; i < frames; ++i) {
        const double t = c.startClock + static_cast<double>(c.framesProduced + i) / rate;
        const double value = e.description.signal ? e.description.signal(t) : 0.0;
        for (std::uint16_t ch = 0; ch < c.format.channels; ++ch) {
          encodeSample(c.format, value,
                       packet.data.data() + static_cast<std::size_t>(i) * c.format.blockAlign + ch * bytes);
        }
      }
    }
    c.framesProduced += frames;
    if (c.pendingDiscontinuity) {
      packet.flags |= audioBufferFlags::dataDiscontinuity;
      c.pendingDiscontinuity = false;
    }
    // The endpoint buffer holds two seconds; older audio is lost, as when a reader falls behind.
    const std::uint64_t capacity = static_cast<std::uint64_t>(rate) * 2;
    while (!c.packets.empty() && c.queuedFrames + frames > capacity) {
      c.queuedFrames -= c.packets.front().frames;
      c.packets.pop_front();
      packet.flags |= audioBufferFlags::dataDiscontinuity;
    }
    c.queuedFrames += frames;
    c.packets.push_back(std::move(packet));
    if (c.event) c.event->set();
  }

  void advance(std::chrono::nanoseconds elapsed) {
    advanceCapture(elapsed);
    advancePlaybackModel(*playback, elapsed);
  }

  void advanceCapture(std::chrono::nanoseconds elapsed) {
    std::lock_guard lock(mutex);
    std::int64_t remaining = elapsed.count();
    while (remaining > 0) {
      const std::int64_t step = std::min<std::int64_t>(remaining, 10'000'000);
      for (auto& e : endpoints) {
        for (auto& weak : e->clients) {
          auto client = weak.lock();
          if (client && client->running && client->lost == hr::ok) deliverLocked(*e, *client, step);
        }
        e->clock += static_cast<double>(step) / 1e9;
      }
      remaining -= step;
    }
  }
};

namespace {

class PropertyStoreImpl final : public AudioPropertyStore {
 public:
  PropertyStoreImpl(std::shared_ptr<AudioSystem::State> system, std::shared_ptr<EndpointImpl> endpoint)
      : system_(std::move(system)), endpoint_(std::move(endpoint)) {}

  hresult getValue(const PropertyKey& key, PropertyValue& value) const override {
    std::lock_guard lock(system_->mutex);
    value = std::monostate{};
    if (const hresult f = takeFault(endpoint_->faults, AudioCall::readProperty); failed(f)) return f;
    for (const auto& [k, v] : endpoint_->properties) {
      if (k == key) value = v;
    }
    return hr::ok;
  }

 private:
  std::shared_ptr<AudioSystem::State> system_;
  std::shared_ptr<EndpointImpl> endpoint_;
};

class CaptureClientImpl final : public AudioCaptureClient {
 public:
  CaptureClientImpl(std::shared_ptr<AudioSystem::State> system, std::shared_ptr<ClientImpl> client)
      : system_(std::move(system)), client_(std::move(client)) {}

  hresult getNextPacketSize(std::uint32_t& frames) override {
    std::lock_guard lock(system_->mutex);
    frames = 0;
    if (const hresult f = takeFault(client_->endpoint->faults, AudioCall::getNextPacketSize); failed(f)) return f;
    if (client_->lost != hr::ok) return client_->lost;
    if (!client_->packets.empty()) frames = client_->packets.front().frames;
    return hr::ok;
  }

  hresult getBuffer(const std::uint8_t*& data, std::uint32_t& frames, std::uint32_t& flags) override {
    std::lock_guard lock(system_->mutex);
    data = nullptr;
    frames = 0;
    flags = 0;
    if (const hresult f = takeFault(client_->endpoint->faults, AudioCall::getBuffer); failed(f)) return f;
    if (client_->lost != hr::ok) return client_->lost;
    if (client_->held) return hr::audioOutOfOrder;
    if (client_->packets.empty()) return hr::ok;
    client_->held = std::move(client_->packets.front());
    client_->packets.pop_front();
    client_->queuedFrames -= client_->held->frames;
    data = client_->held->data.data();
    frames = client_->held->frames;
    flags = client_->held->flags;
    return hr::ok;
  }

  hresult releaseBuffer(std::uint32_t frames) override {
    std::lock_guard lock(system_->mutex);
    const hresult f = takeFault(client_->endpoint->faults, AudioCall::releaseBuffer);
    if (frames != 0 && !client_->held) return hr::audioOutOfOrder;
    if (client_->held && frames != client_->held->frames) {
      client_->held.reset();
      return hr::audioInvalidSize;
    }
    client_->held.reset();
    if (failed(f)) return f;
    return client_->lost != hr::ok ? client_->lost : hr::ok;
  }

 private:
  std::shared_ptr<AudioSystem::State> system_;
  std::shared_ptr<ClientImpl> client_;
};

class AudioClientImpl final : public AudioClient {
 public:
  AudioClientImpl(std::shared_ptr<AudioSystem::State> system, std::shared_ptr<ClientImpl> client)
      : system_(std::move(system)), client_(std::move(client)) {}

  hresult queryVersion2() override {
    std::lock_guard lock(system_->mutex);
    if (const hresult f = fault(AudioCall::queryVersion2); failed(f)) return f;
    client_->hasVersion2 = true;
    return hr::ok;
  }

  hresult setClientProperties(const AudioClientProperties& properties) override {
    std::lock_guard lock(system_->mutex);
    if (const hresult f = fault(AudioCall::setClientProperties); failed(f)) return f;
    if (client_->lost != hr::ok) return client_->lost;
    if (properties.size != 16) return hr::invalidArg;
    if (client_->initialized) return hr::audioAlreadyInitialized;
    if (properties.options == AudioStreamOption::raw && !client_->endpoint->description.rawProcessingSupported) {
      return hr::audioRawModeUnsupported;
    }
    client_->option = properties.options;
    return hr::ok;
  }

  hresult getMixFormat(WaveFormat& format) override {
    std::lock_guard lock(system_->mutex);
    if (const hresult f = fault(AudioCall::getMixFormat); failed(f)) return f;
    if (client_->lost != hr::ok) return client_->lost;
    format = client_->endpoint->description.mixFormat;
    return hr::ok;
  }

  hresult isFormatSupported(AudioShareMode mode, const WaveFormat& format,
                            std::optional<WaveFormat>& closest) override {
    std::lock_guard lock(system_->mutex);
    closest.reset();
    if (client_->lost != hr::ok) return client_->lost;
    if (mode != AudioShareMode::shared) return hr::audioUnsupportedFormat;
    if (format == client_->endpoint->description.mixFormat) return hr::ok;
    if (!isPlayableFormat(format)) return hr::audioUnsupportedFormat;
    closest = client_->endpoint->description.mixFormat;
    return hr::falseResult;
  }

  hresult initialize(AudioShareMode mode, std::uint32_t streamFlags, std::int64_t, std::int64_t,
                     const WaveFormat& format) override {
    std::lock_guard lock(system_->mutex);
    if (const hresult f = fault(AudioCall::initialize); failed(f)) return f;
    if (client_->lost != hr::ok) return client_->lost;
    if (client_->initialized) return hr::audioAlreadyInitialized;
    if (mode != AudioShareMode::shared) return hr::audioUnsupportedFormat;
    const bool converts = (streamFlags & audioStreamFlags::autoConvertPcm) != 0;
    if (converts ? !isPlayableFormat(format) : !(format == client_->endpoint->description.mixFormat)) {
      return hr::audioUnsupportedFormat;
    }
    client_->initialized = true;
    client_->streamFlags = streamFlags;
    client_->format = format;
    auto& e = *client_->endpoint;
    ++e.initializes;
    e.lastFlags = streamFlags;
    e.lastFormat = format;
    e.lastOption = client_->option;
    return hr::ok;
  }

  hresult setEventHandle(std::shared_ptr<sync::WaitableEvent> event) override {
    std::lock_guard lock(system_->mutex);
    if (const hresult f = fault(AudioCall::setEventHandle); failed(f)) return f;
    if (client_->lost != hr::ok) return client_->lost;
    if (!event) return hr::invalidArg;
    if (!client_->initialized) return hr::audioNotInitialized;
    client_->event = std::move(event);
    return hr::ok;
  }

  hresult getCaptureClient(std::shared_ptr<AudioCaptureClient>& client) override {
    std::lock_guard lock(system_->mutex);
    client.reset();
    if (const hresult f = fault(AudioCall::getService); failed(f)) return f;
    if (client_->lost != hr::ok) return client_->lost;
    if (!client_->initialized) return hr::audioNotInitialized;
    client = std::make_shared<CaptureClientImpl>(system_, client_);
    return hr::ok;
  }

  hresult start() override {
    std::lock_guard lock(system_->mutex);
    if (const hresult f = fault(AudioCall::start); failed(f)) return f;
    if (client_->lost != hr::ok) return client_->lost;
    if (!client_->initialized) return hr::audioNotInitialized;
    if (client_->running) return hr::audioNotStopped;
    if ((client_->streamFlags & audioStreamFlags::eventCallback) && !client_->event) return hr::audioEventHandleNotSet;
    client_->running = true;
    if (client_->framesProduced == 0) client_->startClock = client_->endpoint->clock;
    ++client_->endpoint->starts;
    system_->changed.notify_all();
    return hr::ok;
  }

  hresult stop() override {
    std::lock_guard lock(system_->mutex);
    if (const hresult f = fault(AudioCall::stop); failed(f)) return f;
    if (client_->lost != hr::ok) return client_->lost;
    if (!client_->initialized) return hr::audioNotInitialized;
    if (!client_->running) return hr::falseResult;
    client_->running = false;
    system_->changed.notify_all();
    return hr::ok;
  }

  hresult reset() override {
    std::lock_guard lock(system_->mutex);
    if (const hresult f = fault(AudioCall::reset); failed(f)) return f;
    if (client_->lost != hr::ok) return client_->lost;
    if (!client_->initialized) return hr::audioNotInitialized;
    if (client_->running) return hr::audioNotStopped;
    client_->packets.clear();
    client_->queuedFrames = 0;
    return hr::ok;
  }

 private:
  hresult fault(AudioCall call) { return takeFault(client_->endpoint->faults, call); }

  std::shared_ptr<AudioSystem::State> system_;
  std::shared_ptr<ClientImpl> client_;
};

// What the interfaces of one session share: the system, the session, and the check every call
// of a live session starts with (call the check under the system's lock).
class SessionPart {
 protected:
  SessionPart(std::shared_ptr<AudioSystem::State> system, std::shared_ptr<SessionImpl> session)
      : system_(std::move(system)), session_(std::move(session)) {}
  hresult check(AudioSessionCall call) {
    if (const hresult f = takeFault(session_->faults, call); failed(f)) return f;
    return session_->ended ? hr::audioDeviceInvalidated : hr::ok;
  }
  std::shared_ptr<AudioSystem::State> system_;
  std::shared_ptr<SessionImpl> session_;
};

class SimpleVolumeImpl final : public SimpleAudioVolume, private SessionPart {
 public:
  SimpleVolumeImpl(std::shared_ptr<AudioSystem::State> system, std::shared_ptr<SessionImpl> session)
      : SessionPart(std::move(system), std::move(session)) {}

  hresult getMute(bool& muted) override {
    std::lock_guard lock(system_->mutex);
    muted = false;
    if (const hresult f = check(AudioSessionCall::getMute); failed(f)) return f;
    muted = session_->description.muted;
    return hr::ok;
  }
  hresult setMute(bool muted) override {
    std::lock_guard lock(system_->mutex);
    if (const hresult f = check(AudioSessionCall::setMute); failed(f)) return f;
    ++session_->setMuteCalls;
    session_->description.muted = muted;
    system_->notifyVolumeLocked(*session_);
    return hr::ok;
  }
  hresult getMasterVolume(float& level) override {
    std::lock_guard lock(system_->mutex);
    level = 0.0f;
    if (session_->ended) return hr::audioDeviceInvalidated;
    level = session_->description.volume;
    return hr::ok;
  }
};

class SessionControlImpl final : public AudioSessionControl, private SessionPart {
 public:
  SessionControlImpl(std::shared_ptr<AudioSystem::State> system, std::shared_ptr<SessionImpl> session)
      : SessionPart(std::move(system), std::move(session)) {}

  hresult getProcessId(std::uint32_t& processId) override {
    std::lock_guard lock(system_->mutex);
    processId = 0;
    if (const hresult f = check(AudioSessionCall::getProcessId); failed(f)) return f;
    processId = session_->description.processId;
    return hr::ok;
  }
  hresult getSessionInstanceIdentifier(std::u16string& identifier) override {
    std::lock_guard lock(system_->mutex);
    identifier.clear();
    if (const hresult f = check(AudioSessionCall::getInstanceIdentifier); failed(f)) return f;
    identifier = session_->description.instanceIdentifier;
    return hr::ok;
  }
  hresult getState(AudioSessionState& state) override {
    std::lock_guard lock(system_->mutex);
    state = AudioSessionState::expired;
    if (const hresult f = takeFault(session_->faults, AudioSessionCall::getState); failed(f)) return f;
    state = session_->ended ? AudioSessionState::expired : AudioSessionState::active;
    return hr::ok;
  }
  hresult querySimpleVolume(std::shared_ptr<SimpleAudioVolume>& volume) override {
    std::lock_guard lock(system_->mutex);
    volume.reset();
    if (const hresult f = check(AudioSessionCall::querySimpleVolume); failed(f)) return f;
    volume = std::make_shared<SimpleVolumeImpl>(system_, session_);
    return hr::ok;
  }
  hresult registerAudioSessionNotification(std::shared_ptr<IAudioSessionEvents> sink) override {
    if (!sink) return hr::pointer;
    std::lock_guard lock(system_->mutex);
    if (const hresult f = check(AudioSessionCall::registerNotification); failed(f)) return f;
    session_->sinks.push_back(std::move(sink));
    return hr::ok;
  }
  hresult unregisterAudioSessionNotification(const std::shared_ptr<IAudioSessionEvents>& sink) override {
    std::lock_guard lock(system_->mutex);
    // Unregistering works on an ended session too: the sink must be let go.
    if (const hresult f = takeFault(session_->faults, AudioSessionCall::unregisterNotification); failed(f)) return f;
    auto it = std::find(session_->sinks.begin(), session_->sinks.end(), sink);
    if (it == session_->sinks.end()) return hr::notFound;
    session_->sinks.erase(it);
    return hr::ok;
  }
};

class SessionEnumeratorImpl final : public AudioSessionEnumerator {
 public:
  SessionEnumeratorImpl(std::shared_ptr<AudioSystem::State> system, std::vector<std::shared_ptr<SessionImpl>> items)
      : system_(std::move(system)), items_(std::move(items)) {}

  hresult getCount(std::int32_t& count) override {
    count = static_cast<std::int32_t>(items_.size());
    return hr::ok;
  }
  hresult getSession(std::int32_t index, std::shared_ptr<AudioSessionControl>& session) override {
    session.reset();
    if (index < 0 || static_cast<std::size_t>(index) >= items_.size()) return hr::invalidArg;
    session = std::make_shared<SessionControlImpl>(system_, items_[static_cast<std::size_t>(index)]);
    return hr::ok;
  }

 private:
  std::shared_ptr<AudioSystem::State> system_;
  std::vector<std::shared_ptr<SessionImpl>> items_;
};

class SessionManagerImpl final : public AudioSessionManager {
 public:
  SessionManagerImpl(std::shared_ptr<AudioSystem::State> system, std::shared_ptr<EndpointImpl> endpoint)
      : system_(std::move(system)), endpoint_(std::move(endpoint)) {}

  hresult getSessionEnumerator(std::shared_ptr<AudioSessionEnumerator>& enumerator) override {
    std::lock_guard lock(system_->mutex);
    enumerator.reset();
    if (const hresult f = takeFault(endpoint_->faults, AudioCall::getSessionEnumerator); failed(f)) return f;
    std::vector<std::shared_ptr<SessionImpl>> live;
    for (const auto& session : endpoint_->sessions) {
      if (!session->ended) live.push_back(session);
    }
    enumerator = std::make_shared<SessionEnumeratorImpl>(system_, std::move(live));
    return hr::ok;
  }

 private:
  std::shared_ptr<AudioSystem::State> system_;
  std::shared_ptr<EndpointImpl> endpoint_;
};

class ScriptedSessionHandle final : public ScriptedAudioSession {
 public:
  ScriptedSessionHandle(std::shared_ptr<AudioSystem::State> system, std::shared_ptr<SessionImpl> session)
      : system_(std::move(system)), session_(std::move(session)) {}

  std::u16string instanceIdentifier() const override { return session_->description.instanceIdentifier; }
  bool muted() const override {
    std::lock_guard lock(system_->mutex);
    return session_->description.muted;
  }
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

class DeviceImpl final : public AudioDevice {
 public:
  DeviceImpl(std::shared_ptr<AudioSystem::State> system, std::shared_ptr<EndpointImpl> endpoint)
      : system_(std::move(system)), endpoint_(std::move(endpoint)) {}

  hresult getId(std::u16string& id) override {
    std::lock_guard lock(system_->mutex);
    id.clear();
    if (const hresult f = takeFault(endpoint_->faults, AudioCall::getId); failed(f)) return f;
    id = endpoint_->description.id;
    return hr::ok;
  }

  hresult getState(std::uint32_t& state) override {
    std::lock_guard lock(system_->mutex);
    state = 0;
    if (const hresult f = takeFault(endpoint_->faults, AudioCall::getState); failed(f)) return f;
    state = endpoint_->removed ? audioDeviceState::notPresent : endpoint_->description.state;
    return hr::ok;
  }

  hresult openPropertyStore(std::shared_ptr<AudioPropertyStore>& store) override {
    std::lock_guard lock(system_->mutex);
    store.reset();
    if (const hresult f = takeFault(endpoint_->faults, AudioCall::openPropertyStore); failed(f)) return f;
    store = std::make_shared<PropertyStoreImpl>(system_, endpoint_);
    return hr::ok;
  }

  hresult activateAudioClient(std::shared_ptr<AudioClient>& client) override {
    std::lock_guard lock(system_->mutex);
    client.reset();
    if (const hresult f = takeFault(endpoint_->faults, AudioCall::activate); failed(f)) return f;
    if (endpoint_->removed || endpoint_->description.state != audioDeviceState::active)
      return hr::audioDeviceInvalidated;
    auto impl = std::make_shared<ClientImpl>();
    impl->endpoint = endpoint_;
    std::erase_if(endpoint_->clients, [](const std::weak_ptr<ClientImpl>& c) { return c.expired(); });
    endpoint_->clients.push_back(impl);
    client = std::make_shared<AudioClientImpl>(system_, std::move(impl));
    return hr::ok;
  }

  hresult activateSessionManager(std::shared_ptr<AudioSessionManager>& manager) override {
    std::lock_guard lock(system_->mutex);
    manager.reset();
    if (const hresult f = takeFault(endpoint_->faults, AudioCall::activateSessionManager); failed(f)) return f;
    if (endpoint_->removed || endpoint_->description.state != audioDeviceState::active)
      return hr::audioDeviceInvalidated;
    manager = std::make_shared<SessionManagerImpl>(system_, endpoint_);
    return hr::ok;
  }

 private:
  std::shared_ptr<AudioSystem::State> system_;
  std::shared_ptr<EndpointImpl> endpoint_;
};

class CollectionImpl final : public AudioDeviceCollection {
 public:
  CollectionImpl(std::shared_ptr<AudioSystem::State> system, std::vector<std::shared_ptr<EndpointImpl>> items)
      : system_(std::move(system)), items_(std::move(items)) {}

  hresult getCount(std::uint32_t& count) override {
    std::lock_guard lock(system_->mutex);
    count = 0;
    if (const hresult f = takeFault(system_->faults, AudioSystem::SystemCall::getCount); failed(f)) return f;
    count = static_cast<std::uint32_t>(items_.size());
    return hr::ok;
  }

  hresult item(std::uint32_t index, std::shared_ptr<AudioDevice>& device) override {
    std::lock_guard lock(system_->mutex);
    device.reset();
    if (const hresult f = takeFault(system_->faults, AudioSystem::SystemCall::item); failed(f)) return f;
    if (index >= items_.size()) return hr::invalidArg;
    device = std::make_shared<DeviceImpl>(system_, items_[index]);
    return hr::ok;
  }

 private:
  std::shared_ptr<AudioSystem::State> system_;
  std::vector<std::shared_ptr<EndpointImpl>> items_;
};

bool flowMatches(AudioDataFlow wanted, AudioDataFlow actual) {
  return wanted == AudioDataFlow::all || wanted == actual;
}

class EnumeratorImpl final : public AudioDeviceEnumerator {
 public:
  explicit EnumeratorImpl(std::shared_ptr<AudioSystem::State> system) : system_(std::move(system)) {}

  hresult getDefaultAudioEndpoint(AudioDataFlow flow, AudioRole role, std::shared_ptr<AudioDevice>& device) override {
    std::lock_guard lock(system_->mutex);
    device.reset();
    if (const hresult f = takeFault(system_->faults, AudioSystem::SystemCall::getDefault); failed(f)) return f;
    if (flow == AudioDataFlow::all) return hr::invalidArg;
    auto it = system_->defaults.find({flow, role});
    if (it == system_->defaults.end()) return hr::notFound;
    auto endpoint = system_->findLocked(it->second);
    if (!endpoint || endpoint->removed || endpoint->description.state != audioDeviceState::active) return hr::notFound;
    device = std::make_shared<DeviceImpl>(system_, endpoint);
    return hr::ok;
  }

  hresult enumAudioEndpoints(AudioDataFlow flow, std::uint32_t stateMask,
                             std::shared_ptr<AudioDeviceCollection>& collection) override {
    std::lock_guard lock(system_->mutex);
    collection.reset();
    if (const hresult f = takeFault(system_->faults, AudioSystem::SystemCall::enumEndpoints); failed(f)) return f;
    if (stateMask == 0 || (stateMask & ~audioDeviceState::all) != 0) return hr::invalidArg;
    std::vector<std::shared_ptr<EndpointImpl>> items;
    for (const auto& e : system_->endpoints) {
      if (!e->removed && flowMatches(flow, e->description.flow) && (e->description.state & stateMask) != 0)
        items.push_back(e);
    }
    collection = std::make_shared<CollectionImpl>(system_, std::move(items));
    return hr::ok;
  }

  hresult getDevice(std::u16string_view id, std::shared_ptr<AudioDevice>& device) override {
    std::lock_guard lock(system_->mutex);
    device.reset();
    if (const hresult f = takeFault(system_->faults, AudioSystem::SystemCall::getDevice); failed(f)) return f;
    auto endpoint = system_->findLocked(id);
    if (!endpoint || endpoint->removed) return hr::notFound;
    device = std::make_shared<DeviceImpl>(system_, endpoint);
    return hr::ok;
  }

  hresult registerEndpointNotificationCallback(std::shared_ptr<IAudioEndpointNotificationClient> client) override {
    if (!client) return hr::pointer;
    std::lock_guard lock(system_->mutex);
    system_->listeners.push_back(std::move(client));
    return hr::ok;
  }

  hresult unregisterEndpointNotificationCallback(
      const std::shared_ptr<IAudioEndpointNotificationClient>& client) override {
    std::lock_guard lock(system_->mutex);
    auto it = std::find(system_->listeners.begin(), system_->listeners.end(), client);
    if (it == system_->listeners.end()) return hr::notFound;
    system_->listeners.erase(it);
    return hr::ok;
  }

 private:
  std::shared_ptr<AudioSystem::State> system_;
};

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
  void setProperty(const PropertyKey& key, PropertyValue value) override {
    {
      std::lock_guard lock(system_->mutex);
      auto& props = endpoint_->properties;
      std::erase_if(props, [&](const auto& p) { return p.first == key; });
      if (!std::holds_alternative<std::monostate>(value)) {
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
    system_->invalidateLocked(*endpoint_, hr::audioDeviceInvalidated);
  }
  int runningClients() const override {
    std::lock_guard lock(system_->mutex);
    int running = 0;
    for (const auto& weak : endpoint_->clients) {
      auto c = weak.lock();
      if (c && c->running && c->lost == hr::ok) ++running;
    }
    return running;
  }
  bool waitForStarts(int count, std::chrono::milliseconds timeout) const override {
    std::unique_lock lock(system_->mutex);
    return system_->changed.wait_for(lock, timeout, [&] { return endpoint_->starts >= count; });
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

// ---- The process's audio system ----

std::mutex currentMutex;
std::shared_ptr<AudioSystem> currentSystem;

std::shared_ptr<AudioSystem> makeDefaultSystem() {
  auto system = std::make_shared<AudioSystem>();
  ScriptedEndpointDescription description;
  description.id = u"{0.0.1.00000000}.{7d1c0c3e-6f0e-4c55-9b7a-3a2f1e0d9c01}";
  description.name = u"Microphone (generated)";
  description.signal = sineSignal(220.0, 0.1);
  if (const char* wav = std::getenv("MURMURQUILL_AUDIO_WAV"); wav && *wav) {
    if (auto signal = wavFileSignal(wav)) description.signal = std::move(*signal);
  }
  system->addEndpoint(description);
  for (AudioRole role : {AudioRole::console, AudioRole::multimedia, AudioRole::communications}) {
    system->setDefault(AudioDataFlow::capture, role, description.id);
  }
  // Nobody reads what the generated system plays.
  system->playback().keepRendered(false);
  system->startRealTimeClock();
  return system;
}

std::shared_ptr<AudioSystem> currentAudioSystem() {
  std::lock_guard lock(currentMutex);
  if (!currentSystem) currentSystem = makeDefaultSystem();
  return currentSystem;
}

}  // namespace

// ---- Signals ----

AudioSignal sineSignal(double frequency, double amplitude) {
  return [frequency, amplitude](double t) { return amplitude * std::sin(2.0 * std::numbers::pi * frequency * t); };
}

AudioSignal silentSignal() {
  return [](double) { return 0.0; };
}

AudioSignal sampledSignal(std::vector<float> samples, std::uint32_t rate) {
  auto shared = std::make_shared<const std::vector<float>>(std::move(samples));
  return [shared, rate](double t) -> double {
    if (t < 0 || rate == 0) return 0.0;
    const double position = t * rate;
    const auto index = static_cast<std::size_t>(position);
    if (index + 1 >= shared->size()) return index < shared->size() ? (*shared)[index] : 0.0;
    const double frac = position - static_cast<double>(index);
    return (*shared)[index] * (1.0 - frac) + (*shared)[index + 1] * frac;
  };
}

std::optional<AudioSignal> wavFileSignal(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
    if (size > bytes.size() - body) return std::nullopt;
    if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0 && size >= 16) {
      tag = u16(body);
      channels = u16(body + 2);
      rate = u32(body + 4);
      bits = u16(body + 14);
      if (tag == waveFormatTag::extensible && size >= 40) tag = u16(body + 24);
    } else if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
      if (channels == 0 || rate == 0) return std::nullopt;
      const bool pcm16 = tag == waveFormatTag::pcm && bits == 16;
      const bool float32 = tag == waveFormatTag::ieeeFloat && bits == 32;
      if (!pcm16 && !float32) return std::nullopt;
      const std::size_t frameBytes = static_cast<std::size_t>(channels) * (bits / 8);
      std::vector<float> samples(size / frameBytes);
      for (std::size_t i = 0; i < samples.size(); ++i) {
        double sum = 0;
        for (std::uint16_t ch = 0; ch < channels; ++ch) {
          const std::size_t p = body + i * frameBytes + ch * (bits / 8);
          if (pcm16) {
            sum += static_cast<std::int16_t>(u16(p)) / 32768.0;
          } else {
            float v;
            std::memcpy(&v, bytes.data() + p, sizeof v);
            sum += v;
          }
        }
        samples[i] = static_cast<float>(sum / channels);
      }
      return sampledSignal(std::move(samples), rate);
    }
    at = body + size + (size & 1);
  }
  return std::nullopt;
}

// ---- Calls on the process's system ----

hresult createAudioDeviceEnumerator(std::shared_ptr<AudioDeviceEnumerator>& enumerator) {
  enumerator.reset();
  auto system = currentAudioSystem()->state();
  {
    std::lock_guard lock(system->mutex);
    if (const hresult f = takeFault(system->faults, AudioSystem::SystemCall::createEnumerator); failed(f)) return f;
  }
  enumerator = std::make_shared<EnumeratorImpl>(std::move(system));
  return hr::ok;
}

hresult queryMicrophoneAccess(MicrophoneAccessStatus& status) {
  auto system = currentAudioSystem()->state();
  std::lock_guard lock(system->mutex);
  status = MicrophoneAccessStatus::unspecified;
  if (const hresult f = takeFault(system->faults, AudioSystem::SystemCall::microphoneAccess); failed(f)) return f;
  status = system->microphoneAccess;
  return hr::ok;
}

hresult queryDeviceNodeParent(std::u16string_view instanceId, std::u16string& parent) {
  auto system = currentAudioSystem()->state();
  std::lock_guard lock(system->mutex);
  parent.clear();
  if (auto it = system->nodeParents.find(std::u16string(instanceId)); it != system->nodeParents.end()) {
    parent = it->second;
    return parent.empty() ? hr::notFound : hr::ok;
  }
  // An endpoint's own software device node hangs below the endpoint's parent device.
  if (instanceId.size() > softwareDevicePrefix.size() &&
      instanceId.substr(0, softwareDevicePrefix.size()) == softwareDevicePrefix) {
    if (auto e = system->findLocked(instanceId.substr(softwareDevicePrefix.size())); e && e->description.parentDevice) {
      parent = *e->description.parentDevice;
      return hr::ok;
    }
  }
  return hr::notFound;
}

// ---- AudioSystem ----

struct RealTimeClock {
  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  std::thread thread;
};

namespace {
// Never destroyed: the process's own audio system is a static that may be destroyed after this
// file's statics at exit, and it stops its clock through the table then.
std::mutex& clocksMutex = *new std::mutex;
std::map<const AudioSystem*, std::unique_ptr<RealTimeClock>>& clocks =
    *new std::map<const AudioSystem*, std::unique_ptr<RealTimeClock>>;
}  // namespace

AudioSystem::AudioSystem() : state_(std::make_shared<State>()) {}

AudioSystem::~AudioSystem() { stopRealTimeClock(); }

std::shared_ptr<ScriptedAudioEndpoint> AudioSystem::addEndpoint(ScriptedEndpointDescription description) {
  auto endpoint = std::make_shared<EndpointImpl>();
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
  state_->notifyListeners([&](IAudioEndpointNotificationClient& l) { l.onDeviceAdded(id); });
  return std::make_shared<ScriptedEndpointHandle>(state_, endpoint);
}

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
    e->removed = true;
    state_->invalidateLocked(*e, hr::audioDeviceInvalidated);
    std::erase(state_->endpoints, e);
  }
  state_->notifyListeners([&](IAudioEndpointNotificationClient& l) { l.onDeviceRemoved(id); });
}

void AudioSystem::invalidateClients(std::u16string_view id, hresult result) {
  std::lock_guard lock(state_->mutex);
  if (auto e = state_->findLocked(id)) state_->invalidateLocked(*e, result);
}

void AudioSystem::setDefault(AudioDataFlow flow, AudioRole role, std::u16string id) {
  {
    std::lock_guard lock(state_->mutex);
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

std::shared_ptr<PlaybackModel> currentPlaybackModel() { return currentAudioSystem()->state()->playback; }

bool AudioSystem::waitForSessionNotifications(std::chrono::milliseconds timeout) {
  return state_->sessionNotifier.waitUntilIdle(timeout);
}

void AudioSystem::startRealTimeClock() {
  std::lock_guard lock(clocksMutex);
  auto& clock = clocks[this];
  if (clock) return;
  clock = std::make_unique<RealTimeClock>();
  RealTimeClock* c = clock.get();
  std::weak_ptr<State> weak = state_;
  c->thread = std::thread([c, weak] {
    auto next = std::chrono::steady_clock::now();
    std::unique_lock lock(c->mutex);
    while (!c->stopping) {
      next += std::chrono::milliseconds(10);
      if (c->wake.wait_until(lock, next, [c] { return c->stopping; })) break;
      lock.unlock();
      if (auto state = weak.lock()) state->advance(std::chrono::milliseconds(10));
      lock.lock();
    }
  });
}

void AudioSystem::stopRealTimeClock() {
  std::unique_ptr<RealTimeClock> clock;
  {
    std::lock_guard lock(clocksMutex);
    auto it = clocks.find(this);
    if (it == clocks.end()) return;
    clock = std::move(it->second);
    clocks.erase(it);
  }
  {
    std::lock_guard lock(clock->mutex);
    clock->stopping = true;
  }
  clock->wake.notify_all();
  if (clock->thread.joinable()) clock->thread.join();
}

ScopedAudioSystem::ScopedAudioSystem(std::shared_ptr<AudioSystem> system) {
  std::lock_guard lock(currentMutex);
  previous_ = std::move(currentSystem);
  currentSystem = std::move(system);
}

ScopedAudioSystem::~ScopedAudioSystem() {
  std::lock_guard lock(currentMutex);
  currentSystem = std::move(previous_);
}

}  // namespace murmurquill::platform::audio
