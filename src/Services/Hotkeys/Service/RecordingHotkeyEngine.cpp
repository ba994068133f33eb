#include "Services/Hotkeys/Service/RecordingHotkeyEngine.h"

#include <algorithm>

#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Hotkeys/Service/RecordingHotkeyEngineState.h"
#include "Services/Hotkeys/Shortcuts/OwnInputMarker.h"
#include "platform/core/ExceptionReason.h"
#include "platform/input/Input.h"
#include "platform/input/KeyboardLayouts.h"

namespace murmurquill {

namespace in = platform::input;

RecordingHotkeyEngine::State::State(std::int64_t holdThresholdMs, IRecordingHotkeyHost& hostIn)
    : host(hostIn), holdThreshold(static_cast<std::uint64_t>(std::max<std::int64_t>(holdThresholdMs, 1))) {}

RecordingHotkeyEngine::RecordingHotkeyEngine(std::int64_t holdThresholdMs, IRecordingHotkeyHost& host)
    : s_(std::make_unique<State>(holdThresholdMs, host)) {}

RecordingHotkeyEngine::~RecordingHotkeyEngine() = default;

std::uint64_t RecordingHotkeyEngine::holdThresholdMs() const noexcept { return s_->holdThreshold; }

RecordingKeyboardLayoutState RecordingHotkeyEngine::keyboardLayoutState() const {
  std::lock_guard lock(s_->mutex);
  return s_->layoutState;
}

EffectiveRecordingHotkeys RecordingHotkeyEngine::effectiveConfiguration() const {
  std::lock_guard lock(s_->mutex);
  return EffectiveRecordingHotkeys{s_->effectiveDictation, s_->effectiveDictationLabels, s_->effectiveHandsFree,
                                   s_->effectiveHandsFreeLabels, s_->configurationRevision};
}

std::uint64_t RecordingHotkeyEngine::foregroundGeneration() const noexcept { return s_->foregroundGeneration.load(); }

void RecordingHotkeyEngine::startSteps() {
  auto& s = *s_;
  s.recordHotkeyDiagnostic(HotkeyDiagnosticStage::started, 0, 0, 0);
  writeRecordingDiagnostic("stage=hotkey_input_policy external_injected=accepted");
  s.evaluateForegroundLayout();
}

void RecordingHotkeyEngine::stopSteps() {
  auto& s = *s_;
  if (s.host.hasWindow()) {
    if (s.repeatCount != 0) {
      s.recordHotkeyDiagnostic(HotkeyDiagnosticStage::repeats, static_cast<std::uint32_t>(s.repeatCount), 0, 0);
      s.repeatCount = 0;
    }
    s.recordHotkeyDiagnostic(HotkeyDiagnosticStage::stopped, 0, 0, 0);
  }
  s.activationEnabled = s.recordingActive = s.handsFreeSession = false;
  s.sessionShortcut.reset();
  s.toggleGestureInputs.reset();
  s.pendingConfiguration.reset();
  s.resetGesture("service_stopped");
  s.currentTelemetry.reset();
  s.lastTelemetry.reset();
  s.commandRing.fill(CommandRingEntry{});
  s.lastReportedProperties.clear();
  s.lastAcceptedForeground = 0;
  s.tracked = false;
  s.heldKeys.clear();
  s.heldInputs.clear();
  s.acceptedInjectedKeys.clear();
  s.handedOverInjectedKeys.clear();
  s.deferredCount = 0;
  s.deferredDrainPosted = false;
  s.deferredOverflowed = false;
  s.mouseButtons = {};
  s.captureObserver.reset();
  s.clearCaptureInputs();
  if (s.blockedTimerRunning) s.host.killTimer(blockedInputTimerId);
  s.blockedTimerRunning = s.blockedLinePending = s.heldKeyTimerRunning = false;
  s.heldReleaseStep = 0;
  s.heldKeyConfirmed = false;
  s.inputBlocked = false;
  s.rightAltOwned = s.leftAltOwned = false;
  s.syntheticControlDown = false;
  s.altGrCache.clear();
  s.pendingLayout = 0;
  s.evaluationPosted = false;
  std::lock_guard lock(s.mutex);
  s.appliedLayout = 0;
}

void RecordingHotkeyEngine::State::recordHotkeyDiagnostic(HotkeyDiagnosticStage stage, std::uint32_t detail,
                                                          std::uint32_t sourceTick, std::uint32_t flags) {
  HotkeyDiagnosticEvent event = hotkeyDiagnosticEvent(stage);
  event.press = pressSequence;
  event.source_tick = sourceTick;
  event.delay_ms = sourceTick != 0 ? in::tickCount() - sourceTick : 0;
  event.flags = flags;
  event.state = hotkeyStateWord();
  event.detail = detail;
  host.recordDiagnostic(event);
}

std::uint32_t RecordingHotkeyEngine::State::hotkeyStateWord() const {
  return (activationEnabled ? 1u : 0u) | (inputBlocked ? 2u : 0u) |
         (tracker.state == HotkeyPressTracker::pending ? 4u : 0u) | (tracker.keyDown ? 8u : 0u) |
         ((rightAltOwned || leftAltOwned) ? 16u : 0u) | (captureObserverLives() ? 32u : 0u) |
         (handsFreeSession ? 64u : 0u);
}

bool RecordingHotkeyEngine::State::isMember(const RecordingShortcutInput& input, std::uint32_t key) const {
  if (key == in::vk::rMenu) return true;
  auto within = [&](const std::vector<RecordingShortcut>& list) {
    return std::any_of(list.begin(), list.end(), [&](const auto& s) { return containsInput(s.inputs, input); });
  };
  return within(effectiveDictation) || within(effectiveHandsFree);
}

namespace {

std::uint32_t sidedKey(std::uint32_t key, bool extended) {
  if (key == in::vk::control) return extended ? in::vk::rControl : in::vk::lControl;
  if (key == in::vk::menu) return extended ? in::vk::rMenu : in::vk::lMenu;
  return key;
}

}  // namespace

bool RecordingHotkeyEngine::handleKeyboardHookEvent(std::uint32_t message, const in::KeyboardHookEvent& event,
                                                    bool replay) {
  return s_->handleKeyboardHookEvent(message, event, replay);
}

bool RecordingHotkeyEngine::State::handleKeyboardHookEvent(std::uint32_t message, const in::KeyboardHookEvent& event,
                                                           bool replay) {
  if (message != in::wmKeyDown && message != in::wmKeyUp && message != in::wmSysKeyDown && message != in::wmSysKeyUp) {
    return false;
  }
  if (event.extraInfo == ownInputMarker) return false;
  const bool injected = (event.flags & in::llkhfInjected) != 0;
  std::uint32_t scan = event.scanCode;
  bool extended = (event.flags & in::llkhfExtended) != 0;
  if (injected) {
    if (event.vkCode == 0 || event.vkCode == in::vk::packet || event.vkCode > 254) return false;
    if (scan == 0) {
      const std::uint32_t mapped =
          in::mapVirtualKey(sidedKey(event.vkCode, extended), in::mapvkVkToVscEx, in::keyboardLayout(0));
      if (mapped == 0) return false;
      scan = mapped & 0xFFu;
      if ((mapped & 0xFF00u) == 0xE000u) extended = true;
    }
  }
  const std::uint32_t key = sidedKey(event.vkCode, extended);
  const bool down = message == in::wmKeyDown || message == in::wmSysKeyDown;
  if (injected) {
    if (!down) {
      if (auto handed = handedOverInjectedKeys.find(key); handed != handedOverInjectedKeys.end()) {
        const bool decision = handed->second;
        handedOverInjectedKeys.erase(handed);
        return decision;
      }
    }
    if (!replay && (!activationEnabled || captureObserverLives())) {
      in::KeyboardHookEvent normalized = event;
      normalized.scanCode = scan;
      if (extended) normalized.flags |= in::llkhfExtended;
      if (deferInjectedInput(message, normalized)) return false;
    }
  }
  RecordingShortcutInput input{static_cast<std::uint16_t>(scan), static_cast<std::uint8_t>(extended ? 1 : 0), 0};
  input = normalizeRecordingInput(input);

  const bool member = isMember(input, key);
  const bool assisted = injected && ((down && !heldKeys.contains(key)) || acceptedInjectedKeys.contains(key));
  const bool repeat = down && heldKeys.contains(key) && (!injected || assisted);
  if (!down && evidence.contains(input)) {
    if (injected && !assisted) {
      evidence.injectedKeyupSeen = true;
      if (!evidence.physicalKeyupReceived) {
        evidence.lastStage = "hook_filtered";
        evidence.keyupBranch = "injected_input_ignored";
      }
    } else {
      evidence.physicalKeyupReceived = true;
      evidence.injectedKeyupSeen = evidence.injectedKeyupSeen || injected;
      evidence.lastStage = assisted ? "hook_received_assisted_keyup" : "hook_received_keyup";
      evidence.keyupBranch = "classification_started";
      evidence.keyupDelayMs = static_cast<std::int32_t>(in::tickCount() - event.time);
    }
  }
  if (member) {
    if (injected && gestureCandidate) injectedInputSeen = true;
    if (repeat) {
      ++repeatCount;
    } else {
      if (repeatCount != 0) {
        recordHotkeyDiagnostic(HotkeyDiagnosticStage::repeats, static_cast<std::uint32_t>(repeatCount), 0, 0);
        repeatCount = 0;
      }
      if (down && (!injected || assisted)) ++pressSequence;
      recordHotkeyDiagnostic(
          injected && !assisted ? HotkeyDiagnosticStage::injectedIgnored : HotkeyDiagnosticStage::input, down ? 1 : 0,
          event.time, event.flags);
    }
  }
  if (!injected && acceptedInjectedKeys.contains(key)) return false;
  if (injected && !assisted) return false;
  bool passUp = false;
  if (assisted) {
    if (down) {
      handedOverInjectedKeys.erase(key);
      acceptedInjectedKeys.try_emplace(key, AcceptedInjectedKey{input, false, replay});
    } else if (auto entry = acceptedInjectedKeys.find(key); entry != acceptedInjectedKeys.end()) {
      // A key-down that reached the focused window before it was replayed here must get its
      // key-up too, unless that release is an owned Alt whose replacement is injected instead.
      const bool ownedAlt = (key == in::vk::rMenu && rightAltOwned) || (key == in::vk::lMenu && leftAltOwned);
      passUp = entry->second.fromReplay && !ownedAlt;
      acceptedInjectedKeys.erase(entry);
    }
  }
  const bool swallow = handleHotkeyInput(input, key, down, event.time);
  if (assisted && down) {
    if (auto entry = acceptedInjectedKeys.find(key); entry != acceptedInjectedKeys.end()) {
      entry->second.consumed = entry->second.consumed || (swallow && !replay && !entry->second.fromReplay);
    }
    if (gestureCandidate) injectedInputSeen = true;
  }
  if (member && !repeat) {
    recordHotkeyDiagnostic(HotkeyDiagnosticStage::classified, swallow ? 1 : 0, event.time, event.flags);
  }
  return swallow && !passUp;
}

bool RecordingHotkeyEngine::handleMouseHookEvent(std::uint32_t message, const in::MouseHookEvent& event) {
  auto& s = *s_;
  RecordingShortcutInput input;
  std::uint32_t key = 0;
  bool down = false;
  if (message == in::wmMButtonDown || message == in::wmMButtonUp) {
    if (event.flags & in::llmhfInjected) return false;
    input.mouseButton = 3;
    key = in::vk::mButton;
    down = message == in::wmMButtonDown;
  } else if (message == in::wmXButtonDown || message == in::wmXButtonUp) {
    const std::uint32_t button = event.mouseData >> 16;
    if (button != 1 && button != 2) return false;
    input.mouseButton = static_cast<std::uint8_t>(button == 1 ? 4 : 5);
    key = button == 1 ? in::vk::xButton1 : in::vk::xButton2;
    down = message == in::wmXButtonDown;
  } else {
    return false;
  }
  bool decision = false;
  if (s.captureObserverLives()) {
    // A running capture takes the buttons that are pressed into the application's own window.
    decision = s.isAssistedInputForeground();
  } else {
    try {
      decision = s.completesAShortcut(input);
    } catch (...) {
      writeRecordingDiagnostic("stage=hotkey_mouse_classification_failed action=reset_gesture reason=",
                               platform::currentExceptionReason());
      s.resetGesture("mouse_classification_exception");
      decision = false;
    }
  }
  auto& state = s.mouseButtons[input.mouseButton - 3];
  bool result = false;
  if (down) {
    if (!state.down) state = State::MouseButtonState{true, decision};
    result = state.swallowed;
  } else {
    result = state.down && state.swallowed;
    state = {};
  }
  try {
    s.handleHotkeyInput(input, key, down, event.time);
  } catch (...) {
    writeRecordingDiagnostic("stage=hotkey_mouse_input_failed action=reset_gesture reason=",
                             platform::currentExceptionReason());
    s.resetGesture("mouse_classification_exception");
  }
  return result;
}

// The button completes some shortcut exactly: it is one of its inputs, every other one is held
// and nothing else is.
bool RecordingHotkeyEngine::State::completesAShortcut(const RecordingShortcutInput& input) const {
  const auto completes = [&](const RecordingShortcut& shortcut) {
    if (!containsInput(shortcut.inputs, input)) return false;
    for (const auto& other : shortcut.inputs) {
      if (other != input && !containsInput(heldInputs, other)) return false;
    }
    for (const auto& held : heldInputs) {
      if (held != input && !containsInput(shortcut.inputs, held)) return false;
    }
    return true;
  };
  return std::any_of(effectiveDictation.begin(), effectiveDictation.end(), completes) ||
         std::any_of(effectiveHandsFree.begin(), effectiveHandsFree.end(), completes);
}

std::vector<std::uint32_t> RecordingHotkeyEngine::buttonsCompletingAShortcut() const {
  const auto& s = *s_;
  std::vector<std::uint32_t> buttons;
  if (!s.host.hasWindow() || s.captureObserverLives()) return buttons;
  constexpr std::pair<std::uint8_t, std::uint32_t> mouseInputs[] = {
      {3, in::vk::mButton}, {4, in::vk::xButton1}, {5, in::vk::xButton2}};
  for (const auto& [button, key] : mouseInputs) {
    RecordingShortcutInput input;
    input.mouseButton = button;
    try {
      if (s.completesAShortcut(input)) buttons.push_back(key);
    } catch (...) {
      // As the press itself would be: not swallowed.
    }
  }
  return buttons;
}

bool RecordingHotkeyEngine::isAssistedInputForeground() { return s_->isAssistedInputForeground(); }

bool RecordingHotkeyEngine::State::isAssistedInputForeground() {
  if (assistedWindow == 0 || !host.isWindowShown(assistedWindow)) return false;
  const in::WindowHandle foreground = host.foregroundWindow();
  if (foreground == assistedWindow) {
    lastAcceptedForeground = foreground;
    tracked = true;
    return true;
  }
  return tracked && foreground != 0 && foreground == lastAcceptedForeground;
}

void RecordingHotkeyEngine::trackAssistedInput(in::WindowHandle foreground) { s_->trackAssistedInput(foreground); }

void RecordingHotkeyEngine::State::trackAssistedInput(in::WindowHandle foreground) {
  const bool wasTracked = tracked;
  const bool shown = assistedWindow != 0 && host.isWindowShown(assistedWindow);
  const bool nowTracked = (shown && foreground == assistedWindow) ||
                          (wasTracked && foreground != 0 && host.isOnScreenKeyboardWindow(foreground));
  lastAcceptedForeground = foreground;
  tracked = nowTracked;
  if (wasTracked && !nowTracked) {
    foregroundGeneration.fetch_add(1);
    // Keys a capture took are handed over too, so the capture's end must not hide that it ran.
    const bool captureLived = captureObserverLives();
    onAssistedInputLost();
    if ((!activationEnabled || captureLived) && !acceptedInjectedKeys.empty()) handOverInjectedKeys();
  }
  if (wasTracked == nowTracked) return;
  RecordingHotkeyEvent event;
  event.kind = RecordingHotkeyEventKind::assistedInputFocusChanged;
  {
    std::lock_guard lock(mutex);
    event.keyboardLayout = layoutState;
  }
  event.current = true;
  event.assistedInputForeground = nowTracked;
  host.publishEvent(event, foregroundGeneration.load());
}

void RecordingHotkeyEngine::State::handOverInjectedKeys() {
  const bool keyWasDown = tracker.keyDown;
  resetGesture("assisted_input_target_lost");
  for (const auto& [key, accepted] : acceptedInjectedKeys) {
    heldKeys.erase(key);
    if (auto it = std::find(heldInputs.begin(), heldInputs.end(), accepted.input); it != heldInputs.end()) {
      heldInputs.erase(it);
    }
    forgetDrainingInput(accepted.input);
    bool decision = accepted.consumed;
    bool* owned = key == in::vk::rMenu ? &rightAltOwned : key == in::vk::lMenu ? &leftAltOwned : nullptr;
    if (owned && *owned) {
      *owned = false;
      if (injectAltReleaseCleanup(key == in::vk::rMenu).injected == 3) decision = true;
    }
    handedOverInjectedKeys[key] = decision;
  }
  acceptedInjectedKeys.clear();
  inputBlocked = !heldKeys.empty() || hasDrainingInputs();
  updateWatchTimers();
  if (keyWasDown) postHotkeyCommand(RecordingHotkeyEventKind::recordingCancel, false);
}

void RecordingHotkeyEngine::State::setKeyupBranch(const RecordingShortcutInput& input, bool down,
                                                  std::string_view branch) {
  if (!down && evidence.contains(input)) evidence.keyupBranch = branch;
}

const HotkeyGestureEvidence& RecordingHotkeyEngine::gestureEvidence() const noexcept { return s_->evidence; }

HotkeyGestureEvidence RecordingHotkeyEngine::gestureEvidenceSnapshot() const { return s_->gestureEvidenceSnapshot(); }

HotkeyGestureEvidence RecordingHotkeyEngine::State::gestureEvidenceSnapshot() const {
  if (gestureCandidate) return evidence;
  const bool held =
      std::any_of(heldInputs.begin(), heldInputs.end(), [&](const auto& input) { return evidence.contains(input); });
  return held ? evidence : HotkeyGestureEvidence{};
}

void RecordingHotkeyEngine::applyActivationEnabled(bool enabled) {
  auto& s = *s_;
  if (!s.host.hasWindow() || s.activationEnabled == enabled) return;
  s.activationEnabled = enabled;
  s.resetGesture(enabled ? "activation_enabled" : "activation_disabled");
  if (enabled && (!s.heldKeys.empty() || s.hasDrainingInputs())) s.inputBlocked = true;
  s.updateWatchTimers();
}

void RecordingHotkeyEngine::applyRecordingActive(bool active) {
  auto& s = *s_;
  if (!s.host.hasWindow() || s.recordingActive == active) return;
  s.recordingActive = active;
  if (!active) s.evaluateForegroundLayout();
}

void RecordingHotkeyEngine::applyHandsFreeSession(bool active) {
  auto& s = *s_;
  if (!s.host.hasWindow() || s.handsFreeSession == active) return;
  ++s.handsFreeToggles;
  s.handsFreeSession = active;
  if (active && s.toggleGestureInputs) {
    s.sessionShortcut = s.toggleGestureInputs;
  } else {
    s.sessionShortcut.reset();
  }
  s.toggleGestureInputs.reset();
  s.host.killTimer(doubleTapTimerId);
  s.tracker.clearTap();
  s.maybeApplyPendingConfiguration();
}

void RecordingHotkeyEngine::setAssistedInputWindowStep(std::uint64_t window) {
  auto& s = *s_;
  if (window != s.assistedWindow) s.trackAssistedInput(0);
  s.assistedWindow = window;
  s.trackAssistedInput(s.host.foregroundWindow());
  s.dispatchDirect(RecordingHotkeyEventKind::assistedInputFocusChanged);
  if (window == 0) {
    s.captureHeldInputs.clear();
    s.captureBestInputs.clear();
    s.captureDrainInputs.clear();
    s.captureMouseCompletion = false;
  }
}

void RecordingHotkeyEngine::State::dispatchDirect(RecordingHotkeyEventKind kind) {
  dispatchCommand(hotkeyMessage::command, static_cast<std::uint64_t>(kind), 0, true);
}

void RecordingHotkeyEngine::State::writeReleaseLifecycle(std::uint64_t flags, std::uint64_t error) const {
  writeRecordingDiagnostic("stage=hotkey_release_lifecycle event=", (flags & 1) ? "gesture_reset" : "physical_release",
                           " owned=", (flags & 2) != 0, " enabled=", (flags & 4) != 0, " blocked=", (flags & 8) != 0,
                           " candidate=", (flags & 16) != 0, " injected_count=", (flags >> 8) & 0xF,
                           " cleanup_count=", (flags >> 12) & 0xF, " win32_error=", error);
}

void RecordingHotkeyEngine::State::dispatchCommand(std::uint32_t message, std::uint64_t wParam, std::uint64_t lParam,
                                                   bool direct) {
  const auto kind = static_cast<RecordingHotkeyEventKind>(wParam & 0xFFu);
  const std::uint64_t generation = wParam >> 8;
  const bool recovery = message == hotkeyMessage::recoveryCommand;
  RecordingHotkeyEvent event;
  event.kind = kind;
  {
    std::lock_guard lock(mutex);
    event.keyboardLayout = layoutState;
  }
  if (kind == RecordingHotkeyEventKind::primaryInputChanged) {
    event.input.scanCode = static_cast<std::uint16_t>(lParam & 0xFFFFu);
    event.input.extended = static_cast<std::uint8_t>((lParam >> 16) & 1u);
    event.input.mouseButton = static_cast<std::uint8_t>(lParam >> 18);
    event.pressed = ((lParam >> 17) & 1u) != 0;
    event.hasInput = true;
  }
  if (kind == RecordingHotkeyEventKind::recordingStop && evidence.stopPending && lParam == evidence.stopCommandKey) {
    evidence.lastStage = "stop_command_delivered";
    evidence.stopDispatchDelayMs = static_cast<std::int32_t>(in::tickCount() - static_cast<std::uint32_t>(lParam));
    evidence.stopPending = false;
    evidence.stopDelivered = true;
  }
  event.current =
      kind == RecordingHotkeyEventKind::configurationChanged || direct || generation == foregroundGeneration.load();
  event.assistedInputForeground = event.current && isAssistedInputForeground();
  if (kind == RecordingHotkeyEventKind::pushToTalkStart || kind == RecordingHotkeyEventKind::handsFreeStart ||
      recovery) {
    bool found = false;
    for (auto& entry : commandRing) {
      if (entry.telemetry && entry.kind == static_cast<std::int32_t>(kind) && entry.lParam == lParam) {
        event.gestureTelemetry = std::move(entry.telemetry);
        entry = CommandRingEntry{};
        found = true;
        break;
      }
    }
    if (recovery && !found) return;
  }
  if (kind != RecordingHotkeyEventKind::primaryInputChanged && kind != RecordingHotkeyEventKind::inputsReleased) {
    const auto tick = static_cast<std::uint32_t>(lParam & 0xFFFFFFFFu);
    HotkeyDiagnosticEvent delivered = hotkeyDiagnosticEvent(HotkeyDiagnosticStage::commandDelivered);
    delivered.press = lParam >> 32;
    delivered.source_tick = tick;
    delivered.delay_ms = lParam != 0 ? in::tickCount() - tick : 0;
    delivered.state = hotkeyStateWord();
    delivered.detail = static_cast<std::uint32_t>(kind);
    host.recordDiagnostic(delivered);
    writeRecordingDiagnostic("stage=hotkey_dispatch command=", static_cast<std::int32_t>(kind),
                             " foreground=", event.assistedInputForeground, " enabled=", activationEnabled,
                             " blocked=", inputBlocked, " tracked_inputs=", heldInputs.size(),
                             " pending=", tracker.state == HotkeyPressTracker::pending, " key_down=", tracker.keyDown);
  }
  if (kind == RecordingHotkeyEventKind::configurationChanged) reportConfiguration();
  host.publishEvent(event, foregroundGeneration.load());
}

std::intptr_t RecordingHotkeyEngine::windowProcedure(std::uint32_t message, std::uint64_t wParam,
                                                     std::uint64_t lParam) {
  auto& s = *s_;
  switch (message) {
    case hotkeyMessage::timer:
      if (wParam == holdTimerId)
        s.onHoldTimer();
      else if (wParam == doubleTapTimerId)
        s.onDoubleTapTimer();
      else if (wParam == blockedInputTimerId)
        s.onBlockedInputTimer();
      else if (wParam == heldKeyTimerId)
        s.releaseStuckHold();
      return 0;
    case hotkeyMessage::activation:
      applyActivationEnabled(wParam != 0);
      return 0;
    case hotkeyMessage::recordingActive:
      applyRecordingActive(wParam != 0);
      return 0;
    case hotkeyMessage::handsFree:
      applyHandsFreeSession(wParam != 0);
      return 0;
    case hotkeyMessage::evaluateLayout:
      s.onEvaluateLayoutMessage();
      return 0;
    case hotkeyMessage::command:
    case hotkeyMessage::recoveryCommand:
      s.dispatchCommand(message, wParam, lParam);
      return 0;
    case hotkeyMessage::applyPendingConfiguration:
      s.applyPendingConfigurationMessage();
      return 0;
    case hotkeyMessage::releaseLifecycle:
      s.writeReleaseLifecycle(wParam, lParam);
      return 0;
    case hotkeyMessage::replayDeferredInput:
      s.replayDeferredInputs();
      return 0;
    default:
      return 0;
  }
}

}  // namespace murmurquill
