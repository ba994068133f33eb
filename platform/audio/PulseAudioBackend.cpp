#include "platform/audio/PulseAudioBackend.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/core/Thread.h"
#include "platform/core/Utf.h"

namespace murmurquill::platform::audio {
// Named apart from the model's own implementation classes, which share a unity build with these.
namespace pulse {
namespace {

std::u16string wide(const char* text) {
  if (!text) return {};
  return utf8ToUtf16(text).value_or(std::u16string());
}

std::optional<std::string> narrow(std::u16string_view text) {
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

SinkInputInfo sinkInputInfoOf(const pa_sink_input_info& info) {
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

AudioSessionState sessionStateOf(const SinkInputInfo& info) {
  return info.corked ? AudioSessionState::inactive : AudioSessionState::active;
}

// The sample format the server converts a client's stream into, or nothing for a format it has
// no such form of.
std::optional<pa_sample_format_t> sampleFormatOf(const WaveFormat& format) {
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
    {
      std::lock_guard lock(queueMutex_);
      stopping_ = true;
    }
    queueChanged_.notify_all();
    if (notifier_.joinable()) notifier_.join();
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
        events_.push_back({kind, index});
      }
      queueChanged_.notify_one();
    }
  }
  void queue(Event event) {
    {
      std::lock_guard lock(queueMutex_);
      events_.push_back(event);
    }
    queueChanged_.notify_one();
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
    notifier_ = std::thread([this] { runNotifier(); });
  }

