// The machine's own events reaching a signed-in application through the real sources: on a
// private desktop session whose bus stands in for the system bus, the login manager and the
// network manager are played by the test, and the application hears them as a user's machine
// tells them (sleep with its delay inhibitor, the network's loss and return).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "App/Composition/NativeApplication.h"
#include "App/Composition/RecognisingSpeechToTextTestSupport.h"
#include "App/Composition/SignedInApplicationTestSupport.h"
#include "Services/Dictation/DictationController.h"
#include "Services/History/HistoryStore.h"
#include "platform/audio/DesktopSessionTestSupport.h"
#include "platform/winmsg/LogindPowerSource.h"
#include "platform/winmsg/NetworkChangeSource.h"
#include "platform/winmsg/NetworkStatus.h"
#include "platform/winmsg/SystemServicesTestSupport.h"

namespace murmurquill {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace keys = platform::input::keys;

// The controller's reports as the hotkey hears them: a report of a phase other than unavailable
// after one of unavailable is the wake. The hotkey's own observer of the controller was added long
// before this one and is called first, so once this one heard the wake the hotkey has been told to
// switch on, and a key pressed after that reaches the hotkey behind the switch. A key that is
// already down when the hotkey switches on starts nothing until it is released, so a press made as
// soon as the controller's snapshot showed the wake could overtake the switch and be held back.
class WakeObserver final : public IDictationStateObserver {
 public:
  void onDictationStateChanged(const ControllerSnapshot& snapshot) override {
    if (snapshot.phase == ControllerPhase::unavailable) {
      asleep_ = true;
    } else if (asleep_) {
      woken_ = true;
    }
  }
  bool woken() const { return woken_.load(); }

