// The widget's host window among the other windows of the desktop: back above a window that came
// to cover it when the page's state shows it, and the clipboard receipt owned by it.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "App/NativeHost/DesktopWidget/DesktopWidgetHost.h"
#include "App/NativeHost/DesktopWidget/DesktopWidgetSession.h"
#include "App/NativeHost/DesktopWidget/ScriptedWidgetPage.h"
#include "App/NativeHost/DesktopWidget/ViewSessionRegistry.h"
#include "App/NativeHost/DesktopWidget/WidgetReceiptContent.h"
#include "platform/core/Clock.h"
#include "platform/core/Thread.h"
#include "platform/webview/WebViewTestControl.h"
#include "platform/winmsg/NativeWindowsTestControl.h"
#include "platform/winmsg/Window.h"
#include "platform/winui/DispatcherQueue.h"
#include "platform/winui/DispatcherQueueTestControl.h"

namespace murmurquill {
namespace {

using nlohmann::json;
namespace webview = platform::webview;
namespace winmsg = platform::winmsg;

class StackingSink final : public IHostEventSink {
 public:
  void onHostEvent(const std::string&, std::uint64_t, const std::string&, const json&) override {}
  void onApplicationRequest(const std::string&, const json&) override {}
};

// The snapshot reports a hidden widget, so the visible state these tests look at arrives only
// through showState.
class StackingSession final : public IViewSession, public IDesktopWidgetWindowSession {
 public:
  void snapshot(json& out) override { out = json{{"isVisible", false}}; }
  void activate() override {}
  void close() override {}
  json invoke(const std::string&, const json&) override { return json::object(); }
  void placeWidgetCanvas(const DipRect&, float, float, bool) override {}
  void moveCapsule(const DipRect&) override {}
  void continueDrag() override {}
  void releaseDrag() override {}
};

// Content that keeps the window it stands on and never reports a presentation.
class StackingReceiptContent final : public IDesktopWidgetReceiptContent {
 public:
  ReceiptPixelSize attach(winmsg::WindowHandle window, const std::u16string&, std::uint32_t,
                          std::function<void(bool)>) override {
    // The window is kept so that a test can ask for its owner and its place in the stack. The
    // callback is dropped and the size is fixed, so nothing here depends on real drawing.
    windows.push_back(window);
    return {120, 40};
  }
  void detach() override { ++detaches; }
  std::vector<winmsg::WindowHandle> windows;
  int detaches = 0;
};

class WidgetWindowStackingTest : public ::testing::Test {
 protected:
  WidgetWindowStackingTest()
      : controller(platform::winui::DispatcherQueueController::createOnCurrentThread(
            platform::winui::DispatcherQueueTime::manual)),
        queue(controller.dispatcherQueue()) {
    winmsg::registerWindowClass(
        u"MurmurQuill.StackingTest",
        [](winmsg::MessageOnlyWindow& w, const winmsg::Message& m) { return winmsg::defaultWindowProcedure(w, m); });
    // The user's editor, a window of another program.
    editor = winmsg::createWindow(u"MurmurQuill.StackingTest", u"editor", 0, winmsg::wsPopup, {0, 0, 800, 600});
    // The editor gets a process id other than this one, so the host deals with it as a window of
    // another program, also when it holds the foreground.
    desktop.setWindowProcess(editor, platform::currentProcessId() + 1);
    host->start();
    queue.runUntilIdle();
  }
  ~WidgetWindowStackingTest() override {
    // Closing the host only queues part of its work, so the queue is run once more while the
    // desktop, the runtime and the receipt still exist.
    host->close();
    queue.runUntilIdle();
    winmsg::destroyWindow(editor);
  }

