/*
 * Drives a DesktopWidgetSurface with scripted input and checks what reaches the window, the page
 * and the page's session. The fixture puts a real surface on a test window, with manual time, a
 * scripted cursor and monitors, and a recording session behind the registry. A typical test
 * reports a capsule through resize, moves the cursor or sends a window message, lets the queue
 * run, then reads the window's rectangle, the posted envelopes and the recorded commands. The
 * order matters: before the first report no capsule is shown, and the cursor's moves take effect
 * once the queue has run or a notice has been sent. Two monitor layouts and a replaceable window
 * host cover the cases with and without a display that tells of the pointer's moves.
 */
#include "App/NativeHost/DesktopWidget/DesktopWidgetSurface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>

#include "platform/core/Thread.h"
#include "platform/winmsg/Monitors.h"
#include "platform/winmsg/NativeWindowHost.h"
#include "platform/winmsg/NativeWindowsTestControl.h"
#include "platform/winmsg/Window.h"
#include "platform/winui/DispatcherQueue.h"
#include "platform/winui/DispatcherQueueTestControl.h"

namespace murmurquill {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace winmsg = platform::winmsg;
using winmsg::Point;
using winmsg::MonitorDescription;
using winmsg::Rect;

// The page's session as far as the surface reaches it: commands and window calls recorded.
class RecordingSession final : public IViewSession, public IDesktopWidgetWindowSession {
 public:
  void snapshot(json& out) override { out = json::object(); }
  void activate() override {}
  void close() override {}
  json invoke(const std::string& method, const json& params) override {
    commands.emplace_back(method, params);
    return json::object();
  }
  // The throw comes before the placement is recorded, so a failed attempt leaves placements
  // untouched and a test can count the successful ones alone.
  void placeWidgetCanvas(const DipRect& capsule, float, float, bool reset) override {
    if (failPlacement) throw std::runtime_error("Unknown Desktop Widget session");
    placements.push_back({capsule, reset});
  }
  void moveCapsule(const DipRect& capsule) override { moves.push_back(capsule); }
  void continueDrag() override { ++dragSteps; }
  void releaseDrag() override { ++releases; }

  // Returns the parameters as dumped text. The JSON library sorts object keys, so the tests can
  // compare against literal strings; numbers held as doubles print with a fraction, such as 48.0.
  std::vector<std::string> named(const std::string& method) const {
    std::vector<std::string> out;
    for (const auto& [name, params] : commands) {
      if (name == method) out.push_back(params.dump());
    }
    return out;
  }
  std::vector<std::pair<std::string, json>> commands;
  struct Placement {
    DipRect capsule;
    bool reset;
  };
  std::vector<Placement> placements;
  std::vector<DipRect> moves;
  int dragSteps = 0;
  int releases = 0;
  bool failPlacement = false;
};

// Builds one surface per test on a manual clock, so a delay such as 120 ms passes just when
// advanceBy says so. The hook lambdas capture this and write into the members below, which
// therefore have to outlive the surface.
class DesktopWidgetSurfaceTest : public ::testing::Test {
 protected:
  DesktopWidgetSurfaceTest()
      : controller(platform::winui::DispatcherQueueController::createOnCurrentThread(
            platform::winui::DispatcherQueueTime::manual)),
        queue(controller.dispatcherQueue()) {
    winmsg::registerWindowClass(u"MurmurQuill.SurfaceTest", [](winmsg::MessageOnlyWindow& w, const winmsg::Message& m) {
      return winmsg::defaultWindowProcedure(w, m);
    });
    // The 32 × 32 window at the origin fixes the anchor for most tests: the centre of its bottom
    // edge, at x 16 and y 32. The expected rectangles below follow from that point.
    window = winmsg::createWindow(u"MurmurQuill.SurfaceTest", u"widget", winmsg::wsExNoActivate | winmsg::wsExTopmost,
                                  winmsg::wsPopup, {0, 0, 32, 32});
    // A plain window without the topmost style, which plays the application the user works in.
    other = winmsg::createWindow(u"MurmurQuill.SurfaceTest", u"editor", 0, 0, {0, 0, 800, 600});
    hooks.postToPage = [this](const json& envelope) { posted.push_back(envelope); };
    hooks.log = [this](std::string_view text) { logged.emplace_back(text); };
    hooks.leftButtonDown = [this] { return leftDown; };
    hooks.menuBackdrops = [this](const std::vector<MenuBackdrop>& panels) { backdrops.push_back(panels); };
    desktop.setCursor({1500, 900});  // away from the capsule
    // The hooks are passed by value, so a test that changes one afterwards has to build the
    // surface again.
    surface.emplace(window, registry, hooks);
    // The registry has to know the session before the surface is told its id, because the surface
    // reaches the session through the registry.
    id = registry.open("desktopWidget", json::object()).viewSessionId;
    surface->sessionOpened(id, 1);
  }
  ~DesktopWidgetSurfaceTest() override {
    // The surface goes first: it subclasses the window and holds a reference to the registry, so
    // both must still exist while it is torn down.
    surface.reset();
    registry.closeAll();
    winmsg::destroyWindow(window);
    winmsg::destroyWindow(other);
  }

  // Without x and y this is a report in the initial mode, where the host works out the capsule's
  // place from the inset. With both it is a report in the surface mode, in which the page says
  // where it drew the capsule.
  json resize(double width, double height, std::uint64_t revision, std::optional<double> x = std::nullopt,
              std::optional<double> y = std::nullopt) {
    json bounds{{"width", width}, {"height", height}, {"cornerRadius", 24}};
    if (x) bounds["x"] = *x;
    if (y) bounds["y"] = *y;
    return surface->resize(json{{"capsuleBounds", bounds}, {"capsuleBottomInset", 10}, {"surfaceRevision", revision}});
  }
  std::vector<json> events(const std::string& name) const {
    std::vector<json> out;
    for (const json& envelope : posted) {
      // The envelope is const here, and subscripting a const JSON object requires the key to
      // exist, so every posted envelope must carry "event".
      if (envelope["event"] == name) out.push_back(envelope);
    }
    return out;
  }
  // The screen point of a point given in DIPs from the capsule's top-left corner.
  Point onCapsule(double u, double v) const {
    // The rectangle is read on each call because a confirmed surface moves the window. DIPs are
    // added to pixels without scaling, so the result holds at scale 1, and a point has to be
    // worked out again after the window has moved.
    const Rect rect = *winmsg::getWindowRect(window);
    return {rect.left + static_cast<std::int32_t>(surface->capsule().x + u),
            rect.top + static_cast<std::int32_t>(surface->capsule().y + v)};
  }
  void sendMouse(std::uint32_t message, Point screen) {
    const Rect rect = *winmsg::getWindowRect(window);
    // Packs the client point as mouse messages carry it, y in the high word and x in the low word.
    // The masks keep a negative coordinate within its own 16 bits; without them a negative x would
    // overwrite y.
    const std::int64_t lParam =
        ((static_cast<std::int64_t>(screen.y - rect.top) & 0xFFFF) << 16) | ((screen.x - rect.left) & 0xFFFF);
    winmsg::sendMessage(window, message, 0, lParam);
  }

