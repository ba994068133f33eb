/*
 * Owns the native application and ties the life of the desktop widget view to the state of the
 * signed-in runtime. Creation checks the paths, builds the application, subscribes to it and then
 * applies the coordinator's current state through the same handler that later changes use. That
 * handler opens a view when the runtime runs and closes it in other states, while widget messages
 * update a health flag and travel on to the observers. One shut-down flag, set before anything is
 * released, stops later state changes from opening a view again.
 */
#include "App/NativeShell/Application/NativeShellRuntime.h"

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>

#include "App/Composition/AuthenticatedRuntimeCoordinator.h"
#include "Services/Foundation/Threading/ObserverList.h"
#include "platform/core/Thread.h"

namespace murmurquill {

namespace fs = std::filesystem;

struct NativeShellRuntime::State {
  std::unique_ptr<NativeApplication> application;
  ObserverConnection coordinatorConnection;
  ObserverConnection viewLifecycleConnection;
  ObserverConnection widgetConnection;
  DesktopWidgetViewFactory widgetViews;
  std::shared_ptr<IDesktopWidgetView> widgetView;
  fs::path widgetAssets;
  fs::path widgetWebViewFolder;
  ObserverList<INativeShellRuntimeObserver> observers;
  bool shutDown = false;
  // Remembered even while no view exists, so a view made later can be given the current focus.
  bool rootWindowFocused = false;
  bool widgetHealthy = false;
};

namespace {

// An empty data directory is accepted, but a relative one such as "data" is not. The index file is
// looked up only after the path checks pass, and it must be a regular file: a folder of that name
// is refused.
void validate(const fs::path& dataDirectory, const fs::path& widgetAssets, const fs::path& widgetWebViewFolder) {
  bool valid = (dataDirectory.empty() || dataDirectory.is_absolute()) && widgetWebViewFolder.is_absolute();
  if (valid) {
    std::error_code ec;
    const fs::path index = widgetAssets / "index.html";
    const fs::file_status status = fs::status(index, ec);
    // A missing file falls through to the invalid_argument below. Other errors, such as denied
    // access, are thrown with their own code so they are not mistaken for missing content.
    if (ec && ec != std::errc::no_such_file_or_directory) {
      throw fs::filesystem_error("status", index, ec);
    }
    valid = !ec && fs::is_regular_file(status);
  }
  if (!valid) throw std::invalid_argument("Native runtime requires absolute storage paths and Widget assets");
}

}  // namespace

NativeShellRuntime::NativeShellRuntime() : state_(std::make_unique<State>()) {}

std::shared_ptr<NativeShellRuntime> NativeShellRuntime::create(ISerialExecutor& uiExecutor, fs::path resourcesPath,
                                                               fs::path dataDirectory, std::string environment,
                                                               fs::path widgetAssets, fs::path widgetWebViewFolder,
                                                               NativeApplicationOptions options,
                                                               DesktopWidgetViewFactory widgetViews) {
  validate(dataDirectory, widgetAssets, widgetWebViewFolder);
  // The constructor is private, so make_shared cannot be used. The shared_ptr must exist before
  // weak_from_this is called below, or the observers would be registered with an empty pointer.
  std::shared_ptr<NativeShellRuntime> runtime(new NativeShellRuntime());
  State& s = *runtime->state_;
  s.widgetViews = std::move(widgetViews);
  s.widgetAssets = std::move(widgetAssets);
  s.widgetWebViewFolder = std::move(widgetWebViewFolder);
  // These two settings replace whatever the caller put into `options`.
  options.dataDirectory = std::move(dataDirectory);
  options.analyticsEnabled = true;
  s.application = std::make_unique<NativeApplication>(uiExecutor, platform::currentProcessId(), resourcesPath,
                                                      std::move(environment), std::move(options));
  if (auto* coordinator = s.application->authenticatedRuntimeCoordinator()) {
    s.coordinatorConnection = coordinator->addObserver(runtime->weak_from_this());
  }
  s.viewLifecycleConnection = s.application->addRuntimeViewLifecycleObserver(runtime->weak_from_this());
  if (auto* coordinator = s.application->authenticatedRuntimeCoordinator()) {
    // Applied after subscribing, so a runtime that is already running gets its widget view without
    // waiting for another change.
    runtime->onAuthenticatedRuntimeStateChanged(coordinator->state());
  }
  return runtime;
}

NativeShellRuntime::~NativeShellRuntime() {
  shutdown();
  state_->observers.close();
}

NativeApplication* NativeShellRuntime::application() const noexcept { return state_->application.get(); }

ObserverConnection NativeShellRuntime::addObserver(std::weak_ptr<INativeShellRuntimeObserver> observer) {
  return state_->observers.add(observer);
}

void NativeShellRuntime::startBackgroundServices() {
  if (state_->application) state_->application->startBackgroundServices();
}

void NativeShellRuntime::setRootWindowFocused(bool focused, bool force) {
  State& s = *state_;
  // The application hears only of a change from unfocused to focused, unless `force` is set. Two
  // calls with focused true and force false report one activation, while the widget view is told
  // both times.
  if (focused && (!s.rootWindowFocused || force) && !s.shutDown && s.application) {
    s.application->onWindowActivationChanged(force);
  }
  s.rootWindowFocused = focused;
  if (s.widgetView) s.widgetView->setRootWindowFocused(focused);
}

bool NativeShellRuntime::isRuntimeReady() const {
  const State& s = *state_;
  if (s.shutDown || !s.application) return false;
  const auto* coordinator = s.application->authenticatedRuntimeCoordinator();
  if (!coordinator) return false;
  const AuthenticatedRuntimeState state = coordinator->state();
  return state == AuthenticatedRuntimeState::stopped ||
         (state == AuthenticatedRuntimeState::running && s.widgetHealthy);
}

void NativeShellRuntime::onAuthenticatedRuntimeStateChanged(const AuthenticatedRuntimeState& state) {
  State& s = *state_;
  if (s.shutDown) return;
  if (state != AuthenticatedRuntimeState::running) {
    s.widgetHealthy = false;
    closeWidgetView();
    if (state == AuthenticatedRuntimeState::failed) {
      s.observers.notify(&INativeShellRuntimeObserver::onAuthenticatedRuntimeFailed);
    }
    return;
  }
  // An existing view is kept when the running state is reported again.
  if (s.widgetView || !s.widgetViews || !s.application) return;
  s.widgetView = s.widgetViews(*s.application, s.widgetAssets, s.widgetWebViewFolder);
  if (!s.widgetView) return;
  // The observer is attached before the view starts, so navigation messages sent during start
  // reach the runtime.
  s.widgetConnection = s.widgetView->addNavigationObserver(std::weak_ptr<IWidgetNavigationObserver>(weak_from_this()));
  s.widgetView->start();
  s.widgetView->setRootWindowFocused(s.rootWindowFocused);
}

// Disconnects first, then moves the view out of the state before closing it. A nested call made
// during close finds no view and does not close it twice.
void NativeShellRuntime::closeWidgetView() {
  State& s = *state_;
  s.widgetConnection.reset();
  if (auto view = std::move(s.widgetView)) view->close();
}

void NativeShellRuntime::onRuntimeViewsClosing() {
  state_->widgetHealthy = false;
  // Observers release their content while the widget view still exists. The shut-down flag is not
  // set here, so a later running state may open a new view.
  state_->observers.notify(&INativeShellRuntimeObserver::onRuntimeContentReleased);
  closeWidgetView();
}

void NativeShellRuntime::onRuntimeViewsReopened() {
  State& s = *state_;
  if (s.shutDown) return;
  if (auto* coordinator = s.application ? s.application->authenticatedRuntimeCoordinator() : nullptr) {
    // The view is restored from the coordinator's state before observers hear that the content
    // changed.
    onAuthenticatedRuntimeStateChanged(coordinator->state());
  }
  s.observers.notify(&INativeShellRuntimeObserver::onRuntimeContentChanged);
}

void NativeShellRuntime::onWidgetNavigation(const std::string& method, const nlohmann::json& params) {
  State& s = *state_;
  if (method == "application.widgetRecoveryChanged") {
    // A missing status reads as an empty string and counts as not healthy. If the read throws, the
    // health flag keeps its value and the observers are not notified.
    s.widgetHealthy = params.value("status", std::string()) == "healthy";
  }
  s.observers.notify(&INativeShellRuntimeObserver::onApplicationMessage, method, params);
}

void NativeShellRuntime::closeRuntimeViews() {
  State& s = *state_;
  if (s.shutDown) return;
  // Set before the notifications below, so a call back into this object cannot run the release
  // again or open a view.
  s.shutDown = true;
  s.coordinatorConnection.reset();
  s.viewLifecycleConnection.reset();
  s.widgetHealthy = false;
  s.observers.notify(&INativeShellRuntimeObserver::onRuntimeContentReleased);
  closeWidgetView();
  // Closed last, because the observers still have to receive the release notice above.
  s.observers.close();
}

// The views are closed while the application still exists, since the widget view was made from a
// reference to it. A second call finds no application and returns.
void NativeShellRuntime::shutdown() {
  closeRuntimeViews();
  State& s = *state_;
  if (!s.application) return;
  s.application->shutdown();
  s.application.reset();
}

}  // namespace murmurquill
