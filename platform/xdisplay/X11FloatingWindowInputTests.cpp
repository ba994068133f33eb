// Our own floating native windows on a real X server, made through the window layer: the pointer
// reaches the window's procedure as the mouse messages a desktop sends (the hit test first), the
// points it answers HTTRANSPARENT reach the window below, and the window's owner and band show
// in its properties.

#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/DesktopSessionTestSupport.h"
#include "platform/winmsg/NativeWindowHost.h"
#include "platform/winmsg/NativeWindows.h"
#include "platform/winmsg/Window.h"
#include "platform/winui/WinuiTestSupport.h"
#include "platform/xdisplay/DesktopTrayTestSupport.h"
#include "platform/xdisplay/SharedDisplay.h"
#include "platform/xdisplay/X11FloatingWindows.h"
#include "platform/xdisplay/X11WindowHost.h"
#include "platform/xdisplay/X11WindowHostTestSupport.h"

namespace murmurquill::platform::xdisplay {
namespace {

using namespace std::chrono_literals;
namespace wm = platform::winmsg;

// A hang guard for waits on the real server, never what a test checks.
constexpr auto floatingServerHungLimit = 30s;
constexpr char16_t floatingClass[] = u"MurmurQuill.Tests.Floating";
constexpr std::uint32_t ncHitTest = 0x0084;
constexpr std::intptr_t htClient = 1, htTransparent = -1;

std::string pointText(std::int64_t lParam) {
  return std::to_string(static_cast<std::int16_t>(lParam & 0xFFFF)) + "," +
         std::to_string(static_cast<std::int16_t>((lParam >> 16) & 0xFFFF));
}

// Another client's ordinary window under ours, which counts the presses it receives.
class WindowBelow {
 public:
  explicit WindowBelow(wm::Rect rect) {
    connection_ = xcb_connect(nullptr, nullptr);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    id_ = xcb_generate_id(connection_);
    const std::uint32_t values[] = {1, XCB_EVENT_MASK_BUTTON_PRESS};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, id_, screen->root, static_cast<std::int16_t>(rect.left),
                      static_cast<std::int16_t>(rect.top), static_cast<std::uint16_t>(rect.width()),
                      static_cast<std::uint16_t>(rect.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    xcb_map_window(connection_, id_);
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }
  ~WindowBelow() { xcb_disconnect(connection_); }
  // The user gives this window the keyboard focus.
  void takeFocus() {
    xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_PARENT, id_, XCB_CURRENT_TIME);
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }
  xcb_window_t focus() {
    auto* reply = xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr);
    const xcb_window_t focused = reply ? reply->focus : xcb_window_t{XCB_NONE};
    std::free(reply);
    return focused;
  }
  int presses() {
    while (xcb_generic_event_t* e = xcb_poll_for_event(connection_)) {
      if ((e->response_type & 0x7F) == XCB_BUTTON_PRESS) ++presses_;
      std::free(e);
    }
    return presses_;
  }
  // A press and release of `button` (4 and 5 the wheel's steps) wherever the pointer is.
  void button(std::uint8_t button) {
    xcb_test_fake_input(connection_, XCB_BUTTON_PRESS, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(connection_, XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }

 private:
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t id_ = 0;
  int presses_ = 0;
};

// The floating windows on a connection of their own, and on the one they share with the window
// host in the application, whose reader then takes every event beside theirs.
enum class FloatingConnection { own, sharedWithWindowHost };

class X11FloatingWindowInputTest : public ::testing::TestWithParam<FloatingConnection> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(session.started()) << "scripts/desktop could not start a session";
    ASSERT_NO_FATAL_FAILURE(connectFloating(FloatingSurface::wholeWindow));
    ASSERT_TRUE(user.ok());
    wm::registerWindowClass(floatingClass, wm::defaultWindowProcedure);
  }
  // The floating windows' host, on the connection the test's parameter names, as the windows' host.
  void connectFloating(FloatingSurface surface) {
    wm::setNativeWindowHost(nullptr);
    windowHost = nullptr;
    if (GetParam() == FloatingConnection::own) {
      host = X11FloatingWindows::connect(nullptr, surface);
    } else {
      const auto display = SharedDisplay::connect();
      ASSERT_TRUE(display);
      windowHost = X11WindowHost::connectTo(display);
      ASSERT_TRUE(windowHost);
      host = X11FloatingWindows::connectTo(display, surface);
    }
    ASSERT_TRUE(host);
    wm::setNativeWindowHost(host);
  }
  void TearDown() override {
    for (auto w : made) wm::destroyWindow(w);
    wm::setNativeWindowHost(nullptr);
  }

