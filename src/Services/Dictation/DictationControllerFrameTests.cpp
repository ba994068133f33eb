#include <gtest/gtest.h>

#include "Services/Dictation/DictationControllerTestSupport.h"
#include "Services/Foundation/Diagnostics/HotkeyDiagnosticLog.h"
#include "platform/fs/FsTestSupport.h"
#include "platform/sync/SyncTestSupport.h"

namespace murmurquill {
namespace {

using namespace std::chrono_literals;
using dictationtest::Harness;
using dictationtest::StateRecorder;

TEST(DictationControllerFrame, WorkPostedBeforeStartIsDroppedWhileSnapshotAnswers) {
  Harness h;
  h.make({});
  h.controller->startRecording(ActivationSource::toolkitClick, RecordingInteraction::handsFree);
  h.controller->prewarmCapture(false);
  h.controller->stopRecording(StopSource::widget, nullptr);
  h.run();
  EXPECT_TRUE(h.capture.starts.empty());
  EXPECT_TRUE(h.diagnostics->contains("stage=start_rejected reason=not_started practice=0"));
  const ControllerSnapshot s = h.snapshot();
  EXPECT_EQ(s.phase, ControllerPhase::unavailable);
  EXPECT_FALSE(s.sessionId);
  EXPECT_TRUE(s.networkConnected);

  h.controller->start();
  h.controller->start();
  h.run();
  EXPECT_EQ(h.phase(), ControllerPhase::ready);
  h.controller->startRecording(ActivationSource::toolkitClick, RecordingInteraction::handsFree);
  h.run();
  EXPECT_EQ(h.phase(), ControllerPhase::arming);
  EXPECT_EQ(h.capture.starts.size(), 1u);
}

TEST(DictationControllerFrame, DestructionCancelsAnOutstandingCaptureRequestOnly) {
  {
    Harness h;
    h.makeStarted();
    h.controller->prewarmCapture(false);
    h.run();
    ASSERT_EQ(h.capture.starts.size(), 1u);
    const SessionId id = h.capture.lastId();
    EXPECT_TRUE(h.controller->isBusy()) << "a capture request alone makes the controller busy";
    EXPECT_FALSE(h.snapshot().sessionId);
    h.controller.reset();
    ASSERT_EQ(h.capture.cancelled.size(), 1u);
    EXPECT_EQ(h.capture.cancelled[0], id);
  }
  {
    Harness h;
    h.makeStarted();
    EXPECT_FALSE(h.controller->isBusy());
    h.controller.reset();
    EXPECT_TRUE(h.capture.cancelled.empty());
  }
}

TEST(DictationControllerFrame, ACallbackAfterDestructionOnlyRecordsCaptureStopped) {
  platform::testing::ScopedRuntimeFolder runtime;
  platform::testing::TempFolder dir;
  Harness h;
  h.makeStarted();
  h.controller->startRecording(ActivationSource::toolkitClick, RecordingInteraction::handsFree);
  h.run();
  const SessionId id = h.capture.lastId();
  h.controller.reset();
  const std::size_t queuedBefore = h.executor.pending();
  {
    HotkeyDiagnosticLog log(dir.path(), HotkeyDiagnosticLog::defaultMaxBytes);
    log.activate();
    // The log may refuse a record while its writer holds the buffer; the adapter is simply called
    // again then, as a repeated notice would be.
    for (;;) {
      const auto dropped = log.droppedTotal();
      h.capture.last().onCapturedAudio(h.speech(id));
      if (log.droppedTotal() == dropped) break;
    }
    h.capture.last().onCaptureStarted(id, StageFailure{});
    AudioCaptureFailure failure;
    failure.sessionId = id;
    h.capture.last().onCaptureFailed(failure);
  }
  EXPECT_EQ(h.executor.pending(), queuedBefore) << "nothing is posted for a destroyed controller";
  h.run();
  EXPECT_TRUE(h.history.saved.empty());
  EXPECT_TRUE(h.transcription.oneShots.empty());
  const std::string text = platform::testing::readFileBytes(dir.path() / HotkeyDiagnosticLog::fileName);
  EXPECT_NE(text.find("stage=capture_stopped"), std::string::npos);
  EXPECT_NE(text.find("session=" + formatUuid(id)), std::string::npos);
}

TEST(DictationControllerFrame, EachObserverGetsOneInitialSnapshotThenOnePerChange) {
  Harness h;
  h.make({});
  auto first = std::make_shared<StateRecorder>();
  auto gone = std::make_shared<StateRecorder>();
  ObserverConnection a = h.controller->addObserver(std::weak_ptr<IDictationStateObserver>(first));
  ObserverConnection twice = h.controller->addObserver(std::weak_ptr<IDictationStateObserver>(first));
  ObserverConnection b = h.controller->addObserver(std::weak_ptr<IDictationStateObserver>(gone));
  EXPECT_FALSE(twice.isConnected()) << "a second registration of one observer is refused";
  gone.reset();
  h.run();
  // Before start: both registrations delivered through the one entry; the destroyed one got none.
  ASSERT_EQ(first->seen.size(), 2u);
  EXPECT_EQ(first->seen[0].phase, ControllerPhase::unavailable);

  first->seen.clear();
  h.controller->start();
  h.run();
  EXPECT_EQ(first->phases(), (std::vector<ControllerPhase>{ControllerPhase::ready}));
  h.controller->startRecording(ActivationSource::toolkitClick, RecordingInteraction::handsFree);
  h.run();
  h.reportCaptureStarted();
  EXPECT_EQ(first->phases(), (std::vector<ControllerPhase>{ControllerPhase::ready, ControllerPhase::arming,
                                                           ControllerPhase::recording}));

  auto late = std::make_shared<StateRecorder>();
  ObserverConnection c = h.controller->addObserver(std::weak_ptr<IDictationStateObserver>(late));
  h.controller.reset();
  h.run();
  EXPECT_TRUE(late->seen.empty()) << "no initial snapshot once the controller is being destroyed";
}

class LevelRecorder final : public IAudioLevelObserver {
 public:
  std::vector<SessionId> sessions;
  void onAudioLevel(const AudioLevelSample& sample) override { sessions.push_back(sample.sessionId); }
};

TEST(DictationControllerFrame, RelaysOnlyTheLevelsOfTheRecordingSession) {
  Harness h;
  h.makeStarted();
  auto levels = std::make_shared<LevelRecorder>();
  ObserverConnection connection = h.controller->addObserver(std::weak_ptr<IAudioLevelObserver>(levels));
  h.controller->startRecording(ActivationSource::toolkitClick, RecordingInteraction::handsFree);
  h.run();
  const SessionId id = h.capture.lastId();
  SessionId other = id;
  other.bytes[0] ^= 0xFF;
  h.capture.levels.notify(&IAudioLevelObserver::onAudioLevel, AudioLevelSample{id});  // still arming
  h.reportCaptureStarted();
  h.capture.levels.notify(&IAudioLevelObserver::onAudioLevel, AudioLevelSample{other});
  h.capture.levels.notify(&IAudioLevelObserver::onAudioLevel, AudioLevelSample{id});
  EXPECT_EQ(levels->sessions, (std::vector<SessionId>{id}));
}

}  // namespace
}  // namespace murmurquill
