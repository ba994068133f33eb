#pragma once
// The hook-thread half of the recording hotkey service: gesture recognition, the configuration in
// force and its layout-following default, assisted-input tracking and the hook input policy. It
// owns no thread, window or timer: it reaches them through IRecordingHotkeyHost, so the same
// engine runs on the service's hook thread and, in tests, under a scripted host and a test clock.
//
// Contract:
//  1. Everything except keyboardLayoutState, effectiveConfiguration and foregroundGeneration runs
//     on one thread (the hook thread); those three may be called from any thread.
//  2. The engine never calls observers or analytics itself: commands go to its window as posted
//     messages, and events and analytics leave through the host's publish functions.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "Services/Analytics/Metrics/Metrics.h"
#include "Services/Hotkeys/Service/HotkeyDiagnosticStage.h"
#include "Services/Hotkeys/Service/HotkeyGestureEvidence.h"
#include "Services/Hotkeys/Service/RecordingHotkeyService.h"
#include "Services/Hotkeys/Shortcuts/KeyboardLayoutProbe.h"
#include "platform/core/Errors.h"
#include "platform/input/InputTypes.h"

namespace murmurquill {

// Private messages of the hook window.
namespace hotkeyMessage {
inline constexpr std::uint32_t timer = 0x0113;  // WM_TIMER, wParam = timer id
inline constexpr std::uint32_t activation = 0x8015;
inline constexpr std::uint32_t recordingActive = 0x8016;
inline constexpr std::uint32_t evaluateLayout = 0x8017;
inline constexpr std::uint32_t command = 0x8018;
inline constexpr std::uint32_t handsFree = 0x8019;
inline constexpr std::uint32_t replaceConfiguration = 0x801A;
inline constexpr std::uint32_t releaseLifecycle = 0x801B;
inline constexpr std::uint32_t applyPendingConfiguration = 0x801C;
inline constexpr std::uint32_t replayDeferredInput = 0x801D;
inline constexpr std::uint32_t recoveryCommand = 0x801E;
}  // namespace hotkeyMessage

inline constexpr std::uint32_t holdTimerId = 1;
inline constexpr std::uint32_t doubleTapTimerId = 2;
inline constexpr std::uint32_t blockedInputTimerId = 3;
inline constexpr std::uint32_t heldKeyTimerId = 4;
inline constexpr platform::win32Error invalidWindowHandle = 1400;

// What the engine needs of its surroundings (the hook window, its timers, the thread that started
// the service) and the system functions tests replace.
class IRecordingHotkeyHost {
 public:
  virtual ~IRecordingHotkeyHost() = default;
  virtual bool hasWindow() const = 0;
  // PostMessageW to the hook window.
  virtual platform::win32Error postMessage(std::uint32_t message, std::uint64_t wParam, std::uint64_t lParam) = 0;
  // SetTimer / KillTimer of the hook window: WM_TIMER with the id every `ms` until killed.
  virtual void setTimer(std::uint32_t id, std::uint32_t ms) = 0;
  virtual void killTimer(std::uint32_t id) = 0;
  // Hands an event (with the foreground generation of this moment) or an analytics event to the
  // thread that started the service.
  virtual void publishEvent(const RecordingHotkeyEvent& event, std::uint64_t generation) = 0;
  virtual void publishMetric(MetricEvent event) = 0;
  virtual bool hasMetrics() const = 0;

  // System functions.
  virtual platform::input::WindowHandle foregroundWindow() = 0;
  virtual KeyboardLayoutHandle foregroundLayout() = 0;
  virtual bool probeLayoutUsesAltGr(KeyboardLayoutHandle layout) = 0;
  virtual std::uint32_t sendInput(std::span<const platform::input::KeyboardInput> inputs,
                                  platform::win32Error* error) = 0;
  // Whether the hooks see a key before the focused window does and can swallow it; where they
  // cannot (a real X display), the window has every key already.
  virtual bool hooksCanSwallowKeys() = 0;
  virtual bool isWindowShown(platform::input::WindowHandle window) = 0;  // visible and not minimised
  virtual bool isOnScreenKeyboardWindow(platform::input::WindowHandle window) = 0;
  virtual std::uint32_t doubleClickTime() = 0;
  virtual void recordDiagnostic(const HotkeyDiagnosticEvent& event) = 0;

