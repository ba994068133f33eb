/*
 * Exercises endpoint resolution, listing, bus classification, the privacy query and id conversion
 * against a scripted audio system instead of real devices. Each test that needs one builds an
 * EndpointFixture first, because the functions under test are handed no system and find the
 * scripted one through the fixture's scope. Resolution and bus classification are driven by tables
 * whose rows set up endpoints or device-tree edges and name the expected outcome. Failures are
 * scripted per system call, so a row can stop the resolution at one chosen step.
 */
#include "Services/Audio/CaptureEndpointResolution.h"

#include <gtest/gtest.h>

#include <functional>

namespace murmurquill {
namespace {

namespace hr = platform::hr;
using platform::audio::AudioSystem;

// Jack sub-type that makes an endpoint count as a built-in microphone; `add` sets it when
// `builtIn` is true.
constexpr std::u16string_view arrayJack = u"{DFF21BE5-F70F-11D0-B917-00A0C9223196}";

// Must outlive the calls under test, since they reach the scripted system while `scoped` exists.
// Endpoints join the collection in the order of the `add` calls, and several rows depend on that
// order.
class EndpointFixture {
 public:
  // Members are initialised in declaration order, so `system` has to stay declared before
  // `scoped`, which is built from it.
  EndpointFixture() : system(std::make_shared<AudioSystem>()), scoped(system) {}

  // Returns the scripted endpoint so that a test can still alter its properties or make its calls
  // fail after it has joined the system.
  std::shared_ptr<platform::audio::ScriptedAudioEndpoint> add(
      std::u16string id, bool builtIn = false, std::uint32_t state = platform::audio::audioDeviceState::active) {
    platform::audio::ScriptedEndpointDescription description;
    description.id = id;
    // The name is derived from the id, so a listing can be checked for having paired the right
    // name with the right endpoint.
    description.name = u"Name " + id;
    description.state = state;
    if (builtIn) description.jackSubType = std::u16string(arrayJack);
    return system->addEndpoint(std::move(description));
  }
  // Sets the default for the capture flow and the communications role, the pair that an empty
  // device id resolves through.
  void makeDefault(std::u16string id) {
    system->setDefault(platform::audio::AudioDataFlow::capture, platform::audio::AudioRole::communications,
                       std::move(id));
  }

