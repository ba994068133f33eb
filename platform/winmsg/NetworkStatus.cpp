/*
 * Answers questions about connection profiles and interfaces from /sys/class/net and
 * /proc/net/route, and keeps the handlers to call when the network changes. Each query looks first
 * for a script installed by ScopedNetworkProfiles, which then answers in place of the machine. The
 * interface index ties the queries together: connectionProfiles puts it into the adapter id,
 * interfaceLuidFromGuid reads it back and interfaceRow looks the device up by it. The manager's
 * last reported state can only lower a profile's connectivity.
 */
#include "platform/winmsg/NetworkStatus.h"

#include "platform/core/ThreadStart.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace murmurquill::platform::winmsg {
namespace {

// Where both locks are needed, calls is taken before mutex. mutex is never held while a handler
// runs, so a handler may add or remove registrations.
struct Registrations {
  std::mutex mutex;            // guards the map
  // Recursive, so that a handler can remove itself on the thread that is delivering to it.
  std::recursive_mutex calls;  // held while handlers run, so removal waits for them
  // Shared, so that a handler removed while it runs is not destroyed under itself.
  std::map<NetworkStatusToken, std::shared_ptr<std::function<void()>>> handlers;
  // Starts at 1, which leaves 0 to mean that nothing was registered.
  NetworkStatusToken next = 1;
};

Registrations& registrations() {
  static Registrations r;
  return r;
}

struct Script {
  std::vector<ConnectionProfile> profiles;
  std::vector<ScriptedNetworkInterface> interfaces;
  bool failQuery = false;
};

// No script means the machine answers; a script with empty lists is still an answer, that of a
// machine without interfaces.
struct ScriptState {
  std::mutex mutex;
  std::optional<Script> script;
};

ScriptState& scriptState() {
  static ScriptState s;
  return s;
}

namespace fs = std::filesystem;

// A missing or unreadable file gives an empty string, which callers take as "not up" or "no such
// interface".
std::string readLine(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The machine's interfaces carry no GUID: one is made from the interface index, so that a
// profile's adapter id leads back to its interface.
std::string adapterIdOf(std::uint64_t index) {
  char text[40];
  // Index 26 gives {00000000-0000-0000-0000-00000000001a}: 38 characters and the terminator,
  // within the 40 of the buffer.
  std::snprintf(text, sizeof text, "{00000000-0000-0000-0000-%012llx}", static_cast<unsigned long long>(index));
  return text;
}

std::uint32_t ianaTypeOf(const fs::path& device) {
  // Tested before the type file, since Wi-Fi interfaces commonly report type 1 as well and would
  // come out as 6.
  if (fs::exists(device / "wireless") || fs::exists(device / "phy80211")) return 71;
  const std::string type = readLine(device / "type");
  if (type == "1") return 6;                       // ARPHRD_ETHER
  if (type == "772") return 24;                    // loopback
  if (type == "65534") return 131;                 // tunnel
  if (type == "519" || type == "530") return 243;  // wireless WAN
  return 1;                                        // other
}

// Interfaces that carry a default route: in a container the machine's attachment is a virtual
// interface with no device behind it, and it is still the way out.
bool carriesDefaultRoute(const std::string& name) {
  std::ifstream routes("/proc/net/route");
  std::string line;
  std::getline(routes, line);  // header
  while (std::getline(routes, line)) {
    const auto tab = line.find('\t');
    if (tab == std::string::npos || line.substr(0, tab) != name) continue;
    // The destination follows the first tab as eight hex digits, all zero for a default route.
    // This table lists IPv4 routes only.
    if (line.compare(tab + 1, 8, "00000000") == 0) return true;
  }
  return false;
}

std::optional<fs::path> deviceWithIndex(std::uint64_t index) {
  std::error_code error;
  // With the error code a directory that cannot be listed yields an empty loop, hence no device,
  // not an exception.
  for (const auto& entry : fs::directory_iterator("/sys/class/net", error)) {
    if (readLine(entry.path() / "ifindex") == std::to_string(index)) return entry.path();
  }
  return std::nullopt;
}

std::atomic<std::int64_t>& managerState() {
  // -1 stands for no word from the manager; the signed 64-bit type holds it beside every 32-bit
  // state.
  static std::atomic<std::int64_t> state{-1};
  return state;
}

constexpr std::int64_t managerConnectedLocal = 50;

}  // namespace

void reportNetworkManagerState(std::optional<std::uint32_t> state) {
  managerState().store(state ? static_cast<std::int64_t>(*state) : -1);
}

std::vector<ConnectionProfile> connectionProfiles() {
  {
    auto& s = scriptState();
    std::lock_guard lock(s.mutex);
    if (s.script) {
      if (s.script->failQuery) throw NetworkInformationError("the connection profiles cannot be read");
      return s.script->profiles;
    }
  }
  std::vector<ConnectionProfile> profiles;
  std::error_code error;
  fs::directory_iterator it("/sys/class/net", error);
  if (error) throw NetworkInformationError("the connection profiles cannot be read");
  for (const auto& entry : it) {
    const auto& device = entry.path();
    const std::uint32_t type = ianaTypeOf(device);
    if (type == 24) continue;
    const std::string index = readLine(device / "ifindex");
    // An entry that has gone since the listing, or has no index, is skipped; std::stoull would
    // throw on the empty string.
    if (index.empty()) continue;
    ConnectionProfile profile;
    profile.name = device.filename().string();
    profile.adapter = NetworkAdapter{type, adapterIdOf(std::stoull(index))};
    const std::int64_t manager = managerState().load();
    // "Unknown" (0) is no word on the network: an unknown never reports the machine offline.
    const bool managerOffline = manager > 0 && manager < managerConnectedLocal;
    // A manager state of 40 forces none even on an interface that is up; 50, 0 and -1 leave the
    // decision to operstate.
    profile.level = readLine(device / "operstate") == "up" && !managerOffline ? NetworkConnectivityLevel::localAccess
                                                                              : NetworkConnectivityLevel::none;
    profiles.push_back(std::move(profile));
  }
  return profiles;
}

std::optional<std::uint64_t> interfaceLuidFromGuid(const std::string& adapterId) {
  {
    auto& s = scriptState();
    std::lock_guard lock(s.mutex);
    if (s.script) {
      for (const auto& i : s.script->interfaces) {
        if (i.adapterId == adapterId) return i.luid;
      }
      return std::nullopt;
    }
  }
  unsigned long long index = 0;
  // Reverses adapterIdOf: a last group of 00000000001a gives 26. Ids of another shape fail to
  // match, and 0 is no interface index.
  if (std::sscanf(adapterId.c_str(), "{00000000-0000-0000-0000-%12llx}", &index) != 1 || index == 0)
    return std::nullopt;
  // A well-formed id counts only while its interface exists.
  if (!deviceWithIndex(index)) return std::nullopt;
  return index;
}

std::optional<InterfaceRow> interfaceRow(std::uint64_t luid) {
  {
    auto& s = scriptState();
    std::lock_guard lock(s.mutex);
    if (s.script) {
      for (const auto& i : s.script->interfaces) {
        if (i.luid == luid) return i.row;
      }
      return std::nullopt;
    }
  }
  const auto device = deviceWithIndex(luid);
  if (!device) return std::nullopt;
  InterfaceRow row;
  row.hardwareInterface = fs::exists(*device / "device") || carriesDefaultRoute(device->filename().string());
  row.operStatusUp = readLine(*device / "operstate") == "up";
  return row;
}

// The script is process-wide and does not nest: a second instance replaces the first one's script,
// and whichever is destroyed first brings the machine's answers back.
ScopedNetworkProfiles::ScopedNetworkProfiles(std::vector<ConnectionProfile> profiles,
                                             std::vector<ScriptedNetworkInterface> interfaces) {
  auto& s = scriptState();
  std::lock_guard lock(s.mutex);
  s.script = Script{std::move(profiles), std::move(interfaces), false};
}

ScopedNetworkProfiles::~ScopedNetworkProfiles() {
  auto& s = scriptState();
  std::lock_guard lock(s.mutex);
  s.script.reset();
}

// Swaps the data without telling anyone; handlers hear of it only through
// raiseNetworkStatusChanged.
void ScopedNetworkProfiles::setProfiles(std::vector<ConnectionProfile> profiles) {
  auto& s = scriptState();
  std::lock_guard lock(s.mutex);
  if (s.script) s.script->profiles = std::move(profiles);
}

void ScopedNetworkProfiles::setInterfaces(std::vector<ScriptedNetworkInterface> interfaces) {
  auto& s = scriptState();
  std::lock_guard lock(s.mutex);
  if (s.script) s.script->interfaces = std::move(interfaces);
}

// Only connectionProfiles throws on this; the interface lookups go on answering from the script.
void ScopedNetworkProfiles::failProfileQuery(bool fail) {
  auto& s = scriptState();
  std::lock_guard lock(s.mutex);
  if (s.script) s.script->failQuery = fail;
}

NetworkStatusToken addNetworkStatusChanged(std::function<void()> handler) {
  if (!handler) return 0;
  auto& r = registrations();
  std::lock_guard lock(r.mutex);
  const NetworkStatusToken token = r.next++;
  r.handlers.emplace(token, std::make_shared<std::function<void()>>(std::move(handler)));
  return token;
}

void removeNetworkStatusChanged(NetworkStatusToken token) {
  auto& r = registrations();
  // Waits for a running delivery, so after the return the handler neither runs nor will run,
  // unless the call came from inside it. The caller must not hold a lock that a handler needs.
  std::lock_guard calls(r.calls);
  std::lock_guard lock(r.mutex);
  r.handlers.erase(token);
}

// Returns only after the handlers have run, since the thread is joined. A handler must not call
// this itself: the new thread would wait for the calls lock while the handler waits for that
// thread.
void raiseNetworkStatusChanged() {
  const auto deliver = [] {
    auto& r = registrations();
    std::lock_guard calls(r.calls);
    std::vector<NetworkStatusToken> tokens;
    {
      std::lock_guard lock(r.mutex);
      // Only tokens are collected, and each is looked up again before its call. If handler 1
      // removes handler 2, the lookup of 2 fails and 3 still runs; a handler added meanwhile waits
      // for the next notification.
      for (const auto& [token, handler] : r.handlers) tokens.push_back(token);
    }
    for (NetworkStatusToken token : tokens) {
      std::shared_ptr<std::function<void()>> handler;
      {
        std::lock_guard lock(r.mutex);
        auto it = r.handlers.find(token);
        if (it == r.handlers.end()) continue;
        handler = it->second;
      }
      (*handler)();
    }
  };
  std::thread system;
  try {
    system = platform::startThread(platform::ThreadRole::window, deliver);
  } catch (const std::system_error&) {
    // The raisers are the bus's and the kernel socket's readers, which have nobody to tell of a
    // refusal: thrown there it ended the process. The change is told on the raiser's thread.
    deliver();
    return;
  }
  system.join();
}

}  // namespace murmurquill::platform::winmsg
