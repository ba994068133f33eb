#pragma once
// The machine's audio endpoints and capture clients, in the shape the capture service expects of
// them: an enumerator with ids, states and a default endpoint per role; property stores;
// shared-mode audio clients that negotiate a format, signal a ready event and hand out packets
// with flags; device loss; endpoint notifications; the microphone privacy state; the parents
// of device nodes; the audio sessions of playback endpoints (AudioSessions.h). Sound output
// for stored recordings is in AudioPlayback.h and runs on the same system's clock.
//
// Contract:
//  1. Every call answers an HRESULT with the numbers callers branch on: 0x80070490 for an
//     unknown id or a missing default, AUDCLNT_E_DEVICE_INVALIDATED for every call on a client
//     whose endpoint was unplugged, disabled or changed its format, AUDCLNT_E_NOT_INITIALIZED,
//     AUDCLNT_E_NOT_STOPPED, AUDCLNT_E_UNSUPPORTED_FORMAT, AUDCLNT_E_RAW_MODE_UNSUPPORTED.
//  2. Shared mode accepts exactly the endpoint's mix format, or any PCM/float format when
//     `audioStreamFlags::autoConvertPcm` is given (the engine converts); raw processing is
//     refused at `setClientProperties` unless the endpoint supports it.
//  3. A started client receives packets when its endpoint's clock advances (a test's manual
//     `advance`, or the real-time clock thread); each delivery signals the client's ready event.
//  4. The endpoints are those of the process's audio system (`AudioSystem`): the one installed
//     by a `ScopedAudioSystem`, else a default system with one generated microphone.
//  5. All objects are thread-safe; notification clients are called on the thread that scripted
//     the change, outside the system's lock.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/audio/AudioPlayback.h"
#include "platform/audio/AudioSessions.h"
#include "platform/audio/AudioWaveFormat.h"
#include "platform/core/Errors.h"
#include "platform/sync/WaitableEvent.h"

