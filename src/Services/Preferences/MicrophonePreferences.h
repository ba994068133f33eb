#pragma once
// "audio.microphone" (which microphone dictation records from) and "audio.microphonePriority"
// (the user's ordered list of known microphones). Stateless definitions; the lists keep the order
// they were given and are never sorted, merged or trimmed here.

#include "Services/Preferences/LocalPreferenceDefinition.h"

#include <vector>

namespace murmurquill {

inline constexpr std::string_view microphonePreferenceKey = "audio.microphone";
inline constexpr std::string_view microphonePriorityPreferenceKey = "audio.microphonePriority";

// Both identifiers are non-empty in a valid value. Default: "windows" / "default-input".
struct MicrophonePreference {
  std::string providerId;
  std::string sourceId;
  friend bool operator==(const MicrophonePreference&, const MicrophonePreference&) = default;
};

struct MicrophonePriorityEntry {
  std::string providerId;
  std::string sourceId;
  std::u16string displayName;  // may be empty
  bool prompted = false;
  bool bluetoothWarningDismissed = false;
  friend bool operator==(const MicrophonePriorityEntry&, const MicrophonePriorityEntry&) = default;
};

// Valid when every entry has both identifiers and no two entries name the same microphone
// (providerId, line feed, sourceId compared byte for byte).
struct MicrophonePriorityPreference {
  std::vector<MicrophonePriorityEntry> entries;
  bool hasUserOrder = false;
  bool hasUserSelection = false;
  friend bool operator==(const MicrophonePriorityPreference&, const MicrophonePriorityPreference&) = default;
};

class MicrophonePreferenceDefinition : public TypedPreferenceDefinition<MicrophonePreference> {
 public:
  MicrophonePreferenceDefinition();

 protected:
  MicrophonePreference typedDefault() const override;
  std::optional<MicrophonePreference> read(std::string_view stored) const override;
  std::optional<MicrophonePreference> validated(const MicrophonePreference& value) const override;
  std::string write(const MicrophonePreference& value) const override;
};

class MicrophonePriorityPreferenceDefinition : public TypedPreferenceDefinition<MicrophonePriorityPreference> {
 public:
  MicrophonePriorityPreferenceDefinition();

 protected:
  MicrophonePriorityPreference typedDefault() const override;
  std::optional<MicrophonePriorityPreference> read(std::string_view stored) const override;
  std::optional<MicrophonePriorityPreference> validated(const MicrophonePriorityPreference& value) const override;
  // displayName is written as UTF-8; an unpaired surrogate becomes U+FFFD.
  std::string write(const MicrophonePriorityPreference& value) const override;
};

}  // namespace murmurquill
