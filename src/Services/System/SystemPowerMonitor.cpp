#include "Services/System/SystemPowerMonitor.h"

#include <atomic>
#include <stdexcept>
#include <string>

#include "platform/core/Thread.h"
#include "platform/winmsg/PowerNotifications.h"

namespace murmurquill {

namespace winmsg = platform::winmsg;

namespace {

constexpr std::u16string_view powerWindowClass = u"MurmurQuill.SystemPower";

// Windows of one class are found by class and title across the user's processes: each monitor's
// window gets a title of its own, so that two applications (or two monitors) never collide.
std::u16string uniqueTitle() {
  static std::atomic<unsigned> counter{0};
  const std::string text = std::to_string(platform::currentProcessId()) + "." + std::to_string(++counter);
  return std::u16string(text.begin(), text.end());
}

}  // namespace

struct WindowsSystemPowerMonitor::Window {
  std::unique_ptr<winmsg::MessageOnlyWindow> window;
  std::unique_ptr<winmsg::SuspendResumeRegistration> registration;
};

WindowsSystemPowerMonitor::WindowsSystemPowerMonitor() : window_(std::make_unique<Window>()) {
  const auto registered = winmsg::registerWindowClass(
      powerWindowClass, [](winmsg::MessageOnlyWindow& window, const winmsg::Message& message) -> std::intptr_t {
        if (message.id == winmsg::wmNcCreate) {
          window.setUserData(message.creationParameter);
          return winmsg::defaultWindowProcedure(window, message);
        }
        auto* monitor = static_cast<WindowsSystemPowerMonitor*>(window.userData());
        if (message.id == winmsg::wmPowerBroadcast && monitor) {
          if (message.wParam == winmsg::pbtApmSuspend) {
            monitor->onPowerEvent(true);
            return 1;
          }
          if (message.wParam == winmsg::pbtApmResumeSuspend || message.wParam == winmsg::pbtApmResumeAutomatic) {
            monitor->onPowerEvent(false);
            return 1;
          }
        }
        return winmsg::defaultWindowProcedure(window, message);
      });
  if (registered != platform::win32::success && registered != platform::win32::classAlreadyExists) {
    throw std::runtime_error("Cannot register system power window");
  }
  window_->window = winmsg::MessageOnlyWindow::create(powerWindowClass, uniqueTitle(), this);
  if (!window_->window) throw std::runtime_error("Cannot create system power window");
  window_->registration = winmsg::registerSuspendResumeNotification(*window_->window);
  if (!window_->registration) {
    window_->window.reset();
    throw std::runtime_error("Cannot register suspend/resume notifications");
  }
}

WindowsSystemPowerMonitor::~WindowsSystemPowerMonitor() {
  window_->registration.reset();
  if (window_->window) window_->window->setUserData(nullptr);
  window_->window.reset();
  observers_.close();
}

ObserverConnection WindowsSystemPowerMonitor::addObserver(const std::shared_ptr<ISystemPowerObserver>& observer) {
  return observers_.add(observer);
}

void WindowsSystemPowerMonitor::onPowerEvent(bool suspended) {
  if (suspended == suspended_) return;
  suspended_ = suspended;
  observers_.notify(&ISystemPowerObserver::onSystemSuspendChanged, suspended);
}

}  // namespace murmurquill
