#include "platform/winmsg/NativeWindows.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "platform/core/Thread.h"
#include "platform/winmsg/Monitors.h"
#include "platform/winmsg/NativeWindowHost.h"
#include "platform/winmsg/NativeWindowsTestControl.h"
#include "platform/winmsg/NotificationAreaHost.h"
#include "platform/winmsg/Window.h"
#include "platform/winui/DispatcherQueue.h"
#include "platform/winui/Window.h"
#include "platform/winui/WindowHost.h"

namespace murmurquill::platform::winmsg {
namespace {

constexpr std::uint32_t productIconResource = 2;
constexpr std::uint32_t defaultDpi = 96;
const std::vector<Rect> defaultMonitors{{0, 0, 1920, 1080}};

struct NativeWindow {
  WindowHandle handle = 0;
  std::weak_ptr<winui::Window> bound;
  bool isBound = false;
  std::u16string className;
  std::u16string title;
  bool visible = false;
  bool minimized = false;
  Rect rect;
  Rect normal;
  std::uint32_t dpi = defaultDpi;
  std::optional<std::uint8_t> alpha;
  std::uint32_t exStyle = 0;
  std::uint32_t processId = 0;  // 0: this process
  WindowHandle owner = 0;
  std::vector<std::pair<std::uintptr_t, SubclassProcedure>> subclasses;  // oldest first
  std::map<std::uintptr_t, winui::DispatcherQueueTimer> timers;
  std::map<std::uint64_t, IconHandle> icons;
  winui::DispatcherQueue queue;
};

struct Desktop {
  std::mutex mutex;
  std::map<WindowHandle, std::shared_ptr<NativeWindow>> windows;
  std::map<std::uint64_t, WindowHandle> byUiWindow;
  WindowHandle nextHandle = 0x10000;
  std::map<std::u16string, std::uint32_t> messages;
  std::uint32_t nextMessage = 0xC000;
  WindowHandle foreground = 0;
  std::vector<Rect> monitors = defaultMonitors;
  Point cursor;
  std::uint32_t nextMenuChoice = 0;
  std::map<MenuHandle, std::vector<MenuItemView>> menus;
  MenuHandle nextMenu = 1;
  std::vector<MenuItemView> lastMenu;
  WindowHandle lastMenuOwner = 0;
  std::vector<TrayIconView> tray;
  bool trayFails = false;
  bool iconAvailable = true;
  IconHandle nextIcon = 1;
  bool timersFail = false;
  std::uint32_t newWindowDpi = defaultDpi;
  std::vector<WindowHandle> zOrder;  // top first
  win32Error windowPosFailure = 0;
  win32Error windowCreationFailure = 0;
  std::function<void(WindowHandle)> enumerationStep;
};

thread_local win32Error lastError = 0;

bool failWith(win32Error error) {
  lastError = error;
  return false;
}

Desktop& desktop() {
  static Desktop d;
  return d;
}

void releaseTimers(NativeWindow& w) {
  for (auto& [id, timer] : w.timers) {
    if (timer) timer.stop();
  }
  w.timers.clear();
}

void destroy(WindowHandle handle);

// The windows `owner` owns directly. Call with the desktop's mutex held.
std::vector<WindowHandle> ownedByLocked(const Desktop& d, WindowHandle owner) {
  std::vector<WindowHandle> owned;
  for (const auto& [handle, w] : d.windows) {
    if (w->owner == owner) owned.push_back(handle);
  }
  return owned;
}

void forgetLocked(Desktop& d, WindowHandle handle) {
  d.windows.erase(handle);
  std::erase(d.zOrder, handle);
  if (d.foreground == handle) d.foreground = 0;
}

// The live window, or null. A bound window whose winui::Window closed is destroyed here, with the
// windows it owns.
std::shared_ptr<NativeWindow> find(WindowHandle handle) {
  std::shared_ptr<NativeWindow> w;
  std::vector<WindowHandle> owned;
  {
    Desktop& d = desktop();
    std::lock_guard lock(d.mutex);
    auto it = d.windows.find(handle);
    if (it == d.windows.end()) return nullptr;
    w = it->second;
    if (!w->isBound) return w;
    auto ui = w->bound.lock();
    if (ui && !ui->isClosed()) return w;
    forgetLocked(d, handle);
    owned = ownedByLocked(d, handle);
  }
  releaseTimers(*w);
  for (const WindowHandle o : owned) destroy(o);
  return nullptr;
}

// ---- Z-order. Every function here is called with the desktop's mutex held. ----

bool topmostLocked(const Desktop& d, WindowHandle handle) {
  auto it = d.windows.find(handle);
  return it != d.windows.end() && (it->second->exStyle & wsExTopmost) != 0;
}

void setBandLocked(Desktop& d, WindowHandle handle, bool topmost) {
  auto it = d.windows.find(handle);
  if (it == d.windows.end()) return;
  if (topmost) {
    it->second->exStyle |= wsExTopmost;
  } else {
    it->second->exStyle &= ~wsExTopmost;
  }
}

WindowHandle ownerLocked(const Desktop& d, WindowHandle handle) {
  auto it = d.windows.find(handle);
  if (it == d.windows.end() || d.windows.count(it->second->owner) == 0) return 0;
  return it->second->owner;
}

bool ownedByOrSelfLocked(const Desktop& d, WindowHandle window, WindowHandle owner) {
  for (WindowHandle w = window; w != 0; w = ownerLocked(d, w)) {
    if (w == owner) return true;
  }
  return false;
}

// `root` and every window it owns, directly or not, in z-order.
std::vector<WindowHandle> ownerTreeLocked(const Desktop& d, WindowHandle root) {
  std::vector<WindowHandle> tree;
  for (const WindowHandle w : d.zOrder) {
    if (ownedByOrSelfLocked(d, w, root)) tree.push_back(w);
  }
  return tree;
}

// Just below the lowest topmost window: the top of the normal band.
std::size_t topOfNormalBandLocked(const Desktop& d) {
  for (std::size_t i = d.zOrder.size(); i > 0; --i) {
    if (topmostLocked(d, d.zOrder[i - 1])) return i;
  }
  return 0;
}

void insertAtTopOfBandLocked(Desktop& d, WindowHandle handle) {
  std::erase(d.zOrder, handle);
  const std::size_t at = topmostLocked(d, handle) ? 0 : topOfNormalBandLocked(d);
  d.zOrder.insert(d.zOrder.begin() + static_cast<std::ptrdiff_t>(at), handle);
}

// SetWindowPos's z-order change for a live window and a valid insert-after value.
void moveInZOrderLocked(Desktop& d, WindowHandle handle, WindowHandle insertAfter, bool withOwners) {
  const bool wasTopmost = topmostLocked(d, handle);
  if (insertAfter == handle || (insertAfter == hwndNoTopmost && !wasTopmost)) return;
  bool topmost = wasTopmost;
  if (insertAfter == hwndTopmost) {
    topmost = true;
  } else if (insertAfter == hwndNoTopmost || insertAfter == hwndBottom) {
    topmost = false;
  } else if (insertAfter != hwndTop) {
    topmost = topmostLocked(d, insertAfter);
  }
  const std::vector<WindowHandle> tree = ownerTreeLocked(d, handle);
  if (topmost && !wasTopmost) {
    for (const WindowHandle w : tree) setBandLocked(d, w, true);
  } else if (!topmost && wasTopmost) {
    for (const WindowHandle w : tree) setBandLocked(d, w, false);
    for (WindowHandle o = ownerLocked(d, handle); o != 0; o = ownerLocked(d, o)) setBandLocked(d, o, false);
  }

  // The group that moves: the window and what it owns on top, then the rest of its owner tree.
  std::vector<WindowHandle> group{handle};
  if (withOwners) {
    WindowHandle root = handle;
    while (const WindowHandle o = ownerLocked(d, root)) root = o;
    group = tree;
    for (const WindowHandle w : ownerTreeLocked(d, root)) {
      if (std::find(group.begin(), group.end(), w) == group.end()) group.push_back(w);
    }
  }
  const bool afterWindow =
      insertAfter != hwndTop && insertAfter != hwndBottom && insertAfter != hwndTopmost && insertAfter != hwndNoTopmost;
  if (afterWindow && std::find(group.begin(), group.end(), insertAfter) != group.end()) group = {handle};
  for (const WindowHandle w : group) std::erase(d.zOrder, w);

  std::vector<WindowHandle> inTopmost, inNormal;
  for (const WindowHandle w : group) (topmostLocked(d, w) ? inTopmost : inNormal).push_back(w);
  auto insertAt = [&d](std::size_t at, const std::vector<WindowHandle>& windows) {
    d.zOrder.insert(d.zOrder.begin() + static_cast<std::ptrdiff_t>(std::min(at, d.zOrder.size())), windows.begin(),
                    windows.end());
  };
  if (afterWindow) {
    const bool targetTopmost = topmostLocked(d, insertAfter);
    const auto target = std::find(d.zOrder.begin(), d.zOrder.end(), insertAfter);
    insertAt(static_cast<std::size_t>(target - d.zOrder.begin()) + 1, targetTopmost ? inTopmost : inNormal);
    if (targetTopmost) {
      insertAt(topOfNormalBandLocked(d), inNormal);
    } else {
      insertAt(0, inTopmost);
    }
  } else if (insertAfter == hwndBottom) {
    insertAt(topOfNormalBandLocked(d), inTopmost);
    insertAt(d.zOrder.size(), inNormal);
  } else {
    insertAt(0, inTopmost);
    insertAt(topOfNormalBandLocked(d), inNormal);
  }
}

// Every top-level window from the top down, windows closed meanwhile left out.
std::vector<WindowHandle> liveZOrder() {
  std::vector<WindowHandle> order;
  {
    Desktop& d = desktop();
    std::lock_guard lock(d.mutex);
    order = d.zOrder;
  }
  std::erase_if(order, [](WindowHandle w) { return find(w) == nullptr; });
  return order;
}

bool visibleOf(const NativeWindow& w) {
  if (!w.isBound) return w.visible;
  auto ui = w.bound.lock();
  return ui && ui->appWindow().isVisible();
}

void setVisible(NativeWindow& w, bool visible) {
  if (!w.isBound) {
    w.visible = visible;
    return;
  }
  if (auto ui = w.bound.lock()) {
    if (visible) {
      ui->appWindow().show();
    } else {
      ui->appWindow().hide();
    }
  }
}

Rect rectOf(const NativeWindow& w) {
  if (!w.isBound) return w.rect;
  auto ui = w.bound.lock();
  if (!ui) return {};
  const auto p = ui->appWindow().position();
  const auto s = ui->appWindow().size();
  return {p.x, p.y, p.x + s.width, p.y + s.height};
}

void setRect(NativeWindow& w, const Rect& r) {
  if (!w.isBound) {
    w.rect = r;
    return;
  }
  if (auto ui = w.bound.lock()) {
    ui->appWindow().move({r.left, r.top});
    ui->appWindow().resize({std::max(0, r.width()), std::max(0, r.height())});
  }
}

void destroy(WindowHandle handle) {
  std::vector<WindowHandle> owned;
  {
    Desktop& d = desktop();
    std::lock_guard lock(d.mutex);
    if (d.windows.count(handle) == 0) return;
    owned = ownedByLocked(d, handle);
  }
  for (const WindowHandle o : owned) destroy(o);
  std::shared_ptr<NativeWindow> w;
  {
    Desktop& d = desktop();
    std::lock_guard lock(d.mutex);
    auto it = d.windows.find(handle);
    if (it == d.windows.end()) return;
    w = it->second;
    forgetLocked(d, handle);
    std::erase_if(d.tray, [&](const TrayIconView& icon) { return icon.window == handle; });
  }
  releaseTimers(*w);
  if (w->isBound) {
    if (auto ui = w->bound.lock()) ui->close();
  } else if (auto host = nativeWindowHost()) {
    host->windowDestroyed(handle);
  }
}

std::intptr_t defaultProcedure(WindowHandle handle, std::uint32_t message, std::uint64_t wParam, std::int64_t lParam) {
  switch (message) {
    case wmClose:
      destroy(handle);
      return 0;
    case wmQueryEndSession:
      return 1;
    case wmSetIcon: {
      auto w = find(handle);
      if (!w) return 0;
      IconHandle previous = 0;
      if (auto it = w->icons.find(wParam); it != w->icons.end()) previous = it->second;
      w->icons[wParam] = static_cast<IconHandle>(lParam);
      return static_cast<std::intptr_t>(previous);
    }
    default:
      return 0;
  }
}

std::intptr_t callChain(WindowHandle handle, const std::vector<SubclassProcedure>& chain, std::size_t index,
                        std::uint32_t message, std::uint64_t wParam, std::int64_t lParam) {
  if (index == 0) return defaultProcedure(handle, message, wParam, lParam);
  NextProcedure next = [&, index](std::uint32_t m, std::uint64_t w, std::int64_t l) {
    return callChain(handle, chain, index - 1, m, w, l);
  };
  return chain[index - 1](handle, message, wParam, lParam, next);
}

// The window takes the foreground and, unless told otherwise, the top of its band.
void activate(WindowHandle handle, bool raise = true) {
  WindowHandle previous = 0;
  {
    Desktop& d = desktop();
    std::lock_guard lock(d.mutex);
    previous = std::exchange(d.foreground, handle);
    if (raise && d.windows.count(handle) != 0) moveInZOrderLocked(d, handle, hwndTop, true);
  }
  if (previous != handle) {
    if (auto p = find(previous); p && p->isBound) {
      if (auto ui = p->bound.lock()) ui->setActivationState(winui::WindowActivationState::Deactivated);
    } else if (p) {
      postMessage(previous, wmActivate, 0, static_cast<std::int64_t>(handle));
    }
    if (auto w = find(handle); w && !w->isBound) postMessage(handle, wmActivate, 1, static_cast<std::int64_t>(previous));
  }
  if (auto w = find(handle); w && w->isBound) {
    if (auto ui = w->bound.lock(); ui && ui->activationState() == winui::WindowActivationState::Deactivated) {
      ui->setActivationState(winui::WindowActivationState::CodeActivated);
    }
  }
}

// The DPI of the monitor `rect` lies on most (else the nearest) while a display that tells its
// screens shows our windows; nothing elsewhere or when the monitor's DPI cannot be read. Asks the
// host: call without the desktop's mutex held.
std::optional<std::uint32_t> displayDpiFor(const Rect& rect) {
  const auto host = nativeWindowHost();
  if (!host || host->screens().empty()) return std::nullopt;
  const auto dpi = getDpiForMonitor(monitorFromRect(rect, MonitorFallback::nearest));
  if (!dpi || *dpi == 0) return std::nullopt;
  return dpi;
}

WindowHandle insert(std::shared_ptr<NativeWindow> w) {
  Desktop& d = desktop();
  std::lock_guard lock(d.mutex);
  if (w->owner != 0 && d.windows.count(w->owner) == 0) {
    lastError = errorInvalidWindowHandle;
    return 0;
  }
  w->handle = d.nextHandle++;
  w->dpi = d.newWindowDpi;
  if (topmostLocked(d, w->owner)) w->exStyle |= wsExTopmost;
  d.windows.emplace(w->handle, w);
  insertAtTopOfBandLocked(d, w->handle);
  return w->handle;
}

}  // namespace

namespace {

struct DisplayIds {
  std::mutex mutex;
  std::map<WindowHandle, std::uint64_t> byWindow;
  std::map<std::uint64_t, WindowHandle> byDisplayId;
};

DisplayIds& displayIds() {
  static DisplayIds* ids = new DisplayIds;  // read by threads that may outlive the statics
  return *ids;
}

}  // namespace

void setDisplayWindowId(WindowHandle window, std::uint64_t displayId) {
  if (window == 0) return;
  DisplayIds& ids = displayIds();
  std::lock_guard lock(ids.mutex);
  if (auto it = ids.byWindow.find(window); it != ids.byWindow.end()) {
    ids.byDisplayId.erase(it->second);
    ids.byWindow.erase(it);
  }
  if (displayId == 0) return;
  if (auto it = ids.byDisplayId.find(displayId); it != ids.byDisplayId.end()) ids.byWindow.erase(it->second);
  ids.byWindow[window] = displayId;
  ids.byDisplayId[displayId] = window;
}

std::uint64_t displayWindowId(WindowHandle window) {
  DisplayIds& ids = displayIds();
  std::lock_guard lock(ids.mutex);
  const auto it = ids.byWindow.find(window);
  return it == ids.byWindow.end() ? 0 : it->second;
}

WindowHandle windowOfDisplayId(std::uint64_t displayId) {
  DisplayIds& ids = displayIds();
  std::lock_guard lock(ids.mutex);
  const auto it = ids.byDisplayId.find(displayId);
  return it == ids.byDisplayId.end() ? 0 : it->second;
}

WindowHandle windowHandleOf(winui::Window& window) {
  if (window.isClosed()) return 0;
  {
    Desktop& d = desktop();
    std::lock_guard lock(d.mutex);
    if (auto it = d.byUiWindow.find(window.id()); it != d.byUiWindow.end()) return it->second;
  }
  auto w = std::make_shared<NativeWindow>();
  w->isBound = true;
  w->bound = std::static_pointer_cast<winui::Window>(window.shared_from_this());
  w->className = u"WinUIDesktopWin32WindowClass";
  w->title = window.title();
  w->queue = winui::DispatcherQueue::getForCurrentThread();
  const WindowHandle handle = insert(w);
  Desktop& d = desktop();
  std::lock_guard lock(d.mutex);
  d.byUiWindow[window.id()] = handle;
  return handle;
}

win32Error getLastError() { return lastError; }

WindowHandle createWindow(std::u16string_view className, std::u16string_view title, std::uint32_t exStyle,
                          std::uint32_t style, Rect rect, WindowHandle owner) {
  if (!isWindowClassRegistered(className)) {
    lastError = errorCannotFindWindowClass;
    return 0;
  }
  {
    Desktop& d = desktop();
    std::lock_guard lock(d.mutex);
    if (d.windowCreationFailure != 0) {
      lastError = d.windowCreationFailure;
      return 0;
    }
  }
  // An owner that is gone (a closed bound window) is no owner.
  if (owner != 0 && !find(owner)) {
    lastError = errorInvalidWindowHandle;
    return 0;
  }
  auto w = std::make_shared<NativeWindow>();
  w->owner = owner;
  w->exStyle = exStyle;
  w->className = className;
  w->title = title;
  w->rect = rect;
  w->normal = rect;
  w->queue = winui::DispatcherQueue::getForCurrentThread();
  const auto displayDpi = displayDpiFor(rect);
  const WindowHandle handle = insert(w);
  if (handle != 0) {
    if (displayDpi) w->dpi = *displayDpi;
    if (auto host = nativeWindowHost()) {
      host->windowCreated(handle, style, getWindowExStyle(handle), rect, owner);
      host->windowTitled(handle, title);
    }
  }
  return handle;
}

bool destroyWindow(WindowHandle window) {
  if (!find(window)) return false;
  destroy(window);
  return true;
}

bool isWindow(WindowHandle window) { return find(window) != nullptr; }

bool setLayeredWindowAttributes(WindowHandle window, std::uint8_t alpha) {
  auto w = find(window);
  if (!w) return false;
  w->alpha = alpha;
  return true;
}

std::optional<std::uint8_t> layeredAlpha(WindowHandle window) {
  auto w = find(window);
  return w ? w->alpha : std::nullopt;
}

bool setWindowSubclass(WindowHandle window, SubclassProcedure procedure, std::uintptr_t subclassId) {
  auto w = find(window);
  if (!w || !procedure) return false;
  for (auto& [id, proc] : w->subclasses) {
    if (id == subclassId) {
      proc = std::move(procedure);
      return true;
    }
  }
  w->subclasses.emplace_back(subclassId, std::move(procedure));
  return true;
}

bool removeWindowSubclass(WindowHandle window, std::uintptr_t subclassId) {
  auto w = find(window);
  if (!w) return false;
  return std::erase_if(w->subclasses, [&](const auto& entry) { return entry.first == subclassId; }) != 0;
}

std::intptr_t sendMessage(WindowHandle window, std::uint32_t message, std::uint64_t wParam, std::int64_t lParam) {
  auto w = find(window);
  if (!w) return 0;
  std::vector<SubclassProcedure> chain;
  chain.reserve(w->subclasses.size());
  for (const auto& entry : w->subclasses) chain.push_back(entry.second);
  return callChain(window, chain, chain.size(), message, wParam, lParam);
}

bool postMessage(WindowHandle window, std::uint32_t message, std::uint64_t wParam, std::int64_t lParam) {
  auto w = find(window);
  if (!w || !w->queue) return false;
  return w->queue.tryEnqueue([window, message, wParam, lParam] { sendMessage(window, message, wParam, lParam); });
}

std::uint32_t registerWindowMessage(std::u16string_view name) {
  if (name.empty()) return 0;
  Desktop& d = desktop();
  std::lock_guard lock(d.mutex);
  auto [it, inserted] = d.messages.emplace(std::u16string(name), d.nextMessage);
  if (inserted) ++d.nextMessage;
  return it->second;
}

bool showWindow(WindowHandle window, ShowCommand command) {
  auto w = find(window);
  if (!w) return false;
  const bool wasVisible = visibleOf(*w);
  // A display that shows the window learns of its minimised state here: the AppWindow has none.
  auto tellHost = [&](bool minimized) {
    if (!w->isBound) return;
    if (auto ui = w->bound.lock())
      if (auto host = ui->host()) host->windowMinimized(*ui, minimized);
  };
  auto restoreNormal = [&] {
    if (w->minimized) {
      w->minimized = false;
      setRect(*w, w->normal);
      tellHost(false);
    }
  };
  switch (command) {
    case ShowCommand::hide:
      setVisible(*w, false);
      break;
    case ShowCommand::showNormal:
    case ShowCommand::restore:
      restoreNormal();
      setVisible(*w, true);
      activate(window);
      break;
    case ShowCommand::showMinimized:
    case ShowCommand::minimize:
      if (!w->minimized) {
        w->normal = rectOf(*w);
        w->minimized = true;
        tellHost(true);
      }
      setVisible(*w, true);
      break;
    case ShowCommand::showNoActivate:
      restoreNormal();
      setVisible(*w, true);
      break;
    case ShowCommand::showNa:
      setVisible(*w, true);
      break;
    case ShowCommand::show:
      setVisible(*w, true);
      activate(window);
      break;
  }
  if (!w->isBound && visibleOf(*w) != wasVisible)
    if (auto host = nativeWindowHost()) host->windowShown(window, !wasVisible);
  return wasVisible;
}

bool isWindowVisible(WindowHandle window) {
  auto w = find(window);
  return w && visibleOf(*w);
}

bool isIconic(WindowHandle window) {
  auto w = find(window);
  return w && w->minimized;
}

std::optional<Rect> getWindowRect(WindowHandle window) {
  auto w = find(window);
  if (!w) return std::nullopt;
  return rectOf(*w);
}

std::optional<Rect> getNormalRect(WindowHandle window) {
  auto w = find(window);
  if (!w) return std::nullopt;
  return w->minimized ? w->normal : rectOf(*w);
}

bool setWindowPos(WindowHandle window, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                  std::uint32_t flags) {
  return setWindowPos(window, 0, x, y, width, height, flags | swpNoZOrder);
}

bool setWindowPos(WindowHandle window, WindowHandle insertAfter, std::int32_t x, std::int32_t y, std::int32_t width,
                  std::int32_t height, std::uint32_t flags) {
  auto w = find(window);
  if (!w) return failWith(errorInvalidWindowHandle);
  const bool changesZOrder = (flags & swpNoZOrder) == 0;
  const bool namesWindow =
      insertAfter != hwndTop && insertAfter != hwndBottom && insertAfter != hwndTopmost && insertAfter != hwndNoTopmost;
  if (changesZOrder && namesWindow && !find(insertAfter)) return failWith(errorInvalidWindowHandle);
  {
    Desktop& d = desktop();
    std::lock_guard lock(d.mutex);
    if (d.windowPosFailure != 0) return failWith(d.windowPosFailure);
  }
  const Rect before = w->minimized ? w->normal : rectOf(*w);
  if ((flags & swpNoMove) != 0) {
    x = before.left;
    y = before.top;
  }
  if ((flags & swpNoSize) != 0) {
    width = before.width();
    height = before.height();
  }
  if (width < 0 || height < 0) return failWith(win32::invalidParameter);
  const Rect after{x, y, x + width, y + height};
  if (w->minimized) {
    w->normal = after;
  } else {
    setRect(*w, after);
  }
  // A move in the z-order can take windows of the owner tree into or out of the topmost band.
  std::vector<std::pair<WindowHandle, std::uint32_t>> restyled;
  if (changesZOrder) {
    Desktop& d = desktop();
    std::lock_guard lock(d.mutex);
    std::map<WindowHandle, std::uint32_t> styles;
    for (const auto& [handle, other] : d.windows) styles[handle] = other->exStyle;
    moveInZOrderLocked(d, window, insertAfter, (flags & swpNoOwnerZOrder) == 0);
    for (const auto& [handle, other] : d.windows)
      if (!other->isBound && styles[handle] != other->exStyle) restyled.emplace_back(handle, other->exStyle);
  }
  const bool wasVisible = visibleOf(*w);
  if ((flags & swpShowWindow) != 0) setVisible(*w, true);
  if (!w->isBound) {
    if (auto host = nativeWindowHost()) {
      for (const auto& [handle, exStyle] : restyled) host->windowStyleChanged(handle, exStyle);
      if (!w->minimized && after != before) host->windowMoved(window, after);
      if (!wasVisible && visibleOf(*w)) host->windowShown(window, true);
    }
  }
  if ((flags & swpNoActivate) == 0) activate(window);
  sendMessage(window, wmWindowPosChanged, 0, 0);
  if (!w->minimized && (before.width() != width || before.height() != height)) {
    sendMessage(window, wmSize, 0, (static_cast<std::int64_t>(height) << 16) | (width & 0xFFFF));
  }
  if (!w->isBound && !w->minimized && after != before) {
    if (const auto dpi = displayDpiFor(after); dpi && *dpi != w->dpi) {
      const std::uint32_t old = w->dpi == 0 ? defaultDpi : w->dpi;
      w->dpi = *dpi;
      const auto scaled = [&](std::int32_t length) {
        return mulDiv(length, static_cast<std::int32_t>(*dpi), static_cast<std::int32_t>(old));
      };
      Rect suggested{after.left, after.top, after.left + scaled(width), after.top + scaled(height)};
      sendMessage(window, wmDpiChanged, (static_cast<std::uint64_t>(*dpi) << 16) | *dpi,
                  static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(&suggested)));
    }
  }
  return true;
}