  // The notifier's own thread: turns the server's events into endpoint notifications, with the
  // queries they need made outside the loop's thread.
  void runNotifier() {
    for (;;) {
      Event event;
      std::vector<std::shared_ptr<IAudioEndpointNotificationClient>> clients;
      {
        std::unique_lock lock(queueMutex_);
        queueChanged_.wait(lock, [this] { return stopping_ || !events_.empty(); });
        if (stopping_) return;
        event = events_.front();
        events_.pop_front();
        clients = clients_;
      }
      if (event.kind == EventKind::sinkInputChanged || event.kind == EventKind::sinkInputRemoved) {
        tellSessionSinks(event);
        continue;
      }
      if (event.kind == EventKind::connectionLost) {
        // Every source is gone for this process; clients fail on their own.
        for (auto& [index, name] : names_) {
          const std::u16string id = wide(name.c_str());
          for (auto& c : clients) c->onDeviceRemoved(id);
        }
        names_.clear();
        continue;
      }
      if (event.kind == EventKind::sourceRemoved) {
        const auto found = names_.find(event.index);
        if (found == names_.end()) continue;
        const std::u16string id = wide(found->second.c_str());
        names_.erase(found);
        for (auto& c : clients) c->onDeviceRemoved(id);
        continue;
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
      if (now == defaultSource_) continue;
      defaultSource_ = now;
      const std::u16string id = wide(now.c_str());
      for (AudioRole role : {AudioRole::console, AudioRole::multimedia, AudioRole::communications}) {
        for (auto& c : clients) c->onDefaultDeviceChanged(AudioDataFlow::capture, role, id);
      }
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
  std::condition_variable queueChanged_;
  std::deque<Event> events_;
  bool stopping_ = false;
  std::vector<std::shared_ptr<IAudioEndpointNotificationClient>> clients_;
  struct SessionWatch {
    SinkInputInfo last;
    std::vector<std::shared_ptr<IAudioSessionEvents>> sinks;
  };
  std::map<std::uint32_t, SessionWatch> watches_;
  std::thread notifier_;
  // The notifier's own.
  std::map<std::uint32_t, std::string> names_;
  std::string defaultSource_;
};

class PropertyStoreImpl final : public AudioPropertyStore {
 public:
  explicit PropertyStoreImpl(std::u16string name) : name_(std::move(name)) {}
  hresult getValue(const PropertyKey& key, PropertyValue& value) const override {
    value = std::monostate{};
    if (key == propertyKeys::friendlyName) value = name_;
    if (key == propertyKeys::rawProcessingSupported) value = false;
    return hr::ok;
  }

 private:
  std::u16string name_;
};

// A record stream of one source. Packets are copied out of the server's buffer on the loop's
// thread and handed out in order; each arrival signals the ready event.
class CaptureClientImpl final : public AudioClient,
                                public AudioCaptureClient,
                                public std::enable_shared_from_this<CaptureClientImpl> {
 public:
  CaptureClientImpl(std::shared_ptr<Connection> connection, SourceInfo source)
      : connection_(std::move(connection)), source_(std::move(source)) {}

  ~CaptureClientImpl() override {
    Connection::Locked lock(*connection_);
    if (stream_) {
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_set_read_callback(stream_, nullptr, nullptr);
      pa_stream_set_moved_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
  }

  hresult queryVersion2() override { return hr::ok; }
  hresult setClientProperties(const AudioClientProperties& properties) override {
    if (lost()) return hr::audioDeviceInvalidated;
    // The server applies its own processing; a raw stream is something it cannot promise.
    return properties.options == AudioStreamOption::raw ? hr::audioRawModeUnsupported : hr::ok;
  }
  hresult getMixFormat(WaveFormat& format) override {
    if (lost()) return hr::audioDeviceInvalidated;
    format = makeWaveFormat(source_.sampleFormat.rate, std::max<std::uint16_t>(1, source_.sampleFormat.channels), 32,
                            true, true);
    return hr::ok;
  }
  hresult isFormatSupported(AudioShareMode mode, const WaveFormat& format,
                            std::optional<WaveFormat>& closest) override {
    closest.reset();
    if (lost()) return hr::audioDeviceInvalidated;
    if (mode != AudioShareMode::shared) return hr::audioUnsupportedFormat;
    return sampleFormatOf(format) && format.channels >= 1 && format.channels <= PA_CHANNELS_MAX &&
                   format.samplesPerSec >= 1 && format.samplesPerSec <= PA_RATE_MAX
               ? hr::ok
               : hr::audioUnsupportedFormat;
  }

  hresult initialize(AudioShareMode mode, std::uint32_t, std::int64_t, std::int64_t,
                     const WaveFormat& format) override {
    if (lost()) return hr::audioDeviceInvalidated;
    std::optional<WaveFormat> closest;
    if (const hresult supported = isFormatSupported(mode, format, closest); supported != hr::ok) return supported;
    Connection::Locked lock(*connection_);
    if (stream_) return hr::audioAlreadyInitialized;
    const pa_sample_spec sampleFormat{*sampleFormatOf(format), format.samplesPerSec,
                                      static_cast<std::uint8_t>(format.channels)};
    stream_ = pa_stream_new(connection_->context(), "Dictation", &sampleFormat, nullptr);
    if (!stream_) return hr::audioDeviceInvalidated;
    frameBytes_ = pa_frame_size(&sampleFormat);
    pa_stream_set_state_callback(
        stream_, [](pa_stream*, void* data) { static_cast<CaptureClientImpl*>(data)->onState(); }, this);
    pa_stream_set_read_callback(
        stream_, [](pa_stream*, std::size_t, void* data) { static_cast<CaptureClientImpl*>(data)->onReadable(); },
        this);
    // The server moves a stream whose source went away to another one; for this client that is
    // the loss of its endpoint, as it would be for any client bound to one device.
    pa_stream_set_moved_callback(
        stream_, [](pa_stream*, void* data) { static_cast<CaptureClientImpl*>(data)->onMoved(); }, this);
    // Packets of about 10 ms, as the capture pipeline reads them.
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.tlength = static_cast<std::uint32_t>(-1);
    attributes.prebuf = static_cast<std::uint32_t>(-1);
    attributes.minreq = static_cast<std::uint32_t>(-1);
    attributes.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(10 * PA_USEC_PER_MSEC, &sampleFormat));
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED);
    if (pa_stream_connect_record(stream_, source_.name.c_str(), &attributes, flags) < 0) {
      markLost();
      return hr::audioDeviceInvalidated;
    }
    pa_stream_state_t state = pa_stream_get_state(stream_);
    while (state == PA_STREAM_CREATING || state == PA_STREAM_UNCONNECTED) {
      pa_threaded_mainloop_wait(connection_->loop());
      state = pa_stream_get_state(stream_);
    }
    if (state != PA_STREAM_READY) return hr::audioDeviceInvalidated;
    return hr::ok;
  }

  hresult setEventHandle(std::shared_ptr<sync::WaitableEvent> event) override {
    if (lost()) return hr::audioDeviceInvalidated;
    std::lock_guard lock(packetMutex_);
    event_ = std::move(event);
    return hr::ok;
  }
  hresult getCaptureClient(std::shared_ptr<AudioCaptureClient>& client) override {
    client.reset();
    if (lost()) return hr::audioDeviceInvalidated;
    if (!initialized()) return hr::audioNotInitialized;
    client = shared_from_this();
    return hr::ok;
  }
  hresult start() override { return cork(false); }
  hresult stop() override { return cork(true); }
  hresult reset() override {
    if (lost()) return hr::audioDeviceInvalidated;
    if (!initialized()) return hr::audioNotInitialized;
    if (started_) return hr::audioNotStopped;
    {
      Connection::Locked lock(*connection_);
      connection_->await(pa_stream_flush(
          stream_,
          [](pa_stream*, int, void* data) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(data), 0); },
          connection_->loop()));
    }
    std::lock_guard lock(packetMutex_);
    packets_.clear();
    return hr::ok;
  }

