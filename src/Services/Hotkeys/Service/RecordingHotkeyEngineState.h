/*
 * Keeps what the hook thread remembers from one key or mouse event to the next, and declares the
 * steps that turn such events into recording commands. An event updates the held inputs in
 * `handleHotkeyInput`, drives the press tracker through `keyDown` or `keyUp`, and leaves as a
 * message posted to the hook window. Two timers finish what no event can: the hold timer starts a
 * hold, the double-tap timer ends the wait for a second tap. `inputBlocked` keeps new gestures
 * from starting until everything held is released.
 */
#pragma once
// Internal: the state of RecordingHotkeyEngine and the steps that share it. Hook thread only,
// except the members under `mutex`.

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Services/Hotkeys/Service/RecordingHotkeyEngine.h"

namespace murmurquill {

// What one tracker transition means; `classifyGesture` turns the last three into commands. A first
// tap and `noResult` start or stop nothing by themselves, they only make `keyUp` post the prewarm
// release.
enum class GestureStep : std::uint32_t { noResult = 0, firstTap = 1, holdStarted = 2, holdEnded = 3, toggle = 4 };

// Tells a hold from a tap and a double tap.
struct HotkeyPressTracker {
  // A press goes from idle to pending, and on to held once the threshold passes; a release goes
  // back to idle from either. With a threshold of 200, down at 1000 and up at 1100 is a tap, up at
  // 1250 a hold.
  enum : std::uint32_t { idle = 0, pending = 1, held = 2 };
  std::uint32_t state = idle;
  // Kept apart from `state` so that a repeated key-down or a stray key-up is ignored.
  bool keyDown = false;
  // A first tap has ended and a second one may still make it a double tap.
  bool tapPending = false;
  // Copied from `tapPending` at the press, so that the release knows it ends a second tap.
  bool secondPress = false;

  void press();
  GestureStep release(bool abandon);
  GestureStep holdTimeout();
  void expireTapWindow();
  void clearTap();
  void reset();
};

// A posted command kept with the telemetry of its gesture. `lParam` is the very value that was
// posted, so an entry can be matched with its message.
struct CommandRingEntry {
  std::int32_t kind = 0;
  std::uint64_t lParam = 0;
  std::shared_ptr<RecordingGestureTelemetry> telemetry;
};

struct RecordingHotkeyEngine::State {
  State(std::int64_t holdThresholdMs, IRecordingHotkeyHost& host);

  IRecordingHotkeyHost& host;
  // In milliseconds, compared with tick differences; reaching it exactly already counts as a hold.
  std::uint64_t holdThreshold;

  // Under `mutex`.
  mutable std::mutex mutex;
  RecordingKeyboardLayoutState layoutState;
  // The order matters: only index 0 can toggle by a double tap, later entries work as holds only,
  // and the first match wins.
  std::vector<RecordingShortcut> effectiveDictation;
  std::vector<std::u16string> effectiveDictationLabels;
  // Tried after the dictation shortcuts. These act at the press, without waiting for a release or
  // the hold threshold.
  std::vector<RecordingShortcut> effectiveHandsFree;
  std::vector<std::u16string> effectiveHandsFreeLabels;
  std::uint64_t configurationRevision = 1;
  // Compared with the foreground layout at a key press, so that a layout switch is noticed before
  // shortcuts are matched.
  KeyboardLayoutHandle appliedLayout = 0;

  // Flags.
  bool activationEnabled = false;
  bool recordingActive = false;
  // While set, a gesture gets no prewarm and no new telemetry, and a single tap already counts as
  // a toggle.
  bool handsFreeSession = false;
  std::uint64_t handsFreeToggles = 0;

  // Assisted input.
  std::uint64_t assistedWindow = 0;
  platform::input::WindowHandle lastAcceptedForeground = 0;
  bool tracked = false;
  // Travels in the wParam of posted commands, shifted left by 8 above the command kind, so a kind
  // has to fit in 8 bits.
  std::atomic<std::uint64_t> foregroundGeneration{0};

  // Configuration.
  bool explicitConfiguration = false;
  std::optional<RecordingHotkeyConfiguration> pendingConfiguration;
  std::vector<RecordingShortcutInput> primaryInputs;
  std::map<KeyboardLayoutHandle, bool> altGrCache;
  KeyboardLayoutHandle pendingLayout = 0;
  // Keeps further key presses from posting a second evaluation message. It stays false when the
  // post failed, so the next press tries again.
  bool evaluationPosted = false;
  std::map<std::string, std::string> lastReportedProperties;

