/*
 * Finds the microphone endpoint a capture should open and describes the active ones by name, bus
 * and built-in status. resolveCaptureEndpoint takes the default endpoint for an empty id, looks up
 * a built-in microphone for the reserved id, and otherwise opens the id it was given. Bus
 * detection climbs the device tree from an endpoint towards its root. Listing leaves out endpoints
 * it cannot read, while resolving returns the error and notes the failed stage in the caller's
 * StageFailure, if there is one.
 */
#include "Services/Audio/CaptureEndpointResolution.h"

#include <array>

#include "platform/core/Utf.h"

namespace murmurquill {

namespace hr = platform::hr;
using platform::hresult;

namespace {

// Put before an endpoint id, this gives the device instance path where the second walk in
// classifyEndpointBus starts.
constexpr std::u16string_view softwareDevicePrefix = u"SWD\\MMDEVAPI\\";
// Bounds the climb even if parent links form a loop longer than a node naming itself.
constexpr std::size_t maxWalkLevels = 32;

char16_t asciiUpper(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

// Only a is folded, so b must already be upper case: \"usb\" passed as b would match nothing.
bool equalsIgnoringAsciiCase(std::u16string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiUpper(a[i]) != static_cast<char16_t>(b[i])) return false;
  }
  return true;
}

// The whole prefix must match, so each Bluetooth enumerator name needs its own entry; BTH does not
// cover BTHENUM.
bool isBluetoothPrefix(std::u16string_view prefix) {
  for (std::string_view p : {"BTH", "BTHENUM", "BTHHFENUM", "BTHLE", "BTHLEDEVICE"}) {
    if (equalsIgnoringAsciiCase(prefix, p)) return true;
  }
  return false;
}

// Wired here means a known bus other than Bluetooth, so internal buses such as PCI and HDAUDIO
// count as well as USB.
bool isWiredPrefix(std::u16string_view prefix) {
  for (std::string_view p : {"SOUNDWIRE", "INTELAUDIO", "HDAUDIO", "USB", "PCI", "ACPI"}) {
    if (equalsIgnoringAsciiCase(prefix, p)) return true;
  }
  return false;
}

// A failed query and a node without a parent both give an empty id, which ends the climb.
std::u16string parentDeviceInstanceId(std::u16string_view id) {
  std::u16string parent;
  if (platform::failed(platform::audio::queryDeviceNodeParent(id, parent)) || parent.empty()) return {};
  return parent;
}

// A failed read and a value that is not a string both come back empty, so callers cannot tell them
// apart.
std::u16string readStringProperty(const platform::audio::AudioPropertyStore& store,
                                  const platform::audio::PropertyKey& key) {
  platform::audio::PropertyValue value;
  if (platform::failed(store.getValue(key, value))) return {};
  if (const auto* text = std::get_if<std::u16string>(&value)) return *text;
  return {};
}

}  // namespace

// The first failure is kept and the last is overwritten each time, so a fallback that also fails
// does not hide the original cause. For example, audio_default_endpoint stays first while
// no_active_input becomes last. The flags tell a stage without a result from a result of 0.
void recordFailedStage(StageFailure& failure, const char* stage, hresult result, bool hasResult) {
  if (!failure.firstStage) {
    failure.firstStage = stage;
    failure.firstHresult = hasResult ? result : 0;
    failure.hasFirstHresult = hasResult;
    failure.firstMode = failure.mode;
  }
  failure.lastStage = stage;
  failure.lastHresult = hasResult ? result : 0;
  failure.hasLastHresult = hasResult;
}

// Unpaired surrogates have no UTF-8 form and become U+FFFD, so an id changed this way no longer
// converts back to the original. A failed conversion gives an empty string.
std::string endpointIdToUtf8(std::u16string_view id) {
  std::u16string cleaned(id);
  for (std::size_t i = 0; i < cleaned.size(); ++i) {
    const char16_t c = cleaned[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < cleaned.size() && cleaned[i + 1] >= 0xDC00 && cleaned[i + 1] <= 0xDFFF) {
      // Skips the low half of a valid pair, which the next pass would otherwise take for a lone
      // surrogate.
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      cleaned[i] = 0xFFFD;
    }
  }
  auto narrow = platform::utf16ToUtf8(cleaned);
  return narrow ? std::move(*narrow) : std::string();
}

