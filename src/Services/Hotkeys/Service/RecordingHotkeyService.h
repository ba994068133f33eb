#pragma once
// The recording hotkey service: watches the desktop's keyboard and mouse for the user's recording
// shortcuts and publishes RecordingHotkeyEvent records to its observers.
//
// Threads: the service owns one hook thread (WindowsInputThread) on which its hooks, its hook
// window and all gesture state live. Events are delivered to observers on the thread that called
// `start`, inside that thread's message loop (platform/winmsg MessageQueue), never inside a hook.
// Only one service can be started per process.
//
// Where it lives: the composition root creates the service on the UI thread when the signed-in
// runtime starts, starts it there, stops it when the runtime stops and then drops it there. It
// has no executor of its own besides the hook thread, which exists from `start` to `stop`.
// What blocks: `start` waits until the hook thread has installed the hooks; `beginCapture` waits
// for its step on the hook thread; the setters and `cancelCapture` only post (while stopped they
// apply at once on the caller). `stop`, which the destructor calls too, first closes the observer
// list (no observer is called after that), then runs the tear-down on the hook thread and waits
// for it, and returns once the hooks are removed and the hook thread has ended. Work posted to
// the hook thread before `stop` still runs; events still queued for the starting thread's message
// loop are dropped. Never stop or destroy the service on its hook thread.
//
// Mouse shortcuts: the button press that completes a shortcut exactly is swallowed by the mouse
// hook. Where hooks only observe (a real X display), the service holds back from the applications
// (platform::input::holdKeyFromApplications) each button whose press would complete one with the
// inputs held now, from before the press until it no longer would; a refused hold is logged
// ("stage=hotkey_button_hold_failed") and that click then reaches the application as before.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Services/Foundation/Threading/ObserverConnection.h"
#include "Services/Hotkeys/Service/RecordingGestureTelemetry.h"
#include "Services/Hotkeys/Shortcuts/RecordingShortcuts.h"