  hresult getNextPacketSize(std::uint32_t& frames) override {
    frames = 0;
    if (lost()) return hr::audioDeviceInvalidated;
    std::lock_guard lock(packetMutex_);
    if (!packets_.empty()) frames = packets_.front().frames;
    return hr::ok;
  }
  hresult getBuffer(const std::uint8_t*& data, std::uint32_t& frames, std::uint32_t& flags) override {
    data = nullptr;
    frames = 0;
    flags = 0;
    if (lost()) return hr::audioDeviceInvalidated;
    std::lock_guard lock(packetMutex_);
    if (packets_.empty()) return hr::ok;
    const Packet& packet = packets_.front();
    data = packet.bytes.data();
    frames = packet.frames;
    flags = packet.flags;
    return hr::ok;
  }
  hresult releaseBuffer(std::uint32_t frames) override {
    if (lost()) return hr::audioDeviceInvalidated;
    std::lock_guard lock(packetMutex_);
    if (frames == 0) return hr::ok;
    if (packets_.empty() || packets_.front().frames != frames) return hr::audioInvalidSize;
    packets_.pop_front();
    return hr::ok;
  }

 private:
  struct Packet {
    std::vector<std::uint8_t> bytes;
    std::uint32_t frames = 0;
    std::uint32_t flags = 0;
  };

  bool lost() const { return lost_.load(); }
  bool initialized() {
    Connection::Locked lock(*connection_);
    return stream_ != nullptr;
  }
  hresult cork(bool corked) {
    if (lost()) return hr::audioDeviceInvalidated;
    if (!initialized()) return hr::audioNotInitialized;
    if (!corked && started_) return hr::audioNotStopped;
    {
      std::lock_guard lock(packetMutex_);
      if (!corked && !event_) return hr::audioEventHandleNotSet;
    }
    Connection::Locked lock(*connection_);
    connection_->await(pa_stream_cork(
        stream_, corked ? 1 : 0,
        [](pa_stream*, int, void* data) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(data), 0); },
        connection_->loop()));
    started_ = !corked;
    return lost() ? hr::audioDeviceInvalidated : hr::ok;
  }

  // Loop thread, lock held.
  void onState() {
    const pa_stream_state_t state = pa_stream_get_state(stream_);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) markLost();
    pa_threaded_mainloop_signal(connection_->loop(), 0);
  }
  void onMoved() {
    const char* now = pa_stream_get_device_name(stream_);
    if (!now || source_.name != now) {
      markLost();
      if (pa_operation* corked = pa_stream_cork(stream_, 1, nullptr, nullptr)) pa_operation_unref(corked);
    }
  }
  void onReadable() {
    std::vector<Packet> arrived;
    if (lost()) {
      // What another source delivers after the loss is not this endpoint's sound.
      while (pa_stream_readable_size(stream_) > 0) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(stream_, &data, &bytes) < 0 || bytes == 0) break;
        pa_stream_drop(stream_);
      }
      return;
    }
    while (pa_stream_readable_size(stream_) > 0) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      if (pa_stream_peek(stream_, &data, &bytes) < 0 || bytes == 0) break;
      Packet packet;
      packet.frames = static_cast<std::uint32_t>(bytes / frameBytes_);
      if (data) {
        packet.bytes.assign(static_cast<const std::uint8_t*>(data),
                            static_cast<const std::uint8_t*>(data) + packet.frames * frameBytes_);
      } else {
        // A hole in the server's buffer: that stretch was lost.
        packet.bytes.assign(packet.frames * frameBytes_, 0);
        packet.flags = audioBufferFlags::silent | audioBufferFlags::dataDiscontinuity;
      }
      pa_stream_drop(stream_);
      if (packet.frames > 0) arrived.push_back(std::move(packet));
    }
    std::shared_ptr<sync::WaitableEvent> event;
    {
      std::lock_guard lock(packetMutex_);
      for (auto& p : arrived) packets_.push_back(std::move(p));
      event = event_;
    }
    if (event && !arrived.empty()) event->set();
  }
  void markLost() {
    lost_.store(true);
    std::shared_ptr<sync::WaitableEvent> event;
    {
      std::lock_guard lock(packetMutex_);
      event = event_;
    }
    if (event) event->set();
  }

  std::shared_ptr<Connection> connection_;
  SourceInfo source_;
  pa_stream* stream_ = nullptr;  // under the loop's lock
  std::size_t frameBytes_ = 1;
  bool started_ = false;
  std::atomic<bool> lost_{false};
  std::mutex packetMutex_;
  std::deque<Packet> packets_;
  std::shared_ptr<sync::WaitableEvent> event_;
};

