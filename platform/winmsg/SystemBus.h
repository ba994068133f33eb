#pragma once
// One connection to the system's message bus (D-Bus through sd-bus) with the thread that serves
// it, for the sources that turn system services' signals into this layer's notifications.
//
// 1. `SystemBus::connect` opens the system bus (`DBUS_SYSTEM_BUS_ADDRESS` when set, else the
//    machine's socket); nothing when there is no bus. The caller sets up matches and calls while
//    it alone holds the bus, then `start` hands it to the thread.
// 2. The thread sleeps in poll on the bus's socket and a wake descriptor; it wakes only for bus
//    traffic, a time-out of a call in flight, a deadline of `Service::due` (6), or `stop`.
//    Callbacks run on that thread.
// 3. `stop` (and the destructor) ends the thread and waits for it; no callback runs afterwards.
//    A callback must not call `stop`.
// 4. `waitForStop` is for a callback that must wait on the bus thread (a bounded settle): it
//    returns true as soon as `stop` was asked, else false once `timeout` passed.
// 5. Without `Service::reconnect` the thread ends when the bus goes away (a restart of the
//    bus daemon). With it, the loss is reported ("bus_lost"), and the thread sleeps until a
//    back-off deadline on the platform clock (`firstDelay`, doubling up to `longestDelay`), opens
//    the bus again and runs `reconnect` on the new connection before serving it; `reconnect`
//    sets the matches up again (the old connection's are gone with it) and answers false to be
//    tried again at the next deadline. Success is reported ("bus_reconnected"). After `start`
//    only the bus thread uses `bus()`.
// 6. `Service::due` is asked on the bus thread before each sleep: a deadline on the platform
//    clock at which the thread wakes and calls `Service::atDue` (on the bus thread), or nothing.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct sd_bus;

namespace murmurquill::platform::winmsg {

class SystemBus {
 public:
  // Nothing, with the reason in `why`, when no system bus answers.
  static std::unique_ptr<SystemBus> connect(std::string* why = nullptr);
  ~SystemBus();
  SystemBus(const SystemBus&) = delete;
  SystemBus& operator=(const SystemBus&) = delete;

  sd_bus* bus() const noexcept { return bus_; }
  // True when `name` has an owner on the bus.
  bool hasOwner(const char* name);
  struct Service {
    std::function<bool(sd_bus*)> reconnect{};
    // Called on the bus thread once the bus went away, before the first attempt.
    std::function<void()> lost{};
    std::function<void(std::string_view event, std::string_view detail)> report{};
    std::function<std::optional<std::chrono::steady_clock::time_point>()> due{};
    std::function<void()> atDue{};
    std::chrono::milliseconds firstDelay{500};
    std::chrono::milliseconds longestDelay{30000};
  };
  void start();  // without reconnection (5) or deadlines (6)
  void start(Service service);
  void stop();
  bool waitForStop(std::chrono::milliseconds timeout);

 private:
  explicit SystemBus(sd_bus* bus);
  void serve();
  bool reconnect();
  struct Thread;
  sd_bus* bus_ = nullptr;
  std::unique_ptr<Thread> thread_;
};

}  // namespace murmurquill::platform::winmsg
