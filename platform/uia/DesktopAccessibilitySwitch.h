#pragma once
// The desktop's own switch for accessibility: the status properties of the session's accessibility
// bus ("IsEnabled" and "ScreenReaderEnabled" of org.a11y.Status on org.a11y.Bus's /org/a11y/bus).
// Toolkits read them as they start (Qt 5 on Wayland, Chromium and GTK 4 publish their fields on the
// bus only when one of them is true), so the fields of applications the user starts plainly are
// reached only while assistive technology says it runs. We are such technology while we run.
//
// Contract:
//  1. `turnOn` reads both properties and sets each that is false to true; it returns null (and why)
//     when the session has no accessibility bus or it does not answer within the time-out, or when
//     a property could not be set (what it did set is set back first).
//  2. The switch's end sets back to false exactly the properties it turned on, and nothing else: a
//     property the desktop had on stays on, and the bus launcher keeps the user's own setting.
//     A process that ends without its destructor (a crash) leaves them on.
//  3. Applications read the properties as they start: one already running when they were turned
//     on may still not be on the bus (`applicationsStartedBefore` tells whether any could be).

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace murmurquill::platform::uia {

struct DesktopAccessibilityStatus {
  bool isEnabled = false;
  bool screenReaderEnabled = false;
  bool operator==(const DesktopAccessibilityStatus&) const = default;
};

// The properties as the session bus (DBUS_SESSION_BUS_ADDRESS) says now; nothing when no
// accessibility bus answers within `timeout`.
std::optional<DesktopAccessibilityStatus> readDesktopAccessibilityStatus(std::chrono::milliseconds timeout);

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

 private:
  DesktopAccessibilitySwitch(std::string address, DesktopAccessibilityStatus found, std::chrono::milliseconds timeout);
  std::string address_;
  DesktopAccessibilityStatus found_;
  std::chrono::milliseconds timeout_;
};

}  // namespace murmurquill::platform::uia