std::uint32_t getWindowExStyle(WindowHandle window) {
  auto w = find(window);
  if (!w) return 0;
  Desktop& d = desktop();
  std::lock_guard lock(d.mutex);
  return w->exStyle;
}

bool setWindowExStyle(WindowHandle window, std::uint32_t exStyle) {
  auto w = find(window);
  if (!w) return failWith(errorInvalidWindowHandle);
  Desktop& d = desktop();
  std::unique_lock lock(d.mutex);
  w->exStyle = (exStyle & ~wsExTopmost) | (w->exStyle & wsExTopmost);
  const std::uint32_t now = w->exStyle;
  lock.unlock();
  if (!w->isBound)
    if (auto host = nativeWindowHost()) host->windowStyleChanged(window, now);
  return true;
}

WindowHandle getWindow(WindowHandle window, std::uint32_t command) {
  auto w = find(window);
  if (!w) {
    lastError = errorInvalidWindowHandle;
    return 0;
  }
  if (command == gwOwner) return find(w->owner) ? w->owner : 0;
  const std::vector<WindowHandle> order = liveZOrder();
  if (order.empty()) return 0;
  const auto at = std::find(order.begin(), order.end(), window);
  switch (command) {
    case gwHwndFirst:
      return order.front();
    case gwHwndLast:
      return order.back();
    case gwHwndNext:
      return at == order.end() || at + 1 == order.end() ? 0 : *(at + 1);
    case gwHwndPrev:
      return at == order.end() || at == order.begin() ? 0 : *(at - 1);
    default:
      lastError = win32::invalidParameter;
      return 0;
  }
}

