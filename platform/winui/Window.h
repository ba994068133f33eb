#pragma once
// Top-level windows. Headless: a window holds its content tree, title, size and visibility;
// a later renderer shows it. Tests drive activation and size through the same calls a window
// host would make.
//
// 1. `activate` shows the window and raises Activated (CodeActivated); `setActivationState`
//    reports focus moving in or out (the host's and the tests' control).
// 2. `close` raises Closed; a handler that sets `handled` keeps the window open. A closed window
//    drops its content tree (Unloaded) and leaves the application's window list; when the last
//    window closes the application exits. Closing twice does nothing.
// 3. UI thread only.

#include <memory>
#include <string>

#include "platform/winui/Event.h"
#include "platform/winui/UIElement.h"
#include "platform/winui/Values.h"
#include "platform/winui/XamlRoot.h"

namespace murmurquill::platform::winui {

class Application;
class WindowHost;

enum class WindowActivationState : std::int32_t { CodeActivated = 0, Deactivated = 1, PointerActivated = 2 };

struct WindowActivatedEventArgs {
  WindowActivationState state = WindowActivationState::CodeActivated;
  bool handled = false;
};

struct WindowEventArgs {
  bool handled = false;
};

struct PointInt32 {
  std::int32_t x = 0, y = 0;
  friend bool operator==(const PointInt32&, const PointInt32&) = default;
};
struct SizeInt32 {
  std::int32_t width = 0, height = 0;
  friend bool operator==(const SizeInt32&, const SizeInt32&) = default;
};

enum class TitleBarHeightOption : std::int32_t { Standard = 0, Tall = 1, Collapsed = 2 };
enum class TitleBarTheme : std::int32_t { Legacy = 0, UseDefaultAppMode = 1, Light = 2, Dark = 3 };

// The outer window: placement, size, visibility and title bar.
class AppWindow {
 public:
  SizeInt32 size() const noexcept { return size_; }
  PointInt32 position() const noexcept { return position_; }
  bool isVisible() const noexcept { return visible_; }
  void resize(SizeInt32 size);
  void move(PointInt32 position);
  void show();
  void hide();

  struct TitleBar {
    bool extendsContentIntoTitleBar = false;
    TitleBarHeightOption preferredHeightOption = TitleBarHeightOption::Standard;
    TitleBarTheme preferredTheme = TitleBarTheme::UseDefaultAppMode;
  };
  TitleBar& titleBar() noexcept { return titleBar_; }

  // The overlapped presenter's caption abilities (OverlappedPresenter).
  struct Presenter {
    bool isResizable = true;
    bool isMinimizable = true;
    bool isMaximizable = true;
  };
  Presenter& presenter() noexcept { return presenter_; }
  // Whether the window appears in the taskbar and the task switcher.
  bool isShownInSwitchers() const noexcept { return shownInSwitchers_; }
  void setIsShownInSwitchers(bool shown) noexcept { shownInSwitchers_ = shown; }

 private:
  friend class Window;
  explicit AppWindow(Window& owner) : owner_(owner) {}
  Window& owner_;
  SizeInt32 size_{1280, 800};
  PointInt32 position_{};
  bool visible_ = false;
  TitleBar titleBar_;
  Presenter presenter_;
  bool shownInSwitchers_ = true;
};

class Window : public Object {
 public:
  MQ_WINUI_TYPE()
  // A new window of the current thread's application (if any).
  static std::shared_ptr<Window> create();
  ~Window() override;

  std::u16string title() const { return title_; }
  void setTitle(std::u16string t);
  std::shared_ptr<UIElement> content() const { return content_; }
  // Replaces the content; the old tree leaves the window (Unloaded) and the new one enters it
  // (Loaded) while the window is open.
  void setContent(std::shared_ptr<UIElement> content);
  std::shared_ptr<XamlRoot> xamlRoot() const { return root_; }
  AppWindow& appWindow() noexcept { return appWindow_; }
  bool extendsContentIntoTitleBar() const noexcept { return appWindow_.titleBar_.extendsContentIntoTitleBar; }
  void setExtendsContentIntoTitleBar(bool v) noexcept { appWindow_.titleBar_.extendsContentIntoTitleBar = v; }
  void setTitleBar(std::shared_ptr<UIElement> element) { titleBarElement_ = std::move(element); }
  // The backdrop material object (kept for the renderer), or null.
  std::shared_ptr<Object> systemBackdrop() const { return backdrop_; }
  void setSystemBackdrop(std::shared_ptr<Object> backdrop) { backdrop_ = std::move(backdrop); }
  // A number unique among the process's windows: how the native window host names this window.
  std::uint64_t id() const noexcept { return id_; }
  std::shared_ptr<UIElement> titleBarElement() const { return titleBarElement_; }
  // The display host this window reports to (WindowHost.h), or null when it is headless.
  std::shared_ptr<WindowHost> host() const { return host_.lock(); }

  void activate();
  void close();
  bool isClosed() const noexcept { return closed_; }
  bool isVisible() const noexcept { return appWindow_.isVisible(); }
  WindowActivationState activationState() const noexcept { return activation_; }
  // The host (or a test) reports activation changes.
  void setActivationState(WindowActivationState state);
  // Whether the window is minimised: the native window layer reports it, as the AppWindow has no
  // such state. The root's Changed is raised when it flips.
  bool isMinimized() const noexcept { return minimized_; }
  void setMinimized(bool minimized);

  Event<const std::shared_ptr<Object>&, WindowActivatedEventArgs&> activated;
  Event<const std::shared_ptr<Object>&, WindowEventArgs&> closed;
  Event<const std::shared_ptr<Object>&, SizeInt32> sizeChanged;

  Window();

 private:
  friend class AppWindow;
  std::u16string title_;
  std::shared_ptr<UIElement> content_;
  std::shared_ptr<UIElement> titleBarElement_;
  std::shared_ptr<Object> backdrop_;
  std::shared_ptr<XamlRoot> root_;
  AppWindow appWindow_;
  std::uint64_t id_;
  std::weak_ptr<Application> application_;
  std::weak_ptr<WindowHost> host_;
  bool closed_ = false;
  bool closing_ = false;
  WindowActivationState activation_ = WindowActivationState::Deactivated;
  bool minimized_ = false;
};

}  // namespace murmurquill::platform::winui
