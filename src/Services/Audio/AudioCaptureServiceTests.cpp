/*
 * Drives WasapiAudioCapture against a scripted audio system and a hand-moved clock, and checks
 * what reaches the callback, the sink, the level observers, the recording file and the diagnostic
 * lines. The fixture installs both overrides before a test builds the service. A typical test
 * starts a capture, waits until the device client runs, feeds signal and clock together, waits for
 * the started notice, stops and waits for the end. It then locks the shared outcome, which the
 * service's callback fills, and reads it. Skipping one of those waits makes sample counts depend
 * on thread timing.
 */
#include "Services/Audio/AudioCaptureService.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <thread>

#include "Services/Audio/Recordings/AudioCaptureInterlock.h"
#include "Services/Audio/AudioCaptureTestSupport.h"
#include "Services/Audio/RecordingOutputMuteControl.h"
#include "platform/audio/AudioDevices.h"
#include "platform/core/Clock.h"
#include "platform/core/ThreadStart.h"
#include "platform/fs/FsTestSupport.h"

namespace murmurquill {
namespace {

using namespace std::chrono_literals;
using platform::audio::AudioCall;
namespace hr = platform::hr;

// Byte 0 carries the number, so ids differ between dictations and RecordingMute can print them as
// plain numbers. The high half of byte 6 is where a UUID holds its version, so 0x40 reads as
// version 4 once the id is formatted as a UUID for the file name.
SessionId sessionNumber(std::uint8_t n) {
  SessionId id;
  id.bytes[0] = n;
  id.bytes[6] = 0x40;
  return id;
}

// Shared fixture for the suites below. The class under test is WasapiAudioCapture, which a test
// builds itself, so that it can choose the store and interlock and decide when the service is
// destroyed.
class AudioCaptureService : public ::testing::Test {
 protected:
  // With makeDefault false the endpoint exists but nothing points to it, which is how the
  // fail-over tests provide a second microphone that should be used after the first is lost.
  std::shared_ptr<platform::audio::ScriptedAudioEndpoint> addMicrophone(
      std::u16string id, platform::audio::WaveFormat mix, bool makeDefault = true,
      platform::audio::AudioSignal signal = platform::audio::sineSignal(440, 0.5)) {
    platform::audio::ScriptedEndpointDescription description;
    // The id is copied, not moved, because the name on the next line and setDefault further down
    // still need it.
    description.id = id;
    description.name = u"Mic " + id;
    description.mixFormat = mix;
    description.signal = std::move(signal);
    auto endpoint = system->addEndpoint(std::move(description));
    if (makeDefault)
      system->setDefault(platform::audio::AudioDataFlow::capture, platform::audio::AudioRole::communications, id);
    return endpoint;
  }

  // The outcome is shared between the test and the callback. The service owns the callback and
  // destroys it when the dictation is over, while the test's own reference keeps the results
  // readable after that.
  std::shared_ptr<testing::CaptureOutcome> start(WasapiAudioCapture& capture, AudioCaptureRequest request) {
    auto outcome = std::make_shared<testing::CaptureOutcome>();
    capture.start(std::move(request), std::make_unique<testing::RecordingCallback>(outcome));
    return outcome;
  }

  // Leaves the device id and the previous session unset. A test that needs a chosen device or a
  // takeover sets those fields on the returned request.
  static AudioCaptureRequest requestFor(SessionId id, bool confirmed = true) {
    AudioCaptureRequest request;
    request.sessionId = id;
    request.confirmed = confirmed;
    return request;
  }

  // Delivers `total` of signal in 10 ms steps, moving the service's clock along.
  void feed(std::chrono::milliseconds total) {
    // Device and clock move by the same amount, so the audio delivered matches the time the
    // service sees. At 16 kHz a step is 160 samples, so feed(100ms) gives 10 steps and 1600
    // samples. A total that is not a multiple of 10 ms is rounded up: 25 ms would deliver 30 ms.
    for (auto done = 0ms; done < total; done += 10ms) {
      system->advance(10ms);
      clock.advance(10ms);
    }
  }

