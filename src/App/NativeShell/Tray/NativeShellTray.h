#pragma once
// The main window's life as a tray application: the notification-area icon and its menu, the
// window's subclass (closing hides it, minimum size, placement saving, power and session
// events), the first presentation with a saved placement, and the delayed close of an exit.
//
// 1. Construction registers the menu owner's class, creates the transparent menu owner,
//    subclasses the main window and adds the icon; a failure undoes the earlier steps and throws
//    std::runtime_error ("Native Shell menu class unavailable", "... menu owner unavailable",
//    "... menu surface unavailable", "... window binding failed", "Native Shell tray unavailable").
// 2. Until `scheduleClose` or `prepareClose`, WM_CLOSE only hides the window (and saves its
//    placement), or, while the desktop shows no icon (no notification area), minimises it, so
//    that the taskbar keeps a way back to it and to Exit; afterwards it closes it. `scheduleClose` closes it itself after 2000 ms, or at
//    once through a posted WM_CLOSE when its timer cannot be set.
// 3. The placement is saved to the recovery record only after the first presentation and before
//    closing; moves and resizes save it once the window has been still for 250 ms.
// 4. `presentInitially` runs once. A saved placement of a recovery launch moves the window when
//    it lies on a monitor and decides the visibility (unless a show request came first or the
//    previous run ended by the user's exit); a saved record whose numbers are not numbers throws
//    the JSON library's type error.
// 5. Commands go to a weakly held sink; with the sink gone nothing is called.
// UI thread only.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/winmsg/NativeWindows.h"

namespace murmurquill {

class NativeApplicationRecovery;

class INativeShellCommands {
 public:
  virtual ~INativeShellCommands() = default;
  virtual void requestExit(bool sessionEnding) = 0;
  virtual void openAbout() = 0;
  virtual void retrySessionRestore() = 0;
  // The main window was put away by its close button (to the tray, or minimised where no tray
  // shows the icon): what its pages touched can go from the working set once the application
  // has been at rest a while.
  virtual void mainWindowHidden() {}
};

inline constexpr std::uint32_t trayCallbackMessage = 0x80B6;
inline constexpr std::uintptr_t placementTimerId = 0x80B8;
inline constexpr std::uintptr_t delayedCloseTimerId = 0x80B7;
inline constexpr std::uint32_t trayIconId = 1;
inline constexpr std::uint32_t productIconResourceId = 2;
inline constexpr std::uint32_t trayCommandShow = 1;
inline constexpr std::uint32_t trayCommandExit = 2;
inline constexpr std::uint32_t trayCommandAbout = 3;

class NativeShellTray {
 public:
  NativeShellTray(platform::winmsg::WindowHandle mainWindow, std::u16string tooltip, std::u16string showLabel,
                  std::u16string exitLabel, std::u16string aboutLabel, std::weak_ptr<INativeShellCommands> commands,
                  std::shared_ptr<NativeApplicationRecovery> recovery);
  ~NativeShellTray();
  NativeShellTray(const NativeShellTray&) = delete;
  NativeShellTray& operator=(const NativeShellTray&) = delete;

  void presentInitially(bool startHidden);
  void showAndActivate();
  void scheduleClose();
  void prepareClose();
  void savePlacement();

  bool presented() const noexcept;
  bool isClosing() const noexcept;
  platform::winmsg::WindowHandle menuOwner() const noexcept;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Gives `window` the product icon, small then large. Throws std::runtime_error "Murmur Quill icon
// resource unavailable" when the program has no icon resource.
void setWindowIcons(platform::winmsg::WindowHandle window);

}  // namespace murmurquill
