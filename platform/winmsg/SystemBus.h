#pragma once
// One connection to the system's message bus (D-Bus through sd-bus) with the thread that serves
// it, for the sources that turn system services' signals into this layer's notifications.
//
// 1. `SystemBus::connect` opens the system bus (`DBUS_SYSTEM_BUS_ADDRESS` when set, else the
//    machine's socket); nothing when there is no bus. The caller sets up matches and calls while
//    it alone holds the bus, then `start` hands it to the thread.
// 2. The thread sleeps in poll on the bus's socket and a wake descriptor; it wakes only for bus
//    traffic, a time-out of a call in flight, or `stop`. Callbacks run on that thread.
// 3. `stop` (and the destructor) ends the thread and waits for it; no callback runs afterwards.
//    A callback must not call `stop`.
// 4. `waitForStop` is for a callback that must wait on the bus thread (a bounded settle): it
//    returns true as soon as `stop` was asked, else false once `timeout` passed.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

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
  void start();
  void stop();
  bool waitForStop(std::chrono::milliseconds timeout);

 private:
  explicit SystemBus(sd_bus* bus);
  struct Thread;
  sd_bus* bus_ = nullptr;
  std::unique_ptr<Thread> thread_;
};

}  // namespace murmurquill::platform::winmsg
