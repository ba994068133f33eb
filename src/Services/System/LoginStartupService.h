#pragma once
// Start at login as the application's other parts see it: the service reloads its state (whether
// the application starts with the user's session) when asked, for example when the main window
// becomes active after the user may have changed it in the system's settings.

namespace murmurquill {

class ILoginStartupService {
 public:
  virtual ~ILoginStartupService() = default;
  // Reloads the state unless an operation of the service is running.
  virtual void refresh() = 0;
};

}  // namespace murmurquill
