// What a display that shows our own native windows learns of them from the window layer.

#include "platform/winmsg/NativeWindowHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/winmsg/NativeWindows.h"
#include "platform/winmsg/Window.h"

namespace murmurquill::platform::winmsg {
namespace {

constexpr char16_t hostedClass[] = u"MurmurQuill.Tests.Hosted";

std::string rectText(Rect r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom);
}

struct RecordingHost : NativeWindowHost {
  std::vector<std::string> events;
  std::optional<Point> pointer;
  WindowHandle lastOwner = 0;

  void windowCreated(WindowHandle, std::uint32_t style, std::uint32_t exStyle, Rect rect, WindowHandle owner) override {
    lastOwner = owner;
    events.push_back("created " + std::to_string(style >> 28) + " " + std::to_string(exStyle & wsExTopmost) + " " +
                     rectText(rect) + (owner ? " owned" : ""));
  }
  void windowShown(WindowHandle, bool shown) override { events.push_back(shown ? "shown" : "hidden"); }
  void windowMoved(WindowHandle, Rect rect) override { events.push_back("moved " + rectText(rect)); }
  void windowStyleChanged(WindowHandle window, std::uint32_t exStyle) override {
    events.push_back("style " + std::to_string(window & 0xF) +
                     " topmost=" + std::to_string((exStyle & wsExTopmost) != 0) +
                     " transparent=" + std::to_string((exStyle & wsExTransparent) != 0));
  }
  void windowDestroyed(WindowHandle window) override { events.push_back("destroyed " + std::to_string(window & 0xF)); }
  void windowFrame(WindowHandle, std::span<const std::uint32_t>, int, int) override {}
  std::optional<Point> cursorPos() override { return pointer; }
  std::vector<HostScreen> screens() override { return shownScreens; }
  std::vector<HostScreen> shownScreens;
};

class NativeWindowHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registerWindowClass(hostedClass, defaultWindowProcedure);
    setNativeWindowHost(host);
  }
  void TearDown() override { setNativeWindowHost(nullptr); }
  std::string key(WindowHandle window) { return std::to_string(window & 0xF); }
  std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
};

TEST_F(NativeWindowHostTest, TheHostFollowsAWindowFromCreationToDestruction) {
  const WindowHandle w = createWindow(hostedClass, u"", wsExTopmost | wsExToolWindow, wsPopup, {10, 20, 110, 70});
  ASSERT_NE(w, 0u);
  showWindow(w, ShowCommand::showNa);
  showWindow(w, ShowCommand::showNa);  // already shown: nothing new
  setWindowPos(w, 30, 40, 100, 50, swpNoActivate | swpNoZOrder);
  setWindowPos(w, 30, 40, 100, 50, swpNoActivate | swpNoZOrder);  // the same place: nothing new
  setWindowPos(w, 0, 0, 200, 60, swpNoActivate | swpNoZOrder | swpNoMove);
  showWindow(w, ShowCommand::hide);
  setWindowPos(w, hwndTopmost, 5, 5, 200, 60, swpShowWindow | swpNoActivate);
  destroyWindow(w);
  EXPECT_EQ(host->events,
            (std::vector<std::string>{"created 8 8 10,20,110,70", "shown", "moved 30,40,130,90", "moved 30,40,230,100",
                                      "hidden", "moved 5,5,205,65", "shown", "destroyed " + key(w)}));
}

