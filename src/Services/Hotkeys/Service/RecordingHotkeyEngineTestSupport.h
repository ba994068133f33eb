/*
 * Runs the engine on one thread without a real window, keyboard or clock. `EngineHarness` feeds
 * key and mouse events into the engine; what the engine posts, schedules or injects lands in
 * `ScriptedHost`, and the harness plays messages and timers back through `windowProcedure`. Tests
 * then read the recorded events, metrics and injected keys from the host. Time stands still unless
 * the manual clock is moved, as `advance` does, so a hold or an expired double tap needs an
 * explicit step.
 */
#pragma once
// A scripted surroundings for RecordingHotkeyEngine: the hook window's messages and timers are
// queued here and run when the test pumps or moves the test clock.

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "Services/Hotkeys/Service/RecordingHotkeyEngine.h"
#include "Services/Hotkeys/Shortcuts/OwnInputMarker.h"
#include "platform/core/Clock.h"
#include "platform/input/Input.h"
#include "platform/input/InputTestControl.h"

namespace murmurquill::hotkeytest {

namespace in = platform::input;

class ScriptedHost final : public IRecordingHotkeyHost {
 public:
  struct Posted {
    std::uint32_t message;
    std::uint64_t wParam;
    std::uint64_t lParam;
  };
  struct Timer {
    std::uint32_t interval;
    // An absolute tick, not the time left, so moving the clock needs no update of the timers.
    std::uint64_t due;
  };

  bool window = true;
  // Answers a Win32 error for a post that is to fail, 0 to let it through.
  std::function<platform::win32Error(std::uint32_t message, std::uint64_t wParam)> postFailure;
  std::deque<Posted> messages;
  std::map<std::uint32_t, Timer> timers;
  std::vector<RecordingHotkeyEvent> events;
  std::vector<MetricEvent> metrics;
  // Only the answer of `hasMetrics`; a metric published in spite of false is still recorded.
  bool metricsPresent = true;
  in::WindowHandle foreground = 0;
  KeyboardLayoutHandle layout = in::usEnglishLayout;
  std::optional<bool> probeAnswer;  // replaces the layout probe when set
  // Shows whether the engine asked again or used an answer it had kept.
  int probes = 0;
  std::vector<in::KeyboardInput> injected;
  // A budget for the whole test, not for one call: each `sendInput` lowers it by the number it
  // accepted.
  std::uint32_t injectLimit = 100;
  bool swallowing = true;  // false: a display whose windows get every key before the hooks
  std::map<in::WindowHandle, bool> shown;
  std::set<in::WindowHandle> onScreenKeyboards;
  // The engine takes its double-tap window from this, in milliseconds.
  std::uint32_t doubleClick = 500;
  std::vector<HotkeyDiagnosticEvent> diagnostics;

