#pragma once
// The application's one microphone capture service.
//
// Contract:
//  1. Every `start` with a callback ends in exactly one final notification, `onCapturedAudio` or
//     `onCaptureFailed`, preceded by at most one `onCaptureStarted` when the first packet with
//     audio arrives; then the callback is destroyed. A null callback drops the request.
//  2. One capture runs at a time. A start while another dictation records and is not stopping is
//     refused ("capture_busy"), unless it names that dictation as its previous one: then that
//     capture is cancelled and the new one follows. Starts queue on the capture executor.
//  3. `stop` keeps the packets still buffered by the device; `cancel` does not; a cancel
//     overrides a stop, never the reverse. Both end with the samples captured so far.
//  4. Chunks go to the request's sink as they are converted (16 kHz mono 16-bit); level samples
//     to the observers at most every 50 ms (the first at once); a confirmed recording is written
//     to the artifact store, from its start on, and committed when the capture ends.
//  5. Callbacks, chunks and levels arrive on the capture thread (refusals on the capture
//     executor); the service holds no lock while calling out.
//  6. Destruction asks every queued and running capture to stop, delivers their final
//     notifications and joins every thread, and restores any output it muted.
//  7. With output muting, a dictation that asked for it at its start mutes other applications
//     from the moment its audio client runs until it ends, or until the next queued dictation
//     that asks for it too takes the muting over.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Services/Audio/AudioCaptureInterfaces.h"
#include "Services/Audio/CaptureEndpointResolution.h"
#include "Services/Audio/RecordingOutputMuteControl.h"

namespace murmurquill {

class IAudioCaptureInterlock;
class IRecordingArtifactStore;

// Whether a dictation that starts now mutes other applications' output ("audio.muteWhileDictating").
// Asked once per start request, on the caller's thread; it must not throw.
using MuteWhileDictatingSource = std::function<bool()>;

// How the service mutes other applications' output while a dictation records.
struct AudioCaptureOutputMuting {
  // Empty: there is no output muting at all. Given: the service creates its output mute.
  MuteWhileDictatingSource muteWhileDictating;
  // Where the mute keeps the list of sessions it muted (in the account's folder), so a process
  // that ends while others are muted restores them at its next start. Empty: not kept.
  std::filesystem::path stateFile;
  // Used instead of the mute the service would create (a test's recorder).
  std::unique_ptr<IRecordingOutputMute> mute;
};

class WasapiAudioCapture final : public IAudioCaptureService {
 public:
  // `store` may be null (nothing is written); `interlock` may be empty. Throws std::system_error
  // when a thread cannot start.
  WasapiAudioCapture(IRecordingArtifactStore* store, std::shared_ptr<IAudioCaptureInterlock> interlock,
                     AudioCaptureOutputMuting muting = {});
  ~WasapiAudioCapture() override;
  WasapiAudioCapture(const WasapiAudioCapture&) = delete;
  WasapiAudioCapture& operator=(const WasapiAudioCapture&) = delete;

  ObserverConnection addObserver(std::weak_ptr<IAudioLevelObserver> observer) override;
  void start(AudioCaptureRequest request, std::unique_ptr<IAudioCaptureCallback> callback) override;
  void confirmCapture(SessionId sessionId) override;
  void stop(SessionId sessionId) override;
  void cancel(SessionId sessionId) override;

  // The device later starts will use (empty = the default, `builtInMicrophoneDeviceId`, or an
  // endpoint id); a wired endpoint gets a client prepared ahead of the next start.
  void setPreferredDevice(std::string deviceId);
  // The active capture endpoints; empty on failure.
  std::vector<AudioInputDevice> enumerateCaptureEndpoints() const;

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
  std::shared_ptr<IAudioCaptureInterlock> interlock_;
  MuteWhileDictatingSource muteWhileDictating_;
};

}  // namespace murmurquill
