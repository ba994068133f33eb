// The desktop's accessibility switch on a private desktop session: what is turned on, what is set
// back, and that an application started plainly afterwards is on the accessibility bus.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "platform/audio/DesktopSessionTestSupport.h"
#include "platform/core/Environment.h"
#include "platform/fs/FsTestSupport.h"
#include "platform/uia/AtspiAccessibility.h"
#include "platform/uia/DesktopAccessibilitySwitch.h"
#include "platform/uia/DesktopFieldsTestSupport.h"

namespace murmurquill::platform::uia {
namespace {

using namespace std::chrono_literals;
using platform::testing::DesktopFieldsApplication;
using platform::testing::ScopedDesktopSession;

// What another program (a screen reader, the desktop's settings) sets, through the desktop's tool.
bool setStatusProperty(const char* property, bool value) {
  return ScopedDesktopSession::run(std::string("gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus "
                                               "--method org.freedesktop.DBus.Properties.Set org.a11y.Status ") +
                                   property + (value ? " '<true>'" : " '<false>'") + " >/dev/null")
      .has_value();
}

bool setDesktopStatus(DesktopAccessibilityStatus status) {
  return setStatusProperty("IsEnabled", status.isEnabled) && setStatusProperty("ScreenReaderEnabled", status.screenReaderEnabled);
}

class AccessibilitySwitchDesktop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { session_ = new ScopedDesktopSession(); }
  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(session_->started()) << "scripts/desktop could not start a session"; }
  void TearDown() override { setDesktopStatus({}); }

  static ScopedDesktopSession* session_;
};
ScopedDesktopSession* AccessibilitySwitchDesktop::session_ = nullptr;

// Whatever the desktop had, "IsEnabled" is on while the switch lives, the screen reader's own
// setting is never touched (a desktop would start its screen reader), and exactly what it found
// is back after. (The bus launcher turns "IsEnabled" on with "ScreenReaderEnabled", so a screen
// reader without it is no state to find.)
TEST_F(AccessibilitySwitchDesktop, TurnsAccessibilityOnWhileItLivesAndSetsBackExactlyWhatItFound) {
  const DesktopAccessibilityStatus cases[] = {{false, false}, {true, false}, {true, true}};
  for (const auto& before : cases) {
    SCOPED_TRACE(::testing::Message() << "IsEnabled=" << before.isEnabled
                                    << " ScreenReaderEnabled=" << before.screenReaderEnabled);
    ASSERT_TRUE(setDesktopStatus(before));
    ASSERT_EQ(readDesktopAccessibilityStatus(5s), std::optional(before));
    std::string why;
    auto on = DesktopAccessibilitySwitch::turnOn(5s, &why);
    ASSERT_TRUE(on) << why;
    EXPECT_EQ(on->found(), before);
    EXPECT_EQ(on->applicationsStartedBefore(), !before.isEnabled && !before.screenReaderEnabled);
    EXPECT_EQ(readDesktopAccessibilityStatus(5s), std::optional(DesktopAccessibilityStatus{true, before.screenReaderEnabled}));
    EXPECT_EQ(on->whileOn(), (DesktopAccessibilityStatus{true, before.screenReaderEnabled}));
    on.reset();
    EXPECT_EQ(readDesktopAccessibilityStatus(5s), std::optional(before));
  }
}

