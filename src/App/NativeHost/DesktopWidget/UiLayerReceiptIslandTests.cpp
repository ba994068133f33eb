#include "App/NativeHost/DesktopWidget/UiLayerReceiptIsland.h"

#include <gtest/gtest.h>

#include <any>
#include <map>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "App/NativeHost/DesktopWidget/DesktopWidgetReceiptWindow.h"
#include "Services/Preferences/LocalPreferences.h"
#include "Views/Shared/Controls/WinUI/ResourceDictionaries.h"
#include "platform/winmsg/Monitors.h"
#include "platform/winmsg/NativeWindowHost.h"
#include "platform/winmsg/NativeWindowsTestControl.h"
#include "platform/winmsg/Window.h"
#include "platform/winui/WindowHost.h"
#include "platform/winui/WinuiTestSupport.h"
#include "platform/core/ToolkitLeakSuppressions.h"

MQ_SUPPRESS_TOOLKIT_LEAKS("")

namespace murmurquill {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace winmsg = platform::winmsg;

// A map the test can fill; a key not in it reads as not set. Observers are never told of changes,
// so a value has to be there before the receipt reads it.
class AppearancePreferences final : public ILocalPreferencesSource {
 public:
  LocalPreferencesStatus status() const override { return {LocalPreferencesState::ready, 1}; }
  std::optional<std::any> value(const std::string& key) const override {
    const auto it = values.find(key);
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
  ObserverConnection addObserver(std::unordered_set<std::string>, std::weak_ptr<ILocalPreferencesObserver>) override {
    return {};
  }
  std::map<std::string, std::any> values;
};

// The receipt window with the real content drawn by the UI layer, on manual time.
class UiLayerReceiptTest : public ::testing::Test {
 protected:
  // The shared resources are installed and the window class registered before anything that uses
  // them: the content draws with the former, and `createWindow` names the latter.
  UiLayerReceiptTest() {
    winUI::installSharedResources(ui.app());
    winmsg::registerWindowClass(
        u"MurmurQuill.DrawnReceiptHost",
        [](winmsg::MessageOnlyWindow& w, const winmsg::Message& m) { return winmsg::defaultWindowProcedure(w, m); });
    host = winmsg::createWindow(u"MurmurQuill.DrawnReceiptHost", u"widget", 0, winmsg::wsPopup, {0, 0, 32, 32});
    content = makeWidgetReceiptContent({preferences, [this] { return frames->makeIsland(); }, *frames});
    // The predicate reads `pressed` at each call, so a test can press something while the receipt
    // is open.
    receipts.emplace(host, *content, [this](std::uint32_t vk) { return pressed.count(vk) != 0; });
  }
  // The receipt window goes first, since it was given references to the content and the host
  // window.
  ~UiLayerReceiptTest() override {
    receipts.reset();
    content.reset();
    winmsg::destroyWindow(host);
  }
  // Only starts the receipt. Its answer arrives in `answers`, either when a later frame has drawn
  // it or when it is closed before that.
  void request(double x, double y) {
    receipts->request(json{{"receipt", {{"x", x}, {"y", y}, {"title", "Copied from your phone"}}}}, true,
                      [this](bool shown) { answers.push_back(shown); });
  }
  // Opaque pixels of the last drawing.
  std::size_t drawnPixels() const {
    std::size_t count = 0;
    // Counts each pixel whose alpha is not zero, so partly transparent ones count as well:
    // 0x01000000 counts, 0x00000000 does not.
    for (const std::uint32_t pixel : frames->lastFrame().pixels) count += (pixel >> 24) != 0 ? 1 : 0;
    return count;
  }

