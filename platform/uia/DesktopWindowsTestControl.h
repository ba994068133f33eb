#pragma once
// Scripts the facts of other applications' windows and processes that DesktopWindows.h reports:
// class names, styles, cloaking, parents, rectangles, the GUI threads' focus and caret windows,
// image paths and package identity, the shell's windows and focus events. Tests only; one control
// at a time. Windows themselves are created with platform/input's InputTestControl.
//
// Contract:
//  1. Construction and destruction reset every fact to its default: no class name, extended style
//     0, not cloaked, enabled, top-level, no rectangle, no GUI thread state, no scripted process,
//     no shell or desktop window, Windows directory "C:\Windows", common program files folder
//     "C:\Program Files\Common Files", focus hooks allowed.
//  2. raiseFocusEvent posts the event to every installed focus hook whose installing process does
//     not own the window (all hooks live in this process, so events of this process's windows reach
//     none), and returns without waiting for the procedures.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/uia/DesktopWindows.h"

namespace murmurquill::platform::uia {

struct WindowFacts {
  std::u16string className;
  std::uint64_t extendedStyle = 0;
  std::uint64_t style = 0;
  std::optional<bool> cloaked = false;  // nullopt: the cloaking query fails
  bool enabled = true;
  WindowHandle parent = 0;
  std::optional<Rect> rect;
  std::optional<std::u16string> appUserModelId;  // the window's property store value
};

struct ScriptedProcess {
  std::u16string imagePath;  // empty: the process cannot be opened
  std::optional<std::u16string> appUserModelId;
  std::optional<std::uint64_t> startTime = 133000000000000000ull;  // FILETIME ticks; nullopt: unreadable
  std::uint32_t integrityLevel = 0x2000;                           // medium
  bool running = true;
};

// How a window of another application answers messages: (message, wParam, lParam) -> the answer,
// or nullopt for a window that does not answer in time. WM_GETTEXT is answered with `text`.
struct ScriptedMessages {
  std::function<std::optional<std::intptr_t>(std::uint32_t message, std::uint64_t wParam, std::int64_t lParam)> answer;
  std::function<std::u16string()> text;
};

class DesktopWindowsTestControl {
 public:
  DesktopWindowsTestControl();
  ~DesktopWindowsTestControl();
  DesktopWindowsTestControl(const DesktopWindowsTestControl&) = delete;
  DesktopWindowsTestControl& operator=(const DesktopWindowsTestControl&) = delete;

  void setWindowFacts(WindowHandle window, WindowFacts facts);
  WindowFacts windowFacts(WindowHandle window) const;
  void setGuiThreadInfo(std::uint32_t threadId, GuiThreadInfo info);
  void clearGuiThreadInfo(std::uint32_t threadId);
  void setProcess(std::uint32_t processId, ScriptedProcess process);
  void setShellWindow(WindowHandle window);
  void setDesktopWindow(WindowHandle window);
  void setWindowsDirectory(std::u16string directory);
  // Empty: the folder cannot be read.
  void setCommonProgramFilesDirectory(std::u16string directory);
  void setAppsFolderName(std::u16string appUserModelId, std::u16string displayName);
  // How many Apps-folder lookups were made since construction.
  std::size_t appsFolderLookups() const;
  void setMessageHandler(WindowHandle window, ScriptedMessages messages);
  void refuseFocusHooks(bool refuse);
  void raiseFocusEvent(WindowHandle window, std::int32_t objectId, std::int32_t childId);
};

}  // namespace murmurquill::platform::uia
