#pragma once
// Tray icons and popup menus on a real desktop (winmsg/NotificationAreaHost.h).
//
// 1. An added icon is published on the session bus as a StatusNotifierItem (the object
//    "/StatusNotifierItem" under the name "org.kde.StatusNotifierItem-<pid>-<n>", its Title the
//    icon's tip, its IconName "audio-input-microphone") and registered with the desktop's
//    org.kde.StatusNotifierWatcher. The host's Activate reaches the icon's window as its callback
//    message with WM_LBUTTONUP, ContextMenu with WM_CONTEXTMENU, on the window's thread. With no
//    watcher on the bus, an XEmbed system tray owning the screen's _NET_SYSTEM_TRAY_S<n>
//    selection is asked to dock a 24-pixel window of ours showing the packaged icon (a left click on it is Activate, a
//    right click ContextMenu); with neither the icon is kept but not shown: a desktop without a notification area must
//    not stop the application from starting. Only the first icon is shown. A tray that starts
//    later, restarts or takes the selection over (its MANAGER message on the root window), or
//    the end of the tray in use (its window destroyed), docks the icon anew in whichever tray
//    then owns the selection.
// 2. A popup menu is an override-redirect window at the point (kept on the screen) on a
//    connection of its own, drawn with Cairo and Pango at the screen's scale, holding the pointer
//    and keyboard grabs while open: a click on an item chooses it, a click outside, Escape or a
//    lost grab dismisses it, Up/Down and Enter choose by keyboard. The call returns the choice
//    once the menu closed; meanwhile the calling thread's dispatcher queue runs modally (its work,
//    timers and drawing go on, as under the platform's menu loop) while the menu runs on a thread
//    of its own. A menu asked for while one is open is dismissed at once; a queue that shuts down
//    or is told to exit dismisses the open menu. The window is named "MurmurQuill menu".
// 3. Neither the bus nor the display connection of the tray holds a thread: the process's
//    descriptor watch (process/DescriptorWatch.h) reads each when its socket has something, and
//    a call that used either on another thread hands out what came along before it returns.

#include <chrono>
#include <memory>

#include "platform/winmsg/NotificationAreaHost.h"

namespace murmurquill::platform::xdisplay {

class X11NotificationArea : public winmsg::NotificationAreaHost {
 public:
  // Nothing when neither the session bus nor the display answers.
  static std::shared_ptr<X11NotificationArea> connect();
  ~X11NotificationArea() override;

  bool notifyIcon(winmsg::NotifyIconMessage message, const winmsg::NotifyIconData& data) override;
  // Registered with the desktop's watcher, or docked in an XEmbed tray.
  bool iconShown(winmsg::WindowHandle window, std::uint32_t id) const override;
  std::uint32_t trackMenu(const std::vector<winmsg::MenuItemView>& items, winmsg::Point at,
                          winmsg::WindowHandle owner) override;

  // The bus name of the shown icon, or empty.
  std::string itemName() const;
  // The icon's window in the XEmbed system tray, or 0.
  std::uint32_t dockedWindow() const;

  struct State;
  explicit X11NotificationArea(std::unique_ptr<State> state);

 private:
  std::unique_ptr<State> state_;
};

// Item heights and paddings of a popup menu at scale 1, for whoever must point at an item.
struct MenuMetrics {
  static constexpr int padding = 4;
  static constexpr int itemHeight = 32;
  static constexpr int separatorHeight = 9;
  static constexpr int minimumWidth = 160;
  // How long an open menu keeps asking for the pointer and keyboard another client holds.
  static constexpr int grabAttempts = 50;
  static constexpr std::chrono::milliseconds grabRetryDelay{10};
};

}  // namespace murmurquill::platform::xdisplay