namespace murmurquill::platform::audio {

enum class AudioDataFlow : std::int32_t { render = 0, capture = 1, all = 2 };
enum class AudioRole : std::int32_t { console = 0, multimedia = 1, communications = 2 };

namespace audioDeviceState {
inline constexpr std::uint32_t active = 0x1;
inline constexpr std::uint32_t disabled = 0x2;
inline constexpr std::uint32_t notPresent = 0x4;
inline constexpr std::uint32_t unplugged = 0x8;
inline constexpr std::uint32_t all = 0xF;
}  // namespace audioDeviceState

namespace audioStreamFlags {
inline constexpr std::uint32_t eventCallback = 0x00040000;
inline constexpr std::uint32_t noPersist = 0x00080000;
inline constexpr std::uint32_t srcDefaultQuality = 0x08000000;
inline constexpr std::uint32_t autoConvertPcm = 0x80000000;
}  // namespace audioStreamFlags

namespace audioBufferFlags {
inline constexpr std::uint32_t dataDiscontinuity = 0x1;
inline constexpr std::uint32_t silent = 0x2;
inline constexpr std::uint32_t timestampError = 0x4;
}  // namespace audioBufferFlags

enum class AudioShareMode : std::int32_t { shared = 0, exclusive = 1 };
enum class AudioStreamOption : std::uint32_t { none = 0, raw = 1 };

struct AudioClientProperties {
  std::uint32_t size = 16;
  bool isOffload = false;
  std::int32_t category = 0;  // other
  AudioStreamOption options = AudioStreamOption::none;
};

// A property key: format id in registry text form (upper case, with braces) and property id.
struct PropertyKey {
  std::string_view formatId;
  std::uint32_t propertyId = 0;
  friend bool operator==(const PropertyKey&, const PropertyKey&) = default;
};

namespace propertyKeys {
inline constexpr PropertyKey friendlyName{"{A45C254E-DF1C-4EFD-8020-67D146A850E0}", 14};
inline constexpr PropertyKey jackSubType{"{1DA5D803-D492-4EDD-8C23-E0C0FFEE7F0E}", 8};
inline constexpr PropertyKey deviceParent{"{4340A6C5-93FA-4706-972C-7B648008A5A7}", 8};
inline constexpr PropertyKey rawProcessingSupported{"{8943B373-388C-4395-B557-BC6DBAFFAFDB}", 2};
}  // namespace propertyKeys

// Node types a jack sub-type names.
inline constexpr std::u16string_view nodeTypeMicrophone = u"{DFF21BE1-F70F-11D0-B917-00A0C9223196}";
inline constexpr std::u16string_view nodeTypeMicrophoneArray = u"{DFF21BE5-F70F-11D0-B917-00A0C9223196}";
inline constexpr std::u16string_view nodeTypeProcessingMicrophoneArray = u"{DFF21BE6-F70F-11D0-B917-00A0C9223196}";

// An empty value, a wide string, a boolean or a 32-bit number.
using PropertyValue = std::variant<std::monostate, std::u16string, bool, std::uint32_t>;

class AudioPropertyStore {
 public:
  virtual ~AudioPropertyStore() = default;
  // S_OK with the value (empty when the endpoint has no such property), or the read's failure.
  virtual hresult getValue(const PropertyKey& key, PropertyValue& value) const = 0;
};

class AudioCaptureClient {
 public:
  virtual ~AudioCaptureClient() = default;
  // Frames in the next packet, 0 when none is waiting.
  virtual hresult getNextPacketSize(std::uint32_t& frames) = 0;
  // The next packet; `data` stays valid until `releaseBuffer`. No packet: frames 0, S_OK.
  virtual hresult getBuffer(const std::uint8_t*& data, std::uint32_t& frames, std::uint32_t& flags) = 0;
  virtual hresult releaseBuffer(std::uint32_t frames) = 0;
};

class AudioClient {
 public:
  virtual ~AudioClient() = default;
  // The second version of the client interface (client properties).
  virtual hresult queryVersion2() = 0;
  virtual hresult setClientProperties(const AudioClientProperties& properties) = 0;
  virtual hresult getMixFormat(WaveFormat& format) = 0;
  // S_OK when supported as is; S_FALSE with the closest supported format; or
  // AUDCLNT_E_UNSUPPORTED_FORMAT.
  virtual hresult isFormatSupported(AudioShareMode mode, const WaveFormat& format,
                                    std::optional<WaveFormat>& closest) = 0;
  virtual hresult initialize(AudioShareMode mode, std::uint32_t streamFlags, std::int64_t bufferDuration,
                             std::int64_t periodicity, const WaveFormat& format) = 0;
  virtual hresult setEventHandle(std::shared_ptr<sync::WaitableEvent> event) = 0;
  virtual hresult getCaptureClient(std::shared_ptr<AudioCaptureClient>& client) = 0;
  virtual hresult start() = 0;
  virtual hresult stop() = 0;
  virtual hresult reset() = 0;
};

class AudioDevice {
 public:
  virtual ~AudioDevice() = default;
  virtual hresult getId(std::u16string& id) = 0;
  virtual hresult getState(std::uint32_t& state) = 0;
  virtual hresult openPropertyStore(std::shared_ptr<AudioPropertyStore>& store) = 0;
  virtual hresult activateAudioClient(std::shared_ptr<AudioClient>& client) = 0;
  // The audio sessions of this endpoint.
  virtual hresult activateSessionManager(std::shared_ptr<AudioSessionManager>& manager) = 0;
};

class AudioDeviceCollection {
 public:
  virtual ~AudioDeviceCollection() = default;
  virtual hresult getCount(std::uint32_t& count) = 0;
  virtual hresult item(std::uint32_t index, std::shared_ptr<AudioDevice>& device) = 0;
};

class IAudioEndpointNotificationClient {
 public:
  virtual ~IAudioEndpointNotificationClient() = default;
  virtual void onDeviceStateChanged(std::u16string_view id, std::uint32_t state) = 0;
  virtual void onDeviceAdded(std::u16string_view id) = 0;
  virtual void onDeviceRemoved(std::u16string_view id) = 0;
  virtual void onDefaultDeviceChanged(AudioDataFlow flow, AudioRole role, std::u16string_view id) = 0;
  virtual void onPropertyValueChanged(std::u16string_view id, const PropertyKey& key) = 0;
};

class AudioDeviceEnumerator {
 public:
  virtual ~AudioDeviceEnumerator() = default;
  virtual hresult getDefaultAudioEndpoint(AudioDataFlow flow, AudioRole role, std::shared_ptr<AudioDevice>& device) = 0;
  virtual hresult enumAudioEndpoints(AudioDataFlow flow, std::uint32_t stateMask,
                                     std::shared_ptr<AudioDeviceCollection>& collection) = 0;
  virtual hresult getDevice(std::u16string_view id, std::shared_ptr<AudioDevice>& device) = 0;
  virtual hresult registerEndpointNotificationCallback(std::shared_ptr<IAudioEndpointNotificationClient> client) = 0;
  virtual hresult unregisterEndpointNotificationCallback(
      const std::shared_ptr<IAudioEndpointNotificationClient>& client) = 0;
};

// Creates an enumerator over the process's audio system.
hresult createAudioDeviceEnumerator(std::shared_ptr<AudioDeviceEnumerator>& enumerator);

enum class MicrophoneAccessStatus : std::int32_t { unspecified = 0, allowed = 1, deniedByUser = 2, deniedBySystem = 3 };
// The privacy setting for the microphone device class; fails where the system has no such query.
hresult queryMicrophoneAccess(MicrophoneAccessStatus& status);

// The parent of a device node by instance id: S_OK with the parent's id, or 0x80070490 when the
// node cannot be located or has no parent.
hresult queryDeviceNodeParent(std::u16string_view instanceId, std::u16string& parent);

// ---- Test control and the device model behind the calls above ----

// Produces the signal of an endpoint: mono samples in -1..1 as a function of time since the
// endpoint was created.
using AudioSignal = std::function<double(double seconds)>;
AudioSignal sineSignal(double frequency, double amplitude);
AudioSignal silentSignal();
// Plays `samples` (at `rate`) once, then silence.
AudioSignal sampledSignal(std::vector<float> samples, std::uint32_t rate);
// The samples of a PCM 16-bit or float 32-bit WAV file, down-mixed; nothing when unreadable.
std::optional<AudioSignal> wavFileSignal(const std::string& path);

// Calls of a client or device that a test can make fail.
enum class AudioCall : std::int32_t {
  activate,
  queryVersion2,
  setClientProperties,
  getMixFormat,
  initialize,
  setEventHandle,
  getService,
  start,
  stop,
  reset,
  getNextPacketSize,
  getBuffer,
  releaseBuffer,
  getState,
  openPropertyStore,
  getId,
  readProperty,
  activateSessionManager,
  getSessionEnumerator,
};

struct ScriptedEndpointDescription {
  std::u16string id;
  std::u16string name;
  AudioDataFlow flow = AudioDataFlow::capture;
  std::uint32_t state = audioDeviceState::active;
  WaveFormat mixFormat = makeWaveFormat(48000, 2, 32, true, true);
  bool rawProcessingSupported = false;
  std::optional<std::u16string> jackSubType;   // a node type text
  std::optional<std::u16string> parentDevice;  // the endpoint's parent device instance id
  AudioSignal signal = silentSignal();
};

class ScriptedAudioEndpoint {
 public:
  virtual ~ScriptedAudioEndpoint() = default;
  virtual std::u16string id() const = 0;
  // Makes the next `count` calls of that kind fail with `result`; count < 0 = until cleared.
  virtual void failCall(AudioCall call, hresult result, int count = 1) = 0;
  virtual void clearFailures() = 0;
  virtual void setSignal(AudioSignal signal) = 0;
  // Packets arrive flagged silent (no data read) while set.
  virtual void setSilentFlag(bool silent) = 0;
  // No packets arrive at all while set (a device that stalls).
  virtual void setStalled(bool stalled) = 0;
  // Replaces a property (the name, say); a monostate removes it; a failing read is `failCall`.
  virtual void setProperty(const PropertyKey& key, PropertyValue value) = 0;
  // A new mix format invalidates every client of the endpoint.
  virtual void setMixFormat(const WaveFormat& format) = 0;
  // Clients started and not stopped or invalidated.
  virtual int runningClients() const = 0;
  // Waits until at least `count` clients were started since creation; false at the time-out.
  virtual bool waitForStarts(int count, std::chrono::milliseconds timeout) const = 0;
  // Waits until every running client has taken every packet delivered so far; false at the
  // time-out. A test that advances the clock faster than real time keeps its reader from falling
  // two seconds behind (the endpoint's buffer) and losing audio, however slow the machine is.
  virtual bool waitUntilRead(std::chrono::milliseconds timeout) const = 0;
  virtual int startCount() const = 0;
  virtual int initializeCount() const = 0;
  // The flags and format of the last successful initialisation.
  virtual std::uint32_t lastStreamFlags() const = 0;
  virtual std::optional<WaveFormat> lastInitializeFormat() const = 0;
  virtual AudioStreamOption lastStreamOption() const = 0;
  // A session of another process (or of this one) starts on this endpoint, at the end of the
  // enumeration order.
  virtual std::shared_ptr<ScriptedAudioSession> addSession(ScriptedSessionDescription description) = 0;
};

class AudioSystem {
 public:
  AudioSystem();
  ~AudioSystem();
  AudioSystem(const AudioSystem&) = delete;
  AudioSystem& operator=(const AudioSystem&) = delete;

