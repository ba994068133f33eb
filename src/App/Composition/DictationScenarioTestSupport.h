#pragma once
// The scripted machine a whole dictation runs on, for the end-to-end tests and the demo: a wired
// network that is up, a default microphone that plays a spoken phrase once capture began, and the
// length of the recording the dictation kept.

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "Services/Audio/Recordings/RecordingFileFormat.h"
#include "platform/audio/AudioDevices.h"
#include "platform/winmsg/NetworkStatus.h"

namespace murmurquill::testing {

// One Ethernet profile with internet access whose interface is up; `interfaceUp` scripts it.
inline std::vector<platform::winmsg::ConnectionProfile> wiredNetworkProfiles() {
  return {platform::winmsg::ConnectionProfile{"wired", platform::winmsg::NetworkAdapter{6, "{wired}"},
                                              platform::winmsg::NetworkConnectivityLevel::internetAccess}};
}
inline std::vector<platform::winmsg::ScriptedNetworkInterface> wiredNetworkInterface(bool up) {
  return {platform::winmsg::ScriptedNetworkInterface{"{wired}", 1, platform::winmsg::InterfaceRow{true, up}}};
}

// A 48 kHz stereo float microphone, the default for every role, playing `spoken` after 0.3 s of
// silence.
inline void addSpeakingMicrophone(platform::audio::AudioSystem& system, std::u16string id,
                                  platform::audio::AudioSignal spoken) {
  platform::audio::ScriptedEndpointDescription microphone;
  microphone.id = id;
  microphone.name = u"Microphone";
  microphone.mixFormat = platform::audio::makeWaveFormat(48000, 2, 32, true, true);
  microphone.signal = [signal = std::move(spoken)](double t) { return t < 0.3 ? 0.0 : signal(t - 0.3); };
  system.addEndpoint(microphone);
  for (auto role : {platform::audio::AudioRole::console, platform::audio::AudioRole::multimedia,
                    platform::audio::AudioRole::communications}) {
    system.setDefault(platform::audio::AudioDataFlow::capture, role, id);
  }
}

// The length of a committed recording in milliseconds; nothing when the file is no recording a
// reader would accept.
inline std::optional<double> recordingDurationMs(const std::filesystem::path& path) {
  std::array<std::uint8_t, recordingHeaderSize> header{};
  std::ifstream in(path, std::ios::binary);
  if (!in.read(reinterpret_cast<char*>(header.data()), header.size())) return std::nullopt;
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error || checkRecordingFileHeader(header, size) != RecordingHeaderFault::none) return std::nullopt;
  return static_cast<double>(size - recordingHeaderSize) / 32.0;  // 16 kHz, 16-bit mono
}

}  // namespace murmurquill::testing
