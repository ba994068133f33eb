/*
 * Drives the tray against a simulated desktop, sending window messages and icon clicks and
 * checking the window, the recorded commands and the placement on disk. Time passes only when a
 * test advances the queue, and recovery saves reach the disk when the executor is run, so the
 * delays can be checked to the millisecond. The fixture owns one window and one record file; tests
 * that loop over cases rebuild the tray each time or reset what the previous case changed.
 */
#include "App/NativeShell/Tray/NativeShellTray.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "App/Runtime/NativeApplicationRecovery.h"
#include "Services/Foundation/Threading/SerialExecutorTestSupport.h"
#include "platform/fs/FsTestSupport.h"
#include "platform/winmsg/NativeWindowsTestControl.h"
#include "platform/winmsg/NotificationAreaHost.h"
#include "platform/winui/DispatcherQueueTestControl.h"
#include "platform/winui/Window.h"

namespace murmurquill {
namespace {

namespace fs = std::filesystem;
namespace wm = platform::winmsg;
using namespace std::chrono_literals;

constexpr std::string_view runA = "Local\\MurmurQuill.Runtime.0123456789abcdef0123456789abcdef";

// Writes down each command in the order it arrives; the two kinds of exit get different names so
// that a test can tell them apart.
struct RecordingCommands final : INativeShellCommands {
  std::vector<std::string> calls;
  void requestExit(bool sessionEnding) override { calls.push_back(sessionEnding ? "exit:session" : "exit:user"); }
  void openAbout() override { calls.push_back("about"); }
  void retrySessionRestore() override { calls.push_back("retry"); }
  void mainWindowHidden() override { calls.push_back("put away"); }
};

// A desktop whose notification area shows the icon, or has none to show it in.
struct ScriptedNotificationArea final : wm::NotificationAreaHost {
  bool shown = true;
  // Accepting every request lets the tray's constructor succeed whether or not the icon is shown.
  bool notifyIcon(wm::NotifyIconMessage, const wm::NotifyIconData&) override { return true; }
  // The close handler asks this to choose between hiding and minimising.
  bool iconShown(wm::WindowHandle, std::uint32_t) const override { return shown; }
  // Zero stands for a menu dismissed without a choice.
  std::uint32_t trackMenu(const std::vector<wm::MenuItemView>&, wm::Point, wm::WindowHandle) override { return 0; }
};

class NativeShellTrayTest : public ::testing::Test {
 protected:
  // The position (100, 50) and the size 1080 by 720 set here are the values the tests expect in
  // the record until something moves the window.
  NativeShellTrayTest()
      : controller(platform::winui::DispatcherQueueController::createOnCurrentThread(
            platform::winui::DispatcherQueueTime::manual)),
        queue(controller.dispatcherQueue()) {
    window = platform::winui::Window::create();
    hwnd = wm::windowHandleOf(*window);
    window->appWindow().move({100, 50});
    window->appWindow().resize({1080, 720});
  }
  ~NativeShellTrayTest() override {
    // The tray goes first, so that its hook is off the window before the window is closed.
    tray.reset();
    if (!window->isClosed()) window->close();
    queue.runUntilIdle();
  }

  // `restore` selects whether the new object takes up what an earlier run left in the record. The
  // executor is run before returning so that work queued by the creation is done.
  std::shared_ptr<NativeApplicationRecovery> makeRecovery(bool restore) {
    auto r = NativeApplicationRecovery::create(executor, record, std::string(runA), restore);
    executor.runUntilIdle();
    return r;
  }
  void makeTray(std::shared_ptr<NativeApplicationRecovery> r = nullptr) {
    // Without an argument the tray gets a fresh recovery that restores nothing, so only the start
    // options decide the first presentation.
    recovery = r ? r : makeRecovery(false);
    tray = std::make_unique<NativeShellTray>(hwnd, u"Murmur Quill", u"Show", u"Exit", u"About", commands, recovery);
  }
  // The placement the record holds on disk, after its saves ran.
  nlohmann::json savedPlacement() {
    executor.runUntilIdle();
    std::ifstream in(record);
    std::stringstream s;
    s << in.rdbuf();
    // Parsing is told not to throw: a missing or unreadable file gives a value that is not an
    // object, and the caller gets a null JSON value.
    auto j = nlohmann::json::parse(s.str(), nullptr, false);
    return j.is_object() && j.contains("rootWindow") ? j["rootWindow"] : nlohmann::json();
  }
  // A previous run that left this placement (and maybe the exit intent); this run restores it.
  std::shared_ptr<NativeApplicationRecovery> previousRunLeft(RootWindowPlacement placement, bool exitIntended) {
    auto previous = makeRecovery(false);
    previous->recordRootWindow(placement);
    if (exitIntended) previous->recordExitIntent();
    // The earlier run's saves must be on disk and its object gone before the next run reads the
    // record.
    executor.runUntilIdle();
    previous.reset();
    return makeRecovery(true);
  }

