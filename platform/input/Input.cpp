#include "platform/input/Input.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "platform/core/Clock.h"
#include "platform/core/Thread.h"
#include "platform/core/ThreadStart.h"
#include "platform/input/Desktop.h"
#include "platform/input/X11Keyboard.h"
#include "platform/input/X11Windows.h"

namespace murmurquill::platform::input {
namespace detail {
namespace {

struct CallState {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  bool swallow = false;
};

bool isModifierDown(const std::array<bool, 256>& state, std::uint32_t generic) { return state[generic]; }

void applyKeyState(std::array<bool, 256>& state, std::uint32_t key, bool down) {
  if (key == 0 || key > 255) return;
  state[key] = down;
  auto generic = [&](std::uint32_t g, std::uint32_t l, std::uint32_t r) { state[g] = state[l] || state[r]; };
  switch (key) {
    case vk::lShift:
    case vk::rShift:
      generic(vk::shift, vk::lShift, vk::rShift);
      break;
    case vk::lControl:
    case vk::rControl:
      generic(vk::control, vk::lControl, vk::rControl);
      break;
    case vk::lMenu:
    case vk::rMenu:
      generic(vk::menu, vk::lMenu, vk::rMenu);
      break;
    default:
      break;
  }
}

}  // namespace

Desktop& Desktop::get() {
  static Desktop desktop;
  return desktop;
}

Desktop::~Desktop() {
  {
    std::lock_guard lock(mutex);
    stopping_ = true;
  }
  if (thread_.joinable()) thread_.join();
}

bool Desktop::enqueue(PendingEvent event, WhenRefused whenRefused) {
  std::thread finished;
  bool taken = true;
  {
    std::lock_guard lock(mutex);
    if (stopping_) return true;
    queue_.push_back(std::move(event));
    if (!running_) {
      // The thread before, if any, found the queue empty and only has its return left: joined
      // below, outside the lock, while the new one takes the queue in order.
      finished = std::move(thread_);
      taken = startLocked();
      // The events wait for the next one to start the thread again (a display's telling of a key
      // must not end the thread that read it); a caller that reports the refusal takes its own back.
      if (!taken && whenRefused == WhenRefused::withdraw) queue_.pop_back();
      if (!taken) {
        const auto now = platform::steadyNow();
        for (auto& waiting : queue_)
          if (!waiting.refusedSince) waiting.refusedSince = now;
      }
    }
  }
  if (finished.joinable()) finished.join();
  return taken;
}

bool Desktop::startLocked() {
  try {
    thread_ = startThread(ThreadRole::inputEvents, [this] { run(); });
  } catch (const std::system_error&) {
    return false;
  }
  running_ = true;
  return true;
}

void Desktop::retryRefusedStart() {
  std::unique_lock lock(mutex);
  if (running_ || queue_.empty() || stopping_) return;
  if (thread_.joinable()) {
    std::thread finished = std::move(thread_);
    lock.unlock();
    finished.join();
    lock.lock();
  }
  if (!running_ && !queue_.empty() && !stopping_) startLocked();
}

void Desktop::waitUntilIdle() {
  // Events left waiting by a refused start get one more try here, and are not waited for when
  // that is refused too.
  retryRefusedStart();
  std::unique_lock lock(mutex);
  idleChanged.wait(lock, [&] { return (queue_.empty() || !running_) && inFlight_ == 0; });
}

void Desktop::resetState() {
  windows.clear();
  foreground = 0;
  threadLayouts.clear();
  defaultLayout = usEnglishLayout;
  keyState.fill(false);
  shortcutPresses.fill(ShortcutPress{});
  doubleClickMs = 500;
  secureDesktop = false;
  hookTimeout = std::chrono::milliseconds(1000);
  sendLimit.reset();
  deliveredAsSent = false;
  hookRefusal = 0;
  hooksBeforeRefusal = 0;
  refusedHolds.clear();
  delivered.clear();
  keyDeliveryListener = nullptr;
  integrityFailures.clear();
  std::erase_if(hotKeys, [](const auto& entry) { return entry.second.threadId == 0; });
}

void Desktop::run() {
  for (;;) {
    PendingEvent event;
    {
      std::unique_lock lock(mutex);
      // The thread lives while events wait: a desktop at rest holds none, and the next event
      // starts another (enqueue), so one thread at a time takes them, in order.
      if (stopping_ || queue_.empty()) {
        running_ = false;
        return;
      }
      event = std::move(queue_.front());
      queue_.pop_front();
      ++inFlight_;
    }
    process(event);
    {
      std::lock_guard lock(mutex);
      --inFlight_;
    }
    idleChanged.notify_all();
  }
}

bool Desktop::dropsAsTold(const PendingEvent& event) {
  // A press told twice, by a desktop shortcut and by the display, counts once: the first telling;
  // so does its release (DesktopShortcutKeys.h).
  auto& press = shortcutPresses[event.keyVk];
  if (event.fromShortcut) {
    if (event.down) {
      if (press.shortcutOwns || keyState[event.keyVk]) return true;
      press = ShortcutPress{true, false, false};
      return false;
    }
    if (!press.shortcutOwns) return true;
    press.shortcutOwns = false;
    press.displayReleaseDue = press.displayAbsorbed;
    press.displayAbsorbed = false;
    return false;
  }
  if (press.shortcutOwns) {
    if (event.down) {
      press.displayAbsorbed = true;
      return true;
    }
    if (!press.displayAbsorbed) return true;
    press = ShortcutPress{};
    return false;
  }
  if (!event.down && press.displayReleaseDue) {
    press.displayReleaseDue = false;
    return true;
  }
  return false;
}

void Desktop::process(PendingEvent& event) {
  std::vector<std::shared_ptr<Hook::Impl>> chain;
  std::chrono::milliseconds timeout;
  bool onSecureDesktop = false;
  {
    std::lock_guard lock(mutex);
    const HookKind wanted = event.isKeyboard ? HookKind::keyboard : HookKind::mouse;
    for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) {
      if ((*it)->kind == wanted) chain.push_back(*it);
    }
    timeout = hookTimeout;
    // A secure desktop has the input: this desktop's hooks and windows see nothing of it, only
    // the key state changes.
    onSecureDesktop = secureDesktop;
    if (onSecureDesktop) chain.clear();
    // An event that waited for a refused thread longer than a hook may take is past: the hooks
    // never see it, as the system passes on an event whose hooks did not answer in time, so a
    // press made long ago does not reach them as if made now (a hotkey held while the thread was
    // refused would start a dictation at the next key). The key state and the window still get it.
    if (event.refusedSince && platform::steadyNow() - *event.refusedSince >= timeout) chain.clear();
    if (event.isKeyboard && event.fromDisplay && event.keyVk < shortcutPresses.size() && dropsAsTold(event)) {
      if (event.waiter) {
        std::lock_guard waiterLock(event.waiter->mutex);
        event.waiter->done = true;
      }
      if (event.waiter) event.waiter->cv.notify_all();
      return;
    }
    if (event.isKeyboard) {
      // The flags tell the Alt state as it is with this event applied.
      auto state = keyState;
      applyKeyState(state, event.keyVk, event.down);
      if (isModifierDown(state, vk::menu)) event.keyboard.flags |= llkhfAltDown;
      const bool altKey = event.keyVk == vk::lMenu || event.keyVk == vk::rMenu || event.keyVk == vk::menu;
      const bool altHeld = isModifierDown(state, vk::menu) || (altKey && !event.down);
      const bool sys = (altHeld && !isModifierDown(state, vk::control)) || event.keyVk == 0x79;
      event.message = event.down ? (sys ? wmSysKeyDown : wmKeyDown) : (sys ? wmSysKeyUp : wmKeyUp);
    }
  }
  bool swallowed = false;
  for (const auto& hook : chain) {
    auto queue = hook->queue.lock();
    if (!queue || !hook->active.load()) continue;
    auto state = std::make_shared<CallState>();
    const PendingEvent copy = event;
    queue->post([hook, state, copy] {
      bool swallow = false;
      if (hook->active.load()) {
        try {
          swallow = copy.isKeyboard ? hook->keyboard(hcAction, copy.message, copy.keyboard)
                                    : hook->mouse(hcAction, copy.message, copy.mouse);
        } catch (...) {
          // A hook that throws lets the input through, as the system treats a hook that fails.
          swallow = false;
        }
      }
      {
        std::lock_guard lock(state->mutex);
        state->done = true;
        state->swallow = swallow;
      }
      state->cv.notify_all();
    });
    std::unique_lock lock(state->mutex);
    if (state->cv.wait_for(lock, timeout, [&] { return state->done; }) && state->swallow) {
      swallowed = true;
      break;
    }
  }
  // The desktop told that its shortcut's key went up: no hook's answer keeps that key down, or
  // the next press of the shortcut would be taken for one already told (dropsAsTold).
  if (swallowed && event.isKeyboard && event.fromShortcut && !event.down) {
    std::lock_guard lock(mutex);
    applyKeyState(keyState, event.keyVk, false);
  }
  if (!swallowed) {
    std::function<void(const DeliveredKey&)> listener;
    DeliveredKey key;
    {
      std::lock_guard lock(mutex);
      applyKeyState(keyState, event.keyVk, event.down);
      if (event.isKeyboard && !onSecureDesktop) {
        key = DeliveredKey{foreground, event.message, event.keyboard};
        if (!event.fromDisplay) delivered.push_back(key);
        listener = keyDeliveryListener;
      }
    }
    // The foreground window handles the key as its application would, after the hooks saw it.
    if (listener) listener(key);
  }
  if (event.waiter) {
    {
      std::lock_guard lock(event.waiter->mutex);
      event.waiter->done = true;
      event.waiter->swallowed = swallowed;
    }
    event.waiter->cv.notify_all();
  }
}

}  // namespace detail

