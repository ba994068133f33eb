#include "App/NativeHost/DesktopWidget/DesktopWidgetReceiptWindow.h"

#include "App/NativeHost/DesktopWidget/DesktopWidgetSurface.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/winmsg/Monitors.h"
#include "platform/winmsg/NativeWindowsTestControl.h"
#include "platform/winmsg/Window.h"
#include "platform/winui/DispatcherQueue.h"
#include "platform/winui/DispatcherQueueTestControl.h"

namespace murmurquill {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace winmsg = platform::winmsg;
using winmsg::Rect;

// Content of a fixed size that keeps the page's answer until the test presents or detaches it.
class ScriptedContent final : public IDesktopWidgetReceiptContent {
 public:
  ReceiptPixelSize attach(winmsg::WindowHandle window, const std::u16string& text, std::uint32_t dpi,
                          std::function<void(bool)> presented) override {
    if (failAttach) throw std::runtime_error("0x80004005");
    attached.push_back({window, text, dpi});
    pending = std::move(presented);
    return size;
  }
  void detach() override {
    ++detaches;
    if (auto answer = std::exchange(pending, nullptr)) answer(false);
  }
  struct Attach {
    winmsg::WindowHandle window;
    std::u16string text;
    std::uint32_t dpi;
  };
  std::vector<Attach> attached;
  std::function<void(bool)> pending;
  ReceiptPixelSize size{120, 40};
  int detaches = 0;
  bool failAttach = false;
};

class DesktopWidgetReceiptWindowTest : public ::testing::Test {
 protected:
  DesktopWidgetReceiptWindowTest()
      : controller(platform::winui::DispatcherQueueController::createOnCurrentThread(
            platform::winui::DispatcherQueueTime::manual)),
        queue(controller.dispatcherQueue()) {
    winmsg::registerWindowClass(
        u"MurmurQuill.ReceiptHostTest",
        [](winmsg::MessageOnlyWindow& w, const winmsg::Message& m) { return winmsg::defaultWindowProcedure(w, m); });
    host = winmsg::createWindow(u"MurmurQuill.ReceiptHostTest", u"widget", 0, winmsg::wsPopup, {0, 0, 32, 32});
    receipts.emplace(host, content, [this](std::uint32_t vk) { return pressed.count(vk) != 0; });
  }
  ~DesktopWidgetReceiptWindowTest() override {
    receipts.reset();
    winmsg::destroyWindow(host);
  }

  std::function<void(bool)> recorder() {
    return [this](bool shown) { answers.push_back(shown); };
  }
  static json receiptAt(double x, double y, const std::string& title = "Copied from your phone") {
    return json{{"receipt", {{"x", x}, {"y", y}, {"title", title}}}};
  }