bool enumWindows(const std::function<bool(WindowHandle window)>& callback) {
  std::function<void(WindowHandle)> step;
  {
    Desktop& d = desktop();
    std::lock_guard lock(d.mutex);
    step = d.enumerationStep;
  }
  for (const WindowHandle window : liveZOrder()) {
    if (step) step(window);
    if (!find(window)) continue;
    if (!callback(window)) return false;
  }
  return true;
}

std::optional<std::uint32_t> windowThreadProcessId(WindowHandle window) {
  auto w = find(window);
  if (!w) return std::nullopt;
  return w->processId != 0 ? w->processId : currentProcessId();
}

std::uint32_t getDpiForWindow(WindowHandle window) {
  auto w = find(window);
  return w ? w->dpi : 0;
}

std::int32_t mulDiv(std::int32_t value, std::int32_t numerator, std::int32_t denominator) {
  if (denominator == 0) return -1;
  const std::int64_t product = static_cast<std::int64_t>(value) * numerator;
  const std::int64_t half = (denominator < 0 ? -denominator : denominator) / 2;
  const std::int64_t rounded = ((product < 0) != (denominator < 0)) ? product - half : product + half;
  return static_cast<std::int32_t>(rounded / denominator);
}

bool setForegroundWindow(WindowHandle window) {
  if (!find(window)) return false;
  activate(window);
  if (auto host = nativeWindowHost()) host->windowActivated(window);
  return true;
}

