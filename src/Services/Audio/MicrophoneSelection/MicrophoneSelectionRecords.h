#pragma once
// What the microphone selection publishes and the commands users act on it with.
//
// Microphones are named by a provider id and a source id (UTF-8). The only provider is
// "windows"; the sources "built-in" and "default-input" are policies, every other source id is
// a capture endpoint id. Each microphone shown carries an option id: "microphone-policy:" or
// "microphone-endpoint:" followed by the source id byte for byte.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Services/Foundation/Threading/ObserverConnection.h"

namespace murmurquill {

inline constexpr std::string_view windowsMicrophoneProvider = "windows";
inline constexpr std::string_view builtInMicrophoneSource = "built-in";
inline constexpr std::string_view defaultInputMicrophoneSource = "default-input";

bool isPolicyMicrophoneSource(std::string_view sourceId) noexcept;
std::string microphoneOptionId(std::string_view sourceId);

struct MicrophoneOption {
  std::string id;
  std::string providerId;
  std::string sourceId;
  std::u16string displayName;  // the stored name, else the device's; empty for a policy unless stored
  bool isAvailable = false;
  bool isBuiltIn = false;
  bool isDefaultInput = false;
  bool isSelected = false;   // the source last handed to the capture side
  bool isRemovable = false;  // an endpoint source that is not available
  friend bool operator==(const MicrophoneOption&, const MicrophoneOption&) = default;
};

struct MicrophonePrompt {
  std::string optionId;
  std::u16string displayName;
  friend bool operator==(const MicrophonePrompt&, const MicrophonePrompt&) = default;
};

enum class MicrophoneNoticeKind : std::int32_t { switched = 0, keeping = 1, bluetoothWarning = 2 };

struct MicrophoneNotice {
  std::uint64_t id = 0;
  MicrophoneNoticeKind kind = MicrophoneNoticeKind::switched;
  std::u16string displayName;
  bool isBuiltIn = false;
  std::string endpointId;  // empty for `keeping`
  friend bool operator==(const MicrophoneNotice&, const MicrophoneNotice&) = default;
};

struct MicrophoneSelectionState {
  std::uint64_t revision = 0;  // raised by one with each notification of the observers
  std::vector<MicrophoneOption> options;
  std::optional<MicrophonePrompt> prompt;
  std::u16string activeDisplayName;
  bool activeIsBuiltIn = false;
  std::string activeEndpointId;
  std::optional<MicrophoneNotice> notice;
  std::u16string defaultInputDisplayName;
  friend bool operator==(const MicrophoneSelectionState&, const MicrophoneSelectionState&) = default;
};

class IMicrophoneSelectionObserver {
 public:
  virtual ~IMicrophoneSelectionObserver() = default;
  virtual void onMicrophoneSelectionChanged(const MicrophoneSelectionState& state) = 0;
};

class IMicrophoneSelectionSource {
 public:
  virtual ~IMicrophoneSelectionSource() = default;
  virtual MicrophoneSelectionState state() const = 0;
  virtual ObserverConnection addObserver(std::weak_ptr<IMicrophoneSelectionObserver> observer) = 0;
};

// Misuse throws std::invalid_argument with "Unknown microphone option", "Unknown microphone
// priority entry" or "Unavailable microphone option"; stale requests are ignored.
class IMicrophoneSelectionCommands {
 public:
  virtual ~IMicrophoneSelectionCommands() = default;
  virtual void moveOption(std::string_view optionId, std::int32_t step) = 0;
  virtual void selectOption(std::string_view optionId) = 0;
  virtual void removeOption(std::string_view optionId) = 0;
  virtual void answerNewMicrophonePrompt(std::string_view optionId, std::uint64_t expectedRevision,
                                         bool useNewMicrophone) = 0;
  virtual void dismissNotice(std::uint64_t noticeId) = 0;
  virtual void dismissBluetoothWarning(std::uint64_t noticeId) = 0;
};

class IMicrophoneSelectionService : public IMicrophoneSelectionSource, public IMicrophoneSelectionCommands {};

}  // namespace murmurquill
