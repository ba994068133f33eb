#pragma once
// Monitors as the widget places itself on them: the monitor at a point or meeting a rectangle
// (with the nearest or primary monitor as fall-back), its work area, device name and effective
// DPI, and a cursor read that can fail.
//
// Where a native window host shows our windows on a real display (NativeWindowHost.h), the
// monitors are its screens, named `\\.\DISPLAY1` on. Otherwise, and whenever a test scripts them
// through `MonitorsTestControl`, they are state: without a script one monitor, `\\.\DISPLAY1`,
// 1920 × 1080 at 96 DPI with a work area 40 pixels shorter (a task bar at the bottom). Handles count from 1 in
// script order; 0 is no monitor. Every call is thread-safe.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/winmsg/NativeWindows.h"

namespace murmurquill::platform::winmsg {

enum class MonitorFallback : std::uint32_t {
  none = 0,     // MONITOR_DEFAULTTONULL
  primary = 1,  // MONITOR_DEFAULTTOPRIMARY
  nearest = 2,  // MONITOR_DEFAULTTONEAREST
};

// MONITORINFOEXW as it is read: the monitor's and the work area's rectangles and szDevice.
struct MonitorInfo {
  Rect monitor;
  Rect work;
  std::u16string deviceName;
  bool primary = false;
};

// The monitor containing `point`; otherwise as `fallback` says (nearest: the smallest distance
// from the point to a monitor's rectangle, the first in script order on a tie).
MonitorHandle monitorFromPoint(Point point, MonitorFallback fallback);
// The monitor sharing the largest area with `rect` (an empty rectangle counts by its top-left
// corner); otherwise as `fallback` says (nearest: the smallest distance between the rectangles).
MonitorHandle monitorFromRect(const Rect& rect, MonitorFallback fallback);
// GetMonitorInfoW: nothing for an unknown handle or a scripted failure.
std::optional<MonitorInfo> getMonitorInfo(MonitorHandle monitor);
// GetDpiForMonitor with MDT_EFFECTIVE_DPI, the horizontal value: nothing when the call fails.
std::optional<std::uint32_t> getDpiForMonitor(MonitorHandle monitor);
// GetCursorPos: the cursor of NativeWindows.h, or nothing while a test makes the read fail.
std::optional<Point> readCursorPos();
// GetSystemMetrics(SM_CMONITORS): how many monitors there are.
std::size_t monitorCount();

struct MonitorDescription {
  Rect monitor;
  Rect work;
  std::u16string deviceName;
  std::uint32_t dpi = 96;  // 0: reported as 0 by the DPI call
  bool infoFails = false;  // GetMonitorInfoW fails for this monitor
  bool dpiFails = false;   // GetDpiForMonitor fails for this monitor
};

// One instance at a time; restores the default monitor and a working cursor read when destroyed.
class MonitorsTestControl {
 public:
  MonitorsTestControl();
  ~MonitorsTestControl();
  MonitorsTestControl(const MonitorsTestControl&) = delete;
  MonitorsTestControl& operator=(const MonitorsTestControl&) = delete;

  // The first monitor is the primary one.
  void setMonitors(std::vector<MonitorDescription> monitors);
  void failCursorRead(bool fail);
};

}  // namespace murmurquill::platform::winmsg
