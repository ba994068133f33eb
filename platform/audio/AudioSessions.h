#pragma once
// The audio sessions of a playback endpoint, in the shape the output mute expects of them: a
// session manager per endpoint, an enumerator of its sessions, per session a control with the
// owning process and an instance identifier, a simple volume with a mute flag, and session
// notifications.
//
// Contract:
//  1. Every call answers an HRESULT. Calls on a session whose process has ended answer
//     AUDCLNT_E_DEVICE_INVALIDATED; such a session is no longer enumerated.
//  2. `setMute` and a change the session's own application (or the user) makes both reach every
//     registered notification sink through `onSimpleVolumeChanged`, with the new mute flag.
//  3. Notifications arrive on a notification thread of the audio system, never on the caller's
//     thread and never under the system's lock; sinks must only record what they are told.
//  4. Objects are thread-safe and may outlive their endpoint and session.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/core/Errors.h"

namespace murmurquill::platform::audio {

enum class AudioSessionState : std::int32_t { inactive = 0, active = 1, expired = 2 };

// What a session tells its registered sinks. Only the volume change carries what callers use;
// the others exist so a sink has their slots.
class IAudioSessionEvents {
 public:
  virtual ~IAudioSessionEvents() = default;
  virtual void onDisplayNameChanged(std::u16string_view) {}
  virtual void onSimpleVolumeChanged(float volume, bool muted) = 0;
  virtual void onStateChanged(AudioSessionState) {}
  virtual void onSessionDisconnected() {}
};

class SimpleAudioVolume {
 public:
  virtual ~SimpleAudioVolume() = default;
  virtual hresult getMute(bool& muted) = 0;
  virtual hresult setMute(bool muted) = 0;
  virtual hresult getMasterVolume(float& level) = 0;
};

class AudioSessionControl {
 public:
  virtual ~AudioSessionControl() = default;
  virtual hresult getProcessId(std::uint32_t& processId) = 0;
  // Unique per session and stable for its life; names the endpoint and the process.
  virtual hresult getSessionInstanceIdentifier(std::u16string& identifier) = 0;
  virtual hresult getState(AudioSessionState& state) = 0;
  virtual hresult querySimpleVolume(std::shared_ptr<SimpleAudioVolume>& volume) = 0;
  virtual hresult registerAudioSessionNotification(std::shared_ptr<IAudioSessionEvents> sink) = 0;
  virtual hresult unregisterAudioSessionNotification(const std::shared_ptr<IAudioSessionEvents>& sink) = 0;
};

class AudioSessionEnumerator {
 public:
  virtual ~AudioSessionEnumerator() = default;
  virtual hresult getCount(std::int32_t& count) = 0;
  virtual hresult getSession(std::int32_t index, std::shared_ptr<AudioSessionControl>& session) = 0;
};

class AudioSessionManager {
 public:
  virtual ~AudioSessionManager() = default;
  // The sessions that exist now (a snapshot).
  virtual hresult getSessionEnumerator(std::shared_ptr<AudioSessionEnumerator>& enumerator) = 0;
};

// ---- Test control ----

// Calls of a session that a test can make fail.
enum class AudioSessionCall : std::int32_t {
  getProcessId,
  getInstanceIdentifier,
  getState,
  querySimpleVolume,
  getMute,
  setMute,
  registerNotification,
  unregisterNotification,
};

struct ScriptedSessionDescription {
  std::u16string instanceIdentifier;
  std::uint32_t processId = 0;
  bool muted = false;
  float volume = 1.0f;
};

class ScriptedAudioSession {
 public:
  virtual ~ScriptedAudioSession() = default;
  virtual std::u16string instanceIdentifier() const = 0;
  virtual bool muted() const = 0;
  // Waits until the session's mute flag is `muted`; false at the time-out.
  virtual bool waitForMute(bool muted, std::chrono::milliseconds timeout) const = 0;
  // The session's own application or the user changes the mute; sinks are told.
  virtual void setMuted(bool muted) = 0;
  // The process ends: the session leaves the enumeration and its calls fail.
  virtual void end() = 0;
  // Makes the next `count` calls of that kind fail with `result`; count < 0 = until cleared.
  virtual void failCall(AudioSessionCall call, hresult result, int count = 1) = 0;
  // Calls of `setMute` through the session interfaces (scripted changes are not counted).
  virtual int setMuteCalls() const = 0;
  virtual int registeredSinks() const = 0;
};

}  // namespace murmurquill::platform::audio