  platform::testing::TempFolder temp;
  fs::path record = temp / "state" / "main-recovery.json";
  // Members are initialised in the order of declaration, and `queue` is built from this
  // controller.
  platform::winui::DispatcherQueueController controller;
  platform::winui::DispatcherQueueTestControl queue;
  wm::NativeWindowsTestControl desktop;
  ManualSerialExecutor executor;
  std::shared_ptr<platform::winui::Window> window;
  wm::WindowHandle hwnd = 0;
  std::shared_ptr<RecordingCommands> commands = std::make_shared<RecordingCommands>();
  std::shared_ptr<NativeApplicationRecovery> recovery;
  std::unique_ptr<NativeShellTray> tray;
};

TEST_F(NativeShellTrayTest, AddsItsIconWithTheCappedTooltipAndRemovesItWithTheWindowBinding) {
  const std::u16string longName(200, u'M');
  // The null recovery also shows that a tray can be built and removed without a record.
  tray = std::make_unique<NativeShellTray>(hwnd, longName, u"Show", u"Exit", u"About", commands, nullptr);
  auto icons = desktop.trayIcons();
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0].tip.size(), 127u);
  EXPECT_EQ(icons[0].callbackMessage, trayCallbackMessage);
  EXPECT_EQ(icons[0].size, 976u);
  EXPECT_NE(icons[0].icon, 0u);
  EXPECT_EQ(wm::layeredAlpha(tray->menuOwner()), std::optional<std::uint8_t>(0));
  // Copied now, because the tray that reports it is gone when the handle is checked.
  const auto owner = tray->menuOwner();
  tray.reset();
  EXPECT_TRUE(desktop.trayIcons().empty());
  EXPECT_FALSE(wm::isWindow(owner));
  // Without the binding, closing the window really closes it.
  wm::sendMessage(hwnd, wm::wmClose, 0, 0);
  EXPECT_TRUE(window->isClosed());
}

TEST_F(NativeShellTrayTest, AFailingNotificationAreaUndoesTheEarlierSteps) {
  // Adding the icon is the constructor's last step, so this failure comes when the menu owner and
  // the window hook already exist.
  desktop.failNotificationArea(true);
  try {
    makeTray();
    FAIL() << "expected the tray to be refused";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Native Shell tray unavailable");
  }
  // With the hook still in place this message would only hide the window.
  wm::sendMessage(hwnd, wm::wmClose, 0, 0);
  EXPECT_TRUE(window->isClosed()) << "the subclass was left on the window";
}

TEST_F(NativeShellTrayTest, ClosingTheWindowHidesItAndSavesThePlacementWhileTheProcessGoesOn) {
  makeTray();
  tray->presentInitially(false);
  ASSERT_TRUE(window->appWindow().isVisible());
  wm::sendMessage(hwnd, wm::wmClose, 0, 0);
  EXPECT_FALSE(window->isClosed());
  EXPECT_FALSE(window->appWindow().isVisible());
  // `visible` is false because the close handler saves after hiding.
  EXPECT_EQ(savedPlacement(),
            (nlohmann::json{{"x", 100}, {"y", 50}, {"width", 1080}, {"height", 720}, {"visible", false}}));
}

// The close button puts the window away, to the tray or (with no tray to show the icon) to the
// taskbar, and either way tells the application, which trims the pages' memory once at rest.
TEST_F(NativeShellTrayTest, TheCloseButtonPutsTheWindowAwayWithOrWithoutATrayAndSaysSo) {
  struct Case {
    std::string_view name;
    bool iconShown;
  };
  for (const Case c : {Case{"to the tray", true}, Case{"no tray shows the icon: minimised", false}}) {
    SCOPED_TRACE(c.name);
    auto area = std::make_shared<ScriptedNotificationArea>();
    area->shown = c.iconShown;
    // Installed before the tray is made, so that the icon is added to this area.
    wm::setNotificationAreaHost(area);
    makeTray();
    tray->presentInitially(false);
    // Leaves only what the close itself reports.
    commands->calls.clear();
    wm::sendMessage(hwnd, wm::wmClose, 0, 0);
    EXPECT_FALSE(window->isClosed());
    // A minimised window still counts as visible, so the two outcomes differ both here and in the
    // next check.
    EXPECT_EQ(window->appWindow().isVisible(), !c.iconShown) << "hidden only where the icon brings it back";
    EXPECT_EQ(wm::isIconic(hwnd), !c.iconShown);
    EXPECT_EQ(commands->calls, std::vector<std::string>{"put away"});
    // The same window serves both cases: this shows it again after hiding, or restores it after
    // minimising.
    tray->showAndActivate();
    tray.reset();
    wm::setNotificationAreaHost(nullptr);
  }
}