  // Member order matters: the UI thread and the window controls come first and are destroyed last,
  // after the content and windows that use them.
  platform::winui::testing::UiThread ui;
  winmsg::NativeWindowsTestControl desktop;
  winmsg::MonitorsTestControl monitors;
  AppearancePreferences preferences;
  // Held by `shared_ptr`, as `makeIsland` needs, and declared before `content`, which refers to
  // it.
  std::shared_ptr<UiLayerReceiptFrames> frames = std::make_shared<UiLayerReceiptFrames>();
  std::unique_ptr<IDesktopWidgetReceiptContent> content;
  winmsg::WindowHandle host = 0;
  std::optional<DesktopWidgetReceiptWindow> receipts;
  std::set<std::uint32_t> pressed;
  std::vector<bool> answers;
};

TEST_F(UiLayerReceiptTest, TheReceiptIsDrawnBeforeItCountsAsPresentedAndClosesAtAButton) {
  request(500, 500);
  ASSERT_NE(receipts->window(), 0u);
  EXPECT_TRUE(answers.empty()) << "nothing is presented before a frame was drawn";
  EXPECT_EQ(frames->openWindows(), 1u);

  // Runs the frame that showing the island queued; its subscribers are called after the drawing,
  // which produces the answer.
  ui.queue().runUntilIdle();
  EXPECT_EQ(answers, std::vector<bool>{true});
  EXPECT_EQ(frames->framesDrawn(), 1u);
  const auto rect = winmsg::getWindowRect(receipts->window());
  ASSERT_TRUE(rect);
  EXPECT_EQ(frames->lastFrame().width, rect->right - rect->left) << "drawn at the popup's size";
  EXPECT_EQ(frames->lastFrame().height, rect->bottom - rect->top);
  // The size alone would also fit a blank image, so more than half of the pixels must have some
  // alpha.
  EXPECT_GT(drawnPixels(), frames->lastFrame().pixels.size() / 2) << "the label's surface was drawn";

  // From here on the predicate answers true for code 2. Nothing happens until time moves on,
  // because the receipt asks from its own timed check.
  pressed = {2};
  ui.queue().advanceBy(16ms);
  EXPECT_EQ(receipts->window(), 0u);
  EXPECT_EQ(frames->openWindows(), 0u) << "the drawn window closes with the popup";
  // Closing must not add a second answer, so whatever is still queued is run before the answers
  // are compared again.
  ui.queue().runUntilIdle();
  EXPECT_EQ(answers, std::vector<bool>{true}) << "answered once";
}

TEST_F(UiLayerReceiptTest, AReceiptClosedBeforeItsFrameIsNeitherDrawnNorPresented) {
  request(500, 500);
  request(600, 500);  // the next receipt closes the first
  // The first receipt is answered false at once, without the queue having run.
  EXPECT_EQ(answers, std::vector<bool>{false});
  EXPECT_EQ(frames->openWindows(), 1u);
  receipts->close();
  // A frame that is still queued finds its windows closed and skips them before counting, so
  // `framesDrawn` stays 0.
  ui.queue().runUntilIdle();
  EXPECT_EQ(answers, (std::vector<bool>{false, false}));
  EXPECT_EQ(frames->framesDrawn(), 0u);
  EXPECT_EQ(frames->openWindows(), 0u);
}

// A display that shows our native windows, and one that shows the UI layer's windows.
struct FrameTakingHost final : winmsg::NativeWindowHost {
  void windowCreated(winmsg::WindowHandle, std::uint32_t, std::uint32_t, winmsg::Rect, winmsg::WindowHandle) override {}
  void windowShown(winmsg::WindowHandle, bool) override {}
  void windowMoved(winmsg::WindowHandle, winmsg::Rect) override {}
  void windowStyleChanged(winmsg::WindowHandle, std::uint32_t) override {}
  void windowDestroyed(winmsg::WindowHandle) override {}
  void windowFrame(winmsg::WindowHandle window, std::span<const std::uint32_t> pixels, int width, int height) override {
    // One entry per call, so comparing the list with a single handle also proves that the popup
    // got exactly one frame.
    framed.push_back(window);
    // The span only views the caller's pixels, so they are copied to be compared after the call.
    last = {width, height, {pixels.begin(), pixels.end()}};
  }
  std::optional<winmsg::Point> cursorPos() override { return std::nullopt; }
  std::vector<winmsg::WindowHandle> framed;
  platform::winui::RenderedImage last;
};
// Counts showings only; `show` reaches this through `activate`, which it calls when there is no
// native window host.
struct ShownWindows final : platform::winui::WindowHost {
  void windowShown(platform::winui::Window&) override { ++shown; }
  void windowHidden(platform::winui::Window&) override {}
  void windowChanged(platform::winui::Window&) override {}
  void windowMinimized(platform::winui::Window&, bool) override {}
  void windowClosed(platform::winui::Window&) override {}
  int shown = 0;
};

TEST_F(UiLayerReceiptTest, OnADisplayTheDrawingIsThePopupsFrameAndTheUiWindowStaysUnshown) {
  auto display = std::make_shared<FrameTakingHost>();
  auto uiDisplay = std::make_shared<ShownWindows>();
  // Both hosts are set before the request and stay until the queue has run, because the native one
  // is asked for twice: when the island is shown and when its frame is drawn.
  winmsg::setNativeWindowHost(display);
  platform::winui::setWindowHost(uiDisplay);
  request(500, 500);
  ui.queue().runUntilIdle();
  // The hosts are global, so they are removed before the first `ASSERT`, which leaves the test at
  // once on failure and would pass them on to the next test.
  winmsg::setNativeWindowHost(nullptr);
  platform::winui::setWindowHost(nullptr);

  EXPECT_EQ(answers, std::vector<bool>{true});
  ASSERT_EQ(display->framed, std::vector<winmsg::WindowHandle>{receipts->window()});
  const auto rect = winmsg::getWindowRect(receipts->window());
  ASSERT_TRUE(rect);
  EXPECT_EQ(display->last.width, rect->width()) << "the frame fills the popup";
  EXPECT_EQ(display->last.height, rect->height());
  // The display gets the very pixels of the last drawing, with nothing scaled or converted on the
  // way.
  EXPECT_EQ(display->last.pixels, frames->lastFrame().pixels);
  EXPECT_GT(drawnPixels(), frames->lastFrame().pixels.size() / 2);
  EXPECT_EQ(uiDisplay->shown, 0) << "no window of its own beside the popup";
}

// The counterpart of the test above: with no native window host set, the island activates its own
// window, and the frame is still drawn and counted.
TEST_F(UiLayerReceiptTest, HeadlessTheUiWindowIsShown) {
  auto uiDisplay = std::make_shared<ShownWindows>();
  platform::winui::setWindowHost(uiDisplay);
  request(500, 500);
  ui.queue().runUntilIdle();
  platform::winui::setWindowHost(nullptr);
  EXPECT_EQ(uiDisplay->shown, 1);
  EXPECT_EQ(frames->framesDrawn(), 1u);
}

}  // namespace
}  // namespace murmurquill
