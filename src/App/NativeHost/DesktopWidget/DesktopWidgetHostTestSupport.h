#pragma once
// The widget host as its tests drive it: a scripted page or the shipped one in the real engine on
// a manual clock and dispatcher, a recording event sink, fake sessions, and the pictures a display
// is handed.

#include "App/NativeHost/DesktopWidget/DesktopWidgetHost.h"

#include <gtest/gtest.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <span>

#include <signal.h>
#include <unistd.h>

#include "App/NativeHost/DesktopWidget/DesktopWidgetDocuments.h"
#include "App/NativeHost/DesktopWidget/DesktopWidgetSession.h"
#include "App/NativeHost/DesktopWidget/ScriptedWidgetPage.h"
#include "App/NativeHost/DesktopWidget/ViewSessionRegistry.h"
#include "App/NativeHost/DesktopWidget/WidgetComposition.h"
#include "App/NativeHost/DesktopWidget/WidgetPagePeer.h"
#include "platform/fs/FsTestSupport.h"
#include "platform/webview/ChromiumWebPage.h"
#include "platform/webview/HeadlessBrowserTestSupport.h"
#include "App/NativeHost/DesktopWidget/WidgetReceiptContent.h"
#include "platform/core/Clock.h"
#include "platform/core/Utf.h"
#include "platform/webview/WebViewTestControl.h"
#include "platform/audio/DesktopSessionTestSupport.h"
#include "platform/winmsg/NativeWindowHost.h"
#include "platform/xdisplay/X11FloatingWindows.h"
#include "platform/winmsg/NativeWindowsTestControl.h"
#include "platform/winui/Media.h"
#include "platform/winmsg/WindowAttributes.h"
#include "platform/winmsg/WindowCursor.h"
#include "Views/Shared/Controls/WinUI/Menus.h"
#include "platform/winui/HresultError.h"
#include "platform/winui/DispatcherQueue.h"
#include "platform/winui/DispatcherQueueTestControl.h"

namespace murmurquill::widgethosttest {

using namespace std::chrono_literals;
using nlohmann::json;
namespace webview = platform::webview;
namespace winmsg = platform::winmsg;

class HostRecordingSink final : public IHostEventSink {
 public:
  void onHostEvent(const std::string&, std::uint64_t, const std::string&, const json&) override {}
  void onApplicationRequest(const std::string& method, const json& params) override {
    requests.emplace_back(method, params);
  }
  std::vector<std::string> statuses() const {
    std::vector<std::string> out;
    for (const auto& [method, params] : requests) {
      if (method == "application.widgetRecoveryChanged") out.push_back(params.at("status").get<std::string>());
    }
    return out;
  }
  std::vector<std::pair<std::string, json>> requests;
};

class HostNoReceiptContent final : public IDesktopWidgetReceiptContent {
 public:
  ReceiptPixelSize attach(winmsg::WindowHandle, const std::u16string& title, std::uint32_t,
                          std::function<void(bool)>) override {
    titles.push_back(title);
    return {10, 10};
  }
  void detach() override {}
  std::vector<std::u16string> titles;
};

class HostFakeSession final : public IViewSession, public IDesktopWidgetWindowSession {
 public:
  void snapshot(json& out) override { out = state; }
  void activate() override { ++activations; }
  void close() override { ++closes; }
  json invoke(const std::string& method, const json& params) override {
    invoked.emplace_back(method, params);
    if (method == "desktopWidget.activateWidgetAction") {
      return json{{"action", widgetAction.empty() ? params.value("action", "") : widgetAction}};
    }
    return json{{"done", method}};
  }
  void placeWidgetCanvas(const DipRect&, float, float, bool) override {}
  void moveCapsule(const DipRect& capsule) override {
    if (mover) mover(capsule);
  }
  void continueDrag() override {}
  void releaseDrag() override {}

  json state = json{{"isVisible", false}};
  // What "desktopWidget.activateWidgetAction" names (empty: the "action" the page passed).
  std::string widgetAction;
  // What a placement does with the capsule's reports (none: the window stays where it is).
  std::function<void(const DipRect&)> mover;
  int activations = 0;
  int closes = 0;
  std::vector<std::pair<std::string, json>> invoked;
};

class DesktopWidgetHostTest : public ::testing::Test {
 protected:
  DesktopWidgetHostTest()
      : controller(platform::winui::DispatcherQueueController::createOnCurrentThread(
            platform::winui::DispatcherQueueTime::manual)),
        queue(controller.dispatcherQueue()) {}

  ~DesktopWidgetHostTest() override {
    host->close();
    queue.runUntilIdle();
  }

