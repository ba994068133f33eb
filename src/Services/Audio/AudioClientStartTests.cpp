/*
 * Drives format negotiation and client restart directly on the capture implementation, against
 * endpoints whose calls can be scripted to fail. Two tables supply the cases: one sets the
 * endpoint's abilities, failures and control value, the other how the first start fails. Each test
 * opens a device through the fixture, runs one method and compares its result with the endpoint's
 * counters and the client slots. The negotiation test also checks the diagnostic lines and the
 * stage failure record, which makes the wording of those lines part of what is tested.
 */
#include <gtest/gtest.h>

#include <functional>

#include "Services/Audio/AudioCaptureServiceState.h"
#include "Services/Audio/AudioCaptureTestSupport.h"
#include "platform/audio/AudioDevices.h"

namespace murmurquill {
namespace {

namespace hr = platform::hr;
using platform::audio::AudioCall;

class AudioClientNegotiationFixture {
 public:
  // Members are built in declaration order, so system exists before scoped receives it, whatever
  // order this list has.
  AudioClientNegotiationFixture() : system(std::make_shared<platform::audio::AudioSystem>()), scoped(system) {}

  // Finds the endpoint by its id through an enumerator. The expectations do not stop the test, so
  // a failed lookup is reported and the device is returned as it stands.
  std::shared_ptr<platform::audio::AudioDevice> open(
      const std::shared_ptr<platform::audio::ScriptedAudioEndpoint>& endpoint) {
    std::shared_ptr<platform::audio::AudioDeviceEnumerator> enumerator;
    EXPECT_EQ(platform::audio::createAudioDeviceEnumerator(enumerator), hr::ok);
    std::shared_ptr<platform::audio::AudioDevice> device;
    EXPECT_EQ(enumerator->getDevice(endpoint->id(), device), hr::ok);
    return device;
  }