  platform::winui::DispatcherQueueController controller;
  platform::winui::DispatcherQueueTestControl queue;
  winmsg::NativeWindowsTestControl desktop;
  winmsg::MonitorsTestControl monitors;
  std::shared_ptr<RecordingSession> session = std::make_shared<RecordingSession>();
  // Each view the registry opens gets the same recording session, so a test can look at the
  // commands without asking the registry for it.
  ViewSessionRegistry registry{[] { return true; },
                               [this](const std::string&, std::uint64_t, const json&) { return session; }};
  winmsg::WindowHandle window = 0;
  winmsg::WindowHandle other = 0;
  WidgetSurfaceHooks hooks;
  // Optional, so that a test can replace the surface. emplace destroys the old one before it
  // builds the new one, so two surfaces never subclass the window at once.
  std::optional<DesktopWidgetSurface> surface;
  std::string id;
  std::vector<json> posted;
  std::vector<std::string> logged;
  std::vector<std::vector<MenuBackdrop>> backdrops;
  // The hook reads this flag at each call, so a test can let the button go without the window
  // receiving any message.
  bool leftDown = false;
};

// A display that tells windows of the pointer's movements and shows nothing else.
class PointerWatchingHost final : public winmsg::NativeWindowHost {
 public:
  void windowCreated(winmsg::WindowHandle, std::uint32_t, std::uint32_t, Rect, winmsg::WindowHandle) override {}
  void windowShown(winmsg::WindowHandle, bool) override {}
  void windowMoved(winmsg::WindowHandle, Rect) override {}
  void windowStyleChanged(winmsg::WindowHandle, std::uint32_t) override {}
  void windowDestroyed(winmsg::WindowHandle) override {}
  void windowFrame(winmsg::WindowHandle, std::span<const std::uint32_t>, int, int) override {}
  // With no position from the display, the tests that use this host go on setting the cursor
  // through the desktop control.
  std::optional<Point> cursorPos() override { return std::nullopt; }
  // Records the request before it answers, so a test can see that the display was asked even when
  // it says it cannot tell.
  bool watchPointer(winmsg::WindowHandle window, bool on) override {
    watching[window] = on;
    return tells;
  }
  bool watchPointerAnywhere(winmsg::WindowHandle window, bool on) override {
    watchingAnywhere[window] = on;
    return tellsAnywhere;
  }
  // false: a display that cannot tell of the pointer's moves over a window, anywhere
  bool tells = true;
  bool tellsAnywhere = true;
  std::map<winmsg::WindowHandle, bool> watching;
  std::map<winmsg::WindowHandle, bool> watchingAnywhere;
};

// The host is shared by the whole process. Clearing it in the destructor also covers a test that
// an ASSERT leaves early, so the next test starts without a display again.
struct ScopedSurfaceWindowHost {
  explicit ScopedSurfaceWindowHost(std::shared_ptr<winmsg::NativeWindowHost> host) {
    winmsg::setNativeWindowHost(std::move(host));
  }
  ~ScopedSurfaceWindowHost() { winmsg::setNativeWindowHost(nullptr); }
};

TEST_F(DesktopWidgetSurfaceTest, TheFirstReportPlacesTheInitialCanvasAndProposesTheSurface) {
  const json answer = resize(200, 48, 0);
  // The canvas is 1052 × 512 and the inset 10, so the capsule sits at x (1052 - 200) / 2 = 426 and
  // y 512 - 10 - 48 = 454. To put its bottom centre on the anchor (16, 32), the window's left is
  // 16 - 526 = -510 and its top 32 - 502 = -470.
  EXPECT_EQ(winmsg::getWindowRect(window), (Rect{-510, -470, 542, 42}));
  EXPECT_EQ(surface->capsule(), (CapsuleBounds{426, 454, 200, 48, 24}));
  ASSERT_EQ(session->moves.size(), 1u);
  EXPECT_EQ(session->moves[0], (DipRect{426, 454, 200, 48}));
  EXPECT_NE(winmsg::getWindowExStyle(window) & winmsg::wsExTopmost, 0u);

  // The default monitor's work area is 1920 × 1040: the proposed canvas is 2080 high around the
  // capsule's bottom edge (32), announced before the answer, both with revision 1.
  const auto changes = events("desktopWidget.surfaceChanged");
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0]["payload"], answer);
  EXPECT_EQ(answer["revision"], 1);
  EXPECT_EQ(answer["screenLeft"], -510);
  EXPECT_EQ(answer["screenTop"], 32 - 1040);
  // The canvas would begin 1008 pixels above the screen's top edge, so the work area starts at y
  // 1008 inside it.
  EXPECT_EQ(answer["y"], 1008);
  EXPECT_EQ(answer["height"], 1040) << "the part of the proposed canvas inside the work area";
  EXPECT_EQ(answer["anchorBottom"], 1040);
  EXPECT_EQ(winmsg::getWindowRect(window), (Rect{-510, -470, 542, 42})) << "the window waits for the page's answer";

  // The page confirms revision 1 with the capsule drawn for the new canvas: now the window moves.
  const json confirmed = resize(200, 48, 1, 426, 1040 - 48);
  // The capsule does not move on the screen: its left is -510 + 426 = -84 in both canvases, and
  // its bottom is -470 + 502 = 32 before and -1008 + 1040 = 32 after. Only the canvas around it
  // grows.
  EXPECT_EQ(winmsg::getWindowRect(window), (Rect{-510, -1008, 542, 1072}));
  EXPECT_EQ(confirmed["revision"], 1);
  EXPECT_EQ(confirmed["screenTop"], -1008);

  // A report with an older revision changes nothing and is answered with the current surface.
  const json stale = resize(300, 60, 0);
  EXPECT_EQ(stale, confirmed);
  EXPECT_EQ(surface->capsule().width, 200);
}

