/*
 * Checks the lookups against scripted monitors: hits, fall-backs, extreme coordinates and failing
 * reads. Each test holds a `MonitorsTestControl`, whose destructor puts the default state back for
 * the next one.
 */
#include "platform/winmsg/Monitors.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/winmsg/NativeWindowsTestControl.h"

namespace murmurquill::platform::winmsg {
namespace {

// Builds a monitor whose work area ends 40 pixels above its lower edge, as the default one's does.
MonitorDescription screen(Rect bounds, std::u16string name, std::uint32_t dpi = 96) {
  Rect work = bounds;
  work.bottom -= 40;
  return MonitorDescription{bounds, work, std::move(name), dpi, false, false};
}

TEST(MonitorsTest, WithoutAScriptThereIsOneMonitorWithATaskBar) {
  MonitorsTestControl control;
  const MonitorHandle monitor = monitorFromPoint({10, 10}, MonitorFallback::none);
  ASSERT_NE(monitor, 0u);
  const auto info = getMonitorInfo(monitor);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->work, (Rect{0, 0, 1920, 1040}));
  EXPECT_EQ(info->deviceName, u"\\\\.\\DISPLAY1");
  EXPECT_TRUE(info->primary);
  EXPECT_EQ(getDpiForMonitor(monitor), 96u);
}

TEST(MonitorsTest, PointsAndRectanglesFindTheirMonitorOrFallBack) {
  MonitorsTestControl control;
  // The two meet at x = 1920, which belongs to the second because right edges are exclusive.
  control.setMonitors({screen({0, 0, 1920, 1080}, u"A"), screen({1920, 0, 3840, 1080}, u"B", 144)});
  struct Case {
    const char* what;
    MonitorHandle found;
    MonitorHandle expected;
  };
  // The lookups run while this array is filled, so the script must be set by then. The rectangle
  // from 1900 to 2100 has 20 columns on the first monitor and 180 on the second. The one below
  // both is 920 rows from each, but 80 columns from the first and none from the second. For the
  // lowest point the capped distances are equal, so the first monitor wins the tie.
  const Case cases[] = {
      {"a point on the second", monitorFromPoint({2000, 10}, MonitorFallback::none), 2},
      {"a point off every monitor, none", monitorFromPoint({5000, 10}, MonitorFallback::none), 0},
      {"a point off every monitor, nearest", monitorFromPoint({5000, 10}, MonitorFallback::nearest), 2},
      {"a point off every monitor, primary", monitorFromPoint({5000, 10}, MonitorFallback::primary), 1},
      {"a rectangle mostly on the second", monitorFromRect({1900, 0, 2100, 50}, MonitorFallback::none), 2},
      {"a rectangle mostly on the first", monitorFromRect({1800, 0, 1950, 50}, MonitorFallback::none), 1},
      {"a rectangle below both, nearest", monitorFromRect({2000, 2000, 2100, 2100}, MonitorFallback::nearest), 2},
      {"an empty rectangle by its corner", monitorFromRect({2000, 5, 2000, 5}, MonitorFallback::none), 2},
      // Points at the ends of the coordinate range (another process may send any) still find the
      // nearest, without overflow.
      {"the lowest point, nearest", monitorFromPoint({INT32_MIN, INT32_MIN}, MonitorFallback::nearest), 1},
      {"the highest point, nearest", monitorFromPoint({INT32_MAX, 10}, MonitorFallback::nearest), 2},
  };
  for (const Case& c : cases) EXPECT_EQ(c.found, c.expected) << c.what;
  EXPECT_EQ(getDpiForMonitor(2), 144u);
  // One past the last handle, then the value that stands for no monitor.
  EXPECT_FALSE(getMonitorInfo(3));
  EXPECT_FALSE(getMonitorInfo(0));
}

TEST(MonitorsTest, ScriptedFailuresOfInformationDpiAndTheCursor) {
  NativeWindowsTestControl desktop;
  MonitorsTestControl control;
  auto failing = screen({0, 0, 100, 100}, u"A");
  failing.infoFails = true;
  failing.dpiFails = true;
  control.setMonitors({failing});
  // The handle is in range here, so the empty results come from the scripted failures alone.
  EXPECT_FALSE(getMonitorInfo(1));
  EXPECT_FALSE(getDpiForMonitor(1));
  desktop.setCursor({7, 8});
  EXPECT_EQ(readCursorPos(), (Point{7, 8}));
  // The position set above remains; the flag is looked at first and hides it.
  control.failCursorRead(true);
  EXPECT_FALSE(readCursorPos());
}

}  // namespace
}  // namespace murmurquill::platform::winmsg