TEST_F(NativeShellTrayTest, ScheduledCloseClosesAfterTwoSecondsOrAtOnceOnAnEarlierClose) {
  struct Case {
    std::string_view name;
    bool closeInBetween;
    bool timersFail;
  };
  for (const Case c : {Case{"delayed close", false, false}, Case{"a close in between", true, false},
                       Case{"no timer: the close is posted", false, true}}) {
    SCOPED_TRACE(c.name);
    makeTray();
    tray->presentInitially(false);
    // Timers fail only while `scheduleClose` runs, which forces its fallback of posting the close.
    desktop.failTimers(c.timersFail);
    tray->scheduleClose();
    desktop.failTimers(false);
    if (c.timersFail) {
      // The posted close takes effect when the queue runs.
      queue.runUntilIdle();
      EXPECT_TRUE(window->isClosed());
    } else if (c.closeInBetween) {
      queue.advanceBy(500ms);
      ASSERT_FALSE(window->isClosed());
      // `closing` is already set, so a close sent 500 ms into the wait goes straight through.
      wm::sendMessage(hwnd, wm::wmClose, 0, 0);
      EXPECT_TRUE(window->isClosed());
    } else {
      queue.advanceBy(1999ms);
      EXPECT_FALSE(window->isClosed());
      // 1999 ms plus 1 ms reaches the 2000 ms limit exactly. The timer then posts a close message,
      // which the next line lets through.
      queue.advanceBy(1ms);
      queue.runUntilIdle();
      EXPECT_TRUE(window->isClosed());
    }
    tray.reset();
    // The case has closed its window, so the next one needs a new window and handle.
    window = platform::winui::Window::create();
    hwnd = wm::windowHandleOf(*window);
  }
}

TEST_F(NativeShellTrayTest, PrepareCloseCancelsTheDelayedClose) {
  makeTray();
  tray->presentInitially(false);
  tray->scheduleClose();
  tray->prepareClose();
  // Well past the 2000 ms delay, so a timer left running would have closed the window by now.
  queue.advanceBy(5s);
  EXPECT_FALSE(window->isClosed());
  EXPECT_FALSE(desktop.isTimerArmed(hwnd, delayedCloseTimerId));
}

TEST_F(NativeShellTrayTest, TaskbarRestartBringsTheIconBack) {
  makeTray();
  desktop.restartNotificationArea();
  auto icons = desktop.trayIcons();
  // Exactly one: the icon is back and was not added twice.
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0].window, hwnd);
  EXPECT_EQ(icons[0].tip, u"Murmur Quill");
}

TEST_F(NativeShellTrayTest, MovesSaveThePlacementOnceTheWindowHasBeenStillFor250Ms) {
  makeTray();
  tray->presentInitially(false);
  wm::setWindowPos(hwnd, 10, 20, 1200, 800, wm::swpNoZOrder);
  queue.advanceBy(200ms);
  // The first move would have saved at 250 ms; this one, at 200 ms, restarts the wait, so the save
  // is due at 450 ms.
  wm::setWindowPos(hwnd, 30, 40, 1200, 800, wm::swpNoZOrder);
  queue.advanceBy(200ms);
  // At 400 ms the record still holds the 100 written by the first presentation.
  EXPECT_EQ(savedPlacement().value("x", -1), 100) << "saved before the window was still";
  // Reaches 450 ms, when only the second position is saved.
  queue.advanceBy(50ms);
  EXPECT_EQ(savedPlacement(),
            (nlohmann::json{{"x", 30}, {"y", 40}, {"width", 1200}, {"height", 800}, {"visible", true}}));
  EXPECT_FALSE(desktop.isTimerArmed(hwnd, placementTimerId));
}

