/*
 * Listens for network changes through one of two routes and turns them into calls of
 * raiseNetworkStatusChanged. start tries NetworkManager on the system bus and falls back to a
 * routing netlink socket; whichever works lives in a Watch that the returned object owns. On the
 * bus route a new manager state is stored before the notification is raised, so handlers that
 * query the profiles see it.
 */
#include "platform/winmsg/NetworkChangeSource.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/process/DescriptorWatch.h"
#include "platform/winmsg/NetlinkMessages.h"
#include "platform/winmsg/NetworkStatus.h"
#include "platform/winmsg/SystemBus.h"

namespace murmurquill::platform::winmsg {

namespace {

constexpr const char* managerService = "org.freedesktop.NetworkManager";
constexpr const char* managerPath = "/org/freedesktop/NetworkManager";

}  // namespace

struct NetworkChangeSource::Watch {
  // The manager's side.
  std::unique_ptr<SystemBus> bus;
  sd_bus_slot* signal = nullptr;
  // The kernel's side: its notices are read on the process's descriptor watch thread.
  int socket = -1;
  std::unique_ptr<process::DescriptorWatch> kernelWatch;

  // The order matters: the bus is stopped before the manager's state is cleared, so a late signal
  // cannot set it again, and the descriptor watch ends before the socket closes, so it never reads
  // a descriptor number that has been reused.
  ~Watch() {
    if (bus) {
      bus->stop();
      sd_bus_slot_unref(signal);
      reportNetworkManagerState(std::nullopt);
    }
    kernelWatch.reset();
    if (socket >= 0) ::close(socket);
  }

  // The manager's state as it is now, or nothing when it does not say.
  static void readManagerState(sd_bus* bus) {
    std::uint32_t state = 0;
    sd_bus_error error{};
    if (sd_bus_get_property_trivial(bus, managerService, managerPath, managerService, "State", &error, 'u', &state) >=
        0) {
      reportNetworkManagerState(state);
    } else {
      reportNetworkManagerState(std::nullopt);
    }
    sd_bus_error_free(&error);
  }

  // Also runs on reconnection, when the slot still belongs to the old connection. The slot is
  // nulled because a failed match need not set it, and the destructor releases whatever is there.
  bool subscribe(sd_bus* on) {
    sd_bus_slot_unref(signal);
    signal = nullptr;
    return sd_bus_match_signal(on, &signal, managerService, managerPath, managerService, "StateChanged",
                               &Watch::stateChanged, nullptr) >= 0;
  }

  static int stateChanged(sd_bus_message* message, void*, sd_bus_error*) {
    std::uint32_t state = 0;
    // An unreadable signal leaves the last known state standing and raises nothing.
    if (sd_bus_message_read(message, "u", &state) < 0) return 0;
    reportNetworkManagerState(state);
    raiseNetworkStatusChanged();
    return 0;
  }

  // What the socket holds now, without waiting for more.
  void readKernel() {
    std::array<std::uint8_t, 16384> buffer{};
    std::size_t changes = 0;
    // Drains the socket until recv reports nothing left, so three waiting datagrams with two
    // changes each give a count of 6 but a single notification.
    for (;;) {
      const ssize_t n = ::recv(socket, buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (n < 0) {
        if (errno == ENOBUFS) {
          ++changes;  // the kernel dropped messages: something changed
          continue;
        }
        if (errno == EINTR) continue;
        break;
      }
      if (n == 0) break;
      changes += connectivityChangesIn(std::span(buffer.data(), static_cast<std::size_t>(n)));
    }
    if (changes > 0) raiseNetworkStatusChanged();
  }
};

std::unique_ptr<NetworkChangeSource> NetworkChangeSource::start(
    std::string* why, std::function<void(std::string_view event, std::string_view detail)> report) {
  auto watch = std::make_unique<Watch>();
  std::string busWhy;
  watch->bus = SystemBus::connect(&busWhy);
  if (watch->bus && watch->bus->hasOwner(managerService)) {
    std::uint32_t state = 0;
    sd_bus_error error{};
    if (sd_bus_get_property_trivial(watch->bus->bus(), managerService, managerPath, managerService, "State", &error,
                                    'u', &state) >= 0) {
      reportNetworkManagerState(state);
    }
    sd_bus_error_free(&error);
    if (watch->subscribe(watch->bus->bus())) {
      // The callbacks keep this plain pointer. It stays valid when the unique_ptr moves into the
      // result, because the Watch itself does not move.
      Watch* raw = watch.get();
      SystemBus::Service service;
      service.report = std::move(report);
      // Until the bus is back, the interfaces decide.
      service.lost = [] {
        reportNetworkManagerState(std::nullopt);
        raiseNetworkStatusChanged();
      };
      service.reconnect = [raw](sd_bus* fresh) {
        if (!raw->subscribe(fresh)) return false;
        Watch::readManagerState(fresh);
        raiseNetworkStatusChanged();
        return true;
      };
      watch->bus->start(std::move(service));
      return std::unique_ptr<NetworkChangeSource>(new NetworkChangeSource(Kind::networkManager, std::move(watch)));
    }
    // The state may have been stored above, and without a subscription nothing would update it:
    // profiles would go on following a frozen value.
    reportNetworkManagerState(std::nullopt);
  }
  // From here on the Watch has no bus, so its destructor skips the manager's half. The failure
  // returns below rely on that destructor to close the socket.
  watch->bus.reset();
  watch->socket = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (watch->socket < 0) {
    if (why) *why = std::string("no routing socket: ") + std::strerror(errno);
    return nullptr;
  }
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  // These groups match the message types connectivityChangesIn counts; a type counted there needs
  // its group here to arrive.
  address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
  if (::bind(watch->socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
    if (why) *why = std::string("routing socket refused: ") + std::strerror(errno);
    return nullptr;
  }
  Watch* raw = watch.get();
  watch->kernelWatch = process::DescriptorWatch::start(
      watch->socket, [raw] { raw->readKernel(); }, why);
  if (!watch->kernelWatch) return nullptr;
  return std::unique_ptr<NetworkChangeSource>(new NetworkChangeSource(Kind::netlink, std::move(watch)));
}

NetworkChangeSource::NetworkChangeSource(Kind kind, std::unique_ptr<Watch> watch)
    : kind_(kind), watch_(std::move(watch)) {}

// Defined here because destroying the unique_ptr needs the complete Watch, which the header only
// declares.
NetworkChangeSource::~NetworkChangeSource() = default;

}  // namespace murmurquill::platform::winmsg
