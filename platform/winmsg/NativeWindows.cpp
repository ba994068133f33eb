/*
 * Keeps an in-process desktop of window records and runs the window calls against it: creation,
 * destruction, messages, activation, timers and pointer watching. The desktop holds the records as
 * shared pointers under its mutex, and they are usually looked up through `find`, which also
 * clears away bound windows whose winui::Window has closed. A posted message travels through the
 * window's queue to `sendMessage`, then down the subclass chain to the default procedure. Messages
 * and host reports go out with the mutex released, because their handlers may call back into this
 * layer.
 */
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
#include "platform/winmsg/NativeWindowsState.h"

namespace murmurquill::platform::winmsg {
namespace {

// One value per thread, so a failure on one thread does not show on another. Calls that succeed
// leave the earlier value in place.
thread_local win32Error lastError = 0;

}  // namespace

// The constant false result lets a failing bool function record its error and return in one
// statement.
bool failWith(win32Error error) {
  lastError = error;
  return false;
}

namespace {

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

// Drops the desktop's reference to the record, so a caller that still needs the window's state
// must hold its own shared pointer first. Call with the desktop's mutex held.
void forgetLocked(Desktop& d, WindowHandle handle) {
  d.windows.erase(handle);
  std::erase(d.zOrder, handle);
  if (d.foreground == handle) d.foreground = 0;
}

// Takes a window down after the windows it owns, deepest first. The list of owned windows is
// copied under the mutex and the mutex released, because each recursive call locks it again.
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
    // Looked up afresh because the mutex was free while the owned windows went; if the window
    // vanished in that time, there is nothing left to do.
    auto it = d.windows.find(handle);
    if (it == d.windows.end()) return;
    w = it->second;
    forgetLocked(d, handle);
    std::erase_if(d.tray, [&](const TrayIconView& icon) { return icon.window == handle; });
  }
  releaseTimers(*w);
  // A bound window is closed through its winui::Window, if that still exists; only a window
  // without one is reported to the host as destroyed.
  if (w->isBound) {
    if (auto ui = w->bound.lock()) ui->close();
  } else if (auto host = nativeWindowHost()) {
    host->windowDestroyed(handle);
  }
}

// The end of every subclass chain, reached when each procedure before it passes the message on.
// wmSetIcon stores the new icon under the kind given in `wParam` and returns the one it replaces,
// or 0 if there was none.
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

// `index` counts the procedures still to run, and the newest runs first. With A installed before
// B, index 2 runs B, its `next` runs A at index 1, and A's `next` reaches the default procedure at
// 0. A procedure that does not call `next` ends the message there. `next` refers to this call's
// arguments, so it must not be kept after the procedure returns.
std::intptr_t callChain(WindowHandle handle, const std::vector<SubclassProcedure>& chain, std::size_t index,
                        std::uint32_t message, std::uint64_t wParam, std::int64_t lParam) {
  if (index == 0) return defaultProcedure(handle, message, wParam, lParam);
  NextProcedure next = [&, index](std::uint32_t m, std::uint64_t w, std::int64_t l) {
    return callChain(handle, chain, index - 1, m, w, l);
  };
  return chain[index - 1](handle, message, wParam, lParam, next);
}

// Checks the owner under the same lock that adds the window, so an owner destroyed since the
// caller's own check is still caught. Returns 0 and sets the last error in that case.
WindowHandle insert(std::shared_ptr<NativeWindow> w) {
  Desktop& d = desktop();
  std::lock_guard lock(d.mutex);
  if (w->owner != 0 && d.windows.count(w->owner) == 0) {
    lastError = errorInvalidWindowHandle;
    return 0;
  }
  w->handle = d.nextHandle++;
  w->dpi = d.newWindowDpi;
  // A window owned by a topmost window becomes topmost too, so the stored extended style can
  // differ from the one asked for. This must precede the z-order insertion, which places the
  // window within its band.
  if (topmostLocked(d, w->owner)) w->exStyle |= wsExTopmost;
  d.windows.emplace(w->handle, w);
  insertAtTopOfBandLocked(d, w->handle);
  return w->handle;
}

}  // namespace

Desktop& desktop() {
  static Desktop d;
  return d;
}

// Looks a window up and, when it is bound to a winui::Window that has closed or gone, removes it
// and destroys the windows it owned. Even a plain query can therefore destroy windows, so call it
// without the desktop's mutex held. The returned pointer keeps the record alive, though not its
// place on the desktop.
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

