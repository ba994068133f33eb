#pragma once
// The native side of top-level windows, as the shell's tray and window keeper use it: the window
// procedure with subclasses, show states, rectangles, DPI, monitors, the foreground window,
// window timers and posted messages; the notification area (tray icons), popup menus and icons
// by resource id.
//
// Contract:
//  1. A window belongs to the thread that created it; every call here is made on that thread
//     (the UI thread). Handles are never reused within a process; a destroyed window's handle
//     makes every call fail (false, 0 or nullopt).
//  2. A window made for a winui::Window (`windowHandleOf`) is that window's outer window: its
//     visibility, position and size are the AppWindow's, and default processing of WM_CLOSE
//     closes the winui::Window, which destroys the native window. Other windows (`createWindow`)
//     keep their own state.
//  3. `sendMessage` runs the newest subclass first; each subclass reaches the next one, and
//     finally the default procedure, through the `next` it is given. `postMessage` delivers the
//     same way later, from the thread's dispatcher queue.
//  4. Timers tick on the thread's dispatcher queue (so on its test clock when it runs on manual
//     time): each tick delivers WM_TIMER with the timer id. Setting an armed id again restarts it.
//  5. Moving or resizing a window delivers WM_WINDOWPOSCHANGED, and WM_SIZE when the size changed.
//  6. The notification area keeps the icons added to it; when it restarts (see the test control)
//     its icons are gone and every window of the thread receives the "TaskbarCreated" message.
//  7. Top-level windows stand in one z-order, the topmost band (WS_EX_TOPMOST) above the normal
//     one. A new window goes to the top of its band; activating a window (an activating show,
//     setForegroundWindow, setWindowPos without swpNoActivate) brings it to the top of its band,
//     while non-activating shows keep its place. A window owned by a topmost window is created
//     topmost. Moving a window in the z-order takes its owner tree along (the root owner and
//     every window it owns, the moved window and what it owns on top of that group), unless
//     swpNoOwnerZOrder is given, when the window moves alone. WS_EX_TOPMOST follows the band:
//     only setWindowPos changes it, never setWindowExStyle. Destroying a window destroys the
//     windows it owns first.
//  8. Calls that fail leave the reason in the thread's `getLastError()`.
//  9. When the foreground moves from one window of ours that is not a bound UI window to another
//     window, the first is posted WM_ACTIVATE with WA_INACTIVE (lParam the new foreground) and a
//     new foreground of that kind WM_ACTIVATE with WA_ACTIVE (lParam the previous one).
//
// On this desktop there is no screen: monitors, DPI, the cursor position, the user's menu choice
// and the notification area are state that tests script (NativeWindowsTestControl.h); without a
// script there is one 1920 × 1080 monitor at 96 DPI, the cursor is at 0,0 and every menu is
// dismissed. Windows watching the pointer (watchPointerOverWindow) hear of the scripted cursor's
// moves.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/Errors.h"

namespace murmurquill::platform::winui {
class Window;
}