using detail::Desktop;

Hook::Hook(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
Hook::~Hook() { unhook(); }

bool Hook::unhook() {
  if (!impl_) return false;
  const bool was = impl_->active.exchange(false);
  auto& desktop = Desktop::get();
  std::lock_guard lock(desktop.mutex);
  std::erase(desktop.hooks, impl_);
  return was;
}

namespace {

std::unique_ptr<Hook> install(std::shared_ptr<Hook::Impl> impl, bool hasProcedure, win32Error* error) {
  auto& desktop = Desktop::get();
  win32Error result = win32::success;
  if (!hasProcedure) {
    result = win32::invalidParameter;
  } else {
    std::lock_guard lock(desktop.mutex);
    if (desktop.hookRefusal != 0 && desktop.hooksBeforeRefusal == 0) {
      result = desktop.hookRefusal;
    } else {
      if (desktop.hooksBeforeRefusal > 0) --desktop.hooksBeforeRefusal;
      impl->queue = winmsg::MessageQueue::forCurrentThread();
      desktop.hooks.push_back(impl);
    }
  }
  if (error) *error = result;
  if (result != win32::success) return nullptr;
  return std::make_unique<Hook>(std::move(impl));
}

}  // namespace

std::unique_ptr<Hook> installKeyboardHook(KeyboardHookProcedure procedure, win32Error* error) {
  auto impl = std::make_shared<Hook::Impl>();
  impl->kind = HookKind::keyboard;
  const bool has = static_cast<bool>(procedure);
  impl->keyboard = std::move(procedure);
  return install(std::move(impl), has, error);
}

std::unique_ptr<Hook> installMouseHook(MouseHookProcedure procedure, win32Error* error) {
  auto impl = std::make_shared<Hook::Impl>();
  impl->kind = HookKind::mouse;
  const bool has = static_cast<bool>(procedure);
  impl->mouse = std::move(procedure);
  return install(std::move(impl), has, error);
}

std::unique_ptr<Hook> installForegroundEventHook(ForegroundEventProcedure procedure, win32Error* error) {
  auto impl = std::make_shared<Hook::Impl>();
  impl->kind = HookKind::foreground;
  const bool has = static_cast<bool>(procedure);
  impl->foreground = std::move(procedure);
  return install(std::move(impl), has, error);
}

namespace {

std::uint32_t admitted(std::size_t requested, win32Error* error) {
  auto& desktop = Desktop::get();
  std::lock_guard lock(desktop.mutex);
  auto count = static_cast<std::uint32_t>(requested);
  win32Error result = win32::success;
  if (desktop.sendLimit) {
    if (desktop.sendLimit->first < count) {
      count = desktop.sendLimit->first;
      result = desktop.sendLimit->second;
    }
    desktop.sendLimit.reset();
  }
  if (error) *error = result;
  return count;
}

// The events before `sent` were inserted; the rest were not, since no thread could be started to
// deliver them.
std::uint32_t refusedAt(std::uint32_t sent, win32Error* error) {
  if (error) *error = win32::notEnoughMemory;
  return sent;
}

}  // namespace

bool hooksCanSwallowKeys() { return activeX11Keyboard() == nullptr; }

std::uint32_t sendKeyboardInput(std::span<const KeyboardInput> inputs, win32Error* error) {
  // A Wayland session's own keyboard first: the X display's keys reach only its X clients there.
  if (auto injector = detail::desktopKeyboardInjector()) return injector(inputs, error);
  // On a real display the keys go to the server; the hooks see them when they come back.
  if (auto keyboard = activeX11Keyboard()) return keyboard->send(inputs, error);
  const std::uint32_t count = admitted(inputs.size(), error);
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto& input = inputs[i];
    detail::PendingEvent event;
    event.isKeyboard = true;
    event.down = (input.flags & keyeventfKeyUp) == 0;
    if (input.flags & keyeventfUnicode) {
      event.keyboard.vkCode = vk::packet;
      event.keyboard.scanCode = input.scan;
      event.keyVk = 0;
    } else {
      event.keyboard.vkCode = input.vk;
      event.keyboard.scanCode = input.scan;
      event.keyVk = input.vk;
    }
    event.keyboard.flags =
        llkhfInjected | ((input.flags & keyeventfExtendedKey) ? llkhfExtended : 0u) | (event.down ? 0u : llkhfUp);
    event.keyboard.time = input.time != 0 ? input.time : tickCount();
    event.keyboard.extraInfo = input.extraInfo;
    auto& desktop = Desktop::get();
    std::shared_ptr<detail::EventWaiter> waiter;
    {
      std::lock_guard lock(desktop.mutex);
      if (desktop.deliveredAsSent) waiter = std::make_shared<detail::EventWaiter>();
    }
    event.waiter = waiter;
    if (!desktop.enqueue(std::move(event), Desktop::WhenRefused::withdraw)) return refusedAt(i, error);
    if (waiter) {
      std::unique_lock lock(waiter->mutex);
      waiter->cv.wait(lock, [&] { return waiter->done; });
    }
  }
  return count;
}