bool watchPointerOverWindow(WindowHandle window, bool on) {
  if (!find(window)) return false;
  const auto host = nativeWindowHost();
  return host && host->watchPointer(window, on);
}

bool watchPointerAnywhere(WindowHandle window, bool on) {
  if (!find(window)) return false;
  const auto host = nativeWindowHost();
  return host && host->watchPointerAnywhere(window, on);
}

WindowHandle getForegroundWindow() {
  WindowHandle handle = 0;
  {
    Desktop& d = desktop();
    std::lock_guard lock(d.mutex);
    handle = d.foreground;
  }
  return find(handle) ? handle : 0;
}

std::optional<MonitorHandle> monitorFromRectOrNull(const Rect& rect) {
  Desktop& d = desktop();
  std::lock_guard lock(d.mutex);
  for (std::size_t i = 0; i < d.monitors.size(); ++i) {
    const Rect& m = d.monitors[i];
    const bool meets = rect.width() <= 0 || rect.height() <= 0
                           ? rect.left >= m.left && rect.left < m.right && rect.top >= m.top && rect.top < m.bottom
                           : rect.left < m.right && rect.right > m.left && rect.top < m.bottom && rect.bottom > m.top;
    if (meets) return static_cast<MonitorHandle>(i + 1);
  }
  return std::nullopt;
}