  std::shared_ptr<AudioSystem> system;
  platform::audio::ScopedAudioSystem scoped;
};

// One row of the resolution table. The returned result and the recorded stages are separate
// expectations: a fallback may succeed and still leave the failed default lookup in the record.
struct ResolutionCase {
  std::string_view name;
  std::function<void(EndpointFixture&)> setUp;
  std::string requested;
  platform::hresult result;
  std::string resolvedId;  // empty: no device
  // Null in both stage fields means that nothing may have been recorded; `lastHresult` is then not
  // compared.
  const char* firstStage;
  const char* lastStage;
  platform::hresult lastHresult;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name; without it a
// failure would show the struct as raw bytes.
void PrintTo(const ResolutionCase& c, std::ostream* os) { *os << c.name; }

class AudioEndpointResolution : public ::testing::TestWithParam<ResolutionCase> {};

TEST_P(AudioEndpointResolution, ResolvesWithItsFallbacksAndRecordsItsStages) {
  const ResolutionCase& c = GetParam();
  EndpointFixture f;
  c.setUp(f);
  // A fresh record per row, so a stage found in it afterwards was written by this resolution.
  StageFailure record;
  std::shared_ptr<platform::audio::AudioDevice> device;
  EXPECT_EQ(resolveCaptureEndpoint(&record, device, c.requested), c.result);
  if (c.resolvedId.empty()) {
    EXPECT_EQ(device, nullptr);
  } else {
    // ASSERT rather than EXPECT, because the next steps dereference the pointer.
    ASSERT_NE(device, nullptr);
    std::u16string id;
    ASSERT_EQ(device->getId(id), hr::ok);
    EXPECT_EQ(endpointIdToUtf8(id), c.resolvedId);
  }
  // EXPECT_STREQ treats two null pointers as equal and null against a text as different, so the
  // rows without stages need no branch here.
  EXPECT_STREQ(record.firstStage, c.firstStage);
  EXPECT_STREQ(record.lastStage, c.lastStage);
  if (c.lastStage) {
    EXPECT_TRUE(record.hasLastHresult);
    EXPECT_EQ(record.lastHresult, c.lastHresult);
  }

  // Repeats the resolution without a record. A scripted failure therefore has to last beyond the
  // first call, and the failing rows pass -1 as its count.
  EXPECT_EQ(resolveCaptureEndpoint(nullptr, device, c.requested), c.result) << "recording changes no outcome";
}

// For a row that needs an empty system: no endpoints and no default.
const auto none = [](EndpointFixture&) {};

// The name of each row becomes part of the test name, so it must be unique within the table and a
// valid test-name suffix without spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    AudioTable, AudioEndpointResolution,
    ::testing::Values(
        ResolutionCase{"SystemDefault",
                       [](EndpointFixture& f) {
                         // The default is added second; a resolver that took the first active
                         // endpoint would return {a} and fail here.
                         f.add(u"{a}");
                         f.add(u"{b}");
                         f.makeDefault(u"{b}");
                       },
                       "", hr::ok, "{b}", nullptr, nullptr, 0},
        ResolutionCase{"NoDefaultSoleActiveEndpoint",
                       [](EndpointFixture& f) {
                         f.add(u"{a}");
                         // A disabled endpoint does not count as active, so {a} is the sole
                         // candidate and is resolved although the default lookup failed.
                         f.add(u"{off}", false, platform::audio::audioDeviceState::disabled);
                       },
                       "", hr::ok, "{a}", "audio_default_endpoint", "audio_default_endpoint", hr::notFound},
        ResolutionCase{"NoDefaultTwoActiveEndpoints",
                       [](EndpointFixture& f) {
                         // With two candidates there is no guess. The first stage stays at the
                         // default lookup while the last one moves on to the ambiguity.
                         f.add(u"{a}");
                         f.add(u"{b}");
                       },
                       "", hr::notFound, "", "audio_default_endpoint", "ambiguous_active_input", hr::notFound},
        ResolutionCase{"NoEndpointAtAll", none, "", hr::notFound, "", "audio_default_endpoint", "no_active_input",
                       hr::notFound},
        ResolutionCase{"DefaultLookupFailsOtherwise",
                       [](EndpointFixture& f) {
                         f.add(u"{a}");
                         // The sole-endpoint fallback belongs to "not found" alone: {a} is active,
                         // yet another error from the lookup is returned as it is.
                         f.system->failCall(AudioSystem::SystemCall::getDefault, hr::fail, -1);
                       },
                       "", hr::fail, "", "audio_default_endpoint", "audio_default_endpoint", hr::fail},
        ResolutionCase{"SoleEndpointCannotBeTaken",
                       [](EndpointFixture& f) {
                         f.add(u"{a}");
                         // Counting finds one endpoint, but taking it fails; the result is that
                         // step's error and not the earlier "not found".
                         f.system->failCall(AudioSystem::SystemCall::item, hr::outOfMemory, -1);
                       },
                       "", hr::outOfMemory, "", "audio_default_endpoint", "sole_active_input", hr::outOfMemory},
        ResolutionCase{"CountingFails",
                       [](EndpointFixture& f) {
                         f.add(u"{a}");
                         f.system->failCall(AudioSystem::SystemCall::getCount, hr::fail, -1);
                       },
                       "", hr::fail, "", "audio_default_endpoint", "count_active", hr::fail},
        ResolutionCase{"BuiltInFirstInCollectionOrder",
                       [](EndpointFixture& f) {
                         // {usb} is both first and the default, so {array-1} can win only by its
                         // jack sub-type, and over {array-2} only by its position.
                         f.add(u"{usb}");
                         f.add(u"{array-1}", true);
                         f.add(u"{array-2}", true);
                         f.makeDefault(u"{usb}");
                       },
                       std::string(builtInMicrophoneDeviceId), hr::ok, "{array-1}", nullptr, nullptr, 0},
        ResolutionCase{"BuiltInMissingFallsBackToDefault",
                       [](EndpointFixture& f) {
                         // No endpoint has the array jack, so the default {other} is taken, not
                         // the first in the collection, and no stage is recorded.
                         f.add(u"{usb}");
                         f.add(u"{other}");
                         f.makeDefault(u"{other}");
                       },
                       std::string(builtInMicrophoneDeviceId), hr::ok, "{other}", nullptr, nullptr, 0},
        ResolutionCase{"BuiltInMissingAndNoDefaultHasNoSoleFallback", [](EndpointFixture& f) { f.add(u"{usb}"); },
                       std::string(builtInMicrophoneDeviceId), hr::notFound, "", "builtin_default", "builtin_default",
                       hr::notFound},
        ResolutionCase{"BuiltInIdInOtherCaseIsAnEndpointId", [](EndpointFixture& f) { f.add(u"{array}", true); },
                       "MurmurQuill:windows-built-in-microphone", hr::notFound, "", "specified_endpoint",
                       "specified_endpoint", hr::notFound},
        ResolutionCase{"GivenIdEvenWhenInactive",
                       [](EndpointFixture& f) {
                         // An explicit id is honoured in any state: the unplugged endpoint is
                         // returned and the active {a} does not replace it.
                         f.add(u"{a}");
                         f.add(u"{off}", false, platform::audio::audioDeviceState::unplugged);
                       },
                       "{off}", hr::ok, "{off}", nullptr, nullptr, 0},
        ResolutionCase{"GivenIdMissing",
                       [](EndpointFixture& f) {
                         // An unknown explicit id is an error even though a default exists; there
                         // is no silent switch to another microphone.
                         f.add(u"{a}");
                         f.makeDefault(u"{a}");
                       },
                       "{gone}", hr::notFound, "", "specified_endpoint", "specified_endpoint", hr::notFound},
        ResolutionCase{"GivenIdNotUtf8", [](EndpointFixture& f) { f.add(u"{a}"); }, "\xc3(", hr::invalidArg, "",
                       "invalid_endpoint_id", "invalid_endpoint_id", hr::invalidArg},
        ResolutionCase{
            "NoEnumerator",
            [](EndpointFixture& f) { f.system->failCall(AudioSystem::SystemCall::createEnumerator, hr::fail, -1); }, "",
            hr::fail, "", "device_enumerator", "device_enumerator", hr::fail}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AudioEndpointListing, ListsActiveEndpointsWithDefaultBuiltInAndBus) {
  EndpointFixture f;
  f.add(u"{a}");
  f.add(u"{array}", true);
  f.add(u"{off}", false, platform::audio::audioDeviceState::disabled);
  auto unnamed = f.add(u"{unnamed}");
  // Stores a number where a string is expected, which must blank the name without dropping the
  // endpoint.
  unnamed->setProperty(platform::audio::propertyKeys::friendlyName, std::uint32_t{7});
  auto unreadable = f.add(u"{unreadable}");
  // Here reading the property itself fails, and the whole endpoint is left out.
  unreadable->failCall(platform::audio::AudioCall::readProperty, hr::fail, -1);
  f.makeDefault(u"{array}");
  f.system->setDeviceNodeParent(u"SWD\\MMDEVAPI\\{a}", u"USB\\VID_1&PID_2\\3");

  const std::vector<AudioInputDevice> listed = enumerateCaptureEndpoints();
  // Five endpoints minus the disabled and the unreadable one leave three. ASSERT guards the
  // indexing below.
  ASSERT_EQ(listed.size(), 3u) << "inactive and unreadable endpoints are left out";
  EXPECT_EQ(listed[0].id, "{a}");
  EXPECT_EQ(listed[0].name, u"Name {a}");
  EXPECT_TRUE(listed[0].isWired);
  EXPECT_FALSE(listed[0].isDefault);
  EXPECT_EQ(listed[1].id, "{array}");
  EXPECT_TRUE(listed[1].isBuiltIn);
  EXPECT_TRUE(listed[1].isDefault);
  EXPECT_EQ(listed[1].channelCount, 0u);
  EXPECT_EQ(listed[2].id, "{unnamed}");
  EXPECT_EQ(listed[2].name, u"") << "a name that is not a string lists as empty";

  // A failed enumeration also gives an empty list, so callers cannot tell it from a system without
  // microphones.
  f.system->failCall(AudioSystem::SystemCall::enumEndpoints, hr::fail, 1);
  EXPECT_TRUE(enumerateCaptureEndpoints().empty());
}

// One row of the device-tree walk: `parents` holds the edges, and `start` may lack an entry, in
// which case the walk has no parent to go to.
struct BusCase {
  std::string_view name;
  std::vector<std::pair<std::u16string, std::u16string>> parents;  // child -> parent
  std::u16string start;
  EndpointBusKind expected;
};

void PrintTo(const BusCase& c, std::ostream* os) { *os << c.name; }

class AudioEndpointBus : public ::testing::TestWithParam<BusCase> {};

TEST_P(AudioEndpointBus, WalksTheDeviceTree) {
  const BusCase& c = GetParam();
  EndpointFixture f;
  for (const auto& [child, parent] : c.parents) f.system->setDeviceNodeParent(child, parent);
  EXPECT_EQ(classifyDeviceInstancePath(c.start), c.expected);
}

// A wired match does not end the walk: x leads to USB, which leads to BTHENUM, and the result is
// bluetooth. The start node is tested too, without regard to case, so "usb" matches with no
// parents at all. "BTHX" shows that a longer enumerator name is not accepted for its beginning.
INSTANTIATE_TEST_SUITE_P(
    AudioTable, AudioEndpointBus,
    ::testing::Values(
        BusCase{"BluetoothAncestorBeatsWiredBelowIt",
                {{u"SWD\\MMDEVAPI\\x", u"USB\\VID\\1"}, {u"USB\\VID\\1", u"BTHENUM\\dev"}},
                u"SWD\\MMDEVAPI\\x",
                EndpointBusKind::bluetooth},
        BusCase{
            "RootTreeIsWired", {{u"SWD\\MMDEVAPI\\x", u"HTREE\\ROOT\\0"}}, u"SWD\\MMDEVAPI\\x", EndpointBusKind::wired},
        BusCase{"UnlocatedIsUnknown", {}, u"SWD\\MMDEVAPI\\x", EndpointBusKind::unknown},
        BusCase{"LowerCaseUsbMatches", {}, u"usb\\vid\\1", EndpointBusKind::wired},
        BusCase{"PrefixNeedsEqualLength", {}, u"BTHX\\dev", EndpointBusKind::unknown},
        BusCase{"SelfParentEndsTheWalk", {{u"ROOT\\x", u"ROOT\\x"}}, u"ROOT\\x", EndpointBusKind::unknown}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AudioEndpointAccess, PrivacyStatesAndUnavailableQuery) {
  EndpointFixture f;
  struct Case {
    platform::audio::MicrophoneAccessStatus status;
    const char* text;
  };
  for (const Case& c : {Case{platform::audio::MicrophoneAccessStatus::allowed, "allowed"},
                        Case{platform::audio::MicrophoneAccessStatus::deniedByUser, "denied_by_user"},
                        Case{platform::audio::MicrophoneAccessStatus::deniedBySystem, "denied_by_system"},
                        Case{platform::audio::MicrophoneAccessStatus::unspecified, "unspecified"}}) {
    SCOPED_TRACE(c.text);
    f.system->setMicrophoneAccess(c.status);
    EXPECT_STREQ(microphoneAccessState(), c.text);
  }
  // The last status set was `unspecified`, so this proves that a failed query gets its own text
  // instead of being reported as that status.
  f.system->failCall(AudioSystem::SystemCall::microphoneAccess, hr::notImplemented, 1);
  EXPECT_STREQ(microphoneAccessState(), "query_unavailable");
}

TEST(AudioEndpointIds, ToUtf8ReplacesAnUnpairedSurrogate) {
  // "x" is no low surrogate, so 0xD800 stands alone and becomes the three bytes EF BF BD, while
  // "x" survives. The hex escape ends before the "x" because that is not a hex digit.
  EXPECT_EQ(endpointIdToUtf8(std::u16string(1, char16_t{0xD800}) + u"x"), "\xef\xbf\xbdx");
}

}  // namespace
}  // namespace murmurquill
