#pragma once
// The floating widget's native view as the shell's runtime opens, observes and closes it; kept
// apart so the widget's own code can implement it without the shell's composition headers.

#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "Services/Foundation/Threading/ObserverConnection.h"

namespace murmurquill {

// What the floating widget's page asks of the application, on the UI thread.
class IWidgetNavigationObserver {
 public:
  virtual ~IWidgetNavigationObserver() = default;
  virtual void onWidgetNavigation(const std::string& method, const nlohmann::json& params) = 0;
};

// The floating desktop widget's native view, as the runtime opens and closes it.
class IDesktopWidgetView {
 public:
  virtual ~IDesktopWidgetView() = default;
  virtual void start() = 0;
  // Once; later calls do nothing.
  virtual void close() = 0;
  virtual ObserverConnection addNavigationObserver(std::weak_ptr<IWidgetNavigationObserver> observer) = 0;
  virtual void setRootWindowFocused(bool focused) = 0;
};

}  // namespace murmurquill
