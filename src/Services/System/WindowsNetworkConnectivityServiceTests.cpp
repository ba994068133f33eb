/*
 * Drives the connectivity service against scripted profiles and interface rows, with status
 * changes raised by hand. The first test walks the conditions one profile must meet, the others
 * follow the notifications and the lifetime of the service. Each test sets up its scripted network
 * before it constructs the service and keeps it in scope while the service is used.
 */
#include "Services/System/WindowsNetworkConnectivityService.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "platform/winmsg/NetworkStatus.h"

namespace murmurquill {
namespace {

namespace wm = platform::winmsg;
using Level = wm::NetworkConnectivityLevel;

wm::ConnectionProfile profile(std::uint32_t type, Level level, std::string id = "{adapter}") {
  return wm::ConnectionProfile{"network", wm::NetworkAdapter{type, std::move(id)}, level};
}

// The id is what joins a row to a profile: it has to equal the profile's adapter id, and both
// helpers default to the same text.
wm::ScriptedNetworkInterface interfaceRow(bool hardware, bool up, std::string id = "{adapter}") {
  return wm::ScriptedNetworkInterface{std::move(id), 7, wm::InterfaceRow{hardware, up}};
}

// The lock guards the list because notifications may come on another thread than the one that
// reads it; values returns a copy for the same reason.
class RecordingObserver final : public INetworkConnectivityObserver {
 public:
  void onNetworkConnectivityChanged(bool connected) override {
    std::lock_guard lock(mutex);
    heard.push_back(connected);
  }
  std::vector<bool> values() {
    std::lock_guard lock(mutex);
    return heard;
  }

 private:
  std::mutex mutex;
  std::vector<bool> heard;
};

TEST(NetworkConnectivity, OnlyAnUpHardwareEthernetWirelessOrMobileAdapterWithAccessCounts) {
  struct Case {
    const char* name;
    std::vector<wm::ConnectionProfile> profiles;
    std::vector<wm::ScriptedNetworkInterface> interfaces;
    bool connected;
  };
  // Most rows start from a profile that would count and spoil one condition. The last row puts an
  // unsuitable profile first, so a walk that stopped at the first refusal would answer false.
  const std::vector<Case> cases = {
      {"no profiles", {}, {}, false},
      {"Ethernet with local access only", {profile(6, Level::localAccess)}, {interfaceRow(true, true)}, true},
      {"wireless with internet", {profile(71, Level::internetAccess)}, {interfaceRow(true, true)}, true},
      {"mobile broadband 243", {profile(243, Level::constrainedInternetAccess)}, {interfaceRow(true, true)}, true},
      {"mobile broadband 244", {profile(244, Level::internetAccess)}, {interfaceRow(true, true)}, true},
      {"wireless whose interface is down", {profile(71, Level::internetAccess)}, {interfaceRow(true, false)}, false},
      {"not a hardware interface", {profile(6, Level::internetAccess)}, {interfaceRow(false, true)}, false},
      {"a tunnel", {profile(131, Level::internetAccess)}, {interfaceRow(true, true)}, false},
      {"no connectivity", {profile(6, Level::none)}, {interfaceRow(true, true)}, false},
      {"no adapter", {wm::ConnectionProfile{"vpn", std::nullopt, Level::internetAccess}}, {}, false},
      {"adapter with no interface", {profile(6, Level::internetAccess, "{gone}")}, {interfaceRow(true, true)}, false},
      {"interface row unreadable",
       {profile(6, Level::internetAccess)},
       {wm::ScriptedNetworkInterface{"{adapter}", 7, std::nullopt}},
       false},
      {"a tunnel, then a good adapter",
       {profile(131, Level::internetAccess, "{tunnel}"), profile(6, Level::localAccess, "{wire}")},
       {interfaceRow(true, true, "{tunnel}"), wm::ScriptedNetworkInterface{"{wire}", 8, wm::InterfaceRow{true, true}}},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    wm::ScopedNetworkProfiles network(c.profiles, c.interfaces);
    WindowsNetworkConnectivityService service;
    EXPECT_EQ(service.isConnected(), c.connected);
  }
  // There are no profiles here, so a walk that succeeded would answer false; true can only come
  // from the handler of the failed query.
  wm::ScopedNetworkProfiles failing({}, {});
  failing.failProfileQuery(true);
  WindowsNetworkConnectivityService service;
  EXPECT_TRUE(service.isConnected()) << "an error never reports the machine as offline";
}

TEST(NetworkConnectivity, EveryStatusChangeTellsEachObserverOnceWithTheValueDecidedThen) {
  wm::ScopedNetworkProfiles network({profile(6, Level::localAccess)}, {interfaceRow(true, true)});
  auto service = std::make_unique<WindowsNetworkConnectivityService>();
  auto observer = std::make_shared<RecordingObserver>();
  auto connection = service->addObserver(observer);
  EXPECT_TRUE(connection.isConnected());
  // The second add of the same observer gives back an unconnected connection, and the exact list
  // checked below shows that it caused no double notification.
  EXPECT_FALSE(service->addObserver(observer).isConnected()) << "the same observer is registered once";

  wm::raiseNetworkStatusChanged();
  wm::raiseNetworkStatusChanged();
  network.setInterfaces({interfaceRow(true, false)});
  wm::raiseNetworkStatusChanged();
  network.failProfileQuery(true);
  wm::raiseNetworkStatusChanged();
  // Two changes with the interface up give true twice, since equal values are not filtered out.
  // The interface going down gives false, and the failed query gives true although that interface
  // is still down.
  EXPECT_EQ(observer->values(), (std::vector<bool>{true, true, false, true}));

  service.reset();
  wm::raiseNetworkStatusChanged();
  EXPECT_EQ(observer->values().size(), 4u) << "nothing after the service is gone";
}

// The service goes while an event is being handled: that event's notifications complete, and the
// service's state is released on the event's thread afterwards.
TEST(NetworkConnectivity, DestroyedDuringAnEventFinishesThatEvent) {
  wm::ScopedNetworkProfiles network({profile(6, Level::localAccess)}, {interfaceRow(true, true)});
  auto service = std::make_unique<WindowsNetworkConnectivityService>();
  // Resets the test's own pointer from inside the notification, so the destructor of the service
  // runs while the observer list is being walked.
  struct Destroying final : INetworkConnectivityObserver {
    std::unique_ptr<WindowsNetworkConnectivityService>* service = nullptr;
    void onNetworkConnectivityChanged(bool) override { service->reset(); }
  };
  auto destroying = std::make_shared<Destroying>();
  destroying->service = &service;
  auto later = std::make_shared<RecordingObserver>();
  auto first = service->addObserver(destroying);
  // Registered after the destroying observer, so its notification shows that the walk went on once
  // the service was gone.
  auto second = service->addObserver(later);
  // The callback's locked pointer keeps the Impl alive past the reset. It is released when the
  // callback returns, and the registration ends with it, so the second raise below reaches nobody.
  wm::raiseNetworkStatusChanged();
  EXPECT_FALSE(service);
  EXPECT_EQ(later->values(), (std::vector<bool>{true}));
  wm::raiseNetworkStatusChanged();
  EXPECT_EQ(later->values().size(), 1u);
}

}  // namespace
}  // namespace murmurquill
