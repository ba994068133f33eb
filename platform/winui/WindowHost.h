#pragma once
// Where a window's outer state goes when a real display shows the windows: the process's window
// host (none by default: windows stay headless, as tests and the picture programs want them).
//
// 1. Windows report to the host on their own (UI) thread: shown, hidden, title, size or place
//    changed, minimised or restored, closed. The host answers by showing the window on its
//    display; it reports back through the window's own calls (`close`, `setActivationState`,
//    `appWindow().resize`) on that thread.
// 2. `setWindowHost` replaces the host for windows reported from then on; a window keeps
//    reporting to the host it met first (so a test's scoped host never sees another's windows).

#include <memory>

namespace murmurquill::platform::winui {

class Window;

class WindowHost {
 public:
  virtual ~WindowHost() = default;
  virtual void windowShown(Window& window) = 0;
  virtual void windowHidden(Window& window) = 0;
  // Title, size or place.
  virtual void windowChanged(Window& window) = 0;
  virtual void windowMinimized(Window& window, bool minimized) = 0;
  virtual void windowClosed(Window& window) = 0;
};

// Any thread.
void setWindowHost(std::shared_ptr<WindowHost> host);
std::shared_ptr<WindowHost> windowHost();

}  // namespace murmurquill::platform::winui