TEST_F(DesktopWidgetSurfaceTest, SurfaceReportsAreCheckedAndAnEmptyCapsuleHidesIt) {
  resize(200, 48, 0);
  resize(200, 48, 1, 426, 992);
  // A surface-mode report needs both coordinates. The missing x surfaces as the JSON library's own
  // exception, not as the surface's bounds error.
  EXPECT_THROW(resize(200, 48, 1, std::nullopt, 992), json::out_of_range);
  try {
    resize(200, 48, 1, 426, std::numeric_limits<double>::infinity());
    ADD_FAILURE() << "an infinite y was accepted";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "Invalid DesktopWidget bounds");
  }
  EXPECT_TRUE(surface->capsuleShown());
  EXPECT_THROW(surface->resize(json{{"capsuleBounds", {{"width", 200}, {"height", 48}}}}), json::out_of_range)
      << "the inset is required";
  // The width of 300 is there to show whether the report was taken: the answer is the current
  // surface, and the capsule keeps its 200.
  EXPECT_EQ(surface->resize(
                json{{"capsuleBounds", {{"width", 300}, {"height", 48}}}, {"capsuleBottomInset", 10}})["revision"],
            1)
      << "a report without a revision counts as revision 0, older than the surface's: ignored";
  EXPECT_EQ(surface->capsule().width, 200);
  // Two negative numbers, one far above the largest 64-bit integer and one that is not a number.
  // Each has to be refused before it is turned into an unsigned revision, because converting a
  // floating-point value that does not fit is undefined.
  for (const json& revision : {json(-1), json(-2.5), json(1e300), json(std::numeric_limits<double>::quiet_NaN())}) {
    SCOPED_TRACE(revision.dump());
    const json report{{"capsuleBounds", {{"x", 426}, {"y", 992}, {"width", 300}, {"height", 48}}},
                      {"capsuleBottomInset", 10},
                      {"surfaceRevision", revision}};
    try {
      surface->resize(report);
      ADD_FAILURE() << "a revision no report can have was accepted";
    } catch (const std::invalid_argument& error) {
      EXPECT_STREQ(error.what(), "Invalid DesktopWidget surface revision");
    }
    EXPECT_EQ(surface->capsule().width, 200);
  }
  // A width of zero is a valid report and not an error. It hides the capsule, and the answer is
  // null because there is no surface to describe.
  EXPECT_EQ(resize(0, 48, 1, 426, 992), nullptr);
  EXPECT_FALSE(surface->capsuleShown());
  EXPECT_TRUE(surface->clickThrough());
  EXPECT_EQ(surface->hitTest(onCapsule(100, 24)), -1);
}

TEST_F(DesktopWidgetSurfaceTest, OnlyTheCapsuleTakesTheMouseAndHoverExpandsUntilThePointerStaysOut) {
  resize(200, 48, 0);
  EXPECT_EQ(surface->hitTest(onCapsule(100, 24)), 1);
  // The corner radius is 24, so the arc's centre is at (24, 24). The point (1, 1) lies about 32.5
  // away from it, outside the arc although it is inside the capsule's bounding box.
  EXPECT_EQ(surface->hitTest(onCapsule(1, 1)), -1) << "the rounded corner lets the click through";
  EXPECT_EQ(surface->hitTest(onCapsule(-5, 24)), -1);
  EXPECT_TRUE(surface->clickThrough());

  desktop.setCursor(onCapsule(100, 24));
  queue.advanceBy(16ms);
  EXPECT_TRUE(surface->pointerInside());
  EXPECT_FALSE(surface->clickThrough());
  EXPECT_EQ(winmsg::getWindowExStyle(window) & (winmsg::wsExLayered | winmsg::wsExTransparent), 0u);
  EXPECT_EQ(session->named("desktopWidget.setExpanded"), std::vector<std::string>{R"({"expanded":true})"});

  desktop.setCursor(onCapsule(-50, 24));
  queue.advanceBy(16ms);
  EXPECT_TRUE(surface->clickThrough());
  // Whether the 120 ms count from the start or the end of the 16 ms step, 100 ms more is too early
  // (116 or 100) and the following 20 ms is enough (136 or 120).
  queue.advanceBy(100ms);
  EXPECT_EQ(session->named("desktopWidget.setExpanded").size(), 1u) << "not collapsed before 120 ms outside";
  queue.advanceBy(20ms);
  EXPECT_EQ(session->named("desktopWidget.setExpanded").back(), R"({"expanded":false})");

  surface->applyPointerRegion(json{{"region", {{"enabled", false}}}});
  EXPECT_FALSE(surface->capsuleShown());
  EXPECT_EQ(surface->hitTest(onCapsule(100, 24)), -1) << "the whole window lets the mouse through";
  // Revision 1 is the one the surface proposed, so the report is not stale and its non-empty
  // bounds bring the capsule back.
  resize(200, 48, 1, 426, 992);
  EXPECT_TRUE(surface->capsuleShown()) << "the next report shows the capsule again";
}

TEST_F(DesktopWidgetSurfaceTest, ADragStepFindingTheButtonUpEndsTheDrag) {
  resize(200, 48, 0);
  const std::uint64_t revision = surface->revision();
  // The flag has to be set before the drag begins, since the first drag step reads the button and
  // would end the drag at once.
  leftDown = true;
  surface->beginDrag();
  EXPECT_TRUE(surface->dragging());
  EXPECT_EQ(session->named("desktopWidget.dragBegin").size(), 1u);
  // The point is at client x 426 - 300 = 126, inside the window but well outside the capsule.
  EXPECT_EQ(surface->hitTest(onCapsule(-300, 24)), 1) << "the whole window takes the mouse while dragging";
  // The drag timer runs every 10 ms, and each step asks the session once to continue the drag, so
  // two advances give two steps.
  queue.advanceBy(10ms);
  queue.advanceBy(10ms);
  EXPECT_EQ(session->dragSteps, 2);

  leftDown = false;
  queue.advanceBy(10ms);
  EXPECT_FALSE(surface->dragging());
  EXPECT_EQ(session->named("desktopWidget.dragEnded"),
            std::vector<std::string>{R"({"capsuleBounds":{"height":48.0,"width":200.0,"x":426.0,"y":454.0}})"});
  // The drag's end moves the surface on to a new revision. A report that the page made for the
  // earlier one is then older and is ignored, so it cannot put the capsule back to where it was
  // before the drag.
  EXPECT_EQ(surface->revision(), revision + 1);
  const auto released = events("desktopWidget.dragReleased");
  ASSERT_EQ(released.size(), 1u);
  EXPECT_EQ(released[0], (json{{"kind", "event"},
                               {"event", "desktopWidget.dragReleased"},
                               {"viewSessionId", id},
                               {"generation", 1},
                               {"payload", json::object()}}));
  EXPECT_EQ(session->releases, 1);
  queue.advanceBy(10ms);
  EXPECT_EQ(session->dragSteps, 2) << "the drag timer is gone";
}

