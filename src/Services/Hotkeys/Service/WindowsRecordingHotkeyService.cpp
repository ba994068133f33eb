/*
 * Connects a recording hotkey engine to an input thread and to the platform's keyboard, mouse and
 * foreground hooks. Hooks, timers and posted messages enter the engine on that thread; the engine
 * answers through the host interface, and its events, metrics and capture reports are posted back
 * to be delivered outside the hooks. Setters travel the other way as steps, run on the input
 * thread while it is running. The hook callbacks carry no context, so they find their service
 * through one process-wide atomic pointer, which start claims before it installs a hook and stop
 * gives up after removing them. A separate probe judges whether a shortcut collides with system
 * combinations or an existing hotkey registration.
 */
#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Threading/ObserverList.h"
#include "Services/Foundation/Threading/WeakMemberWorkItem.h"
#include "Services/Hotkeys/Service/HotkeyInputProbes.h"
#include "Services/Hotkeys/Service/OnScreenKeyboards.h"
#include "Services/Hotkeys/Service/RecordingHotkeyEngine.h"
#include "Services/Hotkeys/Service/RecordingHotkeyService.h"
#include "Services/Hotkeys/Service/WindowsInputThread.h"
#include "platform/core/ExceptionReason.h"
#include "platform/core/Thread.h"
#include "platform/input/Input.h"
#include "platform/input/KeyboardLayouts.h"
#include "platform/winmsg/MessageQueue.h"