  // Gestures.
  std::set<std::uint32_t> heldKeys;
  // The same inputs in the form shortcuts use, without duplicates, because matching compares
  // sizes. A Ctrl that is only part of AltGr is taken out of both sets.
  std::vector<RecordingShortcutInput> heldInputs;
  HotkeyPressTracker tracker;
  bool gestureCandidate = false;
  std::uint64_t candidateShortcutIndex = 0;
  // One press on two clocks: this one is measured against the tick count when the hold timer
  // fires, `candidateEventTime` against the times of later events. 0 means there is no candidate.
  std::uint64_t candidatePressTick = 0;
  std::uint32_t candidateEventTime = 0;
  struct PendingTap {
    std::uint64_t index = 0;
    GestureStep step = GestureStep::firstTap;
  };
  // Which shortcut made the first tap; a press of another one does not complete it.
  std::optional<PendingTap> pendingTap;
  // When set, the one shortcut that may act on the hands-free session; when empty, any
  // toggle-capable shortcut may.
  std::optional<std::vector<RecordingShortcutInput>> sessionShortcut;
  // The shortcut behind the last toggle made outside a hands-free session.
  std::optional<std::vector<RecordingShortcutInput>> toggleGestureInputs;
  // A gesture took over this Alt press, so its key-up has to be replaced by one that activates no
  // menu. Cleared at that key-up.
  bool rightAltOwned = false;
  bool leftAltOwned = false;
  // Keeps the rest of a rejected or finished press from being read as a new gesture; ends once no
  // input is held or draining.
  bool inputBlocked = false;
  // The last left Ctrl press, compared with a right Alt press of the same event time: Windows
  // reports AltGr as that pair.
  bool syntheticControlDown = false;
  std::uint32_t syntheticControlTime = 0;
  RecordingShortcutInput syntheticControlInput;
  std::uint64_t pressSequence = 0;
  std::uint64_t stateCounter = 0;
  std::uint64_t repeatCount = 0;

  // Hook input policy.
  struct AcceptedInjectedKey {
    RecordingShortcutInput input;
    bool consumed = false;    // its key-down was swallowed
    bool fromReplay = false;  // its key-down came from the deferred queue
  };
  std::map<std::uint32_t, AcceptedInjectedKey> acceptedInjectedKeys;
  // Swallow decisions for the coming injected key-ups of keys whose tracking was dropped when the
  // assisted-input window lost the foreground.
  std::map<std::uint32_t, bool> handedOverInjectedKeys;
  struct DeferredInput {
    std::uint32_t message = 0;
    platform::input::KeyboardHookEvent event;  // scan code and extended flag already filled in
    platform::input::WindowHandle foreground = 0;
    std::uint64_t generation = 0;
    std::uint64_t configurationRevision = 0;
    std::uint64_t captureNumber = 0;
  };
  static constexpr std::size_t deferredCapacity = 64;
  std::array<DeferredInput, deferredCapacity> deferredInputs{};
  std::size_t deferredCount = 0;
  bool deferredDrainPosted = false;
  bool deferredOverflowed = false;
  struct MouseButtonState {
    bool down = false;
    bool swallowed = false;
  };
  // Indexed by button number minus 3, so buttons 3 to 5 use slots 0 to 2.
  std::array<MouseButtonState, 3> mouseButtons{};
  bool injectedInputSeen = false;

  // Telemetry.
  std::shared_ptr<RecordingGestureTelemetry> currentTelemetry;
  std::vector<RecordingShortcutInput> currentTelemetryInputs;
  std::shared_ptr<RecordingGestureTelemetry> lastTelemetry;
  std::vector<RecordingShortcutInput> lastTelemetryInputs;
  // Overwrites its oldest entry: with 64 slots, the 65th command lands in slot 0 again.
  std::array<CommandRingEntry, 64> commandRing{};
  std::uint64_t commandCount = 0;
  HotkeyGestureEvidence evidence;

  // Shortcut capture: a capture runs while its observer lives.
  std::weak_ptr<IRecordingHotkeyCaptureObserver> captureObserver;
  std::uint64_t captureCounter = 0;
  std::vector<RecordingShortcutInput> captureHeldInputs;
  std::vector<RecordingShortcutInput> captureBestInputs;
  bool captureMouseCompletion = false;
  std::uint32_t captureMouseCompletionTime = 0;
  std::vector<RecordingShortcutInput> captureDrainInputs;

  // Watchdog.
  bool blockedTimerRunning = false;
  bool blockedLinePending = false;
  bool heldKeyTimerRunning = false;
  std::uint32_t heldReleaseStep = 0;
  std::uint64_t heldReleaseSnapshot = 0;
  std::uint64_t heldReleaseFirstSeen = 0;
  bool heldKeyConfirmed = false;