  void startHost() {
    host->start();
    queue.runUntilIdle();
  }
  // Clock and dispatcher move together, in small steps, so that timers read the tick they fire at.
  void advance(std::chrono::milliseconds span) {
    for (auto left = span; left > 0ms; left -= 50ms) {
      const auto step = std::min(left, std::chrono::milliseconds(50));
      clock.advance(step);
      queue.advanceBy(step);
    }
  }
  ScriptedWidgetPage& page() { return *pages.back(); }
  // The host over the shipped page in the real engine, each load a browser of its own (`current`).
  void useShippedPage(const std::filesystem::path& program, const platform::testing::TempFolder& profile,
                      std::shared_ptr<webview::ChromiumWebPage>& current) {
    makePage = [&current, program] {
      current = std::make_shared<webview::ChromiumWebPage>(webview::ChromiumWebPageOptions{program});
      return current;
    };
    host = std::make_shared<DesktopWidgetHost>(registry, sink, receipt, std::u16string(u"" MQ_WIDGET_ASSETS_DIR),
                                               profile.path().u16string());
  }
  // The shipped page's host started, once its page has said it is healthy (again, for a later case).
  [[nodiscard]] bool startShippedPage(const std::filesystem::path& program,
                                      const platform::testing::TempFolder& profile,
                                      std::shared_ptr<webview::ChromiumWebPage>& current) {
    useShippedPage(program, profile, current);
    const std::size_t told = sink.statuses().size();
    startHost();
    return webview::headless_testing::turnUntil(
        queue, [&] { return sink.statuses().size() > told && sink.statuses().back() == "healthy"; });
  }
  // The host closed and its browser gone before the next case or the fixture's end.
  void closeShippedPage(std::shared_ptr<webview::ChromiumWebPage>& current) {
    host->close();
    current.reset();
    queue.runUntilIdle();
  }
  json roundTrip(const std::string& method, const json& params = json::object()) {
    const std::string id = page().request(method, params);
    queue.runUntilIdle();
    const auto response = page().response(id);
    EXPECT_TRUE(response) << method;
    return response.value_or(json());
  }
  std::string openAndActivate() {
    const json opened = roundTrip("view.open", {{"viewKind", "desktopWidget"}});
    const std::string id = opened.at("result").at("viewSessionId");
    roundTrip("view.activate", {{"viewSessionId", id}});
    return id;
  }

  platform::winui::DispatcherQueueController controller;
  platform::winui::DispatcherQueueTestControl queue;
  winmsg::NativeWindowsTestControl desktop;
  platform::ManualClock clock;
  platform::ScopedClockOverride clockScope{clock};
  ScriptedWidgetPage::Script pageScript;
  std::vector<std::shared_ptr<ScriptedWidgetPage>> pages;
  std::shared_ptr<WidgetPagePeer> peer;  // when set, the page the application runs instead
  // When set, each navigation's page (a real browser engine's, made anew for every load).
  std::function<std::shared_ptr<webview::IWebViewPage>()> makePage;
  webview::ScopedWebViewRuntime runtime{[this](const std::u16string&) -> std::shared_ptr<webview::IWebViewPage> {
    if (makePage) return makePage();
    if (peer) return peer;
    pages.push_back(std::make_shared<ScriptedWidgetPage>(pageScript));
    return pages.back();
  }};
  bool runtimeReady = true;
  // The view-state document new sessions show (null: hidden).
  json initialState;
  std::function<void(const DipRect&)> capsuleMover;  // given to new sessions
  std::vector<std::shared_ptr<HostFakeSession>> sessions;
  json lastPlatform;
  ViewSessionRegistry registry{[this] { return runtimeReady; },
                               [this](const std::string&, std::uint64_t, const json& params) {
                                 lastPlatform = params;
                                 sessions.push_back(std::make_shared<HostFakeSession>());
                                 if (!initialState.is_null()) sessions.back()->state = initialState;
                                 sessions.back()->mover = capsuleMover;
                                 return sessions.back();
                               }};
  HostRecordingSink sink;
  HostNoReceiptContent receipt;
  std::shared_ptr<DesktopWidgetHost> host =
      std::make_shared<DesktopWidgetHost>(registry, sink, receipt, u"/widget-assets", u"/profile/widget");
};

// The page's capsule in the initial canvas: 200 × 48 DIPs with corner radius 24 at (426, 454).
inline json hostCapsuleReport() {
  return json{{"capsuleBounds", {{"width", 200}, {"height", 48}, {"cornerRadius", 24}}},
              {"capsuleBottomInset", 10},
              {"surfaceRevision", 0}};
}

inline std::int64_t hostClientPoint(std::int32_t x, std::int32_t y) {
  return ((static_cast<std::int64_t>(y) & 0xFFFF) << 16) | (x & 0xFFFF);
}

// A display that keeps the last picture handed to it per window.
class HostFrameRecorder final : public winmsg::NativeWindowHost {
 public:
  struct Frame {
    std::vector<std::uint32_t> pixels;
    int width = 0, height = 0;
    std::uint32_t at(int x, int y) const { return pixels.at(static_cast<std::size_t>(y) * width + x); }
  };
  void windowCreated(winmsg::WindowHandle, std::uint32_t, std::uint32_t, winmsg::Rect, winmsg::WindowHandle) override {}
  void windowShown(winmsg::WindowHandle, bool) override {}
  void windowMoved(winmsg::WindowHandle, winmsg::Rect) override {}
  void windowStyleChanged(winmsg::WindowHandle, std::uint32_t) override {}
  void windowDestroyed(winmsg::WindowHandle) override {}
  void windowFrame(winmsg::WindowHandle window, std::span<const std::uint32_t> pixels, int width, int height) override {
    frames[window] = Frame{{pixels.begin(), pixels.end()}, width, height};
    ++count;
  }
  std::optional<winmsg::Point> cursorPos() override { return std::nullopt; }
  std::vector<winmsg::HostScreen> screens() override { return shownScreens; }
  std::map<winmsg::WindowHandle, Frame> frames;
  int count = 0;
  std::vector<winmsg::HostScreen> shownScreens;  // none: a display that tells no screens
};

// The ready capsule the real page shows at rest, which its tests start from.
inline DesktopWidgetUiState readyCapsule() {
  DesktopWidgetUiState ready;
  ready.isVisible = true;
  ready.mode = DesktopWidgetLayoutMode::iconTextCapsule;
  ready.contentKind = DesktopWidgetViewKind::ready;
  ready.primaryText = u"Hold Ctrl+Space to dictate";
  return ready;
}

}  // namespace murmurquill::widgethosttest
