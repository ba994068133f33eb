/*
 * Decides whether the machine is online by walking the system's connection profiles, and repeats
 * that walk for each status event before telling the observers. The event callback holds the
 * shared state weakly and locks it for one notification, so the service may go away while an event
 * runs. That state also carries the registration token, which its destructor gives back.
 */
#include "Services/System/WindowsNetworkConnectivityService.h"

#include <stdexcept>

#include "Services/Foundation/Threading/ObserverList.h"
#include "platform/winmsg/NetworkStatus.h"

namespace murmurquill {

namespace wm = platform::winmsg;

namespace {

// IANA interface types: 6 is Ethernet, 71 wireless LAN, 243 and 244 mobile broadband. A tunnel,
// type 131, does not count.
bool countedInterfaceType(std::uint32_t type) { return type == 6 || type == 71 || type == 243 || type == 244; }

bool queryConnectivity() {
  try {
    for (const auto& profile : wm::connectionProfiles()) {
      if (!profile.adapter) continue;
      if (profile.level == wm::NetworkConnectivityLevel::none) continue;
      if (!countedInterfaceType(profile.adapter->ianaInterfaceType)) continue;
      const auto luid = wm::interfaceLuidFromGuid(profile.adapter->adapterId);
      if (!luid) continue;
      const auto row = wm::interfaceRow(*luid);
      if (row && row->hardwareInterface && row->operStatusUp) return true;
    }
    return false;
  } catch (const wm::NetworkInformationError&) {
    return true;
  }
}

}  // namespace

struct WindowsNetworkConnectivityService::Impl {
  ObserverList<INetworkConnectivityObserver> observers;
  wm::NetworkStatusToken statusChangedRegistration = 0;

  ~Impl() {
    // Unregister first, so that no event starts on a list that is closing.
    if (statusChangedRegistration != 0) wm::removeNetworkStatusChanged(statusChangedRegistration);
  }
};

WindowsNetworkConnectivityService::WindowsNetworkConnectivityService() : impl_(std::make_shared<Impl>()) {
  // A strong pointer here would keep the Impl alive through its own registration, and its
  // destructor would not run to end it.
  std::weak_ptr<Impl> weak = impl_;
  impl_->statusChangedRegistration = wm::addNetworkStatusChanged([weak] {
    // Holding the Impl for the event: a service destroyed meanwhile is released here, after the
    // notifications.
    const auto impl = weak.lock();
    if (!impl) return;
    impl->observers.notify(&INetworkConnectivityObserver::onNetworkConnectivityChanged, queryConnectivity());
  });
  // The token is still 0 here, so the destructor of the Impl skips the unregistering.
  if (impl_->statusChangedRegistration == 0) throw std::runtime_error("network status changes cannot be observed");
}

WindowsNetworkConnectivityService::~WindowsNetworkConnectivityService() = default;

bool WindowsNetworkConnectivityService::isConnected() { return queryConnectivity(); }

ObserverConnection WindowsNetworkConnectivityService::addObserver(
    std::shared_ptr<INetworkConnectivityObserver> observer) {
  return impl_->observers.add(observer);
}

}  // namespace murmurquill
