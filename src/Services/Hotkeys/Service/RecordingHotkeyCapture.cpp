// Shortcut capture for the editors: while a capture runs and the application's assisted-input
// window is in front, every key and tracked mouse button goes to the capture and is swallowed.
// Inputs still down when it ends keep being swallowed until released (the drain), so the keys of
// the new shortcut neither reach the focused window nor start a dictation.

#include <algorithm>

#include "Services/Hotkeys/Service/RecordingHotkeyEngineState.h"
#include "platform/input/Input.h"

namespace murmurquill {

namespace in = platform::input;

namespace {

bool isModifierInput(const RecordingShortcutInput& input) {
  if (input.mouseButton != 0) return false;
  switch (input.scanCode) {
    case 29:
    case 42:
    case 54:
    case 56:
    case 91:
    case 92:
      return true;
    default:
      return false;
  }
}

bool removeInput(std::vector<RecordingShortcutInput>& inputs, const RecordingShortcutInput& input) {
  auto it = std::find(inputs.begin(), inputs.end(), input);
  if (it == inputs.end()) return false;
  inputs.erase(it);
  return true;
}

// A mouse button released this soon after it completed the set was a click, not part of a shortcut.
constexpr std::uint32_t quickClickMs = 100;

}  // namespace

bool RecordingHotkeyEngine::State::captureObserverLives() const { return !captureObserver.expired(); }

std::uint64_t RecordingHotkeyEngine::State::liveCaptureNumber() const {
  return captureObserverLives() ? captureCounter : 0;
}

bool RecordingHotkeyEngine::State::hasDrainingInputs() const { return !captureDrainInputs.empty(); }

void RecordingHotkeyEngine::State::forgetDrainingInput(const RecordingShortcutInput& input) {
  removeInput(captureDrainInputs, input);
}

void RecordingHotkeyEngine::State::onAssistedInputLost() {
  if (captureObserverLives()) endCapture(RecordingHotkeyCaptureStatus::cancelled);
}

void RecordingHotkeyEngine::State::clearCaptureInputs() {
  captureHeldInputs.clear();
  captureBestInputs.clear();
  captureDrainInputs.clear();
  captureMouseCompletion = false;
}

std::uint64_t RecordingHotkeyEngine::beginCaptureStep(
    const std::shared_ptr<IRecordingHotkeyCaptureObserver>& observer) {
  auto& s = *s_;
  if (!observer || !s.host.hasWindow() || !s.host.onHookThread()) return 0;
  if (s.captureObserverLives()) s.endCapture(RecordingHotkeyCaptureStatus::cancelled);
  s.captureObserver = observer;
  s.captureHeldInputs.clear();
  s.captureBestInputs.clear();
  s.resetGesture("shortcut_capture_started");
  ++s.captureCounter;
  s.captureMouseCompletion = false;
  return s.captureCounter;
}

void RecordingHotkeyEngine::cancelCaptureStep(std::uint64_t captureId) {
  auto& s = *s_;
  if (captureId != 0 && captureId == s.captureCounter && s.captureObserverLives()) {
    s.endCapture(RecordingHotkeyCaptureStatus::cancelled);
  }
}

bool RecordingHotkeyEngine::State::captureInputStep(const RecordingShortcutInput& input, std::uint32_t key, bool down,
                                                    std::uint32_t time) {
  if (!captureObserverLives()) return false;
  if (down && key == in::vk::escape) {
    endCapture(RecordingHotkeyCaptureStatus::cancelled);
    return true;
  }
  if (containsInput(captureDrainInputs, input)) {
    if (!down) removeInput(captureDrainInputs, input);
    inputBlocked = !captureDrainInputs.empty();
    return true;
  }
  if (!down) {
    if (removeInput(captureHeldInputs, input) && captureMouseCompletion) {
      captureMouseCompletion = false;
      if (static_cast<std::uint32_t>(time - captureMouseCompletionTime) < quickClickMs) {
        // A quick click while keys are held starts the capture over; the keys drain.
        captureDrainInputs = captureHeldInputs;
        captureHeldInputs.clear();
        captureBestInputs.clear();
        host.publishCaptureProgress(captureObserver, RecordingHotkeyCaptureProgress{captureCounter, std::nullopt, {}});
        return true;
      }
    }
    if (captureHeldInputs.empty()) endCapture(RecordingHotkeyCaptureStatus::captured);
    return true;
  }
  if (containsInput(captureHeldInputs, input)) return true;
  captureHeldInputs.push_back(input);
  if (captureHeldInputs.size() < 4 && captureHeldInputs.size() > captureBestInputs.size()) {
    captureBestInputs = captureHeldInputs;
    captureMouseCompletion = std::any_of(captureBestInputs.begin(), captureBestInputs.end(),
                                         [](const auto& held) { return held.mouseButton != 0; });
    if (captureMouseCompletion) captureMouseCompletionTime = time;
    reportCaptureProgress();
  }
  if (captureHeldInputs.size() >= 4) {
    endCapture(RecordingHotkeyCaptureStatus::tooManyInputs);
  } else if (std::count_if(captureHeldInputs.begin(), captureHeldInputs.end(),
                           [](const auto& held) { return !isModifierInput(held); }) >= 2) {
    endCapture(RecordingHotkeyCaptureStatus::rejectedSeveralMainInputs);
  }
  return true;
}

void RecordingHotkeyEngine::State::reportCaptureProgress() {
  const auto shortcut = normalizeRecordingShortcut(captureBestInputs);
  if (!shortcut || !captureObserverLives()) return;
  host.publishCaptureProgress(captureObserver, RecordingHotkeyCaptureProgress{captureCounter, shortcut,
                                                                              recordingShortcutDisplayText(*shortcut)});
}

void RecordingHotkeyEngine::State::endCapture(RecordingHotkeyCaptureStatus status) {
  const std::shared_ptr<IRecordingHotkeyCaptureObserver> observer = captureObserver.lock();
  captureObserver.reset();
  for (const auto& held : captureHeldInputs) {
    if (!containsInput(captureDrainInputs, held)) captureDrainInputs.push_back(held);
  }
  std::optional<RecordingShortcut> shortcut;
  if (status == RecordingHotkeyCaptureStatus::captured ||
      status == RecordingHotkeyCaptureStatus::rejectedSeveralMainInputs ||
      status == RecordingHotkeyCaptureStatus::rejectedSinglePlainKey) {
    shortcut = normalizeRecordingShortcut(captureBestInputs);
    if (!shortcut) {
      status = RecordingHotkeyCaptureStatus::cancelled;
    } else if (status == RecordingHotkeyCaptureStatus::captured) {
      if (const auto rejection = classifyRecordingShortcut(*shortcut)) {
        status = *rejection == RecordingShortcutRejection::severalMainInputs
                     ? RecordingHotkeyCaptureStatus::rejectedSeveralMainInputs
                     : RecordingHotkeyCaptureStatus::rejectedSinglePlainKey;
      }
    }
  }
  captureHeldInputs.clear();
  captureBestInputs.clear();
  inputBlocked = !captureDrainInputs.empty();
  updateWatchTimers();
  captureMouseCompletion = false;
  if (!observer) return;
  std::u16string label = shortcut ? recordingShortcutDisplayText(*shortcut) : std::u16string();
  host.publishCaptureResult(
      observer, RecordingHotkeyCaptureResult{captureCounter, status, std::move(shortcut), std::move(label)});
}

}  // namespace murmurquill
