#include "platform/winmsg/NativeWindowsState.h"

#include "platform/winmsg/NotificationAreaHost.h"

namespace murmurquill::platform::winmsg {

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

bool shellNotifyIconShown(WindowHandle window, std::uint32_t id) {
  {
    Desktop& d = desktop();
    std::lock_guard lock(d.mutex);
    const bool added = std::any_of(d.tray.begin(), d.tray.end(),
                                   [&](const TrayIconView& icon) { return icon.window == window && icon.id == id; });
    if (!added) return false;
  }
  const auto host = notificationAreaHost();
  return !host || host->iconShown(window, id);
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

}  // namespace murmurquill::platform::winmsg
