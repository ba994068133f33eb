#pragma once
// Internal to the native windows: the desktop their files share.

#include "platform/winmsg/NativeWindows.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/winmsg/NativeWindowsTestControl.h"
#include "platform/winui/DispatcherQueue.h"
#include "platform/winui/Window.h"

namespace murmurquill::platform::winmsg {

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
  // The layer's own watch of the scripted cursor (see watchPointerOverWindow), with the desktop's
  // mutex held: over the window, anywhere, whether the cursor was over the window at the last
  // look, and whether a notice is on the window's queue.
  bool watchesPointer = false;
  bool watchesAnywhere = false;
  bool pointerOver = false;
  bool pointerNoticeWaiting = false;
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

Desktop& desktop();
// The live window, or null. A bound window whose winui::Window closed is destroyed here, with the
// windows it owns.
std::shared_ptr<NativeWindow> find(WindowHandle handle);
// The window takes the foreground and, unless told otherwise, the top of its band.
void activate(WindowHandle handle, bool raise = true);
// Sets the calling thread's last error and answers false.
bool failWith(win32Error error);
std::optional<std::uint32_t> displayDpiFor(const Rect& rect);
// The scripted cursor goes to `point`; the windows the layer watches hear of it. Call without the
// desktop's mutex held.
void moveScriptedCursor(Point point);

// Z-order, with the desktop's mutex held.
bool topmostLocked(const Desktop& d, WindowHandle handle);
void insertAtTopOfBandLocked(Desktop& d, WindowHandle handle);
void moveInZOrderLocked(Desktop& d, WindowHandle handle, WindowHandle insertAfter, bool withOwners);
// Every top-level window from the top down, windows closed meanwhile left out.
std::vector<WindowHandle> liveZOrder();

}  // namespace murmurquill::platform::winmsg