  // Adds (plugs in) an endpoint at the end of the collection order.
  std::shared_ptr<ScriptedAudioEndpoint> addEndpoint(ScriptedEndpointDescription description);
  // Changes the state; a state other than active invalidates the endpoint's clients.
  void setState(std::u16string_view id, std::uint32_t state);
  void unplug(std::u16string_view id) { setState(id, audioDeviceState::unplugged); }
  // Removes the endpoint entirely (its id becomes unknown); its clients are invalidated.
  void remove(std::u16string_view id);
  // Clients of that endpoint fail from now on with the given device-lost HRESULT.
  void invalidateClients(std::u16string_view id, hresult result = hr::audioDeviceInvalidated);
  // An empty id leaves no default for that flow and role.
  void setDefault(AudioDataFlow flow, AudioRole role, std::u16string id);

  // Fails the next `count` calls of that kind on the system (count < 0 = until cleared).
  enum class SystemCall : std::int32_t {
    createEnumerator,
    getDefault,
    enumEndpoints,
    getCount,
    item,
    getDevice,
    microphoneAccess
  };
  void failCall(SystemCall call, hresult result, int count = 1);
  void setMicrophoneAccess(MicrophoneAccessStatus status);
  void setDeviceNodeParent(std::u16string instanceId, std::u16string parent);

