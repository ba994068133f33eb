// Gesture recognition driven by scripted key sequences on a test clock (hold threshold 200 ms,
// double-click time 500 ms). Kinds: 3 inputs released (edit selection), 4 push-to-talk start,
// 5 stop, 6 hands-free start, 7 cancel, 8 prewarm, 9 prewarm release.

#include <gtest/gtest.h>

#include "Services/Hotkeys/Service/RecordingHotkeyEngineTestSupport.h"

namespace murmurquill {
namespace {

using hotkeytest::EngineHarness;
namespace in = platform::input;
namespace keys = platform::input::keys;

// One scripted action; the meaning of ms depends on the operation.
struct Step {
  enum Op { down, up, upStamped, wait } op;
  in::Key key{};
  std::uint32_t ms = 0;  // wait: how long; upStamped: the key-up's stamp after the last key-down
};

Step press(in::Key k) { return {Step::down, k, 0}; }
Step release(in::Key k) { return {Step::up, k, 0}; }
// Lets a key-up claim a later time than the test clock shows, as when the event overtakes the hold
// timer.
Step releaseStamped(in::Key k, std::uint32_t afterDown) { return {Step::upStamped, k, afterDown}; }
Step wait(std::uint32_t ms) { return {Step::wait, {}, ms}; }

// Feeds the steps to the harness in order. Only wait moves the clock, so neighbouring key steps
// happen at the same instant.
void play(EngineHarness& h, const std::vector<Step>& steps) {
  std::uint32_t lastDown = 0;
  for (const auto& step : steps) {
    switch (step.op) {
      case Step::down:
        // Kept so that a stamped key-up can be placed relative to the most recent key-down,
        // whichever key that was.
        lastDown = in::tickCount();
        h.down(step.key, lastDown);
        break;
      case Step::up:
        h.up(step.key);
        break;
      case Step::upStamped:
        h.up(step.key, lastDown + step.ms);
        break;
      case Step::wait:
        h.advance(step.ms);
        break;
    }
  }
}

// A shortcut of one key, identified by scan code and extended flag; the last field is the mouse
// button, 0 for none.
RecordingShortcut single(in::Key k) {
  return RecordingShortcut{{RecordingShortcutInput{k.scan, static_cast<std::uint8_t>(k.extended ? 1 : 0), 0}}};
}

RecordingShortcut combo(std::initializer_list<in::Key> ks) {
  std::vector<RecordingShortcutInput> inputs;
  for (const auto& k : ks) inputs.push_back({k.scan, static_cast<std::uint8_t>(k.extended ? 1 : 0), 0});
  // The result is dereferenced unchecked, so pass only key combinations that normalization
  // accepts.
  return *normalizeRecordingShortcut(inputs);
}

// A script and the exact order of event kinds it must produce.
struct GestureCase {
  std::string_view name;
  std::vector<Step> steps;
  std::vector<int> kinds;
};

// The default primary shortcut on a US layout is right Alt.
TEST(RecordingGestures, PrimaryShortcutHoldsTapsAndDoubleTaps) {
  const auto rAlt = keys::rightAlt;
  // A hold reads 8 at the press, 4 at 200 ms, 5 at the release and 3 once all keys are up; a tap
  // gives 8, 9, 3. The double-click time runs from the first release: 50 + 499 ms after the first
  // press still makes a double tap, while a gap of 500 ms after the release does not.
  const GestureCase cases[] = {
      {"hold for the threshold is push-to-talk", {press(rAlt), wait(200), release(rAlt)}, {8, 4, 5, 3}},
      {"199 ms is a tap that ends quietly", {press(rAlt), wait(199), release(rAlt), wait(600)}, {8, 9, 3}},
      {"double tap within the double-click time is hands-free",
       {press(rAlt), wait(50), release(rAlt), wait(499), press(rAlt), wait(50), release(rAlt)},
       {8, 9, 3, 8, 6, 3}},
      {"second press when the double-click time ran out starts afresh",
       {press(rAlt), wait(50), release(rAlt), wait(500), press(rAlt), wait(50), release(rAlt)},
       {8, 9, 3, 8, 9, 3}},
      {"a second press held past the threshold is push-to-talk",
       {press(rAlt), wait(50), release(rAlt), wait(100), press(rAlt), wait(250), release(rAlt)},
       {8, 9, 3, 8, 4, 5, 3}},
      {"key-up stamped at the threshold before the timer fired",
       {press(rAlt), releaseStamped(rAlt, 200)},
       {8, 4, 5, 3}},
      {"key-up stamped one ms short of the threshold", {press(rAlt), releaseStamped(rAlt, 199)}, {8, 9, 3}},
      {"another key while pending cancels the gesture",
       {press(rAlt), wait(50), press(keys::a), release(keys::a), release(rAlt)},
       {8, 9, 3}},
      {"another key during push-to-talk changes nothing",
       {press(rAlt), wait(250), press(keys::a), release(keys::a), release(rAlt)},
       {8, 4, 5, 3}},
      {"auto-repeat key-downs change nothing",
       {press(rAlt), wait(50), press(rAlt), wait(200), release(rAlt)},
       {8, 4, 5, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new harness for each case keeps a tap that still waits for its partner out of the next
    // case.
    EngineHarness h;
    play(h, c.steps);
    EXPECT_EQ(h.gestureKinds(), c.kinds);
  }
}

// The test clock never advances here, so the hold timer cannot fire and the stamps alone must
// carry the gesture over its threshold.
TEST(RecordingGestures, OtherKeyStampedPastTheThresholdStartsTheHoldInsteadOfCancelling) {
  EngineHarness h;
  const std::uint32_t start = in::tickCount();
  h.down(keys::rightAlt, start);
  h.down(keys::a, start + 210);  // the hook saw it late; its stamp is past the threshold
  h.up(keys::a, start + 220);
  h.up(keys::rightAlt, start + 300);
  EXPECT_EQ(h.gestureKinds(), (std::vector<int>{8, 4, 5, 3}));
  ASSERT_TRUE(h.host.events.size() >= 2);
  // Index 1 is the push-to-talk start, after the prewarm at index 0.
  const auto& started = h.host.events[1];
  ASSERT_TRUE(started.gestureTelemetry);
  const auto snapshot = started.gestureTelemetry->snapshot();
  EXPECT_EQ(snapshot.triggerGesture, "hold");
  EXPECT_EQ(snapshot.triggerShortcut, "rightAlt");
  // The key was noted before the gesture was classified as a hold, so it counts as pressed before
  // activation although its stamp lies past the threshold.
  EXPECT_EQ(snapshot.otherKeysBeforeActivation, 1u);
}

TEST(RecordingGestures, ConfiguredShortcutsOfSeveralInputsAndHandsFreeShortcuts) {
  const auto ctrlShiftSpace = combo({keys::leftCtrl, keys::leftShift, keys::space});
  const auto ctrlAlt = combo({keys::leftCtrl, keys::leftAlt});
  // Only the exact set of held keys matches, and the event order follows from when that set is
  // complete. The second right Ctrl tap gives 8, 9, 3 again instead of 6, since waiting for a
  // partner is reserved for the first dictation shortcut.
  const GestureCase cases[] = {
      {"three inputs in any order start at the completing key-down",
       {press(keys::space), press(keys::leftShift), press(keys::leftCtrl), wait(200), release(keys::leftShift),
        release(keys::space), release(keys::leftCtrl)},
       {8, 4, 5, 3}},
      {"an extra held key prevents the match",
       {press(keys::a), press(keys::leftCtrl), press(keys::leftShift), press(keys::space), wait(300),
        release(keys::space), release(keys::leftShift), release(keys::leftCtrl), release(keys::a)},
       {3}},
      {"a tap of a dictation shortcut other than the first never waits for a second tap",
       {press(keys::rightCtrl), wait(50), release(keys::rightCtrl), press(keys::rightCtrl), wait(50),
        release(keys::rightCtrl)},
       {8, 9, 3, 8, 9, 3}},
      {"a hands-free shortcut starts at its key-down and its release starts nothing",
       {press(keys::leftCtrl), press(keys::leftAlt), release(keys::leftAlt), press(keys::leftAlt),
        release(keys::leftAlt), release(keys::leftCtrl)},
       {6, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineHarness h;
    h.configure({ctrlShiftSpace, single(keys::rightCtrl)}, {ctrlAlt});
    // Applying the configuration may itself raise events, and the script is judged on its own.
    h.host.events.clear();
    play(h, c.steps);
    EXPECT_EQ(h.gestureKinds(), c.kinds);
  }
}

// Every case first starts a hands-free session with a double tap of right Alt, then tells the
// engine that the session is active and plays its keys.
TEST(RecordingGestures, HandsFreeSessionChangesTheRules) {
  const GestureCase cases[] = {
      {"a tap of the session's shortcut starts hands-free at its release",
       {press(keys::rightAlt), wait(50), release(keys::rightAlt)},
       {6, 3}},
      {"a hold of the session's shortcut is still push-to-talk",
       {press(keys::rightAlt), wait(200), release(keys::rightAlt)},
       {4, 5, 3}},
      {"another dictation shortcut gives nothing and blocks until all keys are up",
       {press(keys::rightCtrl), wait(300), release(keys::rightCtrl), press(keys::rightCtrl), wait(300)},
       {3, 8, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineHarness h;
    h.configure({single(keys::rightAlt), single(keys::rightCtrl)});
    h.host.events.clear();
    play(h, {press(keys::rightAlt), wait(50), release(keys::rightAlt), wait(50), press(keys::rightAlt), wait(50),
             release(keys::rightAlt)});
    ASSERT_EQ(h.gestureKinds(), (std::vector<int>{8, 9, 3, 8, 6, 3}));
    // Index 4 of the list just checked is the hands-free start, the 6 in 8, 9, 3, 8, 6, 3.
    EXPECT_EQ(h.host.events[4].gestureTelemetry->snapshot().triggerGesture, "double_tap");
    h.engine.applyHandsFreeSession(true);
    h.host.events.clear();
    // Played in two parts, because the session has to end between them and no step can express
    // that. During the session, 300 ms of right Ctrl yields only the final release.
    if (c.name.starts_with("another")) {
      play(h, {press(keys::rightCtrl), wait(300), release(keys::rightCtrl)});
      EXPECT_EQ(h.gestureKinds(), std::vector<int>{3});
      h.engine.applyHandsFreeSession(false);
      h.host.events.clear();
      play(h, {press(keys::rightCtrl), wait(300)});
      EXPECT_EQ(h.gestureKinds(), (std::vector<int>{8, 4})) << "after the session the shortcut works again";
      continue;
    }
    play(h, c.steps);
    EXPECT_EQ(h.gestureKinds(), c.kinds);
  }
}

// Starts with activation off, then enables it under a held key, and last checks that a fresh press
// works.
TEST(RecordingGestures, ActivationGatesGesturesAndAKeyHeldWhileEnablingBlocksUntilReleased) {
  EngineHarness h(200, false);
  play(h, {press(keys::rightAlt), wait(300), release(keys::rightAlt)});
  EXPECT_EQ(h.gestureKinds(), std::vector<int>{3}) << "disabled: only the release of tracked keys is told";
  h.host.events.clear();
  // This press predates the enabling, so it must not turn into a recording even when it is held
  // 300 ms longer.
  h.down(keys::rightAlt);
  h.engine.applyActivationEnabled(true);
  // Enabling twice must not lift the block on the key that is still held.
  h.engine.applyActivationEnabled(true);
  h.pump();
  h.advance(300);
  h.up(keys::rightAlt);
  EXPECT_EQ(h.gestureKinds(), std::vector<int>{3});
  h.host.events.clear();
  // Once the key has been up, the same shortcut gives a full hold again.
  play(h, {press(keys::rightAlt), wait(250), release(keys::rightAlt)});
  EXPECT_EQ(h.gestureKinds(), (std::vector<int>{8, 4, 5, 3}));
}

TEST(RecordingGestures, ResetWhilePendingReleasesThePrewarmOnce) {
  EngineHarness h;
  h.down(keys::rightAlt);
  // Disabling gives the prewarm back at once, which is the 9. The later release adds just the 3
  // and no second 9.
  h.engine.applyActivationEnabled(false);
  h.pump();
  h.advance(300);
  h.up(keys::rightAlt);
  EXPECT_EQ(h.gestureKinds(), (std::vector<int>{8, 9, 3}));
}

// While a gesture owns right Alt, its release is swallowed and sent again between a Ctrl press and
// a Ctrl release, so no window sees a lone Alt release, which could open its menu.
TEST(RecordingGestures, ReleaseOfAnOwnedRightAltIsReplacedAndSwallowed) {
  EngineHarness h;
  h.down(keys::rightAlt);
  h.advance(250);
  EXPECT_TRUE(h.up(keys::rightAlt)) << "the physical release of the owned Alt key is swallowed";
  ASSERT_EQ(h.host.injected.size(), 3u);
  EXPECT_EQ(h.host.injected[0].vk, in::vk::control);
  EXPECT_EQ(h.host.injected[0].flags, 0u);
  EXPECT_EQ(h.host.injected[1].vk, in::vk::rMenu);
  // The extended flag is what makes this the right Alt key and not the left one.
  EXPECT_EQ(h.host.injected[1].flags, in::keyeventfKeyUp | in::keyeventfExtendedKey);
  EXPECT_EQ(h.host.injected[2].flags, in::keyeventfKeyUp);
  // The marker is how the hook knows these events again when they come back to it.
  for (const auto& input : h.host.injected) EXPECT_EQ(input.extraInfo, ownInputMarker);

  // The replacement comes back to the hook as our own input and is ignored.
  h.host.events.clear();
  EXPECT_FALSE(h.key(keys::rightAlt, false, std::nullopt, in::llkhfInjected, ownInputMarker));
  EXPECT_TRUE(h.gestureKinds().empty());

  // A right Alt that no gesture owns passes through untouched.
  h.host.injected.clear();
  // With activation off no gesture can own the next press, so its release needs no replacement.
  h.engine.applyActivationEnabled(false);
  h.pump();
  h.down(keys::rightAlt);
  EXPECT_FALSE(h.up(keys::rightAlt));
  EXPECT_TRUE(h.host.injected.empty());
}

// Where the window gets the Alt release whatever the hooks answer, a marked Ctrl tap goes while
// the held Alt is the gesture's, so the release is no lone Alt release; a press no gesture owns
// gets none.
TEST(RecordingGestures, AnOwnedAltHeldOnADisplayThatCannotSwallowGetsACtrlTapBeforeItsRelease) {
  EngineHarness h;
  // Stands for a display where the hook's answer cannot keep the release from the window.
  h.host.swallowing = false;
  h.down(keys::rightAlt);
  EXPECT_TRUE(h.host.injected.empty()) << "nothing before the hold is a gesture's";
  // Crossing the threshold gives the key to the gesture, and the tap has to go out now, before the
  // user can let go.
  h.advance(250);
  ASSERT_EQ(h.host.injected.size(), 2u) << "the tap goes while the key is still down";
  EXPECT_EQ(h.host.injected[0].vk, in::vk::control);
  EXPECT_EQ(h.host.injected[0].flags, 0u);
  EXPECT_EQ(h.host.injected[1].vk, in::vk::control);
  EXPECT_EQ(h.host.injected[1].flags, in::keyeventfKeyUp);
  for (const auto& input : h.host.injected) EXPECT_EQ(input.extraInfo, ownInputMarker);
  h.up(keys::rightAlt);

  h.host.injected.clear();
  // The same 250 ms press without a gesture must send nothing.
  h.engine.applyActivationEnabled(false);
  h.pump();
  h.down(keys::rightAlt);
  h.advance(250);
  h.up(keys::rightAlt);
  EXPECT_TRUE(h.host.injected.empty());
}

TEST(RecordingGestures, APartlyFailedAltReplacementIsCleanedUpAndTheReleasePasses) {
  EngineHarness h;
  // Only the first of the three replacement events gets through, the Ctrl press.
  h.host.injectLimit = 1;
  h.down(keys::rightAlt);
  h.advance(250);
  // The real release has to pass, because the replacement for it never went out and the window
  // would go on seeing Alt as held.
  EXPECT_FALSE(h.up(keys::rightAlt));
  ASSERT_EQ(h.host.injected.size(), 1u) << "one of three went out; the clean-up is refused too";
}

// An injected release counts only if the press it ends was injected as well; the two halves of the
// test differ in just that.
TEST(RecordingGestures, InjectedInputFromOtherProgramsIsAcceptedOnlyFromItsOwnKeyDown) {
  EngineHarness h;
  const in::Key injectedAlt{in::vk::rMenu, 0, true};  // no scan code: taken from the layout
  h.key(injectedAlt, true, std::nullopt, in::llkhfInjected);
  h.advance(250);
  h.key(injectedAlt, false, std::nullopt, in::llkhfInjected);
  EXPECT_EQ(h.gestureKinds(), (std::vector<int>{8, 4, 5, 3}));
  h.host.events.clear();
  // Now the press is physical, so the injected release 250 ms later produces neither a 5 nor a 3.
  h.down(keys::rightAlt);
  h.advance(250);
  h.key(keys::rightAlt, false, std::nullopt, in::llkhfInjected);
  EXPECT_EQ(h.gestureKinds(), (std::vector<int>{8, 4})) << "an injected key-up of a physical press is ignored";
  // A packet event carries a character, here 0x41, in place of a scan code. It names no key of a
  // shortcut and must pass through.
  const in::Key packet{in::vk::packet, 0x41, false};
  EXPECT_FALSE(h.key(packet, true, std::nullopt, in::llkhfInjected));
}

TEST(RecordingGestures, MouseButtonsOfAShortcutAreSwallowedOnlyWhenTheyCompleteIt) {
  EngineHarness h;
  // Left Ctrl is scan code 0x1D; the second input has no key, only button 3, the middle one.
  const RecordingShortcut ctrlMiddle{{RecordingShortcutInput{0x1D, 0, 0}, RecordingShortcutInput{0, 0, 3}}};
  h.configure({ctrlMiddle});
  h.host.events.clear();
  EXPECT_FALSE(h.mouse(3, true)) << "the middle button alone does not complete Ctrl + middle";
  EXPECT_FALSE(h.mouse(3, false));
  // With Ctrl down first, the same button press completes the shortcut and is kept from the
  // application.
  h.down(keys::leftCtrl);
  EXPECT_TRUE(h.mouse(3, true));
  h.advance(250);
  // An application that never saw the button go down must not see it come up.
  EXPECT_TRUE(h.mouse(3, false)) << "the down's decision governs the up";
  h.up(keys::leftCtrl);
  // The leading 3 belongs to the lone middle click, whose release also left no input down. The
  // rest is the hold: the stop comes with the button's release and the last 3 with Ctrl's.
  EXPECT_EQ(h.gestureKinds(), (std::vector<int>{3, 8, 4, 5, 3}));
}

// Layouts: the US layout keeps right Alt, German AltGr moves the default to right Ctrl.
TEST(RecordingGestures, AltGrOnALayoutTheProbeMissedBlocksAndSwitchesTheDefaultToRightCtrl) {
  EngineHarness h;
  h.host.layout = in::germanLayout;
  // Makes the layout look as if right Alt were a plain Alt key, so only the key events can reveal
  // AltGr.
  h.host.probeAnswer = false;  // the probe said no AltGr; the keyboard proves otherwise
  h.engine.applyRecordingActive(true);
  h.engine.applyRecordingActive(false);  // evaluates the German layout now, with the wrong answer
  h.pump();
  // Confirms that the wrong default is in force; otherwise the switch checked below would prove
  // nothing.
  ASSERT_EQ(h.engine.effectiveConfiguration().dictation, std::vector{single(keys::rightAlt)});
  h.host.events.clear();
  const std::uint32_t t = in::tickCount();
  // AltGr reaches the hook as this Ctrl press with the special scan code, directly followed by
  // right Alt with the same time stamp.
  h.down(in::Key{in::vk::lControl, 0x21D, false}, t);
  h.down(keys::rightAlt, t);
  h.advance(300);
  h.up(in::Key{in::vk::lControl, 0x21D, false});
  h.up(keys::rightAlt);
  // The press that reveals AltGr would have matched the old default, so it is blocked until both
  // keys are up.
  EXPECT_EQ(h.gestureKinds(), std::vector<int>{3}) << "the AltGr press itself starts nothing";
  EXPECT_EQ(h.engine.effectiveConfiguration().dictation, std::vector{single(keys::rightCtrl)});
  EXPECT_EQ(h.engine.keyboardLayoutState().rightControlPrimary, 1u);
  EXPECT_EQ(h.count(RecordingHotkeyEventKind::configurationChanged), 1);
}

TEST(RecordingGestures, AltGrCountsAsRightAltOrAsBothKeysUnderAnExplicitConfiguration) {
  const in::Key altGrControl{in::vk::lControl, 0x21D, false};
  struct Case {
    std::string_view name;
    RecordingShortcut shortcut;
  };
  const RecordingShortcut ctrlRightAlt{{RecordingShortcutInput{0x1D, 0, 0}, RecordingShortcutInput{0x38, 1, 0}}};
  for (const auto& c : {Case{"right Alt alone", single(keys::rightAlt)}}) {
    SCOPED_TRACE(c.name);
    EngineHarness h;
    h.host.layout = in::germanLayout;
    // A shortcut the user configured stays on right Alt, although the German layout would move the
    // default.
    h.configure({c.shortcut});
    h.host.events.clear();
    const std::uint32_t t = in::tickCount();
    // The extra Ctrl must not count as another held key, or it would prevent the match with right
    // Alt alone.
    h.down(altGrControl, t);
    h.down(keys::rightAlt, t);
    h.advance(250);
    h.up(altGrControl);
    h.up(keys::rightAlt);
    EXPECT_EQ(h.gestureKinds(), (std::vector<int>{8, 4, 5, 3}));
  }
  // With left Ctrl and right Alt configured together, the driver's Ctrl counts as the left Ctrl.
  EngineHarness h;
  h.host.layout = in::germanLayout;
  h.configure({*normalizeRecordingShortcut(ctrlRightAlt.inputs)});
  h.host.events.clear();
  const std::uint32_t t = in::tickCount();
  h.down(keys::leftCtrl, t);
  h.down(keys::rightAlt, t);
  h.advance(250);
  h.up(keys::rightAlt);
  h.up(keys::leftCtrl);
  EXPECT_EQ(h.gestureKinds(), (std::vector<int>{8, 4, 5, 3}));
}

// Timeline from the press at t: hold and recording start at 250 ms, the other key at 350, release
// and recording stop at 850, and one more key at 860.
TEST(RecordingGestureTelemetry, HeldTimeAndOtherKeysDuringTheRecording) {
  EngineHarness h;
  const std::uint32_t t = in::tickCount();
  h.down(keys::rightAlt, t);
  h.advance(250);
  ASSERT_EQ(h.gestureKinds(), (std::vector<int>{8, 4}));
  // The event shares the telemetry object that the engine goes on filling, so the marks made here
  // and the keys noted later meet in one place.
  auto telemetry = h.host.events[1].gestureTelemetry;
  ASSERT_TRUE(telemetry);
  // Marked by hand because no dictation controller runs in this test. Until it is set, the count
  // of keys during the recording has no value.
  telemetry->markRecordingStarted(platform::steadyNow());
  h.advance(100);
  h.down(keys::a);
  h.up(keys::a);
  h.advance(500);
  h.up(keys::rightAlt, t + 850);
  telemetry->markRecordingStopped(platform::steadyNow());
  // Moves the clock beyond the stop mark, since a key stamped exactly at the stop would still
  // count.
  h.advance(10);
  h.down(keys::b);
  const auto snapshot = telemetry->snapshot();
  // 850 ms runs from the stamp of the key-down to that of the key-up, not from the recording's
  // start at 250 ms.
  EXPECT_EQ(snapshot.hotkeyHeldMs, 850);
  EXPECT_EQ(snapshot.otherKeysDuringRecording, 1u) << "keys after the stop are not counted";
  EXPECT_EQ(snapshot.effectiveDictationHotkeys, "rightAlt");
}

}  // namespace
}  // namespace murmurquill