TEST_F(NativeWindowHostTest, BandAndStyleChangesReachTheHostForTheWholeOwnerTree) {
  const WindowHandle owner = createWindow(hostedClass, u"", wsExToolWindow, wsPopup, {0, 0, 10, 10});
  const WindowHandle owned = createWindow(hostedClass, u"", wsExToolWindow, wsPopup, {0, 0, 5, 5}, owner);
  ASSERT_NE(owned, 0u);
  EXPECT_EQ(host->lastOwner, owner);
  host->events.clear();

  setWindowPos(owner, hwndTopmost, 0, 0, 0, 0, swpNoMove | swpNoSize | swpNoActivate);
  std::vector<std::string> expected{"style " + key(owner) + " topmost=1 transparent=0",
                                    "style " + key(owned) + " topmost=1 transparent=0"};
  std::sort(host->events.begin(), host->events.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(host->events, expected);
  host->events.clear();

  // Leaving the band takes the windows it owns along, even when it moves alone in the z-order.
  setWindowExStyle(owner, wsExToolWindow | wsExTransparent);
  setWindowPos(owner, hwndNoTopmost, 0, 0, 0, 0, swpNoMove | swpNoSize | swpNoActivate | swpNoOwnerZOrder);
  expected = {"style " + key(owner) + " topmost=1 transparent=1", "style " + key(owner) + " topmost=0 transparent=1",
              "style " + key(owned) + " topmost=0 transparent=0"};
  std::sort(host->events.begin() + 1, host->events.end());
  std::sort(expected.begin() + 1, expected.end());
  EXPECT_EQ(host->events, expected);
  host->events.clear();

  // Destroying the owner takes the owned window first.
  destroyWindow(owner);
  EXPECT_EQ(host->events, (std::vector<std::string>{"destroyed " + key(owned), "destroyed " + key(owner)}));
}

TEST_F(NativeWindowHostTest, TheCursorIsTheHostsPointerWhenItSeesOne) {
  const Point scripted = getCursorPos();
  host->pointer = Point{640, 360};
  EXPECT_EQ(getCursorPos(), (Point{640, 360}));
  host->pointer.reset();
  EXPECT_EQ(getCursorPos(), scripted);
}

// On a display that tells its screens a window draws at the DPI of the screen it lies on, from
// its creation; moved onto a screen of another DPI it takes that one and hears WM_DPICHANGED with
// its place and its size scaled to it. Without screens the made DPI stays.
TEST_F(NativeWindowHostTest, AWindowDrawsAtTheDpiOfTheScreenItLiesOn) {
  struct Case {
    std::uint32_t dpi;
    Rect suggestedBack;  // moved back to the 96 DPI screen at (100, 100), 400 × 300 pixels there
  };
  const Case cases[] = {
      {96, {100, 100, 500, 400}},
      {120, {100, 100, 420, 340}},
      {144, {100, 100, 367, 300}},
      {192, {100, 100, 300, 250}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dpi);
    host->shownScreens = {{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 96},
                          {{1920, 0, 3840, 2160}, {1920, 0, 3840, 2120}, c.dpi}};
    const WindowHandle w =
        createWindow(hostedClass, u"", wsExTopmost | wsExToolWindow, wsPopup, {2000, 100, 2400, 400});
    ASSERT_NE(w, 0u);
    EXPECT_EQ(getDpiForWindow(w), c.dpi) << "made on the second screen";
    std::vector<std::pair<std::uint64_t, Rect>> heard;
    setWindowSubclass(
        w,
        [&](WindowHandle, std::uint32_t message, std::uint64_t wParam, std::int64_t lParam,
            const NextProcedure& next) -> std::intptr_t {
          if (message == wmDpiChanged)
            heard.emplace_back(wParam, *reinterpret_cast<const Rect*>(static_cast<std::intptr_t>(lParam)));
          return next(message, wParam, lParam);
        },
        1);
    setWindowPos(w, 2100, 200, 400, 300, swpNoActivate | swpNoZOrder);  // on the same screen
    EXPECT_TRUE(heard.empty());
    setWindowPos(w, 100, 100, 400, 300, swpNoActivate | swpNoZOrder);
    EXPECT_EQ(getDpiForWindow(w), 96u);
    if (c.dpi == 96) {
      EXPECT_TRUE(heard.empty()) << "the same DPI: nothing to tell";
    } else {
      ASSERT_EQ(heard.size(), 1u);
      EXPECT_EQ(heard[0].first, (96u << 16) | 96u);
      EXPECT_EQ(heard[0].second, c.suggestedBack);
    }
    destroyWindow(w);
  }
  host->shownScreens.clear();
  const WindowHandle scripted =
      createWindow(hostedClass, u"", wsExTopmost | wsExToolWindow, wsPopup, {2000, 100, 2400, 400});
  EXPECT_EQ(getDpiForWindow(scripted), 96u) << "no screens told: the DPI it was made with";
  destroyWindow(scripted);
}

// A host that takes whole frames only is handed a part as the whole frame it stands for:
// transparent around the part; a part outside the frame, or pixels that do not match it, are
// refused; an empty part is a frame that shows nothing.
TEST(NativeWindowHostFramePart, AHostOfWholeFramesGetsThePartInsideATransparentFrame) {
  struct WholeFrames : RecordingHost {
    std::vector<std::vector<std::uint32_t>> frames;
    void windowFrame(WindowHandle, std::span<const std::uint32_t> pixels, int width, int height) override {
      ASSERT_EQ(pixels.size(), static_cast<std::size_t>(width) * height);
      frames.emplace_back(pixels.begin(), pixels.end());
    }
  };
  const std::vector<std::uint32_t> two{0xFF0000FFu, 0x80808080u};  // a 2 x 1 part
  struct Case {
    const char* name;
    Rect part;
    std::size_t pixels;
    bool handed;
    std::vector<std::uint32_t> whole;  // the 3 x 2 frame handed over
  };
  const Case cases[] = {
      {"a part at the bottom-right", {1, 1, 3, 2}, 2, true, {0, 0, 0, 0, two[0], two[1]}},
      {"a part at the top-left", {0, 0, 2, 1}, 2, true, {two[0], two[1], 0, 0, 0, 0}},
      {"an empty part", {}, 0, true, {0, 0, 0, 0, 0, 0}},
      {"a part past the right edge", {2, 0, 4, 1}, 2, false, {}},
      {"a part above the top", {0, -1, 2, 0}, 2, false, {}},
      {"pixels that do not match the part", {0, 0, 2, 1}, 1, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WholeFrames host;
    host.windowFramePart(7, std::span(two).first(c.pixels), c.part, 3, 2);
    ASSERT_EQ(host.frames.size(), c.handed ? 1u : 0u);
    if (c.handed) {
      EXPECT_EQ(host.frames[0], c.whole);
    }
  }
}

}  // namespace
}  // namespace murmurquill::platform::winmsg
