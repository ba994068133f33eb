#include "platform/winmsg/NetworkStatus.h"

#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace murmurquill::platform::winmsg {
namespace {

struct Registrations {
  std::mutex mutex;            // guards the map
  std::recursive_mutex calls;  // held while handlers run, so removal waits for them
  std::map<NetworkStatusToken, std::shared_ptr<std::function<void()>>> handlers;
  NetworkStatusToken next = 1;
};

Registrations& registrations() {
  static Registrations r;
  return r;
}

}  // namespace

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
  std::lock_guard calls(r.calls);
  std::lock_guard lock(r.mutex);
  r.handlers.erase(token);
}

void raiseNetworkStatusChanged() {
  std::thread system([] {
    auto& r = registrations();
    std::lock_guard calls(r.calls);
    std::vector<NetworkStatusToken> tokens;
    {
      std::lock_guard lock(r.mutex);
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
  });
  system.join();
}

}  // namespace murmurquill::platform::winmsg