  // A floating window whose left `clientWidth` pixels take the pointer, recording the messages.
  // It draws an opaque frame over all of it: without a compositor a window shows, and takes the
  // pointer, only where it draws.
  wm::WindowHandle makeFloating(wm::Rect rect, int clientWidth, wm::WindowHandle owner = 0) {
    const wm::WindowHandle w = wm::createWindow(
        floatingClass, u"", wm::wsExTopmost | wm::wsExToolWindow | wm::wsExNoActivate, wm::wsPopup, rect, owner);
    made.push_back(w);
    host->windowFrame(w,
                      std::vector<std::uint32_t>(static_cast<std::size_t>(rect.width()) * rect.height(), 0xFF202020u),
                      rect.width(), rect.height());
    wm::setWindowSubclass(
        w,
        [this, clientWidth](wm::WindowHandle window, std::uint32_t message, std::uint64_t wParam, std::int64_t lParam,
                            const wm::NextProcedure& next) -> std::intptr_t {
          if (message == ncHitTest) {
            const auto r = wm::getWindowRect(window);
            const int x = static_cast<std::int16_t>(lParam & 0xFFFF);
            lastHit = pointText(lParam);
            return r && x - r->left < clientWidth ? htClient : htTransparent;
          }
          if (message >= wm::wmMouseMove && message <= 0x020E) {
            const bool wheel = message == 0x020A || message == 0x020E;
            seen.push_back(std::to_string(message) + " " + std::to_string(wParam & 0xFFFF) +
                           (wheel ? " " + std::to_string(static_cast<std::int16_t>(wParam >> 16)) : "") + " " +
                           pointText(lParam) + " after " + lastHit);
          }
          if (message == 0x02A3) seen.push_back("leave");
          if (message == 0x0100 || message == 0x0101) {
            seen.push_back(std::string(message == 0x0100 ? "key down " : "key up ") + std::to_string(wParam) + " " +
                           std::to_string((lParam >> 16) & 0x1FF));
          }
          if (message == wm::wmPointerMovedOverWindow) seen.push_back("pointer moved");
          if (message == wm::wmActivate && (wParam & 0xFFFF) == 0) seen.push_back("deactivated");
          return next(message, wParam, lParam);
        },
        1);
    return w;
  }

  bool pumpUntil(const std::function<bool()>& done) {
    return testing::pumpUntil(*host, ui.queue(), done, floatingServerHungLimit);
  }
  // A floating window at 100,100 of 200x100 that takes the activation, shown; its left 200
  // pixels take the pointer.
  wm::WindowHandle showActivatable() {
    const wm::WindowHandle w = makeFloating({100, 100, 300, 200}, 200);
    wm::showWindow(w, wm::ShowCommand::showNa);
    EXPECT_TRUE(pumpUntil([&] { return user.isMapped(host->xWindowOf(w)); })) << "the window shows";
    wm::setWindowExStyle(w, wm::getWindowExStyle(w) & ~wm::wsExNoActivate);
    ui.queue().runUntilIdle();
    return w;
  }
  bool seenMessage(const std::string& text) { return std::find(seen.begin(), seen.end(), text) != seen.end(); }

