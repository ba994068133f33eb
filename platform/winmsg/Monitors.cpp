/*
 * Answers questions about monitors by taking a fresh copy of the current list and doing the
 * geometry on that copy, without a lock. `currentMonitors` picks the source, and the lookups share
 * its order: a handle is a position in the list plus one, not an identity that outlives a change
 * of monitors. The script that tests set is one state for the whole process, guarded by its mutex.
 */
#include "platform/winmsg/Monitors.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>

#include "platform/winmsg/NativeWindowHost.h"

namespace murmurquill::platform::winmsg {
namespace {

std::vector<MonitorDescription> scriptlessMonitors() {
  return {MonitorDescription{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, u"\\\\.\\DISPLAY1", 96, false, false}};
}

// `monitors` holds the default list until a test replaces it, so it also serves as the last resort
// when `scripted` is false.
struct MonitorScript {
  std::mutex mutex;
  std::vector<MonitorDescription> monitors = scriptlessMonitors();
  bool scripted = false;  // a test set the monitors: they win over a display's
  bool cursorFails = false;
};

MonitorScript& monitorScript() {
  static MonitorScript s;
  return s;
}

// The monitors as they are now: a test's script, else the screens of the display our windows
// are shown on, else the scriptless default. The host is asked without the script's lock held.
std::vector<MonitorDescription> currentMonitors() {
  MonitorScript& s = monitorScript();
  {
    std::lock_guard lock(s.mutex);
    // The flag decides, not the contents: a script with an empty list means no monitors. The copy
    // is made under the lock, so a later script cannot change a list in use.
    if (s.scripted) return s.monitors;
  }
  if (const auto host = nativeWindowHost()) {
    const auto screens = host->screens();
    if (!screens.empty()) {
      std::vector<MonitorDescription> monitors;
      for (std::size_t i = 0; i < screens.size(); ++i) {
        // Names count from 1 as handles do, so handle 2 is DISPLAY2. The digits are ASCII, so each
        // char widens unchanged to UTF-16.
        const auto number = std::to_string(i + 1);
        monitors.push_back(MonitorDescription{screens[i].monitor, screens[i].work,
                                              u"\\\\.\\DISPLAY" + std::u16string(number.begin(), number.end()),
                                              screens[i].dpi, false, false});
      }
      return monitors;
    }
  }
  // Reached without a host or when it reports no screens. The list is read anew, so a script set
  // since the first look is honoured.
  std::lock_guard lock(s.mutex);
  return s.monitors;
}

// Squared distance from a point to a rectangle (0 inside). A point may come from another
// process (a page's message): each axis is taken in 64 bits and capped below 2^31, so neither the
// differences nor the sum of their squares can overflow; no two screens are that far apart.
std::int64_t monitorDistanceSquared(Point p, const Rect& r) {
  const auto axis = [](std::int64_t v, std::int64_t low, std::int64_t high) -> std::int64_t {
    // The right and bottom edges lie outside the rectangle. For a screen from 0 to 1920, x = 1919
    // gives 0, x = 1920 gives 1 and x = 5000 gives 3081.
    const std::int64_t d = v < low ? low - v : (v >= high ? v - high + 1 : 0);
    return std::min<std::int64_t>(d, (std::int64_t{1} << 31) - 1);
  };
  const std::int64_t dx = axis(p.x, r.left, r.right);
  const std::int64_t dy = axis(p.y, r.top, r.bottom);
  return dx * dx + dy * dy;
}

// Gap between two ranges on one axis, 0 when they overlap or merely touch: 2000 to 2100 against 0
// to 1080 gives 920. One side is widened first so that the subtraction is done in 64 bits.
std::int64_t monitorGap(std::int32_t aLow, std::int32_t aHigh, std::int32_t bLow, std::int32_t bHigh) {
  if (aHigh <= bLow) return static_cast<std::int64_t>(bLow) - aHigh;
  if (bHigh <= aLow) return static_cast<std::int64_t>(aLow) - bHigh;
  return 0;
}

MonitorHandle monitorFallBack(const std::vector<MonitorDescription>& monitors, MonitorFallback fallback,
                              std::size_t nearest) {
  // With no monitors `nearest` is still 0 and would otherwise turn into handle 1, as would the
  // primary fall-back.
  if (monitors.empty()) return 0;
  switch (fallback) {
    case MonitorFallback::primary:
      return 1;
    case MonitorFallback::nearest:
      return static_cast<MonitorHandle>(nearest + 1);
    case MonitorFallback::none:
      break;
  }
  return 0;
}

}  // namespace

MonitorHandle monitorFromPoint(Point point, MonitorFallback fallback) {
  const auto monitors = currentMonitors();
  std::size_t nearest = 0;
  std::int64_t best = std::numeric_limits<std::int64_t>::max();
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const std::int64_t d = monitorDistanceSquared(point, monitors[i].monitor);
    // Distance 0 means the point is inside, so the first monitor containing it wins whatever the
    // fall-back.
    if (d == 0) return static_cast<MonitorHandle>(i + 1);
    // The strict comparison keeps the earlier monitor on a tie.
    if (d < best) {
      best = d;
      nearest = i;
    }
  }
  return monitorFallBack(monitors, fallback, nearest);
}