namespace murmurquill::platform::winmsg {

using WindowHandle = std::uint64_t;  // 0: no window
using MenuHandle = std::uint64_t;
using IconHandle = std::uint64_t;
using MonitorHandle = std::uint64_t;

inline constexpr std::uint32_t wmNull = 0x0000;
inline constexpr std::uint32_t wmSize = 0x0005;
inline constexpr std::uint32_t wmActivate = 0x0006;  // LOWORD(wParam): WA_INACTIVE 0, WA_ACTIVE 1
inline constexpr std::uint32_t wmClose = 0x0010;
inline constexpr std::uint32_t wmTimeChange = 0x001E;
inline constexpr std::uint32_t wmQueryEndSession = 0x0011;
inline constexpr std::uint32_t wmEndSession = 0x0016;
inline constexpr std::uint32_t wmGetMinMaxInfo = 0x0024;
inline constexpr std::uint32_t wmWindowPosChanged = 0x0047;
inline constexpr std::uint32_t wmContextMenu = 0x007B;
inline constexpr std::uint32_t wmSetIcon = 0x0080;
inline constexpr std::uint32_t wmTimer = 0x0113;
inline constexpr std::uint32_t wmMouseMove = 0x0200;
inline constexpr std::uint32_t wmLButtonUp = 0x0202;
inline constexpr std::uint32_t wmLButtonDblClk = 0x0203;
inline constexpr std::uint32_t wmRButtonUp = 0x0205;
inline constexpr std::uint32_t wmPowerBroadcast = 0x0218;
// HIWORD and LOWORD of wParam: the new DPI; lParam: a pointer to the suggested Rect.
inline constexpr std::uint32_t wmDpiChanged = 0x02E0;

inline constexpr std::uint64_t pbtApmResumeSuspend = 7;
inline constexpr std::uint64_t pbtApmResumeAutomatic = 18;

inline constexpr std::uint64_t iconSmall = 0;
inline constexpr std::uint64_t iconBig = 1;

struct Point {
  std::int32_t x = 0, y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Rect {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  std::int32_t width() const noexcept { return right - left; }
  std::int32_t height() const noexcept { return bottom - top; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// What WM_GETMINMAXINFO's lParam points to.
struct MinMaxInfo {
  Point maxSize;
  Point maxPosition;
  Point minTrackSize;
  Point maxTrackSize;
};

using NextProcedure = std::function<std::intptr_t(std::uint32_t message, std::uint64_t wParam, std::int64_t lParam)>;
using SubclassProcedure = std::function<std::intptr_t(WindowHandle window, std::uint32_t message, std::uint64_t wParam,
                                                      std::int64_t lParam, const NextProcedure& next)>;

// The outer window of `window`, made on first use; the same handle for the window's life.
WindowHandle windowHandleOf(winui::Window& window);

// On a real display the server knows a shown window by an id of its own (an X window). The
// display's window host records it while the window has one, so that whatever reads the display
// (the foreground window, a window's visibility) names the application's own windows by the
// handles the rest of the process uses. Any thread; 0 when there is none.
void setDisplayWindowId(WindowHandle window, std::uint64_t displayId);
std::uint64_t displayWindowId(WindowHandle window);
WindowHandle windowOfDisplayId(std::uint64_t displayId);

inline constexpr std::uint32_t wsPopup = 0x80000000u;
inline constexpr std::uint32_t wsExLayered = 0x00080000u;
inline constexpr std::uint32_t wsExToolWindow = 0x00000080u;
inline constexpr std::uint32_t wsExNoActivate = 0x08000000u;
inline constexpr std::uint32_t wsExTopmost = 0x00000008u;
inline constexpr std::uint32_t wsExTransparent = 0x00000020u;
inline constexpr std::uint32_t wsExNoRedirectionBitmap = 0x00200000u;

// ERROR_INVALID_WINDOW_HANDLE, ERROR_CANNOT_FIND_WND_CLASS.
inline constexpr win32Error errorInvalidWindowHandle = 1400;
inline constexpr win32Error errorCannotFindWindowClass = 1407;
// The error the thread's last failing call here left (GetLastError).
win32Error getLastError();

// A window of a class registered with registerWindowClass (Window.h), owned by `owner` when that
// is not 0; 0 when the class is unknown (errorCannotFindWindowClass) or the owner is no window
// (errorInvalidWindowHandle).
WindowHandle createWindow(std::u16string_view className, std::u16string_view title, std::uint32_t exStyle,
                          std::uint32_t style, Rect rect, WindowHandle owner = 0);
bool destroyWindow(WindowHandle window);
bool isWindow(WindowHandle window);
bool setLayeredWindowAttributes(WindowHandle window, std::uint8_t alpha);
std::optional<std::uint8_t> layeredAlpha(WindowHandle window);

bool setWindowSubclass(WindowHandle window, SubclassProcedure procedure, std::uintptr_t subclassId);
bool removeWindowSubclass(WindowHandle window, std::uintptr_t subclassId);

std::intptr_t sendMessage(WindowHandle window, std::uint32_t message, std::uint64_t wParam, std::int64_t lParam);
bool postMessage(WindowHandle window, std::uint32_t message, std::uint64_t wParam, std::int64_t lParam);
// The same number for the same name within the process, from 0xC000 up; 0 for an empty name.
std::uint32_t registerWindowMessage(std::u16string_view name);

enum class ShowCommand : std::int32_t {
  hide = 0,
  showNormal = 1,
  showMinimized = 2,
  showNoActivate = 4,
  show = 5,
  minimize = 6,
  showNa = 8,
  restore = 9,
};
// Returns whether the window was visible before.
bool showWindow(WindowHandle window, ShowCommand command);
bool isWindowVisible(WindowHandle window);
bool isIconic(WindowHandle window);
std::optional<Rect> getWindowRect(WindowHandle window);
// The rectangle the window has when it is neither minimised nor maximised.
std::optional<Rect> getNormalRect(WindowHandle window);

inline constexpr std::uint32_t swpNoSize = 0x0001;
inline constexpr std::uint32_t swpNoMove = 0x0002;
inline constexpr std::uint32_t swpNoZOrder = 0x0004;
inline constexpr std::uint32_t swpNoActivate = 0x0010;
inline constexpr std::uint32_t swpShowWindow = 0x0040;
inline constexpr std::uint32_t swpNoOwnerZOrder = 0x0200;
// SetWindowPos without a z-order change (swpNoMove and swpNoSize keep position and size,
// swpShowWindow shows the window).
bool setWindowPos(WindowHandle window, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                  std::uint32_t flags);
// HWND_TOP, HWND_BOTTOM, HWND_TOPMOST and HWND_NOTOPMOST as the window to insert after.
inline constexpr WindowHandle hwndTop = 0;
inline constexpr WindowHandle hwndBottom = 1;
inline constexpr WindowHandle hwndTopmost = static_cast<WindowHandle>(-1);
inline constexpr WindowHandle hwndNoTopmost = static_cast<WindowHandle>(-2);
// SetWindowPos with a place in the z-order, unless swpNoZOrder is given: hwndTop the top of the
// window's band; hwndTopmost the top of the topmost band (the windows it owns become topmost
// too); hwndNoTopmost the top of the normal band for a topmost window (its owners and the windows
// it owns leave the topmost band too), nothing for one that is not; hwndBottom the bottom of the
// z-order, out of the topmost band like hwndNoTopmost; another window: just below it, in its band.
// Fails (errorInvalidWindowHandle) for a window that is gone or an insert-after window that is no
// window, and (ERROR_INVALID_PARAMETER) for a negative size.
bool setWindowPos(WindowHandle window, WindowHandle insertAfter, std::int32_t x, std::int32_t y, std::int32_t width,
                  std::int32_t height, std::uint32_t flags);

// GetWindow: the first, last, next (below) and previous (above) top-level window in the z-order,
// and the owner; 0 when there is none or the window is gone.
inline constexpr std::uint32_t gwHwndFirst = 0;
inline constexpr std::uint32_t gwHwndLast = 1;
inline constexpr std::uint32_t gwHwndNext = 2;
inline constexpr std::uint32_t gwHwndPrev = 3;
inline constexpr std::uint32_t gwOwner = 4;
WindowHandle getWindow(WindowHandle window, std::uint32_t command);
// EnumWindows: every top-level window, of every process, from the top of the z-order down,
// visible or not, until the callback answers false. The order is taken when the call starts;
// windows destroyed meanwhile are left out. False when the callback stopped it.
bool enumWindows(const std::function<bool(WindowHandle window)>& callback);
// GWL_EXSTYLE: 0 for a window that is gone.
std::uint32_t getWindowExStyle(WindowHandle window);
bool setWindowExStyle(WindowHandle window, std::uint32_t exStyle);
// GetWindowThreadProcessId's process: nothing for a window that is gone.
std::optional<std::uint32_t> windowThreadProcessId(WindowHandle window);
// A window made by createWindow while a display that tells its screens shows our windows (a
// native window host's `screens`) draws at the DPI of the monitor it lies on most, from its
// creation: after a move onto a monitor of another DPI it takes that DPI and hears WM_DPICHANGED
// with it and the suggested rectangle (its place, its size scaled by new / old DPI), as a window
// aware of each monitor's DPI does. Elsewhere the DPI is the one it was made with (scripted by
// NativeWindowsTestControl).
std::uint32_t getDpiForWindow(WindowHandle window);
// MulDiv rounding: (value × numerator + denominator / 2) / denominator.
std::int32_t mulDiv(std::int32_t value, std::int32_t numerator, std::int32_t denominator);

bool setForegroundWindow(WindowHandle window);
WindowHandle getForegroundWindow();

// MONITOR_DEFAULTTONULL: nullopt when the rectangle meets no monitor.
std::optional<MonitorHandle> monitorFromRectOrNull(const Rect& rect);

bool setTimer(WindowHandle window, std::uintptr_t timerId, std::uint32_t milliseconds);
bool killTimer(WindowHandle window, std::uintptr_t timerId);

Point getCursorPos();

// Sent to a window whose pointer is watched (watchPointerOverWindow) after the pointer moved over
// the window's rectangle or out of it; no arguments (the cursor is read with getCursorPos).
inline constexpr std::uint32_t wmPointerMovedOverWindow = 0x03F1;
// Asks the display to tell `window` of the pointer's movements over it (on), or to stop (off),
// instead of the caller polling the cursor: one notice at a time on the window's queue, nothing
// while the pointer is still. With a native window host the host answers, false when it cannot
// tell: the caller polls. Without one the cursor is the scripted one, which moves only when it is
// set (NativeWindowsTestControl::setCursor), and the window layer tells the window itself: after
// each move of it within the window's rectangle, into it or out of it. A watch the layer took goes
// on when a host is installed later (that host was never told of the window, so it could not
// watch it), until it is turned off; a watch asked for while a host is installed is the host's
// alone. False for a window that is gone.
bool watchPointerOverWindow(WindowHandle window, bool on);
// The same notice after every movement of the pointer anywhere on the screens, for a window that
// follows the pointer from monitor to monitor; one notice waiting at a time, nothing while the
// pointer is still. Who watches, and when it is false, as for watchPointerOverWindow.
bool watchPointerAnywhere(WindowHandle window, bool on);

inline constexpr std::uint32_t mfString = 0x0000;
inline constexpr std::uint32_t mfSeparator = 0x0800;
inline constexpr std::uint32_t tpmRightButton = 0x0002;
inline constexpr std::uint32_t tpmNoNotify = 0x0080;
inline constexpr std::uint32_t tpmReturnCmd = 0x0100;
MenuHandle createPopupMenu();
bool appendMenu(MenuHandle menu, std::uint32_t flags, std::uintptr_t commandId, std::u16string_view text);
// With tpmReturnCmd: the chosen command id, 0 when the menu was dismissed.
std::uint32_t trackPopupMenu(MenuHandle menu, std::uint32_t flags, std::int32_t x, std::int32_t y, WindowHandle owner);
bool destroyMenu(MenuHandle menu);

// The icon resource `resourceId` of the program at the given size; 0 when it has none.
IconHandle loadIconResource(std::uint32_t resourceId, std::int32_t width, std::int32_t height);
inline constexpr std::int32_t smCxIcon = 11;
inline constexpr std::int32_t smCyIcon = 12;
inline constexpr std::int32_t smCxSmIcon = 49;
inline constexpr std::int32_t smCySmIcon = 50;
std::int32_t getSystemMetrics(std::int32_t index);

// NOTIFYICONDATAW as the shell fills it.
inline constexpr std::uint32_t nifMessage = 0x1;
inline constexpr std::uint32_t nifIcon = 0x2;
inline constexpr std::uint32_t nifTip = 0x4;
inline constexpr std::size_t notifyTipUnits = 128;  // including the terminating zero
struct NotifyIconData {
  std::uint32_t size = 0;
  WindowHandle window = 0;
  std::uint32_t id = 0;
  std::uint32_t flags = 0;
  std::uint32_t callbackMessage = 0;
  IconHandle icon = 0;
  std::u16string tip;  // at most 127 units
};
enum class NotifyIconMessage : std::uint32_t { add = 0, modify = 1, remove = 2 };
// Refuses (false) a tip over 127 units, an unknown window, adding an icon twice and removing or
// modifying one that is not there.
bool shellNotifyIcon(NotifyIconMessage message, const NotifyIconData& data);

}  // namespace murmurquill::platform::winmsg