  // Whether the caller runs on the hook thread.
  virtual bool onHookThread() const = 0;
  // Hands a capture's progress or result to the thread that started the service, for the
  // observer if it still lives then.
  virtual void publishCaptureProgress(std::weak_ptr<IRecordingHotkeyCaptureObserver> observer,
                                      RecordingHotkeyCaptureProgress progress) = 0;
  virtual void publishCaptureResult(std::weak_ptr<IRecordingHotkeyCaptureObserver> observer,
                                    RecordingHotkeyCaptureResult result) = 0;

  // Physical key state, trusted only while the input desktop is ours and the foreground does not
  // run above our integrity level: whether the key is down (vk 0: whether any key is down is
  // answered by inputIdleProbe, true when none is). Any doubt answers false.
  virtual bool keyHeldProbe(std::uint32_t vk) = 0;
  virtual bool inputIdleProbe() = 0;
};

class RecordingHotkeyEngine {
 public:
  RecordingHotkeyEngine(std::int64_t holdThresholdMs, IRecordingHotkeyHost& host);
  ~RecordingHotkeyEngine();
  RecordingHotkeyEngine(const RecordingHotkeyEngine&) = delete;
  RecordingHotkeyEngine& operator=(const RecordingHotkeyEngine&) = delete;

  std::uint64_t holdThresholdMs() const noexcept;

  // Start and stop steps that belong to the engine (the service installs window and hooks).
  void startSteps();
  void stopSteps();

  // Hook entry points; true swallows the event. `replay`: the event comes from the queue of
  // injected input deferred while another window was in front.
  bool handleKeyboardHookEvent(std::uint32_t message, const platform::input::KeyboardHookEvent& event,
                               bool replay = false);
  bool handleMouseHookEvent(std::uint32_t message, const platform::input::MouseHookEvent& event);
  void trackAssistedInput(platform::input::WindowHandle foreground);

  // The hook window's procedure.
  std::intptr_t windowProcedure(std::uint32_t message, std::uint64_t wParam, std::uint64_t lParam);

  // Steps of the setters, on the hook thread.
  void applyActivationEnabled(bool enabled);
  void applyRecordingActive(bool active);
  void applyHandsFreeSession(bool active);
  void setConfigurationStep(RecordingHotkeyConfiguration configuration);
  void setAssistedInputWindowStep(std::uint64_t window);
  std::uint64_t beginCaptureStep(const std::shared_ptr<IRecordingHotkeyCaptureObserver>& observer);
  void cancelCaptureStep(std::uint64_t captureId);

  // Any thread.
  RecordingKeyboardLayoutState keyboardLayoutState() const;
  EffectiveRecordingHotkeys effectiveConfiguration() const;
  std::uint64_t foregroundGeneration() const noexcept;

  // Whether the assisted-input window is the foreground now (hook thread).
  bool isAssistedInputForeground();
  // The pointer buttons (vk::mButton, xButton1, xButton2) whose press now would complete a
  // shortcut exactly and be swallowed; none while a capture runs, whose buttons go to our own
  // window (hook thread). A desktop whose hooks cannot swallow holds these buttons back before
  // they are pressed.
  std::vector<std::uint32_t> buttonsCompletingAShortcut() const;

  // The evidence of the last gesture as recorded (hook thread).
  const HotkeyGestureEvidence& gestureEvidence() const noexcept;
  // The evidence while it still speaks for the present input: unchanged while a gesture runs or
  // one of its inputs is held, a default record otherwise (hook thread).
  HotkeyGestureEvidence gestureEvidenceSnapshot() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace murmurquill