class DeviceImpl final : public AudioDevice {
 public:
  DeviceImpl(std::shared_ptr<Connection> connection, SourceInfo source)
      : connection_(std::move(connection)), source_(std::move(source)) {}
  hresult getId(std::u16string& id) override {
    id = wide(source_.name.c_str());
    return hr::ok;
  }
  hresult getState(std::uint32_t& state) override {
    state = connection_->alive() && connection_->source(source_.name) ? audioDeviceState::active
                                                                      : audioDeviceState::notPresent;
    return hr::ok;
  }
  hresult openPropertyStore(std::shared_ptr<AudioPropertyStore>& store) override {
    store = std::make_shared<PropertyStoreImpl>(wide(source_.description.c_str()));
    return hr::ok;
  }
  hresult activateAudioClient(std::shared_ptr<AudioClient>& client) override {
    client.reset();
    if (!connection_->alive() || !connection_->source(source_.name)) return hr::audioDeviceInvalidated;
    client = std::make_shared<CaptureClientImpl>(connection_, source_);
    return hr::ok;
  }
  hresult activateSessionManager(std::shared_ptr<AudioSessionManager>& manager) override {
    manager.reset();
    // Sessions are a playback matter; a source has none.
    return hr::notImplemented;
  }

 private:
  std::shared_ptr<Connection> connection_;
  SourceInfo source_;
};

// ---- Audio sessions: every stream playing into a sink is a session of that sink ----

// The volume of one stream, asked of the server at each call: the stream's own application and
// the user change it behind our back.
class SessionVolumeImpl final : public SimpleAudioVolume {
 public:
  SessionVolumeImpl(std::shared_ptr<Connection> connection, std::uint32_t index)
      : connection_(std::move(connection)), index_(index) {}
  hresult getMute(bool& muted) override {
    muted = false;
    const auto info = connection_->sinkInput(index_);
    if (!info) return hr::audioDeviceInvalidated;
    muted = info->muted;
    return hr::ok;
  }
  hresult setMute(bool muted) override {
    return connection_->setSinkInputMute(index_, muted) ? hr::ok : hr::audioDeviceInvalidated;
  }
  hresult getMasterVolume(float& level) override {
    level = 0;
    const auto info = connection_->sinkInput(index_);
    if (!info) return hr::audioDeviceInvalidated;
    level = info->volume;
    return hr::ok;
  }

 private:
  std::shared_ptr<Connection> connection_;
  std::uint32_t index_;
};

// The identifier names the server's run, the sink, the stream and its process, so it matches
// no other stream, also after a restart of the server. The owner and identifier are fixed for a
// stream's life and answered from the listing; the state and the volume are asked each time.
class SessionControlImpl final : public AudioSessionControl {
 public:
  SessionControlImpl(std::shared_ptr<Connection> connection, const SinkInputInfo& info, const std::string& sinkName)
      : connection_(std::move(connection)), index_(info.index), processId_(connection_->processOf(info)) {
    identifier_ = wide(("sound-server/" + std::to_string(connection_->serverCookie()) + "/" + sinkName + "/stream-" +
                        std::to_string(info.index) + "/pid-" + (processId_ ? std::to_string(*processId_) : "none"))
                           .c_str());
  }
  hresult getProcessId(std::uint32_t& processId) override {
    // A stream the server plays itself belongs to no process of the user's: the system's, as
    // the system sounds are.
    processId = processId_.value_or(0);
    return hr::ok;
  }
  hresult getSessionInstanceIdentifier(std::u16string& identifier) override {
    identifier = identifier_;
    return hr::ok;
  }
  hresult getState(AudioSessionState& state) override {
    state = AudioSessionState::expired;
    const auto info = connection_->sinkInput(index_);
    if (!info) return hr::audioDeviceInvalidated;
    state = sessionStateOf(*info);
    return hr::ok;
  }
  hresult querySimpleVolume(std::shared_ptr<SimpleAudioVolume>& volume) override {
    volume.reset();
    if (!connection_->sinkInput(index_)) return hr::audioDeviceInvalidated;
    volume = std::make_shared<SessionVolumeImpl>(connection_, index_);
    return hr::ok;
  }
  hresult registerAudioSessionNotification(std::shared_ptr<IAudioSessionEvents> sink) override {
    return connection_->watchSinkInput(index_, std::move(sink));
  }
  hresult unregisterAudioSessionNotification(const std::shared_ptr<IAudioSessionEvents>& sink) override {
    return connection_->unwatchSinkInput(index_, sink);
  }

 private:
  std::shared_ptr<Connection> connection_;
  std::uint32_t index_;
  std::optional<std::uint32_t> processId_;
  std::u16string identifier_;
};

class SessionEnumeratorImpl final : public AudioSessionEnumerator {
 public:
  explicit SessionEnumeratorImpl(std::vector<std::shared_ptr<AudioSessionControl>> sessions)
      : sessions_(std::move(sessions)) {}
  hresult getCount(std::int32_t& count) override {
    count = static_cast<std::int32_t>(sessions_.size());
    return hr::ok;
  }
  hresult getSession(std::int32_t index, std::shared_ptr<AudioSessionControl>& session) override {
    session.reset();
    if (index < 0 || static_cast<std::size_t>(index) >= sessions_.size()) return hr::invalidArg;
    session = sessions_[static_cast<std::size_t>(index)];
    return hr::ok;
  }

