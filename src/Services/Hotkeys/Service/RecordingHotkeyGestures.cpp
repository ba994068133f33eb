// Gesture recognition on the hook thread: held inputs, the press tracker, matching against the
// effective shortcuts, and the commands a gesture produces.

#include <algorithm>

#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Hotkeys/Service/RecordingHotkeyEngineState.h"
#include "Services/Hotkeys/Shortcuts/OwnInputMarker.h"
#include "platform/core/Clock.h"
#include "platform/core/ExceptionReason.h"
#include "platform/input/Input.h"

namespace murmurquill {

namespace in = platform::input;

// A repeat changes nothing, so the press keeps its first classification. A press after a pending
// tap is marked as the second one here, before the tap window can run out.
void HotkeyPressTracker::press() {
  if (keyDown) return;
  keyDown = true;
  secondPress = tapPending;
  state = pending;
}

// Decides by how far the press got: still pending is a tap, held is the end of a hold. Two quick
// taps give `firstTap` and then `toggle`. With `abandon`, which `keyUp` sets during a hands-free
// session, the first tap gives `toggle` at once.
GestureStep HotkeyPressTracker::release(bool abandon) {
  if (!keyDown) return GestureStep::noResult;
  keyDown = false;
  const std::uint32_t previous = state;
  state = idle;
  switch (previous) {
    case pending:
      if (abandon || secondPress) {
        tapPending = secondPress = false;
        return GestureStep::toggle;
      }
      tapPending = true;
      secondPress = false;
      return GestureStep::firstTap;
    case held:
      secondPress = false;
      return GestureStep::holdEnded;
    default:
      secondPress = false;
      return GestureStep::noResult;
  }
}

// Does nothing unless the press is still pending, so the timer and `checkHoldDeadline` may both
// call it and only the first starts the hold. The tap is forgotten, so tap and hold never add up
// to a double tap.
GestureStep HotkeyPressTracker::holdTimeout() {
  if (state != pending || !keyDown) return GestureStep::noResult;
  tapPending = secondPress = false;
  state = held;
  return GestureStep::holdStarted;
}

// While the key is down the marks stay: a second press that began in time still counts, however
// late it is released.
void HotkeyPressTracker::expireTapWindow() {
  if (!keyDown) tapPending = secondPress = false;
}

// Forgets the taps only; a press in progress goes on and can still become a hold.
void HotkeyPressTracker::clearTap() { tapPending = secondPress = false; }

// Also clears `keyDown`, so the key-up of a cancelled press gives `noResult`.
void HotkeyPressTracker::reset() { *this = HotkeyPressTracker{}; }

bool containsInput(std::span<const RecordingShortcutInput> inputs, const RecordingShortcutInput& input) {
  return std::find(inputs.begin(), inputs.end(), input) != inputs.end();
}

namespace {

// Scan code 56 is Alt on either side; the extended flag tells the right one from the left.
bool isSingleAltKey(const RecordingShortcut& shortcut) {
  return shortcut.inputs.size() == 1 && shortcut.inputs[0].mouseButton == 0 && shortcut.inputs[0].scanCode == 56;
}

std::chrono::steady_clock::time_point steadyTimeOf(std::uint32_t eventTime) {
  // Unsigned 32-bit subtraction survives the wrap of the tick count: an event at 0xFFFFFFF0 seen
  // at 0x10 is 32 ms old.
  const std::uint32_t age = in::tickCount() - eventTime;
  return platform::steadyNow() - std::chrono::milliseconds(age);
}

}  // namespace

// Null for an index past the end, which callers treat as a shortcut that does not match. The
// pointer is good only until the list changes.
const RecordingShortcut* RecordingHotkeyEngine::State::shortcutAt(std::uint64_t index) const {
  return index < effectiveDictation.size() ? &effectiveDictation[index] : nullptr;
}

// The frame around one input event: telemetry, the gesture itself, the replacement of an owned Alt
// release, and then the work that waits for all inputs to be up. Returns true when the event is to
// be swallowed.
bool RecordingHotkeyEngine::State::handleHotkeyInput(const RecordingShortcutInput& input, std::uint32_t key, bool down,
                                                     std::uint32_t time) {
  // Read before `advanceGesture`, which enters the key into `heldKeys`.
  const bool notRepeat = !heldKeys.contains(key);
  // A key of the last gesture pressed again outside any gesture starts a new story.
  if (down && !gestureCandidate && notRepeat && evidence.contains(input)) evidence = HotkeyGestureEvidence{};
  ++stateCounter;
  // Compared with the state after the event, so that `inputsReleased` is posted once, at the
  // change from something held to nothing held.
  const bool trackedBefore = !heldKeys.empty() || hasDrainingInputs();
  try {
    const auto eventTime = steadyTimeOf(time);
    if (currentTelemetry) currentTelemetry->noteInput(currentTelemetryInputs, input, down, notRepeat, eventTime);
    // The previous gesture also notes the input, unless it is the current one, which would note it
    // twice.
    if (lastTelemetry && lastTelemetry != currentTelemetry) {
      lastTelemetry->noteInput(lastTelemetryInputs, input, down, notRepeat, eventTime);
    }
  } catch (...) {
    // Telemetry never stands in the way of a gesture: the input is classified all the same.
  }
  // Has to run before the Alt check below: for a lone Alt tap, `keyUp` takes ownership during this
  // very release.
  bool swallow = advanceGesture(input, key, down, time);
  if (!down && input.mouseButton == 0 && input.scanCode == 56) {
    bool& owned = input.extended ? rightAltOwned : leftAltOwned;
    const bool wasOwned = owned;
    owned = false;
    AltRelease release;
    if (wasOwned) release = injectAltReleaseCleanup(input.extended != 0);
    if (host.hasWindow()) {
      // Bit 1 says owned, bit 2 activation on, bit 3 blocked, bit 4 gesture running; bits 8 to 11
      // and 12 to 15 hold the two injection counts. An owned release with activation on and all 3
      // events injected gives 2 + 4 + 0x300 = 0x306.
      const std::uint64_t flags = (wasOwned ? 2u : 0u) | (activationEnabled ? 4u : 0u) | (inputBlocked ? 8u : 0u) |
                                  (gestureCandidate ? 16u : 0u) | ((release.injected & 0xFu) << 8) |
                                  ((release.cleanup & 0xFu) << 12);
      host.postMessage(hotkeyMessage::releaseLifecycle, flags, release.error);
    }
    // The real key-up is dropped only if its replacement went in completely. Otherwise it passes,
    // so that no window is left with Alt down.
    if (release.injected == 3) swallow = true;
  }
  updateWatchTimers();
  if (trackedBefore && heldKeys.empty() && !hasDrainingInputs()) {
    postHotkeyCommand(RecordingHotkeyEventKind::inputsReleased, false);
  }
  // Last, because it may change the configuration that the steps above still work with.
  maybeApplyPendingConfiguration();
  return swallow;
}

// Sends the input to the first stage that claims it: a running capture, the drain after a capture,
// the block, the activation switch, and only then the gesture. The held sets are updated before
// all of them, so they stay right even when no gesture may run. Only capture and drain can ask for
// a swallow here.
bool RecordingHotkeyEngine::State::advanceGesture(const RecordingShortcutInput& input, std::uint32_t key, bool down,
                                                  std::uint32_t time) {
  const bool wasHeld = heldKeys.contains(key);
  if (down) {
    heldKeys.insert(key);
    if (!containsInput(heldInputs, input)) heldInputs.push_back(input);
  } else {
    heldKeys.erase(key);
    if (auto it = std::find(heldInputs.begin(), heldInputs.end(), input); it != heldInputs.end()) heldInputs.erase(it);
  }
  try {
    // A capture has the input to itself, but only while the assisted-input window is in front.
    // Otherwise it is cancelled and the input goes on to the stages below.
    if (captureObserverLives()) {
      if (isAssistedInputForeground()) {
        setKeyupBranch(input, down, "shortcut_capture");
        return captureInputStep(input, key, down, time);
      }
      endCapture(RecordingHotkeyCaptureStatus::cancelled);
    }
    // Inputs still down when a capture ended are swallowed up to and including their key-up, so
    // the shortcut just captured neither reaches a window nor starts a gesture.
    if (containsInput(captureDrainInputs, input)) {
      if (!down) {
        setKeyupBranch(input, down, "capture_release_drain");
        forgetDrainingInput(input);
      }
      inputBlocked = !heldKeys.empty() || hasDrainingInputs();
      return true;
    }
    // Any left Ctrl press may be the first half of AltGr, so it is remembered until its release.
    // Repeats do not touch the time, which `keyDown` compares with that of the right Alt.
    if (key == in::vk::lControl) {
      if (!down) {
        syntheticControlDown = false;
      } else if (!wasHeld) {
        syntheticControlDown = true;
        syntheticControlTime = time;
        syntheticControlInput = input;
      }
    }
    // Reported even while gestures are blocked or off, since this comes before both checks.
    // Repeats are left out.
    if ((!down || !wasHeld) && containsInput(primaryInputs, input) && isAssistedInputForeground()) {
      const std::uint64_t generation = foregroundGeneration.load();
      // Scan code from bit 0, extended flag in bit 16, down in bit 17, mouse button from bit 18.
      // Left Alt going down gives 56 + 131072 = 131128.
      const std::uint64_t lParam =
          static_cast<std::uint64_t>(input.scanCode) | (static_cast<std::uint64_t>(input.extended ? 1 : 0) << 16) |
          (static_cast<std::uint64_t>(down ? 1 : 0) << 17) | (static_cast<std::uint64_t>(input.mouseButton) << 18);
      host.postMessage(hotkeyMessage::command,
                       static_cast<std::uint64_t>(RecordingHotkeyEventKind::primaryInputChanged) | (generation << 8),
                       lParam);
    }
    // Comes before the activation check so that the block also ends while activation is off. The
    // release that ends it is itself no gesture; the next press is the first that can be.
    if (inputBlocked) {
      setKeyupBranch(input, down, "activation_blocked");
      if (heldKeys.empty() && !hasDrainingInputs()) inputBlocked = false;
      return false;
    }
    if (!activationEnabled) {
      setKeyupBranch(input, down, "activation_disabled");
      return false;
    }
    if (down) {
      keyDown(input, key, time, wasHeld);
    } else {
      keyUp(input, time);
    }
    return false;
  } catch (...) {
    // No exception leaves the classification. The gesture is dropped and input stays blocked until
    // all keys are up, so a half-processed press cannot go on.
    writeRecordingDiagnostic("stage=hotkey_classification_failed action=reset_gesture reason=",
                             platform::currentExceptionReason());
    setKeyupBranch(input, down, "classification_exception");
    resetGesture("classification_exception");
    inputBlocked = true;
    return false;
  }
}

// First sorts out AltGr and a changed layout, as both decide which shortcuts and held inputs
// count. Then the key either disturbs the running gesture, starts one, or breaks the wait for a
// second tap.
void RecordingHotkeyEngine::State::keyDown(const RecordingShortcutInput& input, std::uint32_t key, std::uint32_t time,
                                           bool wasHeld) {
  // Windows sends AltGr as a left Ctrl and a right Alt with the same event time; a Ctrl pressed by
  // hand normally has another.
  if (!wasHeld && key == in::vk::rMenu && syntheticControlDown && syntheticControlTime == time) {
    // With the default shortcuts, AltGr shows that this layout needs right Alt for typing: the
    // gesture is dropped and the layout remembered as using AltGr. During a recording only the
    // cache is updated, so the shortcuts in use do not change under it.
    if (!explicitConfiguration) {
      resetGesture("altgr_guard");
      inputBlocked = true;
      const KeyboardLayoutHandle layout = host.foregroundLayout();
      altGrCache[layout] = true;
      if (!recordingActive) applyLayout(layout, true);
      return;
    }
    const RecordingShortcutInput leftControl{29, 0, 0};
    const RecordingShortcutInput rightAltInput{56, 1, 0};
    auto both = [&](const RecordingShortcut& s) {
      return containsInput(s.inputs, leftControl) && containsInput(s.inputs, rightAltInput);
    };
    const bool configuredTogether = std::any_of(effectiveDictation.begin(), effectiveDictation.end(), both) ||
                                    std::any_of(effectiveHandsFree.begin(), effectiveHandsFree.end(), both);
    // The Ctrl nobody pressed is taken out, so that a right Alt shortcut can match: {Ctrl, right
    // Alt} becomes {right Alt}. If a configured shortcut names both keys, the pair stays.
    if (!configuredTogether) {
      heldKeys.erase(in::vk::lControl);
      if (auto it = std::find(heldInputs.begin(), heldInputs.end(), syntheticControlInput); it != heldInputs.end()) {
        heldInputs.erase(it);
      }
    }
  }
  // Repeats end here, so holding a key down neither restarts a gesture nor cancels one.
  if (wasHeld) return;
  // Only the default shortcuts depend on the layout. During a recording they stay as they are, and
  // mouse buttons do not trigger the check.
  if (input.mouseButton == 0 && !recordingActive && !explicitConfiguration) {
    const KeyboardLayoutHandle layout = host.foregroundLayout();
    KeyboardLayoutHandle applied;
    {
      // The lock covers just this read and is released before any of the steps below.
      std::lock_guard lock(mutex);
      applied = appliedLayout;
    }
    if (layout != applied) {
      // A known layout is applied at once, and this same key press is then matched against the new
      // shortcuts.
      if (auto cached = altGrCache.find(layout); cached != altGrCache.end()) {
        applyLayout(layout, cached->second);
      } else {
        // For an unknown layout the evaluation is left to a posted message, and this press is
        // given up: until the answer is there, it is not known which shortcuts apply.
        pendingLayout = layout;
        if (!evaluationPosted) {
          evaluationPosted = host.postMessage(hotkeyMessage::evaluateLayout, 0, 0) == platform::win32::success;
        }
        resetGesture("binding_unavailable");
        inputBlocked = true;
        return;
      }
    }
  }
  if (gestureCandidate) {
    const RecordingShortcut* candidate = shortcutAt(candidateShortcutIndex);
    const bool other = !candidate || !containsInput(candidate->inputs, input);
    if (other) {
      // Has to come before the cancel. With a threshold of 200 and a press at 1000, another key at
      // 1250 finds the hold due and starts it even if the timer is late; at 1100 the press is
      // still pending and is cancelled.
      checkHoldDeadline(time);
      if (tracker.state == HotkeyPressTracker::pending) resetGesture("other_key_cancelled_pending_gesture");
    }
    return;
  }
  if (const auto match = matchHeldShortcut()) {
    startGesture(match->first, match->second, time);
    return;
  }
  if (tracker.tapPending && pendingTap) {
    const RecordingShortcut* tapShortcut = shortcutAt(pendingTap->index);
    // Only an input outside the tapped shortcut breaks the double tap. The first key of a two-key
    // shortcut does not match yet, but must leave the tap waiting for the second key.
    const bool foreign = !tapShortcut || std::any_of(heldInputs.begin(), heldInputs.end(), [&](const auto& held) {
      return !containsInput(tapShortcut->inputs, held);
    });
    if (foreign) {
      host.killTimer(doubleTapTimerId);
      tracker.clearTap();
      pendingTap.reset();
    }
  }
}

// Takes an index fresh from `matchHeldShortcut` and does not check its range. A hands-free
// shortcut is finished here at the press; a dictation shortcut becomes the candidate that the hold
// timer or `keyUp` decides on.
void RecordingHotkeyEngine::State::startGesture(std::uint64_t index, bool fromHandsFree, std::uint32_t time) {
  const RecordingShortcut shortcut = fromHandsFree ? effectiveHandsFree[index] : effectiveDictation[index];
  const bool toggleCapable = fromHandsFree || index == 0;
  evidence = HotkeyGestureEvidence::forGesture(shortcut.inputs);
  if (!handsFreeSession) {
    try {
      RecordingGestureSnapshot snapshot = buildGestureSnapshot();
      if (const auto normalized = normalizeRecordingShortcut(shortcut.inputs)) {
        snapshot.triggerShortcut = recordingShortcutDescriptor(*normalized);
      }
      // Only a first assumption for dictation: a double tap is corrected when `classifyGesture`
      // runs.
      snapshot.triggerGesture = fromHandsFree ? "single_tap" : "hold";
      currentTelemetry = std::make_shared<RecordingGestureTelemetry>(std::move(snapshot), steadyTimeOf(time));
      currentTelemetryInputs = shortcut.inputs;
    } catch (...) {
      // Telemetry never stands in the way of a gesture: the gesture goes on without its record.
    }
  } else {
    // Within a hands-free session, a shortcut that cannot toggle, or one other than the session's
    // own, is refused and blocked until released.
    const bool continues = toggleCapable && (!sessionShortcut || *sessionShortcut == shortcut.inputs);
    if (!continues) {
      resetGesture("continuous_shortcut_mismatch");
      inputBlocked = true;
      return;
    }
  }
  bool secondPress = false;
  if (tracker.tapPending) {
    // A second press counts only for the shortcut that was tapped. With any other, the old tap is
    // forgotten and this press starts from scratch.
    if (!fromHandsFree && pendingTap && pendingTap->index == index) {
      secondPress = true;
    } else {
      tracker.clearTap();
    }
  }
  if (fromHandsFree) {
    // Owned from the press on, because the release arrives while input is blocked and `keyUp` does
    // not see it.
    if (isSingleAltKey(shortcut)) {
      (shortcut.inputs[0].extended ? rightAltOwned : leftAltOwned) = true;
      breakLoneAltPress();
    }
    pendingTap.reset();
    host.killTimer(doubleTapTimerId);
    if (!handsFreeSession) toggleGestureInputs = shortcut.inputs;
    classifyGesture(GestureStep::toggle, false);
    // The toggle is done, so the keys still down must not start a second gesture.
    inputBlocked = true;
    return;
  }
  // The window has served its purpose; left running, its timer would drop `pendingTap` in the
  // middle of the second press.
  if (secondPress || tracker.tapPending) host.killTimer(doubleTapTimerId);
  candidateShortcutIndex = index;
  gestureCandidate = true;
  injectedInputSeen = false;
  candidatePressTick = platform::tickCount64();
  candidateEventTime = time;
  // Posted before it is known whether this becomes a recording. A first tap or a cancelled press
  // posts `prewarmRelease`.
  if (!handsFreeSession) postHotkeyCommand(RecordingHotkeyEventKind::prewarm, false);
  tracker.press();
  if (tracker.state == HotkeyPressTracker::pending) {
    // The threshold has 64 bits and the timer 32, so larger values are cut to the maximum instead
    // of wrapping to a short wait.
    host.setTimer(holdTimerId, static_cast<std::uint32_t>(std::min<std::uint64_t>(holdThreshold, 0xFFFFFFFFu)));
  }
}

// The release of any member ends the gesture, even if other keys of the shortcut stay down.
// Releases of foreign keys change nothing.
void RecordingHotkeyEngine::State::keyUp(const RecordingShortcutInput& input, std::uint32_t time) {
  if (!gestureCandidate) {
    setKeyupBranch(input, false, "no_active_gesture");
    return;
  }
  const RecordingShortcut* candidate = shortcutAt(candidateShortcutIndex);
  if (!candidate || !containsInput(candidate->inputs, input)) {
    setKeyupBranch(input, false, "not_active_shortcut_member");
    return;
  }
  const RecordingShortcut shortcut = *candidate;
  const std::uint64_t index = candidateShortcutIndex;
  // Makes a late timer harmless: with a threshold of 200, down at 1000 and up at 1250 posts the
  // start here and the stop below, instead of being taken for a tap.
  checkHoldDeadline(time);
  GestureStep step = tracker.release(handsFreeSession);
  setKeyupBranch(input, false,
                 step == GestureStep::holdEnded  ? "end_hold"
                 : step == GestureStep::toggle   ? "toggle_continuous"
                 : step == GestureStep::firstTap ? "await_second_tap"
                                                 : "no_stop_result");
  clearGestureCandidate();
  // Later dictation shortcuts work as holds only, so a tap becomes `noResult` and just releases
  // the prewarm. The tracker has already noted the tap, so it is cleared too, or the next press
  // would count as a second one.
  if (index > 0 && (step == GestureStep::firstTap || step == GestureStep::toggle)) {
    tracker.clearTap();
    step = GestureStep::noResult;
  }
  // Nothing is recorded yet: the tap waits for a second press as long as the system's double-click
  // time.
  if (index == 0 && step == GestureStep::firstTap) {
    pendingTap = PendingTap{0, GestureStep::firstTap};
    host.setTimer(doubleTapTimerId, host.doubleClickTime());
    postHotkeyCommand(RecordingHotkeyEventKind::prewarmRelease, false);
  } else {
    pendingTap.reset();
    host.killTimer(doubleTapTimerId);
    if (step == GestureStep::noResult) postHotkeyCommand(RecordingHotkeyEventKind::prewarmRelease, false);
    if (step == GestureStep::toggle && !handsFreeSession) toggleGestureInputs = shortcut.inputs;
  }
  classifyGesture(step, false);
  // Set after the classification and used right after the return: `handleHotkeyInput` sees it and
  // replaces this same key-up. A tap that came to nothing is not owned, and its Alt release goes
  // to the window as usual.
  if (isSingleAltKey(shortcut) &&
      (step == GestureStep::firstTap || step == GestureStep::holdEnded || step == GestureStep::toggle)) {
    (shortcut.inputs[0].extended ? rightAltOwned : leftAltOwned) = true;
  }
}

// Turns a tracker step into at most one command; `noResult` and `firstTap` post none. `recovery`
// only selects the message and the failure metric in `postHotkeyCommand`.
void RecordingHotkeyEngine::State::classifyGesture(GestureStep step, bool recovery) {
  if (step == GestureStep::holdStarted || (step == GestureStep::toggle && !handsFreeSession)) {
    try {
      if (currentTelemetry) {
        if (step == GestureStep::holdStarted) {
          currentTelemetry->classify("hold");
        } else {
          currentTelemetry->classify(currentTelemetry->triggerGesture() == "single_tap" ? "single_tap" : "double_tap");
        }
        // Has to happen before the post below, because the command ring stores `lastTelemetry`
        // with the start command.
        lastTelemetry = currentTelemetry;
        lastTelemetryInputs = currentTelemetryInputs;
      }
    } catch (...) {
      // Telemetry never stands in the way of a gesture: the gesture goes on without its record.
    }
  }
  // From the start of the hold, Alt belongs to the gesture, so its release is replaced even if the
  // gesture is reset before the key comes up.
  if (step == GestureStep::holdStarted && gestureCandidate) {
    evidence.lastStage = "hold_started";
    if (const RecordingShortcut* candidate = shortcutAt(candidateShortcutIndex);
        candidate && isSingleAltKey(*candidate)) {
      (candidate->inputs[0].extended ? rightAltOwned : leftAltOwned) = true;
      breakLoneAltPress();
    }
  }
  switch (step) {
    case GestureStep::holdStarted:
      postHotkeyCommand(RecordingHotkeyEventKind::pushToTalkStart, recovery);
      break;
    case GestureStep::holdEnded:
      postHotkeyCommand(RecordingHotkeyEventKind::recordingStop, recovery);
      break;
    case GestureStep::toggle:
      // The same command is posted within a hands-free session; a toggle has no separate kind for
      // ending one.
      postHotkeyCommand(RecordingHotkeyEventKind::handsFreeStart, recovery);
      break;
    default:
      break;
  }
}

void RecordingHotkeyEngine::State::breakLoneAltPress() {
  if (host.hooksCanSwallowKeys()) return;  // the release is replaced when it comes
  const in::KeyboardInput tap[] = {
      {static_cast<std::uint16_t>(in::vk::control), 0, 0, 0, ownInputMarker},
      {static_cast<std::uint16_t>(in::vk::control), 0, in::keyeventfKeyUp, 0, ownInputMarker},
  };
  // A failed tap is accepted: the gesture goes on, and the Alt release is just not covered.
  platform::win32Error ignored = 0;
  host.sendInput(tap, &ignored);
}

// Sends Alt up between a Ctrl down and a Ctrl up, so that the window sees no lone Alt release and
// activates no menu. The caller swallows the real key-up only when all 3 events went in.
RecordingHotkeyEngine::State::AltRelease RecordingHotkeyEngine::State::injectAltReleaseCleanup(bool extended) {
  const auto altKey = static_cast<std::uint16_t>(extended ? in::vk::rMenu : in::vk::lMenu);
  const std::uint32_t altFlags = in::keyeventfKeyUp | (extended ? in::keyeventfExtendedKey : 0u);
  const in::KeyboardInput replacement[] = {
      {static_cast<std::uint16_t>(in::vk::control), 0, 0, 0, ownInputMarker},
      {altKey, 0, altFlags, 0, ownInputMarker},
      {static_cast<std::uint16_t>(in::vk::control), 0, in::keyeventfKeyUp, 0, ownInputMarker},
  };
  AltRelease result;
  platform::win32Error error = 0;
  result.injected = host.sendInput(replacement, &error);
  if (result.injected == 3) return result;
  result.error = error;
  // After a partial batch, Ctrl or Alt may be left down: if only 1 event went in, it was the Ctrl
  // press. Both are released here, even if one of them is already up.
  const in::KeyboardInput cleanup[] = {
      {static_cast<std::uint16_t>(in::vk::control), 0, in::keyeventfKeyUp, 0, ownInputMarker},
      {altKey, 0, altFlags, 0, ownInputMarker},
  };
  platform::win32Error ignored = 0;
  result.cleanup = host.sendInput(cleanup, &ignored);
  return result;
}

// Cancels the current press and any waiting tap. It posts no stop for a hold that has started, and
// leaves Alt ownership and `inputBlocked` as they are; callers that want the rest of the press
// ignored set the block themselves.
void RecordingHotkeyEngine::State::resetGesture(const char* reason) {
  if (gestureCandidate) evidence.gestureCancelReason = reason;
  if (tracker.state == HotkeyPressTracker::pending) postHotkeyCommand(RecordingHotkeyEventKind::prewarmRelease, false);
  if (gestureCandidate || rightAltOwned || leftAltOwned) {
    // Same bits as in `handleHotkeyInput`, with bit 0 added to mark a reset. A pending gesture
    // with activation on and no owned Alt gives 1 + 4 + 16 = 21.
    const std::uint64_t flags = 1u | ((rightAltOwned || leftAltOwned) ? 2u : 0u) | (activationEnabled ? 4u : 0u) |
                                (inputBlocked ? 8u : 0u) | (gestureCandidate ? 16u : 0u);
    if (host.hasWindow()) host.postMessage(hotkeyMessage::releaseLifecycle, flags, 0);
  }
  host.killTimer(doubleTapTimerId);
  // Only now, since the prewarm release and the flags above depend on the state before the reset.
  tracker.reset();
  clearGestureCandidate();
  pendingTap.reset();
}

// Ends the candidate with its hold timer and held-key watch, but leaves the tracker alone: after a
// first tap, `keyUp` still needs the pending tap.
void RecordingHotkeyEngine::State::clearGestureCandidate() {
  ++stateCounter;
  host.killTimer(holdTimerId);
  if (heldKeyTimerRunning) host.killTimer(heldKeyTimerId);
  heldKeyTimerRunning = false;
  heldReleaseStep = 0;
  heldReleaseSnapshot = 0;
  heldReleaseFirstSeen = 0;
  heldKeyConfirmed = false;
  gestureCandidate = false;
  candidatePressTick = 0;
  candidateEventTime = 0;
  injectedInputSeen = false;
}

// Judges the hold by event times, not by when the timer gets its turn. The 32-bit difference
// survives a wrap: pressed at 0xFFFFFF9C and now at 100 is 200 ms, which reaches a threshold of
// 200.
void RecordingHotkeyEngine::State::checkHoldDeadline(std::uint32_t time) {
  if (tracker.state == HotkeyPressTracker::pending && candidatePressTick != 0 &&
      static_cast<std::uint32_t>(time - candidateEventTime) >= holdThreshold) {
    classifyGesture(tracker.holdTimeout(), false);
  }
}

// A shortcut matches only if exactly its inputs are held; one extra key prevents it. If both lists
// contain the same inputs, dictation wins, as it is searched first.
std::optional<std::pair<std::uint64_t, bool>> RecordingHotkeyEngine::State::matchHeldShortcut() const {
  for (const auto& held : heldInputs) {
    if (held.mouseButton >= 3 && held.mouseButton <= 5) {
      const auto& state = mouseButtons[held.mouseButton - 3];
      // A held button whose press was not swallowed has already acted in some window, so nothing
      // matches while it is down, not even a shortcut without it.
      if (!(state.down && state.swallowed)) return std::nullopt;
    }
  }
  auto matches = [&](const RecordingShortcut& shortcut) {
    // Equal sizes plus every member held means equal sets, which relies on `heldInputs` having no
    // duplicates.
    return shortcut.inputs.size() == heldInputs.size() &&
           std::all_of(shortcut.inputs.begin(), shortcut.inputs.end(),
                       [&](const auto& input) { return containsInput(heldInputs, input); });
  };
  for (std::uint64_t i = 0; i < effectiveDictation.size(); ++i) {
    if (matches(effectiveDictation[i])) return std::make_pair(i, false);
  }
  for (std::uint64_t i = 0; i < effectiveHandsFree.size(); ++i) {
    if (matches(effectiveHandsFree[i])) return std::make_pair(i, true);
  }
  return std::nullopt;
}

// Posts to the hook window instead of acting inside the hook. A failure is recorded but not
// reported to the caller, so the gesture state moves on either way.
void RecordingHotkeyEngine::State::postHotkeyCommand(RecordingHotkeyEventKind kind, bool recovery) {
  const auto kindValue = static_cast<std::uint32_t>(kind);
  if (!host.hasWindow()) {
    if (recovery && host.hasMetrics()) {
      host.publishMetric(MetricEvent{"hotkey_recovery_stop_failed",
                                     {{"win32_error", static_cast<std::int64_t>(invalidWindowHandle)}}});
    }
    return;
  }
  if (kind != RecordingHotkeyEventKind::inputsReleased) {
    recordHotkeyDiagnostic(HotkeyDiagnosticStage::commandQueued, kindValue, 0, 0);
  }
  // Kind 3 in generation 2 gives 3 + 512 = 515. The lParam holds the tick count in its lower half
  // and the press sequence in its upper half.
  const std::uint64_t wParam = kindValue | (foregroundGeneration.load() << 8);
  const std::uint64_t lParam = static_cast<std::uint64_t>(in::tickCount()) | ((pressSequence & 0xFFFFFFFFu) << 32);
  const platform::win32Error error =
      host.postMessage(recovery ? hotkeyMessage::recoveryCommand : hotkeyMessage::command, wParam, lParam);
  // Written for failed posts too, so the evidence shows whether a stop was lost on the way. It
  // counts as pending only if the post succeeded.
  if (kind == RecordingHotkeyEventKind::recordingStop) {
    evidence.stopPosted = true;
    evidence.stopDelivered = false;
    evidence.stopPostError = error;
    evidence.stopCommandKey = lParam;
    evidence.stopPending = error == platform::win32::success;
    evidence.lastStage = error == platform::win32::success ? "stop_command_posted" : "stop_command_post_failed";
  }
  if (error != platform::win32::success) {
    recordHotkeyDiagnostic(HotkeyDiagnosticStage::postFailed, error, 0, 0);
    if (recovery && host.hasMetrics()) {
      host.publishMetric(
          MetricEvent{"hotkey_recovery_stop_failed", {{"win32_error", static_cast<std::int64_t>(error)}}});
    }
    return;
  }
  // Only commands that were really posted get here. Those that start a recording, and all recovery
  // commands, are kept with the telemetry of the last classified gesture.
  if (kind == RecordingHotkeyEventKind::pushToTalkStart || kind == RecordingHotkeyEventKind::handsFreeStart ||
      recovery) {
    commandRing[commandCount % commandRing.size()] =
        CommandRingEntry{static_cast<std::int32_t>(kindValue), lParam, lastTelemetry};
    ++commandCount;
  }
}

// The timer may fire early, or its message may stem from a previous press, so the elapsed time is
// checked again. If it is too short, the timer keeps running and the next tick decides; if no
// press is pending or activation is off, it is stopped.
void RecordingHotkeyEngine::State::onHoldTimer() {
  if (activationEnabled && tracker.state == HotkeyPressTracker::pending) {
    if (platform::tickCount64() - candidatePressTick >= holdThreshold) {
      host.killTimer(holdTimerId);
      classifyGesture(tracker.holdTimeout(), false);
    }
    return;
  }
  host.killTimer(holdTimerId);
}

// Window timers repeat, so this one is stopped at its first tick. No command is posted: a single
// tap simply lapses.
void RecordingHotkeyEngine::State::onDoubleTapTimer() {
  host.killTimer(doubleTapTimerId);
  tracker.expireTapWindow();
  pendingTap.reset();
}

}  // namespace murmurquill
