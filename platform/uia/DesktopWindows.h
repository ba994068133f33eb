#pragma once
// What the system reads about windows of other applications beyond the input layer's facts
// (platform/input: existence, owner thread and process, visibility, foreground): class names,
// extended styles, cloaking, parent and root windows, enabled state, the GUI thread's focus and
// caret windows, window rectangles, process image paths, packaged application identity, the
// shell's own windows and the Windows directory, and focus events.
//
// Contract:
//  1. Every query answers for the window or process as it is at the call; an unknown window gives
//     the "absent" answer of its query (empty text, 0, false, nullopt), never an error.
//  2. Windows are the input layer's windows (platform/input); the facts here are kept beside them
//     and are set by DesktopWindowsTestControl (other applications) or, for this process, read from
//     the system where Linux has them (the image path of a real process).
//  3. A focus event hook (SetWinEventHook(EVENT_OBJECT_FOCUS, out of context, skip own process))
//     calls its procedure on the installing thread, posted through that thread's MessageQueue, for
//     focus events of windows owned by other processes; events of this process's windows are never
//     delivered. Destroying the hook stops new calls. On a real X display the events are the
//     accessibility bus's focus changes (in the active window, when it is the focused object's
//     process's; objectId OBJID_CLIENT, childId a number of the object) and each change of the
//     active window (OBJID_CLIENT, CHILDID_SELF); without a bus in use no hook is installed, since
//     X alone cannot tell a focus move inside a window.
//  4. Callable from any thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/input/InputTypes.h"

namespace murmurquill::platform::uia {

using WindowHandle = input::WindowHandle;

inline constexpr std::uint64_t wsExToolWindow = 0x00000080;
inline constexpr std::uint64_t wsExNoActivate = 0x08000000;
inline constexpr std::uint64_t esPassword = 0x0020;  // edit-control style of a password field

// IsWindow.
bool isWindow(WindowHandle window);
// GetClassNameW into a buffer of `bufferUnits` units (the terminator included): longer names are
// cut to bufferUnits - 1 units. Empty for an unknown window.
std::u16string windowClassName(WindowHandle window, std::size_t bufferUnits = 128);
// GetWindowLongPtrW(GWL_EXSTYLE); 0 for an unknown window.
std::uint64_t windowExtendedStyle(WindowHandle window);
// GetWindowLongPtrW(GWL_STYLE); 0 for an unknown window.
std::uint64_t windowStyle(WindowHandle window);
// DwmGetWindowAttribute(DWMWA_CLOAKED): nullopt when the read fails (unknown window).
std::optional<bool> isWindowCloaked(WindowHandle window);
// IsWindowEnabled; false for an unknown window.
bool isWindowEnabled(WindowHandle window);
// GetAncestor(GA_PARENT) for a child window, 0 for a top-level or unknown window.
WindowHandle parentWindow(WindowHandle window);
// GetAncestor(GA_ROOT): the top-level window above `window` (itself when top-level); 0 when unknown.
WindowHandle rootWindow(WindowHandle window);
// IsChild: `child` is a descendant of `parent` (not the window itself).
bool isChild(WindowHandle parent, WindowHandle child);
// EnumChildWindows: every descendant of `window`, depth first in creation order.
std::vector<WindowHandle> childWindows(WindowHandle window);

struct Rect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};
// GetWindowRect; nullopt for an unknown window.
std::optional<Rect> windowRect(WindowHandle window);
// WindowFromPoint: the last created visible window whose rectangle holds the point; 0 for none.
WindowHandle windowFromPoint(std::int32_t x, std::int32_t y);