  platform::testing::ScopedDesktopSession session;
  winui::testing::UiThread ui;
  std::shared_ptr<X11FloatingWindows> host;
  std::shared_ptr<X11WindowHost> windowHost;  // beside the floating windows on their connection, or none
  testing::User user;
  std::vector<wm::WindowHandle> made;
  std::vector<std::string> seen;
  std::string lastHit;
};

TEST_P(X11FloatingWindowInputTest, ThePointerReachesTheProcedureAndTransparentPointsReachTheWindowBelow) {
  // Both under the floating window: a window mapped later would be stacked above it.
  WindowBelow below({100, 100, 300, 200});
  WindowBelow belowMoved({400, 300, 600, 400});
  const wm::WindowHandle w = makeFloating({100, 100, 300, 200}, 100);
  ASSERT_NE(host->xWindowOf(w), 0u);
  wm::showWindow(w, wm::ShowCommand::showNa);
  ASSERT_TRUE(pumpUntil([&] { return user.isMapped(host->xWindowOf(w)); }));
  ui.queue().runUntilIdle();  // the input shape, asked once the window shows
  seen.clear();

  user.click(150, 130);
  ASSERT_TRUE(pumpUntil([&] { return seenMessage("514 0 50,30 after 150,130"); }));
  EXPECT_TRUE(seenMessage("512 0 50,30 after 150,130")) << "the move there";
  EXPECT_TRUE(seenMessage("513 1 50,30 after 150,130")) << "the press, the left button held";
  EXPECT_EQ(wm::getCursorPos(), (wm::Point{150, 130})) << "the cursor is the X pointer";

  below.button(4);
  below.button(7);
  ASSERT_TRUE(pumpUntil([&] { return seenMessage("526 0 120 150,130 after 150,130"); }));
  EXPECT_TRUE(seenMessage("522 0 120 150,130 after 150,130")) << "a wheel step up, at the screen point";

  ASSERT_TRUE(host->shapesInput()) << "the test server shapes input (XFixes 2)";
  {
    user.click(250, 130);
    ASSERT_TRUE(pumpUntil([&] { return below.presses() == 1; })) << "the transparent half lets the click through";
    EXPECT_FALSE(seenMessage("513 1 150,30 after 250,130"));

    user.moveTo(20, 20);
    ASSERT_TRUE(pumpUntil([&] { return seenMessage("leave"); }));

    // Moved, the window keeps what it lets through, at its new place.
    wm::setWindowPos(w, 400, 300, 200, 100, wm::swpNoActivate | wm::swpNoZOrder);
    ui.queue().runUntilIdle();
    seen.clear();
    user.click(450, 330);
    ASSERT_TRUE(pumpUntil([&] { return seenMessage("513 1 50,30 after 450,330"); }));
    user.click(550, 330);
    ASSERT_TRUE(pumpUntil([&] { return belowMoved.presses() == 1; }));
    wm::setWindowPos(w, 100, 100, 200, 100, wm::swpNoActivate | wm::swpNoZOrder);
    ui.queue().runUntilIdle();
    user.moveTo(20, 20);

    // A window that lets everything through takes no point at all.
    wm::setWindowExStyle(w, wm::getWindowExStyle(w) | wm::wsExTransparent);
    ui.queue().runUntilIdle();
    host->sync();  // the empty shape is in force before the user's pointer moves there
    seen.clear();
    user.click(150, 130);
    ASSERT_TRUE(pumpUntil([&] { return below.presses() == 2; }));
    EXPECT_TRUE(seen.empty()) << seen.front();
  }
}

// A press the window took keeps the pointer's input on it while the button is held, as a
// captured window's: moves over its transparent half and out of it reach the procedure unasked,
// with no leave, and so does the release; the window below sees nothing.
TEST_P(X11FloatingWindowInputTest, InputWhileAButtonIsHeldIsTheWindowsWhereverThePointerGoes) {
  WindowBelow below({100, 100, 300, 200});
  const wm::WindowHandle w = makeFloating({100, 100, 300, 200}, 100);
  wm::showWindow(w, wm::ShowCommand::showNa);
  ASSERT_TRUE(pumpUntil([&] { return user.isMapped(host->xWindowOf(w)); }));
  ui.queue().runUntilIdle();
  xcb_connection_t* hand = xcb_connect(nullptr, nullptr);
  ASSERT_FALSE(xcb_connection_has_error(hand));
  const auto button = [&](bool down) {
    xcb_test_fake_input(hand, down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    std::free(xcb_get_input_focus_reply(hand, xcb_get_input_focus(hand), nullptr));
  };
  user.moveTo(150, 130);
  ASSERT_TRUE(pumpUntil([&] { return seenMessage("512 0 50,30 after 150,130"); }));
  seen.clear();
  button(true);
  ASSERT_TRUE(pumpUntil([&] { return seenMessage("513 1 50,30 after 150,130"); }));
  user.moveTo(250, 130);
  user.moveTo(20, 20);
  button(false);
  ASSERT_TRUE(pumpUntil([&] { return seenMessage("514 0 -80,-80 after 150,130"); })) << ::testing::PrintToString(seen);
  EXPECT_TRUE(seenMessage("512 1 150,30 after 150,130")) << "the move over the transparent half, not hit-tested";
  EXPECT_TRUE(seenMessage("512 1 -80,-80 after 150,130")) << "the move out of the window";
  const auto release = std::find(seen.begin(), seen.end(), "514 0 -80,-80 after 150,130");
  EXPECT_EQ(std::find(seen.begin(), release, "leave"), release) << "no leave while the button was held";
  EXPECT_EQ(below.presses(), 0);
  xcb_disconnect(hand);
}

// A window that lets everything through while the pointer is away and watches for the pointer to
// come (the desktop widget, click-through outside its capsule) must still take a press on its part
// that comes before its thread heard of the pointer: a right click straight after the move, while
// the thread is busy, reached the window below (the desktop's own menu opened instead of ours).
TEST_P(X11FloatingWindowInputTest, AClickThroughWindowWatchingThePointerTakesAPressBeforeItHeardOfThePointer) {
  WindowBelow below({100, 100, 300, 200});
  const wm::WindowHandle w = makeFloating({100, 100, 300, 200}, 100);
  wm::showWindow(w, wm::ShowCommand::showNa);
  ASSERT_TRUE(pumpUntil([&] { return user.isMapped(host->xWindowOf(w)); }));
  user.moveTo(20, 20);
  ASSERT_TRUE(wm::watchPointerOverWindow(w, true)) << "the test server has XInput 2";
  wm::setWindowExStyle(w, wm::getWindowExStyle(w) | wm::wsExTransparent);
  ui.queue().runUntilIdle();  // the input shape of the watching window
  host->sync();
  seen.clear();

  // The thread is not run between the move and the press: it hears of both only afterwards.
  xcb_connection_t* hand = xcb_connect(nullptr, nullptr);
  ASSERT_FALSE(xcb_connection_has_error(hand));
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(hand)).data->root;
  xcb_test_fake_input(hand, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, 150, 130, 0);
  xcb_test_fake_input(hand, XCB_BUTTON_PRESS, 3, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  xcb_test_fake_input(hand, XCB_BUTTON_RELEASE, 3, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  std::free(xcb_get_input_focus_reply(hand, xcb_get_input_focus(hand), nullptr));
  xcb_disconnect(hand);
  ASSERT_TRUE(pumpUntil([&] { return seenMessage("517 0 50,30 after 150,130") || below.presses() > 0; }))
      << "the press reached neither window";
  EXPECT_TRUE(seenMessage("516 2 50,30 after 150,130")) << "the right press on the window's part";
  EXPECT_EQ(below.presses(), 0) << "the press went through to the window below";

  // Its see-through part still lets a press through, and without the watch the whole window does.
  user.click(250, 130);
  ASSERT_TRUE(pumpUntil([&] { return below.presses() == 1; }));
  ASSERT_TRUE(wm::watchPointerOverWindow(w, false));
  ui.queue().runUntilIdle();
  host->sync();
  user.click(150, 130);
  ASSERT_TRUE(pumpUntil([&] { return below.presses() == 2; }));
}

TEST_P(X11FloatingWindowInputTest, APointerWatchTellsOfMovesOverTheWindowAndLosingTheFocusDeactivates) {
  WindowBelow elsewhere({700, 500, 800, 600});
  const wm::WindowHandle w = makeFloating({100, 100, 300, 200}, 100);
  wm::showWindow(w, wm::ShowCommand::showNa);
  ASSERT_TRUE(pumpUntil([&] { return user.isMapped(host->xWindowOf(w)); }));
  user.moveTo(20, 20);
  ASSERT_TRUE(wm::watchPointerOverWindow(w, true)) << "the test server has XInput 2";
  ui.queue().runUntilIdle();
  // The watch's event selection is in force before the user's pointer moves: the server takes the
  // two clients' requests in no set order, and a move it took first was told to nobody.
  host->sync();
  seen.clear();

  // Over the half that lets the mouse through, where no pointer event of its own reaches it.
  user.moveTo(250, 150);
  ASSERT_TRUE(pumpUntil([&] { return seenMessage("pointer moved"); }));
  EXPECT_EQ(wm::getCursorPos(), (wm::Point{250, 150}));
  seen.clear();
  user.moveTo(600, 450);
  ASSERT_TRUE(pumpUntil([&] { return seenMessage("pointer moved"); })) << "the move out of its rectangle";
  ASSERT_TRUE(wm::watchPointerOverWindow(w, false));

  // A watch that begins with the pointer over the window tells of its first move straight out.
  user.moveTo(250, 150);
  host->sync();
  ASSERT_TRUE(wm::watchPointerOverWindow(w, true));
  ui.queue().runUntilIdle();
  host->sync();
  seen.clear();
  user.moveTo(600, 450);
  ASSERT_TRUE(pumpUntil([&] { return seenMessage("pointer moved"); })) << "the first move, out of the window";
  ASSERT_TRUE(wm::watchPointerOverWindow(w, false));

  // Watching anywhere (a window that follows the pointer's monitor), a move far from it is told too.
  ASSERT_TRUE(wm::watchPointerAnywhere(w, true));
  ui.queue().runUntilIdle();
  host->sync();
  seen.clear();
  user.moveTo(650, 480);
  ASSERT_TRUE(pumpUntil([&] { return seenMessage("pointer moved"); })) << "a move nowhere near the window";
  ASSERT_TRUE(wm::watchPointerAnywhere(w, false));

  // Activated, it takes the keyboard focus. A press on its own part keeps it active; a press on
  // its see-through part or another window deactivates it (and the press reaches that window), as
  // does another window taking the focus.
  wm::setWindowExStyle(w, wm::getWindowExStyle(w) & ~wm::wsExNoActivate);
  ui.queue().runUntilIdle();
  WindowBelow clickedElsewhere({600, 500, 700, 600});
  const auto activate = [&] {
    ASSERT_TRUE(wm::setForegroundWindow(w));
    ASSERT_TRUE(pumpUntil([&] { return elsewhere.focus() == host->xWindowOf(w); }));
    seen.clear();
  };
  activate();
  user.click(150, 130);
  ASSERT_TRUE(pumpUntil([&] { return seenMessage("514 0 50,30 after 150,130"); }));
  EXPECT_FALSE(seenMessage("deactivated")) << "a press on the window itself";
  user.click(650, 550);
  ASSERT_TRUE(pumpUntil([&] { return seenMessage("deactivated"); }));
  ASSERT_TRUE(pumpUntil([&] { return clickedElsewhere.presses() == 1; })) << "the press went on to its window";
  // The focus moves by the server's own events, after the press went on: wait for it.
  EXPECT_TRUE(pumpUntil([&] { return elsewhere.focus() != host->xWindowOf(w); })) << "the keyboard left the window";

  activate();
  elsewhere.takeFocus();
  ASSERT_TRUE(pumpUntil([&] { return seenMessage("deactivated"); }));
}

// The windows as under a Wayland compositor (only the drawn part an X window, unmanaged). Until the
// compositor's focus moves are followed, the focus leaving an active window ends its activation
// as anywhere; once they are, the compositor's window manager taking the X focus back is no
// doing of the user's and leaves it active, while a press elsewhere and a move of the
// compositor's focus still end it.
TEST_P(X11FloatingWindowInputTest, OnceTheCompositorsFocusIsFollowedOnlyTheUsersDoingEndsAnUnmanagedWindowsActivation) {
  ASSERT_NO_FATAL_FAILURE(connectFloating(FloatingSurface::drawnPart));
  WindowBelow elsewhere({700, 500, 800, 600});
  WindowBelow clickedElsewhere({600, 500, 700, 600});
  const wm::WindowHandle w = showActivatable();
  const auto activate = [&] {
    ASSERT_TRUE(wm::setForegroundWindow(w));
    ASSERT_TRUE(pumpUntil([&] { return elsewhere.focus() == host->xWindowOf(w); }));
    seen.clear();
  };
  const auto deactivations = [&] { return std::count(seen.begin(), seen.end(), std::string("deactivated")); };

  activate();
  elsewhere.takeFocus();
  ASSERT_TRUE(pumpUntil([&] { return seenMessage("deactivated"); })) << "not followed: the focus leaving ends it";

  host->followCompositorFocus();
  activate();
  elsewhere.takeFocus();
  // A press on the window itself comes after the focus left it: by then its leaving was heard.
  user.click(150, 130);
  ASSERT_TRUE(pumpUntil([&] { return seenMessage("514 0 50,30 after 150,130"); }));
  EXPECT_EQ(deactivations(), 0) << "followed: the focus taken back leaves it active";
  user.click(650, 550);
  EXPECT_TRUE(pumpUntil([&] { return deactivations() == 1; })) << "a press elsewhere still ends it";

  activate();
  host->compositorFocusMoved();
  EXPECT_TRUE(pumpUntil([&] { return deactivations() == 1; })) << "a move of the compositor's focus still ends it";
}

// An active floating window (a menu open on the widget) holds the keyboard focus: the keys a menu
// is worked with reach its procedure, as on a desktop whose windows hear the keyboard; the others
// are not its business.
TEST_P(X11FloatingWindowInputTest, AnActiveWindowHearsTheKeysAMenuIsWorkedWith) {
  WindowBelow elsewhere({700, 500, 800, 600});
  const wm::WindowHandle w = showActivatable();
  ASSERT_TRUE(wm::setForegroundWindow(w));
  ASSERT_TRUE(pumpUntil([&] { return elsewhere.focus() == host->xWindowOf(w); }));
  seen.clear();
  ASSERT_TRUE(user.press({'a'}));
  ASSERT_TRUE(user.press({0xff1b /* Escape */}));
  ASSERT_TRUE(user.press({0xff54 /* Down */}));
  ASSERT_TRUE(pumpUntil([&] { return seenMessage("key up 40 336"); })) << "the Down arrow, extended";
  std::vector<std::string> keys;
  for (const auto& m : seen)
    if (m.starts_with("key ")) keys.push_back(m);
  EXPECT_EQ(keys, (std::vector<std::string>{"key down 27 1", "key up 27 1", "key down 40 336", "key up 40 336"}))
      << "the letter is no menu key";
}

TEST_P(X11FloatingWindowInputTest, OwnerAndBandShowInTheWindowsProperties) {
  const wm::WindowHandle owner = makeFloating({0, 0, 40, 40}, 40);
  const wm::WindowHandle owned = makeFloating({50, 0, 90, 40}, 40, owner);
  host->sync();
  const auto transient = user.property(host->xWindowOf(owned), "WM_TRANSIENT_FOR");
  ASSERT_EQ(transient.size(), 4u);
  std::uint32_t named = 0;
  std::memcpy(&named, transient.data(), 4);
  EXPECT_EQ(named, host->xWindowOf(owner));
  const auto hints = user.property(host->xWindowOf(owner), "WM_HINTS");
  ASSERT_GE(hints.size(), 8u);
  std::uint32_t flags = 0, input = 1;
  std::memcpy(&flags, hints.data(), 4);
  std::memcpy(&input, hints.data() + 4, 4);
  EXPECT_EQ(flags & 1, 1u);
  EXPECT_EQ(input, 0u) << "a window that takes no activation asks for no focus";

  auto above = [&](wm::WindowHandle w) {
    const std::string states = user.property(host->xWindowOf(w), "_NET_WM_STATE");
    for (std::size_t i = 0; i + 4 <= states.size(); i += 4) {
      std::uint32_t atom = 0;
      std::memcpy(&atom, states.data() + i, 4);
      if (user.atomName(atom) == "_NET_WM_STATE_ABOVE") return true;
    }
    return false;
  };
  EXPECT_TRUE(above(owner));
  wm::setWindowPos(owner, wm::hwndNoTopmost, 0, 0, 0, 0, wm::swpNoMove | wm::swpNoSize | wm::swpNoActivate);
  host->sync();
  EXPECT_FALSE(above(owner));
  EXPECT_FALSE(above(owned)) << "the owned window leaves the band with its owner";
  wm::setWindowPos(owner, wm::hwndTopmost, 0, 0, 0, 0, wm::swpNoMove | wm::swpNoSize | wm::swpNoActivate);
  host->sync();
  EXPECT_TRUE(above(owner));
  EXPECT_TRUE(above(owned));

  // Destroying the owner through the window layer takes both X windows away.
  const std::uint32_t ownedX = host->xWindowOf(owned);
  wm::destroyWindow(owner);
  host->sync();
  EXPECT_EQ(host->xWindowOf(owned), 0u);
  EXPECT_FALSE(user.geometryOf(ownedX).has_value());
}

INSTANTIATE_TEST_SUITE_P(, X11FloatingWindowInputTest,
                         ::testing::Values(FloatingConnection::own, FloatingConnection::sharedWithWindowHost),
                         [](const ::testing::TestParamInfo<FloatingConnection>& info) {
                           return info.param == FloatingConnection::own ? "OwnConnection" : "SharedWithWindowHost";
                         });

}  // namespace
}  // namespace murmurquill::platform::xdisplay
