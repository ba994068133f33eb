#pragma once
// The floating widget hidden for a while: two hours from the user's choice, or until the
// preference "widget.showAlways" changes, whichever comes first.
//
// 1. The end is a wall-clock moment. A timer on a hidden top-level window of the service's own
//    re-checks it, and so do the system's time-change and power broadcasts, which every top-level
//    window receives: a clock moved past the end ends the hide at once, a clock moved back
//    lengthens the wait.
// 2. The window, its timer and the hide's end belong to the UI thread that creates the service;
//    `hideTemporarily`, `cancelTemporaryHide` and the window procedure run there. A preference
//    notification that arrives on another thread is re-posted to the UI executor (held weakly)
//    before it touches the timer or the state.
// 3. Observers are told on the thread that made the change, after every change of the end; the
//    service holds no lock while it tells them. Nothing is stored: a new service starts shown.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "Services/Foundation/Threading/ObserverConnection.h"
#include "Services/Foundation/Threading/ObserverList.h"
#include "Services/Foundation/Threading/SerialExecutor.h"
#include "Services/Preferences/LocalPreferences.h"

namespace murmurquill {

struct DesktopWidgetTemporaryHideState {
  std::optional<std::chrono::system_clock::time_point> hiddenUntil;
  std::uint64_t preferencesRevision = 0;
  bool hiddenNow = false;  // hiddenUntil is set and the clock is before it
  friend bool operator==(const DesktopWidgetTemporaryHideState&, const DesktopWidgetTemporaryHideState&) = default;
};

class IDesktopWidgetTemporaryHideObserver {
 public:
  virtual ~IDesktopWidgetTemporaryHideObserver() = default;
  virtual void onTemporaryHideChanged(const DesktopWidgetTemporaryHideState& state) = 0;
};

class IDesktopWidgetTemporaryHideService {
 public:
  virtual ~IDesktopWidgetTemporaryHideService() = default;
  virtual DesktopWidgetTemporaryHideState state() const = 0;
  virtual ObserverConnection addObserver(std::weak_ptr<IDesktopWidgetTemporaryHideObserver> observer) = 0;
  // Hides for two hours when the preferences are ready at `expectedRevision` and
  // "widget.showAlways" is true; a second call restarts the two hours. Throws std::runtime_error
  // "Unable to schedule DesktopWidget hide expiry" when the timer cannot be set (state unchanged).
  virtual void hideTemporarily(std::uint64_t expectedRevision) = 0;
  virtual void cancelTemporaryHide() = 0;
};

inline constexpr std::chrono::milliseconds desktopWidgetHideDuration{7'200'000};

class DesktopWidgetTemporaryHideService final : public IDesktopWidgetTemporaryHideService,
                                                public ILocalPreferencesObserver,
                                                public std::enable_shared_from_this<DesktopWidgetTemporaryHideService> {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // On the UI thread, which `uiExecutor` runs. Registers the window class
  // "MurmurQuill.DesktopWidgetTemporaryHide" (an existing registration is accepted), creates the
  // timer window and subscribes to "widget.showAlways". Throws std::runtime_error "Unable to
  // register DesktopWidget timer window" or "Unable to create DesktopWidget timer window".
  // An empty clock reads the platform clock. The preferences and the executor outlive the service.
  static std::shared_ptr<DesktopWidgetTemporaryHideService> create(ILocalPreferencesSource& preferences,
                                                                   ISerialExecutor& uiExecutor, Clock clock = {});
  ~DesktopWidgetTemporaryHideService() override;
  DesktopWidgetTemporaryHideService(const DesktopWidgetTemporaryHideService&) = delete;
  DesktopWidgetTemporaryHideService& operator=(const DesktopWidgetTemporaryHideService&) = delete;

  DesktopWidgetTemporaryHideState state() const override;
  ObserverConnection addObserver(std::weak_ptr<IDesktopWidgetTemporaryHideObserver> observer) override;
  void hideTemporarily(std::uint64_t expectedRevision) override;
  void cancelTemporaryHide() override;
  void onLocalPreferencesChanged(const LocalPreferencesChange& change) override;

  // The timer window, for tests that deliver its messages.
  std::uint64_t timerWindow() const noexcept { return window_; }

  DesktopWidgetTemporaryHideService(ILocalPreferencesSource& preferences, ISerialExecutor& uiExecutor, Clock clock);

 private:
  std::intptr_t handleMessage(std::uint32_t message);
  void recheck();
  void endHide();
  void notify();

  ILocalPreferencesSource& preferences_;
  ISerialExecutor& uiExecutor_;
  Clock clock_;
  std::uint64_t window_ = 0;
  std::optional<std::chrono::system_clock::time_point> hiddenUntil_;
  ObserverConnection preferencesConnection_;
  ObserverList<IDesktopWidgetTemporaryHideObserver> observers_;
};

}  // namespace murmurquill