  // Declaration order matters from here on. Members are destroyed in reverse, so each override is
  // undone before the clock or audio system it refers to goes away, and the folder exists before
  // the store takes its path.
  platform::ManualClock clock;
  platform::ScopedClockOverride clockOverride{clock};
  std::shared_ptr<platform::audio::AudioSystem> system = std::make_shared<platform::audio::AudioSystem>();
  platform::audio::ScopedAudioSystem systemOverride{system};
  testing::ScopedDiagnosticLines diagnostics;
  platform::testing::TempFolder folder;
  testing::FolderArtifactStore store{folder.path()};
  // Recordings come out at this same rate, mono and 16 bit, so a device with this mix needs no
  // conversion. That is why tests using it can expect exact counts, 16 samples per millisecond.
  const platform::audio::WaveFormat pcm16k = platform::audio::makeWaveFormat(16000, 1, 16, false, false);
};

using CaptureOutcome = testing::CaptureOutcome;

// ---- One dictation end to end ----

struct DictationCase {
  // One device format and the range of samples that one second of feeding may produce. A 16 kHz
  // device must give exactly 16000. 48 kHz is reduced three to one, about 16000 again, and the
  // range 15800 to 16100 leaves room for the resampler at the edges.
  std::string_view name;
  platform::audio::WaveFormat mix;
  std::size_t minSamples;
  std::size_t maxSamples;
};

// GoogleTest finds this overload through the argument's namespace and prints the case name in its
// messages instead of the struct's raw bytes.
void PrintTo(const DictationCase& c, std::ostream* os) { *os << c.name; }

// A class of its own gives the parameterised test a separate suite. GoogleTest does not allow
// TEST_F and TEST_P to be mixed on one fixture class.
class AudioCaptureDictation : public AudioCaptureService, public ::testing::WithParamInterface<DictationCase> {};

// Feeds 200 ms while unconfirmed and 800 ms after the confirmation, one second in all. The file
// must then hold the same samples as the delivered recording, which shows that confirming late
// loses nothing from the start.
TEST_P(AudioCaptureDictation, RecordsIntoSinkCallbackLevelsAndFileIncludingAudioBeforeConfirmation) {
  const DictationCase& c = GetParam();
  auto mic = addMicrophone(u"{mic-a}", c.mix);
  auto sink = std::make_shared<testing::ChunkCollector>();
  auto levels = std::make_shared<testing::LevelCollector>();
  const SessionId id = sessionNumber(1);
  std::shared_ptr<CaptureOutcome> outcome;
  {
    // The inner scope destroys the service before the checks below, so the sink, the levels and
    // the file are read when nothing can still add to them.
    WasapiAudioCapture capture(&store, nullptr);
    // Declared after the capture, so the connection is given up before the service itself is
    // destroyed.
    ObserverConnection connection = capture.addObserver(levels);
    AudioCaptureRequest request = requestFor(id, false);
    request.audioSink = sink;
    outcome = start(capture, std::move(request));
    // Feeding begins once the device client runs, so that the recording can be compared with the
    // amount of signal fed.
    ASSERT_TRUE(mic->waitForStarts(1, testing::eventBound));
    feed(200ms);
    ASSERT_TRUE(outcome->waitForStarted());
    capture.confirmCapture(id);
    feed(800ms);
    capture.stop(id);
    ASSERT_TRUE(outcome->waitForEnd());
  }
  // The callback writes the outcome from the service's side, so its fields are read under its
  // mutex, here and in the tests that follow.
  std::lock_guard lock(outcome->mutex);
  ASSERT_TRUE(outcome->audio) << "a stop ends with the recording";
  // The exact sequence also proves that there was one started notice and one final notice, and
  // that the callback object was let go after them.
  EXPECT_EQ(outcome->order, (std::vector<std::string>{"started", "audio", "destroyed"}));
  const CapturedAudio& audio = *outcome->audio;
  EXPECT_EQ(audio.sessionId, id);
  EXPECT_GE(audio.samples.size(), c.minSamples);
  EXPECT_LE(audio.samples.size(), c.maxSamples);
  EXPECT_EQ(sink->joined(), audio.samples) << "every converted sample went to the sink, in order";
  for (const SessionId& s : sink->sessions) EXPECT_EQ(s, id);
  EXPECT_TRUE(audio.startDiagnostics.firstPacketReceived);
  // firstStage names the first stage that went wrong during the start, and a null pointer means
  // none did.
  EXPECT_EQ(audio.startDiagnostics.firstStage, nullptr);

  ASSERT_TRUE(audio.artifact) << "a confirmed capture commits its recording file";
  EXPECT_EQ(audio.artifact->artifactId, formatUuid(id));
  EXPECT_EQ(audio.artifact->sampleCount, audio.samples.size()) << "the file holds audio from before the confirmation";
  const RecordingFileContents file = readRecordingFile(store.pathOf(formatUuid(id)));
  // Fatal on purpose: comparing samples makes no sense if the file could not be loaded.
  ASSERT_EQ(file.status, RecordingArtifactLoadStatus::loaded);
  EXPECT_EQ(file.samples, audio.samples);

  ASSERT_TRUE(audio.device);
  EXPECT_EQ(audio.device->endpointId, std::optional<std::string>("{mic-a}"));
  EXPECT_EQ(audio.device->name, "Mic {mic-a}");
  EXPECT_TRUE(diagnostics.sink->matching("Mic ").empty()) << "friendly names (often people's names) stay out of logs";
  // The status tells how the device was chosen. This request named none, hence auto_detect; later
  // tests expect selected_available for a named device and fallback_available after a fail-over.
  EXPECT_EQ(audio.device->status, "auto_detect");
  // Describes the device and not the recording: the stereo case reports 2 channels although its
  // samples are a single mono stream.
  EXPECT_EQ(audio.device->channelCount, c.mix.channels);

  const auto published = levels->taken();
  ASSERT_FALSE(published.empty());
  // One second divided by 50 ms gives 20 intervals, plus one level at the very beginning, hence
  // 21.
  EXPECT_LE(published.size(), 21u) << "at most one level per 50 ms of the service's clock";
  EXPECT_EQ(audio.levels.frameCount, published.size()) << "the summary counts published levels only";
  for (const auto& level : published) {
    EXPECT_EQ(level.sessionId, id);
    // The default signal is a 440 Hz sine of amplitude 0.5. Even a single 10 ms step holds 4.4
    // cycles, so every published level should come close to the full amplitude.
    EXPECT_NEAR(level.peak, 0.5f, 0.02f);
  }
}

// The lambda turns the case name into the test's name, so a case must have a unique name made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    AudioFormats, AudioCaptureDictation,
    ::testing::Values(
        DictationCase{"Pcm16kMono", platform::audio::makeWaveFormat(16000, 1, 16, false, false), 16000, 16000},
        DictationCase{"Float48kStereo", platform::audio::makeWaveFormat(48000, 2, 32, true, true), 15800, 16100}),
    [](const auto& info) { return std::string(info.param.name); });

// Checks the sample values themselves, where other tests compare counts. With the device already
// at 16 kHz mono, a sample must equal the rounded sine, without gain, offset or shift in time.
TEST_F(AudioCaptureService, PassThroughSamplesEqualTheDeviceSignal) {
  auto mic = addMicrophone(u"{mic-a}", pcm16k);
  std::shared_ptr<CaptureOutcome> outcome;
  {
    WasapiAudioCapture capture(nullptr, nullptr);
    outcome = start(capture, requestFor(sessionNumber(1)));
    ASSERT_TRUE(mic->waitForStarts(1, testing::eventBound));
    feed(100ms);
    // A stop handled before the engine's loop has run ends in an empty recording, as
    // StopBeforeAnyAudioDeliversAnEmptyRecording shows, so the started notice has to come first.
    ASSERT_TRUE(outcome->waitForStarted()) << "the engine runs its loop before the stop";
    capture.stop(sessionNumber(1));
    ASSERT_TRUE(outcome->waitForEnd());
  }
  std::lock_guard lock(outcome->mutex);
  ASSERT_TRUE(outcome->audio);
  ASSERT_EQ(outcome->audio->samples.size(), 1600u);
  // Takes the first sample, two inside and the last of the 1600, so a shift or a gap would show.
  // For k = 7 the phase is 0.1925 cycles and the expected value 15326. For k = 100 it is 2.75
  // cycles, the trough, where -16383.5 rounds away from zero to -16384.
  for (std::size_t k : {0u, 7u, 100u, 1599u}) {
    const double expected = 0.5 * std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(k) / 16000.0);
    EXPECT_EQ(outcome->audio->samples[k], static_cast<std::int16_t>(std::lround(expected * 32767.0))) << k;
  }
}