bool setTimer(WindowHandle window, std::uintptr_t timerId, std::uint32_t milliseconds) {
  auto w = find(window);
  if (!w) return false;
  {
    Desktop& d = desktop();
    std::lock_guard lock(d.mutex);
    if (d.timersFail) return false;
  }
  auto queue = winui::DispatcherQueue::getForCurrentThread();
  if (!queue) return false;
  if (auto it = w->timers.find(timerId); it != w->timers.end()) it->second.stop();
  winui::DispatcherQueueTimer timer = queue.createTimer();
  // Like the system's, a window timer never fires sooner than 10 ms apart.
  timer.setInterval(std::chrono::milliseconds(std::max<std::uint32_t>(milliseconds, 10)));
  timer.setIsRepeating(true);
  timer.tick([window, timerId](const winui::DispatcherQueueTimer&) { sendMessage(window, wmTimer, timerId, 0); });
  timer.start();
  w->timers[timerId] = timer;
  return true;
}

bool killTimer(WindowHandle window, std::uintptr_t timerId) {
  auto w = find(window);
  if (!w) return false;
  auto it = w->timers.find(timerId);
  if (it == w->timers.end()) return false;
  it->second.stop();
  w->timers.erase(it);
  return true;
}

Point getCursorPos() {
  if (auto host = nativeWindowHost())
    if (auto real = host->cursorPos()) return *real;
  Desktop& d = desktop();
  std::lock_guard lock(d.mutex);
  return d.cursor;
}