namespace murmurquill {

enum class RecordingHotkeyEventKind : std::int32_t {
  configurationChanged = 0,
  assistedInputFocusChanged = 1,
  primaryInputChanged = 2,
  inputsReleased = 3,
  pushToTalkStart = 4,
  recordingStop = 5,
  handsFreeStart = 6,
  recordingCancel = 7,
  prewarm = 8,
  prewarmRelease = 9,
};

struct RecordingKeyboardLayoutState {
  std::uint32_t rightControlPrimary = 0;
  std::uint32_t altGrLayout = 0;
  std::uint64_t revision = 1;
  friend bool operator==(const RecordingKeyboardLayoutState&, const RecordingKeyboardLayoutState&) = default;
};

struct EffectiveRecordingHotkeys {
  std::vector<RecordingShortcut> dictation;
  std::vector<std::u16string> dictationLabels;
  std::vector<RecordingShortcut> handsFreeSingleTap;
  std::vector<std::u16string> handsFreeSingleTapLabels;
  std::uint64_t revision = 1;
};

struct RecordingHotkeyEvent {
  RecordingHotkeyEventKind kind = RecordingHotkeyEventKind::configurationChanged;
  RecordingKeyboardLayoutState keyboardLayout;
  RecordingShortcutInput input;
  bool hasInput = false;
  bool pressed = false;
  bool assistedInputForeground = false;
  bool current = false;
  std::shared_ptr<RecordingGestureTelemetry> gestureTelemetry;
};

class IRecordingHotkeyObserver {
 public:
  virtual ~IRecordingHotkeyObserver() = default;
  virtual void onRecordingHotkeyEvent(const RecordingHotkeyEvent& event) = 0;
};

// Shortcut capture for the editors: the keys the user presses while the application's own
// assisted-input window is in front become a new shortcut.
enum class RecordingHotkeyCaptureStatus : std::int32_t {
  captured = 0,
  cancelled = 1,
  tooManyInputs = 2,
  rejectedSeveralMainInputs = 3,
  rejectedSinglePlainKey = 4,
};

struct RecordingHotkeyCaptureProgress {
  std::uint64_t captureId = 0;
  std::optional<RecordingShortcut> shortcut;  // the largest set so far, normalised; none after a restart
  std::u16string label;
};

struct RecordingHotkeyCaptureResult {
  std::uint64_t captureId = 0;
  RecordingHotkeyCaptureStatus status = RecordingHotkeyCaptureStatus::cancelled;
  std::optional<RecordingShortcut> shortcut;
  std::u16string label;
};

// Called on the thread that started the service.
class IRecordingHotkeyCaptureObserver {
 public:
  virtual ~IRecordingHotkeyCaptureObserver() = default;
  virtual void onCaptureProgress(const RecordingHotkeyCaptureProgress& progress) = 0;
  virtual void onCaptureResult(const RecordingHotkeyCaptureResult& result) = 0;
};

class IRecordingHotkeyService {
 public:
  virtual ~IRecordingHotkeyService() = default;
  // Blocks until the hook thread ran its start steps; throws std::runtime_error on failure, with
  // nothing left installed. A second call while started returns at once.
  virtual void start() = 0;
  // Copies taken under the service mutex; any thread.
  virtual RecordingKeyboardLayoutState keyboardLayoutState() const = 0;
  virtual EffectiveRecordingHotkeys effectiveConfiguration() const = 0;
  virtual std::vector<std::u16string> shortcutLabels(const RecordingShortcut& shortcut) const = 0;
  virtual ObserverConnection addObserver(std::weak_ptr<IRecordingHotkeyObserver> observer) = 0;
  // Return at once; applied later on the hook thread; no effect while stopped.
  virtual void setActivationEnabled(bool enabled) = 0;
  virtual void setRecordingActive(bool active) = 0;
  virtual void setHandsFreeSession(bool active) = 0;
  virtual void setConfiguration(RecordingHotkeyConfiguration configuration) = 0;
  // True when the shortcut collides with a system shortcut or a hotkey another program holds.
  virtual bool probeHotkeyConflict(const RecordingShortcut& shortcut) const = 0;
  // Runs on the hook thread while the caller waits; the service keeps the observer weakly. The
  // capture number, or 0 when none began (not started, empty observer). A running capture ends
  // first as cancelled.
  virtual std::uint64_t beginCapture(const std::shared_ptr<IRecordingHotkeyCaptureObserver>& observer) = 0;
  // Ends the capture of that number as cancelled; an older number does nothing. Returns at once.
  virtual void cancelShortcutCapture(std::uint64_t captureId) = 0;
  // Blocks until the hook thread stopped. Not on the hook thread. Harmless when not started.
  virtual void stop() = 0;
};

class IMetrics;

class WindowsRecordingHotkeyService final : public IRecordingHotkeyService {
 public:
  // holdThresholdMs below 1 counts as 1. `metrics` may be null and must outlive the service.
  WindowsRecordingHotkeyService(std::int64_t holdThresholdMs, IMetrics* metrics);
  ~WindowsRecordingHotkeyService() override;
  WindowsRecordingHotkeyService(const WindowsRecordingHotkeyService&) = delete;
  WindowsRecordingHotkeyService& operator=(const WindowsRecordingHotkeyService&) = delete;

  void start() override;
  RecordingKeyboardLayoutState keyboardLayoutState() const override;
  EffectiveRecordingHotkeys effectiveConfiguration() const override;
  std::vector<std::u16string> shortcutLabels(const RecordingShortcut& shortcut) const override;
  ObserverConnection addObserver(std::weak_ptr<IRecordingHotkeyObserver> observer) override;
  void setActivationEnabled(bool enabled) override;
  void setRecordingActive(bool active) override;
  void setHandsFreeSession(bool active) override;
  void setConfiguration(RecordingHotkeyConfiguration configuration) override;
  bool probeHotkeyConflict(const RecordingShortcut& shortcut) const override;
  std::uint64_t beginCapture(const std::shared_ptr<IRecordingHotkeyCaptureObserver>& observer) override;
  void cancelShortcutCapture(std::uint64_t captureId) override;
  void stop() override;

  // The application's own assisted-input window (0: none). Call after start.
  void setAssistedInputWindow(std::uint64_t window);

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// The system shortcut probe on its own (any thread; registers nothing that outlives the call).
bool probeRecordingHotkeyConflict(const RecordingShortcut& shortcut);

}  // namespace murmurquill
