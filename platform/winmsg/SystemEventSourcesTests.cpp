#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <condition_variable>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/audio/DesktopSessionTestSupport.h"
#include "platform/core/Clock.h"
#include "platform/core/ClockWaits.h"
#include "platform/core/Environment.h"
#include "platform/core/Thread.h"
#include "platform/winmsg/LogindPowerSource.h"
#include "platform/winmsg/MessageQueue.h"
#include "platform/winmsg/NetlinkMessages.h"
#include "platform/winmsg/NetworkChangeSource.h"
#include "platform/winmsg/NetworkStatus.h"
#include "platform/winmsg/PowerNotifications.h"
#include "platform/winmsg/SystemServicesTestSupport.h"
#include "platform/core/ThreadTestSupport.h"
#include "platform/winmsg/Window.h"

namespace murmurquill::platform::winmsg {
namespace {

using namespace std::chrono_literals;

// The private session's bus stands in for the system bus, so the managers the tests play are
// the ones the sources find.
class SystemEventSources : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    session_ = new platform::testing::ScopedDesktopSession();
    if (session_->started()) {
      systemBus_ = new ScopedEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS",
                                                 environmentVariable("DBUS_SESSION_BUS_ADDRESS").value_or(""));
    }
  }
  static void TearDownTestSuite() {
    delete systemBus_;
    systemBus_ = nullptr;
    delete session_;
    session_ = nullptr;
  }
  void SetUp() override {
    if (!session_->started()) GTEST_SKIP() << "no private desktop session could be started";
  }

  // Pumps this thread's messages until `done` holds; fails loudly with `what` after 10 s.
  static void pumpUntil(const std::function<bool()>& done, const char* what) {
    const auto queue = MessageQueue::forCurrentThread();
    const auto deadline = realSteadyNow() + 10s;
    while (!done()) {
      ASSERT_LT(realSteadyNow(), deadline) << "timed out waiting for " << what;
      queue->waitAndDispatch(20ms);
    }
  }

  static platform::testing::ScopedDesktopSession* session_;
  static ScopedEnvironmentVariable* systemBus_;
};
platform::testing::ScopedDesktopSession* SystemEventSources::session_ = nullptr;
ScopedEnvironmentVariable* SystemEventSources::systemBus_ = nullptr;

// A window registered for power events that keeps what it was sent.
struct PowerWindow {
  PowerWindow() {
    registerWindowClass(u"MurmurQuill.SourceTests.Power", [](MessageOnlyWindow& w, const Message& m) -> std::intptr_t {
      if (m.id == wmNcCreate) {
        w.setUserData(m.creationParameter);
        return defaultWindowProcedure(w, m);
      }
      if (m.id == wmPowerBroadcast && w.userData()) {
        auto* self = static_cast<PowerWindow*>(w.userData());
        std::lock_guard lock(self->mutex);
        self->events.push_back(m.wParam);
        return 1;
      }
      return defaultWindowProcedure(w, m);
    });
    // A window's class and title name one window for the user: a run of these tests in another
    // process at the same time keeps its own.
    const std::string title = "power " + std::to_string(platform::currentProcessId());
    window =
        MessageOnlyWindow::create(u"MurmurQuill.SourceTests.Power", std::u16string(title.begin(), title.end()), this);
    if (window) registration = registerSuspendResumeNotification(*window);
  }
  std::vector<std::uint64_t> seen() {
    std::lock_guard lock(mutex);
    return events;
  }
  std::mutex mutex;
  std::vector<std::uint64_t> events;
  std::unique_ptr<MessageOnlyWindow> window;
  std::unique_ptr<SuspendResumeRegistration> registration;
};

