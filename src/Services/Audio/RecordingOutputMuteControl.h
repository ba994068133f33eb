#pragma once
// What the capture service tells the muting of other applications' output while a dictation
// records. Every call only sets state and wakes the mute's own worker; none blocks on audio
// work, so the capture service may call them while holding its own lock (its lock comes first).

#include <optional>
#include <string>

#include "Services/Foundation/Text/Identifiers.h"

namespace murmurquill {

class IRecordingOutputMute {
 public:
  virtual ~IRecordingOutputMute() = default;
  // `mute` true: the session mutes other output, recording from `captureEndpointId` (UTF-8);
  // false: nobody mutes any more.
  virtual void setSession(SessionId sessionId, bool mute, std::string captureEndpointId) = 0;
  // The session ended: with `next`, the muting passes to that session; without, it ends. Only
  // acts when `ending` is the muting session.
  virtual void releaseSession(SessionId ending, std::optional<SessionId> next) = 0;
  // Ends a muting that was handed over to a session that will not record after all.
  virtual void clearSession(SessionId sessionId) = 0;
};

}  // namespace murmurquill
