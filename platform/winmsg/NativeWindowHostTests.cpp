// What a display that shows our own native windows learns of them from the window layer.

#include "platform/winmsg/NativeWindowHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace murmurquill::platform::winmsg
