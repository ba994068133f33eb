#pragma once
// The narrow views the dictation controller takes of services that have no interface of their
// own elsewhere yet: the presence of input devices (the personal dictionary is the dictionary
// area's `IDictionaryDataSession`, of which the controller calls only `applyTerms` (network
// connectivity is the system area's `INetworkConnectivityService`; tone shaping goes through the backend client's
// `IToneDataSession`, growth facts to the growth area's `IGrowthEventSink`). Each is held by pointer or reference and
// may be absent.
//
// Threads: every operation may be called from the controller's executor; observers are called on
// the notifying service's thread and must re-post.

#include <cstdint>
#include <memory>
#include <string>

#include "Services/Backend/ToneDataSession.h"
#include "Services/Dictionary/DictionarySessionInterface.h"
#include "Services/Foundation/Threading/ObserverConnection.h"
#include "Services/System/NetworkConnectivity.h"

namespace murmurquill {

// Declared here only: Services/Growth/Records/GrowthRecords.h is included by the controller's own
// sources, not by everything that includes the controller.
class IGrowthEventSink;

// What the controller needs of the input-device catalogue: whether it has enumerated and whether
// any device is present.
struct AudioInputDevicePresence {
  std::uint64_t revision = 0;  // 0 until the first enumeration finished
  bool anyPresent = false;
};

class IAudioInputDevicePresence {
 public:
  virtual ~IAudioInputDevicePresence() = default;
  virtual AudioInputDevicePresence devicePresence() = 0;
};

// The catalogue enumerated and found no microphone. A catalogue not yet enumerated, or none at
// all, misses none: the capture itself finds out.
inline bool microphoneMissing(IAudioInputDevicePresence* devices) {
  if (!devices) return false;
  const AudioInputDevicePresence presence = devices->devicePresence();
  return presence.revision != 0 && !presence.anyPresent;
}

}  // namespace murmurquill