  platform::winui::DispatcherQueueController controller;
  platform::winui::DispatcherQueueTestControl queue;
  winmsg::NativeWindowsTestControl desktop;
  winmsg::MonitorsTestControl monitors;
  ScriptedContent content;
  winmsg::WindowHandle host = 0;
  std::optional<DesktopWidgetReceiptWindow> receipts;
  std::set<std::uint32_t> pressed;
  std::vector<bool> answers;
};

TEST_F(DesktopWidgetReceiptWindowTest, TheReceiptGoesBelowAPointWithoutRoomAboveAndClosesAtAnyButton) {
  receipts->request(receiptAt(500.9, 30), true, recorder());
  const winmsg::WindowHandle window = receipts->window();
  ASSERT_NE(window, 0u);
  EXPECT_EQ(winmsg::getWindowRect(window), (Rect{440, 42, 560, 82}));
  EXPECT_TRUE(winmsg::isWindowVisible(window));
  EXPECT_EQ(winmsg::getForegroundWindow(), 0u) << "the receipt never activates";
  EXPECT_EQ(winmsg::getWindowExStyle(window) & (winmsg::wsExTransparent | winmsg::wsExLayered | winmsg::wsExTopmost),
            winmsg::wsExTransparent | winmsg::wsExLayered | winmsg::wsExTopmost);
  EXPECT_EQ(winmsg::layeredAlpha(window), 255);
  EXPECT_EQ(winmsg::sendMessage(window, 0x0084, 0, 0), -1) << "the mouse passes through";
  EXPECT_EQ(winmsg::sendMessage(window, 0x0021, 0, 0), 3);
  ASSERT_EQ(content.attached.size(), 1u);
  EXPECT_EQ(content.attached[0].text, u"Copied from your phone");
  EXPECT_TRUE(answers.empty()) << "the content answers once it was presented";
  content.pending(true);
  content.pending = nullptr;
  EXPECT_EQ(answers, std::vector<bool>{true});

  for (std::uint32_t button : {1u, 2u, 4u}) {
    receipts->request(receiptAt(500, 500), true, recorder());
    ASSERT_NE(receipts->window(), 0u);
    EXPECT_EQ(winmsg::getWindowRect(receipts->window()), (Rect{440, 448, 560, 488}));
    queue.advanceBy(16ms);
    EXPECT_NE(receipts->window(), 0u) << "no button is down yet";
    pressed = {button};
    queue.advanceBy(16ms);
    EXPECT_EQ(receipts->window(), 0u) << "button " << button;
    pressed.clear();
  }
  EXPECT_FALSE(winmsg::isWindow(window));
  EXPECT_EQ(answers, (std::vector<bool>{true, false, false, false})) << "closed before presentation: false";
}

// The page may name any number: a point at the ends of the range is placed from the work area's
// edge it lies beyond, with no sum overflowing on the way (the sanitizers check).
TEST_F(DesktopWidgetReceiptWindowTest, APointFarOffEveryScreenIsPlacedFromTheWorkAreasEdge) {
  receipts->request(receiptAt(-2e300, 1e300), true, recorder());
  ASSERT_NE(receipts->window(), 0u);
  EXPECT_EQ(winmsg::getWindowRect(receipts->window())->left, 8) << "the margin from the left edge";
  receipts->request(receiptAt(2e300, -1e300), true, recorder());
  ASSERT_NE(receipts->window(), 0u);
  const auto work = winmsg::getMonitorInfo(winmsg::monitorFromPoint({0, 0}, winmsg::MonitorFallback::primary))->work;
  EXPECT_EQ(winmsg::getWindowRect(receipts->window())->right, work.right - 8) << "the margin from the right edge";
}

TEST_F(DesktopWidgetReceiptWindowTest, TheReceiptIsOwnedByTheHostSitsAboveItAndGoesWithIt) {
  // The widget is in the topmost band and a window of another program is in front of the user.
  ASSERT_TRUE(winmsg::setWindowPos(host, winmsg::hwndTopmost, 0, 0, 0, 0,
                                   winmsg::swpNoMove | winmsg::swpNoSize | winmsg::swpNoActivate));
  const winmsg::WindowHandle editor =
      winmsg::createWindow(u"MurmurQuill.ReceiptHostTest", u"editor", 0, winmsg::wsPopup, {0, 0, 800, 600});
  winmsg::setForegroundWindow(editor);

  receipts->request(receiptAt(500, 500), true, recorder());
  const winmsg::WindowHandle window = receipts->window();
  ASSERT_NE(window, 0u);
  EXPECT_EQ(winmsg::getWindow(window, winmsg::gwOwner), host);
  EXPECT_EQ(winmsg::getWindow(window, winmsg::gwHwndNext), host) << "directly above the widget";
  EXPECT_EQ(winmsg::getForegroundWindow(), editor);

  // Raising the widget with its owned windows keeps the receipt on top of it.
  ASSERT_TRUE(winmsg::setWindowPos(host, winmsg::hwndTopmost, 0, 0, 0, 0,
                                   winmsg::swpNoMove | winmsg::swpNoSize | winmsg::swpNoActivate));
  EXPECT_EQ(winmsg::getWindow(host, winmsg::gwHwndPrev), window);

  ASSERT_TRUE(winmsg::destroyWindow(host));
  EXPECT_FALSE(winmsg::isWindow(window)) << "the receipt goes with the host window";
  receipts->close();
  EXPECT_EQ(receipts->window(), 0u);
  EXPECT_EQ(content.detaches, 1);
  EXPECT_EQ(answers, std::vector<bool>{false}) << "never presented";

  receipts->request(receiptAt(500, 500), true, recorder());
  EXPECT_EQ(receipts->window(), 0u) << "no receipt without its owner";
  EXPECT_EQ(answers, (std::vector<bool>{false, false}));
  winmsg::destroyWindow(editor);
}

TEST_F(DesktopWidgetReceiptWindowTest, TheDismissalPollStillRunsBesideTheWidgetSurface) {
  ViewSessionRegistry registry(
      [] { return true; },
      [](const std::string&, std::uint64_t, const json&) -> std::shared_ptr<IViewSession> { return nullptr; });
  DesktopWidgetSurface surface(host, registry, {});
  receipts->request(receiptAt(500, 500), true, recorder());
  ASSERT_NE(receipts->window(), 0u);
  pressed = {1};
  queue.advanceBy(16ms);
  EXPECT_EQ(receipts->window(), 0u) << "the surface leaves the host's other timers alone";
}

TEST_F(DesktopWidgetReceiptWindowTest, NullOrNoCapsuleAnswersFalseAndClosesTheOpenReceipt) {
  receipts->request(receiptAt(10, 500), true, recorder());
  EXPECT_EQ(winmsg::getWindowRect(receipts->window())->left, 8) << "the left margin of the work area";
  receipts->request(json{{"receipt", nullptr}}, true, recorder());
  EXPECT_EQ(receipts->window(), 0u);
  EXPECT_EQ(content.detaches, 1);
  EXPECT_EQ(answers, (std::vector<bool>{false, false}));

  receipts->request(receiptAt(500, 500), false, recorder());
  EXPECT_EQ(receipts->window(), 0u);
  EXPECT_EQ(answers.size(), 3u);
  EXPECT_TRUE(content.attached.size() == 1u) << "nothing is shown without a capsule";
}

TEST_F(DesktopWidgetReceiptWindowTest, MalformedRequestsFailBeforeAnyWindowAndFailuresAfterCloseIt) {
  try {
    receipts->request(receiptAt(1, 1, "\xC3\x28"), true, recorder());
    ADD_FAILURE() << "a title that is not UTF-8 was shown";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "Invalid UTF-8 WebView message");
  }
  EXPECT_THROW(receipts->request(json::object(), true, recorder()), json::out_of_range);
  EXPECT_THROW(receipts->request(json{{"receipt", {{"x", 1}, {"y", 1}, {"title", 5}}}}, true, recorder()),
               json::type_error);
  EXPECT_EQ(receipts->window(), 0u);
  EXPECT_TRUE(answers.empty());

  content.failAttach = true;
  EXPECT_THROW(receipts->request(receiptAt(500, 500), true, recorder()), std::runtime_error);
  EXPECT_EQ(receipts->window(), 0u) << "the window made for it is gone";

  content.failAttach = false;
  monitors.setMonitors({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, u"\\\\.\\DISPLAY1", 96, true}});
  receipts->request(receiptAt(500, 500), true, recorder());
  EXPECT_EQ(answers, std::vector<bool>{false}) << "a monitor that cannot be read answers false";
  EXPECT_EQ(receipts->window(), 0u);
}

}  // namespace
}  // namespace murmurquill