// The display sends a held button's input to the window it went down on; leaving the capsule's
// area then is no leave: the page keeps its press, and a drag it asks for late starts where the
// button went down.
TEST_F(DesktopWidgetSurfaceTest, ALeftPressOnTheCapsuleKeepsThePointerUntilTheRelease) {
  std::vector<std::uint32_t> forwarded;
  // The surface holds its own copy of the hooks, so the new hook takes effect with the emplace
  // below. The new surface knows no session, which is why the session is opened on it again.
  hooks.mouseInput = [&](std::uint32_t kind, std::uint32_t, std::int32_t, Point) { forwarded.push_back(kind); };
  surface.emplace(window, registry, hooks);
  surface->sessionOpened(id, 1);
  resize(200, 48, 0);
  const Point press = onCapsule(100, 24);
  desktop.setCursor(press);
  // The hover has to be seen first: until then the window is click-through, which the assertion
  // below rules out before the press is sent.
  queue.advanceBy(16ms);
  ASSERT_FALSE(surface->clickThrough());
  leftDown = true;
  sendMouse(0x0201, press);
  EXPECT_TRUE(surface->mouseCaptured());

  const Point away = onCapsule(-300, -200);
  desktop.setCursor(away);
  sendMouse(winmsg::wmMouseMove, away);
  winmsg::sendMessage(window, 0x02A3, 0, 0);  // WM_MOUSELEAVE
  // 200 ms is well past the 120 ms collapse delay, so a collapse started by the move or by the
  // leave message would have happened by now.
  queue.advanceBy(200ms);
  EXPECT_TRUE(surface->pointerInside());
  EXPECT_FALSE(surface->clickThrough());
  EXPECT_EQ(std::count(forwarded.begin(), forwarded.end(), 0x02A3u), 0) << "the page never hears a leave";
  EXPECT_EQ(session->named("desktopWidget.setExpanded").back(), R"({"expanded":true})") << "no collapse";

  surface->beginDrag();
  const auto begins = session->named("desktopWidget.dragBegin");
  ASSERT_EQ(begins.size(), 1u);
  // The press was at (16, 8) and the cursor is now at (-384, -216). The drag has to start from the
  // first point, or the capsule would jump by the distance moved before the page asked for the
  // drag.
  EXPECT_EQ(json::parse(begins[0])["pressPoint"], (json{{"x", press.x}, {"y", press.y}}));
  leftDown = false;
  queue.advanceBy(10ms);
  EXPECT_FALSE(surface->dragging());
  EXPECT_FALSE(surface->mouseCaptured()) << "releasing the drag releases the capture";
  EXPECT_TRUE(surface->clickThrough()) << "the pointer is away from the capsule";
}

TEST_F(DesktopWidgetSurfaceTest, TheCaptureEndsAtTheReleaseOrWhenTheButtonIsFoundUp) {
  resize(200, 48, 0);
  const Point press = onCapsule(100, 24);
  desktop.setCursor(press);
  queue.advanceBy(16ms);
  leftDown = true;
  sendMouse(0x0201, press);
  ASSERT_TRUE(surface->mouseCaptured());
  // The button hook still says the button is down, so it is the message alone that ends the
  // capture here.
  sendMouse(winmsg::wmLButtonUp, press);
  EXPECT_FALSE(surface->mouseCaptured());
  surface->beginDrag();
  EXPECT_EQ(session->named("desktopWidget.dragBegin").back().find("pressPoint"), std::string::npos)
      << "without a held press the drag starts where the cursor is";
  queue.advanceBy(10ms);

  // A release the window never heard of: the next look at the pointer ends the capture.
  sendMouse(0x0201, press);
  ASSERT_TRUE(surface->mouseCaptured());
  leftDown = false;
  desktop.setCursor(onCapsule(-300, 24));
  queue.advanceBy(16ms);
  EXPECT_FALSE(surface->mouseCaptured());
  EXPECT_TRUE(surface->clickThrough());

  // A press beside the capsule captures nothing.
  desktop.setCursor(press);
  queue.advanceBy(16ms);
  leftDown = true;
  // The message goes straight to the window without a hit test, so the surface has to check the
  // point itself. The rounded corner does not count as the capsule.
  sendMouse(0x0201, onCapsule(1, 1));
  EXPECT_FALSE(surface->mouseCaptured());
}

// The session moves the window onto the capsule's saved place before the page's first report;
// the anchor is that window's bottom edge's centre, so the capsule lands on the saved place.
TEST_F(DesktopWidgetSurfaceTest, TheFirstReportKeepsTheCapsuleWhereTheSessionPutTheWindow) {
  // The window's centre is 884 + 76.5 = 960.5 and its bottom 1016. The canvas's left would be
  // 960.5 - 526 = 434.5 and becomes 435, so the capsule's centre comes out at 435 + 426 + 100 =
  // 961, half a pixel off.
  winmsg::setWindowPos(window, 884, 968, 153, 48, winmsg::swpNoActivate);
  resize(200, 48, 0);
  const Rect rect = *winmsg::getWindowRect(window);
  EXPECT_EQ(rect.left + surface->capsule().x + 100, 961) << "the centre (960.5, the canvas rounded to a pixel)";
  EXPECT_EQ(rect.top + surface->capsule().y + 48, 968 + 48) << "the bottom edge";
}

TEST_F(DesktopWidgetSurfaceTest, AWorkAreaChangeDuringADragWaitsForItsEnd) {
  resize(200, 48, 0);
  leftDown = true;
  surface->beginDrag();
  // WM_SETTINGCHANGE with SPI_SETWORKAREA, which Windows sends when the work area changes, for
  // instance when the taskbar is moved.
  winmsg::sendMessage(window, 0x001A, 0x002F, 0);
  queue.advanceBy(250ms);
  EXPECT_TRUE(session->placements.empty());
  queue.advanceBy(250ms);
  EXPECT_TRUE(session->placements.empty()) << "retried every 250 ms while the drag runs";
  EXPECT_TRUE(surface->dragging());
  // The waiting placement runs within endDrag itself: the check that follows advances no time. It
  // uses the capsule's bounds as they are at the end of the drag.
  surface->endDrag();
  ASSERT_EQ(session->placements.size(), 1u);
  EXPECT_TRUE(session->placements[0].reset) << "a display change discards the stored place";
  EXPECT_EQ(session->placements[0].capsule, (DipRect{426, 454, 200, 48}));
}