TEST_F(SystemEventSources, SleepWaitsForSettledWorkThenResumeTakesANewInhibitor) {
  testing::ScriptedLoginManager logind;
  ASSERT_TRUE(logind.ok());
  PowerWindow window;
  ASSERT_TRUE(window.registration);
  std::atomic<bool> settled{false};
  std::atomic<int> checksWhileUnsettled{0};
  auto check = addSuspendWorkCheck([&] {
    if (!settled.load()) ++checksWhileUnsettled;
    return settled.load();
  });

  std::string why;
  auto source = LogindPowerSource::start({}, &why);
  ASSERT_TRUE(source) << why;
  EXPECT_TRUE(source->holdsInhibitor());
  EXPECT_EQ(logind.inhibitorsTaken(), 1);

  logind.prepareForSleep(true);
  pumpUntil([&] { return window.seen() == std::vector<std::uint64_t>{pbtApmSuspend}; }, "the suspend event");
  // The work is not settled yet: the inhibitor stays while the source keeps asking.
  pumpUntil([&] { return checksWhileUnsettled.load() >= 2; }, "the source asking whether the work settled");
  EXPECT_EQ(logind.inhibitorsHeld(), 1);
  settled = true;
  pumpUntil([&] { return logind.inhibitorsHeld() == 0; }, "the inhibitor's release");

  logind.prepareForSleep(false);
  pumpUntil([&] { return window.seen().size() == 2; }, "the resume event");
  EXPECT_EQ(window.seen().back(), pbtApmResumeAutomatic);
  pumpUntil([&] { return logind.inhibitorsTaken() == 2 && logind.inhibitorsHeld() == 1; }, "a new inhibitor");

  source.reset();
  EXPECT_EQ(logind.inhibitorsHeld(), 0);
}

TEST_F(SystemEventSources, UnsettledWorkHoldsTheSleepOnlyForTheBound) {
  testing::ScriptedLoginManager logind;
  ASSERT_TRUE(logind.ok());
  PowerWindow window;
  ASSERT_TRUE(window.registration);
  auto check = addSuspendWorkCheck([] { return false; });
  auto source = LogindPowerSource::start({.settleBound = 200ms});
  ASSERT_TRUE(source);
  logind.prepareForSleep(true);
  pumpUntil([&] { return logind.inhibitorsHeld() == 0; }, "the inhibitor's release after the bound");
  EXPECT_EQ(window.seen(), std::vector<std::uint64_t>{pbtApmSuspend});
}

