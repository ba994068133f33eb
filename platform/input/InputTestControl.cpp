#include "platform/input/InputTestControl.h"

#include "platform/input/Desktop.h"
#include "platform/input/Input.h"
#include "platform/input/KeyboardLayouts.h"
#include "platform/core/ClockWaits.h"

namespace murmurquill::platform::input {

using detail::Desktop;

InputTestControl::InputTestControl() {
  auto& desktop = Desktop::get();
  desktop.waitUntilIdle();
  std::lock_guard lock(desktop.mutex);
  desktop.resetState();
}

InputTestControl::~InputTestControl() {
  auto& desktop = Desktop::get();
  desktop.waitUntilIdle();
  std::lock_guard lock(desktop.mutex);
  desktop.resetState();
}

WindowHandle InputTestControl::createWindow(const ScriptedWindow& window) {
  auto& desktop = Desktop::get();
  std::lock_guard lock(desktop.mutex);
  const WindowHandle handle = desktop.nextWindow;
  desktop.nextWindow += 0x10;
  desktop.windows[handle] = window;
  desktop.threadLayouts[window.threadId] = window.layout;
  return handle;
}

void InputTestControl::setWindowVisible(WindowHandle window, bool visible) {
  auto& desktop = Desktop::get();
  std::lock_guard lock(desktop.mutex);
  if (auto it = desktop.windows.find(window); it != desktop.windows.end()) it->second.visible = visible;
}

void InputTestControl::setWindowIconic(WindowHandle window, bool iconic) {
  auto& desktop = Desktop::get();
  std::lock_guard lock(desktop.mutex);
  if (auto it = desktop.windows.find(window); it != desktop.windows.end()) it->second.iconic = iconic;
}

void InputTestControl::setForegroundWindow(WindowHandle window) { detail::reportForegroundChange(window); }

void detail::reportForegroundChange(WindowHandle window) {
  auto& desktop = Desktop::get();
  std::vector<std::shared_ptr<Hook::Impl>> listeners;
  {
    std::lock_guard lock(desktop.mutex);
    if (desktop.foreground == window) return;
    desktop.foreground = window;
    for (const auto& hook : desktop.hooks) {
      if (hook->kind == HookKind::foreground) listeners.push_back(hook);
    }
  }
  for (const auto& hook : listeners) {
    if (auto queue = hook->queue.lock()) {
      queue->post([hook, window] {
        if (hook->active.load()) hook->foreground(window);
      });
    }
  }
}

void InputTestControl::setThreadLayout(std::uint32_t threadId, KeyboardLayout layout) {
  auto& desktop = Desktop::get();
  std::lock_guard lock(desktop.mutex);
  desktop.threadLayouts[threadId] = layout;
  for (auto& [handle, window] : desktop.windows) {
    if (window.threadId == threadId) window.layout = layout;
  }
}

void InputTestControl::setDefaultLayout(KeyboardLayout layout) {
  auto& desktop = Desktop::get();
  std::lock_guard lock(desktop.mutex);
  desktop.defaultLayout = layout;
}

void InputTestControl::setSecureDesktopActive(bool active) {
  auto& desktop = Desktop::get();
  std::lock_guard lock(desktop.mutex);
  desktop.secureDesktop = active;
}

void InputTestControl::setDoubleClickTime(std::uint32_t ms) {
  auto& desktop = Desktop::get();
  std::lock_guard lock(desktop.mutex);
  desktop.doubleClickMs = ms;
}

void InputTestControl::setHookTimeout(std::chrono::milliseconds timeout) {
  auto& desktop = Desktop::get();
  std::lock_guard lock(desktop.mutex);
  desktop.hookTimeout = timeout;
}

void InputTestControl::setKeyDeliveryListener(std::function<void(const DeliveredKey&)> listener) {
  auto& desktop = Desktop::get();
  std::lock_guard lock(desktop.mutex);
  desktop.keyDeliveryListener = std::move(listener);
}

void InputTestControl::failIntegrityQuery(std::uint32_t processId, win32Error error) {
  auto& desktop = Desktop::get();
  std::lock_guard lock(desktop.mutex);
  if (error == 0) {
    desktop.integrityFailures.erase(processId);
  } else {
    desktop.integrityFailures[processId] = error;
  }
}

void InputTestControl::limitNextSendInput(std::uint32_t count, win32Error error) {
  auto& desktop = Desktop::get();
  std::lock_guard lock(desktop.mutex);
  desktop.sendLimit = std::make_pair(count, error);
}

void InputTestControl::setDeliveredAsSent(bool deliveredAsSent) {
  auto& desktop = Desktop::get();
  std::lock_guard lock(desktop.mutex);
  desktop.deliveredAsSent = deliveredAsSent;
}

void InputTestControl::refuseHookInstallation(win32Error error, std::uint32_t allowedFirst) {
  auto& desktop = Desktop::get();
  std::lock_guard lock(desktop.mutex);
  desktop.hookRefusal = error;
  desktop.hooksBeforeRefusal = allowedFirst;
}

void InputTestControl::refuseKeyHold(std::uint32_t vk, win32Error error) {
  auto& desktop = Desktop::get();
  std::lock_guard lock(desktop.mutex);
  if (error == 0) {
    desktop.refusedHolds.erase(vk);
  } else {
    desktop.refusedHolds[vk] = error;
  }
}

namespace {

// A key of the test's keyboard answered by the hooks. Refused the thread that takes it, it waits
// as a display's key does; the keyboard goes on sending (each look again is the next event's
// try), within a bound: false, not swallowed, when no thread could be had.
bool raise(detail::PendingEvent event) {
  auto waiter = std::make_shared<detail::EventWaiter>();
  event.waiter = waiter;
  auto& desktop = Desktop::get();
  desktop.enqueue(std::move(event));
  const auto limit = realSteadyNow() + std::chrono::seconds(10);
  std::unique_lock lock(waiter->mutex);
  while (!waiter->cv.wait_for(lock, std::chrono::milliseconds(20), [&] { return waiter->done; })) {
    if (realSteadyNow() >= limit) return false;
    lock.unlock();
    desktop.retryRefusedStart();
    lock.lock();
  }
  return waiter->swallowed;
}

detail::PendingEvent keyEvent(Key key, bool down, std::uint32_t time) {
  detail::PendingEvent event;
  event.isKeyboard = true;
  event.down = down;
  event.keyVk = key.vk;
  event.keyboard.vkCode = key.vk;
  event.keyboard.scanCode = key.scan;
  event.keyboard.flags = (key.extended ? llkhfExtended : 0u) | (down ? 0u : llkhfUp);
  event.keyboard.time = time;
  return event;
}

bool foregroundUsesAltGr() {
  const WindowHandle window = foregroundWindow();
  const auto owner = windowThreadProcessId(window);
  const KeyboardLayout layout = keyboardLayout(owner ? owner->threadId : 0);
  return layoutHasAltGrKey(layout);
}

// The left Ctrl event a keyboard driver adds in front of AltGr.
constexpr Key altGrControl{vk::lControl, 0x21D, false};

bool key(Key key, bool down, std::optional<std::uint32_t> time) {
  const std::uint32_t stamp = time.value_or(tickCount());
  if (key.vk == vk::rMenu && foregroundUsesAltGr()) {
    if (down) {
      raise(keyEvent(altGrControl, true, stamp));
      return raise(keyEvent(key, true, stamp));
    }
    raise(keyEvent(altGrControl, false, stamp));
    return raise(keyEvent(key, false, stamp));
  }
  return raise(keyEvent(key, down, stamp));
}

detail::PendingEvent mouseEvent(std::uint8_t button, bool down, std::uint32_t time) {
  detail::PendingEvent event;
  event.isKeyboard = false;
  event.down = down;
  if (button == 3) {
    event.message = down ? wmMButtonDown : wmMButtonUp;
    event.keyVk = vk::mButton;
  } else {
    event.message = down ? wmXButtonDown : wmXButtonUp;
    event.keyVk = button == 4 ? vk::xButton1 : vk::xButton2;
    event.mouse.mouseData = static_cast<std::uint32_t>(button == 4 ? 1 : 2) << 16;
  }
  event.mouse.time = time;
  return event;
}

}  // namespace

bool InputTestControl::keyDown(Key k, std::optional<std::uint32_t> time) { return key(k, true, time); }
bool InputTestControl::keyUp(Key k, std::optional<std::uint32_t> time) { return key(k, false, time); }

bool InputTestControl::mouseDown(std::uint8_t button, std::optional<std::uint32_t> time) {
  return raise(mouseEvent(button, true, time.value_or(tickCount())));
}

bool InputTestControl::mouseUp(std::uint8_t button, std::optional<std::uint32_t> time) {
  return raise(mouseEvent(button, false, time.value_or(tickCount())));
}

void InputTestControl::waitUntilIdle() { Desktop::get().waitUntilIdle(); }

std::vector<DeliveredKey> InputTestControl::deliveredKeys() const {
  auto& desktop = Desktop::get();
  std::lock_guard lock(desktop.mutex);
  return desktop.delivered;
}

void InputTestControl::clearDeliveredKeys() {
  auto& desktop = Desktop::get();
  std::lock_guard lock(desktop.mutex);
  desktop.delivered.clear();
}

void InputTestControl::registerOtherApplicationHotKey(std::uint32_t modifiers, std::uint32_t key) {
  auto& desktop = Desktop::get();
  std::lock_guard lock(desktop.mutex);
  desktop.hotKeys[std::make_pair(modifiers & 0x000Fu, key)] = Desktop::HotKeyOwner{0, 0, nullptr};
}

bool InputTestControl::isKeyHeld(std::uint32_t key) const {
  auto& desktop = Desktop::get();
  std::lock_guard lock(desktop.mutex);
  const auto it = desktop.keyHolds.find(key);
  return it != desktop.keyHolds.end() && it->second > 0;
}

}  // namespace murmurquill::platform::input
