#pragma once
// The About window: the product's logo and name, the version and a copyright line, in a small
// window of its own that follows the application's theme when asked.
//
// 1. UI thread only. The shell holds at most one; a window the user closed is replaced by a new
//    one on the next request.
// 2. 440 × 340 device-independent pixels scaled by the window's DPI, centred in the work area
//    of its monitor; not resizable, not minimisable or maximisable, not in the task switcher.
//    Its size limits (WM_GETMINMAXINFO) hold it at that size, which is what a desktop whose
//    window manager draws the frame reads to offer no resize and no maximise.
// 3. The title is the window's caption alone: the content under the caption strip does not
//    write it again.

#include <memory>
#include <string>

#include "ViewModels/App/AboutWindowPageModel.h"
#include "Views/Shared/Controls/WinUI/PageRender.h"
#include "platform/winui/Event.h"
#include "platform/winui/Values.h"
#include "platform/winmsg/NativeWindows.h"

namespace murmurquill {

namespace platform::winui {
class Grid;
class TextBlock;
class Window;
}  // namespace platform::winui

class AboutWindowView {
 public:
  static constexpr std::int32_t widthDip = 440;
  static constexpr std::int32_t heightDip = 340;

  explicit AboutWindowView(const AboutWindowTexts& texts);
  ~AboutWindowView();
  AboutWindowView(const AboutWindowView&) = delete;
  AboutWindowView& operator=(const AboutWindowView&) = delete;

  void applyTheme(platform::winui::ElementTheme theme);
  void show();
  bool isClosed() const noexcept { return windowClosed_; }

  platform::winui::Window& window() const { return *window_; }
  std::shared_ptr<platform::winui::Grid> root() const { return root_; }
  platform::winmsg::WindowHandle handle() const noexcept { return hwnd_; }
  const std::u16string& versionText() const noexcept { return versionText_; }
  const std::u16string& copyrightText() const noexcept { return copyrightText_; }

 private:
  std::u16string title_;
  std::u16string productName_;
  std::u16string versionText_;
  std::u16string copyrightText_;
  std::shared_ptr<platform::winui::Window> window_;
  std::shared_ptr<platform::winui::Grid> root_;
  // Holds the window's closed handler, which the destructor ends before it closes the window.
  winUI::PageRender render_;
  platform::winmsg::WindowHandle hwnd_ = 0;
  bool windowClosed_ = false;  // the window itself closed (by the user or the system)
};

}  // namespace murmurquill
