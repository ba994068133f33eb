#pragma once
// The application object of the main program: owns every object the shell creates and runs on
// the UI thread from its construction inside Application::start until `releaseServices`.
//
// 1. `onLaunched` calls `launchWindow`, which creates the main window and starts one launch mode:
//    the full system runtime when `widgetAssets` is set; otherwise the authentication-only
//    renderer when `systemRuntime` is set; otherwise the validation page.
// 2. A launch that throws stops the services, writes the failure result (the error's HRESULT
//    and message for a UI-layer error, else E_FAIL and "Native authentication startup failed"),
//    sets the exit code to 1 and exits. The failure result is final: the close that follows
//    writes no other result.
// 3. An exception that escapes a later handler is reported, written as the failure result and
//    marked handled; the exit code becomes 1, the run counts as finished and the main window
//    closes, which ends the loop in order.
// 4. `stopServices` may run any number of times; `releaseServices` runs after the loop has ended
//    and destroys the services in a fixed order.
// Deferred handlers (window events, timer ticks) hold the application weakly and do nothing once
// it is gone or closing.

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/core/Errors.h"
#include "platform/winui/Application.h"

namespace murmurquill {

struct NativeShellOptions;
class NativeInstanceGuard;
class NativeShellRuntime;

struct NativeShellApplicationHooks {
  // Told each step of launch and shut-down as it is taken ("launch:window",
  // "stop:hangMonitor", "release:runtime", ...). May throw during launch, which then fails
  // there. For diagnostics and tests.
  std::function<void(std::string_view step)> trace;
};

class NativeShellApplication final : public platform::winui::Application {
public:
  // `options` and `instanceGuard` (null outside the full system runtime) outlive the object.
  // Call on the UI thread, inside the creation callback of Application::start (or, in tests,
  // with a dispatcher queue on this thread).
  static std::shared_ptr<NativeShellApplication> create(NativeShellOptions& options,
                                                        NativeInstanceGuard* instanceGuard,
                                                        NativeShellApplicationHooks hooks = {});
  ~NativeShellApplication() override;

  void onLaunched(const platform::winui::LaunchActivatedEventArgs& args) override;

  void launchWindow();
  void finish(bool ready, platform::hresult hr, std::string_view webView2Version);
  void stopServices();
  void releaseServices();

  std::shared_ptr<platform::winui::Window> mainWindow() const;
  NativeShellRuntime* runtime() const;
  bool finished() const;
  bool closing() const;

  struct State;
  NativeShellApplication();

private:
  void launchSystemRuntime();
  void checkStartupReadiness();
  void onWindowClosed();
  void onWindowActivated(bool active);

  std::unique_ptr<State> state_;
};

}  // namespace murmurquill