 private:
  std::vector<std::shared_ptr<AudioSessionControl>> sessions_;
};

class SessionManagerImpl final : public AudioSessionManager {
 public:
  SessionManagerImpl(std::shared_ptr<Connection> connection, std::string sinkName)
      : connection_(std::move(connection)), sinkName_(std::move(sinkName)) {}
  hresult getSessionEnumerator(std::shared_ptr<AudioSessionEnumerator>& enumerator) override {
    enumerator.reset();
    const auto sink = connection_->sink(sinkName_);
    if (!sink) return hr::audioDeviceInvalidated;
    std::vector<std::shared_ptr<AudioSessionControl>> sessions;
    for (const auto& input : connection_->sinkInputs()) {
      if (input.sink == sink->index)
        sessions.push_back(std::make_shared<SessionControlImpl>(connection_, input, sinkName_));
    }
    enumerator = std::make_shared<SessionEnumeratorImpl>(std::move(sessions));
    return hr::ok;
  }

 private:
  std::shared_ptr<Connection> connection_;
  std::string sinkName_;
};

// A sink is a playback endpoint: it has sessions, and no capture client (our own playback goes
// through the sound engine of AudioPlayback.h).
class SinkDeviceImpl final : public AudioDevice {
 public:
  SinkDeviceImpl(std::shared_ptr<Connection> connection, SinkInfo sink)
      : connection_(std::move(connection)), sink_(std::move(sink)) {}
  hresult getId(std::u16string& id) override {
    id = wide(sink_.name.c_str());
    return hr::ok;
  }
  hresult getState(std::uint32_t& state) override {
    state =
        connection_->alive() && connection_->sink(sink_.name) ? audioDeviceState::active : audioDeviceState::notPresent;
    return hr::ok;
  }
  hresult openPropertyStore(std::shared_ptr<AudioPropertyStore>& store) override {
    store = std::make_shared<PropertyStoreImpl>(wide(sink_.description.c_str()));
    return hr::ok;
  }
  hresult activateAudioClient(std::shared_ptr<AudioClient>& client) override {
    client.reset();
    return hr::notImplemented;
  }
  hresult activateSessionManager(std::shared_ptr<AudioSessionManager>& manager) override {
    manager.reset();
    if (!connection_->alive() || !connection_->sink(sink_.name)) return hr::audioDeviceInvalidated;
    manager = std::make_shared<SessionManagerImpl>(connection_, sink_.name);
    return hr::ok;
  }

 private:
  std::shared_ptr<Connection> connection_;
  SinkInfo sink_;
};

class CollectionImpl final : public AudioDeviceCollection {
 public:
  explicit CollectionImpl(std::vector<std::shared_ptr<AudioDevice>> devices) : devices_(std::move(devices)) {}
  hresult getCount(std::uint32_t& count) override {
    count = static_cast<std::uint32_t>(devices_.size());
    return hr::ok;
  }
  hresult item(std::uint32_t index, std::shared_ptr<AudioDevice>& device) override {
    device.reset();
    if (index >= devices_.size()) return hr::invalidArg;
    device = devices_[index];
    return hr::ok;
  }

 private:
  std::vector<std::shared_ptr<AudioDevice>> devices_;
};

class EnumeratorImpl final : public AudioDeviceEnumerator {
 public:
  explicit EnumeratorImpl(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}
  const std::shared_ptr<Connection>& connection() const noexcept { return connection_; }

  hresult getDefaultAudioEndpoint(AudioDataFlow flow, AudioRole, std::shared_ptr<AudioDevice>& device) override {
    device.reset();
    if (flow == AudioDataFlow::all) return hr::invalidArg;
    if (flow == AudioDataFlow::render) {
      const std::string name = connection_->defaultSinkName();
      auto sink = name.empty() ? std::nullopt : connection_->sink(name);
      if (!sink) return hr::notFound;
      device = std::make_shared<SinkDeviceImpl>(connection_, std::move(*sink));
      return hr::ok;
    }
    const std::string name = connection_->defaultSourceName();
    if (name.empty()) return hr::notFound;
    auto source = connection_->source(name);
    if (!source) return hr::notFound;
    device = std::make_shared<DeviceImpl>(connection_, std::move(*source));
    return hr::ok;
  }
  hresult enumAudioEndpoints(AudioDataFlow flow, std::uint32_t stateMask,
                             std::shared_ptr<AudioDeviceCollection>& collection) override {
    std::vector<std::shared_ptr<AudioDevice>> devices;
    if (flow != AudioDataFlow::render && (stateMask & audioDeviceState::active) != 0) {
      for (auto& source : connection_->sources()) devices.push_back(std::make_shared<DeviceImpl>(connection_, source));
    }
    if (flow != AudioDataFlow::capture && (stateMask & audioDeviceState::active) != 0) {
      for (auto& sink : connection_->sinks()) devices.push_back(std::make_shared<SinkDeviceImpl>(connection_, sink));
    }
    collection = std::make_shared<CollectionImpl>(std::move(devices));
    return hr::ok;
  }
  hresult getDevice(std::u16string_view id, std::shared_ptr<AudioDevice>& device) override {
    device.reset();
    const auto name = narrow(id);
    if (!name) return hr::notFound;
    // The server keeps one namespace for sinks and sources.
    if (auto source = connection_->source(*name)) {
      device = std::make_shared<DeviceImpl>(connection_, std::move(*source));
      return hr::ok;
    }
    auto sink = connection_->sink(*name);
    if (!sink) return hr::notFound;
    device = std::make_shared<SinkDeviceImpl>(connection_, std::move(*sink));
    return hr::ok;
  }

