#pragma once
// Native windows of our own that float over the desktop (WS_POPUP with WS_EX_TOPMOST and
// WS_EX_TOOLWINDOW: the desktop widget's surface) on a real X display, as the process's native
// window host (winmsg/NativeWindowHost.h).
//
// 1. Each such window, once made, is an X window at its rectangle without decorations
//    (_MOTIF_WM_HINTS), above other windows and out of the taskbar and pager (_NET_WM_STATE),
//    of the utility type; in a 32-bit ARGB visual where the screen has one (a compositor then
//    shows what lies behind its transparent pixels), else the screen's own. Other windows are
//    left to the window layer.
// 2. Shown maps it, hidden unmaps it, moved configures it, destroyed destroys it; each frame
//    handed over becomes its background as it is (premultiplied words are what an ARGB visual
//    takes; the screen's own visual shows them over black), so the server repaints exposures
//    by itself. A frame whose pixels do not match its size is refused.
// 3. All on the windows' UI thread; the host reads no events (the windows take no input
//    here), so it has no thread.

#include <cstdint>
#include <memory>
#include <span>

#include "platform/winmsg/NativeWindowHost.h"

namespace murmurquill::platform::xdisplay {

class X11FloatingWindows : public winmsg::NativeWindowHost {
 public:
  // `display` as DISPLAY names it; null: DISPLAY itself. Nothing when no display answers.
  static std::shared_ptr<X11FloatingWindows> connect(const char* display = nullptr);
  ~X11FloatingWindows() override;

  void windowCreated(winmsg::WindowHandle window, std::uint32_t style, std::uint32_t exStyle,
                     winmsg::Rect rect) override;
  void windowShown(winmsg::WindowHandle window, bool shown) override;
  void windowMoved(winmsg::WindowHandle window, winmsg::Rect rect) override;
  void windowDestroyed(winmsg::WindowHandle window) override;
  void windowFrame(winmsg::WindowHandle window, std::span<const std::uint32_t> pixels, int width, int height) override;

  // The X window showing `window`, or 0.
  std::uint32_t xWindowOf(winmsg::WindowHandle window) const;
  // Whether the windows are made in a 32-bit ARGB visual.
  bool translucent() const noexcept;
  // Waits until the server has handled every request sent so far.
  void sync();

  struct State;
  explicit X11FloatingWindows(std::unique_ptr<State> state);

 private:
  std::unique_ptr<State> state_;
};

// Whether a desktop shows a window of these styles on its own as a floating surface.
bool floatsOverDesktop(std::uint32_t style, std::uint32_t exStyle);

}  // namespace murmurquill::platform::xdisplay
