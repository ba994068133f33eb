#pragma once
// The desktop's own switch for accessibility: the status properties of the session's accessibility
// bus ("IsEnabled" and "ScreenReaderEnabled" of org.a11y.Status on org.a11y.Bus's /org/a11y/bus).
// Toolkits read them as they start (Qt 5 on Wayland publishes its fields on the bus only when one of
// them is true), so the fields of applications the user starts plainly are
// reached only while assistive technology says it runs. We are such technology while we run.
//
// Contract:
//  1. `turnOn` reads both properties and sets "IsEnabled" to true when it is false (the toolkits
//     publish their fields for it too). "ScreenReaderEnabled" is never set: the bus launcher binds
//     it to the desktop's screen-reader setting, and a desktop starts its screen reader (speech)
//     when it goes on. Null (and why) when the session has no accessibility bus, it does not
//     answer within the time-out, or the property could not be set.
//  2. The switch's end sets "IsEnabled" back to false when it turned it on, and nothing else: on
//     as found stays on. The bus launcher keeps it as the desktop's setting, so a process that
//     ends without its destructor (a crash) leaves it on.
//  3. Applications read the properties as they start: one already running when they were turned
//     on may still not be on the bus (`applicationsStartedBefore` tells whether any could be).
//     `reachOfEarlierApplication` tells of one process whether it is such an application: the
//     switch of this process turned accessibility on (it was off), the process started before
//     that, and the bus holds no application of it, or one whose windows hold nothing but their
//     frames even when read as a screen reader reads them. Restarting it is the user's way to it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace murmurquill::platform::uia {

struct DesktopAccessibilityStatus {
  bool isEnabled = false;
  bool screenReaderEnabled = false;
  bool operator==(const DesktopAccessibilityStatus&) const = default;
};

// The properties as the session bus (DBUS_SESSION_BUS_ADDRESS) says now; nothing when no
// accessibility bus answers within `timeout`.
std::optional<DesktopAccessibilityStatus> readDesktopAccessibilityStatus(std::chrono::milliseconds timeout);

// Whether process `processId` is an application that cannot be reached until it starts again (3).
enum class EarlierApplicationReach : std::int32_t {
  reachable,         // on the bus with its windows' objects, or started after the switch, or unknown
  notOnBus,          // started before the switch and not on the accessibility bus
  nothingPublished,  // started before the switch, on the bus with nothing in its windows
};
EarlierApplicationReach reachOfEarlierApplication(std::uint32_t processId, std::chrono::milliseconds budget);
// The same for a window whose process nobody tells (a native Wayland window whose application is
// not on the bus): its application id names the program, and the processes of this Wayland
// display running a program of that name stand for it. Only when every one of them started before
// the switch and none of them publishes anything is a restart the way; with none found it is
// `reachable` (nothing is known).
EarlierApplicationReach reachOfEarlierApplicationNamed(std::string_view applicationId,
                                                       std::chrono::milliseconds budget);
std::string_view earlierApplicationReachName(EarlierApplicationReach reach);

class DesktopAccessibilitySwitch {
 public:
  static std::unique_ptr<DesktopAccessibilitySwitch> turnOn(std::chrono::milliseconds timeout, std::string* why);
  ~DesktopAccessibilitySwitch();
  DesktopAccessibilitySwitch(const DesktopAccessibilitySwitch&) = delete;
  DesktopAccessibilitySwitch& operator=(const DesktopAccessibilitySwitch&) = delete;

  // What the properties were before `turnOn`.
  DesktopAccessibilityStatus found() const { return found_; }
  // True when accessibility was off as found: applications started before it may be unreachable
  // until they start again.
  bool applicationsStartedBefore() const { return !found_.isEnabled && !found_.screenReaderEnabled; }
  // What the properties are while the switch lives.
  DesktopAccessibilityStatus whileOn() const { return {true, found_.screenReaderEnabled}; }

 private:
  DesktopAccessibilitySwitch(std::string address, DesktopAccessibilityStatus found, std::chrono::milliseconds timeout);
  std::string address_;
  DesktopAccessibilityStatus found_;
  std::chrono::milliseconds timeout_;
};

}  // namespace murmurquill::platform::uia