  bool hasWindow() const override { return window; }
  // A missing window fails before `postFailure` is asked, and a failed post leaves the queue as it
  // was.
  platform::win32Error postMessage(std::uint32_t message, std::uint64_t wParam, std::uint64_t lParam) override {
    if (!window) return invalidWindowHandle;
    if (postFailure) {
      if (const platform::win32Error error = postFailure(message, wParam)) return error;
    }
    messages.push_back({message, wParam, lParam});
    return 0;
  }
  // There is one entry per id, so setting a running timer again restarts it from now.
  void setTimer(std::uint32_t id, std::uint32_t ms) override { timers[id] = {ms, platform::tickCount64() + ms}; }
  void killTimer(std::uint32_t id) override { timers.erase(id); }
  void publishEvent(const RecordingHotkeyEvent& event, std::uint64_t) override { events.push_back(event); }
  void publishMetric(MetricEvent event) override { metrics.push_back(std::move(event)); }
  bool hasMetrics() const override { return metricsPresent; }
  in::WindowHandle foregroundWindow() override { return foreground; }
  KeyboardLayoutHandle foregroundLayout() override { return layout; }
  bool probeLayoutUsesAltGr(KeyboardLayoutHandle probed) override {
    ++probes;
    return probeAnswer.value_or(layoutUsesAltGr(probed));
  }
  // Accepts the front part of the batch that the budget covers. With `injectLimit` 1, a batch of 3
  // gives 1 and access denied, and the cleanup batch of 2 after it gives 0.
  std::uint32_t sendInput(std::span<const in::KeyboardInput> inputs, platform::win32Error* error) override {
    const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(inputs.size(), injectLimit));
    injected.insert(injected.end(), inputs.begin(), inputs.begin() + count);
    if (error) *error = count < inputs.size() ? platform::win32::accessDenied : 0;
    injectLimit -= count;
    return count;
  }
  bool hooksCanSwallowKeys() override { return swallowing; }
  // `contains` comes first because `operator[]` would add an unknown window to the map.
  bool isWindowShown(in::WindowHandle window) override { return shown.contains(window) && shown[window]; }
  bool isOnScreenKeyboardWindow(in::WindowHandle window) override { return onScreenKeyboards.contains(window); }
  std::uint32_t doubleClickTime() override { return doubleClick; }
  void recordDiagnostic(const HotkeyDiagnosticEvent& event) override { diagnostics.push_back(event); }
  // Test and engine share one thread, so it counts as the hook thread.
  bool onHookThread() const override { return true; }
  void publishCaptureProgress(std::weak_ptr<IRecordingHotkeyCaptureObserver> observer,
                              RecordingHotkeyCaptureProgress progress) override {
    // Called straight away instead of queued; an observer that is already gone gets nothing.
    if (auto live = observer.lock()) live->onCaptureProgress(progress);
  }
  void publishCaptureResult(std::weak_ptr<IRecordingHotkeyCaptureObserver> observer,
                            RecordingHotkeyCaptureResult result) override {
    if (auto live = observer.lock()) live->onCaptureResult(result);
  }
  // The physical keyboard as the probes see it: the keys down, and whether it can be trusted
  // (another desktop or a higher-integrity foreground cannot).
  bool keyHeldProbe(std::uint32_t vk) override {
    // With untrusted probes both this and `inputIdleProbe` answer false: no key reads as held, yet
    // the keyboard does not read as idle either.
    ++keyProbes;
    return probesTrusted && keysDown.contains(vk);
  }
  bool inputIdleProbe() override {
    ++idleProbes;
    return probesTrusted && keysDown.empty();
  }
  std::set<std::uint32_t> keysDown;
  bool probesTrusted = true;
  int keyProbes = 0;
  int idleProbes = 0;
};

// Records what a shortcut capture tells its editor.
class CaptureRecorder final : public IRecordingHotkeyCaptureObserver {
 public:
  void onCaptureProgress(const RecordingHotkeyCaptureProgress& progress) override {
    progressReports.push_back(progress);
  }
  void onCaptureResult(const RecordingHotkeyCaptureResult& result) override { results.push_back(result); }
  std::vector<RecordingHotkeyCaptureProgress> progressReports;
  std::vector<RecordingHotkeyCaptureResult> results;
};

// An engine on a scripted host and a test clock, started and activated like the service does.
class EngineHarness {
 public:
  // The start messages are handled before activation, and those of the activation before the
  // records are cleared, so a test sees only its own events and metrics. Diagnostics, injected
  // keys and probe counts are not cleared.
  explicit EngineHarness(std::int64_t holdMs = 200, bool activate = true) : engine(holdMs, host) {
    engine.startSteps();
    pump();
    if (activate) engine.applyActivationEnabled(true);
    pump();
    host.events.clear();
    host.metrics.clear();
  }

  void pump() {
    while (!host.messages.empty()) {
      // Copied and removed before the call, because the handler may post more. Those messages run
      // in the same pump, which returns only when the queue is empty.
      const auto message = host.messages.front();
      host.messages.pop_front();
      engine.windowProcedure(message.message, message.wParam, message.lParam);
    }
  }

