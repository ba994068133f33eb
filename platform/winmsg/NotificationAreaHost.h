#pragma once
// Where tray icons and popup menus go when a real desktop shows them (none by default: the
// notification area and menus stay the state tests script, NativeWindowsTestControl.h).
//
// 1. `shellNotifyIcon` checks its arguments and keeps its own list as ever, then hands the
//    change to the host; a host that refuses an added icon makes the call fail.
// 2. `trackPopupMenu` hands the menu's items to the host, which shows them at the point and
//    returns the command chosen (0: dismissed); it is called on the owner's thread and returns
//    once the user chose, keeping that thread's queue running meanwhile, as the platform's modal
//    menu loop does.
// 3. The host reports clicks on an icon to its window as the callback message (wParam the icon's
//    id, lParam the mouse message), on the window's thread.
// 4. An added icon need not be shown: a desktop without a notification area keeps it unseen, and
//    the add still succeeds, so that the application starts. `shellNotifyIconShown` tells whether
//    it is on screen now (with no host: whether it is in the scripted list), so that the owner of
//    a window whose only way back is the icon keeps another one.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/winmsg/NativeWindows.h"
#include "platform/winmsg/NativeWindowsTestControl.h"

namespace murmurquill::platform::winmsg {

class NotificationAreaHost {
 public:
  virtual ~NotificationAreaHost() = default;
  virtual bool notifyIcon(NotifyIconMessage message, const NotifyIconData& data) = 0;
  // Whether the desktop shows the added icon now (see 4).
  virtual bool iconShown(WindowHandle window, std::uint32_t id) const = 0;
  virtual std::uint32_t trackMenu(const std::vector<MenuItemView>& items, Point at, WindowHandle owner) = 0;
};

// Any thread.
bool shellNotifyIconShown(WindowHandle window, std::uint32_t id);
void setNotificationAreaHost(std::shared_ptr<NotificationAreaHost> host);
std::shared_ptr<NotificationAreaHost> notificationAreaHost();

}  // namespace murmurquill::platform::winmsg