  // Delivers `elapsed` of signal to every started client (packets of at most 10 ms).
  void advance(std::chrono::nanoseconds elapsed);
  // Runs a thread that advances the clock in real time every 10 ms while a capture client is
  // started or a voice plays, and sleeps otherwise, until destruction or stop.
  void startRealTimeClock();
  void stopRealTimeClock();
  // Waits until the real-time clock sleeps for want of a stream; false at the time-out or
  // without a running clock.
  bool waitForRealTimeClockParked(std::chrono::milliseconds timeout);
  // The playback side of the system (AudioPlayback.h); its voices run on this system's clock.
  ScriptedAudioPlayback& playback();
  // Waits until every session notification queued so far was delivered; false at the time-out.
  bool waitForSessionNotifications(std::chrono::milliseconds timeout);

  struct State;
  std::shared_ptr<State> state() const { return state_; }

 private:
  std::shared_ptr<State> state_;
};

// Installs `system` as the process's audio system for its lifetime (restoring the previous one).
class ScopedAudioSystem {
 public:
  explicit ScopedAudioSystem(std::shared_ptr<AudioSystem> system);
  ~ScopedAudioSystem();
  ScopedAudioSystem(const ScopedAudioSystem&) = delete;
  ScopedAudioSystem& operator=(const ScopedAudioSystem&) = delete;

 private:
  std::shared_ptr<AudioSystem> previous_;
};

}  // namespace murmurquill::platform::audio
