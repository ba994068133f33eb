#pragma once
// The machine's network changes, delivered as `NetworkStatus.h`'s status-changed notification.
//
// 1. `start` prefers NetworkManager when it owns its name on the system bus: each `StateChanged`
//    signal is one notification, and the manager's state is what the connection profiles report
//    (below "connected (local)" every profile has no connectivity, whatever the interfaces say).
// 2. Without it, the kernel's routing netlink socket: link, address and route messages, each
//    burst read in one wake-up being one notification; an overrun socket (messages lost) counts
//    as one too. Nothing polls: the socket is read on the process's descriptor watch thread
//    (`platform/process/DescriptorWatch.h`), which sleeps until the kernel writes, and the
//    manager's signals on the bus thread, which sleeps until the manager writes.
// 3. Neither available: nothing, with the reason, for the caller's log.
// 4. Notifications run on a thread of their own (`raiseNetworkStatusChanged`); once the
//    destructor returns, neither the socket nor the bus is read, and the manager's state is no
//    longer consulted.
// 5. When the system bus goes away (its daemon restarted), the manager's state is no longer
//    consulted and one notification says so; the bus is opened again on a back-off
//    (SystemBus.h, 5), `StateChanged` subscribed anew and the manager's `State` read again, with
//    one notification. `report` hears "bus_lost" and "bus_reconnected" for the log, on the bus
//    thread.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace murmurquill::platform::winmsg {

class NetworkChangeSource {
 public:
  enum class Kind { networkManager, netlink };
  static std::unique_ptr<NetworkChangeSource> start(
      std::string* why = nullptr, std::function<void(std::string_view event, std::string_view detail)> report = {});
  ~NetworkChangeSource();
  NetworkChangeSource(const NetworkChangeSource&) = delete;
  NetworkChangeSource& operator=(const NetworkChangeSource&) = delete;

  Kind kind() const noexcept { return kind_; }

  struct Watch;

 private:
  NetworkChangeSource(Kind kind, std::unique_ptr<Watch> watch);
  Kind kind_;
  std::unique_ptr<Watch> watch_;
};

}  // namespace murmurquill::platform::winmsg
