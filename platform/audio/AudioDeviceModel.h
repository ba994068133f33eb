#pragma once
// Internal: the scripted audio system's model, shared by the device objects the system's callers
// hold (AudioDevices.cpp) and the system the tests script (ScriptedAudioSystem.cpp): endpoints,
// their clients and sessions, armed failures, the notification thread and the system's state.
// Endpoints, clients and sessions are guarded by `AudioSystem::State::mutex`. Not for use
// outside platform/audio.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <cmath>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/audio/AudioDevices.h"
#include "platform/audio/AudioPlaybackModel.h"
#include "platform/core/ThreadStart.h"

namespace murmurquill::platform::audio {

namespace model {

inline constexpr std::u16string_view softwareDevicePrefix = u"SWD\\MMDEVAPI\\";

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

inline bool isFloatFormat(const WaveFormat& f) {
  if (f.formatTag == waveFormatTag::ieeeFloat) return true;
  return f.formatTag == waveFormatTag::extensible && f.extraSize >= waveFormatExtensionSize &&
         f.subFormat == waveSubFormatIeeeFloat;
}

inline bool isPcmFormat(const WaveFormat& f) {
  if (f.formatTag == waveFormatTag::pcm) return true;
  return f.formatTag == waveFormatTag::extensible && f.extraSize >= waveFormatExtensionSize &&
         f.subFormat == waveSubFormatPcm;
}

inline bool isPlayableFormat(const WaveFormat& f) {
  if (f.channels == 0 || f.samplesPerSec == 0 || f.blockAlign != f.channels * (f.bitsPerSample / 8)) return false;
  if (isFloatFormat(f)) return f.bitsPerSample == 32;
  if (isPcmFormat(f)) return f.bitsPerSample == 16 || f.bitsPerSample == 24 || f.bitsPerSample == 32;
  return false;
}

inline void encodeSample(const WaveFormat& f, double value, std::uint8_t* out) {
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

}  // namespace model

namespace model {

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
    if (!thread_.joinable()) thread_ = platform::startThread(platform::ThreadRole::capture, [this] { run(); });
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

}  // namespace model

struct AudioSystem::State : std::enable_shared_from_this<AudioSystem::State> {
  mutable std::mutex mutex;
  model::SessionNotifier sessionNotifier;
  mutable std::condition_variable changed;
  std::vector<std::shared_ptr<model::EndpointImpl>> endpoints;
  std::map<std::pair<AudioDataFlow, AudioRole>, std::u16string> defaults;
  std::map<SystemCall, model::Fault> faults;
  MicrophoneAccessStatus microphoneAccess = MicrophoneAccessStatus::allowed;
  std::map<std::u16string, std::u16string> nodeParents;
  std::vector<std::shared_ptr<IAudioEndpointNotificationClient>> listeners;
  // Playback runs on the same clock as capture, under its own locks.
  const std::shared_ptr<PlaybackModel> playback = makePlaybackModel();
  // Called under `mutex` when a capture client starts: wakes a parked real-time clock.
  std::function<void()> streamStarted;

  bool captureRunning() const {
    std::lock_guard lock(mutex);
    for (const auto& e : endpoints) {
      for (const auto& weak : e->clients) {
        auto client = weak.lock();
        if (client && client->running && client->lost == hr::ok) return true;
      }
    }
    return false;
  }

  std::shared_ptr<model::EndpointImpl> findLocked(std::u16string_view id) const {
    for (const auto& e : endpoints) {
      if (e->description.id == id) return e;
    }
    return nullptr;
  }

  // Invalidates the clients of `e` with `result` and wakes their waiters.
  void invalidateLocked(model::EndpointImpl& e, hresult result) {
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
  void notifyVolumeLocked(const model::SessionImpl& session) {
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

  void deliverLocked(model::EndpointImpl& e, model::ClientImpl& c, std::int64_t stepNs) {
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
    model::Packet packet;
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
          model::encodeSample(c.format, value,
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

namespace model {

// The system the process's calls reach: the one a test installed, else a generated microphone.
std::shared_ptr<AudioSystem> currentAudioSystem();
// True while a ScopedAudioSystem is installed: the model then answers even where the process
// chose the real sound server.
bool scriptedSystemInstalled();

}  // namespace model

}  // namespace murmurquill::platform::audio
