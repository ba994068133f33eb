#pragma once
// The shell's holder of the composition root in the full application mode.
//
// 1. `create` validates the storage paths and the widget content, constructs `NativeApplication`
//    and follows the runtime coordinator and the application's view lifecycle. Invalid paths
//    throw std::invalid_argument "Native runtime requires absolute storage paths and Widget
//    assets" and nothing is created; a status error other than not-found while checking
//    "index.html" throws std::filesystem::filesystem_error.
// 2. Shut-down has two stages, each once: `closeRuntimeViews` releases the runtime's content and
//    closes the observer list; `shutdown` then shuts `NativeApplication` down and destroys it.
//    The destructor runs whatever of them has not run yet.
// 3. The runtime is ready for start-up when nobody is signed in (coordinator stopped), or when the
//    signed-in runtime runs and its widget reported itself healthy.
// UI thread only; observers are called on the UI thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "App/Composition/AuthenticatedRuntimeHost.h"
#include "App/Composition/NativeApplication.h"
#include "App/Composition/RuntimeViewLifecycle.h"
#include "App/NativeHost/DesktopWidget/DesktopWidgetViewInterface.h"
#include "Services/Foundation/Threading/ObserverConnection.h"
#include "Services/Foundation/Threading/SerialExecutor.h"

namespace murmurquill {

class INativeShellRuntimeObserver {
 public:
  virtual ~INativeShellRuntimeObserver() = default;
  virtual void onRuntimeContentReleased() = 0;
  virtual void onRuntimeContentChanged() = 0;
  virtual void onAuthenticatedRuntimeFailed() = 0;
  // A navigation request of the widget page, passed on unchanged.
  virtual void onApplicationMessage(const std::string& method, const nlohmann::json& params) = 0;
};

// Makes the widget view for the composition root, the widget's page folder and its web-view
// folder. Without one the signed-in runtime runs without a widget.
using DesktopWidgetViewFactory = std::function<std::shared_ptr<IDesktopWidgetView>(
    NativeApplication& application, const std::filesystem::path& assets, const std::filesystem::path& webViewFolder)>;

class NativeShellRuntime final : public IAuthenticatedRuntimeStateObserver,
                                 public IRuntimeViewLifecycleObserver,
                                 public IWidgetNavigationObserver,
                                 public std::enable_shared_from_this<NativeShellRuntime> {
 public:
  // `uiExecutor` outlives the runtime. While the signed-in runtime runs, the runtime keeps a
  // widget view made by `widgetViews`.
  static std::shared_ptr<NativeShellRuntime> create(ISerialExecutor& uiExecutor, std::filesystem::path resourcesPath,
                                                    std::filesystem::path dataDirectory, std::string environment,
                                                    std::filesystem::path widgetAssets,
                                                    std::filesystem::path widgetWebViewFolder,
                                                    NativeApplicationOptions options,
                                                    DesktopWidgetViewFactory widgetViews = {});
  ~NativeShellRuntime() override;
  NativeShellRuntime(const NativeShellRuntime&) = delete;
  NativeShellRuntime& operator=(const NativeShellRuntime&) = delete;

  // Null after `shutdown`.
  NativeApplication* application() const noexcept;
  ObserverConnection addObserver(std::weak_ptr<INativeShellRuntimeObserver> observer);

  void startBackgroundServices();
  void setRootWindowFocused(bool focused, bool force);
  bool isRuntimeReady() const;
  void closeRuntimeViews();
  void shutdown();

  void onAuthenticatedRuntimeStateChanged(const AuthenticatedRuntimeState& state) override;
  void onRuntimeViewsClosing() override;
  void onRuntimeViewsReopened() override;
  // From the widget page: "application.widgetRecoveryChanged" sets the widget's health ("status"
  // "healthy" or not; params that are not an object throw the JSON library's type error); every
  // message then goes to the observers.
  void onWidgetNavigation(const std::string& method, const nlohmann::json& params) override;

  struct State;

 private:
  NativeShellRuntime();
  void closeWidgetView();
  std::unique_ptr<State> state_;
};

}  // namespace murmurquill
