#include "platform/winui/Application.h"

#include <algorithm>

#include "platform/core/Utf.h"
#include "platform/winui/Control.h"
#include "platform/winui/FrameworkElement.h"
#include "platform/winui/HresultError.h"
#include "platform/winui/Popup.h"
#include "platform/winui/Window.h"
#include "platform/winui/XamlControlsResources.h"

namespace murmurquill::platform::winui {

namespace {
thread_local std::weak_ptr<Application> threadApplication;

// The high-contrast palette the system reports (a black scheme); tests may change it through
// `systemResources`.
constexpr std::pair<std::u16string_view, std::uint32_t> systemColors[] = {
    {u"SystemColorWindowColor", 0xFF000000},     {u"SystemColorWindowTextColor", 0xFFFFFFFF},
    {u"SystemColorButtonFaceColor", 0xFF000000}, {u"SystemColorButtonTextColor", 0xFFFFFFFF},
    {u"SystemColorHighlightColor", 0xFF1AEBFF},  {u"SystemColorHighlightTextColor", 0xFF000000},
    {u"SystemColorGrayTextColor", 0xFF3FF23F},   {u"SystemColorHotlightColor", 0xFFFFFF00},
};
}  // namespace

const TypeInfo& Application::staticType() noexcept {
  static const TypeInfo t(u"Application", nullptr, nullptr, {});
  return t;
}

Application::Application()
    : resources_(std::make_shared<ResourceDictionary>()), system_(std::make_shared<ResourceDictionary>()) {
  for (const auto& [key, argb] : systemColors) system_->insert(std::u16string(key), Color::fromArgb(argb));
}

Application::~Application() { detach(); }

std::shared_ptr<Application> Application::current() { return threadApplication.lock(); }

void Application::attachToCurrentThread() {
  if (attached_) return;
  if (auto other = threadApplication.lock(); other && other.get() != this)
    throw hresult_error(hr::illegalMethodCall, u"Another application is attached to this thread");
  threadApplication = std::static_pointer_cast<Application>(shared_from_this());
  previousHost_ = setCurrentResourceHost(this);
  std::weak_ptr<Application> weak = threadApplication;
  setThreadUnhandledExceptionSink([weak](std::exception_ptr error) {
    auto app = weak.lock();
    return app ? app->onHandlerException(error) : false;
  });
  attached_ = true;
}

void Application::detach() {
  if (!attached_) return;
  attached_ = false;
  setThreadUnhandledExceptionSink(nullptr);
  setCurrentResourceHost(previousHost_);
  threadApplication.reset();
}

void Application::start(std::function<std::shared_ptr<Application>()> create, DispatcherQueueTime time) {
  auto controller = DispatcherQueueController::createOnCurrentThread(time);
  auto queue = controller.dispatcherQueue();
  std::shared_ptr<Application> app = create ? create() : nullptr;
  if (!app) throw hresult_invalid_argument(u"Application::start needs an application object");
  app->attachToCurrentThread();
  std::exception_ptr fatal;
  try {
    app->onLaunched(LaunchActivatedEventArgs{});
    if (!app->exitRequested_) queue.runEventLoop();
    controller.shutdownQueue();
  } catch (...) {
    fatal = std::current_exception();
  }
  if (!fatal) fatal = app->fatal_;
  app->windows_.clear();
  app->detach();
  if (fatal) std::rethrow_exception(fatal);
}

void Application::onLaunched(const LaunchActivatedEventArgs&) {}

void Application::exit() {
  if (exitRequested_) return;
  exitRequested_ = true;
  auto windows = windows_;
  for (auto& w : windows) w->close();
  if (auto queue = dispatcherQueue()) queue.enqueueEventLoopExit();
}

::murmurquill::platform::winui::DispatcherQueue Application::dispatcherQueue() const {
  return ::murmurquill::platform::winui::DispatcherQueue::getForCurrentThread();
}

std::shared_ptr<ResourceDictionary> Application::resources() { return resources_; }

void Application::setResources(std::shared_ptr<ResourceDictionary> dictionary) {
  resources_ = dictionary ? std::move(dictionary) : std::make_shared<ResourceDictionary>();
  refreshThemes();
}

void Application::setRequestedTheme(ApplicationTheme theme) {
  if (theme == theme_) return;
  theme_ = theme;
  refreshThemes();
  requestedThemeChanged.invoke(shared_from_this());
}

void Application::setHighContrast(bool on) {
  if (on == highContrast_) return;
  highContrast_ = on;
  refreshThemes();
  highContrastChanged.invoke(shared_from_this());
}

void Application::refreshThemes() {
  auto windows = windows_;
  for (auto& w : windows) {
    if (auto fe = std::dynamic_pointer_cast<FrameworkElement>(w->content())) fe->refreshThemeSubtree();
    // Dialogs and tooltips open on the window lie outside its tree.
    if (auto root = w->xamlRoot()) {
      auto hosted = root->hostedPopups();
      for (auto& p : hosted) p->refreshThemeSubtree();
    }
  }
}

std::optional<Value> Application::findApplicationResource(std::u16string_view key, ThemeKey theme) const {
  if (resources_)
    if (auto v = resources_->find(key, theme)) return v;
  return system_->find(key, theme);
}

std::shared_ptr<Style> Application::defaultStyle(const TypeInfo& type) const {
  if (!platformDefaults_) {
    // The platform's templates are checked while their markup loads, and the controls inside
    // them ask for default styles: those are not there yet, so they get none.
    if (XamlControlsResources::loading()) return nullptr;
    // The application's resources usually hold the platform's dictionary (merged first): its
    // styles are the default ones, and a second copy of that markup would cost about a megabyte.
    if (resources_) {
      for (const auto& merged : resources_->mergedDictionaries()) {
        if (auto platform = std::dynamic_pointer_cast<XamlControlsResources>(merged)) {
          platformDefaults_ = std::move(platform);
          break;
        }
      }
    }
    if (!platformDefaults_) platformDefaults_ = std::make_shared<XamlControlsResources>();
  }
  // A control type without a style of its own takes its nearest base's.
  for (auto t = &type; t; t = t->base())
    if (auto v = platformDefaults_->lookup(ResourceDictionary::implicitStyleKey(*t)))
      return v->get<std::shared_ptr<Style>>();
  return nullptr;
}

void Application::windowCreated(const std::shared_ptr<Window>& window) { windows_.push_back(window); }

void Application::windowClosed(const Window& window) {
  std::erase_if(windows_, [&](const auto& w) { return w.get() == &window; });
  if (windows_.empty()) exit();
}

bool Application::onHandlerException(std::exception_ptr error) {
  UnhandledExceptionEventArgs args;
  args.exception = error;
  try {
    std::rethrow_exception(error);
  } catch (const hresult_error& e) {
    args.code = e.code();
    args.message = e.message();
  } catch (const std::exception& e) {
    args.message = utf8ToUtf16(e.what()).value_or(u"(message not UTF-8)");
  } catch (...) {
    // Not a standard exception: the handlers below are told of it without a message of its own.
    args.message = u"Unknown exception";
  }
  if (inUnhandledHandler_) {
    // A handler of UnhandledException threw: nothing is left to report it to.
    if (!fatal_) fatal_ = error;
    exit();
    return true;
  }
  inUnhandledHandler_ = true;
  unhandledException.invoke(shared_from_this(), args);
  inUnhandledHandler_ = false;
  if (args.handled) return true;
  if (!dispatcherQueue()) return false;  // no loop to end: let it reach the caller
  if (!fatal_) fatal_ = error;
  exit();
  return true;
}

}  // namespace murmurquill::platform::winui
