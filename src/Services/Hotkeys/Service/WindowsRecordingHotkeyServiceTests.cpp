/*
 * Drives the service with simulated keys, buttons and windows and checks what observers, metrics
 * and the focused application get. The service works on its own input thread, so a test gives its
 * input first and then either pumps its own message queue until a condition holds or waits for the
 * simulated input to go idle. Event sequences are compared as whole lists of kind numbers, which
 * catches missing, extra and reordered events alike. The last test calls the conflict probe
 * directly, without a service.
 */
#include "Services/Hotkeys/Service/RecordingHotkeyService.h"

#include <gtest/gtest.h>

#include <mutex>

#include "Services/Analytics/Metrics/MetricsTestSupport.h"
#include "Services/Hotkeys/Service/HotkeyTestSupport.h"
#include "Services/Hotkeys/Shortcuts/OwnInputMarker.h"
#include "platform/core/Thread.h"
#include "platform/input/Input.h"
#include "platform/input/InputTestControl.h"

namespace murmurquill {
namespace {

using hotkeytest::pumpUntil;
namespace in = platform::input;
namespace keys = platform::input::keys;

// Has no lock: events are delivered on the thread that started the service, which is the test's
// own, while it pumps. The recorded thread ids let a test verify exactly that.
class RecordingObserver final : public IRecordingHotkeyObserver {
 public:
  void onRecordingHotkeyEvent(const RecordingHotkeyEvent& event) override {
    events.push_back(event);
    threads.push_back(platform::currentThreadId());
  }
  std::vector<int> gestureKinds() const {
    std::vector<int> kinds;
    for (const auto& event : events) {
      // Kinds below 3, such as a primary input change (2), are left out because they can arrive
      // between gestures and would make the expected lists unstable.
      if (static_cast<int>(event.kind) >= 3) kinds.push_back(static_cast<int>(event.kind));
    }
    return kinds;
  }
  std::vector<RecordingHotkeyEvent> events;
  std::vector<std::uint32_t> threads;
};

// A push-to-talk hold told by the key-up's stamp, so no timer needs to fire.
void holdRightAlt(in::InputTestControl& control, std::uint32_t ms = 300) {
  const std::uint32_t t = in::tickCount();
  control.keyDown(keys::rightAlt, t);
  // Only the stamp lies in the future; nothing sleeps. The default of 300 ms is above the 200 ms
  // threshold of the tests that use this helper, so the engine sees a hold and not a tap.
  control.keyUp(keys::rightAlt, t + ms);
}

TEST(WindowsRecordingHotkeyService, EventsReachObserversOnTheStartingThreadOutsideTheHooks) {
  in::InputTestControl control;
  testing::RecordingMetrics metrics;
  WindowsRecordingHotkeyService service(200, &metrics);
  auto observer = std::make_shared<RecordingObserver>();
  auto connection = service.addObserver(observer);
  EXPECT_FALSE(service.addObserver(observer).isConnected()) << "an observer registered twice is told once";
  service.start();
  // Starting the same service again must be harmless, unlike starting a second one.
  service.start();
  // No configuration was set, so this is the default the engine chose on start.
  EXPECT_EQ(service.effectiveConfiguration().dictation.size(), 1u);
  service.setActivationEnabled(true);
  holdRightAlt(control);
  // Waits for a count and compares the list afterwards, so that a wrong sequence shows up as a
  // readable difference and not as a timeout.
  EXPECT_TRUE(pumpUntil([&] { return observer->gestureKinds().size() >= 4; }));
  EXPECT_EQ(observer->gestureKinds(), (std::vector<int>{8, 4, 5, 3}));
  for (const auto thread : observer->threads) EXPECT_EQ(thread, platform::currentThreadId());
  const auto started = std::find_if(observer->events.begin(), observer->events.end(), [](const auto& event) {
    return event.kind == RecordingHotkeyEventKind::pushToTalkStart;
  });
  ASSERT_NE(started, observer->events.end());
  ASSERT_TRUE(started->gestureTelemetry);
  // The start event still has no held duration, although it is read here after the whole gesture
  // has been delivered.
  EXPECT_EQ(started->gestureTelemetry->snapshot().hotkeyHeldMs, std::nullopt);
  EXPECT_TRUE(pumpUntil([&] { return metrics.events().size() >= 2; })) << "the start reports the configuration";
  const auto reported = metrics.events();
  ASSERT_GE(reported.size(), 2u);
  EXPECT_EQ(reported[0].name, "hotkey_configuration_changed");
  EXPECT_EQ(std::get<std::string>(reported[0].properties.at("effective_dictation_hotkeys")), "rightAlt");
  EXPECT_EQ(std::get<std::int64_t>(reported[0].properties.at("attempt_telemetry_version")), 1);
  EXPECT_EQ(reported[1].name, "$set");
  using PersonProperties = std::map<std::string, std::string>;
  // The value of this property is itself a map, so the status is looked up one level deeper.
  EXPECT_EQ(std::get<PersonProperties>(reported[1].properties.at("$set")).at("hotkey_configuration_status"), "active");
  service.stop();
}

TEST(WindowsRecordingHotkeyService, AHoldStartsPushToTalkWhenTheHookThreadsTimerFires) {
  in::InputTestControl control;
  // A short threshold of 50 ms, because this test really waits for the timer to run out.
  WindowsRecordingHotkeyService service(50, nullptr);
  auto observer = std::make_shared<RecordingObserver>();
  auto connection = service.addObserver(observer);
  service.start();
  service.setActivationEnabled(true);
  control.keyDown(keys::rightAlt);
  // Waits for exactly two events. The missing key-up proves that they came through setTimer and
  // the engine's window procedure, not through the time stamp of a release.
  EXPECT_TRUE(pumpUntil([&] {
    return observer->gestureKinds() == std::vector<int>{8, 4};
  })) << "the key is still down: only the hold timer can start the recording";
  control.keyUp(keys::rightAlt);
  EXPECT_TRUE(pumpUntil([&] { return observer->gestureKinds().size() >= 4; }));
  EXPECT_EQ(observer->gestureKinds(), (std::vector<int>{8, 4, 5, 3}));
  service.stop();
}

TEST(WindowsRecordingHotkeyService, TheReleaseOfTheHeldRightAltIsReplacedForTheFocusedApplication) {
  in::InputTestControl control;
  WindowsRecordingHotkeyService service(200, nullptr);
  service.start();
  service.setActivationEnabled(true);
  holdRightAlt(control);
  // No observer is registered here, so the test waits for the input side to settle and does not
  // pump for events.
  control.waitUntilIdle();
  const auto delivered = control.deliveredKeys();
  // One physical key-down plus three sent inputs: Ctrl, the right Alt release and Ctrl again.
  // Without the swallowing there would also be the physical release.
  ASSERT_EQ(delivered.size(), 4u) << "the physical key-up is swallowed and replaced by three own inputs";
  EXPECT_EQ(delivered[0].event.vkCode, in::vk::rMenu);
  EXPECT_EQ(delivered[0].event.flags & in::llkhfInjected, 0u);
  EXPECT_EQ(delivered[1].event.vkCode, in::vk::control);
  EXPECT_EQ(delivered[2].event.vkCode, in::vk::rMenu);
  EXPECT_EQ(delivered[2].message, in::wmKeyUp) << "Ctrl held: the focused application sees no menu key";
  EXPECT_EQ(delivered[3].event.vkCode, in::vk::control);
  // Starts at 1 because the first entry is the user's own key press, which carries no marker.
  for (std::size_t i = 1; i < delivered.size(); ++i) EXPECT_EQ(delivered[i].event.extraInfo, ownInputMarker);
  // Although the physical release was swallowed, the sent one must still clear the key's state, or
  // Alt would seem stuck down.
  EXPECT_FALSE(in::asyncKeyState(in::vk::rMenu));
  service.stop();
}

TEST(WindowsRecordingHotkeyService, OnlyOneServiceMayBeActiveAndStopFreesThePlace) {
  in::InputTestControl control;
  WindowsRecordingHotkeyService first(200, nullptr);
  WindowsRecordingHotkeyService second(200, nullptr);
  first.start();
  try {
    // The refusal happens on the second service's input thread and has to come back to the caller
    // of start as an exception.
    second.start();
    ADD_FAILURE() << "a second service started";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Only one recording hotkey service may be active");
  }
  auto observer = std::make_shared<RecordingObserver>();
  auto connection = first.addObserver(observer);
  first.setActivationEnabled(true);
  // Proves that the failed start did not clear the active pointer: without it the first service's
  // hook callbacks would let the keys pass unseen.
  holdRightAlt(control);
  EXPECT_TRUE(pumpUntil([&] { return observer->gestureKinds().size() >= 4; })) << "the first service still works";
  first.stop();
  first.stop();
  // Succeeds only if the first service gave up the active pointer when it stopped.
  second.start();
  second.stop();
}

TEST(WindowsRecordingHotkeyService, AFailedMouseHookLeavesNothingInstalled) {
  in::InputTestControl control;
  control.refuseHookInstallation(platform::win32::accessDenied, 2);
  {
    WindowsRecordingHotkeyService service(200, nullptr);
    try {
      service.start();
      ADD_FAILURE() << "start succeeded without a mouse hook";
    } catch (const std::runtime_error& error) {
      // The keyboard hook is installed before the mouse hook, so this message shows that the
      // failure came when there was already something to remove.
      EXPECT_STREQ(error.what(), "Failed to install recording mouse hook");
    }
    service.setActivationEnabled(true);
    holdRightAlt(control);
    control.waitUntilIdle();
    // Just the key-down and the key-up, passed through unchanged. A leftover keyboard hook would
    // give four entries, as in the test of the replaced release.
    EXPECT_EQ(control.deliveredKeys().size(), 2u) << "no keyboard hook is left to swallow the release";
  }
  control.refuseHookInstallation(0);
  // A different service can start, so the failed one also gave back the active place.
  WindowsRecordingHotkeyService later(200, nullptr);
  later.start();
  later.stop();
}

TEST(WindowsRecordingHotkeyService, ObserversOfAStoppedServiceHearNothingAfterARestart) {
  in::InputTestControl control;
  WindowsRecordingHotkeyService service(200, nullptr);
  auto before = std::make_shared<RecordingObserver>();
  // The connection stays in scope to the end, so the silence of this observer comes from stop()
  // and not from a lost registration.
  auto connection = service.addObserver(before);
  service.start();
  service.stop();
  service.stop();
  service.start();
  auto after = std::make_shared<RecordingObserver>();
  auto afterConnection = service.addObserver(after);
  service.setActivationEnabled(true);
  holdRightAlt(control);
  EXPECT_TRUE(pumpUntil([&] { return after->gestureKinds().size() >= 4; }));
  // Checked after the newer observer has received the full gesture, so there has been something to
  // hear.
  EXPECT_TRUE(before->gestureKinds().empty());
  service.stop();
}

TEST(WindowsRecordingHotkeyService, ConfigurationIsAppliedOnTheHookThreadAndDroppedWhileStopped) {
  in::InputTestControl control;
  WindowsRecordingHotkeyService service(200, nullptr);
  const RecordingShortcut rightCtrl{{RecordingShortcutInput{0x1D, 1, 0}}};
  // No input thread runs yet, so the step is executed directly on this thread.
  service.setConfiguration({{rightCtrl}, {}});
  service.start();
  EXPECT_NE(service.effectiveConfiguration().dictation, std::vector{rightCtrl}) << "given before start: dropped";
  auto observer = std::make_shared<RecordingObserver>();
  auto connection = service.addObserver(observer);
  service.setConfiguration({{rightCtrl}, {}});
  // The setter only posts its step. Waiting for the event with the next revision makes sure the
  // configuration has been applied before the getters are read.
  EXPECT_TRUE(pumpUntil([&] {
    return std::any_of(observer->events.begin(), observer->events.end(), [](const auto& event) {
      return event.kind == RecordingHotkeyEventKind::configurationChanged && event.keyboardLayout.revision == 3;
    });
  })) << "the start's own layout default was revision 2";
  EXPECT_EQ(service.effectiveConfiguration().dictation, std::vector{rightCtrl});
  EXPECT_EQ(service.keyboardLayoutState().rightControlPrimary, 1u);
  // A mouse button yields an empty label and is not left out, so labels and inputs keep the same
  // positions.
  EXPECT_EQ(
      service.shortcutLabels(RecordingShortcut{{RecordingShortcutInput{0x1D, 0, 0}, RecordingShortcutInput{0, 0, 3}}}),
      (std::vector<std::u16string>{u"Left Ctrl", u""}));
  service.stop();
  EXPECT_EQ(service.effectiveConfiguration().dictation, std::vector{rightCtrl}) << "the lists survive a stop";
}

TEST(WindowsRecordingHotkeyService, ACommandThatOutlivedTheAssistedWindowsForegroundIsNotCurrent) {
  in::InputTestControl control;
  // One window belongs to this process and one to a made-up other process, so bringing the second
  // to the front takes the foreground away from the assisted window.
  const in::WindowHandle own = control.createWindow({platform::currentProcessId(), platform::currentThreadId()});
  const in::WindowHandle other = control.createWindow({4242, 4243});
  control.setForegroundWindow(own);
  WindowsRecordingHotkeyService service(200, nullptr);
  auto observer = std::make_shared<RecordingObserver>();
  auto connection = service.addObserver(observer);
  service.start();
  service.setAssistedInputWindow(own);
  // Waits until the service has seen its window in front; otherwise the press below might be
  // published without that state, and the flags checked at the end would prove nothing.
  EXPECT_TRUE(pumpUntil([&] {
    return std::any_of(observer->events.begin(), observer->events.end(), [](const auto& event) {
      return event.kind == RecordingHotkeyEventKind::assistedInputFocusChanged && event.assistedInputForeground;
    });
  }));
  // Removes the earlier events so that the search below finds the press and nothing older.
  observer->events.clear();
  // Nothing is pumped until all three inputs have been given, so the event for this press waits in
  // the queue while the foreground moves on and the generation changes.
  control.keyDown(keys::rightAlt);     // a primary input while our window is in front (kind 2)
  control.setForegroundWindow(other);  // handled on the hook thread after that command
  control.keyUp(keys::rightAlt);
  auto primaryEvent = [&] {
    return std::find_if(observer->events.begin(), observer->events.end(),
                        [](const auto& event) { return event.kind == RecordingHotkeyEventKind::primaryInputChanged; });
  };
  EXPECT_TRUE(pumpUntil([&] { return primaryEvent() != observer->events.end(); }));
  ASSERT_NE(primaryEvent(), observer->events.end());
  const auto primary = *primaryEvent();
  EXPECT_TRUE(primary.hasInput);
  // What was pressed is delivered as it happened; only the two flags checked below are reset for
  // an outdated event.
  EXPECT_TRUE(primary.pressed);
  EXPECT_EQ(primary.input, (RecordingShortcutInput{0x38, 1, 0}));
  EXPECT_FALSE(primary.current);
  EXPECT_FALSE(primary.assistedInputForeground);
  service.stop();
}

// A desktop whose hooks only observe (X) cannot swallow the click that completes a mouse shortcut:
// the button is held back from the applications exactly while its press would be swallowed.
TEST(WindowsRecordingHotkeyService, AButtonIsHeldFromTheApplicationsExactlyWhileItsPressWouldCompleteAShortcut) {
  in::InputTestControl control;
  WindowsRecordingHotkeyService service(200, nullptr);
  service.start();
  const RecordingShortcutInput leftCtrl{0x1D, 0, 0};
  const RecordingShortcutInput middle{0, 0, 3};
  const RecordingShortcutInput xButton2{0, 0, 5};
  // Two separate shortcuts: left Ctrl with the middle button for dictation, and the second X
  // button alone in the other list. The one wants its button only with Ctrl down, the other only
  // without it.
  service.setConfiguration({{RecordingShortcut{{leftCtrl, middle}}}, {RecordingShortcut{{xButton2}}}});
  // Also shows that the posted configuration has been applied, so the checks that follow for
  // buttons not held cannot pass merely because it was too early.
  ASSERT_TRUE(pumpUntil([&] { return control.isKeyHeld(in::vk::xButton2); }))
      << "a button that is a shortcut of its own is held while nothing else is down";
  EXPECT_FALSE(control.isKeyHeld(in::vk::mButton)) << "Ctrl + middle: the middle button alone is the user's";
  EXPECT_FALSE(control.isKeyHeld(in::vk::xButton1));

  control.keyDown(keys::leftCtrl);
  EXPECT_TRUE(pumpUntil([&] { return control.isKeyHeld(in::vk::mButton); })) << "with Ctrl down it completes one";
  EXPECT_TRUE(pumpUntil([&] { return !control.isKeyHeld(in::vk::xButton2); }))
      << "Ctrl + X button 2 is no shortcut: the click is the user's";
  control.keyDown(keys::space);
  EXPECT_TRUE(pumpUntil([&] { return !control.isKeyHeld(in::vk::mButton); }))
      << "with another key down too the press completes no shortcut exactly";
  control.keyUp(keys::space);
  EXPECT_TRUE(pumpUntil([&] { return control.isKeyHeld(in::vk::mButton); }));
  control.keyUp(keys::leftCtrl);
  // Both buttons must be back in their first state, which shows that holds follow the keys now
  // down and not the order in which they were pressed.
  EXPECT_TRUE(pumpUntil([&] { return !control.isKeyHeld(in::vk::mButton) && control.isKeyHeld(in::vk::xButton2); }));

  service.stop();
  // Needs no waiting: stop() returns only after the stop steps have dropped the holds.
  EXPECT_FALSE(control.isKeyHeld(in::vk::xButton2)) << "a stopped service holds nothing";
}

TEST(HotkeyConflictProbe, SystemShortcutsAndHotkeysOfOtherProgramsCollide) {
  in::InputTestControl control;
  // Plays another program that owns Ctrl + Shift + K; the last case in the table is the shortcut
  // that runs into it.
  control.registerOtherApplicationHotKey(in::modControl | in::modShift, 0x4B);
  const RecordingShortcutInput ctrl{0x1D, 0, 0};
  const RecordingShortcutInput rightCtrl{0x1D, 1, 0};
  const RecordingShortcutInput alt{0x38, 0, 0};
  const RecordingShortcutInput shift{0x2A, 0, 0};
  struct Case {
    std::string_view name;
    std::vector<RecordingShortcutInput> inputs;
    bool collides;
  };
  // The cases reach every way out of the probe: the early false for a mouse button, the fixed
  // combinations, a refused and a successful trial registration, and a shortcut with no ordinary
  // key to register.
  const Case cases[] = {
      {"a mouse shortcut", {ctrl, {0, 0, 3}}, false},
      {"any shortcut with a Windows key", {{0x5B, 1, 0}, ctrl}, true},
      {"Ctrl with C", {ctrl, {0x2E, 0, 0}}, true},
      {"Ctrl with Z", {ctrl, {0x2C, 0, 0}}, true},
      {"Alt with F4", {alt, {0x3E, 0, 0}}, true},
      {"Alt with Tab", {alt, {0x0F, 0, 0}}, true},
      {"Ctrl with Alt and Delete", {ctrl, alt, {0x53, 1, 0}}, true},
      {"right Ctrl alone", {rightCtrl}, false},
      {"Ctrl with Space", {ctrl, {0x39, 0, 0}}, false},
      {"a combination another program holds", {ctrl, shift, {0x25, 0, 0}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(probeRecordingHotkeyConflict(RecordingShortcut{c.inputs}), c.collides);
  }
  // 0x20 is Space, so this is the combination for which the table's Ctrl with Space case made a
  // trial registration. Had the probe kept it, registering it again would fail.
  EXPECT_EQ(in::registerHotKey(1, in::modControl, 0x20), platform::win32::success)
      << "the probe leaves no registration behind";
  EXPECT_EQ(in::unregisterHotKey(1), platform::win32::success);
}

}  // namespace
}  // namespace murmurquill
