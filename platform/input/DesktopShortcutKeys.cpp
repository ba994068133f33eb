#include "platform/input/DesktopShortcutKeys.h"

#include <mutex>
#include <vector>

#include "platform/input/Desktop.h"

namespace murmurquill::platform::input {

void deliverDesktopShortcut(std::span<const ShortcutKey> keys, bool pressed) {
  std::vector<ShortcutKey> ordered(keys.begin(), keys.end());
  if (!pressed) ordered.assign(keys.rbegin(), keys.rend());
  const std::uint32_t time = tickCount();
  for (const auto& key : ordered) {
    detail::PendingEvent pending;
    pending.isKeyboard = true;
    pending.down = pressed;
    pending.fromDisplay = true;
    pending.fromShortcut = true;
    pending.keyVk = key.vk;
    pending.keyboard.vkCode = key.vk;
    pending.keyboard.scanCode = key.scan;
    pending.keyboard.flags = (key.extended ? llkhfExtended : 0u) | (pressed ? 0u : llkhfUp);
    pending.keyboard.time = time;
    detail::Desktop::get().enqueue(std::move(pending));
  }
}

namespace {
std::mutex injectorMutex;
KeyboardInjector& injectorSlot() {
  static KeyboardInjector injector;
  return injector;
}
}  // namespace

void setDesktopKeyboardInjector(KeyboardInjector injector) {
  std::lock_guard lock(injectorMutex);
  injectorSlot() = std::move(injector);
}

namespace {
std::mutex holderMutex;
DesktopKeyHolder& holderSlot() {
  static DesktopKeyHolder holder;
  return holder;
}
}  // namespace

void setDesktopKeyHolder(DesktopKeyHolder holder) {
  std::lock_guard lock(holderMutex);
  holderSlot() = std::move(holder);
}

namespace detail {
KeyboardInjector desktopKeyboardInjector() {
  std::lock_guard lock(injectorMutex);
  return injectorSlot();
}
DesktopKeyHolder desktopKeyHolder() {
  std::lock_guard lock(holderMutex);
  return holderSlot();
}
}  // namespace detail

}  // namespace murmurquill::platform::input
