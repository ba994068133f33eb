#pragma once
// Where native windows of our own (createWindow) go when a real display shows them: the
// process's native window host (none by default: the windows stay the state this layer keeps,
// as tests want them).
//
// 1. The window layer reports each window on its own (UI) thread: made (its styles, rectangle
//    and owner), shown or hidden, moved or resized, its extended styles changed (the topmost
//    band included), destroyed. The host decides from the styles which windows a desktop shows
//    on their own and answers by showing them on its display.
// 2. Whoever draws a window's content hands the host each finished drawing (`windowFrame`):
//    premultiplied ARGB words, the window's size in device pixels, rows top to bottom. A drawing
//    of which only a part shows anything (a small capsule in a large transparent window) may be
//    handed over as that part alone (`windowFramePart`), everything around it transparent; a
//    host that cannot take a part is given the whole frame made from it.
// 3. A host that sees the real pointer answers `cursorPos` with its place on the screen, which
//    getCursorPos then reports instead of the scripted one.
// 4. `setNativeWindowHost` replaces the host for reports from then on.
// 5. A host that sees the real pointer may watch it for a window it shows (`watchPointer`, see
//    watchPointerOverWindow in NativeWindows.h), over the window or anywhere on its screens
//    (`watchPointerAnywhere`); false when it cannot. Asked only while it is installed: a watch the
//    window layer took before stays the layer's.
// 6. `windowActivated` reports a window made the foreground by setForegroundWindow. A host that
//    shows the window asks its display to give it the keyboard focus, and reports the focus
//    leaving it again as WM_ACTIVATE with WA_INACTIVE on the window's queue.
// 7. A host on a real display tells its screens (`screens`): each one's rectangle, its work area
//    (what the desktop's panels leave free) and its DPI, in the screen's pixels; the monitors of
//    Monitors.h are these unless a test scripts its own. Empty when it knows none. Cheap: the host
//    keeps what it last read and follows changes itself.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/winmsg/NativeWindows.h"

namespace murmurquill::platform::winmsg {

struct HostScreen {
  Rect monitor;
  Rect work;
  std::uint32_t dpi = 96;
};

class NativeWindowHost {
 public:
  virtual ~NativeWindowHost() = default;
  virtual void windowCreated(WindowHandle window, std::uint32_t style, std::uint32_t exStyle, Rect rect,
                             WindowHandle owner) = 0;
  // The window's title, told once it is made; a host that shows the window names it so.
  virtual void windowTitled(WindowHandle, std::u16string_view) {}
  virtual void windowShown(WindowHandle window, bool shown) = 0;
  virtual void windowMoved(WindowHandle window, Rect rect) = 0;
  virtual void windowStyleChanged(WindowHandle window, std::uint32_t exStyle) = 0;
  virtual void windowDestroyed(WindowHandle window) = 0;
  virtual void windowFrame(WindowHandle window, std::span<const std::uint32_t> pixels, int width, int height) = 0;
  // `pixels` (`part.width` × `part.height`) at `part` of a `width` × `height` frame that is
  // transparent elsewhere; an empty part is a frame that shows nothing. A part that is not
  // inside the frame, or pixels that do not match its size, are refused.
  virtual void windowFramePart(WindowHandle window, std::span<const std::uint32_t> pixels, Rect part, int width,
                               int height);
  virtual std::optional<Point> cursorPos() = 0;
  virtual bool watchPointer(WindowHandle, bool) { return false; }
  virtual bool watchPointerAnywhere(WindowHandle, bool) { return false; }
  virtual void windowActivated(WindowHandle) {}
  virtual std::vector<HostScreen> screens() { return {}; }
};

// Any thread.
void setNativeWindowHost(std::shared_ptr<NativeWindowHost> host);
std::shared_ptr<NativeWindowHost> nativeWindowHost();

}  // namespace murmurquill::platform::winmsg
