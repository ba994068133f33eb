// Our floating native windows (the desktop widget's surface) on a real X server: borderless,
// above the others, out of the taskbar, in an ARGB visual where the screen has one, showing
// the frames handed over with their transparency.

#include "platform/xdisplay/X11FloatingWindows.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/audio/DesktopSessionTestSupport.h"
#include "platform/core/ThreadTestSupport.h"
#include "platform/winmsg/Monitors.h"
#include "platform/xdisplay/DesktopTrayTestSupport.h"

namespace murmurquill::platform::xdisplay {
namespace {

namespace wm = platform::winmsg;

std::vector<std::uint32_t> words(const std::string& bytes) {
  std::vector<std::uint32_t> out(bytes.size() / 4);
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}

TEST(FloatingWindowStyles, OnlyTopmostToolPopupsFloat) {
  struct Case {
    std::uint32_t style, exStyle;
    bool floats;
  };
  const Case cases[] = {
      {wm::wsPopup, wm::wsExTopmost | wm::wsExToolWindow, true},
      {wm::wsPopup, wm::wsExTopmost | wm::wsExToolWindow | wm::wsExNoActivate | wm::wsExLayered, true},
      {wm::wsPopup, wm::wsExTopmost, false},
      {wm::wsPopup, wm::wsExToolWindow, false},
      {0, wm::wsExTopmost | wm::wsExToolWindow, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(floatsOverDesktop(c.style, c.exStyle), c.floats) << std::hex << c.style << " " << c.exStyle;
}

TEST(FloatingWindowStyles, TopLevelPopupsWithASystemMenuStandOnTheirOwn) {
  constexpr std::uint32_t sysMenu = 0x00080000u, child = 0x40000000u, controlParent = 0x00010000u;
  struct Case {
    std::uint32_t style, exStyle;
    bool stands;
  };
  const Case cases[] = {
      {wm::wsPopup | sysMenu, controlParent, true},  // the installation window
      {wm::wsPopup | sysMenu, wm::wsExTopmost, true},
      {wm::wsPopup | sysMenu, wm::wsExToolWindow, false},
      {wm::wsPopup, 0, false},  // a message or menu owner
      {wm::wsPopup | sysMenu | child, 0, false},
      {sysMenu, 0, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(standsOnDesktop(c.style, c.exStyle), c.stands) << std::hex << c.style << " " << c.exStyle;
}

TEST(FloatingWindowStyles, InputShapeCellsGrowOnlyForHugeWindows) {
  struct Case {
    int width, height, cell;
  };
  const Case cases[] = {
      {1, 1, 4}, {200, 100, 4}, {512, 512, 4}, {513, 512, 5}, {1052, 2000, 12}, {0, -5, 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(inputShapeCellFor(c.width, c.height), c.cell) << c.width << "x" << c.height;
    const long cells = (static_cast<long>(std::max(c.width, 1)) / c.cell) * (std::max(c.height, 1) / c.cell);
    EXPECT_LE(cells, inputShapeMostCells);
  }
}

TEST(FloatingWindowStyles, TheInputShapeReachesTheRightAndBottomEdgesWhateverTheSize) {
  // A window whose width is no whole number of cells (the installation window is 583 pixels wide
  // at 100 dpi) lost every run that reached its right edge, so no click reached it.
  const auto everywhere = [](int, int) { return true; };
  struct Case {
    int width, height, cell;
    std::function<bool(int, int)> takes;
    std::vector<InputRun> runs;
  };
  const Case cases[] = {
      {8, 4, 4, everywhere, {{0, 0, 8, 4}}},
      {10, 6, 4, everywhere, {{0, 0, 10, 4}, {0, 4, 10, 2}}},
      {583, 3, 5, everywhere, {{0, 0, 583, 3}}},
      {12, 4, 4, [](int x, int) { return x < 4 || x >= 8; }, {{0, 0, 4, 4}, {8, 0, 4, 4}}},
      {10, 4, 4, [](int x, int) { return x >= 4; }, {{4, 0, 6, 4}}},
      {10, 4, 4, [](int, int) { return false; }, {}},
      {0, 4, 4, everywhere, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(inputShapeRuns(c.width, c.height, c.cell, c.takes), c.runs) << c.width << "x" << c.height;
  }
  // The cells are asked at their centres, the cut ones at the centre of what is left.
  std::vector<std::pair<int, int>> asked;
  (void)inputShapeRuns(6, 5, 4, [&](int x, int y) {
    asked.emplace_back(x, y);
    return true;
  });
  EXPECT_EQ(asked, (std::vector<std::pair<int, int>>{{2, 2}, {5, 2}, {2, 4}, {5, 4}}));
}

// On a real display the monitors the widget places itself on are the X screen (the session's is
// 1280 × 800) with the work area its desktop publishes, followed as a panel changes it, split as
// RandR lists the screen's monitors; a test's scripted monitors still win.
TEST(X11FloatingWindowsTest, TheMonitorsAreTheScreenAndTheWorkAreaItsDesktopPublishes) {
  platform::testing::ScopedDesktopSession session;
  ASSERT_TRUE(session.started()) << "scripts/desktop could not start a session";
  auto host = X11FloatingWindows::connect();
  ASSERT_TRUE(host);
  wm::setNativeWindowHost(host);
  struct Unset {
    ~Unset() { wm::setNativeWindowHost(nullptr); }
  } unset;
  const auto monitor = wm::monitorFromPoint({5000, 5000}, wm::MonitorFallback::nearest);
  auto info = wm::getMonitorInfo(monitor);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->monitor, (wm::Rect{0, 0, 1280, 800}));
  EXPECT_EQ(info->work, info->monitor) << "no desktop in this session publishes a work area";
  EXPECT_EQ(wm::monitorCount(), 1u);

  // A panel 30 pixels high along the bottom, as a desktop publishes it (one desktop's area).
  xcb_connection_t* desktop = xcb_connect(nullptr, nullptr);
  ASSERT_EQ(xcb_connection_has_error(desktop), 0);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(desktop)).data->root;
  auto* atom = xcb_intern_atom_reply(desktop, xcb_intern_atom(desktop, 0, 13, "_NET_WORKAREA"), nullptr);
  ASSERT_TRUE(atom);
  const std::uint32_t area[] = {0, 0, 1280, 770};
  xcb_change_property(desktop, XCB_PROP_MODE_REPLACE, root, atom->atom, XCB_ATOM_CARDINAL, 32, 4, area);
  std::free(atom);
  xcb_flush(desktop);
  // The X server's state, as the windows' connection reads it: no event to wait on from here.
  (void)platform::becomesTrue(
      [&] {
        return wm::getMonitorInfo(monitor)->work == (wm::Rect{0, 0, 1280, 770});
      },
      std::chrono::seconds(10), std::chrono::milliseconds(20));
  EXPECT_EQ(wm::getMonitorInfo(monitor)->work, (wm::Rect{0, 0, 1280, 770}));
  EXPECT_EQ(wm::getMonitorInfo(monitor)->monitor, (wm::Rect{0, 0, 1280, 800}));
  xcb_disconnect(desktop);

  // The screen split into two monitors, as a desktop with two displays side by side shows one X
  // screen: each is a monitor of its own with its part of the work area, the primary first; and
  // one again when the split is undone.
  ASSERT_TRUE(platform::testing::ScopedDesktopSession::run(
      "xrandr --setmonitor left 640/170x800/280+0+0 screen && xrandr --setmonitor right 640/170x800/280+640+0 none"));
  (void)platform::becomesTrue([] { return wm::monitorCount() == 2; }, std::chrono::seconds(10),
                              std::chrono::milliseconds(20));
  ASSERT_EQ(wm::monitorCount(), 2u) << "RandR's change notice is followed";
  const auto right = wm::getMonitorInfo(wm::monitorFromPoint({1000, 100}, wm::MonitorFallback::nearest));
  ASSERT_TRUE(right);
  EXPECT_EQ(right->monitor, (wm::Rect{640, 0, 1280, 800}));
  EXPECT_EQ(right->work, (wm::Rect{640, 0, 1280, 770})) << "its part of the work area";
  EXPECT_EQ(wm::getMonitorInfo(wm::monitorFromPoint({5, 5}, wm::MonitorFallback::nearest))->monitor,
            (wm::Rect{0, 0, 640, 800}));
  EXPECT_EQ(wm::getMonitorInfo(wm::monitorFromPoint({-5000, 5}, wm::MonitorFallback::nearest))->monitor,
            (wm::Rect{0, 0, 640, 800}))
      << "the nearest";
  ASSERT_TRUE(platform::testing::ScopedDesktopSession::run("xrandr --delmonitor left && xrandr --delmonitor right"));
  (void)platform::becomesTrue([] { return wm::monitorCount() == 1; }, std::chrono::seconds(10),
                              std::chrono::milliseconds(20));
  EXPECT_EQ(wm::monitorCount(), 1u);
  EXPECT_EQ(wm::getMonitorInfo(wm::monitorFromPoint({1000, 100}, wm::MonitorFallback::nearest))->monitor,
            (wm::Rect{0, 0, 1280, 800}));

  {
    wm::MonitorsTestControl script;
    script.setMonitors({wm::MonitorDescription{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, u"\\\\.\\DISPLAY1", 96}});
    EXPECT_EQ(wm::getMonitorInfo(1)->monitor.right, 1920);
  }
  EXPECT_EQ(wm::getMonitorInfo(1)->monitor.right, 1280) << "the screen again once the script is gone";
}

TEST(X11FloatingWindowsTest, AFloatingWindowIsBorderlessAboveOthersAndShowsItsFrames) {
  platform::testing::ScopedDesktopSession session;
  ASSERT_TRUE(session.started()) << "scripts/desktop could not start a session";
  auto host = X11FloatingWindows::connect();
  ASSERT_TRUE(host);
  testing::User user;
  ASSERT_TRUE(user.ok());
  constexpr wm::WindowHandle widget = 41, plain = 42;
  host->windowCreated(plain, wm::wsPopup, 0, {0, 0, 50, 50}, 0);
  host->sync();
  EXPECT_EQ(host->xWindowOf(plain), 0u) << "an ordinary popup is left to the window layer";

  host->windowCreated(widget, wm::wsPopup, wm::wsExTopmost | wm::wsExToolWindow, {100, 120, 240, 180}, 0);
  host->sync();
  const std::uint32_t id = host->xWindowOf(widget);
  ASSERT_NE(id, 0u);
  EXPECT_FALSE(user.isMapped(id)) << "made hidden, as the window is";
  const auto motif = words(user.property(id, "_MOTIF_WM_HINTS"));
  ASSERT_EQ(motif.size(), 5u);
  EXPECT_EQ(motif[0] & 2, 2u) << "decorations given";
  EXPECT_EQ(motif[2], 0u) << "none of them";
  const auto states = words(user.property(id, "_NET_WM_STATE"));
  std::vector<std::string> names;
  for (auto atom : states) names.push_back(user.atomName(atom));
  EXPECT_EQ(names, (std::vector<std::string>{"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR",
                                             "_NET_WM_STATE_SKIP_PAGER"}));

  host->windowShown(widget, true);
  host->sync();
  ASSERT_TRUE(user.isMapped(id));
  const auto place = user.geometryOf(id);
  EXPECT_EQ(place, (testing::User::Geometry{100, 120, 140, 60, host->translucent() ? 32 : 24}));

  // Left half a half-transparent red (premultiplied), right half clear.
  std::vector<std::uint32_t> frame(140 * 60);
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 140; ++x) frame[y * 140 + x] = x < 70 ? 0x80800000u : 0u;
  host->windowFrame(widget, frame, 140, 60);
  host->sync();
  const auto shown = user.rawPixelsOf(id, 140, 60);
  ASSERT_TRUE(shown);
  const std::uint32_t mask = host->translucent() ? 0xFFFFFFFFu : 0x00FFFFFFu;
  EXPECT_EQ((*shown)[10 * 140 + 20] & mask, 0x80800000u & mask);
  EXPECT_EQ((*shown)[10 * 140 + 120] & mask, 0u);

  // A frame that does not hold its size changes nothing.
  host->windowFrame(widget, std::vector<std::uint32_t>(10, 0xFFFFFFFFu), 140, 60);
  host->sync();
  EXPECT_EQ((*user.rawPixelsOf(id, 140, 60))[10 * 140 + 20] & mask, 0x80800000u & mask);

  host->windowMoved(widget, {300, 200, 440, 260});
  host->sync();
  EXPECT_EQ(user.geometryOf(id), (testing::User::Geometry{300, 200, 140, 60, host->translucent() ? 32 : 24}));
  host->windowShown(widget, false);
  host->sync();
  EXPECT_FALSE(user.isMapped(id));
  host->windowDestroyed(widget);
  host->sync();
  EXPECT_EQ(host->xWindowOf(widget), 0u);
  EXPECT_FALSE(user.geometryOf(id).has_value());
}

TEST(X11FloatingWindowsTest, APopupWithASystemMenuIsAWindowOfItsOwnNamedByItsTitle) {
  platform::testing::ScopedDesktopSession session;
  ASSERT_TRUE(session.started()) << "scripts/desktop could not start a session";
  auto host = X11FloatingWindows::connect();
  ASSERT_TRUE(host);
  testing::User user;
  ASSERT_TRUE(user.ok());
  constexpr wm::WindowHandle installation = 43;
  constexpr std::uint32_t sysMenu = 0x00080000u;
  host->windowCreated(installation, wm::wsPopup | sysMenu, 0x00010000u, {100, 100, 660, 472}, 0);
  host->windowTitled(installation, u"Murmur Quill Setup");
  host->sync();
  const std::uint32_t id = host->xWindowOf(installation);
  ASSERT_NE(id, 0u);
  EXPECT_EQ(user.property(id, "_NET_WM_NAME"), "Murmur Quill Setup");
  EXPECT_EQ(user.property(id, "WM_NAME"), "Murmur Quill Setup");
  const auto type = words(user.property(id, "_NET_WM_WINDOW_TYPE"));
  ASSERT_EQ(type.size(), 1u);
  EXPECT_EQ(user.atomName(type[0]), "_NET_WM_WINDOW_TYPE_NORMAL");
  EXPECT_TRUE(words(user.property(id, "_NET_WM_STATE")).empty()) << "in the taskbar and pager, not above others";
  const auto pid = words(user.property(id, "_NET_WM_PID"));
  ASSERT_EQ(pid.size(), 1u);
  EXPECT_EQ(pid[0], static_cast<std::uint32_t>(::getpid()));
  host->windowShown(installation, true);
  host->sync();
  EXPECT_TRUE(user.isMapped(id));
  host->windowDestroyed(installation);
  host->sync();
  EXPECT_EQ(host->xWindowOf(installation), 0u);
}

// The window's bounding shape as the server keeps it: its rectangles, in the window's own
// coordinates.
std::vector<xcb_rectangle_t> boundingShapeOf(xcb_connection_t* c, xcb_window_t window) {
  std::vector<xcb_rectangle_t> out;
  auto* reply = xcb_shape_get_rectangles_reply(c, xcb_shape_get_rectangles(c, window, XCB_SHAPE_SK_BOUNDING), nullptr);
  if (!reply) return out;
  const auto* rects = xcb_shape_get_rectangles_rectangles(reply);
  out.assign(rects, rects + xcb_shape_get_rectangles_rectangles_length(reply));
  std::free(reply);
  return out;
}

int depthOf(xcb_connection_t* c, xcb_window_t window) {
  auto* reply = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
  const int depth = reply ? reply->depth : 0;
  std::free(reply);
  return depth;
}

bool shapeIs(const std::vector<xcb_rectangle_t>& shape, std::vector<xcb_rectangle_t> expected) {
  return shape.size() == expected.size() &&
         std::equal(shape.begin(), shape.end(), expected.begin(), [](const auto& a, const auto& b) {
           return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
         });
}

bool reachedWithin10s(const std::function<bool()>& condition) {
  // The X server's state: no event to wait on from here.
  return platform::becomesTrue(condition, std::chrono::seconds(10), std::chrono::milliseconds(20));
}

// Plays a compositing manager coming: a window of `c` takes the screen's _NET_WM_CM_S0
// selection. False when the selection's atom could not be had.
bool takeCompositorSelection(xcb_connection_t* c, xcb_window_t root) {
  const xcb_window_t manager = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, manager, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  const std::string name = "_NET_WM_CM_S0";
  auto* atom =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr);
  if (!atom) return false;
  xcb_set_selection_owner(c, manager, atom->atom, XCB_CURRENT_TIME);
  std::free(atom);
  xcb_flush(c);
  return true;
}

// The colour (no alpha) of a window's pixel as the server holds it: its background picture.
std::uint32_t colourAt(xcb_connection_t* c, xcb_window_t window, int x, int y) {
  auto* reply = xcb_get_image_reply(c,
                                    xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, static_cast<std::int16_t>(x),
                                                  static_cast<std::int16_t>(y), 1, 1, ~0u),
                                    nullptr);
  std::uint32_t word = 0xFFFFFFFFu;
  if (reply && xcb_get_image_data_length(reply) == 4) std::memcpy(&word, xcb_get_image_data(reply), 4);
  std::free(reply);
  return word == 0xFFFFFFFFu ? word : word & 0x00FFFFFFu;
}

TEST(X11FloatingWindowsTest, WithoutACompositorTheWindowCoversOnlyWhatItDrawsAndFollowsOneComingAndGoing) {
  platform::testing::ScopedDesktopSession session;
  ASSERT_TRUE(session.started()) << "scripts/desktop could not start a session";
  auto host = X11FloatingWindows::connect();
  ASSERT_TRUE(host);
  EXPECT_FALSE(host->composited()) << "the session runs no compositing manager";
  xcb_connection_t* other = xcb_connect(nullptr, nullptr);
  ASSERT_FALSE(xcb_connection_has_error(other));
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;

  constexpr wm::WindowHandle widget = 51;
  host->windowCreated(widget, wm::wsPopup, wm::wsExTopmost | wm::wsExToolWindow, {10, 10, 110, 70}, 0);
  host->windowShown(widget, true);
  host->sync();
  EXPECT_TRUE(boundingShapeOf(other, host->xWindowOf(widget)).empty()) << "shown before its first frame";
  // An opaque card at 20,10 of 40x30 with a faint shadow row under it; clear elsewhere.
  std::vector<std::uint32_t> frame(100 * 60, 0u);
  for (int y = 10; y < 40; ++y)
    for (int x = 20; x < 60; ++x) frame[y * 100 + x] = 0xFF336699u;
  for (int x = 20; x < 60; ++x) frame[40 * 100 + x] = 0x20000000u;
  host->windowFrame(widget, frame, 100, 60);
  host->sync();
  const std::uint32_t id = host->xWindowOf(widget);
  ASSERT_NE(id, 0u);
  EXPECT_EQ(depthOf(other, id), 24) << "the server would composite an ARGB window over all of its rectangle";
  EXPECT_TRUE(shapeIs(boundingShapeOf(other, id), {{20, 10, 40, 30}}))
      << "clipped to the opaque part; the faint shadow would show black";

  // A compositing manager takes the selection: the window shows whole, its alpha does the rest.
  ASSERT_TRUE(takeCompositorSelection(other, root));
  ASSERT_TRUE(reachedWithin10s([&] { return host->composited(); }));
  host->sync();
  const std::uint32_t composited = host->xWindowOf(widget);
  EXPECT_TRUE(shapeIs(boundingShapeOf(other, composited), {{0, 0, 100, 60}}));
  EXPECT_EQ(depthOf(other, composited), host->translucent() ? 32 : 24);
  // The window made anew shows the frame (the host keeps no copy: it reads the picture back).
  EXPECT_EQ(colourAt(other, composited, 30, 20), 0x336699u);
  EXPECT_EQ(colourAt(other, composited, 5, 5), 0u);

  // It goes away (its client ends): in the screen's own visual again, clipped to the last frame,
  // and still shown.
  xcb_disconnect(other);
  ASSERT_TRUE(reachedWithin10s([&] { return !host->composited(); }));
  host->sync();
  other = xcb_connect(nullptr, nullptr);
  const std::uint32_t plain = host->xWindowOf(widget);
  EXPECT_TRUE(shapeIs(boundingShapeOf(other, plain), {{20, 10, 40, 30}}));
  EXPECT_EQ(depthOf(other, plain), 24);
  EXPECT_EQ(colourAt(other, plain, 30, 20), 0x336699u);
  auto* attributes = xcb_get_window_attributes_reply(other, xcb_get_window_attributes(other, plain), nullptr);
  ASSERT_TRUE(attributes);
  EXPECT_EQ(attributes->map_state, XCB_MAP_STATE_VIEWABLE);
  std::free(attributes);
  xcb_disconnect(other);
  host->windowDestroyed(widget);
}

// A frame handed over as its part alone (the widget's capsule out of a large transparent canvas)
// shows as the whole frame would: the part where it lies and nothing else, also where an earlier
// frame showed something. Without a compositor the window is clipped to the part's opaque
// pixels; once one runs, the window made anew from its picture shows the part and clear
// elsewhere. A part outside the frame or pixels that do not match it change nothing; an empty
// part shows nothing.
TEST(X11FloatingWindowsTest, AFrameHandedOverAsItsPartShowsAsTheWholeFrameWould) {
  platform::testing::ScopedDesktopSession session;
  ASSERT_TRUE(session.started()) << "scripts/desktop could not start a session";
  auto host = X11FloatingWindows::connect();
  ASSERT_TRUE(host);
  ASSERT_FALSE(host->composited()) << "the session runs no compositing manager";
  xcb_connection_t* other = xcb_connect(nullptr, nullptr);
  ASSERT_FALSE(xcb_connection_has_error(other));
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;

  constexpr wm::WindowHandle widget = 61;
  host->windowCreated(widget, wm::wsPopup, wm::wsExTopmost | wm::wsExToolWindow, {10, 10, 110, 70}, 0);
  host->windowShown(widget, true);
  // First a whole frame with a block at the top-left.
  std::vector<std::uint32_t> earlier(100 * 60, 0u);
  for (int y = 5; y < 25; ++y)
    for (int x = 5; x < 25; ++x) earlier[y * 100 + x] = 0xFF112233u;
  host->windowFrame(widget, earlier, 100, 60);
  // Then only a card of 30x20 at 50,30 with a faint row under it.
  std::vector<std::uint32_t> card(30 * 21, 0xFF336699u);
  for (int x = 0; x < 30; ++x) card[20 * 30 + x] = 0x20000000u;
  host->windowFramePart(widget, card, {50, 30, 80, 51}, 100, 60);
  host->sync();
  const std::uint32_t id = host->xWindowOf(widget);
  ASSERT_NE(id, 0u);
  EXPECT_TRUE(shapeIs(boundingShapeOf(other, id), {{50, 30, 30, 20}}))
      << "clipped to the part's opaque pixels where it lies; the earlier block shows no more";
  EXPECT_EQ(colourAt(other, id, 60, 40), 0x336699u);

  // Refused: a part reaching past the frame, pixels that do not match the part.
  host->windowFramePart(widget, card, {80, 30, 110, 51}, 100, 60);
  host->windowFramePart(widget, std::vector<std::uint32_t>(7, 0xFFFFFFFFu), {0, 0, 30, 21}, 100, 60);
  host->sync();
  EXPECT_TRUE(shapeIs(boundingShapeOf(other, id), {{50, 30, 30, 20}})) << "a refused part changed the window";

  // A compositing manager comes: the window made anew from its picture on the server.
  ASSERT_TRUE(takeCompositorSelection(other, root));
  ASSERT_TRUE(reachedWithin10s([&] { return host->composited(); }));
  host->sync();
  const std::uint32_t composited = host->xWindowOf(widget);
  EXPECT_EQ(colourAt(other, composited, 60, 40), 0x336699u);
  EXPECT_EQ(colourAt(other, composited, 10, 10), 0u) << "the earlier frame's block was not cleared";

  // An empty part: nothing shows (without a compositor again, nothing of the window covers).
  xcb_disconnect(other);
  ASSERT_TRUE(reachedWithin10s([&] { return !host->composited(); }));
  host->windowFramePart(widget, {}, {}, 100, 60);
  host->sync();
  other = xcb_connect(nullptr, nullptr);
  EXPECT_TRUE(boundingShapeOf(other, host->xWindowOf(widget)).empty());
  xcb_disconnect(other);
  host->windowDestroyed(widget);
}

// The owner lets the host go while the display's event thread begins to schedule the input shape
// of a window made anew for a compositing manager that came. The host ends on the owner's thread
// once that pass is over, never on the event thread: there its display would join the thread it
// runs on and end the process.
TEST(X11FloatingWindowsTest, LetGoWhileTheEventThreadReshapesARebuiltWindowTheHostEndsOnTheOwnersThread) {
  platform::testing::ScopedDesktopSession session;
  ASSERT_TRUE(session.started()) << "scripts/desktop could not start a session";
  auto host = X11FloatingWindows::connect();
  ASSERT_TRUE(host);
  ASSERT_FALSE(host->composited()) << "the session runs no compositing manager";
  constexpr wm::WindowHandle widget = 62;
  host->windowCreated(widget, wm::wsPopup, wm::wsExTopmost | wm::wsExToolWindow, {10, 10, 110, 70}, 0);
  host->windowShown(widget, true);
  host->windowFrame(widget, std::vector<std::uint32_t>(100 * 60, 0xFF336699u), 100, 60);
  host->sync();

  const std::weak_ptr<X11FloatingWindows> weak = host;
  // Shared with the hook, which a host ending on the event thread would outlive the test with.
  struct Pass {
    std::promise<std::thread::id> reached;
    std::promise<void> over;
    std::atomic<bool> held{false};
    std::atomic<bool> letGoSeen{false};
  };
  auto pass = std::make_shared<Pass>();
  host->onRebuiltWindowForTests([pass, weak](wm::WindowHandle) {
    if (pass->held.exchange(true)) return;
    const long before = weak.use_count();
    pass->reached.set_value(std::this_thread::get_id());
    // Held until the owner has let go; nothing announces a reference dropped.
    pass->letGoSeen = platform::becomesTrue([&] { return weak.use_count() < before; }, std::chrono::seconds(10),
                                            std::chrono::milliseconds(1));
    pass->over.set_value();
  });

  xcb_connection_t* other = xcb_connect(nullptr, nullptr);
  ASSERT_FALSE(xcb_connection_has_error(other));
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
  ASSERT_TRUE(takeCompositorSelection(other, root));

  auto eventThread = pass->reached.get_future();
  auto over = pass->over.get_future();
  ASSERT_EQ(eventThread.wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "no window was made anew for the compositing manager";
  EXPECT_NE(eventThread.get(), std::this_thread::get_id());
  // The owner's last reference: the host ends here, after the event thread's pass.
  host.reset();
  EXPECT_TRUE(weak.expired()) << "the event thread still holds the host";
  ASSERT_EQ(over.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(pass->letGoSeen.load()) << "the event thread went on before the owner let go";
  xcb_disconnect(other);
}

}  // namespace
}  // namespace murmurquill::platform::xdisplay