// No session bus, and one that does not answer: nothing is turned on, and the reason says which.
TEST(AccessibilitySwitch, WithoutASessionBusNothingIsTurnedOnAndTheReasonSaysWhy) {
  platform::testing::TempFolder folder;
  {
    ScopedEnvironmentVariable gone("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (folder.path() / "none").string());
    std::string why;
    EXPECT_FALSE(DesktopAccessibilitySwitch::turnOn(2s, &why));
    EXPECT_EQ(why, "session_bus_unreachable");
    EXPECT_FALSE(readDesktopAccessibilityStatus(2s));
  }
  ScopedEnvironmentVariable none("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  std::string why;
  EXPECT_FALSE(DesktopAccessibilitySwitch::turnOn(2s, &why));
  EXPECT_EQ(why, "no_session_bus");
}

// Whether a process of `pid` is one of the accessibility bus's applications now.
bool onAccessibilityBus(pid_t pid) {
  const auto listed = ScopedDesktopSession::run(
      "/usr/bin/python3 -c \"import gi; gi.require_version('Atspi', '2.0'); from gi.repository import Atspi; "
      "d = Atspi.get_desktop(0); print(' '.join(str(d.get_child_at_index(i).get_process_id()) "
      "for i in range(d.get_child_count())))\"");
  if (!listed) return false;
  return (" " + *listed + " ").find(" " + std::to_string(pid) + " ") != std::string::npos ||
         (" " + *listed).find(" " + std::to_string(pid) + "\n") != std::string::npos;
}

// Qt 5 on Wayland, started plainly (no accessibility variable): its fields are on the bus once
// the switch is on, and were not before, as a user's editor is not until some assistive
// technology runs. The one started before stays off the bus, and is told apart as an application
// to restart; one started after, and a GTK editor started before (GTK publishes whatever the
// switch says), are reachable.
TEST(AccessibilitySwitchWayland, AQtEditorStartedPlainlyAfterTheSwitchIsOnTheBusAndOneStartedBeforeIsTold) {
  ScopedDesktopSession session(ScopedDesktopSession::WindowManager::wayland);
  ASSERT_TRUE(session.started()) << "scripts/desktop could not start a Wayland session";
  const auto bus = AtspiBus::connect(10s);
  ASSERT_TRUE(bus) << "the session's accessibility bus does not answer";
  ScopedAtspiBus installed(bus);
  DesktopFieldsApplication gtkBefore(MQ_DESKTOP_FIELDS_SCRIPT);
  ASSERT_TRUE(gtkBefore.started());
  ScopedEnvironmentVariable platformPlugin("QT_QPA_PLATFORM", std::string("wayland"));
  DesktopFieldsApplication before(MQ_DESKTOP_FIELDS_QT_SCRIPT);
  ASSERT_TRUE(before.started()) << "the Qt window starts on Wayland";
  EXPECT_FALSE(onAccessibilityBus(before.pid())) << "accessibility is off as the session starts";
  EXPECT_EQ(reachOfEarlierApplication(static_cast<std::uint32_t>(before.pid()), 5s), EarlierApplicationReach::reachable)
      << "nothing of ours turned accessibility on yet: a restart would change nothing";
  std::string why;
  auto on = DesktopAccessibilitySwitch::turnOn(5s, &why);
  ASSERT_TRUE(on) << why;
  EXPECT_TRUE(on->applicationsStartedBefore());
  DesktopFieldsApplication after(MQ_DESKTOP_FIELDS_QT_SCRIPT);
  ASSERT_TRUE(after.started());
  EXPECT_TRUE(onAccessibilityBus(after.pid())) << "the editor started after the switch publishes its fields";

  EXPECT_FALSE(onAccessibilityBus(before.pid())) << "the editor started before still publishes nothing";
  EXPECT_EQ(reachOfEarlierApplication(static_cast<std::uint32_t>(before.pid()), 5s), EarlierApplicationReach::notOnBus);
  EXPECT_EQ(reachOfEarlierApplication(static_cast<std::uint32_t>(after.pid()), 5s), EarlierApplicationReach::reachable);
  EXPECT_EQ(reachOfEarlierApplication(static_cast<std::uint32_t>(gtkBefore.pid()), 5s),
            EarlierApplicationReach::reachable);

  // Told by the program's name, as a native window's application id gives it (its process is
  // known to nobody): while the only such program of this display started before the switch, it
  // is one to restart; once another started after it, a restart would not be why.
  gtkBefore.close();
  after.close();
  EXPECT_EQ(reachOfEarlierApplicationNamed("python3", 5s), EarlierApplicationReach::notOnBus);
  EXPECT_EQ(reachOfEarlierApplicationNamed("org.example.python3", 5s), EarlierApplicationReach::notOnBus)
      << "a reverse-domain id names the program by its last part";
  EXPECT_EQ(reachOfEarlierApplicationNamed("no-such-program", 5s), EarlierApplicationReach::reachable);
  DesktopFieldsApplication again(MQ_DESKTOP_FIELDS_QT_SCRIPT);
  ASSERT_TRUE(again.started());
  EXPECT_EQ(reachOfEarlierApplicationNamed("python3", 5s), EarlierApplicationReach::reachable);

  on.reset();
  EXPECT_EQ(reachOfEarlierApplication(static_cast<std::uint32_t>(before.pid()), 5s), EarlierApplicationReach::reachable)
      << "with the switch gone nothing of ours says why";
}

}  // namespace
}  // namespace murmurquill::platform::uia