MenuHandle createPopupMenu() {
  Desktop& d = desktop();
  std::lock_guard lock(d.mutex);
  const MenuHandle menu = d.nextMenu++;
  d.menus[menu];
  return menu;
}

bool appendMenu(MenuHandle menu, std::uint32_t flags, std::uintptr_t commandId, std::u16string_view text) {
  Desktop& d = desktop();
  std::lock_guard lock(d.mutex);
  auto it = d.menus.find(menu);
  if (it == d.menus.end()) return false;
  it->second.push_back({flags, commandId, std::u16string(text)});
  return true;
}

std::uint32_t trackPopupMenu(MenuHandle menu, std::uint32_t flags, std::int32_t x, std::int32_t y, WindowHandle owner) {
  if (!find(owner)) return 0;
  Desktop& d = desktop();
  std::unique_lock lock(d.mutex);
  auto it = d.menus.find(menu);
  if (it == d.menus.end()) return 0;
  d.lastMenu = it->second;
  d.lastMenuOwner = owner;
  std::uint32_t choice = std::exchange(d.nextMenuChoice, 0);
  const std::vector<MenuItemView> items = it->second;
  if (auto host = notificationAreaHost()) {
    lock.unlock();  // the user takes their time; the menu's items are a copy
    choice = host->trackMenu(items, {x, y}, owner);
    lock.lock();
  }
  const bool offered = std::any_of(items.begin(), items.end(), [&](const MenuItemView& item) {
    return (item.flags & mfSeparator) == 0 && item.commandId == choice;
  });
  if (!offered) return 0;
  return (flags & tpmReturnCmd) != 0 ? choice : 1;
}