  // See `soundServerDeviceNodeParent`.
  hresult deviceNodeParent(std::u16string_view instanceId, std::u16string& parent) const {
    parent.clear();
    constexpr std::u16string_view prefix = u"SWD\\MMDEVAPI\\";
    if (!instanceId.starts_with(prefix)) return hr::notFound;
    const auto name = narrow(instanceId.substr(prefix.size()));
    if (!name) return hr::notFound;
    std::optional<std::string> sinkName;
    if (auto source = connection_->source(*name)) {
      if (source->monitorOfSink == PA_INVALID_INDEX) return hr::notFound;
      for (auto& sink : connection_->sinks()) {
        if (sink.index == source->monitorOfSink) sinkName = sink.name;
      }
    } else if (auto sink = connection_->sink(*name)) {
      sinkName = sink->name;
    }
    if (!sinkName) return hr::notFound;
    parent = u"ROOT\\MEDIA\\" + wide(sinkName->c_str());
    return hr::ok;
  }

  hresult registerEndpointNotificationCallback(std::shared_ptr<IAudioEndpointNotificationClient> client) override {
    if (!client) return hr::pointer;
    connection_->addClient(std::move(client));
    return hr::ok;
  }
  hresult unregisterEndpointNotificationCallback(
      const std::shared_ptr<IAudioEndpointNotificationClient>& client) override {
    connection_->removeClient(client);
    return hr::ok;
  }

 private:
  std::shared_ptr<Connection> connection_;
};

// ---- Playback: a source voice is a playback stream of the engine's sink ----

class MasteringVoiceImpl final : public PlaybackMasteringVoice {
 public:
  void destroyVoice() override {}
};

// The submitted buffers are copied into the server's stream as it asks for data; a buffer counts
// as queued until written, the end-of-stream buffer until the server played it out (drained).
// Callbacks run on the connection's loop thread; its lock is recursive, so a callback may call
// the voice back.
class SourceVoiceImpl final : public PlaybackSourceVoice {
 public:
  SourceVoiceImpl(std::shared_ptr<Connection> connection, IPlaybackVoiceCallback* callback)
      : connection_(std::move(connection)), callback_(callback) {}
  ~SourceVoiceImpl() override { destroyVoice(); }

