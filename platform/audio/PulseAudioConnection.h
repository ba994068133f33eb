#pragma once
// The sound server connection the real backend's objects share (PulseAudioBackend.cpp's capture
// endpoints and sessions, PulseAudioPlayback.cpp's voices), and what they read of the server's
// records. Private to the backend.

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/core/OnDemandSerialQueue.h"
#include "platform/core/Thread.h"
#include "platform/core/Utf.h"

#include "platform/audio/PulseAudioBackend.h"

// Named apart from the model's own implementation classes, which share a unity build with these.
namespace murmurquill::platform::audio::pulse {

inline std::u16string wide(const char* text) {
  if (!text) return {};
  return utf8ToUtf16(text).value_or(std::u16string());
}

inline std::optional<std::string> narrow(std::u16string_view text) {
  auto bytes = utf16ToUtf8(text);
  if (!bytes || bytes->find('\0') != std::string::npos) return std::nullopt;
  return bytes;
}

struct SourceInfo {
  std::uint32_t index = PA_INVALID_INDEX;
  std::string name;
  std::string description;
  pa_sample_spec sampleFormat{};
  std::uint32_t monitorOfSink = PA_INVALID_INDEX;  // the sink whose output this source is, if any
};

struct SinkInfo {
  std::uint32_t index = PA_INVALID_INDEX;
  std::string name;
  std::string description;
};

// One stream of an application playing into a sink: an audio session of that sink.
struct SinkInputInfo {
  std::uint32_t index = PA_INVALID_INDEX;
  std::uint32_t sink = PA_INVALID_INDEX;
  std::uint32_t client = PA_INVALID_INDEX;
  std::optional<std::uint32_t> processId;
  bool muted = false;
  float volume = 1.0f;
  bool corked = false;
};

inline SinkInputInfo sinkInputInfoOf(const pa_sink_input_info& info) {
  SinkInputInfo made;
  made.index = info.index;
  made.sink = info.sink;
  made.client = info.client;
  made.muted = info.mute != 0;
  made.corked = info.corked != 0;
  if (info.has_volume) made.volume = static_cast<float>(pa_cvolume_avg(&info.volume)) / PA_VOLUME_NORM;
  // The client library puts its process's id on every stream; a stream the server makes itself
  // (a loopback, a network tunnel) has none.
  if (const char* pid = info.proplist ? pa_proplist_gets(info.proplist, PA_PROP_APPLICATION_PROCESS_ID) : nullptr) {
    std::uint32_t value = 0;
    const char* end = pid + std::strlen(pid);
    if (auto [at, error] = std::from_chars(pid, end, value); error == std::errc() && at == end) made.processId = value;
  }
  return made;
}

inline AudioSessionState sessionStateOf(const SinkInputInfo& info) {
  return info.corked ? AudioSessionState::inactive : AudioSessionState::active;
}

// The sample format the server converts a client's stream into, or nothing for a format it has
// no such form of.
inline std::optional<pa_sample_format_t> sampleFormatOf(const WaveFormat& format) {
  const bool extensible = format.formatTag == waveFormatTag::extensible && format.extraSize >= waveFormatExtensionSize;
  const bool isFloat =
      format.formatTag == waveFormatTag::ieeeFloat || (extensible && format.subFormat == waveSubFormatIeeeFloat);
  const bool isPcm = format.formatTag == waveFormatTag::pcm || (extensible && format.subFormat == waveSubFormatPcm);
  if (isFloat && format.bitsPerSample == 32) return PA_SAMPLE_FLOAT32LE;
  if (!isPcm) return std::nullopt;
  switch (format.bitsPerSample) {
    case 16:
      return PA_SAMPLE_S16LE;
    case 24:
      return PA_SAMPLE_S24LE;
    case 32:
      return PA_SAMPLE_S32LE;
    default:
      return std::nullopt;
  }
}

// One connection to the server: a threaded loop (asleep in poll until the server speaks) and its
// context. Every call below takes the loop's lock; callbacks run on the loop's thread with the
// lock held and only record what happened and signal.
class Connection final : public std::enable_shared_from_this<Connection> {
 public:
  static std::shared_ptr<Connection> open(std::chrono::milliseconds timeout) {
    auto connection = std::shared_ptr<Connection>(new Connection());
    if (!connection->connect(timeout)) return nullptr;
    connection->startNotifier();
    return connection;
  }

