/*
 * Writes a test's script into the one shared Desktop that desktop() returns, and reads back what
 * the code under test left there. The setters and getters hold the desktop's mutex for a single
 * short access, and the failure switches are plain fields that stay set until changed or until the
 * destructor restores the defaults. Members that send or post messages copy what they need under
 * the lock and call out after letting it go. Settings of one window go through find, and a handle
 * it does not know is ignored.
 */
#include "platform/winmsg/NativeWindowsState.h"

namespace murmurquill::platform::winmsg {

// Test control.

NativeWindowsTestControl::NativeWindowsTestControl() {
  Desktop& d = desktop();
  std::lock_guard lock(d.mutex);
  d.tray.clear();
}

NativeWindowsTestControl::~NativeWindowsTestControl() {
  // Done before the lock is taken, as setCursor does it too: the move can tell windows that watch
  // the pointer. A cursor already at 0,0 stays put.
  moveScriptedCursor({});
  Desktop& d = desktop();
  std::lock_guard lock(d.mutex);
  d.monitors = defaultMonitors;
  d.newWindowDpi = defaultDpi;
  d.nextMenuChoice = 0;
  d.lastMenu.clear();
  d.lastMenuOwner = 0;
  d.trayFails = false;
  d.iconAvailable = true;
  d.timersFail = false;
  d.windowPosFailure = 0;
  d.windowCreationFailure = 0;
  // A step may capture a test's locals by reference, so it must not stay behind once the test is
  // over.
  d.enumerationStep = nullptr;
  d.tray.clear();
}

void NativeWindowsTestControl::setMonitors(std::vector<Rect> monitors) {
  Desktop& d = desktop();
  std::lock_guard lock(d.mutex);
  d.monitors = std::move(monitors);
}

void NativeWindowsTestControl::setNewWindowDpi(std::uint32_t dpi) {
  Desktop& d = desktop();
  std::lock_guard lock(d.mutex);
  d.newWindowDpi = dpi;
}

void NativeWindowsTestControl::setDpi(WindowHandle window, std::uint32_t dpi) {
  if (auto w = find(window)) w->dpi = dpi;
}

void NativeWindowsTestControl::setCursor(Point point) { moveScriptedCursor(point); }

void NativeWindowsTestControl::chooseNextMenuCommand(std::uint32_t commandId) {
  Desktop& d = desktop();
  std::lock_guard lock(d.mutex);
  d.nextMenuChoice = commandId;
}

std::vector<MenuItemView> NativeWindowsTestControl::lastTrackedMenu() const {
  Desktop& d = desktop();
  std::lock_guard lock(d.mutex);
  return d.lastMenu;
}

WindowHandle NativeWindowsTestControl::lastMenuOwner() const {
  Desktop& d = desktop();
  std::lock_guard lock(d.mutex);
  return d.lastMenuOwner;
}

std::size_t NativeWindowsTestControl::openMenus() const {
  Desktop& d = desktop();
  std::lock_guard lock(d.mutex);
  return d.menus.size();
}

std::vector<TrayIconView> NativeWindowsTestControl::trayIcons() const {
  Desktop& d = desktop();
  std::lock_guard lock(d.mutex);
  return d.tray;
}

bool NativeWindowsTestControl::clickTrayIcon(WindowHandle window, std::uint32_t id, std::uint32_t mouseMessage) {
  // Copied out of the block so that neither the lock nor the iterator into the tray is in use
  // while the window's procedure runs; that procedure may change the tray itself.
  std::uint32_t callback = 0;
  {
    Desktop& d = desktop();
    std::lock_guard lock(d.mutex);
    auto it = std::find_if(d.tray.begin(), d.tray.end(),
                           [&](const TrayIconView& icon) { return icon.window == window && icon.id == id; });
    if (it == d.tray.end()) return false;
    callback = it->callbackMessage;
  }
  sendMessage(window, callback, id, mouseMessage);
  return true;
}

void NativeWindowsTestControl::restartNotificationArea() {
  // A copy of the handles, because a window answering the message may create or destroy windows
  // while the loop runs. The tray is emptied before the first message, so a window that adds its
  // icon again is not refused as a duplicate.
  std::vector<WindowHandle> handles;
  {
    Desktop& d = desktop();
    std::lock_guard lock(d.mutex);
    d.tray.clear();
    for (const auto& [handle, window] : d.windows) handles.push_back(handle);
  }
  const std::uint32_t taskbarCreated = registerWindowMessage(u"TaskbarCreated");
  for (WindowHandle handle : handles) sendMessage(handle, taskbarCreated, 0, 0);
}

void NativeWindowsTestControl::failNotificationArea(bool fail) {
  Desktop& d = desktop();
  std::lock_guard lock(d.mutex);
  d.trayFails = fail;
}

void NativeWindowsTestControl::setIconResourceAvailable(bool available) {
  Desktop& d = desktop();
  std::lock_guard lock(d.mutex);
  d.iconAvailable = available;
}

std::optional<IconHandle> NativeWindowsTestControl::windowIcon(WindowHandle window, std::uint64_t which) const {
  auto w = find(window);
  if (!w) return std::nullopt;
  auto it = w->icons.find(which);
  if (it == w->icons.end()) return std::nullopt;
  return it->second;
}

void NativeWindowsTestControl::setWindowProcess(WindowHandle window, std::uint32_t processId) {
  if (auto w = find(window)) w->processId = processId;
}

std::vector<WindowHandle> NativeWindowsTestControl::zOrder() const { return liveZOrder(); }

void NativeWindowsTestControl::liftAboveEveryWindow(WindowHandle window) {
  // Without this check an unknown handle would be inserted into the z-order as if it were a
  // window.
  if (!find(window)) return;
  {
    Desktop& d = desktop();
    std::lock_guard lock(d.mutex);
    // Taken out before it is put in front, so the handle keeps a single entry. The topmost style
    // is left alone: x lifted over a topmost t and a normal a gives x, t, a.
    std::erase(d.zOrder, window);
    d.zOrder.insert(d.zOrder.begin(), window);
  }
  activate(window, false);
}

void NativeWindowsTestControl::onEnumeration(std::function<void(WindowHandle window)> step) {
  Desktop& d = desktop();
  std::lock_guard lock(d.mutex);
  d.enumerationStep = std::move(step);
}

void NativeWindowsTestControl::failWindowPositions(win32Error error) {
  Desktop& d = desktop();
  std::lock_guard lock(d.mutex);
  d.windowPosFailure = error;
}

void NativeWindowsTestControl::failWindowCreation(win32Error error) {
  Desktop& d = desktop();
  std::lock_guard lock(d.mutex);
  d.windowCreationFailure = error;
}

void NativeWindowsTestControl::failTimers(bool fail) {
  Desktop& d = desktop();
  std::lock_guard lock(d.mutex);
  d.timersFail = fail;
}

bool NativeWindowsTestControl::isTimerArmed(WindowHandle window, std::uintptr_t timerId) const {
  auto w = find(window);
  return w && w->timers.count(timerId) != 0;
}

void NativeWindowsTestControl::minimize(WindowHandle window) { showWindow(window, ShowCommand::minimize); }

std::size_t NativeWindowsTestControl::broadcast(std::uint32_t message, std::uint64_t wParam, std::int64_t lParam) {
  std::vector<WindowHandle> windows;
  {
    Desktop& d = desktop();
    std::lock_guard lock(d.mutex);
    for (const auto& [handle, w] : d.windows) windows.push_back(handle);
  }
  // Counts accepted posts, not handles: a window destroyed since the copy was made refuses the
  // post and is left out.
  std::size_t posted = 0;
  for (const WindowHandle window : windows) {
    if (postMessage(window, message, wParam, lParam)) ++posted;
  }
  return posted;
}

}  // namespace murmurquill::platform::winmsg
