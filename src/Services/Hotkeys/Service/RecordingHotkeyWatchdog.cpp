// The watchdog of stuck input. The gesture recognizer relies on seeing every key-up; one that
// never reached the hooks (the key went up while a secure desktop had the input, for example)
// leaves tracked inputs, a blocked state or a running hold behind. Timer 3 forgets tracked inputs
// once no key is physically down; timer 4 ends a push-to-talk hold on a single modifier key whose
// key is no longer down. Neither acts while the physical key state cannot be trusted.

#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Hotkeys/Service/RecordingHotkeyEngineState.h"
#include "platform/core/Clock.h"
#include "platform/input/Input.h"

namespace murmurquill {

namespace in = platform::input;

namespace {

// Keeps two timers in step with the gesture state and uses their ticks to ask the host which keys
// are physically down. updateWatchTimers starts and stops them, onBlockedInputTimer and
// releaseStuckHold act on the ticks, and both clean up through recoverTrackedInputs. Each handler
// notes stateCounter before it probes and drops the answer if the counter has moved since.
// Evidence for the log is read before the clean-up, which clears what it is drawn from.
constexpr std::uint32_t blockedInputIntervalMs = 250;
constexpr std::uint32_t heldKeyIntervalMs = 500;
// How long the keyboard must be seen idle before a hold is ended.
constexpr std::uint64_t idleConfirmationMs = 500;

}  // namespace

// Compares the wanted timers with the running flags, so repeated calls neither restart a timer nor
// delay its next tick. Without a hook window it returns early and leaves the flags as they were.
void RecordingHotkeyEngine::State::updateWatchTimers() {
  if (!host.hasWindow()) return;
  if (gestureCandidate && tracker.keyDown) {
    if (!heldKeyTimerRunning) {
      host.setTimer(heldKeyTimerId, heldKeyIntervalMs);
      heldKeyTimerRunning = true;
      heldReleaseStep = 0;
    }
  } else if (heldKeyTimerRunning) {
    host.killTimer(heldKeyTimerId);
    heldKeyTimerRunning = false;
    heldReleaseStep = 0;
  }
  // Tracked keys are normal during a gesture, so they start timer 3 only when there is no
  // candidate; a blocked state starts it either way.
  const bool watch = inputBlocked || (!gestureCandidate && (!heldKeys.empty() || hasDrainingInputs()));
  if (watch && !blockedTimerRunning) {
    host.setTimer(blockedInputTimerId, blockedInputIntervalMs);
    // Arms one log line per run of the timer, so a long block is not logged every 250 ms.
    blockedTimerRunning = blockedLinePending = true;
  } else if (!watch && blockedTimerRunning) {
    host.killTimer(blockedInputTimerId);
    blockedTimerRunning = false;
  }
}

bool RecordingHotkeyEngine::State::swallowedMouseButtonDown() const {
  return std::any_of(mouseButtons.begin(), mouseButtons.end(),
                     [](const MouseButtonState& button) { return button.down && button.swallowed; });
}

void RecordingHotkeyEngine::State::recoverTrackedInputs() {
  resetGesture("timer_recovery");
  heldKeys.clear();
  heldInputs.clear();
  acceptedInjectedKeys.clear();
  syntheticControlDown = false;
  rightAltOwned = leftAltOwned = false;
  mouseButtons = {};
  inputBlocked = false;
  // Comes last because the timers are chosen from the state just cleared.
  updateWatchTimers();
}

// Gives the virtual key of a hold that timer 4 may end, or 0 when the hold is not eligible. The
// shortcut must be exactly one keyboard modifier: scan code 56 with the extended flag gives right
// Alt, without it left Alt, and Ctrl plus Space gives 0.
std::uint32_t RecordingHotkeyEngine::State::heldModifierKey() const {
  if (!activationEnabled || inputBlocked || handsFreeSession || tracker.state != HotkeyPressTracker::held ||
      injectedInputSeen || !gestureCandidate) {
    return 0;
  }
  const RecordingShortcut* shortcut = shortcutAt(candidateShortcutIndex);
  if (!shortcut || shortcut->inputs.size() != 1 || shortcut->inputs[0].mouseButton != 0) return 0;
  const RecordingShortcutInput& input = shortcut->inputs[0];
  switch (input.scanCode) {
    case 29:
      return input.extended ? in::vk::rControl : in::vk::lControl;
    case 42:
      return input.extended ? 0 : in::vk::lShift;
    case 54:
      return input.extended ? 0 : in::vk::rShift;
    case 56:
      return input.extended ? in::vk::rMenu : in::vk::lMenu;
    default:
      return 0;
  }
}

void RecordingHotkeyEngine::State::onBlockedInputTimer() {
  const bool tracking = !heldKeys.empty() || hasDrainingInputs();
  if (!inputBlocked && (gestureCandidate || !tracking)) {
    updateWatchTimers();
    return;
  }
  if (blockedLinePending) {
    blockedLinePending = false;
    writeRecordingDiagnostic("stage=hotkey_state_blocked tracked_inputs=", heldKeys.size(),
                             " capture_drain=", captureDrainInputs.size(), " capture_active=", captureObserverLives(),
                             " alt_owned=", rightAltOwned || leftAltOwned, " enabled=", activationEnabled);
  }
  // Leaves the timer running, so the same checks are made again 250 ms later.
  if (captureObserverLives() || hasDrainingInputs() || swallowedMouseButtonDown()) return;
  const std::uint64_t counter = stateCounter;
  if (!host.inputIdleProbe() || counter != stateCounter) return;
  const HotkeyGestureEvidence seen = gestureEvidenceSnapshot();
  const std::uint64_t stale = heldKeys.size();
  recoverTrackedInputs();
  recordHotkeyDiagnostic(HotkeyDiagnosticStage::recovered, static_cast<std::uint32_t>(stale), 0, 0);
  maybeApplyPendingConfiguration();
  postHotkeyCommand(RecordingHotkeyEventKind::inputsReleased, false);
  writeGestureEvidenceLine("blocked_input", stale, seen);
}

void RecordingHotkeyEngine::State::releaseStuckHold() {
  updateWatchTimers();
  // Step 0 means no idle sighting yet, 1 means one sighting, and 2 means this watch is finished.
  if (!heldKeyTimerRunning || heldReleaseStep >= 2) return;
  const std::uint64_t counter = stateCounter;
  // The key must have been seen down once; otherwise an idle keyboard would prove nothing about a
  // lost key-up.
  if (const std::uint32_t key = heldModifierKey(); key != 0 && !heldKeyConfirmed) {
    heldKeyConfirmed = host.keyHeldProbe(key);
    if (counter != stateCounter) {
      heldReleaseStep = 0;
      return;
    }
  }
  if (captureObserverLives() || hasDrainingInputs() || swallowedMouseButtonDown() || !host.inputIdleProbe() ||
      counter != stateCounter) {
    heldReleaseStep = 0;
    return;
  }
  // A changed stateCounter means input arrived since the first sighting, so the wait starts again
  // from this tick.
  if (heldReleaseStep == 0 || heldReleaseSnapshot != stateCounter) {
    heldReleaseStep = 1;
    heldReleaseSnapshot = stateCounter;
    heldReleaseFirstSeen = platform::tickCount64();
    return;
  }
  if (platform::tickCount64() - heldReleaseFirstSeen < idleConfirmationMs) return;
  // Set before the eligibility check, so a hold that may not be ended reports the mismatch once
  // and is then left alone.
  heldReleaseStep = 2;
  recordHotkeyDiagnostic(HotkeyDiagnosticStage::stateMismatch, 0, 0, 0);
  if (heldModifierKey() == 0 || !heldKeyConfirmed) return;
  const HotkeyGestureEvidence seen = gestureEvidenceSnapshot();
  // The tracker has to be released before recoverTrackedInputs resets the gesture; the step it
  // returns is what classifyGesture later turns into the stop.
  const GestureStep step = tracker.release(false);
  const std::uint64_t stale = heldKeys.size();
  recoverTrackedInputs();
  recordHotkeyDiagnostic(HotkeyDiagnosticStage::holdRecovered, 0, 0, 0);
  classifyGesture(step, true);
  if (currentTelemetry == lastTelemetry) currentTelemetry.reset();
  lastTelemetry.reset();
  postHotkeyCommand(RecordingHotkeyEventKind::inputsReleased, false);
  maybeApplyPendingConfiguration();
  writeGestureEvidenceLine("held_key_release", stale, seen);
}

}  // namespace murmurquill
