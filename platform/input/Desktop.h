#pragma once
// Internal: the process's one desktop behind Input.h and InputTestControl.h.

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <variant>
#include <vector>

#include "platform/input/Input.h"
#include "platform/input/InputTestControl.h"
#include "platform/winmsg/MessageQueue.h"

namespace murmurquill::platform::input {

class X11Keyboard;

enum class HookKind { keyboard, mouse, foreground };

struct Hook::Impl {
  HookKind kind = HookKind::keyboard;
  std::weak_ptr<winmsg::MessageQueue> queue;
  KeyboardHookProcedure keyboard;
  MouseHookProcedure mouse;
  ForegroundEventProcedure foreground;
  std::atomic<bool> active{true};
};

namespace detail {

struct PendingEvent {
  bool isKeyboard = true;
  std::uint32_t message = 0;
  KeyboardHookEvent keyboard;
  MouseHookEvent mouse;
  std::uint32_t keyVk = 0;  // the virtual key whose state the event changes
  bool down = false;
  // A key of a real display: its application has it already, so no record of it is kept.
  bool fromDisplay = false;
  // A desktop shortcut's key (DesktopShortcutKeys.h): the display may tell the same press.
  bool fromShortcut = false;
  // Set when the event had to wait for a thread the system refused (the platform clock).
  std::optional<std::chrono::steady_clock::time_point> refusedSince;
  std::shared_ptr<struct EventWaiter> waiter;
};

struct EventWaiter {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  bool swallowed = false;
};

class Desktop {
 public:
  static Desktop& get();
  ~Desktop();

  std::mutex mutex;
  std::condition_variable idleChanged;
  std::vector<std::shared_ptr<Hook::Impl>> hooks;  // oldest first
  std::map<WindowHandle, ScriptedWindow> windows;
  WindowHandle nextWindow = 0x10010;
  WindowHandle foreground = 0;
  std::map<std::uint32_t, KeyboardLayout> threadLayouts;
  KeyboardLayout defaultLayout = usEnglishLayout;
  std::array<bool, 256> keyState{};
  std::uint32_t doubleClickMs = 500;
  bool secureDesktop = false;
  std::chrono::milliseconds hookTimeout{1000};
  std::optional<std::pair<std::uint32_t, win32Error>> sendLimit;
  // Sent keys reach their window before the send returns, as a display server passes each key on.
  bool deliveredAsSent = false;
  win32Error hookRefusal = 0;
  std::uint32_t hooksBeforeRefusal = 0;
  std::vector<DeliveredKey> delivered;
  std::function<void(const DeliveredKey&)> keyDeliveryListener;
  std::map<std::uint32_t, win32Error> integrityFailures;  // by process
  struct HotKeyOwner {
    std::uint32_t threadId = 0;  // 0: another application
    std::uint32_t id = 0;
    std::shared_ptr<X11Keyboard> display;  // the display that grabbed it for us, if any
  };
  std::map<std::pair<std::uint32_t, std::uint32_t>, HotKeyOwner> hotKeys;  // (modifiers, vk)
  std::map<std::uint32_t, int> keyHolds;             // live holds of the scripted bus, by virtual key
  std::map<std::uint32_t, win32Error> refusedHolds;  // keys another client holds, by virtual key
  // Per key, a press a desktop shortcut gave (DesktopShortcutKeys.h) and the display's telling of
  // the same press, so that neither counts twice.
  struct ShortcutPress {
    bool shortcutOwns = false;       // the shortcut's press counted; its release has not
    bool displayAbsorbed = false;    // the display told that press too, and was dropped
    bool displayReleaseDue = false;  // the display's release of it is still to come, and drops
  };
  std::array<ShortcutPress, 256> shortcutPresses{};

  // What becomes of an event whose thread the system refused to start: it waits for the next
  // event to try again, or is taken back so that its sender reports the failure.
  enum class WhenRefused : std::uint8_t { wait, withdraw };
  // Caller holds no lock. False when no thread takes the queue: a start was refused.
  bool enqueue(PendingEvent event, WhenRefused whenRefused = WhenRefused::wait);
  // Returns once the queue is empty and no event is in hand, or once events wait with no thread
  // to take them (a refused start, tried once more here).
  void waitUntilIdle();
  // Starts the thread for events that wait after a refused start, if the system gives it now.
  void retryRefusedStart();
  void resetState();  // caller holds the lock

 private:
  Desktop() = default;
  void run();
  void process(PendingEvent& event);
  bool startLocked();  // caller holds the lock; false when the start was refused
  bool dropsAsTold(const PendingEvent& event);  // caller holds the lock

  std::deque<PendingEvent> queue_;
  std::size_t inFlight_ = 0;
  std::thread thread_;  // while `running_`, the one taking the queue; else one ended or ending
  bool running_ = false;
  bool stopping_ = false;
};

// The injector `setDesktopKeyboardInjector` set, if any (DesktopShortcutKeys.h).
std::function<std::uint32_t(std::span<const KeyboardInput>, win32Error*)> desktopKeyboardInjector();
// The holder `setDesktopKeyHolder` set, if any (DesktopShortcutKeys.h).
std::function<std::shared_ptr<void>(std::uint32_t)> desktopKeyHolder();

// Records the new foreground window and tells the foreground event hooks (posted) when it changed.
void reportForegroundChange(WindowHandle window);

}  // namespace detail
}  // namespace murmurquill::platform::input
