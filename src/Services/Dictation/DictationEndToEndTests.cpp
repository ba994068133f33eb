// One dictation through the real neighbours: the capture service on a scripted microphone, the
// speech-to-text client against its loopback stand-in, and text delivery into a scripted editor.
// The target is the snapshot the focus capture makes of that editor; history, analytics and the
// dictionary are doubles.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <future>
#include <iostream>
#include <thread>

#include "Services/Audio/AudioCaptureService.h"
#include "Services/Audio/Recordings/RecordingArtifactStore.h"
#include "Services/Audio/RecordingOutputMuteControl.h"
#include "Services/Authentication/AccessTokenProvider.h"
#include "Services/Clipboard/ClipboardService.h"
#include "Services/Dictation/DictationControllerTestSupport.h"
#include "Services/TargetInteraction/TargetInteractionTestSupport.h"
#include "Services/TargetInteraction/WindowsTargetInteractionService.h"
#include "Services/TextInjection/Service/EndToEndTestSupport.h"
#include "Services/TextInjection/Service/TextInjectionService.h"
#include "Services/Transcription/SttV2WebSocketTranscriber.h"
#include "platform/audio/AudioDevices.h"
#include "platform/core/ClockWaits.h"
#include "platform/fs/FsTestSupport.h"
#include "standins/stt/SpeechToTextStandin.h"

namespace murmurquill {
namespace {

using namespace std::chrono_literals;
using dictationtest::CallLog;
using dictationtest::FakeConfiguration;
using dictationtest::FakeDictionary;
using dictationtest::FakeHistory;

constexpr auto bound = 20s;

class Tokens final : public IAccessTokenProvider {
 public:
  std::optional<AccessToken> getToken() override { return AccessToken{SensitiveString(std::string_view("t")), 1}; }
  RejectedTokenResult recoverRejectedToken(std::uint64_t) override { return {}; }
  RejectedTokenResult confirmRejectedToken(std::uint64_t) override { return {}; }
};

// The focus service as far as this attempt needs it: the editor in front, and the capture of it.
class EditorFocus final : public IFocusService {
 public:
  explicit EditorFocus(testing::DeliveryDesktop& desktop, CallLog& log) : desktop_(desktop), log_(log) {}
  void start() override {}
  void stop() override {}
  ObserverConnection addObserver(const std::weak_ptr<IForegroundObserver>&) override { return {}; }
  std::optional<ForegroundContext> currentForeground() const override {
    const TargetSnapshot s = desktop_.snapshot(SessionId{});
    ForegroundContext context;
    context.processId = s.application.processId;
    context.executablePath = s.application.executablePath;
    context.displayName = s.application.displayName;
    context.normalizedExecutablePath = s.application.normalizedExecutablePath;
    context.window = s.window;
    context.targetId = s.targetId;
    return context;
  }
  std::optional<TargetSnapshot> captureTarget(const std::string& expected, const SessionId& id,
                                              std::chrono::steady_clock::time_point, bool) override {
    log_.add("focus.captureTarget");
    TargetSnapshot s = desktop_.snapshot(id);
    if (s.targetId != expected) return std::nullopt;
    s.traits.canReadSelection = true;
    return s;
  }

 private:
  testing::DeliveryDesktop& desktop_;
  CallLog& log_;
};

// Tells the shared call log when the real capture service is asked to start.
class LoggedCapture final : public IAudioCaptureService {
 public:
  LoggedCapture(IAudioCaptureService& inner, CallLog& log) : inner_(inner), log_(log) {}
  ObserverConnection addObserver(std::weak_ptr<IAudioLevelObserver> observer) override {
    return inner_.addObserver(std::move(observer));
  }
  void start(AudioCaptureRequest request, std::unique_ptr<IAudioCaptureCallback> callback) override {
    log_.add("capture.start");
    inner_.start(std::move(request), std::move(callback));
  }
  void confirmCapture(SessionId id) override { inner_.confirmCapture(id); }
  void stop(SessionId id) override { inner_.stop(id); }
  void cancel(SessionId id) override { inner_.cancel(id); }

 private:
  IAudioCaptureService& inner_;
  CallLog& log_;
};

class DictationEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    recordingDiagnosticSink.store(diagnostics);
    platform::uia::ScriptedFieldOptions options;
    options.text = u"Dear Sam,";
    options.selectionStart = 9;
    desktop.openEditor(options);
    platform::audio::ScriptedEndpointDescription microphone;
    microphone.id = u"{speaking}";
    microphone.name = u"Microphone";
    microphone.mixFormat = platform::audio::makeWaveFormat(48000, 2, 32, true, true);
    microphone.signal = [](double t) { return 0.3 * std::sin(2 * 3.14159265 * 440 * t); };
    endpoint = audio->addEndpoint(microphone);
    audio->setDefault(platform::audio::AudioDataFlow::capture, platform::audio::AudioRole::communications,
                      u"{speaking}");
    configuration.value.sttWebSocketUrl = standin.url();
    standins::SttStreamScript script;
    script.text = "hello murmur quill";
    standin.setDefaultScript(script);
    dictionary.replacements["hello murmur quill"] = "Hello MurmurQuill";
  }
  void TearDown() override {
    // What every service logged tells where a failed attempt went astray.
    if (HasFailure()) {
      for (const auto& line : diagnostics->lines()) std::cerr << line;
    }
    controller.reset();
    injection.reset();
    recordingDiagnosticSink.store(nullptr);
  }

  // One wait of text delivery: the desktop catches up, then the manual clock jumps to the deadline.
  void pass(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point deadline) {
    lock.unlock();
    desktop.desktop.input.waitUntilIdle();
    const auto now = clock.steadyNow();
    if (deadline > now) clock.advance(deadline - now);
    desktop.field->runDue();
    lock.lock();
  }