// A missing or non-string jack subtype counts as not built in. Otherwise one of two microphone
// array class ids must match.
bool isBuiltInMicrophone(const platform::audio::AudioPropertyStore& store) {
  platform::audio::PropertyValue value;
  if (platform::failed(store.getValue(platform::audio::propertyKeys::jackSubType, value))) return false;
  const auto* text = std::get_if<std::u16string>(&value);
  if (!text) return false;
  // A class id compares without regard to the case of its hexadecimal digits.
  auto same = [](std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (asciiUpper(a[i]) != asciiUpper(b[i])) return false;
    }
    return true;
  };
  return same(*text, platform::audio::nodeTypeMicrophoneArray) ||
         same(*text, platform::audio::nodeTypeProcessingMicrophoneArray);
}

// Bluetooth ends the climb at once, but a wired match is only remembered, because a Bluetooth node
// may still follow higher up. A chain of USB, PCI, ACPI and the root therefore gives wired. If no
// known prefix and no root turns up before the climb stops, the result is unknown.
EndpointBusKind classifyDeviceInstancePath(std::u16string_view start) {
  EndpointBusKind kind = EndpointBusKind::unknown;
  std::u16string current(start);
  for (std::size_t level = 0; level < maxWalkLevels && !current.empty(); ++level) {
    // Without a backslash, find returns npos and the whole id is the prefix. The view points into
    // current, so it must not be used after current is replaced.
    const std::u16string_view prefix = std::u16string_view(current).substr(0, current.find(u'\\'));
    if (isBluetoothPrefix(prefix)) return EndpointBusKind::bluetooth;
    if (isWiredPrefix(prefix)) {
      kind = EndpointBusKind::wired;
    } else if (equalsIgnoringAsciiCase(current, "HTREE\\ROOT\\0")) {
      kind = EndpointBusKind::wired;
    }
    std::u16string parent = parentDeviceInstanceId(current);
    // A node that names itself as parent would otherwise repeat until the level limit.
    if (parent.empty() || parent == current) break;
    current = std::move(parent);
  }
  return kind;
}

// Tries two starting points: the parent named in the property store, then the endpoint's own
// software device path. Bluetooth from the first is final. A wired or unknown first answer gives
// way to a known second one, and stands if the second is unknown.
EndpointBusKind classifyEndpointBus(platform::audio::AudioDevice& device) {
  EndpointBusKind first = EndpointBusKind::unknown;
  std::shared_ptr<platform::audio::AudioPropertyStore> store;
  if (platform::succeeded(device.openPropertyStore(store)) && store) {
    first = classifyDeviceInstancePath(readStringProperty(*store, platform::audio::propertyKeys::deviceParent));
    if (first == EndpointBusKind::bluetooth) return first;
  }
  std::u16string id;
  if (platform::succeeded(device.getId(id))) {
    std::u16string path(softwareDevicePrefix);
    path += id;
    const EndpointBusKind second = classifyDeviceInstancePath(path);
    if (second != EndpointBusKind::unknown) return second;
  }
  return first;
}