  hresult open(const WaveFormat& format, const std::string& sink) {
    Connection::Locked lock(*connection_);
    const pa_sample_spec sampleFormat{PA_SAMPLE_S16LE, format.samplesPerSec,
                                      static_cast<std::uint8_t>(format.channels)};
    if (!pa_sample_spec_valid(&sampleFormat)) return hr::invalidArg;
    frameBytes_ = pa_frame_size(&sampleFormat);
    rate_ = format.samplesPerSec;
    stream_ = pa_stream_new(connection_->context(), "Recording", &sampleFormat, nullptr);
    if (!stream_) return hr::fail;
    pa_stream_set_state_callback(
        stream_, [](pa_stream*, void* data) { static_cast<SourceVoiceImpl*>(data)->onState(); }, this);
    pa_stream_set_write_callback(
        stream_, [](pa_stream*, std::size_t, void* data) { static_cast<SourceVoiceImpl*>(data)->feed(); }, this);
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_AUTO_TIMING_UPDATE |
                                                      PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_playback(stream_, sink.empty() ? nullptr : sink.c_str(), nullptr, flags, nullptr, nullptr) <
        0) {
      return hr::fail;
    }
    pa_stream_state_t state = pa_stream_get_state(stream_);
    while (state == PA_STREAM_CREATING || state == PA_STREAM_UNCONNECTED) {
      pa_threaded_mainloop_wait(connection_->loop());
      state = pa_stream_get_state(stream_);
    }
    return state == PA_STREAM_READY ? hr::ok : hr::fail;
  }

  hresult submitSourceBuffer(const PlaybackBuffer& buffer) override {
    Connection::Locked lock(*connection_);
    if (!stream_ || failed_) return hr::fail;
    const std::uint32_t frames = buffer.audioBytes / static_cast<std::uint32_t>(frameBytes_);
    const std::uint32_t begin = std::min(buffer.playBegin, frames);
    const std::uint32_t length = buffer.playLength == 0 ? frames - begin : std::min(buffer.playLength, frames - begin);
    queue_.push_back({buffer.audioData + begin * frameBytes_, length * frameBytes_, 0, buffer.context,
                      (buffer.flags & playbackFlags::endOfStream) != 0});
    feed();
    return hr::ok;
  }
  hresult start(std::uint32_t, std::uint32_t) override { return cork(false); }
  hresult stop(std::uint32_t, std::uint32_t) override { return cork(true); }
  void getState(PlaybackVoiceState& state, std::uint32_t flags) override {
    Connection::Locked lock(*connection_);
    state = {};
    state.buffersQueued = static_cast<std::uint32_t>(queue_.size()) + (draining_ ? 1u : 0u);
    if (!queue_.empty()) state.currentBufferContext = queue_.front().context;
    if ((flags & playbackFlags::noSamplesPlayed) == 0 && stream_) {
      pa_usec_t played = 0;
      if (pa_stream_get_time(stream_, &played) == 0) state.samplesPlayed = played * rate_ / PA_USEC_PER_SEC;
    }
  }
  void destroyVoice() override {
    Connection::Locked lock(*connection_);
    if (!stream_) return;
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    if (drain_) {
      pa_operation_cancel(drain_);
      pa_operation_unref(drain_);
      drain_ = nullptr;
    }
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
    queue_.clear();
    draining_ = false;
  }

 private:
  struct Queued {
    const std::uint8_t* data;
    std::size_t bytes;
    std::size_t written;
    void* context;
    bool endOfStream;
  };

  hresult cork(bool corked) {
    Connection::Locked lock(*connection_);
    if (!stream_ || failed_) return hr::fail;
    connection_->await(pa_stream_cork(
        stream_, corked ? 1 : 0,
        [](pa_stream*, int, void* data) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(data), 0); },
        connection_->loop()));
    if (!corked) feed();
    return failed_ ? hr::fail : hr::ok;
  }

  // Lock held (loop thread or caller): writes what the server takes now.
  void feed() {
    if (!stream_ || failed_) return;
    std::size_t writable = pa_stream_writable_size(stream_);
    while (writable != static_cast<std::size_t>(-1) && writable > 0 && !queue_.empty()) {
      Queued& front = queue_.front();
      if (front.written == 0 && callback_) callback_->onBufferStart(front.context);
      const std::size_t n = std::min(writable, front.bytes - front.written);
      // No free callback: the server's library copies the bytes, so the caller's buffer is not
      // read after this call.
      if (n > 0 && pa_stream_write(stream_, front.data + front.written, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
        fail(hr::fail);
        return;
      }
      front.written += n;
      writable -= n;
      if (front.written < front.bytes) break;
      const Queued done = front;
      queue_.pop_front();
      if (done.endOfStream) {
        draining_ = true;
        drainContext_ = done.context;
        drain_ = pa_stream_drain(
            stream_, [](pa_stream*, int, void* data) { static_cast<SourceVoiceImpl*>(data)->onDrained(); }, this);
      } else if (callback_) {
        callback_->onBufferEnd(done.context);
      }
    }
  }
  void onDrained() {
    if (drain_) pa_operation_unref(drain_);
    drain_ = nullptr;
    draining_ = false;
    if (callback_) {
      callback_->onBufferEnd(drainContext_);
      callback_->onStreamEnd();
    }
  }
  void onState() {
    const pa_stream_state_t state = pa_stream_get_state(stream_);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) fail(hr::audioDeviceInvalidated);
    pa_threaded_mainloop_signal(connection_->loop(), 0);
  }
  void fail(hresult error) {
    if (failed_) return;
    failed_ = true;
    if (callback_) callback_->onVoiceError(queue_.empty() ? nullptr : queue_.front().context, error);
  }

  std::shared_ptr<Connection> connection_;
  IPlaybackVoiceCallback* callback_;
  // Under the loop's lock.
  pa_stream* stream_ = nullptr;
  std::size_t frameBytes_ = 2;
  std::uint32_t rate_ = 1;
  std::deque<Queued> queue_;
  bool draining_ = false;
  void* drainContext_ = nullptr;
  pa_operation* drain_ = nullptr;
  bool failed_ = false;
};

