#pragma once
// Test helpers for code built on the UI layer: a UI thread with a manual-time dispatcher queue
// and an attached application whose resources start with the platform's control resources.

#include <memory>
#include <string>

#include "platform/winui/Application.h"
#include "platform/winui/DispatcherQueue.h"
#include "platform/winui/DispatcherQueueTestControl.h"
#include "platform/winui/Media.h"
#include "platform/winui/XamlControlsResources.h"

namespace murmurquill::platform::winui::testing {

class UiThread {
 public:
  UiThread()
      : controller_(DispatcherQueueController::createOnCurrentThread(DispatcherQueueTime::manual)),
        control_(controller_.dispatcherQueue()),
        app_(std::make_shared<Application>()) {
    app_->attachToCurrentThread();
    app_->resources()->mergedDictionaries().push_back(std::make_shared<XamlControlsResources>());
  }
  ~UiThread() {
    app_->exit();
    control_.runUntilIdle();
    app_.reset();
  }
  UiThread(const UiThread&) = delete;
  UiThread& operator=(const UiThread&) = delete;

  Application& app() { return *app_; }
  std::shared_ptr<Application> appPtr() { return app_; }
  DispatcherQueueTestControl& queue() { return control_; }
  // For a test of what happens once the thread's queue refuses work (`shutdownQueue`).
  DispatcherQueueController& controller() { return controller_; }

 private:
  DispatcherQueueController controller_;
  DispatcherQueueTestControl control_;
  std::shared_ptr<Application> app_;
};

// The colour of a brush-valued property, 0 when it holds no solid colour brush.
inline std::uint32_t argbOf(const Value& v) {
  auto brush = v.get<std::shared_ptr<SolidColorBrush>>();
  return brush ? brush->color().argb() : 0u;
}

inline constexpr std::u16string_view xmlns =
    u"xmlns=\"http://schemas.microsoft.com/winfx/2006/xaml/presentation\" "
    u"xmlns:x=\"http://schemas.microsoft.com/winfx/2006/xaml\"";

// Wraps `body` (attributes and children) as the root element `tag` with both namespaces.
inline std::u16string xaml(std::u16string_view tag, std::u16string_view attributes, std::u16string_view body) {
  return u"<" + std::u16string(tag) + u" " + std::u16string(xmlns) + u" " + std::u16string(attributes) + u">" +
         std::u16string(body) + u"</" + std::u16string(tag) + u">";
}

}  // namespace murmurquill::platform::winui::testing
