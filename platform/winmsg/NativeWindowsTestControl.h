#pragma once
// What tests script of the desktop the native windows live on: monitors, DPI, the cursor, the
// user's menu choice, clicks on tray icons, a restart of the notification area, the program's
// icon resource and failures of timers and of the notification area. Also lets tests read what
// the code did: icons in the notification area, the last menu, window icons.
//
// One instance at a time; it empties the notification area when made and restores the defaults
// (and an empty notification area) when destroyed. Call on the UI thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/winmsg/NativeWindows.h"

namespace murmurquill::platform::winmsg {

struct TrayIconView {
  WindowHandle window = 0;
  std::uint32_t id = 0;
  std::uint32_t callbackMessage = 0;
  IconHandle icon = 0;
  std::u16string tip;
  std::uint32_t size = 0;
};

struct MenuItemView {
  std::uint32_t flags = 0;
  std::uintptr_t commandId = 0;
  std::u16string text;
};

class NativeWindowsTestControl {
 public:
  NativeWindowsTestControl();
  ~NativeWindowsTestControl();
  NativeWindowsTestControl(const NativeWindowsTestControl&) = delete;
  NativeWindowsTestControl& operator=(const NativeWindowsTestControl&) = delete;

  void setMonitors(std::vector<Rect> monitors);
  void setDpi(WindowHandle window, std::uint32_t dpi);
  // The DPI of windows made from now on (a window takes its monitor's on creation).
  void setNewWindowDpi(std::uint32_t dpi);
  // The cursor moves there (to 0,0 again when the control goes): windows that watch the pointer
  // hear of it as watchPointerOverWindow says.
  void setCursor(Point point);
  // The command the user picks in the next tracked menu (0 dismisses it).
  void chooseNextMenuCommand(std::uint32_t commandId);
  // The items of the last menu tracked, and the owner it was tracked for.
  std::vector<MenuItemView> lastTrackedMenu() const;
  WindowHandle lastMenuOwner() const;
  std::size_t openMenus() const;

  std::vector<TrayIconView> trayIcons() const;
  // The user clicks icon `id` of `window`: its callback message with lParam = `mouseMessage`.
  // False when there is no such icon.
  bool clickTrayIcon(WindowHandle window, std::uint32_t id, std::uint32_t mouseMessage);
  // The shell restarts: every icon is gone, then each live window gets "TaskbarCreated".
  void restartNotificationArea();
  void failNotificationArea(bool fail);

  void setIconResourceAvailable(bool available);
  std::optional<IconHandle> windowIcon(WindowHandle window, std::uint64_t which) const;

  // The window is reported as belonging to process `processId` (as a window another program
  // created would be).
  void setWindowProcess(WindowHandle window, std::uint32_t processId);

  // Every top-level window from the top of the z-order down.
  std::vector<WindowHandle> zOrder() const;
  // The shell puts `window` above every other one, the topmost band included, without making it
  // topmost, and gives it the foreground: as a window of another program brought to the front
  // can come to cover topmost windows. It keeps that place until the z-order changes again.
  void liftAboveEveryWindow(WindowHandle window);
  // Called before enumWindows reports each window, so a test can change the desktop while a
  // program walks it (empty: nothing).
  void onEnumeration(std::function<void(WindowHandle window)> step);
  // setWindowPos fails with `error` from now on (0: it works again).
  void failWindowPositions(win32Error error);
  // createWindow fails with `error` from now on, whatever the class (0: it works again).
  void failWindowCreation(win32Error error);

  void failTimers(bool fail);
  bool isTimerArmed(WindowHandle window, std::uintptr_t timerId) const;
  // The user minimises the window (as its minimise button would).
  void minimize(WindowHandle window);
  // The system broadcasts `message` (WM_TIMECHANGE, WM_POWERBROADCAST, ...) to every top-level
  // window: posted to each on its thread's queue. Returns how many windows it was posted to.
  std::size_t broadcast(std::uint32_t message, std::uint64_t wParam, std::int64_t lParam);
};

}  // namespace murmurquill::platform::winmsg
