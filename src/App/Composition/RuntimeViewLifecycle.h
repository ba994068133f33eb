#pragma once
// Told when windows that show signed-in runtime state must close (the runtime is being suspended
// or stopped) and when they may reopen (it runs again). Called on the UI thread.

namespace murmurquill {

class IRuntimeViewLifecycleObserver {
 public:
  virtual ~IRuntimeViewLifecycleObserver() = default;
  virtual void onRuntimeViewsClosing() = 0;
  virtual void onRuntimeViewsReopened() = 0;
};

}  // namespace murmurquill