  std::shared_ptr<platform::audio::AudioSystem> system;
  platform::audio::ScopedAudioSystem scoped;
  testing::ScopedDiagnosticLines diagnostics;
  // Declared last, so it is destroyed first, while the line collector and the scripted system are
  // still in place.
  std::shared_ptr<WasapiAudioCapture::Impl> impl = std::make_shared<WasapiAudioCapture::Impl>(nullptr, nullptr);
};

// The table fills this by position, so moving a field means reordering the values of every case.
struct NegotiationCase {
  std::string_view name;
  platform::audio::WaveFormat mix;
  bool rawSupported;
  std::function<void(platform::audio::ScriptedAudioEndpoint&)> script;
  ClientSetupMode mode;
  std::int32_t control;  // capture mode: stop or cancel already asked for
  platform::hresult result;
  // This and streamFlags are compared only when the expected result is a success; the failing
  // cases put 0 in both.
  std::int32_t formatPath;
  std::uint32_t streamFlags;
  std::vector<std::string> negotiationLines;  // " attempt=N ... outcome=X" parts, in order
  // Null here and in formatReason expects that nothing was recorded, since EXPECT_STREQ treats two
  // null pointers as equal.
  const char* firstStage;
  const char* formatReason;
};

// googletest uses this to show the case by name in failure messages instead of dumping its bytes.
void PrintTo(const NegotiationCase& c, std::ostream* os) { *os << c.name; }

class AudioClientNegotiation : public ::testing::TestWithParam<NegotiationCase> {};

TEST_P(AudioClientNegotiation, TriesThePathsInOrderAndStopsWhereTheyEnd) {
  const NegotiationCase& c = GetParam();
  AudioClientNegotiationFixture f;
  platform::audio::ScriptedEndpointDescription description;
  description.id = u"{mic}";
  description.mixFormat = c.mix;
  description.rawProcessingSupported = c.rawSupported;
  auto endpoint = f.system->addEndpoint(description);
  // Runs before the device is opened and negotiated, so scripted failures already apply to the
  // first activation.
  if (c.script) c.script(*endpoint);
  auto device = f.open(endpoint);
  // Failures reach stageFailure only while starting is set. Setting it for every case also lets
  // the prepare case prove that the mode alone keeps them out.
  f.impl->starting = true;
  f.impl->control = c.control;

  NegotiatedClient slots;
  // Negotiation is always asked to begin on raw; the endpoint's rawSupported value decides whether
  // that path is really tried.
  EXPECT_EQ(f.impl->negotiateCaptureFormat(*device, slots, c.mode, formatPathRaw), c.result);
  if (platform::succeeded(c.result)) {
    EXPECT_EQ(slots.formatPath, c.formatPath);
    EXPECT_TRUE(slots.audioClient && slots.captureClient && slots.readyEvent && slots.converter);
    EXPECT_EQ(endpoint->lastStreamFlags(), c.streamFlags);
    EXPECT_EQ(endpoint->lastStreamOption(), c.formatPath == formatPathRaw ? platform::audio::AudioStreamOption::raw
                                                                          : platform::audio::AudioStreamOption::none);
    if (c.formatPath == formatPathEnginePcm16) {
      EXPECT_EQ(endpoint->lastInitializeFormat(), platform::audio::makeWaveFormat(16000, 1, 16, false, false));
    }
  } else {
    // The slots began empty, so an empty client shows that a failed attempt was not moved into
    // them.
    EXPECT_FALSE(slots.audioClient);
  }
  const auto lines = f.diagnostics.sink->matching("stage=audio_format_negotiation");
  // An assertion rather than an expectation, because the loop indexes both lists and must not run
  // when their lengths differ.
  ASSERT_EQ(lines.size(), c.negotiationLines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // A substring search, so a case can name just the part it cares about, down to "attempt=2".
    EXPECT_NE(lines[i].find(c.negotiationLines[i]), std::string::npos) << lines[i];
  }
  EXPECT_STREQ(f.impl->stageFailure.firstStage, c.firstStage);
  EXPECT_STREQ(f.impl->stageFailure.formatReason, c.formatReason);
}

// A 48 kHz, stereo, 32-bit float mix format that the converter takes, so cases using it can
// succeed on a native path.
const platform::audio::WaveFormat float48kStereo = platform::audio::makeWaveFormat(48000, 2, 32, true, true);

// Native paths expect 0x000C0000, eventCallback with noPersist; the engine path adds the two
// conversion flags, giving 0x880C0000. In the ten-channel case the converter refuses the format
// with invalidArg, printed as 2147942487. That result is retryable, so attempt 2 fails, attempt 3
// is selected, and "channels" stays on record as the reason.
INSTANTIATE_TEST_SUITE_P(
    AudioPaths, AudioClientNegotiation,
    ::testing::Values(NegotiationCase{"RawWhereSupported",
                                      float48kStereo,
                                      true,
                                      nullptr,
                                      ClientSetupMode::prepare,
                                      0,
                                      hr::ok,
                                      formatPathRaw,
                                      0x000C0000,
                                      {"mode=raw session= attempt=1 format_path=native hresult=0 outcome=selected"},
                                      nullptr,
                                      nullptr},
                      NegotiationCase{"DefaultWithoutRawSupport",
                                      float48kStereo,
                                      false,
                                      nullptr,
                                      ClientSetupMode::prepare,
                                      0,
                                      hr::ok,
                                      formatPathDefault,
                                      0x000C0000,
                                      {"mode=default session= attempt=2 format_path=native hresult=0 outcome=selected"},
                                      nullptr,
                                      nullptr},
                      NegotiationCase{"RawRefusedAtPropertiesMovesOn",
                                      float48kStereo,
                                      true,
                                      [](platform::audio::ScriptedAudioEndpoint& e) {
                                        // Fails one call, the raw path's, so the default path can
                                        // set its properties and win. The recorded first stage
                                        // survives that success, because negotiation does not
                                        // clear it.
                                        e.failCall(AudioCall::setClientProperties, hr::audioRawModeUnsupported, 1);
                                      },
                                      ClientSetupMode::capture,
                                      0,
                                      hr::ok,
                                      formatPathDefault,
                                      0x000C0000,
                                      {"attempt=1 format_path=native hresult=2290679847 outcome=failed",
                                       "attempt=2 format_path=native hresult=0 outcome=selected"},
                                      "audio_client_set_properties",
                                      nullptr},
                      NegotiationCase{"UnconvertibleMixFormatEndsOnEnginePcm16",
                                      platform::audio::makeWaveFormat(48000, 10, 16, false, false),
                                      false,
                                      nullptr,
                                      ClientSetupMode::capture,
                                      0,
                                      hr::ok,
                                      formatPathEnginePcm16,
                                      0x880C0000,
                                      {"attempt=2 format_path=native hresult=2147942487 outcome=failed",
                                       "attempt=3 format_path=engine_pcm16 hresult=0 outcome=selected"},
                                      "audio_converter_configure",
                                      "channels"},
                      NegotiationCase{"ActivationFailureEndsAtOnce",
                                      float48kStereo,
                                      true,
                                      [](platform::audio::ScriptedAudioEndpoint& e) {
                                        // Activation comes before retryable turns true, so the
                                        // loop ends after attempt 1 even though two more paths
                                        // remain.
                                        e.failCall(AudioCall::activate, hr::fail, -1);
                                      },
                                      ClientSetupMode::capture,
                                      0,
                                      hr::fail,
                                      0,
                                      0,
                                      {"attempt=1 format_path=native hresult=2147500037 outcome=failed"},
                                      "audio_client_activate",
                                      nullptr},
                      NegotiationCase{"FailureAfterInitializeIsNotRetried",
                                      float48kStereo,
                                      false,
                                      [](platform::audio::ScriptedAudioEndpoint& e) {
                                        // The format has already been accepted when this fails, so
                                        // no engine attempt follows. The only line is attempt 2
                                        // because the endpoint lacks raw support.
                                        e.failCall(AudioCall::getService, hr::audioDeviceInvalidated, -1);
                                      },
                                      ClientSetupMode::capture,
                                      0,
                                      hr::audioDeviceInvalidated,
                                      0,
                                      0,
                                      {"attempt=2 format_path=native hresult=2290679812 outcome=failed"},
                                      "audio_capture_get_service",
                                      nullptr},
                      NegotiationCase{"PrepareFailuresStayOutOfTheRecord",
                                      float48kStereo,
                                      false,
                                      [](platform::audio::ScriptedAudioEndpoint& e) {
                                        // The same failure as the activation case but in prepare
                                        // mode: the result and the line still appear, while the
                                        // stage record stays empty.
                                        e.failCall(AudioCall::activate, hr::fail, -1);
                                      },
                                      ClientSetupMode::prepare,
                                      0,
                                      hr::fail,
                                      0,
                                      0,
                                      {"attempt=2"},
                                      nullptr,
                                      nullptr},
                      NegotiationCase{"StopBeforeTheNextPath",
                                      float48kStereo,
                                      true,
                                      [](platform::audio::ScriptedAudioEndpoint& e) {
                                        // The refusal would normally lead on to the default path.
                                        // Control is already 1, so the check before the second
                                        // path returns cancelled and attempt 2 never gets a line.
                                        e.failCall(AudioCall::setClientProperties, hr::audioRawModeUnsupported, 1);
                                      },
                                      ClientSetupMode::capture,
                                      1,
                                      hr::cancelled,
                                      0,
                                      0,
                                      {"attempt=1"},
                                      "audio_client_set_properties",
                                      nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

struct RestartCase {
  std::string_view name;
  bool raw;
  bool kept;
  platform::hresult startFailure;
  std::int32_t control;
  platform::hresult result;
  // Includes the initialize done by the test's own setup: 1 means no renegotiation took place, 2
  // means exactly one did.
  int initializations;
  std::int32_t formatPath;
};

void PrintTo(const RestartCase& c, std::ostream* os) { *os << c.name; }

class AudioClientRestart : public ::testing::TestWithParam<RestartCase> {};

TEST_P(AudioClientRestart, RenegotiatesOnceForKnownStartFailures) {
  const RestartCase& c = GetParam();
  AudioClientNegotiationFixture f;
  platform::audio::ScriptedEndpointDescription description;
  description.id = u"{mic}";
  description.rawProcessingSupported = c.raw;
  auto endpoint = f.system->addEndpoint(description);
  f.impl->endpoint = f.open(endpoint);
  // Puts a real client on the first start path. It must succeed, as the rest of the test restarts
  // this client.
  ASSERT_EQ(f.impl->negotiateCaptureFormat(*f.impl->endpoint, f.impl->client, ClientSetupMode::capture, formatPathRaw),
            hr::ok);
  // Set after the setup negotiation, so both values bear only on the start under test.
  f.impl->clientKept = c.kept;
  f.impl->control = c.control;
  // Only the first start fails, so a renegotiated client can start, while a missing retry shows up
  // as the scripted failure.
  endpoint->failCall(AudioCall::start, c.startFailure, 1);

  EXPECT_EQ(f.impl->startAudioClientWithRetry(), c.result);
  EXPECT_EQ(endpoint->initializeCount(), c.initializations);
  if (c.result == hr::ok) {
    // One running client shows that the replacement started and that no second client was left
    // running beside it.
    EXPECT_EQ(endpoint->runningClients(), 1);
    EXPECT_EQ(f.impl->client.formatPath, c.formatPath);
  }
}

// The stale kept client is rebuilt on its own default path, while the raw client refused with
// invalidArg moves from raw to default. In the stop case control is already 1, so the method
// returns 1 before negotiating and the count stays at 1. The last two cases return the start
// failure itself: one result is not a known kind, and the other is known but the client was not
// kept.
INSTANTIATE_TEST_SUITE_P(
    AudioCases, AudioClientRestart,
    ::testing::Values(
        RestartCase{"StaleKeptClient", false, true, hr::audioNotInitialized, 0, hr::ok, 2, formatPathDefault},
        RestartCase{"RawFormatFamilyMovesToDefault", true, false, hr::invalidArg, 0, hr::ok, 2, formatPathDefault},
        RestartCase{"StopDuringRenegotiation", false, true, hr::audioNotStopped, 1, 1, 1, 0},
        RestartCase{"OtherFailureIsReturned", false, true, hr::fail, 0, hr::fail, 1, 0},
        RestartCase{"FreshClientIsNotRenegotiated", false, false, hr::audioNotInitialized, 0, hr::audioNotInitialized,
                    1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace murmurquill
