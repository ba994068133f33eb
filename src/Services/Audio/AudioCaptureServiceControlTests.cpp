// The stop, cancel and muting hand-over rules on the service's shared state, without threads.

#include <gtest/gtest.h>

#include "Services/Audio/AudioCaptureServiceState.h"

namespace murmurquill {
namespace {

SessionId controlSession(std::uint8_t n) {
  SessionId id;
  id.bytes[0] = n;
  return id;
}

class ControlRecordingMute final : public IRecordingOutputMute {
 public:
  void setSession(SessionId sessionId, bool mute, std::string) override {
    calls.push_back("set " + std::to_string(sessionId.bytes[0]) + (mute ? " mute" : " clear"));
  }
  void releaseSession(SessionId ending, std::optional<SessionId> next) override {
    calls.push_back("release " + std::to_string(ending.bytes[0]) +
                    (next ? " to " + std::to_string(next->bytes[0]) : std::string()));
  }
  void clearSession(SessionId sessionId) override { calls.push_back("clear " + std::to_string(sessionId.bytes[0])); }
  std::vector<std::string> calls;
};

class AudioCaptureControl : public ::testing::Test {
 public:
  AudioCaptureControl() {
    auto mute = std::make_unique<ControlRecordingMute>();
    calls = &mute->calls;
    impl = std::make_shared<WasapiAudioCapture::Impl>(nullptr, std::move(mute));
    impl->captureActive = true;
    impl->request.sessionId = controlSession(1);
    impl->controlEvent = std::make_shared<platform::sync::WaitableEvent>(true, false);
  }
  std::shared_ptr<WasapiAudioCapture::Impl::PendingStart> queue(std::uint8_t n, bool mute, std::int32_t control = 0) {
    auto entry = std::make_shared<WasapiAudioCapture::Impl::PendingStart>();
    entry->request.sessionId = controlSession(n);
    entry->muteWhileRecording = mute;
    entry->control = control;
    impl->pending.push_back(entry);
    return entry;
  }

  std::shared_ptr<WasapiAudioCapture::Impl> impl;
  std::vector<std::string>* calls = nullptr;
};

TEST_F(AudioCaptureControl, CancelOverridesStopAndStopNeverOverridesCancel) {
  impl->requestControl(controlSession(1), 1, false);
  EXPECT_EQ(impl->control, 1);
  EXPECT_TRUE(impl->controlEvent->isSignalled());
  impl->requestControl(controlSession(1), 2, false);
  EXPECT_EQ(impl->control, 2);
  impl->requestControl(controlSession(1), 1, false);
  EXPECT_EQ(impl->control, 2);
}

TEST_F(AudioCaptureControl, ControlOfAnotherDictationTouchesNeitherCurrentNorPending) {
  auto pending = queue(2, true);
  impl->requestControl(controlSession(7), 2, false);
  EXPECT_EQ(impl->control, 0);
  EXPECT_EQ(pending->control, 0);
  EXPECT_FALSE(impl->controlEvent->isSignalled());
  EXPECT_TRUE(calls->empty());
}

TEST_F(AudioCaptureControl, StopOfAQueuedStartClearsAMutingHandedToIt) {
  auto pending = queue(2, true);
  impl->requestControl(controlSession(2), 1, false);
  EXPECT_EQ(pending->control, 1);
  EXPECT_EQ(impl->control, 0) << "the running capture is not affected";
  EXPECT_EQ(*calls, std::vector<std::string>{"clear 2"});
  impl->requestControl(controlSession(2), 2, false);
  impl->requestControl(controlSession(2), 1, false);
  EXPECT_EQ(pending->control, 2) << "a queued cancel stays a cancel";
}

struct HandOverCase {
  std::string_view name;
  std::function<void(AudioCaptureControl&)> queueUp;
  bool shuttingDown;
  std::string expected;
};

void PrintTo(const HandOverCase& c, std::ostream* os) { *os << c.name; }

class AudioCaptureMuteHandOver : public AudioCaptureControl, public ::testing::WithParamInterface<HandOverCase> {};

TEST_P(AudioCaptureMuteHandOver, PassesTheMutingOnlyToAQueuedDictationThatWantsIt) {
  const HandOverCase& c = GetParam();
  if (c.queueUp) c.queueUp(*this);
  impl->shuttingDown = c.shuttingDown;
  calls->clear();
  {
    std::lock_guard lock(impl->mutex);
    impl->handOverMutingLocked();
  }
  EXPECT_EQ(*calls, std::vector<std::string>{c.expected});
}

INSTANTIATE_TEST_SUITE_P(
    AudioCases, AudioCaptureMuteHandOver,
    ::testing::Values(
        HandOverCase{"NothingQueued", nullptr, false, "release 1"},
        HandOverCase{"NextWantsMuting", [](AudioCaptureControl& t) { t.queue(2, true); }, false, "release 1 to 2"},
        HandOverCase{"NewestDecides",
                     [](AudioCaptureControl& t) {
                       t.queue(2, true);
                       t.queue(3, false);
                     },
                     false, "release 1"},
        HandOverCase{"NextDoesNotWantMuting", [](AudioCaptureControl& t) { t.queue(2, false); }, false, "release 1"},
        HandOverCase{"NextAlreadyStopped", [](AudioCaptureControl& t) { t.queue(2, true, 1); }, false, "release 1"},
        HandOverCase{"NextIsTheSameDictation", [](AudioCaptureControl& t) { t.queue(1, true); }, false, "release 1"},
        HandOverCase{"ShuttingDown", [](AudioCaptureControl& t) { t.queue(2, true); }, true, "release 1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AudioCaptureControl, ConfirmationReachesQueuedAndCurrentRequestsOfThatDictationOnly) {
  impl->request.confirmed = false;
  auto same = queue(1, false);
  auto other = queue(2, false);
  same->request.confirmed = false;
  other->request.confirmed = false;
  impl->confirm(controlSession(1));
  EXPECT_TRUE(impl->request.confirmed);
  EXPECT_TRUE(same->request.confirmed);
  EXPECT_FALSE(other->request.confirmed);
}

}  // namespace
}  // namespace murmurquill