  // Moves the test clock, firing due timers in order as the hook window would.
  void advance(std::uint32_t ms) {
    const std::uint64_t target = platform::tickCount64() + ms;
    for (;;) {
      std::optional<std::pair<std::uint32_t, std::uint64_t>> next;
      for (const auto& [id, timer] : host.timers) {
        // Picks the earliest due timer; with equal due times the lower id goes first, as the map
        // is ordered and the comparison is strict.
        if (timer.due <= target && (!next || timer.due < next->second)) next = std::make_pair(id, timer.due);
      }
      if (!next) break;
      const std::uint64_t now = platform::tickCount64();
      // A timer that is already overdue fires at the present time; the clock never goes back.
      if (next->second > now) clock.advance(std::chrono::milliseconds(next->second - now));
      // Moved on before the handler runs, so that the timer repeats like a window timer but stays
      // gone when the handler kills it. A 200 ms timer set at 0 and never killed fires at 200 and
      // 400 during `advance(500)`.
      host.timers[next->first].due = next->second + host.timers[next->first].interval;
      engine.windowProcedure(hotkeyMessage::timer, next->first, 0);
      pump();
    }
    // Covers the rest of the time after the last timer, so the clock ends exactly on the target.
    const std::uint64_t now = platform::tickCount64();
    if (target > now) clock.advance(std::chrono::milliseconds(target - now));
  }

  // Returns whether the engine swallowed the event. Without `time` the event happens now; an
  // explicit time lets it lie before or after the clock, as with a late hook. `pumpAfter` false
  // leaves the posted messages waiting, so another event can overtake them.
  bool key(const in::Key& key, bool down, std::optional<std::uint32_t> time = std::nullopt, std::uint32_t flags = 0,
           std::uint64_t extra = 0, bool pumpAfter = true) {
    in::KeyboardHookEvent event;
    event.vkCode = key.vk;
    event.scanCode = key.scan;
    event.flags = flags | (key.extended ? in::llkhfExtended : 0u) | (down ? 0u : in::llkhfUp);
    event.time = time.value_or(in::tickCount());
    event.extraInfo = extra;
    // The physical key state follows every event; a test loses a key-up by changing
    // host.keysDown without an event.
    if (extra != ownInputMarker) {
      if (down) {
        host.keysDown.insert(key.vk);
      } else {
        host.keysDown.erase(key.vk);
      }
    }
    // The key state has been updated by now, so a probe made during the event sees the keyboard as
    // it is after it.
    const bool swallowed = engine.handleKeyboardHookEvent(down ? in::wmKeyDown : in::wmKeyUp, event);
    if (pumpAfter) pump();
    return swallowed;
  }
  bool down(const in::Key& k, std::optional<std::uint32_t> time = std::nullopt) { return key(k, true, time); }
  bool up(const in::Key& k, std::optional<std::uint32_t> time = std::nullopt) { return key(k, false, time); }

  // Takes 3 for the middle button and 4 or 5 for the X buttons. `keysDown` is for keys and does
  // not change here.
  bool mouse(std::uint8_t button, bool down) {
    in::MouseHookEvent event;
    std::uint32_t message = 0;
    if (button == 3) {
      message = down ? in::wmMButtonDown : in::wmMButtonUp;
    } else {
      message = down ? in::wmXButtonDown : in::wmXButtonUp;
      // Windows puts the X button number in the high word: button 4 gives 1 << 16, button 5 gives
      // 2 << 16.
      event.mouseData = static_cast<std::uint32_t>(button - 3) << 16;
    }
    event.time = in::tickCount();
    const bool swallowed = engine.handleMouseHookEvent(message, event);
    pump();
    return swallowed;
  }

  // Pumps as well, so messages posted by the change are handled before the next input.
  void configure(std::vector<RecordingShortcut> dictation, std::vector<RecordingShortcut> handsFree = {}) {
    engine.setConfigurationStep(RecordingHotkeyConfiguration{std::move(dictation), std::move(handsFree)});
    pump();
  }

  // The gesture commands published so far (kinds 3 to 9), in order.
  std::vector<int> gestureKinds() const {
    std::vector<int> kinds;
    for (const auto& event : host.events) {
      const int kind = static_cast<int>(event.kind);
      if (kind >= 3) kinds.push_back(kind);
    }
    return kinds;
  }
  int count(RecordingHotkeyEventKind kind) const {
    return static_cast<int>(
        std::count_if(host.events.begin(), host.events.end(), [&](const auto& event) { return event.kind == kind; }));
  }

  // The order of these members counts: the clock override has to be in place before the engine is
  // built, and the engine, which refers to the host, has to be destroyed before it.
  platform::ManualClock clock;
  platform::ScopedClockOverride clockOverride{clock};
  ScriptedHost host;
  RecordingHotkeyEngine engine;
};

}  // namespace murmurquill::hotkeytest