TEST_F(DesktopWidgetSurfaceTest, ADpiChangeTakesTheSuggestedRectangleThenPlacesOnTheDisplay) {
  resize(200, 48, 0);
  // WM_DPICHANGED brings the new DPI in both words of wParam and a suggested rectangle in lParam.
  // 144 DPI is 150 %, so the initial canvas of 1052 × 512 becomes 1578 × 768.
  const Rect suggested{100, 200, 100 + 1578, 200 + 768};
  EXPECT_EQ(winmsg::sendMessage(window, 0x02E0, (144u << 16) | 144u, reinterpret_cast<std::intptr_t>(&suggested)), 0);
  EXPECT_EQ(winmsg::getWindowRect(window), suggested);
  EXPECT_TRUE(session->placements.empty()) << "placement waits for the burst to end";
  queue.advanceBy(250ms);
  ASSERT_EQ(session->placements.size(), 1u);
  EXPECT_TRUE(session->placements[0].reset);
}

TEST_F(DesktopWidgetSurfaceTest, AFollowingWidgetMovesToTheMonitorUnderThePointer) {
  monitors.setMonitors({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, u"\\\\.\\DISPLAY1"},
                        {{1920, 0, 3840, 1080}, {1920, 0, 3840, 1040}, u"\\\\.\\DISPLAY2"}});
  resize(200, 48, 0);
  surface->applyViewState(json{{"isVisible", true}, {"followsPointerScreen", true}}, true);
  EXPECT_TRUE(winmsg::isWindowVisible(window));
  desktop.setCursor({500, 500});
  queue.advanceBy(120ms);
  EXPECT_TRUE(session->placements.empty()) << "the pointer is on the widget's monitor";
  desktop.setCursor({2500, 500});
  queue.advanceBy(120ms);
  ASSERT_EQ(session->placements.size(), 1u);
  // Following the pointer keeps the stored place, unlike a display change, which passes reset as
  // true.
  EXPECT_FALSE(session->placements[0].reset);

  surface->applyViewState(json{{"isVisible", false}, {"followsPointerScreen", false}}, true);
  EXPECT_FALSE(winmsg::isWindowVisible(window));
  desktop.setCursor({500, 500});
  // Time for two 120 ms looks at the pointer, which is now on the other monitor. A surface still
  // following would have placed the widget a second time.
  queue.advanceBy(240ms);
  EXPECT_EQ(session->placements.size(), 1u);
}

