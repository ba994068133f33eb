#pragma once
// Windows of the desktop that the X display cannot see: in a Wayland session, the native Wayland
// applications' toplevel windows, as the compositor lists them. The input layer's window facts
// (the foreground window, a window's process, title, class and visibility) and the foreground
// event hooks answer for them as they do for X windows, so the focus checks and the delivery's
// target identity need no Wayland code.
//
// Contract:
//  1. A source's windows have handles of their own range (`isDesktopSourceWindow`), which no X
//     window id and none of the application's own windows use; the X display answers every query
//     about such a handle from the source.
//  2. The foreground is the X display's active window while it has one (an application under
//     XWayland is in front, or one of our own windows), else the source's active window.
//  3. The source tells of each change of its active window; the foreground event hooks hear of the
//     resulting foreground, once per change.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/input/InputTypes.h"

namespace murmurquill::platform::input {

// The first handle of a source's range: above every 32-bit X window id.
inline constexpr WindowHandle desktopSourceWindowBase = WindowHandle{1} << 56;
inline bool isDesktopSourceWindow(WindowHandle window) { return window >= desktopSourceWindowBase; }

class DesktopWindowSource {
 public:
  virtual ~DesktopWindowSource() = default;
  // The active window of the source; 0 when none of its windows is active.
  virtual WindowHandle activeWindow() = 0;
  virtual bool exists(WindowHandle window) = 0;
  // The window's process; nullopt when it is gone or its process cannot be told.
  virtual std::optional<std::uint32_t> processId(WindowHandle window) = 0;
  // The application's identity (the class part of a window's class on X); empty when unknown.
  virtual std::string className(WindowHandle window) = 0;
  virtual std::optional<std::string> title(WindowHandle window) = 0;
  virtual bool isHidden(WindowHandle window) = 0;
  virtual void activate(WindowHandle window) = 0;
  // Called, on any thread, after the source's active window changed; empty to stop.
  virtual void setActiveChangeListener(std::function<void()> listener) = 0;
};

// Installs the source the X display consults (see 1-3); null to go back to X windows only.
void setDesktopWindowSource(std::shared_ptr<DesktopWindowSource> source);
std::shared_ptr<DesktopWindowSource> desktopWindowSource();

}  // namespace murmurquill::platform::input