// GetGUIThreadInfo: the focus and caret windows of a GUI thread; nullopt when the thread has no
// GUI state (thread id 0 or unknown).
inline constexpr std::uint32_t guiInMenuMode = 0x4;
inline constexpr std::uint32_t guiSystemMenuMode = 0x8;
inline constexpr std::uint32_t guiPopupMenuMode = 0x10;
struct GuiThreadInfo {
  WindowHandle focus = 0;
  WindowHandle caret = 0;
  std::uint32_t flags = 0;  // GUI_INMENUMODE, GUI_SYSTEMMENUMODE, GUI_POPUPMENUMODE, ...
};
// On a real X display the thread is a process: its focus is the active window when that window is
// the process's; nullopt for a process that does not exist.
std::optional<GuiThreadInfo> guiThreadInfo(std::uint32_t threadId);

// GetShellWindow / GetDesktopWindow (0 until a desktop has them).
WindowHandle shellWindow();
WindowHandle desktopWindow();

// GetWindowsDirectoryW; empty when it cannot be read. Defaults to "C:\Windows".
std::u16string windowsDirectory();
// SHGetKnownFolderPath(FOLDERID_ProgramFilesCommon); empty when it cannot be read. Defaults to
// "C:\Program Files\Common Files".
std::u16string commonProgramFilesDirectory();

// QueryFullProcessImageNameW for a process opened with limited query rights: the scripted path of
// a process of another application, or this system's own path of a real process; empty when the
// process cannot be opened or its path does not fit 32768 units.
std::u16string processImagePath(std::uint32_t processId);
// GetApplicationUserModelId: the AppUserModelID of a packaged process; nullopt when the process
// has no package identity or cannot be opened.
std::optional<std::u16string> processAppUserModelId(std::uint32_t processId);
// The creation time (FILETIME ticks) of a running process whose integrity level does not exceed
// this process's (OpenProcess, token integrity, GetProcessTimes, GetExitCodeProcess); nullopt
// otherwise. On a real X display another process is read from /proc: running (not a zombie) and
// of this process's user, with every user id of it ours.
std::optional<std::uint64_t> processStartTime(std::uint32_t processId);
// The PKEY_AppUserModel_ID value of the window's property store; nullopt when absent.
std::optional<std::u16string> windowAppUserModelId(WindowHandle window);
// The Apps folder's display name of a packaged application; nullopt when the shell does not know it.
std::optional<std::u16string> appsFolderDisplayName(std::u16string_view appUserModelId);

// SendMessageTimeoutW(SMTO_BLOCK | SMTO_ABORTIFHUNG) to a window of another application: the
// window's answer, or nullopt when the window is unknown, does not handle messages, or does not
// answer within `timeout`.
std::optional<std::intptr_t> sendMessageTimeout(WindowHandle window, std::uint32_t message, std::uint64_t wParam,
                                                std::int64_t lParam, std::chrono::milliseconds timeout);
// The same call with WM_GETTEXT into a buffer of `bufferUnits` units (terminator included): the
// copied text, cut to bufferUnits - 1 units; nullopt on failure.
std::optional<std::u16string> getWindowTextTimeout(WindowHandle window, std::size_t bufferUnits,
                                                   std::chrono::milliseconds timeout);

// A focus WinEvent hook (see contract 3). Destroy it on any thread.
class FocusEventHook {
 public:
  using Procedure = std::function<void(WindowHandle window, std::int32_t objectId, std::int32_t childId)>;
  ~FocusEventHook();
  FocusEventHook(const FocusEventHook&) = delete;
  FocusEventHook& operator=(const FocusEventHook&) = delete;

  struct Impl;
  explicit FocusEventHook(std::shared_ptr<Impl> impl);

 private:
  std::shared_ptr<Impl> impl_;
};

inline constexpr std::int32_t objidClient = -4;
inline constexpr std::int32_t childIdSelf = 0;

// nullptr when the procedure is empty, DesktopWindowsTestControl refuses focus hooks, or on a real
// X display without an accessibility bus in use (see 3).
std::unique_ptr<FocusEventHook> installFocusEventHook(FocusEventHook::Procedure procedure);

namespace detail {
// The accessibility backend's report of an object of process `processId` taking the focus.
void reportAccessibleFocus(std::uint32_t processId, std::int32_t childId);
}  // namespace detail

}  // namespace murmurquill::platform::uia
