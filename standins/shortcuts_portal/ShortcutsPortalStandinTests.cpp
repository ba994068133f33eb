// The shortcuts service stand-in as a walk drives it: a client binds shortcuts in sessions of its
// own, as the application does (the recording shortcut for good, Escape only while recording), and
// the control presses the one it names in the session that bound it; on a bus daemon of the test's
// own, which the test may stop.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/winmsg/SystemServicesTestSupport.h"
#include "standins/shortcuts_portal/ShortcutsPortalStandin.h"

namespace murmurquill::standins {
namespace {

using namespace std::chrono_literals;

constexpr const char* portalName = "org.freedesktop.portal.Desktop";
constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
constexpr const char* controlName = "org.murmurquill.ShortcutsPortalStandin.Control";

struct Signal {
  std::string member;
  std::string session;
  std::string id;
  bool operator==(const Signal&) const = default;
};

// The application's side of the bus: makes sessions, binds shortcuts, closes sessions, and keeps
// the Activated and Deactivated signals it hears; and a driver's side, which presses.
class PortalClient {
 public:
  explicit PortalClient(const std::string& address) {
    if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, address.c_str()) < 0 ||
        sd_bus_set_bus_client(bus_, 1) < 0 || sd_bus_start(bus_) < 0) {
      sd_bus_unref(bus_);
      bus_ = nullptr;
      return;
    }
    sd_bus_match_signal(bus_, nullptr, nullptr, portalPath, "org.freedesktop.portal.GlobalShortcuts", nullptr,
                        &PortalClient::heard, this);
  }
  ~PortalClient() { sd_bus_flush_close_unref(bus_); }
  PortalClient(const PortalClient&) = delete;
  PortalClient& operator=(const PortalClient&) = delete;

  bool connected() const { return bus_ != nullptr; }

  // The session's handle, as the service names it from our name and the token.
  std::string createSession(const std::string& token) {
    sd_bus_message* reply = nullptr;
    sd_bus_error error{};
    const int r = sd_bus_call_method(bus_, portalName, portalPath, "org.freedesktop.portal.GlobalShortcuts",
                                     "CreateSession", &error, &reply, "a{sv}", 2, "handle_token", "s",
                                     ("r" + token).c_str(), "session_handle_token", "s", token.c_str());
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    if (r < 0) return {};
    const char* unique = nullptr;
    sd_bus_get_unique_name(bus_, &unique);
    std::string sender = unique + 1;
    for (auto& c : sender) {
      if (c == '.') c = '_';
    }
    return std::string(portalPath) + "/session/" + sender + "/" + token;
  }

  bool bind(const std::string& session, const std::string& id, const std::string& trigger) {
    sd_bus_message* call = nullptr;
    int r = sd_bus_message_new_method_call(bus_, &call, portalName, portalPath,
                                           "org.freedesktop.portal.GlobalShortcuts", "BindShortcuts");
    if (r >= 0) r = sd_bus_message_append(call, "o", session.c_str());
    if (r >= 0) r = sd_bus_message_open_container(call, 'a', "(sa{sv})");
    if (r >= 0) r = sd_bus_message_open_container(call, 'r', "sa{sv}");
    if (r >= 0) {
      r = sd_bus_message_append(call, "sa{sv}", id.c_str(), 2, "description", "s", "a shortcut", "preferred_trigger",
                                "s", trigger.c_str());
    }
    if (r >= 0) r = sd_bus_message_close_container(call);
    if (r >= 0) r = sd_bus_message_close_container(call);
    if (r >= 0) r = sd_bus_message_append(call, "sa{sv}", "", 0);
    sd_bus_message* reply = nullptr;
    if (r >= 0) r = sd_bus_call(bus_, call, 5'000'000, nullptr, &reply);
    sd_bus_message_unref(call);
    sd_bus_message_unref(reply);
    return r >= 0;
  }

  bool close(const std::string& session) {
    return sd_bus_call_method(bus_, portalName, session.c_str(), "org.freedesktop.portal.Session", "Close", nullptr,
                              nullptr, "") >= 0;
  }