bool destroyMenu(MenuHandle menu) {
  Desktop& d = desktop();
  std::lock_guard lock(d.mutex);
  return d.menus.erase(menu) != 0;
}

IconHandle loadIconResource(std::uint32_t resourceId, std::int32_t width, std::int32_t height) {
  Desktop& d = desktop();
  std::lock_guard lock(d.mutex);
  if (!d.iconAvailable || resourceId != productIconResource || width <= 0 || height <= 0) return 0;
  return d.nextIcon++;
}

std::int32_t getSystemMetrics(std::int32_t index) {
  switch (index) {
    case smCxIcon:
    case smCyIcon:
      return 32;
    case smCxSmIcon:
    case smCySmIcon:
      return 16;
    default:
      return 0;
  }
}

bool shellNotifyIcon(NotifyIconMessage message, const NotifyIconData& data) {
  if (!find(data.window)) return false;
  Desktop& d = desktop();
  std::lock_guard lock(d.mutex);
  if (d.trayFails || data.tip.size() >= notifyTipUnits) return false;
  auto it = std::find_if(d.tray.begin(), d.tray.end(),
                         [&](const TrayIconView& icon) { return icon.window == data.window && icon.id == data.id; });
  if (message == NotifyIconMessage::add ? it != d.tray.end() : it == d.tray.end()) return false;
  if (auto host = notificationAreaHost()) {
    if (!host->notifyIcon(message, data) && message == NotifyIconMessage::add) return false;
  }
  switch (message) {
    case NotifyIconMessage::add:
      if (it != d.tray.end()) return false;
      d.tray.push_back({data.window, data.id, data.callbackMessage, data.icon, data.tip, data.size});
      return true;
    case NotifyIconMessage::modify:
      if (it == d.tray.end()) return false;
      *it = {data.window, data.id, data.callbackMessage, data.icon, data.tip, data.size};
      return true;
    case NotifyIconMessage::remove:
      if (it == d.tray.end()) return false;
      d.tray.erase(it);
      return true;
  }
  return false;
}

