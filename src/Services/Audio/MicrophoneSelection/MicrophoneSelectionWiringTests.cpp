// The pieces as the composition root puts them together: the capture service, the catalogue on
// an owner executor, and the selection service whose choice reaches the capture service.

#include <gtest/gtest.h>

#include "Services/Audio/AudioCaptureService.h"
#include "Services/Audio/AudioCaptureTestSupport.h"
#include "Services/Audio/InputDeviceCatalog.h"
#include "Services/Audio/MicrophoneSelection/CaptureSettingsFromPreferences.h"
#include "Services/Audio/MicrophoneSelection/MicrophoneSelectionService.h"
#include "Services/Foundation/Threading/ObserverList.h"
#include "platform/audio/AudioDevices.h"
#include "platform/core/Clock.h"

namespace murmurquill {
namespace {

using namespace std::chrono_literals;

// Preferences that are ready, hold nothing, and store every write at once.
class ImmediatePreferences final : public ILocalPreferencesSource, public ILocalPreferencesCommands {
 public:
  LocalPreferencesStatus status() const override { return {LocalPreferencesState::ready, 1}; }
  // A key that was never written gives nullopt, so the selection starts without a stored choice; a
  // stored value is handed out as a copy.
  std::optional<std::any> value(const std::string& key) const override {
    auto it = values.find(key);
    return it == values.end() ? std::nullopt : std::optional<std::any>(it->second);
  }
  // The observer is dropped and the connection is empty, so a write is never announced from here:
  // a caller learns of it through its write callback or by reading value() again.
  ObserverConnection addObserver(std::unordered_set<std::string>, std::weak_ptr<ILocalPreferencesObserver>) override {
    return {};
  }
  void apply(std::uint64_t, PendingMutation mutation,
             std::unique_ptr<ILocalPreferenceWriteCallback> callback) override {
    // Stored before the callback runs, so code that reads value() from inside onWriteCompleted
    // already finds the new value. Both happen before apply returns.
    values[mutation.key] = mutation.value;
    callback->onWriteCompleted(LocalPreferenceWriteResult::written);
  }
  std::map<std::string, std::any> values;
};

class Announcements final : public IMicrophoneSelectionObserver {
 public:
  explicit Announcements(ManualSerialExecutor& executor) : executor_(executor) {}
  void onMicrophoneSelectionChanged(const MicrophoneSelectionState& state) override {
    // One call off the executor leaves the flag false for good; later calls cannot set it back.
    onOwnerExecutor = onOwnerExecutor && executor_.isCurrent();
    seen.push_back(state);
  }
  std::vector<MicrophoneSelectionState> seen;
  bool onOwnerExecutor = true;

 private:
  ManualSerialExecutor& executor_;
};

TEST(MicrophoneSelectionWiring, ChosenMicrophoneReachesTheCaptureServiceAndObserversRunOnTheOwnerExecutor) {
  platform::ManualClock clock;
  // Both overrides are in place before the capture service and the catalogue are built and, being
  // declared earlier, are undone only after those are destroyed.
  platform::ScopedClockOverride clockOverride{clock};
  auto system = std::make_shared<platform::audio::AudioSystem>();
  platform::audio::ScopedAudioSystem systemOverride{system};
  testing::ScopedDiagnosticLines diagnostics;
  platform::audio::ScriptedEndpointDescription usb;
  usb.id = u"{usb}";
  usb.name = u"USB Microphone";
  usb.parentDevice = u"USB\\VID_1234&PID_0001\\5";
  system->addEndpoint(usb);

  WasapiAudioCapture capture(nullptr, nullptr);
  testing::OwnerExecutor owner;
  auto catalog = makeWindowsAudioInputDeviceCatalog(capture, owner);
  ImmediatePreferences preferences;
  // One object serves as both the source and the commands, so what a choice writes is what later
  // reads return. The callback holds `capture` by reference, which is declared first and so
  // outlives the selection service.
  auto selection = makeMicrophoneSelectionService(
      *catalog, preferences, preferences,
      [&](const MicrophonePreference& m) { capture.setPreferredDevice(captureDeviceIdForMicrophone(m).value_or("")); });
  auto announcements = std::make_shared<Announcements>(owner.inner);
  ObserverConnection connection = selection->addObserver(announcements);

  bool posted = false;
  // Ends at the first post seen, or after 100 turns, which is 8 s of manual time in steps of 80
  // ms.
  for (int i = 0; i < 100 && !posted; ++i) {
    clock.advance(80ms);
    posted = owner.waitForPosts(1, 50ms);
  }
  ASSERT_TRUE(posted);
  owner.inner.runUntilIdle();
  // The flag checked next starts out true, so without at least one announcement it would prove
  // nothing.
  ASSERT_FALSE(announcements->seen.empty());
  EXPECT_TRUE(announcements->onOwnerExecutor);
  // Nothing has been chosen yet: the only endpoint added is already the active one.
  EXPECT_EQ(selection->state().activeEndpointId, "{usb}");

  selection->selectOption("microphone-endpoint:{usb}");
  EXPECT_TRUE(diagnostics.sink->waitFor("phase=prepare stage=begin generation=1 requested=endpoint"))
      << "the chosen endpoint reached setPreferredDevice";
  // A missing key makes at() throw and a value of another type makes any_cast throw, so either one
  // fails the test too.
  EXPECT_EQ(std::any_cast<MicrophonePreference>(preferences.values.at("audio.microphone")),
            (MicrophonePreference{"windows", "{usb}"}));
}

}  // namespace
}  // namespace murmurquill
