// The watchdog of stuck input against a scripted physical keyboard and the test clock: key-ups
// the hooks never saw (lost while another desktop had the input) no longer leave a hold or a
// blocked state behind.

#include <gtest/gtest.h>

#include <string_view>

#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Hotkeys/Service/HotkeyDiagnosticStage.h"
#include "Services/Hotkeys/Service/HotkeyInputProbes.h"
#include "Services/Hotkeys/Service/HotkeyTestSupport.h"
#include "Services/Hotkeys/Service/RecordingHotkeyEngineTestSupport.h"
#include "Services/Hotkeys/Service/RecordingHotkeyService.h"
#include "platform/core/Thread.h"
#include "platform/input/InputTestControl.h"
#include "platform/winmsg/MessageQueue.h"

namespace murmurquill {
namespace {

using hotkeytest::CaptureRecorder;
using hotkeytest::EngineHarness;
namespace in = platform::input;
namespace keys = platform::input::keys;

// Drives the watchdog through a scripted host whose set of pressed keys can differ from what the
// engine was told, which is how a lost key-up is staged. Most cases press a key, drop it from that
// set, advance the clock past the timer ticks and compare the event kinds, diagnostic stages and
// log lines. In the kind lists 8 is prewarm, 4 push-to-talk start, 5 recording stop and 3 inputs
// released. The last cases use the real probes and the real service with its hook thread.
struct WatchdogHarness : EngineHarness {
  // The key goes up while another desktop has the input: the hooks never see it.
  void loseKeyUp(const in::Key& key) { host.keysDown.erase(key.vk); }
  bool staged(HotkeyDiagnosticStage stage) const {
    // The stage pointer is checked first because a string_view must not be built from null.
    return std::any_of(host.diagnostics.begin(), host.diagnostics.end(), [&](const auto& event) {
      return event.stage && std::string_view(event.stage) == hotkeyDiagnosticStageName(stage);
    });
  }

