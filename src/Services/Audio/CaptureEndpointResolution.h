#pragma once
// From the choice of microphone to one capture endpoint: listing the active capture endpoints,
// the built-in test, the bus classification, the resolution of a capture device id (empty =
// the default communications endpoint, `builtInMicrophoneDeviceId`, or an endpoint id) and the
// microphone privacy state. Stateless; runs on whatever thread calls it.
//
// Resolution contract (the capture engine relies on it):
//  1. It returns the HRESULT of the step that failed and leaves the out-slot empty, except that
//     an empty id with no default but exactly one active endpoint resolves to that endpoint.
//  2. 0x80070490 means: no default, and not exactly one active endpoint (or an unknown id).
//  3. With a failure record given, the stages of the outcome table are written into it; the
//     record is never read otherwise.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Services/Audio/AudioCaptureRecords.h"
#include "platform/audio/AudioDevices.h"

namespace murmurquill {

struct AudioInputDevice {
  std::string id;       // UTF-8 endpoint id
  std::u16string name;  // friendly name, often a person's: never into diagnostic lines or crash reports
  bool isDefault = false;
  bool isBuiltIn = false;
  bool isAvailable = true;
  std::uint64_t channelCount = 0;
  bool isBluetooth = false;
  bool isWired = false;
  friend bool operator==(const AudioInputDevice&, const AudioInputDevice&) = default;
};

enum class EndpointBusKind : std::int32_t { unknown = 0, bluetooth = 1, wired = 2 };

// The active capture endpoints in collection order; empty on any failure of the enumerator.
std::vector<AudioInputDevice> listActiveCaptureEndpoints(platform::audio::AudioDeviceEnumerator& enumerator);
// Creates its own enumerator and lists; empty when none can be created.
std::vector<AudioInputDevice> enumerateCaptureEndpoints();

// One opened endpoint as recorded: `channelCount` from the client's mix format, `isDefault`,
// `isBluetooth` and `isWired` false.
AudioInputDevice describeCaptureEndpoint(platform::audio::AudioDevice& device, platform::audio::AudioClient* client);

// True only for a jack sub-type naming a microphone array (plain or processing).
bool isBuiltInMicrophone(const platform::audio::AudioPropertyStore& store);

EndpointBusKind classifyEndpointBus(platform::audio::AudioDevice& device);
// The walk up the device tree from one device instance id (at most 32 levels).
EndpointBusKind classifyDeviceInstancePath(std::u16string_view instanceId);

// See the contract above. `failure` null = no recording.
platform::hresult resolveCaptureEndpoint(StageFailure* failure, std::shared_ptr<platform::audio::AudioDevice>& device,
                                         std::string deviceId);

// "allowed", "denied_by_user", "denied_by_system", "unspecified" or "query_unavailable".
const char* microphoneAccessState() noexcept;

// UTF-16 to UTF-8 with unpaired surrogates as U+FFFD.
std::string endpointIdToUtf8(std::u16string_view id);

// Writes a failed stage into a failure record: the first slot once (with the current mode), the
// last slot every time.
void recordFailedStage(StageFailure& failure, const char* stage, platform::hresult result, bool hasResult = true);

}  // namespace murmurquill