std::uint32_t sendMouseInput(std::span<const MouseButtonInput> inputs, win32Error* error) {
  const std::uint32_t count = admitted(inputs.size(), error);
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto& input = inputs[i];
    detail::PendingEvent event;
    event.isKeyboard = false;
    event.message = input.message;
    event.down = input.message == wmMButtonDown || input.message == wmXButtonDown || input.message == wmLButtonDown ||
                 input.message == wmRButtonDown;
    event.mouse.mouseData = input.mouseData;
    event.mouse.flags = llmhfInjected;
    event.mouse.time = input.time != 0 ? input.time : tickCount();
    event.mouse.extraInfo = input.extraInfo;
    if (!Desktop::get().enqueue(std::move(event), Desktop::WhenRefused::withdraw)) return refusedAt(i, error);
  }
  return count;
}

struct KeyHold::Impl {
  std::uint32_t vk = 0;
  std::shared_ptr<X11Keyboard> keyboard;  // null on the scripted bus
  std::shared_ptr<void> desktopHold;      // the desktop's own hold of the key, where it has one

  ~Impl() {
    if (keyboard) {
      keyboard->releaseKey(vk);
      return;
    }
    auto& desktop = Desktop::get();
    std::lock_guard lock(desktop.mutex);
    if (auto it = desktop.keyHolds.find(vk); it != desktop.keyHolds.end() && --it->second <= 0) {
      desktop.keyHolds.erase(it);
    }
  }
};

