/*
 * Runs the placement service over simulated monitors, a simulated cursor and a registry hive kept
 * in a temporary folder. Most cases set up a layout or write raw registry values, build a service
 * and compare exact pixel rectangles. Building a second service over the same hive stands for a
 * restart, since anchors are read at construction. The last cases check the constructor's refusals
 * and the monitor key encoding without the fixture.
 */
#include "Services/DesktopWidget/WidgetPlacementService.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "platform/fs/FsTestSupport.h"
#include "platform/winmsg/Monitors.h"
#include "platform/winmsg/NativeWindowsTestControl.h"

namespace murmurquill {
namespace {

namespace winmsg = platform::winmsg;
namespace registry = platform::registry;

// Spelled out instead of built from the service's constants, so a change to the stored key path or
// name format fails here.
const std::string anchorsKey = "Software\\MurmurQuill\\DesktopWidget\\AnchorsV3";
// The 12 units of \\.\DISPLAY1 at four digits each, 48 in all.
const std::string display1 = "005c005c002e005c0044004900530050004c004100590031";

winmsg::MonitorDescription monitor(winmsg::Rect bounds, winmsg::Rect work, std::u16string name, std::uint32_t dpi) {
  return winmsg::MonitorDescription{bounds, work, std::move(name), dpi, false, false};
}

std::vector<std::uint8_t> anchorBytes(float x, float y) {
  std::vector<std::uint8_t> bytes(8);
  std::memcpy(bytes.data(), &x, 4);  // the test machine is little-endian, as the format is
  std::memcpy(bytes.data() + 4, &y, 4);
  return bytes;
}

// Starts each test with one 1920 × 1080 monitor at 96 DPI whose work area stops 40 pixels short of
// the bottom, and with an empty hive.
class WidgetPlacementTest : public ::testing::Test {
 protected:
  WidgetPlacementTest() { useMonitors({monitor({0, 0, 1920, 1080}, {0, 0, 1920, 1040}, u"\\\\.\\DISPLAY1", 96)}); }

  void useMonitors(std::vector<winmsg::MonitorDescription> monitors) {
    monitorsControl.setMonitors(std::move(monitors));
  }
  std::unique_ptr<WindowsWidgetPlacementService> makeService() {
    // The service gets a copy of the hive. The tests rely on the copies sharing stored values and
    // injected faults.
    return std::make_unique<WindowsWidgetPlacementService>(std::u16string(widgetPlacementKeyPath),
                                                           makeWindowsWidgetMonitorProvider(), hive);
  }

