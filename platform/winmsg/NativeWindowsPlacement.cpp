#include "platform/winmsg/NativeWindowsState.h"

#include "platform/winmsg/NativeWindowHost.h"
#include "platform/winui/WindowHost.h"

namespace murmurquill::platform::winmsg {
namespace {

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
}  // namespace

bool showWindow(WindowHandle window, ShowCommand command) {
  auto w = find(window);
  if (!w) return false;
  const bool wasVisible = visibleOf(*w);
  // A display that shows the window learns of its minimised state here: the AppWindow has none.
  // So does the window itself, for the pages that hold less while it is put away.
  auto tellHost = [&](bool minimized) {
    if (!w->isBound) return;
    if (auto ui = w->bound.lock()) {
      ui->setMinimized(minimized);
      if (auto host = ui->host()) host->windowMinimized(*ui, minimized);
    }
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
        // A minimised window is not the one the user works in, whether or not the display tells
        // it the focus's loss: a compositor with no minimised state keeps it on the screen and
        // focused, and a page that still thought its window active would keep its refreshes and
        // animations going for nobody.
        if (w->isBound)
          if (auto ui = w->bound.lock()) ui->setActivationState(winui::WindowActivationState::Deactivated);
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

}  // namespace murmurquill::platform::winmsg