TEST_F(DesktopWidgetSurfaceTest, AShownWidgetGoesBackAboveTheForegroundWindowThatCoversIt) {
  winmsg::registerWindowClass(u"MurmurQuill.SurfaceTest", [](winmsg::MessageOnlyWindow& w, const winmsg::Message& m) {
    return winmsg::defaultWindowProcedure(w, m);
  });
  const std::uint32_t otherProcess = platform::currentProcessId() + 1;
  // Gives the window to another process, since the tests otherwise create every window in their
  // own and the case to cover is a different application lying over the widget.
  desktop.setWindowProcess(other, otherProcess);
  const winmsg::WindowHandle rival =
      winmsg::createWindow(u"MurmurQuill.SurfaceTest", u"rival", winmsg::wsExTopmost, winmsg::wsPopup, {0, 0, 50, 50});
  desktop.setWindowProcess(rival, otherProcess);
  // The order runs from the top window down, so the upper window has the smaller index. A window
  // missing from the list makes the answer false instead of comparing end iterators.
  const auto above = [this](winmsg::WindowHandle upper, winmsg::WindowHandle lower) {
    const auto order = desktop.zOrder();
    const auto u = std::find(order.begin(), order.end(), upper);
    const auto l = std::find(order.begin(), order.end(), lower);
    return u != order.end() && l != order.end() && u < l;
  };
  // Makes a short-lived window the foreground window and destroys it, which leaves no window in
  // front.
  const auto noForeground = [] {
    const winmsg::WindowHandle passing =
        winmsg::createWindow(u"MurmurQuill.SurfaceTest", u"passing", 0, winmsg::wsPopup, {0, 0, 1, 1});
    winmsg::setForegroundWindow(passing);
    winmsg::destroyWindow(passing);
  };
  struct Case {
    std::string_view name;
    std::function<void()> arrange;
    bool visible;
    bool notify;
    winmsg::WindowHandle front;  // the window compared with the widget
    bool widgetAbove;            // afterwards
    std::optional<std::string> log;
    winmsg::WindowHandle foregroundAfter;  // 0: the one in front before
  };
  const Case cases[] = {
      {"the shell lifted the foreground window over the widget", [&] { desktop.liftAboveEveryWindow(other); }, true,
       true, other, true, std::nullopt, 0},
      {"the same when the page opens its view", [&] { desktop.liftAboveEveryWindow(other); }, true, false, other, true,
       std::nullopt, 0},
      {"another program took the widget out of the topmost band",
       [&] {
         winmsg::setWindowPos(window, winmsg::hwndNoTopmost, 0, 0, 0, 0,
                              winmsg::swpNoMove | winmsg::swpNoSize | winmsg::swpNoActivate);
         // The widget is now an ordinary window, and bringing the editor to the front puts it
         // above the widget. The surface has to restore the topmost style as well as the order,
         // which the check for wsExTopmost below covers.
         winmsg::setForegroundWindow(other);
       },
       true, true, other, true, std::nullopt, 0},
      {"a topmost window in front is left alone", [&] { winmsg::setForegroundWindow(rival); }, true, true, rival, false,
       std::nullopt, 0},
      {"a foreground window below the widget", [&] { winmsg::setForegroundWindow(other); }, true, true, other, true,
       std::nullopt, 0},
      {"the widget itself in front", [&] { winmsg::setForegroundWindow(window); }, true, true, other, true,
       std::nullopt, 0},
      {"no foreground window",
       [&] {
         desktop.liftAboveEveryWindow(other);
         noForeground();
       },
       true, true, other, false, std::nullopt, 0},
      {"the foreground changes while the windows are walked",
       [&] {
         desktop.liftAboveEveryWindow(other);
         // The callback runs while the surface walks the windows to see whether the widget is
         // covered. By the end of the walk the foreground window is a different one, so what was
         // found no longer holds and the widget is left where it is.
         desktop.onEnumeration([&](winmsg::WindowHandle) { winmsg::setForegroundWindow(rival); });
       },
       true, true, other, false, std::nullopt, rival},
      {"a hidden widget stays where it is", [&] { desktop.liftAboveEveryWindow(other); }, false, true, other, false,
       std::nullopt, 0},
      {"a refused move is logged with its error",
       [&] {
         desktop.liftAboveEveryWindow(other);
         // The failure is ERROR_ACCESS_DENIED, 5, the number at the end of the expected log line.
         // The widget stays shown although it could not be raised.
         desktop.failWindowPositions(platform::win32::accessDenied);
       },
       true, true, other, false, "restoring widget z-order failed: 5", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with the widget topmost and hidden, because the case before may have taken
    // it out of the band or left it covered. The log is cleared as well, so the last line belongs
    // to this case.
    winmsg::setWindowPos(window, winmsg::hwndTopmost, 0, 0, 0, 0,
                         winmsg::swpNoMove | winmsg::swpNoSize | winmsg::swpNoActivate);
    surface->applyViewState(json{{"isVisible", false}}, true);
    logged.clear();
    c.arrange();
    // Read after arrange and before the surface acts, so the comparison catches the surface taking
    // the foreground. The one case that changes it in between names its own expected window.
    const winmsg::WindowHandle foreground = winmsg::getForegroundWindow();
    surface->applyViewState(json{{"isVisible", c.visible}}, c.notify);
    // The scripted failure and the callback would otherwise stay in force and spoil the set-up of
    // the next case.
    desktop.failWindowPositions(0);
    desktop.onEnumeration(nullptr);
    EXPECT_EQ(winmsg::isWindowVisible(window), c.visible);
    EXPECT_EQ(above(window, c.front), c.widgetAbove);
    EXPECT_EQ(winmsg::getForegroundWindow(), c.foregroundAfter != 0 ? c.foregroundAfter : foreground)
        << "the widget never takes the foreground";
    if (c.widgetAbove) {
      EXPECT_NE(winmsg::getWindowExStyle(window) & winmsg::wsExTopmost, 0u);
    }
    EXPECT_EQ(logged.empty() ? std::nullopt : std::optional<std::string>(logged.back()), c.log);
  }
  winmsg::destroyWindow(rival);
}

// Without a display the window layer tells the widget of the scripted cursor's moves; a display
// that cannot tell of every move leaves the widget to look every 120 ms. Either way, on one monitor nothing
// watches where the pointer goes, since it cannot leave that monitor.
TEST_F(DesktopWidgetSurfaceTest, OnASingleMonitorFollowingThePointerHoldsNoTimerUntilTheMonitorsChange) {
  const MonitorDescription first{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, u"\\\\.\\DISPLAY1"};
  const MonitorDescription second{{1920, 0, 3840, 1080}, {1920, 0, 3840, 1040}, u"\\\\.\\DISPLAY2"};
  const struct {
    const char* name;
    bool display;  // a display that tells of the pointer's moves over the widget, not anywhere
  } cases[] = {{"without a display", false}, {"on a display that cannot tell of every move", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<ScopedSurfaceWindowHost> scoped;
    if (c.display) {
      auto host = std::make_shared<PointerWatchingHost>();
      host->tellsAnywhere = false;
      scoped.emplace(std::move(host));
    }
    monitors.setMonitors({first});
    // The host has to be in place before the surface starts to watch the pointer, so each pass
    // builds its own surface.
    surface.emplace(window, registry, hooks);
    surface->sessionOpened(id, 1);
    // The session is shared by both passes, so the placements of the first would otherwise be
    // counted in the second.
    session->placements.clear();
    resize(200, 48, 0);
    surface->applyViewState(json{{"isVisible", true}, {"followsPointerScreen", true}}, true);
    const Rect rect = *winmsg::getWindowRect(window);
    desktop.setCursor({rect.right + 10, rect.top});
    // Lets the work left over from the report and the cursor's move finish, so that the count of
    // zero below speaks for the next move alone.
    queue.advanceBy(1s);
    EXPECT_FALSE(desktop.isTimerArmed(window, widgetFollowPointerTimer)) << "the pointer cannot leave the only monitor";
    desktop.setCursor({rect.right + 20, rect.top});
    EXPECT_EQ(queue.advanceBy(1s), 0u) << "a move beside the widget on the only monitor wakes nothing";

    monitors.setMonitors({first, second});
    // WM_DISPLAYCHANGE. Setting the monitors does not tell the surface by itself; it looks at them
    // again when this message comes.
    winmsg::sendMessage(window, 0x007E, 0, 0);
    queue.advanceBy(250ms);
    // Two monitors make following necessary. The timer is needed just where the display cannot
    // tell of moves everywhere; without a display the window layer's notices do the job.
    EXPECT_EQ(desktop.isTimerArmed(window, widgetFollowPointerTimer), c.display);
    // The display change has caused a placement of its own by now, so the test counts from here to
    // single out the one caused by the pointer.
    const auto placed = session->placements.size();
    desktop.setCursor({2500, 500});
    queue.advanceBy(120ms);
    ASSERT_EQ(session->placements.size(), placed + 1) << "followed onto the monitor that came";
    EXPECT_FALSE(session->placements.back().reset);

    monitors.setMonitors({first});
    winmsg::sendMessage(window, 0x007E, 0, 0);
    queue.advanceBy(1s);
    EXPECT_FALSE(desktop.isTimerArmed(window, widgetFollowPointerTimer)) << "one monitor again";
    const Rect back = *winmsg::getWindowRect(window);
    desktop.setCursor({back.right + 10, back.top});
    queue.advanceBy(1s);
    desktop.setCursor({back.right + 20, back.top});
    EXPECT_EQ(queue.advanceBy(1s), 0u) << "nothing follows the pointer's moves on one monitor";
    // Ends the surface while the pass's host is still installed; the host goes at the end of the
    // loop body.
    surface.reset();
  }
}

TEST_F(DesktopWidgetSurfaceTest, AFailedPlacementIsLoggedAndKeptForLater) {
  resize(200, 48, 0);
  session->failPlacement = true;
  winmsg::sendMessage(window, 0x007E, 0, 0);
  queue.advanceBy(250ms);
  ASSERT_FALSE(logged.empty());
  EXPECT_EQ(logged.back(), "display placement failed: Unknown Desktop Widget session");
  session->failPlacement = false;
  resize(200, 48, 1, 426, 992);
  EXPECT_TRUE(session->placements.empty()) << "surface reports do not place";
  // Closing takes the revision back to 0, so after the session is opened again a report with
  // revision 0 counts as an initial one. The pending placement outlives the closed session, and so
  // does its reason: it still resets the stored place.
  surface->sessionClosed();
  surface->sessionOpened(id, 1);
  resize(200, 48, 0);
  ASSERT_EQ(session->placements.size(), 1u) << "the next initial report runs the pending placement";
  EXPECT_TRUE(session->placements[0].reset);
}

TEST_F(DesktopWidgetSurfaceTest, ARightClickMenuHandsTheFocusBackToTheApplicationInFront) {
  resize(200, 48, 0);
  winmsg::setForegroundWindow(other);
  // WM_RBUTTONDOWN. The paste target is asked for at the press, while the editor is still in
  // front; once the menu is open the widget itself is the foreground window.
  sendMouse(0x0204, onCapsule(100, 24));
  EXPECT_EQ(session->named("desktopWidget.prepareContextMenuPaste").size(), 1u);

  const json answer = surface->openContextMenu(json{{"pointer", true}, {"toneOnly", false}});
  EXPECT_EQ(answer["revision"], 1);
  EXPECT_TRUE(surface->contextMenuOpen());
  EXPECT_EQ(winmsg::getForegroundWindow(), window) << "the menu takes the keyboard";
  // A window with the no-activate style is kept from being activated by a click, so the style is
  // off while the menu needs the keyboard and comes back when it closes.
  EXPECT_EQ(winmsg::getWindowExStyle(window) & winmsg::wsExNoActivate, 0u);
  EXPECT_EQ(session->named("desktopWidget.prepareContextMenuPaste").size(), 1u)
      << "the target of the press is used, not asked for again";

  surface->beginDrag();
  EXPECT_FALSE(surface->dragging()) << "no drag while the menu is open";

  const json regions{{"regions", json::array({{{"x", 400}, {"y", 200}, {"width", 200}, {"height", 250}}})}};
  surface->applyMenuRegions(regions);
  surface->applyMenuRegions(regions);
  ASSERT_EQ(backdrops.size(), 1u) << "the same regions twice rebuild nothing";
  ASSERT_EQ(backdrops[0].size(), 1u);
  // The backdrop is the region drawn in by one DIP on each side: 400 + 1, 200 + 1, 200 - 2 and 250
  // - 2. The hit rectangle below keeps the full region, from 400 to 600 and from 200 to 450.
  EXPECT_EQ(backdrops[0][0], (MenuBackdrop{401, 201, 198, 248, 7}));
  EXPECT_EQ(surface->menuHitRects(), (std::vector<Rect>{{400, 200, 600, 450}}));
  const Rect rect = *winmsg::getWindowRect(window);
  EXPECT_EQ(surface->hitTest({rect.left + 450, rect.top + 300}), 1);

  // The region lacks its other members. The whole list has to be checked before any of it replaces
  // the old one, or a refused update would leave the menu partly unable to take clicks.
  EXPECT_THROW(surface->applyMenuRegions(json{{"regions", json::array({{{"x", 0}}})}}), std::invalid_argument);
  EXPECT_EQ(surface->menuHitRects().size(), 1u) << "a refused update keeps the regions";

  // An empty list is how the page says that the menu has closed. This way of closing gives the
  // foreground back to the window that had it before.
  surface->applyMenuRegions(json{{"regions", json::array()}});
  EXPECT_FALSE(surface->contextMenuOpen());
  EXPECT_EQ(winmsg::getForegroundWindow(), other);
  EXPECT_NE(winmsg::getWindowExStyle(window) & winmsg::wsExNoActivate, 0u);
  const auto dismissed = events("desktopWidget.dismissContextMenu");
  ASSERT_EQ(dismissed.size(), 1u);
  EXPECT_EQ(dismissed[0]["payload"], (json{{"pointerInside", false}}));

  backdrops.clear();
  surface->applyMenuRegions(regions);
  EXPECT_TRUE(surface->menuHitRects().empty()) << "regions without an open menu change nothing";
}

TEST_F(DesktopWidgetSurfaceTest, AnotherWindowTakingTheActivationDismissesTheMenuAndKeepsTheFocus) {
  resize(200, 48, 0);
  winmsg::setForegroundWindow(other);
  surface->openContextMenu(json{{"pointer", false}, {"toneOnly", true}});
  surface->applyMenuRegions(
      json{{"regions", json::array({{{"x", 400}, {"y", 200}, {"width", 200}, {"height", 250}}})}});
  queue.runUntilIdle();  // the widget's own activation leaves the menu open
  ASSERT_TRUE(surface->contextMenuOpen());
  const Rect rect = *winmsg::getWindowRect(window);
  const Point inMenu{rect.left + 450, rect.top + 300};
  ASSERT_EQ(surface->hitTest(inMenu), 1);
  // Drops what opening the menu recorded, so the command checked at the end is the collapse caused
  // by losing the activation.
  session->commands.clear();

  winmsg::setForegroundWindow(other);  // the user clicked the editor
  queue.runUntilIdle();
  EXPECT_FALSE(surface->contextMenuOpen());
  EXPECT_EQ(winmsg::getForegroundWindow(), other);
  EXPECT_EQ(surface->hitTest(inMenu), -1) << "the menu's area lets the mouse through again";
  EXPECT_TRUE(surface->clickThrough());
  EXPECT_NE(winmsg::getWindowExStyle(window) & winmsg::wsExNoActivate, 0u);
  EXPECT_EQ(session->named("desktopWidget.setExpanded"), std::vector<std::string>{R"({"expanded":false})"});
  EXPECT_EQ(events("desktopWidget.dismissContextMenu").size(), 1u);
}

TEST_F(DesktopWidgetSurfaceTest, WhereTheDisplayTellsOfPointerMovesNothingPollsAndItsNoticesHover) {
  const auto host = std::make_shared<PointerWatchingHost>();
  ScopedSurfaceWindowHost scoped(host);
  resize(200, 48, 0);
  EXPECT_TRUE(host->watching[window]);
  EXPECT_FALSE(desktop.isTimerArmed(window, widgetPointerPollTimer)) << "no 16 ms poll";
  desktop.setCursor(onCapsule(100, 24));
  // Far longer than the 16 ms poll would need, so a poll still running would have found the
  // pointer over the capsule.
  queue.advanceBy(100ms);
  EXPECT_FALSE(surface->pointerInside()) << "nothing reads the cursor until the display tells";

  // The notice carries no position, as both parameters are zero. The surface reads the cursor
  // itself when it arrives, which is why the tests set the cursor first.
  winmsg::sendMessage(window, winmsg::wmPointerMovedOverWindow, 0, 0);
  EXPECT_TRUE(surface->pointerInside());
  EXPECT_FALSE(surface->clickThrough());
  EXPECT_EQ(session->named("desktopWidget.setExpanded"), std::vector<std::string>{R"({"expanded":true})"});

  desktop.setCursor(onCapsule(-50, 24));
  winmsg::sendMessage(window, winmsg::wmPointerMovedOverWindow, 0, 0);
  queue.advanceBy(120ms);
  EXPECT_EQ(session->named("desktopWidget.setExpanded").back(), R"({"expanded":false})");

  surface->applyPointerRegion(json{{"region", {{"enabled", false}}}});
  EXPECT_FALSE(host->watching[window]) << "a hidden capsule stops the watch";
}

TEST_F(DesktopWidgetSurfaceTest, WhereTheDisplayTellsOfPointerMovesNothingWakesWhileThePointerIsStill) {
  const MonitorDescription first{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, u"\\\\.\\DISPLAY1"};
  const MonitorDescription second{{1920, 0, 3840, 1080}, {1920, 0, 3840, 1040}, u"\\\\.\\DISPLAY2"};
  const auto host = std::make_shared<PointerWatchingHost>();
  ScopedSurfaceWindowHost scoped(host);
  resize(200, 48, 0);
  surface->applyViewState(json{{"isVisible", true}, {"followsPointerScreen", true}}, true);
  monitors.setMonitors({first, second});
  winmsg::sendMessage(window, 0x007E, 0, 0);  // the second monitor came
  desktop.setCursor(onCapsule(-300, 24));
  winmsg::sendMessage(window, winmsg::wmPointerMovedOverWindow, 0, 0);
  // One second covers the 250 ms wait before the display placement and the 120 ms before the
  // collapse. What the next advance runs would therefore be recurring work.
  queue.advanceBy(1s);  // the display placement and the collapse are done
  const auto placed = session->placements.size();

  EXPECT_EQ(queue.advanceBy(10s), 0u) << "a capsule shown, following the pointer over two monitors, the pointer still";
  EXPECT_TRUE(host->watchingAnywhere[window]);

  desktop.setCursor({2500, 500});
  EXPECT_EQ(session->placements.size(), placed) << "nothing reads the cursor until the display tells";
  // The same message serves for moves over the window and for moves anywhere, so one notice both
  // checks the hover and follows the pointer to another monitor.
  winmsg::sendMessage(window, winmsg::wmPointerMovedOverWindow, 0, 0);
  ASSERT_EQ(session->placements.size(), placed + 1) << "followed onto the other monitor at the notice";

  surface->applyViewState(json{{"isVisible", true}, {"followsPointerScreen", false}}, true);
  EXPECT_FALSE(host->watchingAnywhere[window]) << "no longer following, no longer told of every move";
  surface->applyViewState(json{{"isVisible", true}, {"followsPointerScreen", true}}, true);
  EXPECT_TRUE(host->watchingAnywhere[window]);
  monitors.setMonitors({first});
  winmsg::sendMessage(window, 0x007E, 0, 0);
  // The watch ends while the display-change message is handled, without the 250 ms that the
  // placement waits.
  EXPECT_FALSE(host->watchingAnywhere[window]) << "with one monitor the pointer cannot leave it";
}

// Without a display the cursor moves only when it is set, and the window layer tells the
// widget of each move over it: nothing polls, so the UI thread sleeps while nobody moves it.
TEST_F(DesktopWidgetSurfaceTest, WithoutADisplayNothingPollsAndTheWindowLayerTellsOfPointerMoves) {
  resize(200, 48, 0);
  const Rect rect = *winmsg::getWindowRect(window);
  EXPECT_FALSE(desktop.isTimerArmed(window, widgetPointerPollTimer)) << "no 16 ms poll";
  queue.advanceBy(1s);
  EXPECT_EQ(queue.advanceBy(10s), 0u) << "a capsule shown, the pointer still";

  desktop.setCursor(onCapsule(100, 24));
  // The window layer's notice arrives through the queue, so it has to run before the hover shows;
  // no time needs to pass for that.
  queue.runUntilIdle();
  EXPECT_TRUE(surface->pointerInside());
  EXPECT_FALSE(surface->clickThrough());
  desktop.setCursor(onCapsule(-50, 24));
  queue.advanceBy(120ms);
  EXPECT_FALSE(surface->pointerInside());
  EXPECT_EQ(session->named("desktopWidget.setExpanded"),
            (std::vector<std::string>{R"({"expanded":true})", R"({"expanded":false})"}));

  surface->applyPointerRegion(json{{"region", {{"enabled", false}}}});
  queue.advanceBy(1s);
  // The point is inside the window's rectangle, so a watch still running would have been told of
  // this move and the count would not be zero.
  desktop.setCursor({rect.left + 10, rect.top + 10});
  EXPECT_EQ(queue.advanceBy(1s), 0u) << "a hidden capsule stops the watch: the move is told to nobody";
  EXPECT_EQ(session->named("desktopWidget.setExpanded").size(), 2u);
}

TEST_F(DesktopWidgetSurfaceTest, ADisplayThatCannotTellOfPointerMovesIsPolledEvery16Ms) {
  const auto host = std::make_shared<PointerWatchingHost>();
  host->tells = false;
  ScopedSurfaceWindowHost scoped(host);
  resize(200, 48, 0);
  EXPECT_TRUE(host->watching[window]) << "the display was asked first";
  EXPECT_TRUE(desktop.isTimerArmed(window, widgetPointerPollTimer));
  desktop.setCursor(onCapsule(100, 24));
  // The two advances pin the period: nothing happens at 15 ms, and the poll at 16 ms finds the
  // pointer.
  queue.advanceBy(15ms);
  EXPECT_FALSE(surface->pointerInside()) << "nothing tells before the poll";
  queue.advanceBy(1ms);
  EXPECT_TRUE(surface->pointerInside());

  surface->applyPointerRegion(json{{"region", {{"enabled", false}}}});
  EXPECT_FALSE(desktop.isTimerArmed(window, widgetPointerPollTimer)) << "a hidden capsule stops the poll";
}

TEST_F(DesktopWidgetSurfaceTest, TheMenuNeedsASessionAndAShownCapsule) {
  try {
    surface->openContextMenu(json::object());
    ADD_FAILURE() << "a menu opened without a capsule";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "DesktopWidget unavailable");
  }
  resize(200, 48, 0);
  // Makes the surface's timers fail to start. A drag finds out that the button is up through its
  // timer, so without one it must not begin.
  desktop.failTimers(true);
  try {
    surface->beginDrag();
    ADD_FAILURE() << "a drag began without its timer";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Unable to start Widget drag timer");
  }
  desktop.failTimers(false);
  EXPECT_FALSE(surface->dragging());
  // The session's drag is released although it never got going, so the session is not left
  // believing that a drag is running.
  EXPECT_EQ(session->releases, 1);
}

}  // namespace
}  // namespace murmurquill