  // Must stay above the hive, which is built from its path; members are constructed in this order
  // and destroyed in reverse.
  platform::testing::TempFolder folder;
  registry::RegistryHive hive{folder.path()};
  winmsg::NativeWindowsTestControl desktop;
  winmsg::MonitorsTestControl monitorsControl;
};

TEST_F(WidgetPlacementTest, TheDefaultIsCentredAboveTheWorkAreasBottomAtEachDpi) {
  struct Case {
    std::uint32_t dpi;
    WidgetBounds expected;
  };
  // 153 × 1.5 = 229.5 rounds up; the bottom gap becomes 36 at 144 DPI.
  for (const Case& c : {Case{96, {883, 968, 153, 48}}, Case{144, {845, 932, 230, 72}}}) {
    SCOPED_TRACE(c.dpi);
    useMonitors({monitor({0, 0, 1920, 1080}, {0, 0, 1920, 1040}, u"\\\\.\\DISPLAY1", c.dpi)});
    auto service = makeService();
    // Nothing is stored, so restoring falls back to the default; the last check of the loop
    // confirms that both calls agree.
    const WidgetPlacement placement = service->restorePlacement({153, 48});
    // At 96 DPI: x = (1920 - 153) / 2 = 883, with the half dropped by integer division, and y =
    // 1040 - 24 - 48 = 968.
    EXPECT_EQ(placement.bounds, c.expected);
    EXPECT_EQ(placement.dpi, c.dpi);
    EXPECT_EQ(placement.monitorKey, u"\\\\.\\DISPLAY1");
    EXPECT_EQ(service->defaultPlacement({153, 48}), placement);
  }
}

TEST_F(WidgetPlacementTest, ARememberedPlaceRoundTripsThroughTheRegistryPerMonitor) {
  useMonitors({monitor({0, 0, 1920, 1080}, {0, 0, 1920, 1040}, u"\\\\.\\DISPLAY1", 96),
               monitor({1920, 0, 3840, 1080}, {1920, 0, 3840, 1040}, u"\\\\.\\DISPLAY2", 96)});
  auto service = makeService();
  // Must be asked before the first remembered place, to show that the hive began empty.
  EXPECT_FALSE(service->hasSavedAnchors());
  service->rememberPlacement({100, 200, 153, 48});
  EXPECT_TRUE(service->hasSavedAnchors());

  registry::RegistryValue stored;
  ASSERT_EQ(hive.getValue(anchorsKey, display1, registry::restrictType::any, stored), platform::win32::success);
  EXPECT_EQ(stored.type, registry::ValueType::binary);
  // The centre is 100 + 153 / 2 = 176.5 and the bottom edge 200 + 48 = 248; at 96 DPI logical and
  // physical pixels are equal.
  EXPECT_EQ(stored.bytes, anchorBytes(176.5f, 248.0f));

  // A new service has only the registry to go by, so this proves the write and the read together.
  auto restarted = makeService();
  EXPECT_EQ(restarted->restorePlacement({153, 48}).bounds, (WidgetBounds{100, 200, 153, 48}));
  // x = 176.5 - 100.5 = 76 and y = 248 - 60 = 188.
  EXPECT_EQ(restarted->restorePlacement({201, 60}).bounds, (WidgetBounds{76, 188, 201, 60}))
      << "a larger capsule keeps its centre and its bottom edge";

  // Moves the cursor onto the second monitor, which has no anchor of its own. Its default is the
  // first one's shifted by 1920: 883 + 1920 = 2803.
  desktop.setCursor({2500, 500});
  EXPECT_EQ(restarted->restorePlacement({153, 48}).bounds, (WidgetBounds{2803, 968, 153, 48}))
      << "the other monitor keeps its default";
}

TEST_F(WidgetPlacementTest, AnAnchorOutsideTheWorkAreaGivesTheDefaultAndOnePartlyOutsideIsPulledIn) {
  // A centre at 5000 puts the left edge near 4924, past the work area's right edge at 1920, so the
  // anchor is ignored.
  hive.setValue(anchorsKey, display1, registry::RegistryValue::fromBinary(anchorBytes(5000, 500)));
  EXPECT_EQ(makeService()->restorePlacement({153, 48}).bounds, (WidgetBounds{883, 968, 153, 48}));
  // A centre at 1900 gives x = 1823.5, rounded to 1824. The capsule still overlaps the area, so it
  // is moved to 1920 - 8 - 153 = 1759; y = 500 - 48 = 452 needs no change.
  hive.setValue(anchorsKey, display1, registry::RegistryValue::fromBinary(anchorBytes(1900, 500)));
  EXPECT_EQ(makeService()->restorePlacement({153, 48}).bounds, (WidgetBounds{1759, 452, 153, 48}));
}

// Anchors no monitor has coordinates for (a damaged value, or one written by another build) give
// the default instead of a place wrapped around onto the monitor, also on a work area that starts
// far from the origin.
TEST_F(WidgetPlacementTest, AnAnchorBeyondEveryCoordinateGivesTheDefault) {
  const float huge = 3.0e38f;
  const float infinite = std::numeric_limits<float>::infinity();
  const float notANumber = std::numeric_limits<float>::quiet_NaN();
  // The NaN and infinite pairs are already dropped when the anchors are read. The finite ones are
  // loaded and must be caught by the coordinate limit: -2147483648 less half the width, for
  // instance, lies just past it.
  const std::pair<float, float> anchors[] = {
      {huge, 500},       {-huge, 500},      {500, huge},   {500, -huge},   {infinite, 500},  {500, -infinite},
      {notANumber, 500}, {500, notANumber}, {2.2e9f, 500}, {500, -2.2e9f}, {4.3e9f, 4.3e9f}, {-2147483648.0f, 500}};
  // Both areas measure 1920 × 1040. The second starts 48 above the lowest 32-bit value, where even
  // a small step to the left leaves the range.
  for (const winmsg::Rect work :
       {winmsg::Rect{0, 0, 1920, 1040}, winmsg::Rect{-2147483600, -2147483600, -2147481680, -2147482560}}) {
    useMonitors({monitor(work, work, u"\\\\.\\DISPLAY1", 96)});
    // defaultPlacement ignores anchors, so a value left in the hive by the previous work area does
    // not affect the expected bounds.
    const WidgetBounds expected = makeService()->defaultPlacement({153, 48}).bounds;
    for (const auto& [x, y] : anchors) {
      SCOPED_TRACE(::testing::Message() << "anchor " << x << ", " << y << " on a work area at " << work.left);
      hive.setValue(anchorsKey, display1, registry::RegistryValue::fromBinary(anchorBytes(x, y)));
      // A new service per anchor, because the value was written behind the back of any earlier
      // one.
      EXPECT_EQ(makeService()->restorePlacement({153, 48}).bounds, expected);
    }
  }
}

// The 100 × 40 area leaves 100 - 16 = 84 by 40 - 16 = 24. The 10 × 10 area has no room between its
// margins, so the size becomes 0; its right limit is 10 - 8 = 2 and its left limit 8, so x = 0
// goes up to 8 while x = 50 goes down to 2.
TEST_F(WidgetPlacementTest, ASmallWorkAreaShrinksTheCapsule) {
  struct Case {
    winmsg::Rect work;
    std::int32_t x;
    WidgetBounds expected;
  };
  // On an area narrower than two margins the right (and bottom) limit is tested first.
  for (const Case& c : {Case{{0, 0, 100, 40}, 0, {8, 8, 84, 24}}, Case{{0, 0, 10, 10}, 0, {8, 8, 0, 0}},
                        Case{{0, 0, 10, 10}, 50, {2, 8, 0, 0}}}) {
    useMonitors({monitor({0, 0, 1920, 1080}, c.work, u"\\\\.\\DISPLAY1", 96)});
    EXPECT_EQ(makeService()->clampPlacement({c.x, 0, 153, 48}).bounds, c.expected);
  }
}

TEST_F(WidgetPlacementTest, MalformedValuesAreSkippedAndUppercaseNamesRead) {
  const std::string display2 = "005c005c002e005c0044004900530050004c004100590032";
  struct Case {
    const char* what;
    std::string name;
    registry::RegistryValue value;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Each entry breaks one rule of the stored format: type, length, finite numbers, hexadecimal
  // digits, no zero unit, or whole groups of four.
  const std::vector<Case> skipped{
      {"a DWORD", display2, registry::RegistryValue::fromDword(7)},
      {"four bytes", display2, registry::RegistryValue::fromBinary({1, 2, 3, 4})},
      {"twelve bytes", display2, registry::RegistryValue::fromBinary(std::vector<std::uint8_t>(12, 1))},
      {"NaN", display2, registry::RegistryValue::fromBinary(anchorBytes(nan, 10))},
      {"infinity", display2, registry::RegistryValue::fromBinary(anchorBytes(10, inf))},
      {"not hexadecimal", "005c005c002e005c0044004900530050004c00410059003g",
       registry::RegistryValue::fromBinary(anchorBytes(10, 10))},
      {"a zero group", "0000005c", registry::RegistryValue::fromBinary(anchorBytes(10, 10))},
      {"not groups of four", "005c005", registry::RegistryValue::fromBinary(anchorBytes(10, 10))},
  };
  for (const Case& c : skipped) {
    SCOPED_TRACE(c.what);
    // Clears the previous case's value; each case must fail on its own value alone.
    hive.deleteTree("Software\\MurmurQuill");
    hive.setValue(anchorsKey, c.name, c.value);
    EXPECT_FALSE(makeService()->hasSavedAnchors());
  }
  hive.deleteTree("Software\\MurmurQuill");
  std::string upper = display1;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // The name of the first monitor in capitals must decode to the same key, so the anchor is found
  // and gives the place it gives under the lowercase name.
  hive.setValue(anchorsKey, "005C005C002E005C0044004900530050004C004100590031",
                registry::RegistryValue::fromBinary(anchorBytes(176.5f, 248.0f)));
  EXPECT_EQ(makeService()->restorePlacement({153, 48}).bounds, (WidgetBounds{100, 200, 153, 48}));
}

TEST_F(WidgetPlacementTest, AFailedCursorReadUsesTheMonitorNearestTheOrigin) {
  // The origin falls in the gap between the two monitors: the left one ends at x = 0 and the right
  // one starts at x = 10, so the left one is nearer.
  useMonitors({monitor({-1920, 0, 0, 1080}, {-1920, 0, 0, 1040}, u"\\\\.\\DISPLAY2", 96),
               monitor({10, 0, 1930, 1080}, {10, 0, 1930, 1040}, u"\\\\.\\DISPLAY1", 96)});
  desktop.setCursor({-500, 500});
  monitorsControl.failCursorRead(true);
  EXPECT_EQ(makeService()->restorePlacement({153, 48}).monitorKey, u"\\\\.\\DISPLAY2");
}

TEST_F(WidgetPlacementTest, NoDescribableMonitorGivesTheNoMonitorValueAndStoresNothing) {
  auto failing = monitor({0, 0, 1920, 1080}, {0, 0, 1920, 1040}, u"\\\\.\\DISPLAY1", 96);
  // The monitor is still found, but its information cannot be read, so the provider describes
  // nothing.
  failing.infoFails = true;
  useMonitors({failing});
  auto service = makeService();
  EXPECT_EQ(service->restorePlacement({153, 48}), WidgetPlacement{});
  // Returns before the map is touched, which is why no anchor exists even in memory.
  service->rememberPlacement({100, 100, 153, 48});
  EXPECT_FALSE(service->hasSavedAnchors());
}

TEST_F(WidgetPlacementTest, AFailedWriteKeepsTheAnchorInMemory) {
  auto service = makeService();
  // The fault is tied to this one value name, the one the service writes for the first monitor.
  hive.injectFault(anchorsKey, display1, platform::win32::accessDenied);
  service->rememberPlacement({100, 200, 153, 48});
  EXPECT_EQ(service->restorePlacement({153, 48}).bounds, (WidgetBounds{100, 200, 153, 48}));
  // Lifted before the reload, so the empty result shows that nothing was written and not that the
  // read failed.
  hive.clearFaults();
  service->reloadAnchors();
  EXPECT_FALSE(service->hasSavedAnchors()) << "a reload reads what the registry holds";
}

// Each call lacks just one dependency, so both halves of the constructor's check are covered.
TEST(WidgetPlacementServiceTest, RefusesMissingDependencies) {
  platform::testing::TempFolder folder;
  EXPECT_THROW(
      WindowsWidgetPlacementService(u"", makeWindowsWidgetMonitorProvider(), registry::RegistryHive(folder.path())),
      std::invalid_argument);
  EXPECT_THROW(WindowsWidgetPlacementService(u"Software", nullptr, registry::RegistryHive(folder.path())),
               std::invalid_argument);
}

TEST(WidgetMonitorKeyTest, EncodesEveryUnitAsFourLowercaseDigits) {
  EXPECT_EQ(encodeWidgetMonitorKey(u"\\\\.\\DISPLAY1"), display1);
  EXPECT_EQ(decodeWidgetMonitorKey(display1), u"\\\\.\\DISPLAY1");
  EXPECT_FALSE(decodeWidgetMonitorKey(""));
  // 516 digits are 129 units, one over the limit, while 512 are exactly 128 and pass. Both lengths
  // are multiples of 4, so only the limit tells them apart.
  EXPECT_FALSE(decodeWidgetMonitorKey(std::string(516, 'a'))) << "more than 128 units";
  EXPECT_TRUE(decodeWidgetMonitorKey(std::string(512, 'a')));
}

}  // namespace
}  // namespace murmurquill