  ~Connection() {
    // First, while the loop still answers the query a notification may be waiting for.
    notifier_.stop();
    if (loop_) pa_threaded_mainloop_stop(loop_);
    if (context_) {
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_set_subscribe_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (loop_) pa_threaded_mainloop_free(loop_);
  }

  pa_threaded_mainloop* loop() const noexcept { return loop_; }
  pa_context* context() const noexcept { return context_; }
  bool alive() const {
    Locked lock(*this);
    return PA_CONTEXT_IS_GOOD(pa_context_get_state(context_));
  }

  // The loop's lock, as a scope.
  struct Locked {
    explicit Locked(const Connection& c) : loop(c.loop_) { pa_threaded_mainloop_lock(loop); }
    ~Locked() { pa_threaded_mainloop_unlock(loop); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    pa_threaded_mainloop* loop;
  };

  // Waits, with the lock held, until the operation is done (or cancelled by a failing context).
  void await(pa_operation* operation) const {
    if (!operation) return;
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
    pa_operation_unref(operation);
  }

  std::vector<SourceInfo> sources() const {
    struct Listing {
      pa_threaded_mainloop* loop;
      std::vector<SourceInfo> found;
    } listing{loop_, {}};
    Locked lock(*this);
    await(pa_context_get_source_info_list(
        context_,
        [](pa_context*, const pa_source_info* info, int eol, void* data) {
          auto& l = *static_cast<Listing*>(data);
          if (eol == 0 && info) {
            l.found.push_back({info->index, info->name ? info->name : "", info->description ? info->description : "",
                               info->sample_spec, info->monitor_of_sink});
          }
          if (eol != 0) pa_threaded_mainloop_signal(l.loop, 0);
        },
        &listing));
    return listing.found;
  }

  std::optional<SourceInfo> source(std::string_view name) const {
    for (auto& s : sources()) {
      if (s.name == name) return s;
    }
    return std::nullopt;
  }

  std::vector<SinkInfo> sinks() const {
    struct Listing {
      pa_threaded_mainloop* loop;
      std::vector<SinkInfo> found;
    } listing{loop_, {}};
    Locked lock(*this);
    await(pa_context_get_sink_info_list(
        context_,
        [](pa_context*, const pa_sink_info* info, int eol, void* data) {
          auto& l = *static_cast<Listing*>(data);
          if (eol == 0 && info) {
            l.found.push_back({info->index, info->name ? info->name : "", info->description ? info->description : ""});
          }
          if (eol != 0) pa_threaded_mainloop_signal(l.loop, 0);
        },
        &listing));
    return listing.found;
  }

  std::optional<SinkInfo> sink(std::string_view name) const {
    for (auto& s : sinks()) {
      if (s.name == name) return s;
    }
    return std::nullopt;
  }

  std::vector<SinkInputInfo> sinkInputs() const {
    struct Listing {
      pa_threaded_mainloop* loop;
      std::vector<SinkInputInfo> found;
    } listing{loop_, {}};
    Locked lock(*this);
    await(pa_context_get_sink_input_info_list(
        context_,
        [](pa_context*, const pa_sink_input_info* info, int eol, void* data) {
          auto& l = *static_cast<Listing*>(data);
          if (eol == 0 && info) l.found.push_back(sinkInputInfoOf(*info));
          if (eol != 0) pa_threaded_mainloop_signal(l.loop, 0);
        },
        &listing));
    return listing.found;
  }

  // Nothing once the stream has ended (or the server cannot say).
  std::optional<SinkInputInfo> sinkInput(std::uint32_t index) const {
    struct Answer {
      pa_threaded_mainloop* loop;
      std::optional<SinkInputInfo> found;
    } answer{loop_, {}};
    Locked lock(*this);
    await(pa_context_get_sink_input_info(
        context_, index,
        [](pa_context*, const pa_sink_input_info* info, int eol, void* data) {
          auto& a = *static_cast<Answer*>(data);
          if (eol == 0 && info) a.found = sinkInputInfoOf(*info);
          if (eol != 0) pa_threaded_mainloop_signal(a.loop, 0);
        },
        &answer));
    return answer.found;
  }

  // True when the server did it.
  bool setSinkInputMute(std::uint32_t index, bool muted) const {
    struct Answer {
      pa_threaded_mainloop* loop;
      bool done = false;
    } answer{loop_};
    Locked lock(*this);
    await(pa_context_set_sink_input_mute(
        context_, index, muted ? 1 : 0,
        [](pa_context*, int success, void* data) {
          auto& a = *static_cast<Answer*>(data);
          a.done = success != 0;
          pa_threaded_mainloop_signal(a.loop, 0);
        },
        &answer));
    return answer.done;
  }

  // The process a stream belongs to: its own word, else this process for a stream of our own
  // connection; nothing for a stream the server plays itself.
  std::optional<std::uint32_t> processOf(const SinkInputInfo& info) const {
    if (info.processId) return info.processId;
    if (info.client != PA_INVALID_INDEX && info.client == clientIndex_) return currentProcessId();
    return std::nullopt;
  }

  // Random per run of the server: a session's identifier from one run never names a stream of
  // the next, whose indices start again.
  std::uint32_t serverCookie() const noexcept { return cookie_; }

  struct ServerInfo {
    std::string defaultSource;
    std::string defaultSink;
    std::uint32_t cookie = 0;
  };
  ServerInfo serverInfo() const {
    struct Answer {
      pa_threaded_mainloop* loop;
      ServerInfo info;
    } answer{loop_, {}};
    Locked lock(*this);
    await(pa_context_get_server_info(
        context_,
        [](pa_context*, const pa_server_info* info, void* data) {
          auto& a = *static_cast<Answer*>(data);
          if (info && info->default_source_name) a.info.defaultSource = info->default_source_name;
          if (info && info->default_sink_name) a.info.defaultSink = info->default_sink_name;
          if (info) a.info.cookie = info->cookie;
          pa_threaded_mainloop_signal(a.loop, 0);
        },
        &answer));
    return answer.info;
  }

  // The server's default source, empty when it has none or cannot say.
  std::string defaultSourceName() const { return serverInfo().defaultSource; }
  std::string defaultSinkName() const { return serverInfo().defaultSink; }

  // Session notifications of one stream: its volume, mute and corking as the notifier last saw
  // them, and who is told of changes.
  hresult watchSinkInput(std::uint32_t index, std::shared_ptr<IAudioSessionEvents> sink) {
    if (!sink) return hr::pointer;
    const auto info = sinkInput(index);
    if (!info) return hr::audioDeviceInvalidated;
    std::lock_guard lock(queueMutex_);
    auto [watch, fresh] = watches_.try_emplace(index);
    if (fresh) watch->second.last = *info;
    watch->second.sinks.push_back(std::move(sink));
    return hr::ok;
  }
  hresult unwatchSinkInput(std::uint32_t index, const std::shared_ptr<IAudioSessionEvents>& sink) {
    std::lock_guard lock(queueMutex_);
    const auto watch = watches_.find(index);
    if (watch == watches_.end()) return hr::notFound;
    auto& sinks = watch->second.sinks;
    const auto found = std::find(sinks.begin(), sinks.end(), sink);
    if (found == sinks.end()) return hr::notFound;
    sinks.erase(found);
    if (sinks.empty()) watches_.erase(watch);
    return hr::ok;
  }

  // Whether the notifier's thread runs (or may still tell an event); for tests.
  bool notifierRuns() const { return notifier_.threadRuns(); }

  void addClient(std::shared_ptr<IAudioEndpointNotificationClient> client) {
    std::lock_guard lock(queueMutex_);
    clients_.push_back(std::move(client));
  }
  void removeClient(const std::shared_ptr<IAudioEndpointNotificationClient>& client) {
    std::lock_guard lock(queueMutex_);
    std::erase(clients_, client);
  }

 private:
  Connection() = default;

  enum class EventKind {
    sourceAdded,
    sourceRemoved,
    serverChanged,
    connectionLost,
    sinkInputChanged,
    sinkInputRemoved
  };
  struct Event {
    EventKind kind;
    std::uint32_t index = PA_INVALID_INDEX;
  };

  bool connect(std::chrono::milliseconds timeout) {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return false;
    pa_threaded_mainloop_set_name(loop_, "sound server");
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "MurmurQuill");
    if (!context_) return false;
    pa_context_set_state_callback(
        context_, [](pa_context*, void* data) { static_cast<Connection*>(data)->onContextState(); }, this);
    // Never start a server of our own: no answer means the desktop has none.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
    if (pa_threaded_mainloop_start(loop_) < 0) return false;
    Locked lock(*this);
    // A timer on the loop ends the wait for a server that accepts but never answers.
    bool expired = false;
    struct Deadline {
      pa_threaded_mainloop* loop;
      bool* expired;
    } deadline{loop_, &expired};
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    pa_time_event* timer = api->time_new(
        api, pa_timeval_add(pa_gettimeofday(&startedAt_), static_cast<pa_usec_t>(timeout.count()) * PA_USEC_PER_MSEC),
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
          auto& d = *static_cast<Deadline*>(data);
          *d.expired = true;
          pa_threaded_mainloop_signal(d.loop, 0);
        },
        &deadline);
    pa_context_state_t state = pa_context_get_state(context_);
    while (!expired && state != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(state)) {
      pa_threaded_mainloop_wait(loop_);
      state = pa_context_get_state(context_);
    }
    api->time_free(timer);
    if (state != PA_CONTEXT_READY) return false;
    pa_context_set_subscribe_callback(
        context_,
        [](pa_context*, pa_subscription_event_type_t type, std::uint32_t index, void* data) {
          static_cast<Connection*>(data)->onSubscription(type, index);
        },
        this);
    await(pa_context_subscribe(
        context_,
        static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER |
                                            PA_SUBSCRIPTION_MASK_SINK_INPUT),
        [](pa_context*, int, void* data) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(data), 0); },
        loop_));
    return true;
  }

  // Loop thread, lock held.
  void onContextState() {
    const pa_context_state_t state = pa_context_get_state(context_);
    if (!PA_CONTEXT_IS_GOOD(state)) queue({EventKind::connectionLost});
    pa_threaded_mainloop_signal(loop_, 0);
  }
  void onSubscription(pa_subscription_event_type_t type, std::uint32_t index) {
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto what = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
      queue({EventKind::serverChanged});
    } else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && what == PA_SUBSCRIPTION_EVENT_NEW) {
      queue({EventKind::sourceAdded, index});
    } else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && what == PA_SUBSCRIPTION_EVENT_REMOVE) {
      queue({EventKind::sourceRemoved, index});
    } else if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT && what != PA_SUBSCRIPTION_EVENT_NEW) {
      // Only streams somebody listens to are worth the notifier's query.
      const EventKind kind =
          what == PA_SUBSCRIPTION_EVENT_REMOVE ? EventKind::sinkInputRemoved : EventKind::sinkInputChanged;
      {
        std::lock_guard lock(queueMutex_);
        if (!watches_.contains(index)) return;
      }
      queue({kind, index});
    }
  }
  // Loop thread, lock held: events come one at a time from here, so they reach the notifier in
  // the server's order.
  void queue(Event event) {
    {
      std::lock_guard lock(queueMutex_);
      if (!notifierReady_) {
        early_.push_back(event);
        return;
      }
    }
    notifier_.post([this, event] { deliver(event); });
  }

  void startNotifier() {
    // What the listeners are told about needs names, and a removed source has none any more.
    for (auto& s : sources()) names_[s.index] = s.name;
    const ServerInfo server = serverInfo();
    defaultSource_ = server.defaultSource;
    cookie_ = server.cookie;
    {
      Locked lock(*this);
      clientIndex_ = pa_context_get_index(context_);
    }
    // The events that came while the names were read wait for them; the loop's next events wait
    // for these.
    std::lock_guard lock(queueMutex_);
    notifierReady_ = true;
    for (const Event& event : early_) notifier_.post([this, event] { deliver(event); });
    early_.clear();
  }

  // The notifier's: turns one of the server's events into endpoint notifications, with the
  // queries they need made outside the loop's thread.
  void deliver(const Event& event) {
    if (event.kind == EventKind::sinkInputChanged || event.kind == EventKind::sinkInputRemoved) {
      tellSessionSinks(event);
      return;
    }
    std::vector<std::shared_ptr<IAudioEndpointNotificationClient>> clients;
    {
      std::lock_guard lock(queueMutex_);
      clients = clients_;
    }
    if (event.kind == EventKind::connectionLost) {
      // Every source is gone for this process; clients fail on their own.
      for (auto& [index, name] : names_) {
        const std::u16string id = wide(name.c_str());
        for (auto& c : clients) c->onDeviceRemoved(id);
      }
      names_.clear();
      return;
    }
    if (event.kind == EventKind::sourceRemoved) {
      const auto found = names_.find(event.index);
      if (found == names_.end()) return;
      const std::u16string id = wide(found->second.c_str());
      names_.erase(found);
      for (auto& c : clients) c->onDeviceRemoved(id);
      return;
    }
    if (event.kind == EventKind::sourceAdded) {
      for (auto& s : sources()) {
        if (s.index != event.index || names_.contains(s.index)) continue;
        names_[s.index] = s.name;
        const std::u16string id = wide(s.name.c_str());
        for (auto& c : clients) c->onDeviceAdded(id);
      }
    }
    // A new source may be the new default as well; the server says so with its own event.
    const std::string now = defaultSourceName();
    if (now == defaultSource_) return;
    defaultSource_ = now;
    const std::u16string id = wide(now.c_str());
    for (AudioRole role : {AudioRole::console, AudioRole::multimedia, AudioRole::communications}) {
      for (auto& c : clients) c->onDefaultDeviceChanged(AudioDataFlow::capture, role, id);
    }
  }

  // The notifier's: what changed on a watched stream since it last looked, told to its sinks
  // outside every lock. A change undone within one round trip to the server is seen as none.
  void tellSessionSinks(const Event& event) {
    const std::optional<SinkInputInfo> now =
        event.kind == EventKind::sinkInputRemoved ? std::nullopt : sinkInput(event.index);
    std::vector<std::shared_ptr<IAudioSessionEvents>> sinks;
    bool volumeChanged = false;
    bool stateChanged = false;
    {
      std::lock_guard lock(queueMutex_);
      const auto watch = watches_.find(event.index);
      if (watch == watches_.end()) return;
      sinks = watch->second.sinks;
      if (!now) {
        watches_.erase(watch);
      } else {
        SinkInputInfo& last = watch->second.last;
        volumeChanged = now->muted != last.muted || now->volume != last.volume;
        stateChanged = now->corked != last.corked;
        last = *now;
      }
    }
    for (auto& sink : sinks) {
      if (!now) {
        sink->onStateChanged(AudioSessionState::expired);
        continue;
      }
      if (volumeChanged) sink->onSimpleVolumeChanged(now->volume, now->muted);
      if (stateChanged) sink->onStateChanged(sessionStateOf(*now));
    }
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  struct timeval startedAt_ {};
  std::uint32_t cookie_ = 0;
  std::uint32_t clientIndex_ = PA_INVALID_INDEX;

  std::mutex queueMutex_;
  // Until the notifier's state is read, at the connection's opening.
  bool notifierReady_ = false;
  std::vector<Event> early_;
  std::vector<std::shared_ptr<IAudioEndpointNotificationClient>> clients_;
  struct SessionWatch {
    SinkInputInfo last;
    std::vector<std::shared_ptr<IAudioSessionEvents>> sinks;
  };
  std::map<std::uint32_t, SessionWatch> watches_;
  // The notifier's own, which its one-at-a-time items keep apart.
  std::map<std::uint32_t, std::string> names_;
  std::string defaultSource_;
  // Events come while the user plugs or picks a device and while a dictation watches other
  // applications' streams, so the notifier's thread runs only while some wait. A thread that
  // cannot start leaves them queued for the next event's try: the loop's thread, which queues
  // them, must not wait for the server's answers they need.
  static void tellNotifierRefused() {
    std::fputs(
        "MurmurQuill: the sound server's notifier thread could not start; device and session events wait for "
        "the next one\n",
        stderr);
  }
  platform::OnDemandSerialQueue notifier_{platform::OnDemandSerialQueue::defaultIdleEnd,
                                          {.startRefused = tellNotifierRefused, .role = platform::ThreadRole::capture}};
};

// The playback library over `connection`: its voices play into the server's default sink.
std::shared_ptr<PlaybackLibrary> makePlaybackLibrary(std::shared_ptr<Connection> connection);

}  // namespace murmurquill::platform::audio::pulse
