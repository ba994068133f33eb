/*
 * Collects the facts of one gesture under a lock. Inputs are counted by phase: before
 * classification, between classification and the recording's start, and during the recording. The
 * start and stop marks may come from another thread than the inputs, so event times decide what
 * belongs to the recording.
 */
#include "Services/Hotkeys/Service/RecordingGestureTelemetry.h"

#include <algorithm>

namespace murmurquill {

RecordingGestureTelemetry::RecordingGestureTelemetry(RecordingGestureSnapshot snapshot, TimePoint pressTime)
    : snapshot_(std::move(snapshot)), pressTime_(pressTime) {}

void RecordingGestureTelemetry::noteInput(std::span<const RecordingShortcutInput> shortcutInputs,
                                          const RecordingShortcutInput& input, bool down, bool notRepeat,
                                          TimePoint eventTime) {
  const bool member = std::find(shortcutInputs.begin(), shortcutInputs.end(), input) != shortcutInputs.end();
  std::lock_guard lock(mutex_);
  if (down && notRepeat && !member) {
    if (!classified_) {
      ++snapshot_.otherKeysBeforeActivation;
    } else if (!recordingStartTime_) {
      // The recording has not been marked as started yet, so only the latest press time is kept
      // for the start mark to judge.
      lateOtherKeyTime_ = lateOtherKeyTime_ ? std::max(*lateOtherKeyTime_, eventTime) : eventTime;
    } else if (snapshot_.otherKeysDuringRecording && eventTime >= *recordingStartTime_ &&
               (!recordingStopTime_ || eventTime <= *recordingStopTime_)) {
      ++*snapshot_.otherKeysDuringRecording;
    }
    return;
  }
  // The first release of one of the shortcut's inputs fixes the held time: pressed at 1000 ms and
  // released at 1850 ms gives 850.
  if (!down && member && !snapshot_.hotkeyHeldMs && eventTime >= pressTime_) {
    snapshot_.hotkeyHeldMs = std::chrono::duration_cast<std::chrono::milliseconds>(eventTime - pressTime_).count();
  }
}

void RecordingGestureTelemetry::classify(std::string gesture) {
  std::lock_guard lock(mutex_);
  snapshot_.triggerGesture = std::move(gesture);
  classified_ = true;
}

void RecordingGestureTelemetry::markRecordingStarted(TimePoint time) {
  std::lock_guard lock(mutex_);
  if (recordingStartTime_) return;
  recordingStartTime_ = time;
  // A press stamped at or after the start but noted before this call was not counted, so the count
  // stays empty rather than too low.
  if (!lateOtherKeyTime_ || *lateOtherKeyTime_ < time) snapshot_.otherKeysDuringRecording = 0;
  lateOtherKeyTime_.reset();
}

void RecordingGestureTelemetry::markRecordingStopped(TimePoint time) {
  std::lock_guard lock(mutex_);
  if (!recordingStopTime_) recordingStopTime_ = time;
}

RecordingGestureSnapshot RecordingGestureTelemetry::snapshot() const {
  std::lock_guard lock(mutex_);
  return snapshot_;
}

std::string RecordingGestureTelemetry::triggerGesture() const {
  std::lock_guard lock(mutex_);
  return snapshot_.triggerGesture;
}

bool RecordingGestureTelemetry::classified() const {
  std::lock_guard lock(mutex_);
  return classified_;
}

}  // namespace murmurquill