// Moves the foreground from one window to another. Going from A to B, both unbound, posts
// wmActivate 0 to A with B in `lParam`, then wmActivate 1 to B with A in `lParam`; bound windows
// get an activation state instead. Activating the current foreground window again posts nothing
// but can still raise it.
void activate(WindowHandle handle, bool raise) {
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
    // Only a deactivated window changes state, so one that is already active keeps the kind of
    // activation it has.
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
  // Without a host or screens the result is empty and the caller leaves the window's DPI as it
  // was.
  if (!host || host->screens().empty()) return std::nullopt;
  const auto dpi = getDpiForMonitor(monitorFromRect(rect, MonitorFallback::nearest));
  if (!dpi || *dpi == 0) return std::nullopt;
  return dpi;
}

namespace {

// The two maps mirror each other: each window has at most one display id and each id at most one
// window. Both change under the one mutex.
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

// Pairs a window with a display id, replacing what either had before; an id of 0 only removes the
// window's pairing.
void setDisplayWindowId(WindowHandle window, std::uint64_t displayId) {
  if (window == 0) return;
  DisplayIds& ids = displayIds();
  std::lock_guard lock(ids.mutex);
  if (auto it = ids.byWindow.find(window); it != ids.byWindow.end()) {
    ids.byDisplayId.erase(it->second);
    ids.byWindow.erase(it);
  }
  if (displayId == 0) return;
  // An id that moves to another window must leave its former one. With window 1 paired to 50,
  // pairing window 2 with 50 erases window 1's entry, and the assignments below point 50 at window
  // 2.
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

// Gives a winui::Window a handle on first request and returns the same one afterwards; a closed
// window gets 0. The window must be owned by a shared_ptr for `shared_from_this` to work. Its
// messages will run on the queue of the thread that makes this first request.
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

// Returns 0 with the last error set when the class is unknown, a creation failure is scripted or
// the owner is gone. Posted messages will run on the creating thread's queue.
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
    // Has to follow `insert`, which writes the desktop's default DPI. A window made at {2000, 100,
    // 2400, 400} on a 144 DPI screen ends up with 144.
    if (displayDpi) w->dpi = *displayDpi;
    if (auto host = nativeWindowHost()) {
      // The extended style is read back instead of passed on from the argument, since `insert` may
      // have added the topmost bit from the owner.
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
  // Empty both for a window that is gone and for one whose alpha was never set.
  return w ? w->alpha : std::nullopt;
}

// A known id has its procedure replaced where it stands in the chain; a new id goes to the end of
// the list and so sees messages before the others.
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
  // The chain is copied because a procedure may add or remove subclasses, or destroy the window,
  // while the message runs. Such changes take effect from the next message.
  std::vector<SubclassProcedure> chain;
  chain.reserve(w->subclasses.size());
  for (const auto& entry : w->subclasses) chain.push_back(entry.second);
  return callChain(window, chain, chain.size(), message, wParam, lParam);
}

bool postMessage(WindowHandle window, std::uint32_t message, std::uint64_t wParam, std::int64_t lParam) {
  auto w = find(window);
  if (!w || !w->queue) return false;
  // The task carries the handle, not the record, so a message still queued when its window is
  // destroyed finds no window and does nothing. A true result means queued, not handled.
  return w->queue.tryEnqueue([window, message, wParam, lParam] { sendMessage(window, message, wParam, lParam); });
}

std::uint32_t registerWindowMessage(std::u16string_view name) {
  if (name.empty()) return 0;
  Desktop& d = desktop();
  std::lock_guard lock(d.mutex);
  // `emplace` leaves an existing entry alone, so a repeated name gets its first number back and
  // the counter advances only for new names.
  auto [it, inserted] = d.messages.emplace(std::u16string(name), d.nextMessage);
  if (inserted) ++d.nextMessage;
  return it->second;
}

WindowHandle getWindow(WindowHandle window, std::uint32_t command) {
  auto w = find(window);
  if (!w) {
    lastError = errorInvalidWindowHandle;
    return 0;
  }
  // An owner that has closed meanwhile reads as no owner, and the last error is left alone.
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

// Walks a snapshot of the z-order, so the callback may create or destroy windows. The scripted
// step runs before each window is checked, which lets it close the very window about to be
// visited; that window is then skipped. Returns false only when the callback stops the walk.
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
  // A stored process id of 0 stands for the current process.
  return w->processId != 0 ? w->processId : currentProcessId();
}

std::uint32_t getDpiForWindow(WindowHandle window) {
  auto w = find(window);
  return w ? w->dpi : 0;
}

std::int32_t mulDiv(std::int32_t value, std::int32_t numerator, std::int32_t denominator) {
  if (denominator == 0) return -1;
  // The product is formed in 64 bits so that it cannot overflow. For a positive denominator,
  // adding or subtracting half of it before the truncating division rounds to nearest, halves away
  // from zero: 5 * 1 / 2 gives (5 + 1) / 2 = 3, and -5 gives -3.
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

namespace {

// The right and bottom edges lie outside: {10, 20, 110, 70} contains (109, 69) but not (110, 70),
// so rectangles side by side share no point.
bool rectContains(const Rect& rect, Point point) {
  return point.x >= rect.left && point.x < rect.right && point.y >= rect.top && point.y < rect.bottom;
}

// Without a display the cursor moves only when it is scripted, so the layer itself can tell a
// watching window, and the window's thread sleeps while nothing moves it. With a host the watch
// is the host's; the layer's own ends, since the host's answer decides whether the caller polls.
bool watchScriptedPointer(WindowHandle window, bool on, bool anywhere) {
  auto w = find(window);
  if (!w) return false;
  const auto host = nativeWindowHost();
  const auto rect = getWindowRect(window);
  {
    Desktop& d = desktop();
    std::lock_guard lock(d.mutex);
    (anywhere ? w->watchesAnywhere : w->watchesPointer) = on && !host;
    // Records where the pointer starts, so that a first move out of the window is noticed as
    // leaving it.
    if (!anywhere) w->pointerOver = w->watchesPointer && rect && rectContains(*rect, d.cursor);
  }
  if (!host) return true;
  return anywhere ? host->watchPointerAnywhere(window, on) : host->watchPointer(window, on);
}

}  // namespace

// Collects the watching windows under the mutex, then handles each with it released; the shared
// pointers keep the records valid if a window is destroyed meanwhile.
void moveScriptedCursor(Point point) {
  std::vector<std::shared_ptr<NativeWindow>> watching;
  {
    Desktop& d = desktop();
    std::lock_guard lock(d.mutex);
    if (d.cursor == point) return;  // a cursor that stays put has not moved
    d.cursor = point;
    for (const auto& [handle, w] : d.windows) {
      if (w->watchesPointer || w->watchesAnywhere) watching.push_back(w);
    }
  }
  for (const auto& w : watching) {
    // Read outside the mutex: a bound window's rectangle is its winui::Window's.
    const auto rect = getWindowRect(w->handle);
    const bool over = rect && rectContains(*rect, point);
    {
      Desktop& d = desktop();
      std::lock_guard lock(d.mutex);
      // Leaving counts as well as being over. For a window at {0, 0, 10, 10}, a move from (5, 5)
      // to (20, 5) is told because `pointerOver` is still true; the next move to (30, 5) is not.
      // `pointerOver` must therefore be updated after this test.
      const bool notify = w->watchesAnywhere || (w->watchesPointer && (over || w->pointerOver));
      if (w->watchesPointer) w->pointerOver = over;
      // One notice waits at a time: the window reads the cursor when it comes.
      if (!notify || w->pointerNoticeWaiting) continue;
      w->pointerNoticeWaiting = true;
    }
    const std::weak_ptr<NativeWindow> weak = w;
    const bool queued = w->queue && w->queue.tryEnqueue([weak] {
      const auto target = weak.lock();
      if (!target) return;
      {
        Desktop& d = desktop();
        std::lock_guard lock(d.mutex);
        // Cleared before the message is sent, so a move made while the window handles it queues
        // another notice.
        target->pointerNoticeWaiting = false;
      }
      sendMessage(target->handle, wmPointerMovedOverWindow, 0, 0);
    });
    if (!queued) {
      Desktop& d = desktop();
      std::lock_guard lock(d.mutex);
      // A notice that could not be queued will never clear its own flag; left set, it would
      // silence all later moves.
      w->pointerNoticeWaiting = false;
    }
  }
}

bool watchPointerOverWindow(WindowHandle window, bool on) { return watchScriptedPointer(window, on, false); }

bool watchPointerAnywhere(WindowHandle window, bool on) { return watchScriptedPointer(window, on, true); }

WindowHandle getForegroundWindow() {
  WindowHandle handle = 0;
  {
    Desktop& d = desktop();
    std::lock_guard lock(d.mutex);
    handle = d.foreground;
  }
  // Checked outside the mutex because `find` locks it; a bound window that has closed is reported
  // as no foreground window.
  return find(handle) ? handle : 0;
}

// Returns the first monitor in list order that the rectangle meets, its handle being the position
// plus one. A rectangle without area counts as its top-left point, and one that merely touches a
// monitor's edge does not meet it.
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

// The timer runs on the calling thread's queue, which need not be the window's own, and fails if
// that thread has none. Setting an id already in use stops the old timer and puts the new one in
// its place.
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
  // The host is asked before the mutex is taken; the scripted position answers when there is no
  // host or it sees no pointer.
  if (auto host = nativeWindowHost())
    if (auto real = host->cursorPos()) return *real;
  Desktop& d = desktop();
  std::lock_guard lock(d.mutex);
  return d.cursor;
}

}  // namespace murmurquill::platform::winmsg