// The service is given a store, so the missing file comes from the missing confirmation. The
// samples are still delivered to the callback.
TEST_F(AudioCaptureService, UnconfirmedCaptureWritesNoFileAndNamesNoDevice) {
  auto mic = addMicrophone(u"{mic-a}", pcm16k);
  std::shared_ptr<CaptureOutcome> outcome;
  {
    WasapiAudioCapture capture(&store, nullptr);
    outcome = start(capture, requestFor(sessionNumber(1), false));
    ASSERT_TRUE(mic->waitForStarts(1, testing::eventBound));
    feed(300ms);
    ASSERT_TRUE(outcome->waitForStarted()) << "the engine runs its loop before the stop";
    capture.stop(sessionNumber(1));
    ASSERT_TRUE(outcome->waitForEnd());
  }
  std::lock_guard lock(outcome->mutex);
  ASSERT_TRUE(outcome->audio);
  EXPECT_FALSE(outcome->audio->samples.empty());
  EXPECT_FALSE(outcome->audio->artifact);
  EXPECT_FALSE(outcome->audio->device);
  // Looks at the folder as well as the artifact field, so that a partial file left behind would be
  // noticed.
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

TEST_F(AudioCaptureService, FailingFileAppendAbandonsTheFileButKeepsTheRecording) {
  auto mic = addMicrophone(u"{mic-a}", pcm16k);
  // Set before the service exists, so the very first append already fails.
  store.failAppends = true;
  std::shared_ptr<CaptureOutcome> outcome;
  {
    WasapiAudioCapture capture(&store, nullptr);
    outcome = start(capture, requestFor(sessionNumber(1)));
    ASSERT_TRUE(mic->waitForStarts(1, testing::eventBound));
    feed(300ms);
    ASSERT_TRUE(outcome->waitForStarted()) << "the engine runs its loop before the stop";
    capture.stop(sessionNumber(1));
    ASSERT_TRUE(outcome->waitForEnd());
  }
  std::lock_guard lock(outcome->mutex);
  ASSERT_TRUE(outcome->audio);
  // 300 ms at 16 samples per millisecond: not one sample is lost to the failing file.
  EXPECT_EQ(outcome->audio->samples.size(), 4800u);
  EXPECT_FALSE(outcome->audio->artifact);
  EXPECT_TRUE(std::filesystem::is_empty(folder.path())) << "the partial file is deleted";
}

// A writer whose thread the system refuses costs the recording its file, not the recording.
TEST_F(AudioCaptureService, AFileWriterTheSystemRefusesLeavesTheRecordingWithoutItsFile) {
  auto mic = addMicrophone(u"{mic-a}", pcm16k);
  std::shared_ptr<CaptureOutcome> outcome;
  {
    WasapiAudioCapture capture(&store, nullptr);
    // Refuses threads of the worker role while it is in scope. The capture thread has a role of
    // its own and still starts, which is why the recording itself goes on.
    platform::ScopedThreadStartRefusals refusals({0, platform::ThreadRole::worker});
    outcome = start(capture, requestFor(sessionNumber(1)));
    ASSERT_TRUE(mic->waitForStarts(1, testing::eventBound));
    feed(300ms);
    ASSERT_TRUE(outcome->waitForStarted());
    capture.stop(sessionNumber(1));
    ASSERT_TRUE(outcome->waitForEnd());
  }
  std::lock_guard lock(outcome->mutex);
  ASSERT_TRUE(outcome->audio) << "the recording failed for want of its file";
  EXPECT_EQ(outcome->audio->samples.size(), 4800u);
  EXPECT_FALSE(outcome->audio->artifact);
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

// ---- Queued starts, stop, cancel ----

TEST_F(AudioCaptureService, StartWhileAnotherDictationRecordsIsRefusedAsBusy) {
  // The second request does not name the first as its previous session, and that is what makes it
  // a refusal and not a takeover.
  auto mic = addMicrophone(u"{mic-a}", pcm16k);
  WasapiAudioCapture capture(nullptr, nullptr);
  auto first = start(capture, requestFor(sessionNumber(1)));
  // The first dictation must hold the device before the second start arrives, otherwise there
  // would be nothing to be busy with.
  ASSERT_TRUE(mic->waitForStarts(1, testing::eventBound));
  auto second = start(capture, requestFor(sessionNumber(2)));
  ASSERT_TRUE(second->waitForEnd());
  {
    std::lock_guard lock(second->mutex);
    ASSERT_TRUE(second->failure);
    EXPECT_EQ(second->failure->kind, AudioCaptureFailureKind::startFailed);
    EXPECT_STREQ(second->failure->startDiagnostics.firstStage, "capture_busy");
    EXPECT_STREQ(second->failure->startDiagnostics.lastStage, "capture_busy");
    // The service itself decides on this refusal and no system call failed, so there is no HRESULT
    // to report.
    EXPECT_FALSE(second->failure->startDiagnostics.hasLastHresult);
    // Two ids are reported: the dictation that occupies the service here, and the refused one in
    // the failure's own sessionId.
    EXPECT_EQ(second->failure->startDiagnostics.busySessionId, sessionNumber(1));
    EXPECT_EQ(second->failure->sessionId, sessionNumber(2));
  }
  // Signal is fed after the refusal has been handled, so the exact count below shows that the
  // running capture went through it untouched.
  feed(100ms);
  ASSERT_TRUE(first->waitForStarted()) << "the engine runs its loop before the stop";
  capture.stop(sessionNumber(1));
  ASSERT_TRUE(first->waitForEnd());
  std::lock_guard lock(first->mutex);
  ASSERT_TRUE(first->audio) << "the running capture is not disturbed";
  EXPECT_EQ(first->audio->samples.size(), 1600u);
}

// A capture thread the system refuses to start ends that dictation at once as a failed start
// ("worker_create"), and leaves the service free for the next one.
TEST_F(AudioCaptureService, ACaptureThreadTheSystemRefusesFailsThatStartOnly) {
  auto mic = addMicrophone(u"{mic-a}", pcm16k);
  WasapiAudioCapture capture(nullptr, nullptr);
  std::shared_ptr<CaptureOutcome> refused;
  {
    // The end is awaited inside this scope, so the refusal is in force when the thread is
    // requested. It is lifted before the next start, which therefore gets its thread.
    platform::ScopedThreadStartRefusals refusals({0, platform::ThreadRole::capture});
    refused = start(capture, requestFor(sessionNumber(1)));
    ASSERT_TRUE(refused->waitForEnd());
  }
  {
    std::lock_guard lock(refused->mutex);
    ASSERT_TRUE(refused->failure);
    EXPECT_EQ(refused->failure->kind, AudioCaptureFailureKind::startFailed);
    EXPECT_STREQ(refused->failure->startDiagnostics.firstStage, "worker_create");
  }
  auto next = start(capture, requestFor(sessionNumber(2)));
  // The refused dictation had no thread with which to open the microphone, so the first device
  // start belongs to the second dictation.
  ASSERT_TRUE(mic->waitForStarts(1, testing::eventBound));
  feed(100ms);
  ASSERT_TRUE(next->waitForStarted());
  capture.stop(sessionNumber(2));
  ASSERT_TRUE(next->waitForEnd());
  std::lock_guard lock(next->mutex);
  EXPECT_TRUE(next->audio) << "the next start was refused";
}

TEST_F(AudioCaptureService, StartNamingThePreviousDictationCancelsItAndTakesOver) {
  auto mic = addMicrophone(u"{mic-a}", pcm16k);
  WasapiAudioCapture capture(nullptr, nullptr);
  auto first = start(capture, requestFor(sessionNumber(1)));
  ASSERT_TRUE(mic->waitForStarts(1, testing::eventBound));
  AudioCaptureRequest next = requestFor(sessionNumber(2));
  // A takeover needs both the id and the flag that says the id is meant. No signal is fed to the
  // first capture, so the samples counted at the end belong to the second.
  next.previousSessionId = sessionNumber(1);
  next.hasPreviousSession = true;
  auto second = start(capture, std::move(next));
  ASSERT_TRUE(first->waitForEnd());
  {
    std::lock_guard lock(first->mutex);
    EXPECT_TRUE(first->audio) << "a superseded capture ends like a cancel";
  }
  // The endpoint counts starts over its whole life: one for the first capture, the second for the
  // takeover, even though both use the same client.
  ASSERT_TRUE(mic->waitForStarts(2, testing::eventBound));
  feed(100ms);
  ASSERT_TRUE(second->waitForStarted()) << "the engine runs its loop before the stop";
  capture.stop(sessionNumber(2));
  ASSERT_TRUE(second->waitForEnd());
  std::lock_guard lock(second->mutex);
  ASSERT_TRUE(second->audio);
  EXPECT_EQ(second->audio->samples.size(), 1600u);
  EXPECT_TRUE(second->audio->startDiagnostics.reused) << "the first capture's client was kept for the next";
}

// No wait separates start from stop, so the stop may arrive before or after the capture thread
// begins. Both paths must end alike, with an empty recording and no started notice.
TEST_F(AudioCaptureService, StopBeforeAnyAudioDeliversAnEmptyRecording) {
  addMicrophone(u"{mic-a}", pcm16k);
  WasapiAudioCapture capture(nullptr, nullptr);
  auto outcome = start(capture, requestFor(sessionNumber(1)));
  capture.stop(sessionNumber(1));
  ASSERT_TRUE(outcome->waitForEnd());
  std::lock_guard lock(outcome->mutex);
  ASSERT_TRUE(outcome->audio);
  EXPECT_TRUE(outcome->audio->samples.empty());
  EXPECT_EQ(outcome->startedNotices, 0);
}

TEST_F(AudioCaptureService, ControlForAnotherDictationChangesNothing) {
  auto mic = addMicrophone(u"{mic-a}", pcm16k);
  WasapiAudioCapture capture(nullptr, nullptr);
  auto outcome = start(capture, requestFor(sessionNumber(1)));
  ASSERT_TRUE(mic->waitForStarts(1, testing::eventBound));
  // Session 9 was not started. Stop, cancel and confirm compare ids, so a late call meant for
  // another dictation must not touch the running one.
  capture.stop(sessionNumber(9));
  capture.cancel(sessionNumber(9));
  capture.confirmCapture(sessionNumber(9));
  feed(100ms);
  // That nothing ends can be checked just by waiting for a while in real time; 50 ms keeps the
  // test short.
  EXPECT_FALSE(outcome->waitForEnd(50ms));
  capture.stop(sessionNumber(1));
  ASSERT_TRUE(outcome->waitForEnd());
}

TEST_F(AudioCaptureService, DestroyingTheServiceEndsQueuedStartsWithEmptyRecordings) {
  addMicrophone(u"{mic-a}", pcm16k);
  std::shared_ptr<CaptureOutcome> first, second;
  {
    WasapiAudioCapture capture(nullptr, nullptr);
    first = start(capture, requestFor(sessionNumber(1)));
    // Naming the first keeps the second from being refused if it runs before the destruction.
    AudioCaptureRequest next = requestFor(sessionNumber(2));
    next.previousSessionId = sessionNumber(1);
    next.hasPreviousSession = true;
    second = start(capture, std::move(next));
  }
  for (const auto& outcome : {first, second}) {
    // A bound of zero means no waiting at all: the end must already have been reported when the
    // destructor returned.
    ASSERT_TRUE(outcome->waitForEnd(0ms)) << "destruction waits for every final notification";
    std::lock_guard lock(outcome->mutex);
    ASSERT_TRUE(outcome->audio);
    EXPECT_TRUE(outcome->audio->samples.empty());
  }
}

// Counts captures in progress, so a begin without its matching end leaves active above zero, and
// an end without a begin takes it below.
class CountingInterlock final : public IAudioCaptureInterlock {
 public:
  void beginCapture(SessionId) override {
    std::lock_guard lock(mutex);
    // Throws before either counter changes, so a begin that failed counts as not begun and calls
    // for no endCapture.
    if (throwOnBegin) throw std::runtime_error("playback busy");
    ++active;
    ++begins;
  }
  void endCapture(SessionId) override {
    std::lock_guard lock(mutex);
    --active;
  }
  std::mutex mutex;
  int active = 0;
  int begins = 0;
  bool throwOnBegin = false;
};

TEST_F(AudioCaptureService, InterlockHoldsFromStartUntilTheCallbackIsGone) {
  addMicrophone(u"{mic-a}", pcm16k);
  auto interlock = std::make_shared<CountingInterlock>();
  WasapiAudioCapture capture(nullptr, interlock);
  // Uses its own session number, so the counters would give away a capture that was begun without
  // anyone to notify.
  capture.start(requestFor(sessionNumber(1)), nullptr);
  EXPECT_EQ(interlock->begins, 0) << "a null callback does nothing at all";

  auto outcome = start(capture, requestFor(sessionNumber(2)));
  {
    // The lock is held just for this check. Keeping it across the stop would block endCapture on
    // the same mutex and the capture could not finish.
    std::lock_guard lock(interlock->mutex);
    EXPECT_EQ(interlock->active, 1) << "playback stops before the capture is even queued";
  }
  capture.stop(sessionNumber(2));
  ASSERT_TRUE(outcome->waitForEnd());
  std::lock_guard lock(interlock->mutex);
  EXPECT_EQ(interlock->active, 0);
}

TEST_F(AudioCaptureService, InterlockThatThrowsQueuesNothingAndReachesTheCaller) {
  addMicrophone(u"{mic-a}", pcm16k);
  auto interlock = std::make_shared<CountingInterlock>();
  interlock->throwOnBegin = true;
  WasapiAudioCapture capture(nullptr, interlock);
  // The start helper is not used here: it would throw before returning the outcome, and the test
  // could no longer inspect it.
  auto outcome = std::make_shared<CaptureOutcome>();
  EXPECT_THROW(capture.start(requestFor(sessionNumber(1)), std::make_unique<testing::RecordingCallback>(outcome)),
               std::runtime_error);
  std::lock_guard lock(outcome->mutex);
  EXPECT_TRUE(outcome->destroyed);
  // The callback was passed in by unique_ptr, so unwinding destroys it and leaves that single
  // entry.
  EXPECT_EQ(outcome->order, std::vector<std::string>{"destroyed"}) << "no notification at all";
  // Zero also shows that endCapture was not called for the failed begin, which would have given
  // -1.
  EXPECT_EQ(interlock->active, 0);
}

// ---- Lost and silent devices ----

TEST_F(AudioCaptureService, DeviceInvalidatedAtTheFirstOpenIsReopenedOnce) {
  auto mic = addMicrophone(u"{mic-a}", pcm16k);
  // The last argument is the number of calls that fail. With 1 the first activation fails and the
  // reopen succeeds; the next test uses 2, so that the reopen fails as well.
  mic->failCall(AudioCall::activate, hr::audioDeviceInvalidated, 1);
  WasapiAudioCapture capture(nullptr, nullptr);
  auto outcome = start(capture, requestFor(sessionNumber(1)));
  ASSERT_TRUE(mic->waitForStarts(1, testing::eventBound));
  feed(100ms);
  ASSERT_TRUE(outcome->waitForStarted()) << "the engine runs its loop before the stop";
  capture.stop(sessionNumber(1));
  ASSERT_TRUE(outcome->waitForEnd());
  std::lock_guard lock(outcome->mutex);
  ASSERT_TRUE(outcome->audio);
  EXPECT_EQ(outcome->audio->samples.size(), 1600u);
  // The first failure stays in the diagnostics although the capture recovered, and restarted tells
  // that it took a reopen to get there.
  const StageFailure& d = outcome->audio->startDiagnostics;
  EXPECT_STREQ(d.firstStage, "audio_client_activate");
  EXPECT_EQ(d.firstHresult, hr::audioDeviceInvalidated);
  EXPECT_TRUE(d.restarted);
}

TEST_F(AudioCaptureService, DeviceInvalidatedAtBothOpensFailsAsDeviceLost) {
  auto mic = addMicrophone(u"{mic-a}", pcm16k);
  mic->failCall(AudioCall::activate, hr::audioDeviceInvalidated, 2);
  WasapiAudioCapture capture(nullptr, nullptr);
  auto outcome = start(capture, requestFor(sessionNumber(1)));
  // Goes straight to the end without feeding, since no client ever runs here. The failure is
  // deviceLost and not startFailed, because both opens reported the device as gone.
  ASSERT_TRUE(outcome->waitForEnd());
  std::lock_guard lock(outcome->mutex);
  ASSERT_TRUE(outcome->failure);
  EXPECT_EQ(outcome->failure->kind, AudioCaptureFailureKind::deviceLost);
}

// Moves the clock on in first-packet windows until `endpoint` was started `count` times (the
// engine arms each window only once its client runs).
bool windowsUntilStarts(platform::ManualClock& clock, platform::audio::ScriptedAudioEndpoint& endpoint, int count) {
  // A step made before the window is armed has no effect, so the step is repeated until the start
  // is seen. Waiting at most 200 ms of real time per round, 50 rounds give up after about 10
  // seconds and return false instead of hanging.
  for (int i = 0; i < 50; ++i) {
    clock.advance(2100ms);
    if (endpoint.waitForStarts(count, 200ms)) return true;
  }
  return false;
}

TEST_F(AudioCaptureService, DeviceSilentAfterItsReopenFailsOverAndTheRecordingContinuesInTheSameBuffer) {
  auto mic = addMicrophone(u"{mic-a}", pcm16k);
  auto other = addMicrophone(u"{mic-b}", pcm16k, false);
  // A stalled endpoint lets its client start but delivers no packets, so the silence shows only
  // when the first-packet window runs out.
  mic->setStalled(true);
  WasapiAudioCapture capture(nullptr, nullptr);
  auto outcome = start(capture, requestFor(sessionNumber(1)));
  ASSERT_TRUE(diagnostics.sink->waitFor("stage=audio_client_started")) << "the first-packet window is armed";
  ASSERT_TRUE(windowsUntilStarts(clock, *mic, 2)) << "one reopen after the first-packet window";
  ASSERT_TRUE(windowsUntilStarts(clock, *other, 1)) << "still silent: another endpoint takes over";
  // Two starts are the original one and the single reopen. A third would mean the engine went back
  // to the silent device instead of moving on.
  EXPECT_EQ(mic->startCount(), 2) << "no second reopen";
  feed(100ms);
  ASSERT_TRUE(outcome->waitForStarted());
  capture.stop(sessionNumber(1));
  ASSERT_TRUE(outcome->waitForEnd());
  std::lock_guard lock(outcome->mutex);
  ASSERT_TRUE(outcome->audio);
  EXPECT_GE(outcome->audio->samples.size(), 1600u);
  ASSERT_TRUE(outcome->audio->device);
  EXPECT_EQ(outcome->audio->device->status, "fallback_available");
  EXPECT_EQ(outcome->audio->device->endpointId, std::optional<std::string>("{mic-b}"));
  // The diagnostics still name the wait that started the trouble, even though the recording then
  // succeeded on the other microphone.
  EXPECT_STREQ(outcome->audio->startDiagnostics.firstStage, "audio_packet_wait");
  // The fail-over must stop the client on the silent device, or that microphone would stay open
  // unused.
  EXPECT_EQ(mic->runningClients(), 0);
}

TEST_F(AudioCaptureService, DeviceSilentAfterItsReopenWithNowhereToGoIsKeptWaiting) {
  auto mic = addMicrophone(u"{mic-a}", pcm16k);
  mic->setStalled(true);
  WasapiAudioCapture capture(nullptr, nullptr);
  auto outcome = start(capture, requestFor(sessionNumber(1)));
  ASSERT_TRUE(diagnostics.sink->waitFor("stage=audio_client_started")) << "the first-packet window is armed";
  ASSERT_TRUE(windowsUntilStarts(clock, *mic, 2)) << "one reopen after the first-packet window";
  bool leftForFailOver = false;
  // Repeats the clock step for the same reason as windowsUntilStarts, but watches for a diagnostic
  // line, because with a single endpoint no further start can be expected.
  for (int i = 0; i < 50 && !leftForFailOver; ++i) {
    clock.advance(2100ms);
    leftForFailOver = diagnostics.sink->waitFor("stage=silent_endpoint_fail_over", 1, 200ms);
  }
  ASSERT_TRUE(leftForFailOver) << "the reopened client's window ran out too";
  // More than two further steps of 2100 ms at once, enough to provoke another reopen if the engine
  // still had a window running.
  clock.advance(5000ms);
  EXPECT_FALSE(mic->waitForStarts(3, 700ms)) << "no second reopen";
  EXPECT_EQ(mic->runningClients(), 1) << "still listening";
  capture.stop(sessionNumber(1));
  ASSERT_TRUE(outcome->waitForEnd());
  std::lock_guard lock(outcome->mutex);
  ASSERT_TRUE(outcome->audio);
  EXPECT_TRUE(outcome->audio->samples.empty());
  EXPECT_STREQ(outcome->audio->startDiagnostics.firstStage, "audio_packet_wait");
  EXPECT_EQ(outcome->audio->startDiagnostics.firstHresult, hr::timeout);
  EXPECT_EQ(mic->runningClients(), 0) << "the silent device's client is released, not kept";
}

TEST_F(AudioCaptureService, DeviceLostAfterAudioFailsOverAndTheRecordingContinues) {
  auto mic = addMicrophone(u"{mic-a}", pcm16k);
  auto other = addMicrophone(u"{mic-b}", pcm16k, false);
  WasapiAudioCapture capture(nullptr, nullptr);
  auto outcome = start(capture, requestFor(sessionNumber(1)));
  ASSERT_TRUE(mic->waitForStarts(1, testing::eventBound));
  feed(100ms);
  ASSERT_TRUE(outcome->waitForStarted());
  // Takes the microphone away in mid-recording, after its first 100 ms. The other endpoint's start
  // is awaited before more signal is fed, so that signal has a running client to arrive at.
  system->unplug(u"{mic-a}");
  ASSERT_TRUE(other->waitForStarts(1, testing::eventBound));
  feed(100ms);
  ASSERT_TRUE(outcome->waitForStarted()) << "the engine runs its loop before the stop";
  capture.stop(sessionNumber(1));
  ASSERT_TRUE(outcome->waitForEnd());
  std::lock_guard lock(outcome->mutex);
  ASSERT_TRUE(outcome->audio);
  EXPECT_GE(outcome->audio->samples.size(), 1600u) << "audio of both endpoints in one recording";
  ASSERT_TRUE(outcome->audio->device);
  EXPECT_EQ(outcome->audio->device->status, "fallback_available");
  EXPECT_EQ(outcome->audio->device->endpointId, std::optional<std::string>("{mic-b}"));
}

TEST_F(AudioCaptureService, DeviceLostWithNowhereToGoFailsAsDeviceLost) {
  auto mic = addMicrophone(u"{mic-a}", pcm16k);
  WasapiAudioCapture capture(nullptr, nullptr);
  auto outcome = start(capture, requestFor(sessionNumber(1)));
  ASSERT_TRUE(mic->waitForStarts(1, testing::eventBound));
  feed(100ms);
  ASSERT_TRUE(outcome->waitForStarted());
  system->invalidateClients(u"{mic-a}");
  ASSERT_TRUE(outcome->waitForEnd());
  std::lock_guard lock(outcome->mutex);
  // Audio had already been recorded, yet with no second endpoint to continue on, losing the device
  // is reported as a failure.
  ASSERT_TRUE(outcome->failure);
  EXPECT_EQ(outcome->failure->kind, AudioCaptureFailureKind::deviceLost);
}

TEST_F(AudioCaptureService, RawPathDeliveringOnlyZerosIsReplacedByTheDefaultPath) {
  // Built by hand because addMicrophone has no way to declare raw support. The description is
  // passed as a copy, since its id is needed again for setDefault.
  platform::audio::ScriptedEndpointDescription description;
  description.id = u"{raw-mic}";
  description.mixFormat = pcm16k;
  description.rawProcessingSupported = true;
  description.signal = platform::audio::silentSignal();
  auto mic = system->addEndpoint(description);
  system->setDefault(platform::audio::AudioDataFlow::capture, platform::audio::AudioRole::communications,
                     description.id);
  WasapiAudioCapture capture(nullptr, nullptr);
  auto outcome = start(capture, requestFor(sessionNumber(1)));
  ASSERT_TRUE(mic->waitForStarts(1, testing::eventBound));
  EXPECT_EQ(mic->lastStreamOption(), platform::audio::AudioStreamOption::raw);
  // Advances zeros and clock together, so the engine sees a raw client that does deliver packets,
  // but silent ones. That differs from a stalled device, which delivers none.
  feed(2100ms);
  ASSERT_TRUE(mic->waitForStarts(2, testing::eventBound)) << "a second client starts on the default path";
  feed(100ms);
  // The first such line belongs to the original client and the second to the replacement. Waiting
  // for both means the stream option is read after the switch.
  ASSERT_TRUE(diagnostics.sink->waitFor("outcome=selected", 2)) << "the replacement was negotiated";
  EXPECT_EQ(mic->lastStreamOption(), platform::audio::AudioStreamOption::none);
  capture.stop(sessionNumber(1));
  ASSERT_TRUE(outcome->waitForEnd());
  std::lock_guard lock(outcome->mutex);
  ASSERT_TRUE(outcome->audio);
  // 2100 ms of zeros are 33600 samples and the 100 ms after the switch up to 1600 more. The bound
  // of 32000, two seconds, can only be met if the zeros were kept.
  EXPECT_GE(outcome->audio->samples.size(), 32000u) << "the zeros recorded before the switch stay in the recording";
  // The mode names the path in use at the end, not the raw path on which the capture started.
  EXPECT_STREQ(outcome->audio->startDiagnostics.mode, "default");
  EXPECT_EQ(mic->runningClients(), 0) << "a switched client that heard nothing is not kept";
}

TEST_F(AudioCaptureService, FailedRawPathReplacementLeavesTheRecordingRunningOnTheOldClient) {
  platform::audio::ScriptedEndpointDescription description;
  description.id = u"{raw-mic}";
  description.mixFormat = pcm16k;
  description.rawProcessingSupported = true;
  description.signal = platform::audio::silentSignal();
  auto mic = system->addEndpoint(description);
  system->setDefault(platform::audio::AudioDataFlow::capture, platform::audio::AudioRole::communications,
                     description.id);
  WasapiAudioCapture capture(nullptr, nullptr);
  auto outcome = start(capture, requestFor(sessionNumber(1)));
  ASSERT_TRUE(mic->waitForStarts(1, testing::eventBound));
  // Scripted after the first client is running, so the one failing activation is that of the
  // replacement.
  mic->failCall(AudioCall::activate, hr::fail, 1);  // the replacement cannot be opened
  feed(2100ms);
  ASSERT_TRUE(diagnostics.sink->waitFor("outcome=failed")) << "the replacement was tried";
  feed(300ms);
  capture.stop(sessionNumber(1));
  ASSERT_TRUE(outcome->waitForEnd());
  std::lock_guard lock(outcome->mutex);
  ASSERT_TRUE(outcome->audio) << "a failed replacement does not end a working recording";
  EXPECT_GE(outcome->audio->samples.size(), 32000u) << "the recording went on past the attempt";
  // The mode keeps saying raw because the original client was not let go before a replacement was
  // ready.
  EXPECT_STREQ(outcome->audio->startDiagnostics.mode, "raw");
}

TEST_F(AudioCaptureService, BluetoothClientKeptAfterACaptureIsReleasedAfterItsRetention) {
  platform::audio::ScriptedEndpointDescription description;
  description.id = u"{headset}";
  description.mixFormat = pcm16k;
  // BTHENUM is the Windows enumerator for Bluetooth devices, and this parent path is what marks
  // the endpoint as a headset whose client is kept for a limited time.
  description.parentDevice = u"BTHENUM\\{0000111e}_VID&0001\\1";
  description.signal = platform::audio::sineSignal(300, 0.3);
  auto mic = system->addEndpoint(description);
  system->setDefault(platform::audio::AudioDataFlow::capture, platform::audio::AudioRole::communications,
                     description.id);
  WasapiAudioCapture capture(nullptr, nullptr);
  auto outcome = start(capture, requestFor(sessionNumber(1)));
  ASSERT_TRUE(mic->waitForStarts(1, testing::eventBound));
  feed(100ms);
  ASSERT_TRUE(outcome->waitForStarted());
  capture.stop(sessionNumber(1));
  ASSERT_TRUE(outcome->waitForEnd());
  // Read without waiting: by the time the end is reported the release must already have been
  // scheduled, or moving the clock below would prove nothing.
  EXPECT_EQ(diagnostics.sink->matching("phase=idle_cache stage=bluetooth_release_scheduled retention_ms=5000").size(),
            1u);
  // 4900 of 5000 ms have passed, so the release is not yet due. The further 100 ms below land
  // exactly on the deadline, which must count as reached.
  clock.advance(4900ms);
  EXPECT_TRUE(diagnostics.sink->matching("phase=idle_cache stage=bluetooth_client_released").empty())
      << "kept for the whole retention";
  clock.advance(100ms);
  // The 15 seconds are real time, allowing the executor's thread to notice the deadline; the
  // retention itself runs on the manual clock.
  EXPECT_TRUE(diagnostics.sink->waitFor("phase=idle_cache stage=bluetooth_client_released", 1, 15s))
      << "released once the retention has passed on the service's clock";
}

// The release waits on a deadline of the capture executor: a capture begun within the retention
// takes the kept client and moves the release to its own end, and a service destroyed with a
// release armed lets its client go without the release ever running.
TEST_F(AudioCaptureService, BluetoothReleaseArmedIsDroppedByANewCaptureOrByShutdown) {
  platform::audio::ScriptedEndpointDescription description;
  description.id = u"{headset}";
  description.mixFormat = pcm16k;
  description.parentDevice = u"BTHENUM\\{0000111e}_VID&0001\\1";
  description.signal = platform::audio::sineSignal(300, 0.3);
  auto mic = system->addEndpoint(description);
  system->setDefault(platform::audio::AudioDataFlow::capture, platform::audio::AudioRole::communications,
                     description.id);
  const std::string released = "phase=idle_cache stage=bluetooth_client_released";
  const std::string scheduled = "phase=idle_cache stage=bluetooth_release_scheduled retention_ms=5000";
  // Held by pointer so that the test can destroy the service midway, while a release is pending.
  auto capture = std::make_unique<WasapiAudioCapture>(nullptr, nullptr);
  // Records 100 ms and returns after the end. starts is the endpoint's running total, so the
  // second call passes 2. A failed ASSERT leaves this lambda but not the test around it.
  auto record = [&](int session, std::size_t starts) {
    auto outcome = start(*capture, requestFor(sessionNumber(session)));
    ASSERT_TRUE(mic->waitForStarts(starts, testing::eventBound));
    feed(100ms);
    ASSERT_TRUE(outcome->waitForStarted());
    capture->stop(sessionNumber(session));
    ASSERT_TRUE(outcome->waitForEnd());
  };
  record(1, 1);
  // Counting from zero, the first capture ends at 100 ms and its release is due at 5100. The
  // second begins at 4100, ends at 4200 and moves the release to 9200. Adding 1500 gives 5700,
  // between the two deadlines.
  clock.advance(4000ms);
  record(2, 2);
  EXPECT_EQ(diagnostics.sink->matching(scheduled).size(), 2u) << "each capture's end schedules the release";
  clock.advance(1500ms);  // past the first capture's retention, within the second's
  // What is checked is that no release ran, which no event can tell.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(diagnostics.sink->matching(released).empty()) << "the first capture's release still ran";

  // Destroyed at 5700 with the release due at 9200. The 10 seconds that follow go well past it, so
  // a deadline that outlived the service would show.
  capture.reset();
  clock.advance(10s);
  std::this_thread::sleep_for(200ms);  // as above: nothing may come
  EXPECT_TRUE(diagnostics.sink->matching(released).empty()) << "a release ran after the service was destroyed";
}

// ---- Error mapping ----

struct OpenFailureCase {
  // One way for a start to fail and how it must be reported.
  std::string_view name;
  // Receives a null endpoint in the case without a microphone, so a script must not touch the
  // endpoint unless its case has one.
  std::function<void(platform::audio::AudioSystem&, platform::audio::ScriptedAudioEndpoint*)> script;
  // Expected as UTF-8. The bytes 0xff and 0xfe cannot occur in it, so that case ends at
  // invalid_endpoint_id before any lookup, while a well-formed id that matches no device gets as
  // far as specified_endpoint.
  std::string deviceId;
  AudioCaptureFailureKind kind;
  const char* lastStage;
  // Left empty, it skips the check of the result code.
  std::optional<platform::hresult> lastHresult;
  const char* access;
};

void PrintTo(const OpenFailureCase& c, std::ostream* os) { *os << c.name; }

class AudioCaptureOpenFailure : public AudioCaptureService, public ::testing::WithParamInterface<OpenFailureCase> {};

TEST_P(AudioCaptureOpenFailure, MapsToItsKindAndStages) {
  const OpenFailureCase& c = GetParam();
  std::shared_ptr<platform::audio::ScriptedAudioEndpoint> mic;
  // This one case is told apart by its name, so renaming it in the table would silently give it a
  // microphone.
  if (c.name != "NoMicrophoneAtAll") mic = addMicrophone(u"{mic-a}", pcm16k);
  // Scripts run before the service is built, so the failures are in place for its first call into
  // the audio system.
  c.script(*system, mic.get());
  WasapiAudioCapture capture(nullptr, nullptr);
  AudioCaptureRequest request = requestFor(sessionNumber(1));
  request.deviceId = c.deviceId;
  auto outcome = start(capture, std::move(request));
  ASSERT_TRUE(outcome->waitForEnd());
  std::lock_guard lock(outcome->mutex);
  ASSERT_TRUE(outcome->failure);
  EXPECT_EQ(outcome->failure->kind, c.kind);
  EXPECT_STREQ(outcome->failure->startDiagnostics.lastStage, c.lastStage);
  if (c.lastHresult) {
    EXPECT_EQ(outcome->failure->startDiagnostics.lastHresult, *c.lastHresult);
  }
  // EXPECT_STREQ takes two null pointers as equal and a null against a string as different. A null
  // in the table therefore demands that no microphone access was reported.
  EXPECT_STREQ(outcome->failure->startDiagnostics.microphoneClassAccess, c.access);
  // A start that fails gives no started notice, just the failure and then the end of the callback.
  EXPECT_EQ(outcome->order, (std::vector<std::string>{"failed", "destroyed"}));
}

INSTANTIATE_TEST_SUITE_P(
    AudioCases, AudioCaptureOpenFailure,
    ::testing::Values(
        OpenFailureCase{"NoMicrophoneAtAll", [](auto&, auto*) {}, "", AudioCaptureFailureKind::noMicrophone,
                        "no_active_input", hr::notFound, nullptr},
        OpenFailureCase{"AccessDenied",
                        [](platform::audio::AudioSystem& s, platform::audio::ScriptedAudioEndpoint* m) {
                          // A count of -1 keeps the call failing, so a repeated attempt cannot get
                          // through. The access setting then supplies the reason shown beside the
                          // unchanged result code.
                          m->failCall(AudioCall::activate, hr::accessDenied, -1);
                          s.setMicrophoneAccess(platform::audio::MicrophoneAccessStatus::deniedByUser);
                        },
                        "", AudioCaptureFailureKind::startFailed, "audio_client_activate", hr::accessDenied,
                        "denied_by_user"},
        OpenFailureCase{
            "AccessDeniedWithoutPrivacyQuery",
            [](platform::audio::AudioSystem& s, platform::audio::ScriptedAudioEndpoint* m) {
              m->failCall(AudioCall::activate, hr::accessDenied, -1);
              // The privacy query fails too. That must show as query_unavailable without replacing
              // the access-denied result of the activation, which is the error that ended the
              // start.
              s.failCall(platform::audio::AudioSystem::SystemCall::microphoneAccess, hr::notImplemented, -1);
            },
            "", AudioCaptureFailureKind::startFailed, "audio_client_activate", hr::accessDenied, "query_unavailable"},
        OpenFailureCase{"UnknownEndpointId", [](auto&, auto*) {}, "{gone}", AudioCaptureFailureKind::startFailed,
                        "specified_endpoint", hr::notFound, nullptr},
        OpenFailureCase{"EndpointIdNotUtf8", [](auto&, auto*) {}, "\xff\xfe", AudioCaptureFailureKind::startFailed,
                        "invalid_endpoint_id", hr::invalidArg, nullptr},
        OpenFailureCase{"StartRefused",
                        [](platform::audio::AudioSystem&, platform::audio::ScriptedAudioEndpoint* m) {
                          // Activation succeeds here and the failure comes one step later, so the
                          // reported stage must be the start and not the activation.
                          m->failCall(AudioCall::start, hr::fail, -1);
                        },
                        "", AudioCaptureFailureKind::startFailed, "audio_client_start", hr::fail, nullptr},
        OpenFailureCase{"EnumeratorUnavailable",
                        [](platform::audio::AudioSystem& s, platform::audio::ScriptedAudioEndpoint*) {
                          // The microphone exists in this case, but without an enumerator it
                          // cannot be found. This must be told apart from noMicrophone, which
                          // means the search worked and came back empty.
                          s.failCall(platform::audio::AudioSystem::SystemCall::createEnumerator, hr::fail, -1);
                        },
                        "", AudioCaptureFailureKind::startFailed, "device_enumerator", hr::fail, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

struct EndingCase {
  std::string_view name;
  bool cancel;
  bool deliversAudio;
};

void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.name; }

class AudioCaptureEnding : public AudioCaptureService, public ::testing::WithParamInterface<EndingCase> {};

// A failing device stop is met in both endings. After a stop the recorded samples are still
// delivered, while a cancel has no recording to rescue and reports the failure.
TEST_P(AudioCaptureEnding, FailingDeviceStopKeepsAStoppedRecordingButFailsACancelledOne) {
  const EndingCase& c = GetParam();
  auto mic = addMicrophone(u"{mic-a}", pcm16k);
  WasapiAudioCapture capture(nullptr, nullptr);
  auto outcome = start(capture, requestFor(sessionNumber(1)));
  ASSERT_TRUE(mic->waitForStarts(1, testing::eventBound));
  feed(100ms);
  ASSERT_TRUE(outcome->waitForStarted());
  // Scripted once the recording is under way, so that opening and starting are unaffected and the
  // ending alone meets the error.
  mic->failCall(AudioCall::stop, hr::fail, -1);
  if (c.cancel) {
    capture.cancel(sessionNumber(1));
  } else {
    capture.stop(sessionNumber(1));
  }
  ASSERT_TRUE(outcome->waitForEnd());
  std::lock_guard lock(outcome->mutex);
  // Checks both directions: the stopped recording must have audio and the cancelled one must have
  // none.
  EXPECT_EQ(outcome->audio.has_value(), c.deliversAudio);
  if (!c.deliversAudio) {
    ASSERT_TRUE(outcome->failure);
    EXPECT_EQ(outcome->failure->kind, AudioCaptureFailureKind::captureFailed);
  }
}

INSTANTIATE_TEST_SUITE_P(AudioCases, AudioCaptureEnding,
                         ::testing::Values(EndingCase{"Stop", false, true}, EndingCase{"Cancel", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Preferred device ----

TEST_F(AudioCaptureService, PreferredWiredDeviceIsPreparedAndItsClientReusedByTheNextStart) {
  // The endpoint is not made the default, so it can be reached through its id alone, first by the
  // preference and then by the request.
  platform::audio::ScriptedEndpointDescription description;
  description.id = u"{usb-mic}";
  description.name = u"USB microphone";
  description.mixFormat = pcm16k;
  description.parentDevice = u"USB\\VID_046D&PID_0A44\\1";
  description.signal = platform::audio::sineSignal(300, 0.3);
  auto mic = system->addEndpoint(description);
  WasapiAudioCapture capture(nullptr, nullptr);
  capture.setPreferredDevice("{usb-mic}");
  AudioCaptureRequest request = requestFor(sessionNumber(1));
  request.deviceId = "{usb-mic}";
  auto outcome = start(capture, std::move(request));  // queued behind the prepare
  ASSERT_TRUE(mic->waitForStarts(1, testing::eventBound));
  feed(100ms);
  ASSERT_TRUE(outcome->waitForStarted()) << "the engine runs its loop before the stop";
  capture.stop(sessionNumber(1));
  ASSERT_TRUE(outcome->waitForEnd());
  std::lock_guard lock(outcome->mutex);
  ASSERT_TRUE(outcome->audio);
  EXPECT_TRUE(outcome->audio->startDiagnostics.reused);
  // One initialisation in total: the prepare made it, and the start took that client over instead
  // of opening its own.
  EXPECT_EQ(mic->initializeCount(), 1) << "the prepared client was not initialised again";
  EXPECT_EQ(
      diagnostics.sink->matching("phase=prepare stage=audio_client_prepared generation=1 requested=endpoint").size(),
      1u);
  ASSERT_TRUE(outcome->audio->device);
  EXPECT_EQ(outcome->audio->device->status, "selected_available");
}

// Writes each call down as a short line, such as "set 1 mute {mic-a}" or "release 1 to 2", so a
// test can compare order and arguments as plain text. The mutex lets the test read the list while
// the service is still alive.
class RecordingMute final : public IRecordingOutputMute {
 public:
  void setSession(SessionId sessionId, bool mute, std::string endpoint) override {
    std::lock_guard lock(mutex);
    calls.push_back("set " + std::to_string(sessionId.bytes[0]) + (mute ? " mute " : " clear ") + endpoint);
  }
  // The optional id is the dictation that takes over the muting. Without it the line has no "to"
  // part, which means the muting ends here.
  void releaseSession(SessionId ending, std::optional<SessionId> next) override {
    std::lock_guard lock(mutex);
    calls.push_back("release " + std::to_string(ending.bytes[0]) +
                    (next ? " to " + std::to_string(next->bytes[0]) : std::string()));
  }
  void clearSession(SessionId sessionId) override {
    std::lock_guard lock(mutex);
    calls.push_back("clear " + std::to_string(sessionId.bytes[0]));
  }
  std::mutex mutex;
  std::vector<std::string> calls;
};

TEST_F(AudioCaptureService, MutingFollowsTheRecordingAndEndsWithIt) {
  auto mic = addMicrophone(u"{mic-a}", pcm16k);
  auto mute = std::make_unique<RecordingMute>();
  // Ownership moves into the service on the next line, so this plain pointer is valid as long as
  // the capture lives. The lock taken further down is declared after the capture and is therefore
  // released before the capture destroys the mutex.
  RecordingMute* seen = mute.get();
  WasapiAudioCapture capture(nullptr, nullptr, {[] { return true; }, {}, std::move(mute)});
  auto outcome = start(capture, requestFor(sessionNumber(1)));
  ASSERT_TRUE(mic->waitForStarts(1, testing::eventBound));
  feed(50ms);
  ASSERT_TRUE(outcome->waitForStarted());
  capture.stop(sessionNumber(1));
  ASSERT_TRUE(outcome->waitForEnd());
  std::lock_guard lock(seen->mutex);
  ASSERT_FALSE(seen->calls.empty());
  // Shows that muting is requested for the endpoint actually being recorded, although the request
  // named no device. The first and last calls are fixed; what may come between them is left open.
  EXPECT_EQ(seen->calls.front(), "set 1 mute {mic-a}");
  EXPECT_EQ(seen->calls.back(), "release 1") << "nobody queued: the muting ends with the recording";
}

}  // namespace
}  // namespace murmurquill
