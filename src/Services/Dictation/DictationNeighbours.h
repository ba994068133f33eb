#pragma once
// The narrow views the dictation controller takes of services that have no interface of their
// own elsewhere yet: tone shaping, the personal dictionary, network connectivity, growth facts
// and the presence of input devices. Each is held by pointer or reference and may be absent.
//
// Threads: every operation may be called from the controller's executor; observers are called on
// the notifying service's thread and must re-post.

#include <cstdint>
#include <memory>
#include <string>

#include "Services/Foundation/Threading/ObserverConnection.h"

namespace murmurquill {

// One change of the tone selection the controller reports: kind 1 names an application the user
// dictated into.
struct ToneChange {
  std::int32_t kind = 0;
  std::string appKey;
  std::string appName;  // UTF-8
  std::string toneId;
  std::string toneName;
};

struct ToneSelection {
  std::string toneId;  // "default" for the default tone; empty when none is selected
  std::string toneName;
};

class IToneDataSession {
 public:
  virtual ~IToneDataSession() = default;
  // Whether the target's application key and field text may be used for tone shaping.
  virtual bool isToneSessionAvailable() = 0;
  virtual void submitToneChange(ToneChange change) = 0;
  virtual ToneSelection toneForApp(const std::string& appKey) = 0;
};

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

enum class GrowthFactKind : std::int32_t {
  realDictation = 0,
  realEdit = 1,
  dictionaryApplied = 4,
};

struct GrowthFact {
  std::string accountId;
  std::string serviceEnvironment;
  std::string operationId;
  GrowthFactKind kind = GrowthFactKind::realDictation;
  std::int32_t variant = 0;
  std::int64_t occurredAtMs = 0;
};

class IGrowthEventSink {
 public:
  virtual ~IGrowthEventSink() = default;
  // False when the fact could not be stored.
  virtual bool recordFact(GrowthFact fact) = 0;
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
