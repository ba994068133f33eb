// The evidence of the last gesture's stop, and the line a recovery writes from it.

#include <gtest/gtest.h>

#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Hotkeys/Service/HotkeyTestSupport.h"
#include "Services/Hotkeys/Service/RecordingHotkeyEngineTestSupport.h"

namespace murmurquill {
namespace {

using hotkeytest::EngineHarness;
namespace in = platform::input;
namespace keys = platform::input::keys;

// Scan code 0x38 with the extended flag set and no mouse button: the form in which the engine
// records the right Alt key.
const RecordingShortcutInput rightAltInput{0x38, 1, 0};

// Runs one gesture to its delivered stop, then starts a second with the same key, so every field
// the first one filled has to fall back to its starting value.
TEST(HotkeyGestureEvidence, AGestureStartResetsTheEvidenceWithItsInputs) {
  EngineHarness h;
  h.down(keys::rightAlt);
  h.advance(250);
  h.up(keys::rightAlt);
  // Without a stop on record from the first gesture, the check below that it was forgotten would
  // pass for no reason.
  ASSERT_TRUE(h.engine.gestureEvidence().stopDelivered);
  h.down(keys::rightAlt);
  const auto& evidence = h.engine.gestureEvidence();
  EXPECT_EQ(evidence.inputCount, 1u);
  EXPECT_EQ(evidence.inputs[0], rightAltInput);
  EXPECT_EQ(evidence.lastStage, "gesture_started");
  EXPECT_EQ(evidence.keyupBranch, "not_observed");
  EXPECT_FALSE(evidence.stopPosted) << "the stop of the earlier gesture is forgotten";
  EXPECT_FALSE(evidence.physicalKeyupReceived);
  EXPECT_EQ(h.engine.gestureEvidenceSnapshot().inputCount, 1u) << "a running gesture keeps its evidence";
  // 250 ms takes the second press past the 200 ms hold threshold, so the stage moves on while the
  // key is still down.
  h.advance(250);
  EXPECT_EQ(h.engine.gestureEvidence().lastStage, "hold_started");
}

TEST(HotkeyGestureEvidence, AStopPostedAndDeliveredRecordsItsDispatchDelay) {
  EngineHarness h;
  const std::uint32_t t = in::tickCount();
  h.down(keys::rightAlt, t);
  h.advance(250);
  // The key-up is stamped with the time the test clock already shows, which is why its delay is 0.
  // Not pumping leaves the stop command in the queue, so that posted and delivered can be told
  // apart.
  h.key(keys::rightAlt, false, t + 250, 0, 0, /*pumpAfter=*/false);
  const auto& evidence = h.engine.gestureEvidence();
  EXPECT_EQ(evidence.lastStage, "stop_command_posted");
  EXPECT_TRUE(evidence.stopPending);
  EXPECT_EQ(evidence.keyupBranch, "end_hold");
  EXPECT_TRUE(evidence.physicalKeyupReceived);
  EXPECT_EQ(evidence.keyupDelayMs, 0);
  // The 7 ms that pass between the post and the pump are the whole dispatch delay expected below.
  h.clock.advance(std::chrono::milliseconds(7));
  h.pump();
  // The reference taken before the pump reads the engine's live evidence, so the same fields now
  // show the later stage.
  EXPECT_EQ(evidence.lastStage, "stop_command_delivered");
  EXPECT_EQ(evidence.stopDispatchDelayMs, 7);
  EXPECT_EQ(evidence.stopPostError, 0u);
  EXPECT_FALSE(evidence.stopPending);
  EXPECT_TRUE(evidence.stopDelivered);
  EXPECT_EQ(h.engine.gestureEvidenceSnapshot().inputCount, 0u)
      << "once the keys are up the evidence speaks for no present input";
}

TEST(HotkeyGestureEvidence, AStopWhosePostFailedRecordsTheError) {
  EngineHarness h;
  h.down(keys::rightAlt);
  h.advance(250);
  // Refuses the stop command alone. The low byte of wParam carries the event kind, and the other
  // messages get 0, so the gesture starts normally and fails just at its end.
  h.host.postFailure = [](std::uint32_t message, std::uint64_t wParam) -> platform::win32Error {
    const bool stop = message == hotkeyMessage::command &&
                      (wParam & 0xFF) == static_cast<std::uint64_t>(RecordingHotkeyEventKind::recordingStop);
    return stop ? 1816 : 0;
  };
  h.up(keys::rightAlt);
  const auto& evidence = h.engine.gestureEvidence();
  EXPECT_EQ(evidence.lastStage, "stop_command_post_failed");
  EXPECT_EQ(evidence.stopPostError, 1816u);
  // Posted means that a post was tried, even when it was refused; pending is the flag that tells
  // whether a stop is still on its way.
  EXPECT_TRUE(evidence.stopPosted);
  EXPECT_FALSE(evidence.stopPending);
  EXPECT_EQ(h.count(RecordingHotkeyEventKind::recordingStop), 0);
}

// Each case plays one way a key-up can end and names the last stage, the branch taken and the two
// key-up flags it must leave behind.
TEST(HotkeyGestureEvidence, KeyUpsAreTracedToWhereTheyEnded) {
  struct Case {
    std::string_view name;
    std::function<void(EngineHarness&)> play;
    std::string_view lastStage;
    std::string_view keyupBranch;
    bool physicalKeyup;
    bool injectedKeyup;
  };
  const Case cases[] = {
      {"an injected key-up of a physical press is filtered",
       [](EngineHarness& h) {
         // The press was physical, so an injected release does not end it: it is noted as seen but
         // not as received, and the hold goes on.
         h.down(keys::rightAlt);
         h.advance(250);
         h.key(keys::rightAlt, false, std::nullopt, in::llkhfInjected);
       },
       "hook_filtered", "injected_input_ignored", false, true},
      {"a tap waits for its second press",
       [](EngineHarness& h) {
         h.down(keys::rightAlt);
         // 50 ms is below the hold threshold, so the release makes a tap, and the primary shortcut
         // then waits for a second one.
         h.advance(50);
         h.up(keys::rightAlt);
       },
       "hook_received_keyup", "await_second_tap", true, false},
      {"a release after the gesture was reset finds no gesture",
       [](EngineHarness& h) {
         h.down(keys::rightAlt);
         h.advance(50);
         // A foreign key during the pending phase resets the gesture, which leaves nothing for the
         // later right Alt release to end.
         h.down(keys::a);
         h.up(keys::a);
         h.up(keys::rightAlt);
       },
       "hook_received_keyup", "no_active_gesture", true, false},
      {"an assisted key-up from another program",
       [](EngineHarness& h) {
         // Here the press is injected too, so its injected release is accepted. Both flags end up
         // true: the physical flag tells that the engine took the key-up, not that it came from
         // hardware.
         h.key(keys::rightAlt, true, std::nullopt, in::llkhfInjected);
         h.advance(250);
         h.key(keys::rightAlt, false, std::nullopt, in::llkhfInjected);
       },
       "stop_command_delivered", "end_hold", true, true},
      {"a release while activation is off",
       [](EngineHarness& h) {
         h.down(keys::rightAlt);
         h.advance(250);
         // Switching activation off in the middle of the hold makes the release report the
         // disabled state rather than a missing gesture.
         h.engine.applyActivationEnabled(false);
         h.up(keys::rightAlt);
       },
       "hook_received_keyup", "activation_disabled", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineHarness h;
    c.play(h);
    const auto& evidence = h.engine.gestureEvidence();
    EXPECT_EQ(evidence.lastStage, c.lastStage);
    EXPECT_EQ(evidence.keyupBranch, c.keyupBranch);
    EXPECT_EQ(evidence.physicalKeyupReceived, c.physicalKeyup);
    EXPECT_EQ(evidence.injectedKeyupSeen, c.injectedKeyup);
  }
}

// The first reset hits a pending gesture and sets the reason; the second comes after all keys are
// up and must not overwrite it.
TEST(HotkeyGestureEvidence, AResetWhileTheGestureRunsKeepsItsReason) {
  EngineHarness h;
  h.down(keys::rightAlt);
  h.advance(50);
  h.down(keys::a);
  EXPECT_EQ(h.engine.gestureEvidence().gestureCancelReason, "other_key_cancelled_pending_gesture");
  h.up(keys::a);
  h.up(keys::rightAlt);
  h.engine.applyActivationEnabled(false);
  EXPECT_EQ(h.engine.gestureEvidence().gestureCancelReason, "other_key_cancelled_pending_gesture")
      << "a reset without a running gesture says nothing about it";
}

TEST(HotkeyGestureEvidence, TheRecoveryLineWritesMinusOneForWhatWasNotObserved) {
  // Evidence made for a gesture prints the scope matched_gesture, while a default-constructed one
  // prints unavailable.
  HotkeyGestureEvidence delivered = HotkeyGestureEvidence::forGesture(std::vector{rightAltInput});
  delivered.lastStage = "stop_command_delivered";
  delivered.keyupBranch = "end_hold";
  delivered.physicalKeyupReceived = true;
  delivered.keyupDelayMs = 3;
  delivered.stopPosted = delivered.stopDelivered = true;
  delivered.stopDispatchDelayMs = 12;
  HotkeyGestureEvidence failed = HotkeyGestureEvidence::forGesture(std::vector{rightAltInput});
  failed.lastStage = "stop_command_post_failed";
  // Marking the stop as posted is what lets the error be printed. The dispatch delay stays unset
  // because nothing was delivered, so it is written as -1.
  failed.stopPosted = true;
  failed.stopPostError = 1816;
  // No stop was posted for this gesture, so stop_post_error is -1 and not 0, which would mean a
  // post that succeeded.
  HotkeyGestureEvidence lost = HotkeyGestureEvidence::forGesture(std::vector{rightAltInput});
  lost.lastStage = "hook_filtered";
  lost.keyupBranch = "injected_input_ignored";
  lost.injectedKeyupSeen = true;
  lost.gestureCancelReason = "timer_recovery";
  struct Case {
    std::string_view name;
    std::string_view branch;
    std::uint64_t stale;
    HotkeyGestureEvidence evidence;
    std::string line;
  };
  const Case cases[] = {
      {"nothing observed", "blocked_input", 2, HotkeyGestureEvidence{},
       "stage=hotkey_state_recovered branch=blocked_input stale_inputs=2 evidence_scope=unavailable "
       "last_stage=unavailable keyup_branch=not_observed gesture_cancel_reason=none physical_keyup_received=0 "
       "injected_keyup_seen=0 keyup_delay_ms=-1 stop_post_error=-1 stop_dispatch_delay_ms=-1\n"},
      {"a delivered stop", "held_key_release", 1, delivered,
       "stage=hotkey_state_recovered branch=held_key_release stale_inputs=1 evidence_scope=matched_gesture "
       "last_stage=stop_command_delivered keyup_branch=end_hold gesture_cancel_reason=none "
       "physical_keyup_received=1 injected_keyup_seen=0 keyup_delay_ms=3 stop_post_error=0 "
       "stop_dispatch_delay_ms=12\n"},
      {"a stop that could not be posted", "held_key_release", 1, failed,
       "stage=hotkey_state_recovered branch=held_key_release stale_inputs=1 evidence_scope=matched_gesture "
       "last_stage=stop_command_post_failed keyup_branch=not_observed gesture_cancel_reason=none "
       "physical_keyup_received=0 injected_keyup_seen=0 keyup_delay_ms=-1 stop_post_error=1816 "
       "stop_dispatch_delay_ms=-1\n"},
      {"a key-up the hooks filtered", "blocked_input", 1, lost,
       "stage=hotkey_state_recovered branch=blocked_input stale_inputs=1 evidence_scope=matched_gesture "
       "last_stage=hook_filtered keyup_branch=injected_input_ignored gesture_cancel_reason=timer_recovery "
       "physical_keyup_received=0 injected_keyup_seen=1 keyup_delay_ms=-1 stop_post_error=-1 "
       "stop_dispatch_delay_ms=-1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Installed anew in each round, so the sink holds just the line of that case.
    hotkeytest::ScopedDiagnosticLines lines;
    writeGestureEvidenceLine(c.branch, c.stale, c.evidence);
    // Comparing the whole list also fails when a second line is written. The sink cuts off what
    // precedes "stage=", but the final line break is part of the text.
    EXPECT_EQ(lines.sink->containing("stage="), std::vector<std::string>{c.line});
  }
}

}  // namespace
}  // namespace murmurquill