TEST_F(SystemEventSources, PowerSourceSaysWhyItIsUnavailable) {
  struct Case {
    const char* name;
    bool manager;
    bool refuse;
    std::optional<std::string> busAddress;
    const char* reason;
  } cases[] = {
      {"no login manager on the bus", false, false, std::nullopt, "no login manager"},
      {"no system bus", false, false, "unix:path=/nonexistent/bus", "no system bus"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<testing::ScriptedLoginManager> logind;
    if (c.manager) {
      logind = std::make_unique<testing::ScriptedLoginManager>();
      logind->refuseInhibitors(c.refuse);
    }
    std::optional<ScopedEnvironmentVariable> address;
    if (c.busAddress) address.emplace("DBUS_SYSTEM_BUS_ADDRESS", *c.busAddress);
    std::string why;
    EXPECT_FALSE(LogindPowerSource::start({}, &why));
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
  }
}

// What a power source reported for the log, as "event: detail".
struct PowerReports {
  std::function<void(std::string_view, std::string_view)> recorder() {
    return [this](std::string_view event, std::string_view detail) {
      std::lock_guard lock(mutex);
      lines.push_back(std::string(event) + ": " + std::string(detail));
    };
  }
  std::vector<std::string> withEvent(std::string_view event) {
    std::lock_guard lock(mutex);
    std::vector<std::string> found;
    for (const auto& l : lines) {
      if (l.starts_with(std::string(event) + ":")) found.push_back(l);
    }
    return found;
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

TEST_F(SystemEventSources, ARefusedInhibitorStillTellsSleepAndWakeAndIsAskedForAgainAtItsDeadline) {
  struct Case {
    const char* name;
    // The login manager's refusal of the wake's request reaches the source only once the test's
    // clock has moved on, as it may when the source's thread is slow to run.
    bool refusalArrivesLate;
  };
  for (const auto& c :
       {Case{"the refusal arrives at once", false}, Case{"the refusal arrives after the clock moved", true}}) {
    SCOPED_TRACE(c.name);
    platform::ManualClock clock;
    platform::ScopedClockOverride onClock(clock);
    testing::ScriptedLoginManager logind;
    ASSERT_TRUE(logind.ok());
    logind.refuseInhibitors(true);
    logind.beforeAnswer([&clock, late = c.refusalArrivesLate](int request) {
      if (!late || request != 2) return;
      const auto at = clock.steadyNow();
      // The test's thread moves the clock, which tells no one.
      becomesTrue([&] { return clock.steadyNow() != at; }, 10s, 1ms);
    });
    PowerWindow window;
    ASSERT_TRUE(window.registration);
    PowerReports reports;
    LogindPowerSource::Options options;
    options.firstRetry = 2s;
    options.longestRetry = 8s;
    options.report = reports.recorder();
    std::string why;
    auto source = LogindPowerSource::start(options, &why);
    ASSERT_TRUE(source) << why;
    EXPECT_FALSE(source->holdsInhibitor());
    ASSERT_EQ(reports.withEvent("inhibitor_refused").size(), 1u);
    EXPECT_NE(reports.withEvent("inhibitor_refused")[0].find("refused"), std::string::npos)
        << "the login manager's reason is in the log";

    logind.prepareForSleep(true);
    pumpUntil([&] { return window.seen() == std::vector<std::uint64_t>{pbtApmSuspend}; }, "the suspend event");
    logind.prepareForSleep(false);
    pumpUntil([&] { return window.seen().size() == 2; }, "the resume event");
    EXPECT_EQ(window.seen().back(), pbtApmResumeAutomatic);
    pumpUntil([&] { return logind.inhibitRequests() == 2; }, "the wake's request");
    EXPECT_EQ(reports.withEvent("inhibitor_refused").size(), 1u) << "a refusal is reported once";

    // The login manager grants it now; the source asks again only when its deadline comes, the
    // second delay (4 s, doubled from the first) after it heard the refusal. The login manager
    // counts the request before the source hears that answer and plans its deadline, so the clock
    // is moved a second at a time: one jump made in between would set the deadline past it.
    logind.refuseInhibitors(false);
    const auto deadline = realSteadyNow() + 10s;
    auto advanced = 0s;
    std::optional<std::chrono::seconds> askedAfter;
    // The source reports the inhibitor taken after it keeps the descriptor, which the login
    // manager counts as held once it is handed out.
    while (reports.withEvent("inhibitor_taken").empty()) {
      ASSERT_LT(realSteadyNow(), deadline) << "timed out waiting for the inhibitor taken at its deadline";
      clock.advance(1s);
      ++advanced;
      MessageQueue::forCurrentThread()->waitAndDispatch(20ms);
      if (!askedAfter && logind.inhibitRequests() > 2) askedAfter = advanced;
    }
    // A request asked and granted within the last step came at most as far as the clock went.
    EXPECT_GE(askedAfter.value_or(advanced), 4s) << "asked again before its deadline";
    EXPECT_EQ(logind.inhibitorsHeld(), 1);
    EXPECT_TRUE(source->holdsInhibitor());
    EXPECT_EQ(logind.inhibitRequests(), 3) << "one request per deadline, none between";
    EXPECT_EQ(reports.withEvent("inhibitor_taken").size(), 1u);

    // And it holds the next sleep as always.
    logind.prepareForSleep(true);
    pumpUntil([&] { return logind.inhibitorsHeld() == 0; }, "the inhibitor's release at the sleep");
  }
}

TEST_F(SystemEventSources, ARestartedSystemBusIsJoinedAgainAndSleepIsToldAndHeldOnIt) {
  platform::ManualClock clock;
  platform::ScopedClockOverride onClock(clock);
  platform::testing::TempFolder folder;
  testing::PrivateBusDaemon daemon((folder.path() / "system_bus_socket").string());
  const ScopedEnvironmentVariable systemBus("DBUS_SYSTEM_BUS_ADDRESS", daemon.address());
  auto logind = std::make_unique<testing::ScriptedLoginManager>();
  ASSERT_TRUE(logind->ok());
  PowerWindow window;
  ASSERT_TRUE(window.registration);
  PowerReports reports;
  LogindPowerSource::Options options;
  options.report = reports.recorder();
  std::string why;
  auto source = LogindPowerSource::start(options, &why);
  ASSERT_TRUE(source) << why;
  EXPECT_EQ(logind->inhibitorsHeld(), 1);

  // The bus daemon restarts, and the login manager joins the new one.
  logind.reset();
  daemon.stop();
  pumpUntil([&] { return reports.withEvent("bus_lost").size() == 1; }, "the loss of the bus in the log");
  ASSERT_TRUE(daemon.start());
  logind = std::make_unique<testing::ScriptedLoginManager>();
  ASSERT_TRUE(logind->ok());
  // The source sleeps until each back-off deadline; the test's clock brings them.
  const auto deadline = realSteadyNow() + 10s;
  while (logind->inhibitorsHeld() != 1) {
    ASSERT_LT(realSteadyNow(), deadline) << "timed out waiting for an inhibitor on the new bus";
    clock.advance(500ms);
    MessageQueue::forCurrentThread()->waitAndDispatch(20ms);
  }
  // The bus thread reports the reconnection once the new connection took the old one's place,
  // after the login manager already answered on it.
  pumpUntil([&] { return !reports.withEvent("bus_reconnected").empty(); }, "the reconnection in the log");
  EXPECT_EQ(reports.withEvent("bus_reconnected").size(), 1u);

  logind->prepareForSleep(true);
  pumpUntil([&] { return window.seen() == std::vector<std::uint64_t>{pbtApmSuspend}; },
            "the suspend event over the new bus");
  pumpUntil([&] { return logind->inhibitorsHeld() == 0; }, "the inhibitor's release");
  source.reset();
}

// Each notification with the connectivity levels the profiles reported at that moment.
struct StatusRecorder {
  StatusRecorder() {
    token = addNetworkStatusChanged([this] {
      bool any = false;
      for (const auto& p : connectionProfiles()) any = any || p.level != NetworkConnectivityLevel::none;
      std::lock_guard lock(mutex);
      anyConnected.push_back(any);
      arrived.notify_all();
    });
  }
  bool waitForCount(std::size_t count) {
    std::unique_lock lock(mutex);
    return arrived.wait_for(lock, 10s, [&] { return anyConnected.size() >= count; });
  }
  ~StatusRecorder() { removeNetworkStatusChanged(token); }
  std::vector<bool> seen() {
    std::lock_guard lock(mutex);
    return anyConnected;
  }
  NetworkStatusToken token = 0;
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<bool> anyConnected;
};

bool interfacesReportConnectivity() {
  for (const auto& p : connectionProfiles()) {
    if (p.level != NetworkConnectivityLevel::none) return true;
  }
  return false;
}

TEST_F(SystemEventSources, NetworkManagerStateChangesReachObserversWithItsState) {
  const bool interfaces = interfacesReportConnectivity();
  testing::ScriptedNetworkManager manager(testing::ScriptedNetworkManager::connectedGlobal);
  ASSERT_TRUE(manager.ok());
  StatusRecorder recorder;
  std::string why;
  auto source = NetworkChangeSource::start(&why);
  ASSERT_TRUE(source) << why;
  EXPECT_EQ(source->kind(), NetworkChangeSource::Kind::networkManager);

  manager.changeState(testing::ScriptedNetworkManager::disconnected);
  pumpUntil([&] { return recorder.seen().size() == 1; }, "the loss");
  EXPECT_FALSE(recorder.seen()[0]);
  EXPECT_FALSE(interfacesReportConnectivity());
  manager.changeState(testing::ScriptedNetworkManager::connectedGlobal);
  pumpUntil([&] { return recorder.seen().size() == 2; }, "the return");
  EXPECT_EQ(recorder.seen()[1], interfaces);

  // A manager that does not know leaves the interfaces to decide.
  manager.changeState(0);
  pumpUntil([&] { return recorder.seen().size() == 3; }, "the unknown state");
  EXPECT_EQ(recorder.seen()[2], interfaces);

  // Without the source the manager's last word no longer counts.
  manager.changeState(testing::ScriptedNetworkManager::disconnected);
  source.reset();
  EXPECT_EQ(interfacesReportConnectivity(), interfaces);
}

TEST_F(SystemEventSources, ARestartedSystemBusLeavesTheInterfacesToDecideUntilTheManagerIsHeardAgain) {
  const bool interfaces = interfacesReportConnectivity();
  platform::ManualClock clock;
  platform::ScopedClockOverride onClock(clock);
  platform::testing::TempFolder folder;
  testing::PrivateBusDaemon daemon((folder.path() / "system_bus_socket").string());
  const ScopedEnvironmentVariable systemBus("DBUS_SYSTEM_BUS_ADDRESS", daemon.address());
  auto manager = std::make_unique<testing::ScriptedNetworkManager>(testing::ScriptedNetworkManager::disconnected);
  ASSERT_TRUE(manager->ok());
  StatusRecorder recorder;
  PowerReports reports;
  auto source = NetworkChangeSource::start(nullptr, reports.recorder());
  ASSERT_TRUE(source);
  ASSERT_EQ(source->kind(), NetworkChangeSource::Kind::networkManager);
  EXPECT_FALSE(interfacesReportConnectivity()) << "the manager's word rules";

  manager.reset();
  daemon.stop();
  pumpUntil([&] { return recorder.seen().size() == 1; }, "the notification of the lost bus");
  EXPECT_EQ(recorder.seen()[0], interfaces) << "without the bus the interfaces decide";
  EXPECT_EQ(reports.withEvent("bus_lost").size(), 1u);

  ASSERT_TRUE(daemon.start());
  manager = std::make_unique<testing::ScriptedNetworkManager>(testing::ScriptedNetworkManager::disconnected);
  ASSERT_TRUE(manager->ok());
  // The source sleeps until each back-off deadline; the test's clock brings them.
  const auto deadline = realSteadyNow() + 10s;
  while (recorder.seen().size() < 2) {
    ASSERT_LT(realSteadyNow(), deadline) << "timed out waiting for the manager on the new bus";
    clock.advance(500ms);
    MessageQueue::forCurrentThread()->waitAndDispatch(20ms);
  }
  EXPECT_FALSE(recorder.seen()[1]) << "the manager's state read again on the new bus";
  // The state read on the new bus is told before the bus thread reports the reconnection.
  pumpUntil([&] { return !reports.withEvent("bus_reconnected").empty(); }, "the reconnection in the log");
  EXPECT_EQ(reports.withEvent("bus_reconnected").size(), 1u);
  manager->changeState(testing::ScriptedNetworkManager::connectedGlobal);
  pumpUntil([&] { return recorder.seen().size() == 3; }, "a change on the new bus");
  EXPECT_EQ(recorder.seen()[2], interfaces);
}

// The child's body, run in a network namespace of its own where it may bring an interface up.
TEST(NetlinkNetworkSource, DISABLED_ChildSeesItsInterfaceComeUp) {
  const ScopedEnvironmentVariable noBus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  StatusRecorder recorder;
  auto source = NetworkChangeSource::start();
  ASSERT_TRUE(source);
  ASSERT_EQ(source->kind(), NetworkChangeSource::Kind::netlink);
  ASSERT_EQ(std::system("ip link set lo up"), 0);
  ASSERT_TRUE(recorder.waitForCount(1)) << "timed out waiting for the link's notification";
}

TEST(NetlinkNetworkSource, KernelLinkAndAddressEventsReachTheHandlers) {
  if (std::system("unshare -rn true 2>/dev/null") != 0) GTEST_SKIP() << "no network namespace can be made here";
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string command =
      "unshare -rn " + platform::testing::shellQuoted(self) +
      " --gtest_also_run_disabled_tests --gtest_filter=NetlinkNetworkSource.DISABLED_ChildSeesItsInterfaceComeUp";
  EXPECT_EQ(std::system(command.c_str()), 0);
}

std::vector<std::uint8_t> messages(std::initializer_list<std::pair<std::uint16_t, std::uint32_t>> headers) {
  std::vector<std::uint8_t> out;
  for (const auto& [type, length] : headers) {
    nlmsghdr h{};
    h.nlmsg_type = type;
    h.nlmsg_len = length;
    const auto at = out.size();
    out.resize(at + std::max<std::size_t>(NLMSG_ALIGN(length), sizeof h));
    std::memcpy(out.data() + at, &h, sizeof h);
  }
  return out;
}

TEST(NetlinkMessages, CountsConnectivityChangesAndStopsAtABrokenHeader) {
  const auto header = static_cast<std::uint32_t>(sizeof(nlmsghdr));
  struct Case {
    const char* name;
    std::vector<std::uint8_t> datagram;
    std::size_t changes;
  } cases[] = {
      {"empty", {}, 0},
      {"address, route and link messages",
       messages({{RTM_NEWADDR, header + 8}, {RTM_DELROUTE, header + 12}, {RTM_NEWLINK, header + 16}}), 3},
      {"other kinds are not changes", messages({{NLMSG_DONE, header}, {RTM_GETLINK, header}, {RTM_NEWNEIGH, header}}),
       0},
      {"a length shorter than a header ends the walk", messages({{RTM_NEWADDR, header}, {RTM_DELADDR, 4}}), 1},
      {"a length past the datagram ends the walk",
       [&] {
         auto d = messages({{RTM_NEWROUTE, header}, {RTM_DELLINK, header}});
         nlmsghdr h{};
         std::memcpy(&h, d.data() + header, sizeof h);
         h.nlmsg_len = 4096;
         std::memcpy(d.data() + header, &h, sizeof h);
         return d;
       }(),
       1},
      {"a cut header", std::vector<std::uint8_t>(sizeof(nlmsghdr) - 1, 0x10), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(connectivityChangesIn(c.datagram), c.changes) << c.name;
}

}  // namespace
}  // namespace murmurquill::platform::winmsg
