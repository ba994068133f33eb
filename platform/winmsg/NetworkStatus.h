#pragma once
// The system's network-status-changed notification (NetworkInformation.NetworkStatusChanged).
//
// 1. Handlers run on a thread of the system, never on the thread that registered them, and must
//    not block; each gets no argument (a handler reads the status itself when it cares).
// 2. Removing a handler waits for a call of it in flight on another thread; once
//    `removeNetworkStatusChanged` returns the handler is never called again.
// On this desktop the changes come from `NetworkChangeSource.h` once the program started it; tests
// raise them with `raiseNetworkStatusChanged`.

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace murmurquill::platform::winmsg {

using NetworkStatusToken = std::uint64_t;  // 0: no registration

NetworkStatusToken addNetworkStatusChanged(std::function<void()> handler);
void removeNetworkStatusChanged(NetworkStatusToken token);

// ---- Connection profiles and the interface table (NetworkInformation.GetConnectionProfiles,
// ConvertInterfaceGuidToLuid, GetIfEntry2), as far as a connectivity decision reads them. ----
//
// On this desktop every network interface of the machine but loopback is one profile whose
// adapter is that interface (/sys/class/net: Ethernet 6, wireless 71, others by their link type),
// with local access while the interface is up; a hardware interface is one backed by a device,
// or the one that carries the default route (a container's way out has no device behind it).
// Tests script the whole answer with ScopedNetworkProfiles.

enum class NetworkConnectivityLevel { none = 0, localAccess = 1, constrainedInternetAccess = 2, internetAccess = 3 };

struct NetworkAdapter {
  std::uint32_t ianaInterfaceType = 0;  // 6 Ethernet, 71 IEEE 802.11, 243/244 mobile broadband, ...
  std::string adapterId;                // the adapter's GUID, as text
};

struct ConnectionProfile {
  std::string name;
  std::optional<NetworkAdapter> adapter;  // absent for a profile without an adapter
  NetworkConnectivityLevel level = NetworkConnectivityLevel::none;
};

struct InterfaceRow {
  bool hardwareInterface = false;
  bool operStatusUp = false;
};

// The error the system's projection throws when a query of the network information fails.
class NetworkInformationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// All connection profiles, in the system's order; throws NetworkInformationError on failure.
std::vector<ConnectionProfile> connectionProfiles();
// The interface LUID of an adapter GUID; nothing when no interface has that GUID.
std::optional<std::uint64_t> interfaceLuidFromGuid(const std::string& adapterId);
// The interface row of a LUID; nothing when the read fails.
std::optional<InterfaceRow> interfaceRow(std::uint64_t luid);

// The network manager's state (NM_STATE_*), while a source follows it: from 10 ("asleep") to below
// 50 ("connected, local") every profile reports no connectivity. Nothing, or 0 ("unknown"): the
// interfaces alone decide.
void reportNetworkManagerState(std::optional<std::uint32_t> state);

// Test control: the profiles and interfaces the functions above report while it lives.
struct ScriptedNetworkInterface {
  std::string adapterId;
  std::uint64_t luid = 0;
  std::optional<InterfaceRow> row;  // absent: the row cannot be read
};
class ScopedNetworkProfiles {
 public:
  ScopedNetworkProfiles(std::vector<ConnectionProfile> profiles, std::vector<ScriptedNetworkInterface> interfaces);
  ~ScopedNetworkProfiles();
  ScopedNetworkProfiles(const ScopedNetworkProfiles&) = delete;
  ScopedNetworkProfiles& operator=(const ScopedNetworkProfiles&) = delete;
  void setProfiles(std::vector<ConnectionProfile> profiles);
  void setInterfaces(std::vector<ScriptedNetworkInterface> interfaces);
  // connectionProfiles() throws while set.
  void failProfileQuery(bool fail);
};

// Calls every registered handler once, on a thread of its own (on the calling thread when the
// system refuses that thread), and returns when they have returned. Tests raise it; on this
// desktop the network change source does.
void raiseNetworkStatusChanged();

}  // namespace murmurquill::platform::winmsg