  // Gesture steps (RecordingHotkeyGestures.cpp).
  bool handleHotkeyInput(const RecordingShortcutInput& input, std::uint32_t key, bool down, std::uint32_t time);
  bool advanceGesture(const RecordingShortcutInput& input, std::uint32_t key, bool down, std::uint32_t time);
  void keyDown(const RecordingShortcutInput& input, std::uint32_t key, std::uint32_t time, bool wasHeld);
  void startGesture(std::uint64_t index, bool fromHandsFree, std::uint32_t time);
  void keyUp(const RecordingShortcutInput& input, std::uint32_t time);
  void classifyGesture(GestureStep step, bool recovery);
  void resetGesture(const char* reason);
  void clearGestureCandidate();
  void checkHoldDeadline(std::uint32_t time);
  // Gives the index and the list it counts in: true for hands-free, false for dictation.
  std::optional<std::pair<std::uint64_t, bool>> matchHeldShortcut() const;
  void postHotkeyCommand(RecordingHotkeyEventKind kind, bool recovery);
  // `injected` counts how many of the 3 replacement events went in. Below 3, two cleanup events
  // are tried and counted in `cleanup`; `error` comes from the first attempt.
  struct AltRelease {
    std::uint32_t injected = 0;
    std::uint32_t cleanup = 0;
    platform::win32Error error = 0;
  };
  AltRelease injectAltReleaseCleanup(bool extended);
  void onHoldTimer();
  void onDoubleTapTimer();
  const RecordingShortcut* shortcutAt(std::uint64_t index) const;  // effective dictation, hook thread copy
  bool isAltGrShortcut() const;

  // Configuration steps (RecordingHotkeyConfiguration.cpp).
  void replaceConfiguration(RecordingHotkeyConfiguration configuration);
  // A gesture took over a lone Alt press whose release the window will see, as the hooks cannot
  // swallow it: a marked Ctrl tap now, while the Alt key is down, so its release is no lone one
  // and activates no menu.
  void breakLoneAltPress();
  void maybeApplyPendingConfiguration();
  void applyPendingConfigurationMessage();
  bool hotkeysIdle() const;
  void applyLayout(KeyboardLayoutHandle layout, bool usesAltGr);
  bool layoutAltGr(KeyboardLayoutHandle layout);
  void evaluateForegroundLayout();
  void onEvaluateLayoutMessage();
  void reportConfiguration();
  RecordingGestureSnapshot buildGestureSnapshot() const;

  // Frame (RecordingHotkeyEngine.cpp).
  void dispatchCommand(std::uint32_t message, std::uint64_t wParam, std::uint64_t lParam, bool direct = false);
  void dispatchDirect(RecordingHotkeyEventKind kind);
  void recordHotkeyDiagnostic(HotkeyDiagnosticStage stage, std::uint32_t detail, std::uint32_t sourceTick,
                              std::uint32_t flags);
  std::uint32_t hotkeyStateWord() const;
  bool isAssistedInputForeground();
  bool completesAShortcut(const RecordingShortcutInput& input) const;
  void trackAssistedInput(platform::input::WindowHandle foreground);
  bool isMember(const RecordingShortcutInput& input, std::uint32_t key) const;
  bool handleKeyboardHookEvent(std::uint32_t message, const platform::input::KeyboardHookEvent& event, bool replay);
  void handOverInjectedKeys();
  void setKeyupBranch(const RecordingShortcutInput& input, bool down, std::string_view branch);
  HotkeyGestureEvidence gestureEvidenceSnapshot() const;

  // Deferred injected input (RecordingHotkeyDeferredInput.cpp).
  bool deferInjectedInput(std::uint32_t message, const platform::input::KeyboardHookEvent& event);
  void replayDeferredInputs();
  // The number of the running capture, 0 when none runs.
  std::uint64_t liveCaptureNumber() const;
  bool captureObserverLives() const;

  // Shortcut capture (RecordingHotkeyCapture.cpp).
  void onAssistedInputLost();  // ends a running capture
  void forgetDrainingInput(const RecordingShortcutInput& input);
  bool hasDrainingInputs() const;
  bool captureInputStep(const RecordingShortcutInput& input, std::uint32_t key, bool down, std::uint32_t time);
  void endCapture(RecordingHotkeyCaptureStatus status);
  void reportCaptureProgress();
  void clearCaptureInputs();

  // Watchdog (RecordingHotkeyWatchdog.cpp).
  void updateWatchTimers();
  void recoverTrackedInputs();
  std::uint32_t heldModifierKey() const;
  bool swallowedMouseButtonDown() const;
  void onBlockedInputTimer();
  void releaseStuckHold();
  void writeReleaseLifecycle(std::uint64_t flags, std::uint64_t error) const;
};

bool containsInput(std::span<const RecordingShortcutInput> inputs, const RecordingShortcutInput& input);

}  // namespace murmurquill