namespace murmurquill {

namespace in = platform::input;

// Held by shared_ptr so that work queued on either thread can refer to it weakly: an item that
// runs after the object is gone does nothing instead of touching freed memory.
class WindowsRecordingHotkeyService::Impl final
    : public IRecordingHotkeyHost,
      public std::enable_shared_from_this<WindowsRecordingHotkeyService::Impl> {
 public:
  // The engine receives *this while the members declared after engine_ are not yet constructed, so
  // its constructor must not call host functions that use them, such as hasWindow or publishEvent.
  Impl(std::int64_t holdThresholdMs, IMetrics* metrics) : metrics_(metrics), engine_(holdThresholdMs, *this) {}
  ~Impl() override { stop(); }

  void start() {
    input_.start([this] { startSteps(); });
  }

  void stop() {
    // Closed before the engine stops, so that events raised by stopping, or still queued for
    // delivery, no longer reach the observers registered so far.
    observers_.close();
    if (!input_.isRunning()) {
      // With no input thread there is nobody to hand the steps to, and none to race with.
      // Repeating them is harmless: the hooks are then already null and the containers empty.
      stopSteps();
    } else {
      try {
        // Waits for the steps instead of posting them, because input_.stop() below ends the thread
        // that has to remove the hooks.
        input_.invoke([this] { stopSteps(); });
      } catch (const std::future_error&) {
        // The input thread ended before it ran the steps; once it is stopped nothing else runs
        // them, so they run here rather than leave the hooks installed.
        writeRecordingDiagnostic("stage=hotkey_input_thread_gone action=stop_here");
        input_.stop();
        stopSteps();
      } catch (...) {
        // Logged and not rethrown: stop() also runs in destructors, where an escaping exception
        // would end the process.
        writeRecordingDiagnostic("stage=hotkey_stop_step_failed reason=", platform::currentExceptionReason());
      }
    }
    input_.stop();
  }

  // The service's getters use this on the caller's thread without routing, so the engine functions
  // they call must tolerate the hook thread changing state meanwhile.
  RecordingHotkeyEngine& engine() { return engine_; }
  ObserverList<IRecordingHotkeyObserver>& observers() { return observers_; }

  // Runs a setter's step on the hook thread, or at once when no hook thread runs.
  template <class... Params, class... Given>
  void route(void (Impl::*member)(Params...), Given&&... args) {
    // Before start the step runs on the calling thread, and the engine decides what it keeps: a
    // configuration set then is dropped. On the hook thread itself a direct call avoids a needless
    // trip through the queue.
    if (!input_.isRunning() || input_.isDispatchThread()) {
      (this->*member)(Params(std::forward<Given>(args))...);
      return;
    }
    // The setter returns before the step has run, so a getter called straight after it may still
    // give the old state; wait for the matching event instead.
    input_.post(makeWeakMemberWorkItem<Impl>(weak_from_this(), member, std::forward<Given>(args)...));
  }

  // Like the other state steps below, this refreshes the button holds after the engine call, since
  // a changed state or configuration can change which buttons would complete a shortcut.
  void activationStep(bool enabled) {
    engine_.applyActivationEnabled(enabled);
    holdCompletingButtons();
  }
  void recordingActiveStep(bool active) {
    engine_.applyRecordingActive(active);
    holdCompletingButtons();
  }
  void handsFreeStep(bool active) {
    engine_.applyHandsFreeSession(active);
    holdCompletingButtons();
  }
  void configurationStep(RecordingHotkeyConfiguration configuration) {
    engine_.setConfigurationStep(std::move(configuration));
    holdCompletingButtons();
  }
  void assistedWindowStep(std::uint64_t window) {
    engine_.setAssistedInputWindowStep(window);
    holdCompletingButtons();
  }

  // IRecordingHotkeyHost
  bool hasWindow() const override { return windowExists_; }

  // Stands in for posting to a native window: the message goes through the input thread's queue
  // and ends in the engine's windowProcedure. Failure is returned as an error code, either because
  // the service is not started or because the thread has no queue.
  platform::win32Error postMessage(std::uint32_t message, std::uint64_t wParam, std::uint64_t lParam) override {
    if (!windowExists_) return invalidWindowHandle;
    auto queue = input_.dispatchQueue();
    if (!queue) return invalidWindowHandle;
    std::weak_ptr<Impl> weak = weak_from_this();
    queue->post([weak, message, wParam, lParam] {
      // Checked a second time because stopSteps may run between posting and execution; a message
      // left over from before the stop must not reach a stopped engine.
      if (auto self = weak.lock(); self && self->windowExists_) {
        self->engine_.windowProcedure(message, wParam, lParam);
        self->holdCompletingButtons();
      }
    });
    return platform::win32::success;
  }

  void setTimer(std::uint32_t id, std::uint32_t ms) override {
    // Timers belong to the input thread. A request from elsewhere, for instance from a step run
    // directly before start, is ignored.
    if (!input_.isDispatchThread()) return;
    // A plain this is enough here, unlike in postMessage: input_ is a member, and stop() ends it
    // before this object is destroyed.
    input_.setTimer(id, ms, [this](std::uint32_t timer) {
      if (!windowExists_) return;
      engine_.windowProcedure(hotkeyMessage::timer, timer, 0);
      holdCompletingButtons();
    });
  }

  void killTimer(std::uint32_t id) override {
    if (input_.isDispatchThread()) input_.killTimer(id);
  }

  // From the hook thread the event is queued, so observer code never runs inside a hook callback
  // and cannot delay input. From another thread it is delivered before this call returns. The
  // generation is the one at publishing time, which deliverEvent compares with the one at
  // delivery.
  void publishEvent(const RecordingHotkeyEvent& event, std::uint64_t generation) override {
    if (input_.isDispatchThread()) {
      input_.postToWindow(makeWeakMemberWorkItem<Impl>(weak_from_this(), &Impl::deliverEvent, event, generation));
    } else {
      deliverEvent(event, generation);
    }
  }

  void publishMetric(MetricEvent event) override {
    if (input_.isDispatchThread()) {
      input_.postToWindow(makeWeakMemberWorkItem<Impl>(weak_from_this(), &Impl::deliverMetric, std::move(event)));
    } else {
      deliverMetric(std::move(event));
    }
  }

  bool hasMetrics() const override { return metrics_ != nullptr; }

  in::WindowHandle foregroundWindow() override { return in::foregroundWindow(); }
  KeyboardLayoutHandle foregroundLayout() override { return foregroundKeyboardLayout(); }
  bool probeLayoutUsesAltGr(KeyboardLayoutHandle layout) override { return layoutUsesAltGr(layout); }
  std::uint32_t sendInput(std::span<const in::KeyboardInput> inputs, platform::win32Error* error) override {
    return in::sendKeyboardInput(inputs, error);
  }
  bool hooksCanSwallowKeys() override { return in::hooksCanSwallowKeys(); }
  // A minimised window still counts as visible to the system, so it has to be ruled out
  // separately.
  bool isWindowShown(in::WindowHandle window) override { return in::isWindowVisible(window) && !in::isIconic(window); }
  bool isOnScreenKeyboardWindow(in::WindowHandle window) override {
    // The qualification matters: the bare name would find this member function and recurse without
    // end.
    return murmurquill::isOnScreenKeyboardWindow(window);
  }
  std::uint32_t doubleClickTime() override { return in::doubleClickTime(); }
  void recordDiagnostic(const HotkeyDiagnosticEvent& event) override { event.record(); }
  bool onHookThread() const override { return input_.isDispatchThread(); }
  bool keyHeldProbe(std::uint32_t vk) override { return physicalKeyHeld(vk); }
  bool inputIdleProbe() override { return physicalInputIdle(); }

  // The capture observer is passed on weakly and locked only at delivery, so a dialog that closes
  // while a report is queued is neither kept alive nor called.
  void publishCaptureProgress(std::weak_ptr<IRecordingHotkeyCaptureObserver> observer,
                              RecordingHotkeyCaptureProgress progress) override {
    if (input_.isDispatchThread()) {
      input_.postToWindow(makeWeakMemberWorkItem<Impl>(weak_from_this(), &Impl::deliverCaptureProgress,
                                                       std::move(observer), std::move(progress)));
    } else {
      deliverCaptureProgress(std::move(observer), std::move(progress));
    }
  }

  void publishCaptureResult(std::weak_ptr<IRecordingHotkeyCaptureObserver> observer,
                            RecordingHotkeyCaptureResult result) override {
    if (input_.isDispatchThread()) {
      input_.postToWindow(makeWeakMemberWorkItem<Impl>(weak_from_this(), &Impl::deliverCaptureResult,
                                                       std::move(observer), std::move(result)));
    } else {
      deliverCaptureResult(std::move(observer), std::move(result));
    }
  }

  std::uint64_t beginCapture(const std::shared_ptr<IRecordingHotkeyCaptureObserver>& observer) {
    if (!input_.isRunning()) return 0;
    try {
      // Waits for the hook thread because the caller needs the capture id at once. If the thread
      // ends before running the step, the broken promise surfaces as future_error and is reported
      // as 0, the same answer as for a service that is not running.
      return input_.invoke([this, observer] { return engine_.beginCaptureStep(observer); });
    } catch (const std::future_error&) {
      return 0;
    }
  }

  // Exists so that route, which takes a member of this class, can bring the engine's function to
  // the hook thread.
  void cancelCaptureStep(std::uint64_t captureId) { engine_.cancelCaptureStep(captureId); }

 private:
  void deliverEvent(RecordingHotkeyEvent event, std::uint64_t generation) {
    // The foreground may have changed while the event was queued. Published with generation 7 and
    // delivered when the engine is at 8, a command is still told, but marked as no longer current.
    // A configuration change stays valid whichever window is in front, so it is exempt.
    if (event.kind != RecordingHotkeyEventKind::configurationChanged && engine_.foregroundGeneration() != generation) {
      event.assistedInputForeground = false;
      event.current = false;
    }
    observers_.notify(&IRecordingHotkeyObserver::onRecordingHotkeyEvent, event);
  }

  void deliverCaptureProgress(std::weak_ptr<IRecordingHotkeyCaptureObserver> observer,
                              RecordingHotkeyCaptureProgress progress) {
    if (auto live = observer.lock()) live->onCaptureProgress(progress);
  }

  void deliverCaptureResult(std::weak_ptr<IRecordingHotkeyCaptureObserver> observer,
                            RecordingHotkeyCaptureResult result) {
    if (auto live = observer.lock()) live->onCaptureResult(result);
  }

  void deliverMetric(MetricEvent event) {
    if (metrics_) metrics_->track(std::move(event));
  }

  void startSteps() {
    // A repeated start of a service that is already up changes nothing.
    if (windowExists_ || keyboardHook_) return;
    Impl* expected = nullptr;
    // Claimed outside the try block: a service that loses here has set nothing up, so there is
    // nothing to undo.
    if (!active().compare_exchange_strong(expected, this)) {
      throw std::runtime_error("Only one recording hotkey service may be active");
    }
    try {
      hotkeyDiagnosticLog();
      // Set before the engine starts, because hasWindow, postMessage and the timer callback all
      // refuse to work while it is false.
      windowExists_ = true;
      engine_.startSteps();
      foregroundHook_ = in::installForegroundEventHook([](in::WindowHandle foreground) {
        if (Impl* service = active().load(std::memory_order_acquire)) {
          service->engine_.trackAssistedInput(foreground);
          service->holdCompletingButtons();
        }
      });
      if (!foregroundHook_) throw std::runtime_error("Failed to observe recording input foreground");
      // The event hook reports changes only, so the window already in front is fed in once by
      // hand.
      engine_.trackAssistedInput(in::foregroundWindow());
      keyboardHook_ = in::installKeyboardHook([](int code, std::uint32_t message, const in::KeyboardHookEvent& event) {
        Impl* service = active().load(std::memory_order_acquire);
        // Windows requires a hook procedure to pass on calls with a negative code unprocessed;
        // returning false lets the input through.
        if (code < 0 || !service) return false;
        // The engine's answer is kept in a variable because the holds must be refreshed after the
        // engine has seen the input but before the callback returns.
        const bool swallow = service->engine_.handleKeyboardHookEvent(message, event);
        service->holdCompletingButtons();
        return swallow;
      });
      if (!keyboardHook_) throw std::runtime_error("Failed to install recording keyboard hook");
      mouseHook_ = in::installMouseHook([](int code, std::uint32_t message, const in::MouseHookEvent& event) {
        Impl* service = active().load(std::memory_order_acquire);
        if (code < 0 || !service) return false;
        const bool swallow = service->engine_.handleMouseHookEvent(message, event);
        service->holdCompletingButtons();
        return swallow;
      });
      if (!mouseHook_) throw std::runtime_error("Failed to install recording mouse hook");
    } catch (...) {
      // Undoes a partial start. If the mouse hook is refused, the keyboard and foreground hooks
      // are already in place; they are removed and the active place is freed, so a later start can
      // succeed.
      stopSteps();
      throw;
    }
  }

  // Also used to roll back a failed start, so each step must cope with parts that were never set
  // up.
  void stopSteps() {
    // Comes first, while windowExists_ is still true and the host functions still answer the
    // engine.
    engine_.stopSteps();
    // Destroying the hold objects gives the buttons back to the applications.
    buttonHolds_.clear();
    refusedButtonHolds_.clear();
    keyboardHook_.reset();
    mouseHook_.reset();
    foregroundHook_.reset();
    Impl* self = this;
    // Exchanges only if the pointer is this object. A service that was refused at start runs these
    // steps too when it is stopped, and must not push out the one that is active.
    active().compare_exchange_strong(self, nullptr);
    windowExists_ = false;
  }

  // A desktop whose hooks only observe (a real X display) would pass the click that completes a
  // shortcut on to the application under the pointer (a middle button's paste, an X button's
  // Back): the buttons whose press would now be swallowed are held back from the applications
  // before they are pressed, and let go as soon as a press of them would no longer complete one.
  // On the hook thread, after every input and every step that changes what is held or in force.
  void holdCompletingButtons() {
    // A stopped service wants no buttons, so the same path then releases whatever is held.
    const std::vector<std::uint32_t> wanted =
        windowExists_ ? engine_.buttonsCompletingAShortcut() : std::vector<std::uint32_t>{};
    const auto isWanted = [&](std::uint32_t key) { return std::find(wanted.begin(), wanted.end(), key) != wanted.end(); };
    // Example with Ctrl + middle button as the shortcut: Ctrl down makes the middle button wanted
    // and it is held; Space down as well makes it unwanted, and erasing the entry lets it go.
    std::erase_if(buttonHolds_, [&](const auto& hold) { return !isWanted(hold.first); });
    std::erase_if(refusedButtonHolds_, [&](std::uint32_t key) { return !isWanted(key); });
    for (const std::uint32_t key : wanted) {
      // Runs after every input, so a button already held or already refused is skipped; otherwise
      // a refusal would be requested and logged again on each key press.
      if (buttonHolds_.contains(key) || refusedButtonHolds_.contains(key)) continue;
      platform::win32Error error = platform::win32::success;
      if (auto hold = in::holdKeyFromApplications(key, &error)) {
        buttonHolds_.emplace(key, std::move(hold));
      } else {
        // Asked again only once the button stops completing a shortcut: the click then also
        // reaches the application, as before.
        refusedButtonHolds_.insert(key);
        writeRecordingDiagnostic("stage=hotkey_button_hold_failed key=", std::to_string(key),
                                 " error=", std::to_string(error));
      }
    }
  }

  // One pointer for the whole process, shared by every instance. It is atomic because services may
  // start and stop on different threads.
  static std::atomic<Impl*>& active() {
    static std::atomic<Impl*> service{nullptr};
    return service;
  }

  // Not owned and may be null; if given, it has to outlive the service.
  IMetrics* metrics_;
  WindowsInputThread input_;
  RecordingHotkeyEngine engine_;
  ObserverList<IRecordingHotkeyObserver> observers_;
  // Written in the start and stop steps but also read on other threads through postMessage and
  // hasWindow, hence atomic.
  std::atomic<bool> windowExists_{false};
  // A non-null pointer means the hook is installed; resetting it removes the hook.
  std::unique_ptr<in::Hook> keyboardHook_;
  std::unique_ptr<in::Hook> mouseHook_;
  std::unique_ptr<in::Hook> foregroundHook_;
  std::map<std::uint32_t, std::unique_ptr<in::KeyHold>> buttonHolds_;  // hook thread
  std::set<std::uint32_t> refusedButtonHolds_;                          // hook thread
};

WindowsRecordingHotkeyService::WindowsRecordingHotkeyService(std::int64_t holdThresholdMs, IMetrics* metrics)
    : impl_(std::make_shared<Impl>(holdThresholdMs, metrics)) {}

// Stops here and does not rely on the Impl destructor, since a work item that has just locked its
// weak pointer can keep the Impl alive a little longer than the service.
WindowsRecordingHotkeyService::~WindowsRecordingHotkeyService() { impl_->stop(); }

void WindowsRecordingHotkeyService::start() { impl_->start(); }
void WindowsRecordingHotkeyService::stop() { impl_->stop(); }

RecordingKeyboardLayoutState WindowsRecordingHotkeyService::keyboardLayoutState() const {
  return impl_->engine().keyboardLayoutState();
}

EffectiveRecordingHotkeys WindowsRecordingHotkeyService::effectiveConfiguration() const {
  return impl_->engine().effectiveConfiguration();
}

std::vector<std::u16string> WindowsRecordingHotkeyService::shortcutLabels(const RecordingShortcut& shortcut) const {
  return recordingShortcutKeyNames(shortcut);
}

ObserverConnection WindowsRecordingHotkeyService::addObserver(std::weak_ptr<IRecordingHotkeyObserver> observer) {
  return impl_->observers().add(observer);
}

void WindowsRecordingHotkeyService::setActivationEnabled(bool enabled) { impl_->route(&Impl::activationStep, enabled); }
void WindowsRecordingHotkeyService::setRecordingActive(bool active) {
  impl_->route(&Impl::recordingActiveStep, active);
}
void WindowsRecordingHotkeyService::setHandsFreeSession(bool active) { impl_->route(&Impl::handsFreeStep, active); }

void WindowsRecordingHotkeyService::setConfiguration(RecordingHotkeyConfiguration configuration) {
  impl_->route(&Impl::configurationStep, std::move(configuration));
}

void WindowsRecordingHotkeyService::setAssistedInputWindow(std::uint64_t window) {
  impl_->route(&Impl::assistedWindowStep, window);
}

bool WindowsRecordingHotkeyService::probeHotkeyConflict(const RecordingShortcut& shortcut) const {
  return probeRecordingHotkeyConflict(shortcut);
}

std::uint64_t WindowsRecordingHotkeyService::beginCapture(
    const std::shared_ptr<IRecordingHotkeyCaptureObserver>& observer) {
  return impl_->beginCapture(observer);
}

void WindowsRecordingHotkeyService::cancelShortcutCapture(std::uint64_t captureId) {
  impl_->route(&Impl::cancelCaptureStep, captureId);
}

// Returns true if the shortcut collides. It sorts the inputs into modifier flags and other keys,
// checks fixed combinations, and lastly tries a real registration.
bool probeRecordingHotkeyConflict(const RecordingShortcut& shortcut) {
  bool ctrl = false;
  bool alt = false;
  bool windows = false;
  bool shift = false;
  std::vector<std::uint32_t> keys;
  for (const auto& input : shortcut.inputs) {
    // Decided before anything else, so a mouse button rules out a collision even together with a
    // Windows key.
    if (input.mouseButton != 0) return false;
  }
  for (const auto& input : shortcut.inputs) {
    // Left and right Ctrl share this scan code and differ only in the extended flag, which is
    // ignored here, as it is for Alt below. Windows and Shift do depend on the flag, so other keys
    // with the same codes are not mistaken for them.
    if (input.scanCode == 0x1D) {
      ctrl = true;
    } else if (input.scanCode == 0x38) {
      alt = true;
    } else if (input.extended && (input.scanCode == 0x5B || input.scanCode == 0x5C)) {
      windows = true;
    } else if (!input.extended && (input.scanCode == 0x2A || input.scanCode == 0x36)) {
      shift = true;
    } else {
      // Translates by the calling thread's layout, so the letter checks below follow the character
      // a key stands for, not its position. A key without a translation gives 0.
      keys.push_back(in::mapVirtualKey(input.scanCode, in::mapvkVscToVkEx, in::keyboardLayout(0)));
    }
  }
  auto has = [&](std::uint32_t key) { return std::find(keys.begin(), keys.end(), key) != keys.end(); };
  if (windows) return true;
  if (alt && (has(in::vk::tab) || has(in::vk::f4))) return true;
  // The hexadecimal values are virtual keys equal to the letters C, V, X, A, Z and Y. Shift is not
  // looked at, so Ctrl + Shift + C counts as a collision too.
  if (ctrl &&
      ((alt && has(in::vk::deleteKey)) || has(0x43) || has(0x56) || has(0x58) || has(0x41) || has(0x5A) || has(0x59))) {
    return true;
  }
  // A system hotkey has exactly one key besides its modifiers. Right Ctrl alone leaves this list
  // empty, and two ordinary keys make it too long; neither can be tried, and both end in false.
  if (keys.size() == 1 && keys[0] != 0) {
    constexpr std::uint32_t probeId = 0x4F31;
    const std::uint32_t modifiers =
        in::modNoRepeat | (alt ? in::modAlt : 0u) | (ctrl ? in::modControl : 0u) | (shift ? in::modShift : 0u);
    // Any refusal counts as a collision. A registration that succeeds is taken back at once, or
    // the probe itself would occupy the combination.
    if (in::registerHotKey(probeId, modifiers, keys[0]) != platform::win32::success) return true;
    in::unregisterHotKey(probeId);
    return false;
  }
  return false;
}

}  // namespace murmurquill
