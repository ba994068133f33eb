#pragma once
// The narrow views the dictation controller takes of services that have no interface of their
// own elsewhere yet: the personal dictionary, network connectivity and the presence of input
// devices (tone shaping goes through the backend client's `IToneDataSession`, growth facts to the
// growth area's `IGrowthEventSink`). Each is held by pointer or reference and may be absent.
//
// Threads: every operation may be called from the controller's executor; observers are called on
// the notifying service's thread and must re-post.

#include <cstdint>
#include <memory>
#include <string>

#include "Services/Backend/ToneDataSession.h"
#include "Services/Foundation/Threading/ObserverConnection.h"

namespace murmurquill {

// Declared here only: Services/Growth/Records/GrowthRecords.h is included by the controller's own
// sources, not by everything that includes the controller.
class IGrowthEventSink;

class IDictionaryDataSession {
 public:
  virtual ~IDictionaryDataSession() = default;
  // The text with the personal dictionary's replacements applied; the text unchanged when none
  // applies. Takes only the dictionary's own lock and never calls back.
  virtual std::string applyTerms(const std::string& text) = 0;
};

class INetworkConnectivityObserver {
 public:
  virtual ~INetworkConnectivityObserver() = default;
  virtual void onNetworkConnectivityChanged(bool connected) = 0;
};

class INetworkConnectivityService {
 public:
  virtual ~INetworkConnectivityService() = default;
  // True also when the query fails.
  virtual bool isConnected() = 0;
  virtual ObserverConnection addObserver(std::shared_ptr<INetworkConnectivityObserver> observer) = 0;
};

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

}  // namespace murmurquill