std::vector<AudioInputDevice> listActiveCaptureEndpoints(platform::audio::AudioDeviceEnumerator& enumerator) {
  std::u16string defaultId;
  {
    // Failing to find the default endpoint does not stop the listing; it only leaves isDefault
    // false on the records.
    std::shared_ptr<platform::audio::AudioDevice> device;
    if (platform::succeeded(enumerator.getDefaultAudioEndpoint(platform::audio::AudioDataFlow::capture,
                                                               platform::audio::AudioRole::communications, device)) &&
        device && platform::failed(device->getId(defaultId))) {
      defaultId.clear();
    }
  }
  std::shared_ptr<platform::audio::AudioDeviceCollection> collection;
  if (platform::failed(enumerator.enumAudioEndpoints(platform::audio::AudioDataFlow::capture,
                                                     platform::audio::audioDeviceState::active, collection)) ||
      !collection) {
    return {};
  }
  std::uint32_t count = 0;
  if (platform::failed(collection->getCount(count))) count = 0;
  std::vector<AudioInputDevice> devices;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::shared_ptr<platform::audio::AudioDevice> device;
    std::u16string id;
    std::shared_ptr<platform::audio::AudioPropertyStore> store;
    // One unreadable endpoint is skipped so that the others are still listed.
    if (platform::failed(collection->item(i, device)) || !device || platform::failed(device->getId(id)) ||
        platform::failed(device->openPropertyStore(store)) || !store) {
      continue;
    }
    platform::audio::PropertyValue name;
    if (platform::failed(store->getValue(platform::audio::propertyKeys::friendlyName, name))) continue;
    AudioInputDevice record;
    // A name that reads successfully but is not a string leaves the record in the list with its
    // name unset.
    if (const auto* text = std::get_if<std::u16string>(&name)) record.name = *text;
    record.isBuiltIn = isBuiltInMicrophone(*store);
    const EndpointBusKind bus = classifyEndpointBus(*device);
    record.id = endpointIdToUtf8(id);
    // Compared in UTF-16, before the UTF-8 conversion can merge different ids. The empty check
    // keeps an unknown default from matching.
    record.isDefault = !defaultId.empty() && id == defaultId;
    record.isAvailable = true;
    record.isBluetooth = bus == EndpointBusKind::bluetooth;
    record.isWired = bus == EndpointBusKind::wired;
    devices.push_back(std::move(record));
  }
  return devices;
}

// An empty list can mean failure as well as no active microphones.
std::vector<AudioInputDevice> enumerateCaptureEndpoints() {
  std::shared_ptr<platform::audio::AudioDeviceEnumerator> enumerator;
  if (platform::failed(platform::audio::createAudioDeviceEnumerator(enumerator)) || !enumerator) return {};
  return listActiveCaptureEndpoints(*enumerator);
}

// Fills in what can be read and leaves the rest at its defaults, so the record comes back even if
// each query fails. client may be null, which leaves channelCount unset. Bus kind and default
// status are not looked up here.
AudioInputDevice describeCaptureEndpoint(platform::audio::AudioDevice& device, platform::audio::AudioClient* client) {
  AudioInputDevice record;
  std::u16string id;
  if (platform::succeeded(device.getId(id))) record.id = endpointIdToUtf8(id);
  std::shared_ptr<platform::audio::AudioPropertyStore> store;
  if (platform::succeeded(device.openPropertyStore(store)) && store) {
    record.name = readStringProperty(*store, platform::audio::propertyKeys::friendlyName);
    record.isBuiltIn = isBuiltInMicrophone(*store);
  }
  platform::audio::WaveFormat mix;
  if (client && platform::succeeded(client->getMixFormat(mix))) record.channelCount = mix.channels;
  record.isAvailable = true;
  return record;
}