 private:
  std::atomic<bool> asleep_{false};
  std::atomic<bool> woken_{false};
};

class SystemEventsOnTheDesktop : public testing::SignedInApplicationTest {
 protected:
  void SetUp() override {
    if (!session.started()) GTEST_SKIP() << "no private desktop session could be started";
    systemBus.emplace("DBUS_SYSTEM_BUS_ADDRESS",
                      platform::environmentVariable("DBUS_SESSION_BUS_ADDRESS").value_or(""));
  }
  platform::testing::ScopedDesktopSession session;
  std::optional<platform::ScopedEnvironmentVariable> systemBus;
};

TEST_F(SystemEventsOnTheDesktop, SleepStopsTheRunningDictationAndKeepsItsRowAndRecordingBeforeTheMachineSleeps) {
  const auto spoken = speak("open the window");
  ASSERT_TRUE(spoken) << "espeak-ng speaks the phrase";
  testing::RecognisingSpeechToText stt(temp / "stt");
  testing::DictationMachine machine(*spoken);
  platform::winmsg::testing::ScriptedLoginManager logind;
  ASSERT_TRUE(logind.ok());
  std::string why;
  auto source = platform::winmsg::LogindPowerSource::start({}, &why);
  ASSERT_TRUE(source) << why;

  auto app = startSignedIn("user_a");
  ASSERT_TRUE(pumpUntil([&] { return app->dictationController() && app->isAuthenticatedRuntimeActive(); }));
  ASSERT_TRUE(waitForDictationReady(*app));

  auto& input = machine.desktop.desktop.input;
  auto played = 0ms;
  eachPump = [&] {
    machine.audio->advance(10ms);
    played += 10ms;
  };
  input.keyDown(keys::rightAlt);
  ASSERT_TRUE(pumpUntil([&] { return app->dictationController()->snapshot().phase == ControllerPhase::recording; }))
      << "the hold starts a recording";
  // Some speech is in the recording before the lid closes.
  ASSERT_TRUE(pumpUntil([&] { return played >= 1500ms; }));

  // The lid closes while the key is still held.
  logind.prepareForSleep(true);
  bool busyWhenReleased = true;
  ASSERT_TRUE(pumpUntil([&] {
    if (logind.inhibitorsHeld() != 0) return false;
    busyWhenReleased = app->dictationController()->isBusy();
    return true;
  })) << "the sleep inhibitor is let go";
  EXPECT_FALSE(busyWhenReleased) << "the machine may sleep only once the dictation was wound up";
  // Stopped: unavailable while asleep, or already showing the cancelled recording.
  const auto phase = app->dictationController()->snapshot().phase;
  EXPECT_TRUE(phase == ControllerPhase::unavailable || phase == ControllerPhase::cancelled) << static_cast<int>(phase);
  input.keyUp(keys::rightAlt);
  eachPump = nullptr;

  ASSERT_TRUE(pumpUntil([&] {
    const auto entries = app->historyStore()->entries();
    return entries.size() == 1 && entries[0].transcriptionStatus == HistoryTranscriptionStatus::cancelled;
  })) << "the row is kept, marked cancelled";
  const auto entries = app->historyStore()->entries();
  ASSERT_TRUE(entries[0].audioId);
  const auto key = *app->authenticatedAccountScopeKey();
  const fs::path recording = data / "Recordings" / "v1" / key.value / (*entries[0].audioId + ".wav");
  EXPECT_TRUE(pumpUntil([&] { return fs::exists(recording); })) << "the recording is kept: " << recording;

  // The wake takes a new inhibitor for the next sleep and gives the dictation back: the hotkey
  // records again.
  auto wake = std::make_shared<WakeObserver>();
  const auto wakeConnection = app->dictationController()->addObserver(std::weak_ptr<IDictationStateObserver>(wake));
  logind.prepareForSleep(false);
  EXPECT_TRUE(pumpUntil([&] { return logind.inhibitorsTaken() == 2 && logind.inhibitorsHeld() == 1; }));
  // The wake reaches the dictation on its own worker, after the new inhibitor, and the hotkey after
  // the dictation: a press before the hotkey heard it meets the hotkey still turned off for the sleep.
  ASSERT_TRUE(pumpUntil([&] { return wake->woken(); })) << "the wake makes dictation available again";
  eachPump = [&] { machine.audio->advance(10ms); };
  input.keyDown(keys::rightAlt);
  EXPECT_TRUE(pumpUntil([&] { return app->dictationController()->snapshot().phase == ControllerPhase::recording; }))
      << "a dictation starts after the wake";
  input.keyUp(keys::rightAlt);
  eachPump = nullptr;
  app->shutdown();
}

TEST_F(SystemEventsOnTheDesktop, TheNetworkManagersLossAndReturnReachTheDictation) {
  // The machine's interfaces as they are, the network manager's word on top.
  bool interfaces = false;
  for (const auto& profile : platform::winmsg::connectionProfiles()) {
    interfaces = interfaces || profile.level != platform::winmsg::NetworkConnectivityLevel::none;
  }
  if (!interfaces) GTEST_SKIP() << "this machine has no interface up, so no return could be seen";
  platform::winmsg::testing::ScriptedNetworkManager manager(
      platform::winmsg::testing::ScriptedNetworkManager::connectedGlobal);
  ASSERT_TRUE(manager.ok());
  auto source = platform::winmsg::NetworkChangeSource::start();
  ASSERT_TRUE(source);
  ASSERT_EQ(source->kind(), platform::winmsg::NetworkChangeSource::Kind::networkManager);
  testing::DeliveryDesktop desktop;

  auto app = startSignedIn("user_a");
  ASSERT_TRUE(pumpUntil([&] { return app->dictationController() && app->isAuthenticatedRuntimeActive(); }));
  ASSERT_TRUE(pumpUntil([&] { return app->dictationController()->snapshot().networkConnected; }));

  manager.changeState(platform::winmsg::testing::ScriptedNetworkManager::disconnected);
  EXPECT_TRUE(pumpUntil([&] { return !app->dictationController()->snapshot().networkConnected; }))
      << "the loss reaches the dictation";
  manager.changeState(platform::winmsg::testing::ScriptedNetworkManager::connectedGlobal);
  EXPECT_TRUE(pumpUntil([&] { return app->dictationController()->snapshot().networkConnected; }))
      << "the return reaches the dictation";
  app->shutdown();
}

}  // namespace
}  // namespace murmurquill