namespace {
std::mutex areaHostMutex;
std::shared_ptr<NotificationAreaHost> areaHost;
}  // namespace

void setNotificationAreaHost(std::shared_ptr<NotificationAreaHost> host) {
  std::lock_guard lock(areaHostMutex);
  areaHost = std::move(host);
}

std::shared_ptr<NotificationAreaHost> notificationAreaHost() {
  std::lock_guard lock(areaHostMutex);
  return areaHost;
}

// Test control.

NativeWindowsTestControl::NativeWindowsTestControl() {
  Desktop& d = desktop();
  std::lock_guard lock(d.mutex);
  d.tray.clear();
}

NativeWindowsTestControl::~NativeWindowsTestControl() {
  Desktop& d = desktop();
  std::lock_guard lock(d.mutex);
  d.monitors = defaultMonitors;
  d.newWindowDpi = defaultDpi;
  d.cursor = {};
  d.nextMenuChoice = 0;
  d.lastMenu.clear();
  d.lastMenuOwner = 0;
  d.trayFails = false;
  d.iconAvailable = true;
  d.timersFail = false;
  d.windowPosFailure = 0;
  d.windowCreationFailure = 0;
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

void NativeWindowsTestControl::setCursor(Point point) {
  Desktop& d = desktop();
  std::lock_guard lock(d.mutex);
  d.cursor = point;
}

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
  if (!find(window)) return;
  {
    Desktop& d = desktop();
    std::lock_guard lock(d.mutex);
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
  std::size_t posted = 0;
  for (const WindowHandle window : windows) {
    if (postMessage(window, message, wParam, lParam)) ++posted;
  }
  return posted;
}

}  // namespace murmurquill::platform::winmsg