// deviceId is taken by value because the reserved built-in id is replaced below by a real one.
// failure may be null.
hresult resolveCaptureEndpoint(StageFailure* failure, std::shared_ptr<platform::audio::AudioDevice>& device,
                               std::string deviceId) {
  auto fail = [&](const char* stage, hresult result) {
    if (failure) recordFailedStage(*failure, stage, result);
  };
  // Drops an endpoint from an earlier call before the first step that can fail.
  device.reset();
  std::shared_ptr<platform::audio::AudioDeviceEnumerator> enumerator;
  if (const hresult result = platform::audio::createAudioDeviceEnumerator(enumerator); platform::failed(result)) {
    fail("device_enumerator", result);
    return result;
  }

  if (deviceId.empty()) {
    const hresult result = enumerator->getDefaultAudioEndpoint(platform::audio::AudioDataFlow::capture,
                                                               platform::audio::AudioRole::communications, device);
    if (platform::succeeded(result)) return result;
    fail("audio_default_endpoint", result);
    // Only a missing default leads to the fallback; other errors go straight back to the caller.
    if (result != hr::notFound) return result;
    std::shared_ptr<platform::audio::AudioDeviceCollection> collection;
    if (const hresult listed = enumerator->enumAudioEndpoints(platform::audio::AudioDataFlow::capture,
                                                              platform::audio::audioDeviceState::active, collection);
        platform::failed(listed)) {
      fail("enumerate_active", listed);
      return listed;
    }
    std::uint32_t count = 0;
    if (const hresult counted = collection->getCount(count); platform::failed(counted)) {
      fail("count_active", counted);
      return counted;
    }
    // A sole active input is an unambiguous substitute. With two or more, the call returns
    // notFound instead of picking one. When the substitute works, the call succeeds although
    // failure still holds audio_default_endpoint.
    if (count == 1) {
      const hresult taken = collection->item(0, device);
      if (platform::failed(taken)) {
        device.reset();
        fail("sole_active_input", taken);
      }
      return taken;
    }
    fail(count == 0 ? "no_active_input" : "ambiguous_active_input", hr::notFound);
    return hr::notFound;
  }

  const char* stage = "specified_endpoint";
  if (deviceId == builtInMicrophoneDeviceId) {
    const AudioInputDevice* builtIn = nullptr;
    const std::vector<AudioInputDevice> active = listActiveCaptureEndpoints(*enumerator);
    // The first built-in entry in listing order wins. builtIn points into active, so its id must
    // be copied before that list goes out of scope.
    for (const auto& candidate : active) {
      if (candidate.isBuiltIn) {
        builtIn = &candidate;
        break;
      }
    }
    // Without a built-in microphone the default endpoint is used, but a failure here does not go
    // on to the sole-input fallback.
    if (!builtIn) {
      const hresult result = enumerator->getDefaultAudioEndpoint(platform::audio::AudioDataFlow::capture,
                                                                 platform::audio::AudioRole::communications, device);
      if (platform::failed(result)) {
        device.reset();
        fail("builtin_default", result);
      }
      return result;
    }
    deviceId = builtIn->id;
    // A separate stage name shows whether the failed id came from the caller or from the built-in
    // lookup.
    stage = "builtin_endpoint";
  }

  // An id that is empty or not UTF-8 names no endpoint.
  const std::optional<std::u16string> wide = platform::utf8ToUtf16(deviceId);
  // An empty argument has already taken the default path, so an empty id here can come from a
  // built-in record whose id did not convert.
  if (!wide || wide->empty()) {
    fail("invalid_endpoint_id", hr::invalidArg);
    return hr::invalidArg;
  }
  const hresult result = enumerator->getDevice(*wide, device);
  if (platform::failed(result)) {
    device.reset();
    fail(stage, result);
  }
  return result;
}

// Returns string literals, so the caller has nothing to free. Exceptions are caught because one
// leaving a noexcept function would end the process.
const char* microphoneAccessState() noexcept {
  try {
    platform::audio::MicrophoneAccessStatus status{};
    if (platform::failed(platform::audio::queryMicrophoneAccess(status))) return "query_unavailable";
    switch (status) {
      case platform::audio::MicrophoneAccessStatus::allowed:
        return "allowed";
      case platform::audio::MicrophoneAccessStatus::deniedByUser:
        return "denied_by_user";
      case platform::audio::MicrophoneAccessStatus::deniedBySystem:
        return "denied_by_system";
      // Covers status values without a name of their own here.
      default:
        return "unspecified";
    }
  } catch (...) {
    // The answer itself names the failure: it goes into the capture's diagnostics as it stands.
    return "query_unavailable";
  }
}

}  // namespace murmurquill