  hotkeytest::ScopedDiagnosticLines diagnostics;
  // Declared after diagnostics, since members are initialised in declaration order and this one
  // copies its sink.
  std::shared_ptr<hotkeytest::CapturedLines> lines = diagnostics.sink;
};

TEST(StuckInputWatchdog, AHoldWhoseKeyUpWasLostEndsOnceTheKeyboardIsSeenIdleTwice) {
  WatchdogHarness h;
  h.down(keys::rightAlt);
  h.advance(750);  // the hold started; a timer-4 tick saw the key down
  ASSERT_EQ(h.gestureKinds(), (std::vector<int>{8, 4}));
  h.host.probesTrusted = false;  // the sign-in screen has the input...
  h.loseKeyUp(keys::rightAlt);   // ...while the key goes up
  // With the probes untrusted, each tick sets the release step back to 0, so this time does not
  // count towards the idle confirmation.
  h.advance(3000);
  EXPECT_EQ(h.gestureKinds(), (std::vector<int>{8, 4})) << "nothing is ended on a foreign desktop";
  h.host.probesTrusted = true;
  // Timer 4 ticks every 500 ms from the key-down: the tick at 4000 ms is the first idle sighting,
  // and the one at 4500 ms in the next advance is 500 ms later and ends the hold.
  h.advance(500);
  EXPECT_EQ(h.gestureKinds(), (std::vector<int>{8, 4})) << "one idle tick is not enough";
  EXPECT_FALSE(h.staged(HotkeyDiagnosticStage::stateMismatch));
  h.advance(500);
  // The stop has to come before inputsReleased, so the order is checked along with the kinds.
  ASSERT_EQ(h.gestureKinds(), (std::vector<int>{8, 4, 5, 3}));
  const auto stop = std::find_if(h.host.events.begin(), h.host.events.end(), [](const auto& event) {
    return event.kind == RecordingHotkeyEventKind::recordingStop;
  });
  EXPECT_TRUE(stop->gestureTelemetry) << "the recovery stop carries the gesture's telemetry";
  EXPECT_TRUE(h.staged(HotkeyDiagnosticStage::stateMismatch));
  EXPECT_TRUE(h.staged(HotkeyDiagnosticStage::holdRecovered));
  const auto recovered = h.lines->containing("stage=hotkey_state_recovered");
  ASSERT_EQ(recovered.size(), 1u);
  // Only the start of the line is compared. It shows the evidence as it stood before the recovery:
  // one tracked key, the hold started and no key-up observed.
  EXPECT_EQ(recovered[0].rfind("stage=hotkey_state_recovered branch=held_key_release stale_inputs=1 "
                               "evidence_scope=matched_gesture last_stage=hold_started keyup_branch=not_observed",
                               0),
            0u)
      << recovered[0];
  h.advance(3000);
  EXPECT_EQ(h.gestureKinds().size(), 4u) << "at most once per gesture";
  h.down(keys::rightAlt);
  h.advance(250);
  h.up(keys::rightAlt);
  EXPECT_EQ(h.gestureKinds(), (std::vector<int>{8, 4, 5, 3, 8, 4, 5, 3})) << "the next press works as before";
}

// A recovery stop that cannot reach the hook window leaves the recording running; analytics must
// say why, or a dictation that never ended looks like the user's own doing.
TEST(StuckInputWatchdog, ARecoveryStopThatCannotBePostedIsReportedWithItsError) {
  struct Case {
    std::string_view name;
    std::function<void(hotkeytest::ScriptedHost&)> breakPost;
    std::int64_t error;
  };
  const Case cases[] = {
      {"the post is refused",
       [](hotkeytest::ScriptedHost& host) {
         // Only the recovery command is refused; other messages still get through, so the failure
         // is limited to the stop.
         host.postFailure = [](std::uint32_t message, std::uint64_t) -> platform::win32Error {
           return message == hotkeyMessage::recoveryCommand ? 1816 : 0;
         };
       },
       1816},
      {"the hook window is gone", [](hotkeytest::ScriptedHost& host) { host.window = false; }, 1400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WatchdogHarness h;
    h.down(keys::rightAlt);
    h.advance(750);
    ASSERT_EQ(h.gestureKinds(), (std::vector<int>{8, 4}));
    h.loseKeyUp(keys::rightAlt);
    // Broken only after the hold has started. With the window gone, updateWatchTimers returns
    // early and leaves the running flag set, so the recovery itself still goes ahead.
    c.breakPost(h.host);
    // Covers the ticks at 1000 and 1500 ms, which are the two idle sightings a recovery needs.
    h.advance(1000);
    EXPECT_TRUE(h.staged(HotkeyDiagnosticStage::holdRecovered));
    EXPECT_EQ(h.count(RecordingHotkeyEventKind::recordingStop), 0);
    std::vector<std::int64_t> errors;
    for (const auto& metric : h.host.metrics) {
      // Other metrics may be recorded as well, so only this name is judged.
      if (metric.name != "hotkey_recovery_stop_failed") continue;
      EXPECT_EQ(metric.properties.size(), 1u);
      errors.push_back(std::get<std::int64_t>(metric.properties.at("win32_error")));
    }
    // Comparing whole lists also proves that the failure is reported exactly once.
    EXPECT_EQ(errors, (std::vector<std::int64_t>{c.error}));
  }
}

TEST(StuckInputWatchdog, ARecoveryStopFailureWithoutAnalyticsSendsNothing) {
  WatchdogHarness h;
  // The post fails as in the previous case, but there is nowhere to report it; the recovery must
  // still complete.
  h.host.metricsPresent = false;
  h.host.postFailure = [](std::uint32_t message, std::uint64_t) -> platform::win32Error {
    return message == hotkeyMessage::recoveryCommand ? 1816 : 0;
  };
  h.down(keys::rightAlt);
  h.advance(750);
  h.loseKeyUp(keys::rightAlt);
  h.advance(1000);
  EXPECT_TRUE(h.staged(HotkeyDiagnosticStage::holdRecovered));
  EXPECT_TRUE(h.host.metrics.empty());
}

TEST(StuckInputWatchdog, HoldsTimerFourNeverEnds) {
  struct Case {
    std::string_view name;
    std::function<void(WatchdogHarness&)> hold;
  };
  const Case cases[] = {
      {"a two-key shortcut",
       [](WatchdogHarness& h) {
         // Two inputs make heldModifierKey return 0, although Ctrl alone would qualify.
         h.configure({*normalizeRecordingShortcut(std::vector<RecordingShortcutInput>{{0x1D, 0, 0}, {0x39, 0, 0}})});
         h.down(keys::leftCtrl);
         h.down(keys::space);
         h.advance(750);
         h.loseKeyUp(keys::leftCtrl);
         h.loseKeyUp(keys::space);
       }},
      {"a hold through another program's injected input",
       [](WatchdogHarness& h) {
         // The injected flag marks the gesture as not purely physical, so the physical key state
         // cannot decide when it ends.
         h.key(keys::rightAlt, true, std::nullopt, in::llkhfInjected);
         h.advance(750);
         h.loseKeyUp(keys::rightAlt);
       }},
      {"a key never confirmed down",
       [](WatchdogHarness& h) {
         h.down(keys::rightAlt);
         // Lost before the first tick at 500 ms, so the probe never finds the key down and
         // heldKeyConfirmed stays false.
         h.loseKeyUp(keys::rightAlt);
         h.advance(250);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WatchdogHarness h;
    c.hold(h);
    // Ten tick intervals, far more than the two sightings that would end an eligible hold.
    h.advance(5000);
    EXPECT_EQ(h.count(RecordingHotkeyEventKind::recordingStop), 0);
    EXPECT_FALSE(h.staged(HotkeyDiagnosticStage::holdRecovered));
  }
}

TEST(StuckInputWatchdog, ABlockedAltGrPressWhoseKeyUpWasLostRecoversOnceTheKeyboardIsIdle) {
  WatchdogHarness h;
  h.host.layout = in::germanLayout;
  h.host.probeAnswer = false;  // the layout probe missed AltGr: the press itself is blocked
  h.engine.applyRecordingActive(true);
  h.engine.applyRecordingActive(false);
  h.pump();
  // Drops whatever the two recording changes published, so the later counts cover only the blocked
  // press.
  h.host.events.clear();
  // On layouts with AltGr, Windows reports a left Ctrl with this scan code just before right Alt.
  // Both presses below share one timestamp, as such a pair does.
  const in::Key altGrControl{in::vk::lControl, 0x21D, false};
  const std::uint32_t t = in::tickCount();
  h.down(altGrControl, t);
  h.down(keys::rightAlt, t);
  // Timer 3 ticks about four times here, but the pending flag is used up by the first line.
  h.advance(1000);
  EXPECT_EQ(h.lines->containing("stage=hotkey_state_blocked").size(), 1u) << "once per watch";
  EXPECT_EQ(h.lines->containing("stage=hotkey_state_blocked")[0],
            "stage=hotkey_state_blocked tracked_inputs=2 capture_drain=0 capture_active=0 alt_owned=0 enabled=1\n");
  EXPECT_EQ(h.count(RecordingHotkeyEventKind::inputsReleased), 0) << "the keys are still down";
  h.loseKeyUp(altGrControl);
  h.loseKeyUp(keys::rightAlt);
  // One tick is enough: unlike timer 4, timer 3 acts on its first idle sighting.
  h.advance(250);
  EXPECT_EQ(h.count(RecordingHotkeyEventKind::inputsReleased), 1);
  EXPECT_TRUE(h.staged(HotkeyDiagnosticStage::recovered));
  const auto recovered = h.lines->containing("stage=hotkey_state_recovered");
  ASSERT_EQ(recovered.size(), 1u);
  EXPECT_EQ(recovered[0].rfind("stage=hotkey_state_recovered branch=blocked_input stale_inputs=2 ", 0), 0u);
  // Cleared so that the kinds below belong to the new press alone.
  h.host.events.clear();
  h.down(keys::rightCtrl);
  h.advance(250);
  h.up(keys::rightCtrl);
  EXPECT_EQ(h.gestureKinds(), (std::vector<int>{8, 4, 5, 3})) << "no longer blocked; right Ctrl is the default now";
}

TEST(StuckInputWatchdog, TimerThreeWaitsWhileItCannotTrustOrMustNotTouchTheInput) {
  struct Case {
    std::string_view name;
    std::function<void(WatchdogHarness&)> condition;
  };
  // Owned outside the loop because the engine asks whether the capture observer still lives; one
  // that had already gone would not hold the timer back.
  const std::shared_ptr<CaptureRecorder> editor = std::make_shared<CaptureRecorder>();
  const Case cases[] = {
      {"another desktop or a higher-integrity foreground", [](WatchdogHarness& h) { h.host.probesTrusted = false; }},
      {"a shortcut capture runs", [&](WatchdogHarness& h) { ASSERT_NE(h.engine.beginCaptureStep(editor), 0u); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WatchdogHarness h;
    h.down(keys::a);  // a key whose key-up gets lost, tracked outside any gesture
    h.loseKeyUp(keys::a);
    c.condition(h);
    // Twelve intervals of 250 ms, each of which must decline to recover.
    h.advance(3000);
    EXPECT_FALSE(h.staged(HotkeyDiagnosticStage::recovered));
    EXPECT_EQ(h.count(RecordingHotkeyEventKind::inputsReleased), 0);
  }
}

TEST(StuckInputWatchdog, ASwallowedMouseButtonDownHoldsBothTimersBack) {
  WatchdogHarness h;
  const RecordingShortcutInput ctrl{0x1D, 0, 0};
  const RecordingShortcutInput middle{0, 0, 3};
  // Left Ctrl alone is push-to-talk, and left Ctrl with mouse button 3 is hands-free, so the
  // button completes a second shortcut while the first is held.
  h.configure({RecordingShortcut{{ctrl}}}, {RecordingShortcut{{ctrl, middle}}});
  h.down(keys::leftCtrl);
  h.advance(750);  // push-to-talk on left Ctrl, its key confirmed down
  ASSERT_EQ(h.count(RecordingHotkeyEventKind::pushToTalkStart), 1);
  ASSERT_TRUE(h.mouse(3, true)) << "the button completes the hands-free shortcut and is swallowed";
  h.loseKeyUp(keys::leftCtrl);
  // The button is never released, so swallowedMouseButtonDown stays true and whichever timer ticks
  // backs out before it reaches the idle probe.
  h.advance(3000);
  EXPECT_EQ(h.count(RecordingHotkeyEventKind::recordingStop), 0);
  EXPECT_FALSE(h.staged(HotkeyDiagnosticStage::recovered));
}

TEST(HotkeyInputProbes, ThePhysicalKeyStateIsTrustedOnlyOnOurDesktopBelowOurIntegrity) {
  in::InputTestControl control;
  const in::WindowHandle ordinary = control.createWindow({4242, 4243});
  const in::WindowHandle elevated =
      control.createWindow({4343, 4344, in::usEnglishLayout, true, false, in::integrityHigh});
  EXPECT_FALSE(physicalInputIdle()) << "no foreground window";
  control.setForegroundWindow(ordinary);
  EXPECT_TRUE(physicalInputIdle());
  control.keyDown(keys::rightAlt);
  EXPECT_TRUE(physicalKeyHeld(in::vk::rMenu));
  EXPECT_FALSE(physicalInputIdle());
  control.setSecureDesktopActive(true);
  // The key is still down here, yet the answer is false: when the state cannot be trusted both
  // probes say no, so a false from one must not be read as a true from the other.
  EXPECT_FALSE(physicalKeyHeld(in::vk::rMenu));
  control.keyUp(keys::rightAlt);  // lost to this desktop's hooks, seen by the key state
  control.setSecureDesktopActive(false);
  // Once the desktop is back, the probe sees the release that the hooks missed.
  EXPECT_TRUE(physicalInputIdle());
  EXPECT_TRUE(control.deliveredKeys().size() == 1u) << "the foreground window saw only the key-down";
  control.setForegroundWindow(elevated);
  EXPECT_FALSE(physicalInputIdle()) << "an elevated foreground is not trusted";
}

}  // namespace
}  // namespace murmurquill

namespace murmurquill {
namespace {

// Records gesture kinds in arrival order. It needs no lock, because events are delivered on the
// thread that started the service, here the test's own while it pumps messages.
class KindObserver final : public IRecordingHotkeyObserver {
 public:
  void onRecordingHotkeyEvent(const RecordingHotkeyEvent& event) override {
    // Kinds 0 to 2 report configuration, focus and primary input changes, which would only disturb
    // the expected sequences.
    if (static_cast<int>(event.kind) >= 3) kinds.push_back(static_cast<int>(event.kind));
  }
  std::vector<int> kinds;
};

TEST(StuckInputWatchdog, TheServiceEndsAHoldWhoseReleaseASecureDesktopTook) {
  // The clock, its override and the input control are declared before the service, so they outlive
  // its hook thread.
  platform::ManualClock clock;
  platform::ScopedClockOverride clockOverride(clock);
  in::InputTestControl control;
  const in::WindowHandle editor = control.createWindow({4242, 4243});
  control.setForegroundWindow(editor);
  // A 50 ms threshold lets the first advance of 60 ms turn the press into a hold; null means no
  // metrics.
  WindowsRecordingHotkeyService service(50, nullptr);
  auto observer = std::make_shared<KindObserver>();
  auto connection = service.addObserver(observer);
  service.start();
  service.setActivationEnabled(true);
  // Moves the test clock and lets the hook thread fire what is due: each call it waits for runs
  // after the thread's previous timer round.
  auto advance = [&](std::uint32_t ms) {
    clock.advance(std::chrono::milliseconds(ms));
    // An empty observer starts no capture, but the call still waits for its step on the hook
    // thread, which makes it a barrier.
    for (int round = 0; round < 2; ++round) service.beginCapture(nullptr);
  };
  control.keyDown(keys::rightAlt);
  advance(60);
  ASSERT_TRUE(hotkeytest::pumpUntil([&] { return observer->kinds == std::vector<int>{8, 4}; }));
  advance(500);  // timer 4 sees the key down
  control.setSecureDesktopActive(true);
  control.keyUp(keys::rightAlt);
  advance(500);
  advance(500);
  control.setSecureDesktopActive(false);
  // The clock reads 2060 ms after the key-down here and 2560 ms after the next advance, exactly
  // the 500 ms the confirmation requires.
  advance(500);  // the first idle observation
  // Delivers anything already queued, so a stop posted too early would show up in the check below.
  platform::winmsg::MessageQueue::forCurrentThread()->dispatchPending();
  EXPECT_EQ(observer->kinds, (std::vector<int>{8, 4})) << "nothing ended while the other desktop had the input";
  advance(500);
  // Waits for the count only, so a wrong order fails in the comparison below with both lists
  // printed.
  EXPECT_TRUE(hotkeytest::pumpUntil([&] { return observer->kinds.size() >= 4; }));
  EXPECT_EQ(observer->kinds, (std::vector<int>{8, 4, 5, 3}));
  service.stop();
}

}  // namespace
}  // namespace murmurquill