  // The session the control names on success, or the error's name.
  std::string control(const char* member, const std::string& id) {
    sd_bus_message* reply = nullptr;
    sd_bus_error error{};
    const int r =
        sd_bus_call_method(bus_, portalName, portalPath, controlName, member, &error, &reply, "s", id.c_str());
    std::string answer;
    if (r < 0) {
      answer = error.name ? error.name : "failed";
    } else {
      const char* session = nullptr;
      if (sd_bus_message_read(reply, "o", &session) >= 0) answer = session;
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return answer;
  }

  // The signals heard so far. A signal sent before a reply the client waited for is read with
  // it, so none that came before the last call is missed.
  std::vector<Signal> heard() {
    while (sd_bus_process(bus_, nullptr) > 0) {
    }
    return signals_;
  }

 private:
  static int heard(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* self = static_cast<PortalClient*>(data);
    const char* session = nullptr;
    const char* id = nullptr;
    if (sd_bus_message_read(m, "os", &session, &id) >= 0) {
      self->signals_.push_back({sd_bus_message_get_member(m), session, id});
    }
    return 0;
  }

  sd_bus* bus_ = nullptr;
  std::vector<Signal> signals_;
};

class ShortcutsPortalStandinProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() / ("mq-shortcuts-portal-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    daemon_.emplace((folder_ / "bus").string());
    ASSERT_TRUE(daemon_->accepts()) << "dbus-daemon listens";
    const char* previous = ::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (previous) previousAddress_ = previous;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", daemon_->address().c_str(), 1);
  }
  void TearDown() override {
    if (previousAddress_) {
      ::setenv("DBUS_SESSION_BUS_ADDRESS", previousAddress_->c_str(), 1);
    } else {
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    daemon_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  std::filesystem::path folder_;
  std::optional<platform::winmsg::testing::PrivateBusDaemon> daemon_;
  std::optional<std::string> previousAddress_;
};

TEST_F(ShortcutsPortalStandinProgram, TheControlPressesTheShortcutInTheNewestOpenSessionThatBoundIt) {
  ShortcutsPortalStandin portal;
  ASSERT_TRUE(portal.started());
  std::mutex told;
  std::vector<std::string> lines;
  portal.setEventLog([&](const std::string& line) {
    std::lock_guard lock(told);
    lines.push_back(line);
  });
  ASSERT_TRUE(portal.serveControl());
  PortalClient app(daemon_->address());
  ASSERT_TRUE(app.connected());
  const auto recording = app.createSession("rec");
  ASSERT_TRUE(app.bind(recording, "recording", "ALT_R"));
  // The walk presses before the application made its Escape session: nothing is sent.
  EXPECT_EQ(app.control("Press", "cancel"), "org.freedesktop.DBus.Error.InvalidArgs");
  const auto firstHold = app.createSession("hold1");
  ASSERT_TRUE(app.bind(firstHold, "cancel", "Escape"));
  ASSERT_TRUE(app.close(firstHold));
  const auto secondHold = app.createSession("hold2");
  ASSERT_TRUE(app.bind(secondHold, "cancel", "Escape"));

  struct Case {
    const char* member;
    const char* id;
    std::string answer;  // the session named, or the error
  };
  const std::vector<Case> cases = {
      {"Press", "recording", recording},
      // An earlier recording's Escape session was closed: the open one gets it.
      {"Press", "cancel", secondHold},
      {"Release", "cancel", secondHold},
      {"Release", "recording", recording},
      {"Press", "no-such-shortcut", "org.freedesktop.DBus.Error.InvalidArgs"},
  };
  for (const auto& c : cases) EXPECT_EQ(app.control(c.member, c.id), c.answer) << c.member << " " << c.id;
  EXPECT_EQ(app.heard(), (std::vector<Signal>{{"Activated", recording, "recording"},
                                               {"Activated", secondHold, "cancel"},
                                               {"Deactivated", secondHold, "cancel"},
                                               {"Deactivated", recording, "recording"}}));

  // Once the recording's Escape session is closed, Escape is no longer pressed anywhere.
  ASSERT_TRUE(app.close(secondHold));
  EXPECT_EQ(app.control("Press", "cancel"), "org.freedesktop.DBus.Error.InvalidArgs");
  EXPECT_EQ(app.heard().size(), 4u) << "a refused press sends no signal";
  EXPECT_EQ(portal.sessionBinding("recording"), std::optional<std::string>(recording));
  EXPECT_EQ(portal.sessionBinding("cancel"), std::nullopt);

  std::lock_guard lock(told);
  const auto toldOnce = [&](const std::string& line) { return std::count(lines.begin(), lines.end(), line); };
  EXPECT_EQ(toldOnce("BindShortcuts session=" + recording + " response=0 recording=ALT_R"), 1);
  EXPECT_EQ(toldOnce("Activated session=" + secondHold + " id=cancel"), 1);
  EXPECT_EQ(toldOnce("Deactivated session=" + recording + " id=recording"), 1);
  EXPECT_EQ(toldOnce("Close session=" + firstHold), 1);
  EXPECT_EQ(toldOnce("Press id=no-such-shortcut refused: no open session bound it"), 1);
}

// A bus daemon that ends under the program: its thread stops (rather than spin on a descriptor
// that stays readable) and says so, so the program can end instead of serving nobody.
TEST_F(ShortcutsPortalStandinProgram, TheEndOfTheBusIsToldOnce) {
  ShortcutsPortalStandin portal;
  ASSERT_TRUE(portal.started());
  std::mutex mutex;
  std::condition_variable changed;
  int ends = 0;
  portal.setDisconnected([&] {
    std::lock_guard lock(mutex);
    ++ends;
    changed.notify_all();
  });
  daemon_->stop();
  std::unique_lock lock(mutex);
  EXPECT_TRUE(changed.wait_for(lock, 10s, [&] { return ends > 0; })) << "the bus's end was told within 10 s";
  EXPECT_EQ(ends, 1);
}

}  // namespace
}  // namespace murmurquill::standins