class PlaybackEngineImpl final : public PlaybackEngine {
 public:
  explicit PlaybackEngineImpl(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}
  hresult createMasteringVoice(std::shared_ptr<PlaybackMasteringVoice>& voice, std::uint32_t, std::uint32_t,
                               std::uint32_t, std::u16string_view deviceId, std::int32_t) override {
    voice.reset();
    if (!connection_->alive()) return hr::audioDeviceInvalidated;
    const auto sink = narrow(deviceId);
    if (!sink) return hr::invalidArg;
    sink_ = *sink;  // empty: the server's default sink
    voice = std::make_shared<MasteringVoiceImpl>();
    return hr::ok;
  }
  hresult createSourceVoice(std::shared_ptr<PlaybackSourceVoice>& voice, const WaveFormat& format, std::uint32_t, float,
                            IPlaybackVoiceCallback* callback) override {
    voice.reset();
    if (format.formatTag != waveFormatTag::pcm || format.bitsPerSample != 16 || format.channels == 0) {
      return hr::invalidArg;
    }
    auto made = std::make_shared<SourceVoiceImpl>(connection_, callback);
    if (const hresult opened = made->open(format, sink_); opened != hr::ok) return opened;
    voice = std::move(made);
    return hr::ok;
  }

 private:
  std::shared_ptr<Connection> connection_;
  std::string sink_;
};

class EngineEntryPointImpl final : public PlaybackEngineEntryPoint {
 public:
  explicit EngineEntryPointImpl(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}
  hresult create(std::shared_ptr<PlaybackEngine>& engine, std::uint32_t, std::uint32_t, std::uint32_t) override {
    engine = std::make_shared<PlaybackEngineImpl>(connection_);
    return hr::ok;
  }

 private:
  std::shared_ptr<Connection> connection_;
};

class PlaybackLibraryImpl final : public PlaybackLibrary {
 public:
  explicit PlaybackLibraryImpl(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}
  std::shared_ptr<PlaybackEngineEntryPoint> getProcAddress(std::string_view name) override {
    if (name != playbackCreateWithVersionInfo && name != playbackCreate) return nullptr;
    return std::make_shared<EngineEntryPointImpl>(connection_);
  }

 private:
  std::shared_ptr<Connection> connection_;
};

std::mutex choiceMutex;
std::optional<AudioBackend> chosen;
std::shared_ptr<Connection> processConnection;

}  // namespace
}  // namespace pulse

using pulse::chosen;
using pulse::choiceMutex;
using pulse::processConnection;

AudioBackend chooseAudioBackend(std::chrono::milliseconds timeout) {
  std::lock_guard lock(choiceMutex);
  if (chosen) return *chosen;
  processConnection = pulse::Connection::open(timeout);
  chosen = processConnection ? AudioBackend::pulseAudio : AudioBackend::scripted;
  return *chosen;
}

AudioBackend currentAudioBackend() {
  std::lock_guard lock(choiceMutex);
  return chosen.value_or(AudioBackend::scripted);
}

std::shared_ptr<AudioDeviceEnumerator> realAudioDeviceEnumerator() {
  std::lock_guard lock(choiceMutex);
  if (!processConnection) return nullptr;
  return std::make_shared<pulse::EnumeratorImpl>(processConnection);
}

namespace {
std::shared_ptr<AudioDeviceEnumerator> installedServer;  // under choiceMutex
}  // namespace

ScopedSoundServer::ScopedSoundServer(std::shared_ptr<AudioDeviceEnumerator> enumerator) {
  std::lock_guard lock(choiceMutex);
  previous_ = std::exchange(installedServer, std::move(enumerator));
}

ScopedSoundServer::~ScopedSoundServer() {
  std::lock_guard lock(choiceMutex);
  installedServer = std::move(previous_);
}

std::shared_ptr<AudioDeviceEnumerator> scopedSoundServer() {
  std::lock_guard lock(choiceMutex);
  return installedServer;
}

std::shared_ptr<PlaybackLibrary> realPlaybackLibrary(bool modelInstalled) {
  std::lock_guard lock(choiceMutex);
  if (auto* installed = dynamic_cast<pulse::EnumeratorImpl*>(installedServer.get())) {
    return std::make_shared<pulse::PlaybackLibraryImpl>(installed->connection());
  }
  if (modelInstalled || !processConnection) return nullptr;
  return std::make_shared<pulse::PlaybackLibraryImpl>(processConnection);
}

std::optional<hresult> soundServerDeviceNodeParent(const AudioDeviceEnumerator& enumerator,
                                                   std::u16string_view instanceId, std::u16string& parent) {
  const auto* server = dynamic_cast<const pulse::EnumeratorImpl*>(&enumerator);
  if (!server) return std::nullopt;
  return server->deviceNodeParent(instanceId, parent);
}

std::shared_ptr<AudioDeviceEnumerator> connectPulseAudio(std::chrono::milliseconds timeout) {
  auto connection = pulse::Connection::open(timeout);
  if (!connection) return nullptr;
  return std::make_shared<pulse::EnumeratorImpl>(std::move(connection));
}

}  // namespace murmurquill::platform::audio