  // Runs the controller's executor until `done` holds; fails after the bound.
  bool pumpUntil(const std::function<bool()>& done) {
    const auto deadline = platform::realSteadyNow() + bound;
    for (;;) {
      executor.runUntilIdle();
      if (done()) return true;
      if (platform::realSteadyNow() > deadline) return false;
      std::this_thread::yield();
    }
  }
  // Lets the microphone run for `length` of manual time, handling the controller's work meanwhile.
  void speak(std::chrono::milliseconds length) {
    for (auto spoken = 0ms; spoken < length; spoken += 10ms) {
      audio->advance(10ms);
      clock.advance(10ms);
      executor.runUntilIdle();
    }
  }

  platform::ManualClock clock;
  platform::ScopedClockOverride clockOverride{clock};
  std::shared_ptr<testing::CollectedDiagnosticLines> diagnostics =
      std::make_shared<testing::CollectedDiagnosticLines>();
  std::shared_ptr<platform::audio::AudioSystem> audio = std::make_shared<platform::audio::AudioSystem>();
  platform::audio::ScopedAudioSystem audioOverride{audio};
  std::shared_ptr<platform::audio::ScriptedAudioEndpoint> endpoint;
  standins::SpeechToTextStandin standin;
  CallLog log;
  testing::DeliveryDesktop desktop;
  // The clipboard service on a thread that pumps its owner window: the editor's paste asks that
  // window for the staged text.
  testing::RecordedClipboard clipboard;
  WindowsTargetInteractionService targets{UiaBudgets{1000, 2000}};
  std::unique_ptr<TextInjectionService> injection;
  ManualSerialExecutor executor;
  FakeConfiguration configuration;
  DictationSessionFactory factory;
  FakeHistory history{log};
  FakeDictionary dictionary;
  platform::testing::TempFolder recordings;
  RecordingArtifactStore artifacts{recordings.path()};
  std::unique_ptr<DictationController> controller;
};

TEST_F(DictationEndToEnd, AHeldHotkeyDictatesIntoTheFocusedEditor) {
  WasapiAudioCapture realCapture(&artifacts, nullptr);
  LoggedCapture capture(realCapture, log);
  SttV2WebSocketTranscriber transcriber(std::make_shared<Tokens>(), nullptr);
  EditorFocus focus(desktop, log);
  injection = std::make_unique<TextInjectionService>(
      clipboard, targets, TextInjectionTiming{},
      [this](std::unique_lock<std::mutex>& lock, std::condition_variable&,
             std::chrono::steady_clock::time_point deadline) { pass(lock, deadline); });
  DictationControllerServices services{executor, configuration, factory};
  services.focus = &focus;
  services.capture = &capture;
  services.transcription = &transcriber;
  services.textInjection = injection.get();
  services.editApplication = injection.get();
  services.history = &history;
  services.artifacts = &artifacts;
  controller = std::make_unique<DictationController>(services);
  controller->setDictionaryDataSession(&dictionary);
  controller->start();
  ASSERT_TRUE(pumpUntil([&] { return controller->snapshot().phase == ControllerPhase::ready; }));

  controller->startRecordingFromHotkey(ActivationSource::hotkey, RecordingInteraction::pushToTalk, nullptr);
  executor.runUntilIdle();
  // The editor shows no selection, so the attempt is a dictation.
  EXPECT_EQ(controller->snapshot().intent, RecordingIntent::dictation);
  ASSERT_GE(log.indexOf("capture.start"), 0);
  EXPECT_LT(log.indexOf("capture.start"), log.indexOf("focus.captureTarget"))
      << "the microphone is asked for before the target is read";
  ASSERT_TRUE(endpoint->waitForStarts(1, bound));
  ASSERT_TRUE(pumpUntil([&] {
    speak(10ms);
    return controller->snapshot().phase == ControllerPhase::recording;
  }));
  speak(1500ms);

  controller->stopRecording(StopSource::hotkey, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return !history.saved.empty(); }));
  EXPECT_EQ(history.saved[0].transcriptionError, "transcription_pending");
  ASSERT_TRUE(history.saved[0].recordingArtifactId);
  EXPECT_TRUE(artifacts.exists(*history.saved[0].recordingArtifactId)) << "the recording stays for a retry";
  ASSERT_TRUE(pumpUntil([&] { return controller->snapshot().phase != ControllerPhase::processing; }));

  const ControllerSnapshot s = controller->snapshot();
  EXPECT_EQ(s.phase, ControllerPhase::ready) << s.errorKey.value_or("");
  // The dictionary's spelling arrives; delivery fits the sentence's case to the text before it.
  EXPECT_EQ(desktop.field->text(), u"Dear Sam, hello MurmurQuill ");
  // The pending row, the transcript's row before the delivery, the row the delivery's check wrote.
  ASSERT_EQ(history.saved.size(), 3u);
  EXPECT_EQ(history.saved[1].text, u"Hello MurmurQuill");
  EXPECT_EQ(history.saved[2].text, u"Hello MurmurQuill");
  EXPECT_EQ(history.saved[2].transcriptionStatus, HistoryTranscriptionStatus::completed);
  EXPECT_EQ(history.saved[2].status, "success");
  EXPECT_TRUE(standin.violations().empty());
  for (const std::string line :
       {"stage=start_request practice=0",
        "stage=capture_requested session=", "stage=context_ready session=", "stage=controller_state state=3 effect=0",
        "stage=controller_state state=4 effect=2", "stage=controller_state state=1 effect=4"}) {
    EXPECT_TRUE(diagnostics->contains(line)) << line;
  }
}

}  // namespace
}  // namespace murmurquill