KeyHold::KeyHold(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
KeyHold::~KeyHold() = default;

std::unique_ptr<KeyHold> holdKeyFromApplications(std::uint32_t key, win32Error* error) {
  if (error) *error = win32::success;
  if (key == 0 || key > 255) {
    if (error) *error = win32::invalidParameter;
    return nullptr;
  }
  auto impl = std::make_unique<KeyHold::Impl>();
  impl->vk = key;
  if (auto keyboard = activeX11Keyboard()) {
    if (!keyboard->holdKey(key, error)) return nullptr;
    impl->keyboard = std::move(keyboard);
  } else {
    auto& desktop = Desktop::get();
    std::lock_guard lock(desktop.mutex);
    if (const auto refused = desktop.refusedHolds.find(key); refused != desktop.refusedHolds.end()) {
      if (error) *error = refused->second;
      return nullptr;
    }
    ++desktop.keyHolds[key];
  }
  // The desktop's applications the display's hold does not reach (a Wayland session's native
  // windows) are kept from the key by the desktop itself; its shortcuts hold no pointer button.
  if (auto holder = detail::desktopKeyHolder(); holder && !isPointerButtonKey(key)) impl->desktopHold = holder(key);
  return std::make_unique<KeyHold>(std::move(impl));
}

bool asyncKeyState(std::uint32_t key) {
  if (key > 255) return false;
  if (key == vk::lButton || key == vk::rButton || key == vk::mButton) {
    if (auto display = activeX11Display()) {
      if (auto down = display->pointerButtonDown(key)) return *down;
    }
  }
  auto& desktop = Desktop::get();
  std::lock_guard lock(desktop.mutex);
  return desktop.keyState[key];
}

WindowHandle foregroundWindow() {
  if (auto display = activeX11Display()) return display->activeWindow();
  auto& desktop = Desktop::get();
  std::lock_guard lock(desktop.mutex);
  return desktop.foreground;
}

std::optional<WindowThreadProcess> windowThreadProcessId(WindowHandle window) {
  if (auto display = activeX11Display()) {
    if (!display->exists(window)) return std::nullopt;
    // A window without _NET_WM_PID still exists; its owner is unknown (0).
    const std::uint32_t pid = display->processId(window).value_or(0);
    return WindowThreadProcess{pid, pid};
  }
  auto& desktop = Desktop::get();
  std::lock_guard lock(desktop.mutex);
  auto it = desktop.windows.find(window);
  if (it == desktop.windows.end()) return std::nullopt;
  return WindowThreadProcess{it->second.threadId, it->second.processId};
}

bool isWindowVisible(WindowHandle window) {
  if (auto display = activeX11Display()) return display->isViewable(window);
  auto& desktop = Desktop::get();
  std::lock_guard lock(desktop.mutex);
  auto it = desktop.windows.find(window);
  return it != desktop.windows.end() && it->second.visible;
}

bool isIconic(WindowHandle window) {
  if (auto display = activeX11Display()) return display->isHidden(window);
  auto& desktop = Desktop::get();
  std::lock_guard lock(desktop.mutex);
  auto it = desktop.windows.find(window);
  return it != desktop.windows.end() && it->second.iconic;
}

KeyboardLayout keyboardLayout(std::uint32_t threadId) {
  // The display has one layout for every application.
  if (auto keyboard = activeX11Keyboard()) return keyboard->layout();
  if (threadId == 0) threadId = currentThreadId();
  auto& desktop = Desktop::get();
  std::lock_guard lock(desktop.mutex);
  auto it = desktop.threadLayouts.find(threadId);
  return it != desktop.threadLayouts.end() ? it->second : desktop.defaultLayout;
}

std::optional<bool> displayLayoutHasAltGr(KeyboardLayout layout) {
  if (auto keyboard = activeX11Keyboard()) return keyboard->layoutHasAltGr(layout);
  return std::nullopt;
}

bool inputDesktopIsThreadDesktop() {
  auto& desktop = Desktop::get();
  std::lock_guard lock(desktop.mutex);
  return !desktop.secureDesktop;
}

namespace {

// The effective user of a process, from /proc; none when it cannot be read (gone, or hidden).
std::optional<unsigned long> effectiveUser(std::uint32_t processId) {
  std::ifstream status("/proc/" + std::to_string(processId) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (!line.starts_with("Uid:")) continue;
    std::istringstream fields(line.substr(4));
    unsigned long real = 0;
    unsigned long effective = 0;
    if (fields >> real >> effective) return effective;
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint32_t> processIntegrityLevel(std::uint32_t processId, win32Error* error) {
  // On a real display the owners of windows are real processes: one running as the superuser
  // while we do not stands above us, as an elevated process does; any other is on our level.
  if (processId != currentProcessId() && activeX11Display()) {
    const auto target = effectiveUser(processId);
    const auto own = effectiveUser(currentProcessId());
    if (!target || !own) {
      if (error) *error = 5;  // ERROR_ACCESS_DENIED
      return std::nullopt;
    }
    return *target == 0 && *own != 0 ? integrityHigh : integrityMedium;
  }
  auto& desktop = Desktop::get();
  std::lock_guard lock(desktop.mutex);
  if (auto failure = desktop.integrityFailures.find(processId); failure != desktop.integrityFailures.end()) {
    if (error) *error = failure->second;
    return std::nullopt;
  }
  if (processId == currentProcessId()) return integrityMedium;
  for (const auto& [handle, window] : desktop.windows) {
    if (window.processId == processId) return window.integrityLevel;
  }
  return std::nullopt;
}

std::uint32_t doubleClickTime() {
  auto& desktop = Desktop::get();
  std::lock_guard lock(desktop.mutex);
  return desktop.doubleClickMs;
}

std::uint32_t tickCount() { return static_cast<std::uint32_t>(tickCount64()); }

win32Error registerHotKey(std::uint32_t id, std::uint32_t modifiers, std::uint32_t key) {
  if (key == 0 || key > 255) return win32::invalidParameter;
  const std::uint32_t thread = currentThreadId();
  const auto combination = std::make_pair(modifiers & 0x000Fu, key);
  auto& desktop = Desktop::get();
  std::shared_ptr<X11Keyboard> display;
  {
    std::lock_guard lock(desktop.mutex);
    for (const auto& [held, owner] : desktop.hotKeys) {
      if (owner.threadId == thread && owner.id == id) return win32::invalidParameter;
    }
    if (desktop.hotKeys.contains(combination)) return hotkeyAlreadyRegistered;
    display = activeX11Keyboard();
    // Reserved while the display is asked (a round trip, not under the lock the input thread needs).
    desktop.hotKeys[combination] = Desktop::HotKeyOwner{thread, id, nullptr};
  }
  if (!display) return win32::success;
  const win32Error grabbed = display->grabHotKey(combination.first, key);
  std::lock_guard lock(desktop.mutex);
  if (grabbed == hotkeyAlreadyRegistered) {
    desktop.hotKeys.erase(combination);
    return grabbed;
  }
  // A key the display's keymap lacks cannot be pressed there: nobody else holds it either.
  if (grabbed == win32::success) desktop.hotKeys[combination].display = std::move(display);
  return win32::success;
}

win32Error unregisterHotKey(std::uint32_t id) {
  const std::uint32_t thread = currentThreadId();
  auto& desktop = Desktop::get();
  std::shared_ptr<X11Keyboard> display;
  std::pair<std::uint32_t, std::uint32_t> combination;
  {
    std::lock_guard lock(desktop.mutex);
    auto it = std::find_if(desktop.hotKeys.begin(), desktop.hotKeys.end(), [&](const auto& entry) {
      return entry.second.threadId == thread && entry.second.id == id;
    });
    if (it == desktop.hotKeys.end()) return hotkeyNotRegistered;
    combination = it->first;
    display = std::move(it->second.display);
    desktop.hotKeys.erase(it);
  }
  if (display) display->ungrabHotKey(combination.first, combination.second);
  return win32::success;
}

}  // namespace murmurquill::platform::input