MonitorHandle monitorFromRect(const Rect& rect, MonitorFallback fallback) {
  // Without an area it could never win by overlap, so its corner decides. Reversed edges are
  // treated the same way.
  if (rect.width() <= 0 || rect.height() <= 0) return monitorFromPoint({rect.left, rect.top}, fallback);
  const auto monitors = currentMonitors();
  std::size_t largest = 0;
  std::int64_t largestArea = 0;
  std::size_t nearest = 0;
  std::int64_t best = std::numeric_limits<std::int64_t>::max();
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const Rect& m = monitors[i].monitor;
    const std::int64_t w = std::int64_t{std::min(rect.right, m.right)} - std::max(rect.left, m.left);
    const std::int64_t h = std::int64_t{std::min(rect.bottom, m.bottom)} - std::max(rect.top, m.top);
    // Both sides are tested before multiplying, because two negative ones, from a monitor apart on
    // both axes, would give a positive area.
    if (w > 0 && h > 0 && w * h > largestArea) {
      largestArea = w * h;
      largest = i;
    }
    const std::int64_t dx = monitorGap(rect.left, rect.right, m.left, m.right);
    const std::int64_t dy = monitorGap(rect.top, rect.bottom, m.top, m.bottom);
    if (dx * dx + dy * dy < best) {
      best = dx * dx + dy * dy;
      nearest = i;
    }
  }
  // Any shared area beats the fall-back. A rectangle that only touches a monitor shares none and
  // goes on to it.
  if (largestArea > 0) return static_cast<MonitorHandle>(largest + 1);
  return monitorFallBack(monitors, fallback, nearest);
}

std::optional<MonitorInfo> getMonitorInfo(MonitorHandle monitor) {
  const auto monitors = currentMonitors();
  // Handle 0 has to be refused before the subtraction below, which would run past the start of the
  // list.
  if (monitor == 0 || monitor > monitors.size()) return std::nullopt;
  const MonitorDescription& m = monitors[monitor - 1];
  if (m.infoFails) return std::nullopt;
  return MonitorInfo{m.monitor, m.work, m.deviceName, monitor == 1};
}

std::optional<std::uint32_t> getDpiForMonitor(MonitorHandle monitor) {
  const auto monitors = currentMonitors();
  if (monitor == 0 || monitor > monitors.size()) return std::nullopt;
  const MonitorDescription& m = monitors[monitor - 1];
  if (m.dpiFails) return std::nullopt;
  return m.dpi;
}

std::optional<Point> readCursorPos() {
  {
    // The lock covers only the flag and is released before the cursor itself is read.
    MonitorScript& s = monitorScript();
    std::lock_guard lock(s.mutex);
    if (s.cursorFails) return std::nullopt;
  }
  return getCursorPos();
}

std::size_t monitorCount() { return currentMonitors().size(); }

// Changes nothing yet: until `setMonitors` is called, a host's screens still count.
MonitorsTestControl::MonitorsTestControl() = default;

MonitorsTestControl::~MonitorsTestControl() {
  MonitorScript& s = monitorScript();
  std::lock_guard lock(s.mutex);
  // Clearing the flag is not enough, since the list is also what `currentMonitors` returns when no
  // host supplies screens.
  s.monitors = scriptlessMonitors();
  s.scripted = false;
  s.cursorFails = false;
}

void MonitorsTestControl::setMonitors(std::vector<MonitorDescription> monitors) {
  MonitorScript& s = monitorScript();
  std::lock_guard lock(s.mutex);
  // List and flag change under one lock, so no reader sees one without the other.
  s.monitors = std::move(monitors);
  s.scripted = true;
}

void MonitorsTestControl::failCursorRead(bool fail) {
  MonitorScript& s = monitorScript();
  std::lock_guard lock(s.mutex);
  s.cursorFails = fail;
}

}  // namespace murmurquill::platform::winmsg
