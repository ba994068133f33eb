#pragma once
// The desktop's real sound server (PulseAudio, or PipeWire through its PulseAudio interface)
// behind the capture interfaces of AudioDevices.h and the playback interfaces of AudioPlayback.h: its sources are the
// capture endpoints (ids are source names, the friendly name the source's description), its default source is the
// default endpoint of every role, a record stream in the client's format is a started capture client, and the server's
// subscription events are the endpoint notifications. Its sinks are the playback endpoints (ids are sink names), and
// the streams other applications play into a sink (its sink inputs) are that endpoint's audio sessions
// (AudioSessions.h).
//
// Contract:
//  1. `chooseAudioBackend` decides once per process: a sound server that answers within the
//     time-out gives the real backend, otherwise the scripted model stays (AudioDevices.h). A
//     program calls it at start; tests never do, and so keep the model. A `ScopedAudioSystem`
//     always wins over the real backend.
//  2. The server does the conversion, so shared mode accepts any PCM or float format; the mix
//     format is the source's own rate and channels in 32-bit float.
//  3. A client whose stream fails (its source was removed, the server went away) answers
//     AUDCLNT_E_DEVICE_INVALIDATED from then on; its ready event is signalled so a waiting reader
//     notices at once.
//  4. The backend's threads (the server connection's loop and the notifier) sleep while nothing
//     happens: the loop waits in poll for the server; the notifier runs only while events wait
//     and ends 5 s (on the platform clock) after it took the last one, and the next event starts
//     another, so at rest the connection holds the loop alone. Events are told one at a time in
//     the order the server sent them; when no notifier can start they wait for the next event's
//     try (told once on stderr). Closing the connection ends the notifier whatever it is doing.
//  5. Notification clients are called on the notifier thread, never under the connection's
//     lock, so they may call back into the enumerator. Only capture endpoints are announced.
//  6. A session's process id is the stream's "application.process.id" (this process for a
//     stream of our own connection that does not say; 0 for a stream the server plays itself).
//     Its identifier names the server's run, the sink, the stream and the process, so no stream
//     of a later run of the server matches it. The mute and volume are the stream's own (the
//     sink's volume is never touched) and are asked of the server at each call; a stream that
//     ended answers AUDCLNT_E_DEVICE_INVALIDATED.
//  7. Session sinks hear of every change of a stream's mute or volume the subscription reports,
//     ours included, on the notifier thread; the new state is asked of the server when the
//     change is reported, so a change undone within that round trip is told as none. A stream
//     that ends is told `expired` once and its sinks are let go.
//  8. Device nodes (`queryDeviceNodeParent`, through `soundServerDeviceNodeParent`): a sink and
//     every monitor source of it hang below "ROOT\MEDIA\" + the sink's name, as the endpoints
//     of one virtual driver do, since what plays into the sink is what its monitor records;
//     other sources have no parent this layer can name.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/audio/AudioDevices.h"

namespace murmurquill::platform::audio {

enum class AudioBackend : std::int32_t { scripted = 0, pulseAudio = 1 };

// Picks the process's backend (see 1). Later calls return the first answer.
AudioBackend chooseAudioBackend(std::chrono::milliseconds timeout = std::chrono::milliseconds(1500));
// The backend chosen so far (scripted until `chooseAudioBackend` found a server).
AudioBackend currentAudioBackend();

// An enumerator over the sound server the process chose, or null when it uses the model.
std::shared_ptr<AudioDeviceEnumerator> realAudioDeviceEnumerator();

// The parent of the device node `instanceId` ("SWD\MMDEVAPI\" + an endpoint id) when
// `enumerator` is a sound server's (see 8); nothing when it is not.
std::optional<hresult> soundServerDeviceNodeParent(const AudioDeviceEnumerator& enumerator,
                                                   std::u16string_view instanceId, std::u16string& parent);

// A connection of its own to the server named by the environment (PULSE_SERVER or the user's
// runtime folder), for tests; null when none answers within `timeout`.
std::shared_ptr<AudioDeviceEnumerator> connectPulseAudio(std::chrono::milliseconds timeout);

// Makes the process's enumerator `enumerator` (a real server's, from `connectPulseAudio`) for its
// lifetime, over the model and a `ScopedAudioSystem`: a test of the real capture path in a
// process whose other tests keep the model.
class ScopedSoundServer {
 public:
  explicit ScopedSoundServer(std::shared_ptr<AudioDeviceEnumerator> enumerator);
  ~ScopedSoundServer();
  ScopedSoundServer(const ScopedSoundServer&) = delete;
  ScopedSoundServer& operator=(const ScopedSoundServer&) = delete;

 private:
  std::shared_ptr<AudioDeviceEnumerator> previous_;
};

// The enumerator a `ScopedSoundServer` installed, or null.
std::shared_ptr<AudioDeviceEnumerator> scopedSoundServer();

// The sound engine over the server for stored recordings (AudioPlayback.h), in place of the
// engine library: a source voice is a playback stream to the mastering voice's sink (the
// server's default for an empty id), in 16-bit PCM. The installed server's, else the process's
// (not while `modelInstalled`); null when neither exists.
std::shared_ptr<PlaybackLibrary> realPlaybackLibrary(bool modelInstalled);

}  // namespace murmurquill::platform::audio
