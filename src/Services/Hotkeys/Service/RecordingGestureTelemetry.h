#pragma once
// What one hotkey gesture looked like (which shortcut, which gesture, how long it was held, how
// many other keys were pressed), shared between the hotkey service, which fills it on its hook
// thread, and the dictation controller, which marks the recording's start and stop and reads a
// snapshot for the attempt analytics. Every operation locks the object's own mutex.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Services/Hotkeys/Shortcuts/RecordingShortcuts.h"

namespace murmurquill {

struct RecordingGestureSnapshot {
  std::string triggerShortcut;  // descriptor of the shortcut that started the gesture
  std::string triggerGesture;   // "hold", "single_tap" or "double_tap"
  std::string configuredDictationHotkeys;
  std::string configuredHandsFreeHotkeys;
  std::string effectiveDictationHotkeys;
  std::string effectiveHandsFreeHotkeys;
  std::optional<std::int64_t> hotkeyHeldMs;
  std::uint64_t otherKeysBeforeActivation = 0;
  std::optional<std::uint64_t> otherKeysDuringRecording;
};

class RecordingGestureTelemetry {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  RecordingGestureTelemetry(RecordingGestureSnapshot snapshot, TimePoint pressTime);

  // One input seen while the gesture lives; `shortcutInputs` are the gesture's own inputs.
  void noteInput(std::span<const RecordingShortcutInput> shortcutInputs, const RecordingShortcutInput& input, bool down,
                 bool notRepeat, TimePoint eventTime);
  // The gesture was classified as `gesture`.
  void classify(std::string gesture);
  // Called by the dictation controller.
  void markRecordingStarted(TimePoint time);
  void markRecordingStopped(TimePoint time);

  RecordingGestureSnapshot snapshot() const;
  std::string triggerGesture() const;
  bool classified() const;

 private:
  mutable std::mutex mutex_;
  RecordingGestureSnapshot snapshot_;
  TimePoint pressTime_;
  std::optional<TimePoint> recordingStartTime_;
  std::optional<TimePoint> lateOtherKeyTime_;
  std::optional<TimePoint> recordingStopTime_;
  bool classified_ = false;
};

}  // namespace murmurquill
