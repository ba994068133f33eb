#include "Services/Hotkeys/Service/EscapeCancellationService.h"

#include <atomic>
#include <future>
#include <stdexcept>

#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Threading/ObserverList.h"
#include "Services/Foundation/Threading/WeakMemberWorkItem.h"
#include "Services/Hotkeys/Service/WindowsInputThread.h"
#include "platform/core/ExceptionReason.h"
#include "platform/input/Input.h"
#include "platform/winmsg/MessageQueue.h"

namespace murmurquill {

namespace in = platform::input;

EscapeKeyFilter::Decision EscapeKeyFilter::onKey(std::uint32_t message, const in::KeyboardHookEvent& event) {
  if (event.vkCode != in::vk::escape) return {};
  const bool down = message == in::wmKeyDown || message == in::wmSysKeyDown;
  const bool up = message == in::wmKeyUp || message == in::wmSysKeyUp;
  if (down) {
    if (escapeHeld_) return {true, false};  // an auto-repeat of a swallowed press
    if (!armed_) return {};
    escapeHeld_ = true;
    return {true, true};
  }
  if (up) {
    const bool wasHeld = escapeHeld_;
    escapeHeld_ = false;
    return {wasHeld, false};
  }
  return {};
}

class WindowsEscapeCancellationService::Impl final
    : public std::enable_shared_from_this<WindowsEscapeCancellationService::Impl> {
 public:
  ~Impl() { stop(); }

  void start() {
    input_.start([this] { setUp(); });
  }

  ObserverConnection addObserver(std::weak_ptr<IEscapeCancellationObserver> observer) {
    ObserverConnection connection = observers_.add(observer);
    // One that joins while the hold is refused (a widget page started again) hears it too; the
    // state is read when the notice runs, so a change meanwhile is never told out of order.
    if (holdRefused_.load())
      input_.postToWindow(makeWeakMemberWorkItem<Impl>(weak_from_this(), &Impl::retellHoldRefused));
    return connection;
  }

  void setArmed(bool armed) {
    if (!input_.isRunning()) {
      applyArmed(armed);
      return;
    }
    input_.post(makeWeakMemberWorkItem<Impl>(weak_from_this(), &Impl::applyArmed, armed));
  }

  void stop() {
    observers_.close();
    if (!input_.isRunning()) {
      tearDown();
    } else {
      try {
        input_.invoke([this] { tearDown(); });
      } catch (const std::future_error&) {
        // The input thread ended before it ran the steps; once it is stopped nothing else runs
        // them, so they run here rather than leave the hooks installed.
        writeRecordingDiagnostic("stage=hotkey_input_thread_gone action=stop_here");
        input_.stop();
        tearDown();
      } catch (...) {
        writeRecordingDiagnostic("stage=hotkey_stop_step_failed reason=", platform::currentExceptionReason());
      }
    }
    input_.stop();
  }

 private:
  static std::atomic<Impl*>& active() {
    static std::atomic<Impl*> service{nullptr};
    return service;
  }

  void setUp() {
    if (window_) return;
    window_ = true;
    Impl* expected = nullptr;
    if (!active().compare_exchange_strong(expected, this)) {
      tearDown();
      throw std::runtime_error("Only one Escape cancellation service may be active");
    }
    hook_ = in::installKeyboardHook([](int code, std::uint32_t message, const in::KeyboardHookEvent& event) {
      Impl* service = active().load(std::memory_order_acquire);
      if (code != in::hcAction || !service) return false;
      return service->onKey(message, event);
    });
    if (!hook_) {
      tearDown();
      throw std::runtime_error("Failed to install Escape cancellation hook");
    }
  }

  void tearDown() {
    hold_.reset();
    holdRefused_ = false;
    if (hook_) hook_.reset();
    Impl* self = this;
    active().compare_exchange_strong(self, nullptr, std::memory_order_release);
    filter_.reset();
    window_ = false;
  }

  // Hook thread: only flag updates and one posted message, well within the hook time-out.
  bool onKey(std::uint32_t message, const in::KeyboardHookEvent& event) {
    const EscapeKeyFilter::Decision decision = filter_.onKey(message, event);
    if (decision.announce) postToWindow([](Impl& self) { self.announce(); });
    return decision.swallow;
  }

  void applyArmed(bool armed) {
    if (!window_) return;
    if (!input_.isDispatchThread()) {
      postToWindow([armed](Impl& self) { self.applyArmed(armed); });
      return;
    }
    filter_.setArmed(armed);
    holdEscape(armed);
  }

  // Where the hook's answer cannot keep Escape from the focused application (a real X display),
  // the key is held back for exactly the armed time; a press already swallowed keeps its release.
  void holdEscape(bool armed) {
    if (!armed) {
      hold_.reset();
      tellHoldRefused(false);  // the notice belongs to the armed time that refused it
      return;
    }
    if (hold_) return;
    platform::win32Error error = platform::win32::success;
    hold_ = in::holdKeyFromApplications(in::vk::escape, &error);
    if (!hold_ && !holdRefused_) {
      // Escape still cancels; only the focused application sees it too. Every snapshot of the
      // dictation arms again and tries again: one line for the armed time, as for the user.
      writeRecordingDiagnostic("stage=escape_hold_failed error=", error, " effect=escape_reaches_application");
    }
    tellHoldRefused(!hold_);
  }

  // Hook thread; told on the observers' thread, only when it changes.
  void tellHoldRefused(bool refused) {
    if (holdRefused_.exchange(refused) == refused) return;
    input_.postToWindow(makeWeakMemberWorkItem<Impl>(weak_from_this(), &Impl::notifyHoldRefused, refused));
  }

  // The service window's posted messages: run later on the hook thread, while the window exists.
  template <class F>
  void postToWindow(F message) {
    auto queue = input_.dispatchQueue();
    if (!queue) return;
    queue->post([weak = weak_from_this(), message] {
      if (auto self = weak.lock(); self && self->window_) message(*self);
    });
  }

  void announce() { input_.postToWindow(makeWeakMemberWorkItem<Impl>(weak_from_this(), &Impl::notify)); }

  void notify() { observers_.notify(&IEscapeCancellationObserver::onEscapePressed); }
  void notifyHoldRefused(bool refused) {
    observers_.notify(&IEscapeCancellationObserver::onEscapeHoldRefused, refused);
  }
  void retellHoldRefused() { notifyHoldRefused(holdRefused_.load()); }

  WindowsInputThread input_;
  ObserverList<IEscapeCancellationObserver> observers_;
  std::unique_ptr<in::Hook> hook_;
  std::unique_ptr<in::KeyHold> hold_;  // while armed
  EscapeKeyFilter filter_;
  std::atomic<bool> holdRefused_{false};  // written on the hook thread: what the observers were last told
  std::atomic<bool> window_{false};
};

WindowsEscapeCancellationService::WindowsEscapeCancellationService() : impl_(std::make_shared<Impl>()) {}
WindowsEscapeCancellationService::~WindowsEscapeCancellationService() { impl_->stop(); }

void WindowsEscapeCancellationService::start() { impl_->start(); }

ObserverConnection WindowsEscapeCancellationService::addObserver(std::weak_ptr<IEscapeCancellationObserver> observer) {
  return impl_->addObserver(std::move(observer));
}

void WindowsEscapeCancellationService::setArmed(bool armed) { impl_->setArmed(armed); }
void WindowsEscapeCancellationService::stop() { impl_->stop(); }

}  // namespace murmurquill