  // Sends a request as the page would and runs the queue until nothing is left. An unanswered
  // request gives null, on which the `at` calls in openAndDraw throw, so a missing answer fails
  // the test there.
  json roundTrip(const std::string& method, const json& params) {
    const std::string id = pages.back()->request(method, params);
    queue.runUntilIdle();
    return pages.back()->response(id).value_or(json());
  }
  // The page opens its view and draws its capsule (which places the window in the topmost band).
  void openAndDraw() {
    // The id is kept because showState has to address its event to this view session.
    session = roundTrip("view.open", {{"viewKind", "desktopWidget"}}).at("result").at("viewSessionId");
    roundTrip("view.activate", {{"viewSessionId", session}});
    roundTrip("widget.resize", {{"capsuleBounds", {{"width", 200}, {"height", 48}, {"cornerRadius", 24}}},
                                {"capsuleBottomInset", 10},
                                {"surfaceRevision", 0}});
  }
  // The session's state shows the widget.
  void showState() {
    host->postHostEvent({{"kind", "event"},
                         {"viewSessionId", session},
                         {"generation", 1},
                         {"event", "desktopWidget.stateChanged"},
                         {"payload", {{"isVisible", true}}}});
    queue.runUntilIdle();
  }
  // The order runs from the top down, so a smaller index is a higher window. A window missing from
  // the list gives false, so a destroyed one never counts as being above another.
  bool above(winmsg::WindowHandle upper, winmsg::WindowHandle lower) const {
    const auto order = desktop.zOrder();
    const auto u = std::find(order.begin(), order.end(), upper);
    const auto l = std::find(order.begin(), order.end(), lower);
    return u != order.end() && l != order.end() && u < l;
  }

  // Members are built in this order and destroyed in reverse. The queue, the desktop and the clock
  // come first, and the host follows the runtime, registry, sink and receipt that it is built on.
  platform::winui::DispatcherQueueController controller;
  platform::winui::DispatcherQueueTestControl queue;
  winmsg::NativeWindowsTestControl desktop;
  platform::ManualClock clock;
  platform::ScopedClockOverride clockScope{clock};
  std::vector<std::shared_ptr<ScriptedWidgetPage>> pages;
  webview::ScopedWebViewRuntime runtime{[this](const std::u16string&) -> std::shared_ptr<webview::IWebViewPage> {
    pages.push_back(std::make_shared<ScriptedWidgetPage>());
    return pages.back();
  }};
  ViewSessionRegistry registry{[] { return true; }, [](const std::string&, std::uint64_t,
                                                       const json&) { return std::make_shared<StackingSession>(); }};
  StackingSink sink;
  StackingReceiptContent receipt;
  std::shared_ptr<DesktopWidgetHost> host =
      std::make_shared<DesktopWidgetHost>(registry, sink, receipt, u"/widget-assets", u"/profile/widget");
  winmsg::WindowHandle editor = 0;
  std::string session;
};

TEST_F(WidgetWindowStackingTest, AStateShowingTheWidgetPutsItBackAboveTheEditorThatCoveredIt) {
  const winmsg::WindowHandle widget = host->window();
  ASSERT_NE(widget, 0u);
  openAndDraw();
  desktop.liftAboveEveryWindow(editor);
  // Without this the checks below could pass although the host never moved its window.
  ASSERT_TRUE(above(editor, widget));

  showState();
  // Visible, above the editor and still topmost are checked separately, because a window can have
  // any one of these without the others.
  EXPECT_TRUE(winmsg::isWindowVisible(widget));
  EXPECT_TRUE(above(widget, editor));
  EXPECT_NE(winmsg::getWindowExStyle(widget) & winmsg::wsExTopmost, 0u);
  EXPECT_EQ(winmsg::getForegroundWindow(), editor) << "the user's application keeps the focus";
}

TEST_F(WidgetWindowStackingTest, TheReceiptIsOwnedByTheHostWindowAboveItAndClosesWithIt) {
  openAndDraw();
  showState();
  // The editor takes the foreground again before the receipt is asked for, so the receipt has to
  // appear above the widget while another program is active.
  winmsg::setForegroundWindow(editor);
  pages.back()->request("widget.clipboardReceipt", {{"receipt", {{"x", 500}, {"y", 500}, {"title", "Copied"}}}});
  queue.runUntilIdle();
  // Exactly one window may have been attached; the assertion also guards the index below.
  ASSERT_EQ(receipt.windows.size(), 1u);
  const winmsg::WindowHandle popup = receipt.windows[0];
  EXPECT_EQ(winmsg::getWindow(popup, winmsg::gwOwner), host->window());
  EXPECT_TRUE(above(popup, host->window()));
  EXPECT_TRUE(above(host->window(), editor));

  // Closing the host has to take the receipt's window with it and detach the content once. The
  // fixture's destructor closes the host again, so a second close must do no harm.
  host->close();
  EXPECT_FALSE(winmsg::isWindow(popup));
  EXPECT_EQ(receipt.detaches, 1);
}

}  // namespace
}  // namespace murmurquill
