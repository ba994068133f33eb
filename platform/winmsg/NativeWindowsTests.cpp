/*
 * Checks the native window layer against a scripted desktop: subclassing, minimising, timers,
 * positions, z-order and owners, enumeration, monitors, tray icons, pointer watches and network
 * change notices. The fixture drives a dispatcher queue on a manual clock, so a test decides when
 * timers and queued messages run by advancing or draining it. Several tests are tables whose loop
 * builds fresh windows for each case, so that one case's moves do not carry over into the next.
 * The z-order tests read the whole order back as a short string such as Tcba. The network tests
 * use no fixture and no window.
 */
#include "platform/winmsg/NativeWindows.h"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "platform/core/Thread.h"
#include "platform/core/ThreadStart.h"
#include "platform/winmsg/NativeWindowHost.h"
#include "platform/winmsg/NativeWindowsTestControl.h"
#include "platform/winmsg/NetworkStatus.h"
#include "platform/winmsg/Window.h"
#include "platform/winui/DispatcherQueueTestControl.h"
#include "platform/winui/Window.h"
#include "platform/winui/WindowHost.h"

namespace murmurquill::platform::winmsg {
namespace {

using namespace std::chrono_literals;

class NativeWindowsTest : public ::testing::Test {
 protected:
  NativeWindowsTest()
      : controller(winui::DispatcherQueueController::createOnCurrentThread(winui::DispatcherQueueTime::manual)),
        queue(controller.dispatcherQueue()) {}
  // The order of these members matters. The queue control is built from the controller's queue, so
  // the controller comes first. The desktop comes last and is therefore destroyed first, while the
  // queue still exists for anything its cursor reset posts.
  winui::DispatcherQueueController controller;
  winui::DispatcherQueueTestControl queue;
  NativeWindowsTestControl desktop;
};

TEST_F(NativeWindowsTest, SubclassesRunNewestFirstAndDefaultCloseClosesTheBoundWindow) {
  auto window = winui::Window::create();
  const WindowHandle hwnd = windowHandleOf(*window);
  EXPECT_EQ(windowHandleOf(*window), hwnd) << "one handle for the window's life";
  std::vector<std::string> order;
  // Builds a subclass procedure that notes its name and then either ends a close by returning 0 or
  // hands the message on with next. The name is captured by value because the procedure outlives
  // this call; the list is captured by reference and has to outlive the window's use of it.
  auto recorder = [&order](std::string name, bool swallowClose) {
    return [&order, name, swallowClose](WindowHandle, std::uint32_t m, std::uint64_t w, std::int64_t l,
                                        const NextProcedure& next) -> std::intptr_t {
      order.push_back(name);
      if (m == wmClose && swallowClose) return 0;
      return next(m, w, l);
    };
  };
  ASSERT_TRUE(setWindowSubclass(hwnd, recorder("first", false), 1));
  ASSERT_TRUE(setWindowSubclass(hwnd, recorder("second", true), 2));
  sendMessage(hwnd, wmClose, 0, 0);
  // The newest subclass ran first and did not call next, so neither the older one nor the default
  // handling saw the close, and the window stays open.
  EXPECT_EQ(order, (std::vector<std::string>{"second"}));
  EXPECT_FALSE(window->isClosed());
  // The id given at registration picks the subclass to remove. With 2 gone, the same close reaches
  // 1, passes through next to the default handling and closes the bound window.
  ASSERT_TRUE(removeWindowSubclass(hwnd, 2));
  order.clear();
  sendMessage(hwnd, wmClose, 0, 0);
  EXPECT_EQ(order, (std::vector<std::string>{"first"}));
  EXPECT_TRUE(window->isClosed());
  EXPECT_FALSE(isWindow(hwnd));
  EXPECT_FALSE(postMessage(hwnd, wmClose, 0, 0));
}

// A display that shows the windows and keeps a minimised one on the screen, as a compositor with no
// minimised state does; it tells the focus's loss only when `tellsFocusLoss` (an X window manager
// iconifying the window).
struct KeepsMinimisedOnScreen final : winui::WindowHost {
  void windowShown(winui::Window&) override {}
  void windowHidden(winui::Window&) override {}
  void windowChanged(winui::Window&) override {}
  void windowMinimized(winui::Window& window, bool minimized) override {
    // Restoring is not answered here, so the activation the test expects after a restore has to
    // come from the layer and not from this display.
    if (minimized && tellsFocusLoss) window.setActivationState(winui::WindowActivationState::Deactivated);
  }
  void windowClosed(winui::Window&) override {}
  bool tellsFocusLoss = false;
};

// A minimised window is no longer the active one, whatever the display tells: a page that runs a
// timer only while its window is active (a carousel, a refresh) wakes its thread no more once the
// window is minimised, though the window is still on the screen; restored, it is active again.
// The window knows itself minimised, and its root says so, for the pages that hold less then.
TEST_F(NativeWindowsTest, AMinimisedWindowKeptOnTheScreenIsNoLongerActiveAndItsPageGoesQuiet) {
  using State = winui::WindowActivationState;
  struct Case {
    const char* name;
    bool tellsFocusLoss;
  } cases[] = {
      {"the compositor keeps it on the screen and focused", false},
      {"the window manager iconifies it and tells the focus's loss", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto display = std::make_shared<KeepsMinimisedOnScreen>();
    display->tellsFocusLoss = c.tellsFocusLoss;
    // Installed just for the create call and taken out at once, so this pass's display is not left
    // behind for later windows, even when an ASSERT ends the test early.
    winui::setWindowHost(display);
    auto window = winui::Window::create();
    winui::setWindowHost(nullptr);
    std::vector<State> states;
    int ticks = 0;
    auto whileActive = winui::DispatcherQueue::getForCurrentThread().createTimer();
    whileActive.setInterval(500ms);
    whileActive.tick([&](const auto&) { ++ticks; });
    window->activated.add([&](const auto&, winui::WindowActivatedEventArgs& e) {
      states.push_back(e.state);
      // Stands for a page that ties its timer to activation: any state other than Deactivated
      // starts it, whether the window was activated by code or by the user.
      if (e.state == State::Deactivated) {
        whileActive.stop();
      } else {
        whileActive.start();
      }
    });
    window->activate();
    // At 500 ms per tick, one second gives ticks at 500 and 1000 ms.
    queue.advanceBy(1s);
    EXPECT_EQ(ticks, 2) << "the page's timer runs while the window is active";

    const WindowHandle hwnd = windowHandleOf(*window);
    std::vector<bool> rootSaysMinimised;
    window->xamlRoot()->changed.add(
        [&](const std::shared_ptr<winui::XamlRoot>& root) { rootSaysMinimised.push_back(root->isHostMinimized()); });
    ASSERT_FALSE(window->isMinimized());
    showWindow(hwnd, ShowCommand::minimize);
    EXPECT_TRUE(isIconic(hwnd));
    EXPECT_TRUE(window->isMinimized());
    EXPECT_EQ(rootSaysMinimised, (std::vector<bool>{true})) << "the root tells its pages once";
    // Minimised is not hidden: the window still counts as visible, so visibility cannot be what
    // makes the page go quiet.
    EXPECT_TRUE(window->appWindow().isVisible());
    EXPECT_EQ(window->activationState(), State::Deactivated);
    // The second case is the one that could report this twice, because the display sets
    // Deactivated itself while the layer also deactivates a minimised window. One event is
    // expected either way.
    EXPECT_EQ(states, (std::vector<State>{State::CodeActivated, State::Deactivated})) << "deactivated once";
    // A timer still running would tick 60 times in the next 30 seconds. The pending count of 0
    // goes further: nothing is even waiting in the queue, so the thread has no reason to wake.
    ticks = 0;
    queue.advanceBy(30s);
    EXPECT_EQ(ticks, 0) << "a minimised window's page woke its thread";
    EXPECT_EQ(queue.pendingCount(), 0u);

    showWindow(hwnd, ShowCommand::restore);
    EXPECT_FALSE(isIconic(hwnd));
    EXPECT_FALSE(window->isMinimized());
    EXPECT_EQ(rootSaysMinimised, (std::vector<bool>{true, false}));
    EXPECT_NE(window->activationState(), State::Deactivated) << "restored is active again";
    // The restore started the timer again from zero, so a single 500 ms interval gives exactly one
    // tick on top of the reset count.
    queue.advanceBy(500ms);
    EXPECT_EQ(ticks, 1);
    whileActive.stop();
    window->close();
  }
}

TEST_F(NativeWindowsTest, TimersTickOnTheDispatcherClockUntilKilledOrTheWindowGoes) {
  auto window = winui::Window::create();
  const WindowHandle hwnd = windowHandleOf(*window);
  int ticks = 0;
  setWindowSubclass(
      hwnd,
      [&ticks](WindowHandle, std::uint32_t m, std::uint64_t w, std::int64_t l, const NextProcedure& next) {
        // wParam carries the timer's id, so ticks of a timer with another id would not be counted.
        if (m == wmTimer && w == 7) ++ticks;
        return next(m, w, l);
      },
      1);
  ASSERT_TRUE(setTimer(hwnd, 7, 250));
  // 249 ms and then 1 ms pin the tick to the full 250 ms, not earlier.
  queue.advanceBy(249ms);
  EXPECT_EQ(ticks, 0);
  queue.advanceBy(1ms);
  EXPECT_EQ(ticks, 1);
  ASSERT_TRUE(setTimer(hwnd, 7, 250)) << "setting an armed timer restarts it";
  // Armed again at 250 ms, the timer is next due at 500 ms: nothing yet at 450, one tick at 500.
  queue.advanceBy(200ms);
  EXPECT_EQ(ticks, 1);
  queue.advanceBy(50ms);
  EXPECT_EQ(ticks, 2);
  EXPECT_TRUE(killTimer(hwnd, 7));
  // The second kill finds no timer with that id and says so by returning false.
  EXPECT_FALSE(killTimer(hwnd, 7));
  queue.advanceBy(1s);
  EXPECT_EQ(ticks, 2);
  // Left armed on purpose, so that closing the window has to end it. Otherwise the second that
  // follows would bring ten ticks.
  setTimer(hwnd, 7, 100);
  window->close();
  queue.advanceBy(1s);
  EXPECT_EQ(ticks, 2);
}

TEST_F(NativeWindowsTest, PositionsKeepWhatTheirFlagsSayAndTheTopmostBandIsAnExtendedStyle) {
  registerWindowClass(u"NativeWindowsTest.Popup",
                      [](MessageOnlyWindow& w, const Message& m) { return defaultWindowProcedure(w, m); });
  const WindowHandle popup =
      createWindow(u"NativeWindowsTest.Popup", u"popup", wsExNoActivate | wsExToolWindow, wsPopup, {0, 0, 32, 32});
  ASSERT_NE(popup, 0u);
  EXPECT_EQ(getWindowExStyle(popup), wsExNoActivate | wsExToolWindow);

  ASSERT_TRUE(setWindowPos(popup, hwndTopmost, 10, 20, 300, 40, swpNoOwnerZOrder | swpNoActivate));
  // The call takes a position and a size, while the rectangle holds edges: 10 + 300 = 310 and 20 +
  // 40 = 60.
  EXPECT_EQ(getWindowRect(popup), (Rect{10, 20, 310, 60}));
  EXPECT_NE(getWindowExStyle(popup) & wsExTopmost, 0u);
  EXPECT_FALSE(isWindowVisible(popup)) << "only swpShowWindow shows it";
  EXPECT_EQ(getForegroundWindow(), 0u) << "swpNoActivate leaves the foreground alone";

  // The 99, 99, 1, 1 are decoys. swpNoMove and swpNoSize must make the call ignore them, so the
  // rectangle below is still the earlier one.
  ASSERT_TRUE(setWindowPos(popup, hwndNoTopmost, 99, 99, 1, 1, swpNoMove | swpNoSize | swpShowWindow | swpNoActivate));
  EXPECT_EQ(getWindowRect(popup), (Rect{10, 20, 310, 60}));
  EXPECT_EQ(getWindowExStyle(popup) & wsExTopmost, 0u);
  EXPECT_TRUE(isWindowVisible(popup));
  ASSERT_TRUE(setWindowPos(popup, hwndTopmost, 0, 0, 5, 5, swpNoZOrder | swpNoActivate));
  // The call asked for hwndTopmost, but swpNoZOrder drops that part, so the window stays in the
  // normal band it was put in just before.
  EXPECT_EQ(getWindowExStyle(popup) & wsExTopmost, 0u) << "swpNoZOrder ignores the window to insert after";

  ASSERT_TRUE(setWindowExStyle(popup, wsExLayered | wsExTransparent));
  EXPECT_EQ(getWindowExStyle(popup), wsExLayered | wsExTransparent);

  EXPECT_EQ(windowThreadProcessId(popup), currentProcessId());
  // Adding 1 gives an id that differs from this process's, so the result cannot be mistaken for
  // the unscripted answer.
  desktop.setWindowProcess(popup, currentProcessId() + 1);
  EXPECT_EQ(windowThreadProcessId(popup), currentProcessId() + 1);
  ASSERT_TRUE(destroyWindow(popup));
  // A gone window has no process, told by nullopt, whereas its extended style reads as 0, the same
  // value a live window without extended styles gives.
  EXPECT_EQ(windowThreadProcessId(popup), std::nullopt);
  EXPECT_EQ(getWindowExStyle(popup), 0u);
  EXPECT_FALSE(setWindowExStyle(popup, 0));
}

// A few plain top-level windows named by letters, and the z-order read back as those letters
// (windows other tests left behind do not count).
class ZOrderTest : public NativeWindowsTest {
 protected:
  ZOrderTest() {
    registerWindowClass(u"NativeWindowsTest.ZOrder",
                        [](MessageOnlyWindow& w, const Message& m) { return defaultWindowProcedure(w, m); });
  }
  // The list may hold handles that a test has already destroyed or that went with their owner, so
  // destroying a handle twice has to be harmless. This runs before the base fixture's members go,
  // so the queue and the desktop are still there.
  ~ZOrderTest() override {
    for (const auto& [name, handle] : windows) destroyWindow(handle);
  }
  // Returns 0 when creation fails and keeps that out of the list, so a test can check the failure
  // and then read the last error.
  WindowHandle make(char name, std::uint32_t exStyle = 0, WindowHandle owner = 0) {
    const WindowHandle handle = createWindow(u"NativeWindowsTest.ZOrder", u"", exStyle, wsPopup, {0, 0, 10, 10}, owner);
    if (handle != 0) windows.emplace_back(name, handle);
    return handle;
  }
  // The first match wins, so a letter must not be used twice while the list holds it. An unknown
  // letter gives 0.
  WindowHandle operator[](char name) const {
    for (const auto& [n, handle] : windows) {
      if (n == name) return handle;
    }
    return 0;
  }
  // Empty for a handle that is not in the list; order() relies on this to skip windows of other
  // tests.
  std::string nameOf(WindowHandle handle) const {
    for (const auto& [n, h] : windows) {
      if (h == handle) return std::string(1, n);
    }
    return {};
  }
  // Top first; topmost windows in capitals.
  std::string order() const {
    // Walks the desktop's z-order rather than the list, whose order is that of creation. The
    // capital comes from the live extended style, so t shows as T while it is topmost and as t
    // once it has left the band.
    std::string out;
    for (const WindowHandle handle : desktop.zOrder()) {
      std::string name = nameOf(handle);
      if (name.empty()) continue;
      if ((getWindowExStyle(handle) & wsExTopmost) != 0) name[0] = static_cast<char>(std::toupper(name[0]));
      out += name;
    }
    return out;
  }
  std::vector<std::pair<char, WindowHandle>> windows;
};

TEST_F(ZOrderTest, NewWindowsGoOnTopOfTheirBandAndSetWindowPosPlacesThemAsAsked) {
  // Starting from t (topmost) above c, b, a, each case moves one window with swpNoActivate.
  struct Case {
    std::string_view name;
    char window;
    WindowHandle insertAfter;  // 'a'..'t' name a window
    std::uint32_t flags;
    std::string_view order;
  };
  // Each expected string follows from Tcba by taking the window out and putting it back. For c
  // below a: Tcba without c is Tba, and c after a gives Tbac. For a to the top of its band: Tcb
  // with a above the normal windows but under T gives Tacb. Where a window changes band, its
  // letter changes case as well, as in ATcb.
  const Case cases[] = {
      {"the top of its band", 'a', hwndTop, 0, "Tacb"},
      {"the top of a topmost window's band", 't', hwndTop, 0, "Tcba"},
      {"into the topmost band", 'a', hwndTopmost, 0, "ATcb"},
      {"out of the topmost band", 't', hwndNoTopmost, 0, "tcba"},
      {"no topmost for a normal window changes nothing", 'b', hwndNoTopmost, 0, "Tcba"},
      {"to the bottom", 'c', hwndBottom, 0, "Tbac"},
      {"to the bottom out of the topmost band", 't', hwndBottom, 0, "cbat"},
      {"below another window", 'c', 'a', 0, "Tbac"},
      {"below a topmost window joins its band", 'b', 't', 0, "TBca"},
      {"below a normal window leaves the topmost band", 't', 'b', 0, "cbta"},
      {"below itself changes nothing", 'b', 'b', 0, "Tcba"},
      {"swpNoZOrder keeps the z-order", 'a', hwndTopmost, swpNoZOrder, "Tcba"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make('a');
    make('b');
    make('t', wsExTopmost);
    make('c');
    // New windows go to the top of their own band: a, then b above it, then t in the topmost band,
    // then c above b but still under t.
    ASSERT_EQ(order(), "Tcba");
    // A value in the range of the small letters is looked up as a window's name; anything else,
    // such as hwndTop, is passed on as it is. The lookup needs the special values to lie outside
    // that range.
    const WindowHandle after =
        c.insertAfter >= 'a' && c.insertAfter <= 'z' ? (*this)[static_cast<char>(c.insertAfter)] : c.insertAfter;
    EXPECT_TRUE(setWindowPos((*this)[c.window], after, 0, 0, 0, 0, c.flags | swpNoMove | swpNoSize | swpNoActivate));
    EXPECT_EQ(order(), c.order);
    EXPECT_EQ(getForegroundWindow(), 0u);
    for (const auto& [name, handle] : windows) destroyWindow(handle);
    // Cleared along with the windows, because the lookup by letter takes the first match and would
    // otherwise find the dead handle of the previous case.
    windows.clear();
  }
}

TEST_F(ZOrderTest, ActivatingRaisesAWindowToTheTopOfItsBandAndQuietShowsKeepItsPlace) {
  make('a');
  make('b');
  make('t', wsExTopmost);
  make('c');
  ASSERT_EQ(order(), "Tcba");
  // False tells that the window was not visible before the call, as with the Win32 ShowWindow; it
  // does not mean that showing failed.
  EXPECT_FALSE(showWindow((*this)['a'], ShowCommand::showNoActivate));
  EXPECT_FALSE(showWindow((*this)['b'], ShowCommand::showNa));
  EXPECT_EQ(order(), "Tcba");
  EXPECT_EQ(getForegroundWindow(), 0u);

  showWindow((*this)['a'], ShowCommand::show);
  EXPECT_EQ(order(), "Tacb");
  EXPECT_EQ(getForegroundWindow(), (*this)['a']);
  ASSERT_TRUE(setForegroundWindow((*this)['b']));
  EXPECT_EQ(order(), "Tbac");
  // Without swpNoActivate the window is activated after its move: the top of its band wins.
  ASSERT_TRUE(setWindowPos((*this)['c'], hwndBottom, 0, 0, 0, 0, swpNoMove | swpNoSize));
  // c was already the lowest window in Tbac, so its rise to the top of the normal band comes from
  // the activation alone.
  EXPECT_EQ(order(), "Tcba");
  EXPECT_EQ(getForegroundWindow(), (*this)['c']);
  ASSERT_TRUE(setForegroundWindow((*this)['t']));
  EXPECT_EQ(order(), "Tcba") << "a topmost window stays on top of the topmost band";
}

TEST_F(ZOrderTest, OwnedWindowsMoveWithTheirOwnerTreeUnlessTheOwnerZOrderIsLeftAlone) {
  struct Case {
    std::string_view name;
    char window;
    WindowHandle insertAfter;
    std::uint32_t flags;
    std::string_view order;
  };
  // o owns p and q; x is unrelated. Created o, x, p, q: "qpxo".
  const Case cases[] = {
      {"the owner comes up with what it owns", 'o', hwndTop, 0, "qpox"},
      {"the owner alone", 'o', hwndTop, swpNoOwnerZOrder, "oqpx"},
      {"an owned window takes its owner and siblings down", 'p', hwndBottom, 0, "xpqo"},
      {"an owned window alone", 'p', hwndBottom, swpNoOwnerZOrder, "qxop"},
      {"an owned window into the topmost band, its owner unchanged", 'p', hwndTopmost, 0, "Pqox"},
      {"the owner into the topmost band takes what it owns along", 'o', hwndTopmost, 0, "QPOx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WindowHandle owner = make('o');
    make('x');
    make('p', 0, owner);
    make('q', 0, owner);
    ASSERT_EQ(order(), "qpxo");
    EXPECT_TRUE(
        setWindowPos((*this)[c.window], c.insertAfter, 0, 0, 0, 0, c.flags | swpNoMove | swpNoSize | swpNoActivate));
    EXPECT_EQ(order(), c.order);
    // Destroying o takes p and q with it, so the later calls in this loop meet handles that are
    // already gone.
    for (const auto& [name, handle] : windows) destroyWindow(handle);
    windows.clear();
  }
}

TEST_F(ZOrderTest, OwnersAreKeptAndDestroyingAnOwnerDestroysWhatItOwns) {
  const WindowHandle owner = make('o');
  const WindowHandle owned = make('p', 0, owner);
  // Owned by a window that is itself owned, so destroying o has to work through two levels.
  const WindowHandle grandchild = make('g', 0, owned);
  const WindowHandle other = make('x');
  EXPECT_EQ(getWindow(owned, gwOwner), owner);
  EXPECT_EQ(getWindow(grandchild, gwOwner), owned);
  EXPECT_EQ(getWindow(owner, gwOwner), 0u);

  // A topmost owner's windows are topmost from the start, and leave the band with it.
  const WindowHandle topmostOwner = make('t', wsExTopmost);
  const WindowHandle popup = make('u', 0, topmostOwner);
  EXPECT_EQ(order(), "UTxgpo");
  ASSERT_TRUE(setWindowPos(popup, hwndNoTopmost, 0, 0, 0, 0, swpNoMove | swpNoSize | swpNoActivate));
  // Leaving the band is not the mirror of joining it. In the test above, p becomes topmost while
  // its owner stays normal; here the popup cannot go below a topmost owner, so the owner becomes
  // normal too.
  EXPECT_EQ(order(), "utxgpo") << "the owner leaves the topmost band with the window it owns";

  ASSERT_TRUE(destroyWindow(owner));
  EXPECT_FALSE(isWindow(owned));
  EXPECT_FALSE(isWindow(grandchild));
  EXPECT_TRUE(isWindow(other));
  EXPECT_EQ(make('z', 0, owner), 0u) << "a window that is gone owns nothing";
  // Read straight after the failed creation, before another call can replace the error. make()
  // does nothing more once it has got 0.
  EXPECT_EQ(getLastError(), errorInvalidWindowHandle);

  // A bound window that closes takes the windows it owns with it.
  auto ui = winui::Window::create();
  const WindowHandle bound = windowHandleOf(*ui);
  // A plain native window may be owned by the handle of a bound window; closing that window
  // through its own close(), not through destroyWindow, must still take the popup along.
  const WindowHandle boundPopup = make('b', 0, bound);
  ASSERT_NE(boundPopup, 0u);
  ui->close();
  EXPECT_FALSE(isWindow(bound));
  EXPECT_FALSE(isWindow(boundPopup));
}

TEST_F(ZOrderTest, EnumerationRunsFromTheTopAcrossProcessesAndStopsWhenAsked) {
  make('a');
  const WindowHandle foreign = make('f');
  desktop.setWindowProcess(foreign, currentProcessId() + 7);
  make('t', wsExTopmost);
  make('b');
  auto ui = winui::Window::create();
  const WindowHandle bound = windowHandleOf(*ui);
  // Added by hand because make() did not create it; without an entry in the list, order() and
  // nameOf would skip it.
  windows.emplace_back('w', bound);
  ASSERT_EQ(order(), "Twbfa");

  std::string seen;
  // True means that the walk reached the end. The letters stay small here, since nameOf does not
  // look at the band as order() does.
  EXPECT_TRUE(enumWindows([&](WindowHandle window) {
    seen += nameOf(window);
    return true;
  }));
  EXPECT_EQ(seen, "twbfa");

  std::string walked;
  // The starting window does not matter: gwHwndFirst leads to the top from anywhere, and
  // gwHwndNext gives 0 after the lowest window.
  for (WindowHandle w = getWindow(foreign, gwHwndFirst); w != 0; w = getWindow(w, gwHwndNext)) walked += nameOf(w);
  EXPECT_EQ(walked, "twbfa");
  std::string back;
  for (WindowHandle w = getWindow(foreign, gwHwndLast); w != 0; w = getWindow(w, gwHwndPrev)) back += nameOf(w);
  EXPECT_EQ(back, "afbwt");

  // Stopped by the callback; a window destroyed while the enumeration runs is left out.
  seen.clear();
  // The walk reports t, then w, whose report destroys b. So b is passed over, f comes next and
  // returns false, and a is not reached: twf, with false as the result.
  EXPECT_FALSE(enumWindows([&](WindowHandle window) {
    seen += nameOf(window);
    if (window == (*this)['w']) destroyWindow((*this)['b']);
    return window != foreign;
  }));
  EXPECT_EQ(seen, "twf");
  EXPECT_EQ(getWindow((*this)['b'], gwHwndNext), 0u);
  EXPECT_EQ(getLastError(), errorInvalidWindowHandle);

  // The desktop may change while a program walks it: the step runs before each report.
  std::string steps;
  // The step captures a local by reference. It stays installed until it is replaced or the test
  // control is destroyed, so nothing may enumerate after this test's locals are gone and before
  // that.
  desktop.onEnumeration([&](WindowHandle window) { steps += nameOf(window); });
  EXPECT_TRUE(enumWindows([](WindowHandle) { return true; }));
  EXPECT_EQ(steps, "twfa");
}

TEST_F(ZOrderTest, FailedPositionsLeaveTheirErrorAndMoveNothing) {
  const WindowHandle a = make('a');
  const WindowHandle b = make('b');
  // Gives a the rectangle {5, 5, 25, 25}, which the refused calls below must leave untouched.
  ASSERT_TRUE(setWindowPos(a, 5, 5, 20, 20, swpNoActivate));
  const WindowHandle gone = make('g');
  destroyWindow(gone);

  struct Case {
    std::string_view name;
    WindowHandle window;
    WindowHandle insertAfter;
    std::int32_t width;
    win32Error scripted;
    win32Error error;
  };
  // The first three cases script no error, so the refusal comes from the layer's own checks of
  // handle, insert-after window and size. The last case has valid arguments, so the scripted error
  // is its sole reason to fail.
  const Case cases[] = {
      {"a window that is gone", gone, hwndTopmost, 20, 0, errorInvalidWindowHandle},
      {"below a window that is gone", a, gone, 20, 0, errorInvalidWindowHandle},
      {"a negative size", a, hwndTopmost, -1, 0, win32::invalidParameter},
      {"refused by the system", a, hwndTopmost, 20, win32::accessDenied, win32::accessDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    desktop.failWindowPositions(c.scripted);
    EXPECT_FALSE(setWindowPos(c.window, c.insertAfter, 1, 1, c.width, 20, swpNoActivate));
    EXPECT_EQ(getLastError(), c.error);
    // Small letters in creation order show that a failed call did not even get as far as the
    // topmost band, which would read as Ab.
    EXPECT_EQ(order(), "ba");
    EXPECT_EQ(getWindowRect(a), (Rect{5, 5, 25, 25}));
  }
  // A scripted error holds for later calls too, so it is cleared before the calls below that have
  // to succeed.
  desktop.failWindowPositions(0);
  // The topmost band is the z-order's: an extended-style change does not move a window into it.
  ASSERT_TRUE(setWindowExStyle(b, wsExTopmost | wsExLayered));
  // The topmost bit was dropped from the requested style while the layered bit was taken.
  EXPECT_EQ(getWindowExStyle(b), wsExLayered);
  ASSERT_TRUE(setWindowPos(b, hwndTopmost, 0, 0, 0, 0, swpNoMove | swpNoSize | swpNoActivate));
  ASSERT_TRUE(setWindowExStyle(b, 0));
  // The reverse also holds: writing 0 clears the layered bit but leaves the topmost one, which
  // setWindowPos alone put there.
  EXPECT_EQ(getWindowExStyle(b), wsExTopmost);
}

TEST_F(ZOrderTest, AWindowLiftedAboveTheTopmostBandStaysUntilATopmostWindowIsPlacedAgain) {
  make('a');
  const WindowHandle topmost = make('t', wsExTopmost);
  const WindowHandle other = make('x');
  desktop.liftAboveEveryWindow(other);
  // The small x in front of the capital T is the point: the lifted window stands above the topmost
  // band without belonging to it.
  EXPECT_EQ(order(), "xTa");
  EXPECT_EQ(getForegroundWindow(), other);
  ASSERT_TRUE(setWindowPos((*this)['a'], hwndTop, 0, 0, 0, 0, swpNoMove | swpNoSize | swpNoActivate));
  EXPECT_EQ(order(), "xTa") << "a normal window still goes below the topmost band";
  ASSERT_TRUE(setWindowPos(topmost, hwndTopmost, 0, 0, 0, 0, swpNoMove | swpNoSize | swpNoActivate | swpNoOwnerZOrder));
  // Placing t again puts it at the very top, over the lifted window, which is then just the
  // highest normal one.
  EXPECT_EQ(order(), "Txa");
}

TEST_F(NativeWindowsTest, MonitorFromRectangleWithoutDefault) {
  desktop.setMonitors({{0, 0, 1920, 1080}, {1920, 0, 3840, 1080}});
  struct Case {
    std::string_view name;
    Rect rect;
    std::optional<MonitorHandle> monitor;
  };
  // Handles are expected to count from 1 in the order the monitors were set. The straddling
  // rectangle has 120 columns on the first monitor and 180 on the second, yet the first is the
  // answer, so the larger share does not decide. Right edges are exclusive: a rectangle starting
  // at 3840 shares no pixel with a monitor ending there.
  const Case cases[] = {
      {"inside the first", {10, 10, 500, 500}, 1},
      {"straddling both meets the first", {1800, 10, 2100, 500}, 1},
      {"on the second", {2000, 10, 2500, 500}, 2},
      {"beyond every monitor", {5000, 5000, 6000, 6000}, std::nullopt},
      {"touching an edge only", {3840, 0, 4000, 100}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(monitorFromRectOrNull(c.rect), c.monitor);
  }
}

TEST_F(NativeWindowsTest, NotificationAreaRefusesLongTipsDuplicatesAndUnknownWindows) {
  auto window = winui::Window::create();
  const WindowHandle hwnd = windowHandleOf(*window);
  NotifyIconData data;
  data.window = hwnd;
  data.id = 1;
  // The limit is 127 characters, since the Win32 tip buffer of 128 also holds the closing null.
  // 128 is thus the shortest tip that must be refused.
  data.tip = std::u16string(128, u'x');
  EXPECT_FALSE(shellNotifyIcon(NotifyIconMessage::add, data));
  data.tip.resize(127);
  EXPECT_TRUE(shellNotifyIcon(NotifyIconMessage::add, data));
  // An icon is known by its window and id together, so adding the same pair again fails until it
  // is removed.
  EXPECT_FALSE(shellNotifyIcon(NotifyIconMessage::add, data));
  EXPECT_TRUE(shellNotifyIcon(NotifyIconMessage::remove, data));
  EXPECT_FALSE(shellNotifyIcon(NotifyIconMessage::remove, data));
  // The icon was removed just above and the tip is short enough, so the unknown window is the one
  // reason left to refuse this add.
  data.window = 42;
  EXPECT_FALSE(shellNotifyIcon(NotifyIconMessage::add, data));
}

TEST(NetworkStatusTest, HandlersRunOnAnotherThreadUntilRemoved) {
  std::vector<std::thread::id> callers;
  const NetworkStatusToken token =
      addNetworkStatusChanged([&callers] { callers.push_back(std::this_thread::get_id()); });
  ASSERT_NE(token, 0u);
  raiseNetworkStatusChanged();
  // The vector is read without a lock right after the raise, so the raise must not return before
  // the handler's thread is done with it.
  ASSERT_EQ(callers.size(), 1u);
  EXPECT_NE(callers[0], std::this_thread::get_id());
  // Needed beyond the check that follows: the handler refers to a local vector and must not stay
  // registered after the test ends.
  removeNetworkStatusChanged(token);
  raiseNetworkStatusChanged();
  EXPECT_EQ(callers.size(), 1u);
}

// The system refuses the notification's thread: the change is still told, on the raising
// thread (the bus's or the kernel socket's reader), and nothing is thrown into it.
TEST(NetworkStatusTest, ARefusedThreadStillTellsTheChangeOnTheRaisingThread) {
  std::vector<std::thread::id> callers;
  const NetworkStatusToken token =
      addNetworkStatusChanged([&callers] { callers.push_back(std::this_thread::get_id()); });
  {
    platform::ThreadStartRefusals refusals;
    // The refusal names threads by role, so the test depends on the notification's thread being
    // started with the window role. The scope ends with the block, and thread starts are normal
    // again before the results are read.
    refusals.role = platform::ThreadRole::window;
    platform::ScopedThreadStartRefusals scope(refusals);
    EXPECT_NO_THROW(raiseNetworkStatusChanged());
  }
  ASSERT_EQ(callers.size(), 1u);
  EXPECT_EQ(callers[0], std::this_thread::get_id());
  removeNetworkStatusChanged(token);
}

// A window of the pointer tests at {100, 100, 300, 200} that counts the pointer notices it hears
// and where the cursor was at each.
struct PointerWatcher {
  PointerWatcher() {
    registerWindowClass(u"NativeWindowsTest.Pointer",
                        [](MessageOnlyWindow& w, const Message& m) { return defaultWindowProcedure(w, m); });
    window = createWindow(u"NativeWindowsTest.Pointer", u"", wsExNoActivate, wsPopup, {100, 100, 300, 200});
    // The procedure captures this, so a watcher must stay where it was built and must not be
    // copied. The destructor destroys the window, which ends the procedure's use of the object.
    setWindowSubclass(
        window,
        [this](WindowHandle, std::uint32_t m, std::uint64_t w, std::int64_t l, const NextProcedure& next) {
          // Notes where the cursor is when the message is handled, not where it was when the
          // notice was posted; the two differ when several moves share one notice.
          if (m == wmPointerMovedOverWindow) seen.push_back(getCursorPos());
          return next(m, w, l);
        },
        1);
  }
  ~PointerWatcher() { destroyWindow(window); }
  WindowHandle window = 0;
  std::vector<Point> seen;
};

TEST_F(NativeWindowsTest, WithoutADisplayTheScriptedCursorTellsTheWindowsThatWatchIt) {
  enum class Watch { none, over, anywhere };
  const struct {
    const char* name;
    Watch watch;
    Point from, to;
    bool told;
  } cases[] = {
      {"moved within", Watch::over, {150, 150}, {160, 170}, true},
      {"moved into", Watch::over, {50, 50}, {299, 199}, true},
      {"moved out of", Watch::over, {150, 150}, {300, 150}, true},
      {"moved elsewhere", Watch::over, {50, 50}, {900, 900}, false},
      {"set where it was", Watch::over, {150, 150}, {150, 150}, false},
      {"moved into an unwatched window", Watch::none, {50, 50}, {150, 150}, false},
      {"moved elsewhere, watched anywhere", Watch::anywhere, {50, 50}, {900, 900}, true},
      {"set where it was, watched anywhere", Watch::anywhere, {50, 50}, {50, 50}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PointerWatcher watcher;
    // Placed before the watch begins, so the move to c.to is the only one that can be told.
    desktop.setCursor(c.from);
    if (c.watch == Watch::over) {
      EXPECT_TRUE(watchPointerOverWindow(watcher.window, true));
    }
    if (c.watch == Watch::anywhere) {
      EXPECT_TRUE(watchPointerAnywhere(watcher.window, true));
    }
    desktop.setCursor(c.to);
    EXPECT_TRUE(watcher.seen.empty()) << "the notice waits on the window's queue";
    queue.runUntilIdle();
    EXPECT_EQ(watcher.seen, c.told ? std::vector<Point>{c.to} : std::vector<Point>{});

    // Both watches are ended whichever one was taken, so ending a watch that was not taken has to
    // be harmless. The two moves then go into the window and out again, which a live watch would
    // have told.
    watchPointerOverWindow(watcher.window, false);
    watchPointerAnywhere(watcher.window, false);
    desktop.setCursor({150, 150});
    desktop.setCursor({900, 900});
    queue.runUntilIdle();
    EXPECT_EQ(watcher.seen.size(), c.told ? 1u : 0u) << "nothing after the watch ends";
  }
}

TEST_F(NativeWindowsTest, OneScriptedPointerNoticeWaitsAtATimeAndAGoneWindowHearsNone) {
  PointerWatcher watcher;
  desktop.setCursor({50, 50});
  ASSERT_TRUE(watchPointerOverWindow(watcher.window, true));
  // The three moves happen before the queue runs, so the notice posted for the first is still
  // waiting and the others add none.
  desktop.setCursor({150, 150});
  desktop.setCursor({160, 150});
  desktop.setCursor({170, 150});
  queue.runUntilIdle();
  EXPECT_EQ(watcher.seen, (std::vector<Point>{{170, 150}})) << "one notice; the window reads where the cursor is now";
  // Leaves the window, from 170,150 to 50,50. It is told because the earlier notice has been
  // handled and no longer holds back a new one.
  desktop.setCursor({50, 50});
  queue.runUntilIdle();
  EXPECT_EQ(watcher.seen.size(), 2u) << "the next move is told again";

  // The window moves under the still cursor; the next move of the cursor is judged by the new place.
  ASSERT_TRUE(setWindowPos(watcher.window, 0, 0, 200, 100, swpNoActivate | swpNoZOrder));
  // From 50,50 to 60,60 lies outside the old place {100, 100, 300, 200} but inside the new {0, 0,
  // 200, 100}, so this notice shows that the current rectangle is used.
  desktop.setCursor({60, 60});
  queue.runUntilIdle();
  EXPECT_EQ(watcher.seen.size(), 3u);

  desktop.setCursor({70, 70});
  // The move above left a notice on the queue. Destroying the window before the queue runs means
  // that the notice must be dropped, so the count stays at 3.
  const WindowHandle gone = watcher.window;
  destroyWindow(gone);
  queue.runUntilIdle();
  EXPECT_EQ(watcher.seen.size(), 3u);
  EXPECT_FALSE(watchPointerOverWindow(gone, true));
  EXPECT_FALSE(watchPointerAnywhere(gone, true));
}

// A display that answers the pointer watches as it is told to and records them.
struct WatchingHost : NativeWindowHost {
  void windowCreated(WindowHandle, std::uint32_t, std::uint32_t, Rect, WindowHandle) override {}
  void windowShown(WindowHandle, bool) override {}
  void windowMoved(WindowHandle, Rect) override {}
  void windowStyleChanged(WindowHandle, std::uint32_t) override {}
  void windowDestroyed(WindowHandle) override {}
  void windowFrame(WindowHandle, std::span<const std::uint32_t>, int, int) override {}
  std::optional<Point> cursorPos() override { return std::nullopt; }
  bool watchPointer(WindowHandle window, bool on) override {
    // Recorded before the answer is given, so a refused request shows up in the list as well.
    watches.emplace_back(window, on);
    return tells;
  }
  bool watchPointerAnywhere(WindowHandle window, bool on) override {
    anywhere.emplace_back(window, on);
    return tells;
  }
  bool tells = true;
  std::vector<std::pair<WindowHandle, bool>> watches;
  std::vector<std::pair<WindowHandle, bool>> anywhere;
};

TEST_F(NativeWindowsTest, AWatchTakenWithoutADisplayGoesOnWhenAHostComesAndAHostsWatchIsItsOwn) {
  PointerWatcher before;
  PointerWatcher withHost;
  desktop.setCursor({50, 50});
  ASSERT_TRUE(watchPointerOverWindow(before.window, true));
  ASSERT_TRUE(watchPointerAnywhere(before.window, true));
  const auto host = std::make_shared<WatchingHost>();
  setNativeWindowHost(host);
  // Takes the host out again on every way out of the test, including a failed ASSERT. Declared
  // after the two watchers, it is destroyed before them, so their windows are destroyed with no
  // host installed.
  struct Unset {
    ~Unset() { setNativeWindowHost(nullptr); }
  } unset;

  EXPECT_TRUE(watchPointerOverWindow(withHost.window, true));
  EXPECT_TRUE(watchPointerAnywhere(withHost.window, true));
  using Watches = std::vector<std::pair<WindowHandle, bool>>;
  // One entry each: the watches that the other window took earlier were not handed over to the
  // host when it came.
  EXPECT_EQ(host->watches, (Watches{{withHost.window, true}}));
  EXPECT_EQ(host->anywhere, (Watches{{withHost.window, true}}));
  desktop.setCursor({150, 150});
  queue.runUntilIdle();
  // This window holds both kinds of watch, and the move from 50,50 to 150,150 satisfies both, yet
  // a single notice arrives.
  EXPECT_EQ(before.seen.size(), 1u) << "the window watched before the host came is still told";
  EXPECT_TRUE(withHost.seen.empty()) << "the host tells the window it watches";

  // Turned off while the host is there, the watch taken before ends too.
  watchPointerOverWindow(before.window, false);
  watchPointerAnywhere(before.window, false);
  // The host is told of the end although it never heard of the beginning, so a host has to accept
  // an off for a window it does not watch.
  EXPECT_EQ(host->watches.back(), (std::pair<WindowHandle, bool>{before.window, false}));
  desktop.setCursor({160, 150});
  queue.runUntilIdle();
  EXPECT_EQ(before.seen.size(), 1u);

  // A host that cannot tell leaves the caller to poll; the layer does not stand in for it.
  host->tells = false;
  EXPECT_FALSE(watchPointerOverWindow(before.window, true));
  EXPECT_FALSE(watchPointerAnywhere(before.window, true));
  desktop.setCursor({170, 150});
  queue.runUntilIdle();
  EXPECT_EQ(before.seen.size(), 1u);
}

// The machine's own interfaces: every profile's adapter leads back to a readable interface row,
// loopback is never a profile, and an unknown adapter id leads nowhere.
TEST(NetworkStatusTest, MachineProfilesLeadToTheirInterfaces) {
  // A machine without connections gives an empty list; the loop then checks nothing and the two
  // unknown ids at the end are still tried.
  const auto profiles = connectionProfiles();
  for (const auto& profile : profiles) {
    SCOPED_TRACE(profile.name);
    EXPECT_NE(profile.name, "lo");
    // The ASSERTs guard the dereferences that follow them: adapter, then luid, then row, each
    // found by means of the one before.
    ASSERT_TRUE(profile.adapter);
    const auto luid = interfaceLuidFromGuid(profile.adapter->adapterId);
    ASSERT_TRUE(luid);
    const auto row = interfaceRow(*luid);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->operStatusUp, profile.level != NetworkConnectivityLevel::none);
  }
  // The first id is not a GUID at all; the second has the right form but is expected to belong to
  // no interface. Both must give an empty result.
  EXPECT_FALSE(interfaceLuidFromGuid("{not-an-adapter}"));
  EXPECT_FALSE(interfaceLuidFromGuid("{00000000-0000-0000-0000-00000000ffff}"));
}

}  // namespace
}  // namespace murmurquill::platform::winmsg