TEST_F(NativeShellTrayTest, AMinimisedWindowSavesItsRestoredRectangle) {
  makeTray();
  tray->presentInitially(false);
  desktop.minimize(hwnd);
  tray->savePlacement();
  // The width comes from the restored rectangle, not from the minimised window.
  EXPECT_EQ(savedPlacement().value("width", 0), 1080);
  tray->showAndActivate();
  EXPECT_FALSE(wm::isIconic(hwnd));
  EXPECT_EQ(wm::getForegroundWindow(), hwnd);
}

// Each case sets up a start option, perhaps an early show request and perhaps an earlier run's
// record, then checks where the window lands and whether it is visible.
TEST_F(NativeShellTrayTest, FirstPresentationFollowsStartHiddenShowRequestsAndASavedPlacement) {
  struct Case {
    std::string_view name;
    bool startHidden;
    bool showRequestFirst;
    std::optional<RootWindowPlacement> saved;
    bool previousExit;
    bool visible;
    wm::Point position;
  };
  // The last value is the saved visibility. This rectangle runs from (200, 150) to (1300, 900),
  // while the two below begin at (5000, 5000), where the simulated desktop has no monitor.
  const RootWindowPlacement onScreen{200, 150, 1100, 750, false};
  const RootWindowPlacement offScreen{5000, 5000, 1100, 750, true};
  const RootWindowPlacement offScreenHidden{5000, 5000, 1100, 750, false};
  const Case cases[] = {
      {"normal start shows", false, false, std::nullopt, false, true, {100, 50}},
      {"start at login stays hidden", true, false, std::nullopt, false, false, {100, 50}},
      {"a show request before the presentation wins over hidden", true, true, std::nullopt, false, true, {100, 50}},
      {"saved hidden placement wins over a normal start", false, false, onScreen, false, false, {200, 150}},
      {"a show request wins over the saved visibility", false, true, onScreen, false, true, {200, 150}},
      {"after the user's exit the window is shown", true, false, onScreen, true, true, {200, 150}},
      {"vanished monitor: system's position, saved visibility", false, false, offScreen, false, true, {100, 50}},
      {"vanished monitor: system's position, saved hidden", false, false, offScreenHidden, false, false, {100, 50}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The record of the previous case would otherwise be read as this one's earlier run.
    fs::remove(record);
    window->appWindow().move({100, 50});
    window->appWindow().hide();
    auto r = c.saved ? previousRunLeft(*c.saved, c.previousExit) : makeRecovery(false);
    makeTray(r);
    if (c.showRequestFirst) tray->showAndActivate();
    EXPECT_FALSE(window->appWindow().isVisible()) << "a request before the presentation shows nothing yet";
    tray->presentInitially(c.startHidden);
    EXPECT_EQ(window->appWindow().isVisible(), c.visible);
    EXPECT_EQ(window->appWindow().position().x, c.position.x);
    EXPECT_EQ(window->appWindow().position().y, c.position.y);
    // The fallback is the opposite of the expected value, so a record without the field fails the
    // check.
    EXPECT_EQ(savedPlacement().value("visible", !c.visible), c.visible);
    // Asks for the opposite start option, so a second presentation that took effect would be
    // noticed.
    tray->presentInitially(!c.startHidden);
    EXPECT_EQ(window->appWindow().isVisible(), c.visible) << "only the first presentation counts";
    tray.reset();
  }
}

TEST_F(NativeShellTrayTest, TrayClicksAndMenuChoicesReachTheCommands) {
  struct Case {
    std::string_view name;
    std::uint32_t mouse;
    std::uint32_t choice;
    std::vector<std::string> calls;
    bool shown;
  };
  const Case cases[] = {
      {"left click shows", wm::wmLButtonUp, 0, {}, true},
      {"double click shows", wm::wmLButtonDblClk, 0, {}, true},
      {"dismissed menu changes nothing", wm::wmRButtonUp, 0, {}, false},
      {"menu show", wm::wmRButtonUp, trayCommandShow, {}, true},
      {"menu exit", wm::wmContextMenu, trayCommandExit, {"exit:user"}, false},
      {"menu about", wm::wmRButtonUp, trayCommandAbout, {"about"}, false},
      {"mouse move does nothing", wm::wmMouseMove, trayCommandExit, {}, false},
  };
  makeTray();
  // The first presentation must have happened, since before it a show request is only remembered.
  tray->presentInitially(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window->appWindow().hide();
    commands->calls.clear();
    // Chosen beforehand because the menu opens and returns within the click call below.
    desktop.chooseNextMenuCommand(c.choice);
    ASSERT_TRUE(desktop.clickTrayIcon(hwnd, trayIconId, c.mouse));
    EXPECT_EQ(commands->calls, c.calls);
    EXPECT_EQ(window->appWindow().isVisible(), c.shown);
    EXPECT_EQ(desktop.openMenus(), 0u) << "the menu was not destroyed";
    // The mouse move opens no menu and leaves its choice unused; clearing it keeps it from any
    // later menu.
    desktop.chooseNextMenuCommand(0);
  }
  // This is the menu of the About case, the last to open one. Its five rows are three commands
  // with separators at positions 1 and 3.
  const auto menu = desktop.lastTrackedMenu();
  ASSERT_EQ(menu.size(), 5u);
  EXPECT_EQ(menu[0].text, u"Show");
  EXPECT_EQ(menu[2].text, u"About");
  EXPECT_EQ(menu[4].text, u"Exit");
  EXPECT_EQ(menu[4].commandId, trayCommandExit);
  EXPECT_EQ(desktop.lastMenuOwner(), tray->menuOwner());
}

TEST_F(NativeShellTrayTest, ExitItemWithTheCommandSinkGoneDoesNothing) {
  makeTray();
  // Drops the last strong reference, as the tray holds the sink only weakly.
  commands.reset();
  desktop.chooseNextMenuCommand(trayCommandExit);
  EXPECT_TRUE(desktop.clickTrayIcon(hwnd, trayIconId, wm::wmRButtonUp));
  EXPECT_FALSE(window->isClosed());
}

// `result` is what the sender of the message gets back: 1 agrees to the session end, and the other
// cases return 0.
TEST_F(NativeShellTrayTest, SystemMessagesReachTheCommands) {
  struct Case {
    std::string_view name;
    std::uint32_t message;
    std::uint64_t wParam;
    bool closingFirst;
    std::vector<std::string> calls;
    std::intptr_t result;
  };
  const Case cases[] = {
      {"resume automatic retries the restore", wm::wmPowerBroadcast, wm::pbtApmResumeAutomatic, false, {"retry"}, 0},
      {"resume suspend retries the restore", wm::wmPowerBroadcast, wm::pbtApmResumeSuspend, false, {"retry"}, 0},
      {"other power events do not", wm::wmPowerBroadcast, 4, false, {}, 0},
      {"no retry while closing", wm::wmPowerBroadcast, wm::pbtApmResumeAutomatic, true, {}, 0},
      {"query end session agrees", wm::wmQueryEndSession, 0, false, {}, 1},
      {"ending session exits without update", wm::wmEndSession, 1, false, {"exit:session"}, 0},
      {"cancelled session end does nothing", wm::wmEndSession, 0, false, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new tray for each case, because `prepareClose` cannot be undone on an old one.
    makeTray();
    commands->calls.clear();
    if (c.closingFirst) tray->prepareClose();
    EXPECT_EQ(wm::sendMessage(hwnd, c.message, c.wParam, 0), c.result);
    EXPECT_EQ(commands->calls, c.calls);
    tray.reset();
  }
}

// The base size is 1080 by 720 at 96 dpi, so 120 dpi gives 1350 by 900 and 192 dpi gives 2160 by
// 1440.
TEST_F(NativeShellTrayTest, MinimumTrackSizeFollowsTheWindowDpi) {
  makeTray();
  for (std::uint32_t dpi : {96u, 120u, 144u, 192u}) {
    SCOPED_TRACE(dpi);
    desktop.setDpi(hwnd, dpi);
    wm::MinMaxInfo info{};
    wm::sendMessage(hwnd, wm::wmGetMinMaxInfo, 0, reinterpret_cast<std::int64_t>(&info));
    EXPECT_EQ(info.minTrackSize.x, static_cast<std::int32_t>(1080 * dpi / 96));
    EXPECT_EQ(info.minTrackSize.y, static_cast<std::int32_t>(720 * dpi / 96));
  }
}

TEST_F(NativeShellTrayTest, WindowIconsNeedTheProductIconResource) {
  setWindowIcons(hwnd);
  EXPECT_TRUE(desktop.windowIcon(hwnd, wm::iconSmall).has_value());
  EXPECT_TRUE(desktop.windowIcon(hwnd, wm::iconBig).has_value());
  desktop.setIconResourceAvailable(false);
  // The inner handler checks the message and throws again, so that the outer check still sees the
  // exception's type.
  EXPECT_THROW(
      {
        try {
          setWindowIcons(hwnd);
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "Murmur Quill icon resource unavailable");
          throw;
        }
      },
      std::runtime_error);
}

}  // namespace
}  // namespace murmurquill
