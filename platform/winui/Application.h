#pragma once
// The application object and the XAML loop.
//
// 1. `start` makes the calling thread the UI thread: it creates the thread's dispatcher queue,
//    calls `create` for the application object, calls `onLaunched`, then runs the queue until
//    `exit` or until the last window closes, shuts the queue down (handlers already accepted
//    still run) and returns. It blocks for the application's whole life.
// 2. While attached to its thread (during `start`, or between `attachToCurrentThread` and
//    destruction for tests that drive the queue themselves) the application is the thread's
//    resource host (application resources, theme, default styles) and the sink of exceptions
//    that escape event handlers, timer ticks and queued handlers.
// 3. Such an exception raises UnhandledException with its HRESULT (E_FAIL for exceptions that
//    carry none) and message. A handler that sets `handled` lets the application go on. An
//    unhandled one ends the loop: `exit` runs and `start` rethrows the exception once the queue
//    has drained, as the process would end.
// 4. Theme: RequestedTheme is Light or Dark; `setHighContrast` switches the high-contrast
//    theme on and off (the system setting; a test control here). Both re-resolve every
//    ThemeResource reference in every window.

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/Errors.h"
#include "platform/winui/DispatcherQueue.h"
#include "platform/winui/Event.h"
#include "platform/winui/ResourceHost.h"

namespace murmurquill::platform::winui {

class Window;

struct LaunchActivatedEventArgs {
  std::u16string arguments;
};

struct UnhandledExceptionEventArgs {
  hresult code = hr::fail;
  std::u16string message;
  std::exception_ptr exception;
  bool handled = false;
};

class Application : public Object, public ResourceHost {
 public:
  MQ_WINUI_TYPE()
  ~Application() override;

  static void start(std::function<std::shared_ptr<Application>()> create,
                    DispatcherQueueTime time = DispatcherQueueTime::real);
  // The application attached to the calling thread, or null.
  static std::shared_ptr<Application> current();

  // For tests that run the queue themselves: attach to the calling thread (see 2). Throws
  // hresult_error(E_ILLEGAL_METHOD_CALL) when another application is attached there.
  void attachToCurrentThread();

  virtual void onLaunched(const LaunchActivatedEventArgs& args);

  // Closes every window and ends the loop. Idempotent.
  void exit();
  bool exitRequested() const noexcept { return exitRequested_; }

  std::shared_ptr<ResourceDictionary> resources();
  void setResources(std::shared_ptr<ResourceDictionary> dictionary);
  ApplicationTheme requestedTheme() const override { return theme_; }
  void setRequestedTheme(ApplicationTheme theme);
  bool highContrast() const override { return highContrast_; }
  void setHighContrast(bool on);
  // SystemColorWindowColor, SystemColorWindowTextColor, … (colours, not brushes).
  std::shared_ptr<ResourceDictionary> systemResources() const { return system_; }

  ::murmurquill::platform::winui::DispatcherQueue dispatcherQueue() const;
  const std::vector<std::shared_ptr<Window>>& windows() const noexcept { return windows_; }

  Event<const std::shared_ptr<Object>&, UnhandledExceptionEventArgs&> unhandledException;
  // After the windows took the new look (AccessibilitySettings and system backdrops listen).
  Event<const std::shared_ptr<Object>&> highContrastChanged;
  Event<const std::shared_ptr<Object>&> requestedThemeChanged;

  // ResourceHost
  std::optional<Value> findApplicationResource(std::u16string_view key, ThemeKey theme) const override;
  std::shared_ptr<Style> defaultStyle(const TypeInfo& type) const override;

  // Window bookkeeping (Window.cpp).
  void windowCreated(const std::shared_ptr<Window>& window);
  void windowClosed(const Window& window);
  // Re-resolves theme references in every window.
  void refreshThemes();

  Application();

 private:
  bool onHandlerException(std::exception_ptr error);
  void detach();

  std::shared_ptr<ResourceDictionary> resources_;
  std::shared_ptr<ResourceDictionary> system_;
  mutable std::shared_ptr<ResourceDictionary> platformDefaults_;
  std::vector<std::shared_ptr<Window>> windows_;
  ApplicationTheme theme_ = ApplicationTheme::Light;
  bool highContrast_ = false;
  bool attached_ = false;
  bool exitRequested_ = false;
  bool inUnhandledHandler_ = false;
  std::exception_ptr fatal_;
  const ResourceHost* previousHost_ = nullptr;
};

}  // namespace murmurquill::platform::winui
