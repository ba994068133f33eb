#include "App/NativeHost/DesktopWidget/NativeDesktopWidgetView.h"

#include <gtest/gtest.h>

#include <thread>

#include "App/NativeHost/DesktopWidget/ScriptedWidgetPage.h"
#include "Services/Foundation/Threading/SerialExecutorTestSupport.h"
#include "platform/webview/WebViewTestControl.h"
#include "platform/winmsg/NativeWindowsTestControl.h"
#include "platform/winui/DispatcherQueue.h"
#include "platform/winui/DispatcherQueueTestControl.h"

namespace murmurquill {
namespace {

using nlohmann::json;
namespace webview = platform::webview;

class ViewTestSession final : public IViewSession {
 public:
  void snapshot(json& out) override { out = json{{"isVisible", false}}; }
  void activate() override {}
  void close() override { ++closes; }
  json invoke(const std::string&, const json&) override { return json::object(); }
  int closes = 0;
};

class RecordingObserver final : public IWidgetNavigationObserver {
 public:
  void onWidgetNavigation(const std::string& method, const json& params) override {
    seen.push_back(method + " " + params.dump());
  }
  std::vector<std::string> seen;
};

class NativeDesktopWidgetViewTest : public ::testing::Test {
 protected:
  NativeDesktopWidgetViewTest()
      : controller(platform::winui::DispatcherQueueController::createOnCurrentThread(
            platform::winui::DispatcherQueueTime::manual)),
        queue(controller.dispatcherQueue()) {
    executor.bindToCurrentThread();
    NativeDesktopWidgetViewServices services{executor,
                                             std::make_unique<NoReceipt>(),
                                             [this] { return runtimeReady; },
                                             [this](const std::string&, std::uint64_t, IHostEventSink&, const json&) {
                                               sessions.push_back(std::make_shared<ViewTestSession>());
                                               return sessions.back();
                                             },
                                             {}};
    view = NativeDesktopWidgetView::create(std::move(services), u"/widget-assets", u"/profile/widget");
    connection = view->addNavigationObserver(observer);
  }
  ~NativeDesktopWidgetViewTest() override {
    view->close();
    settle();
  }

  void settle() {
    for (int i = 0; i < 4; ++i) {
      executor.runUntilIdle();
      queue.runUntilIdle();
    }
  }
  // Starts the widget and opens and activates the page's session; returns its id.
  std::string openPage() {
    view->start();
    settle();
    auto& page = *pages.back();
    const std::string openId = page.request("view.open", {{"viewKind", "desktopWidget"}});
    settle();
    const std::string id = page.response(openId)->at("result").at("viewSessionId");
    page.request("view.activate", {{"viewSessionId", id}});
    settle();
    return id;
  }
  std::vector<std::string> deliveredEvents() const {
    std::vector<std::string> out;
    for (const auto& message : pages.back()->received()) {
      if (message.value("kind", "") != "event" || !message.contains("viewSessionId")) continue;
      std::string text = message.at("event").get<std::string>();
      if (message.at("payload").is_object() && message.at("payload").contains("n")) {
        text += " " + message.at("payload").at("n").dump();
      }
      out.push_back(text);
    }
    return out;
  }

  class NoReceipt final : public IDesktopWidgetReceiptContent {
   public:
    ReceiptPixelSize attach(platform::winmsg::WindowHandle, const std::u16string&, std::uint32_t,
                            std::function<void(bool)>) override {
      return {};
    }
    void detach() override {}
  };

  platform::winui::DispatcherQueueController controller;
  platform::winui::DispatcherQueueTestControl queue;
  platform::winmsg::NativeWindowsTestControl desktop;
  ManualSerialExecutor executor;
  std::vector<std::shared_ptr<ScriptedWidgetPage>> pages;
  webview::ScopedWebViewRuntime runtime{[this](const std::u16string&) {
    pages.push_back(std::make_shared<ScriptedWidgetPage>());
    return pages.back();
  }};
  bool runtimeReady = true;
  std::vector<std::shared_ptr<ViewTestSession>> sessions;
  std::shared_ptr<RecordingObserver> observer = std::make_shared<RecordingObserver>();
  std::shared_ptr<NativeDesktopWidgetView> view;
  ObserverConnection connection;
};

TEST_F(NativeDesktopWidgetViewTest, StartsOnceAndRelaysTheHostsHealthToItsObservers) {
  const std::string id = openPage();
  EXPECT_EQ(id, "desktopWidget-1");
  view->start();
  settle();
  EXPECT_EQ(runtime.environmentsRequested(), 1);
  EXPECT_EQ(observer->seen, std::vector<std::string>{R"(application.widgetRecoveryChanged {"status":"healthy"})"});
}

TEST_F(NativeDesktopWidgetViewTest, DeliversOnlyTheNewestEventOfEachKeyInKeyOrder) {
  const std::string id = openPage();
  view->onHostEvent(id, 1, "desktopWidget.stateChanged", {{"n", 1}, {"isVisible", false}});
  view->onHostEvent(id, 1, "desktopWidget.audioLevel", {{"n", 1}});
  view->onHostEvent(id, 1, "desktopWidget.audioLevel", {{"n", 2}});
  view->onHostEvent(id, 1, "desktopWidget.clipboardThumbnail", {{"id", "b"}, {"n", 1}});
  view->onHostEvent(id, 1, "desktopWidget.clipboardThumbnail", {{"id", "a"}, {"n", 1}});
  view->onHostEvent(id, 1, "desktopWidget.clipboardThumbnail", {{"id", "a"}, {"n", 2}});
  EXPECT_EQ(executor.pending(), 1u);
  settle();
  EXPECT_EQ(deliveredEvents(),
            (std::vector<std::string>{"desktopWidget.audioLevel 2", "desktopWidget.clipboardThumbnail 2",
                                      "desktopWidget.clipboardThumbnail 1", "desktopWidget.stateChanged 1"}));
}

TEST_F(NativeDesktopWidgetViewTest, AClearDropsTheThumbnailsAndCopyResultsQueuedBeforeIt) {
  const std::string id = openPage();
  view->onHostEvent(id, 1, "desktopWidget.clipboardThumbnail", {{"id", "a"}, {"n", 1}});
  view->onHostEvent(id, 1, "desktopWidget.clipboardCopyResult", {{"n", 1}});
  view->onHostEvent("desktopWidget-9", 1, "desktopWidget.clipboardCopyResult", {{"n", 9}});
  view->onHostEvent(id, 1, "desktopWidget.clearClipboard", json::object());
  view->onHostEvent(id, 1, "desktopWidget.clipboardThumbnail", {{"id", "c"}, {"n", 3}});
  view->flushHostEvents();
  settle();
  EXPECT_EQ(deliveredEvents(),
            (std::vector<std::string>{"desktopWidget.clearClipboard", "desktopWidget.clipboardThumbnail 3"}));
}

TEST_F(NativeDesktopWidgetViewTest, ManyEventsFromAnotherThreadPostOneFlush) {
  const std::string id = openPage();
  std::thread pump([&] {
    for (int i = 1; i <= 100; ++i) view->onHostEvent(id, 1, "desktopWidget.audioLevel", {{"n", i}});
  });
  pump.join();
  EXPECT_EQ(executor.pending(), 1u);
  settle();
  EXPECT_EQ(deliveredEvents(), std::vector<std::string>{"desktopWidget.audioLevel 100"});
}

TEST_F(NativeDesktopWidgetViewTest, AThumbnailWithoutAnIdFailsAndStoresNothing) {
  EXPECT_THROW(view->onHostEvent("desktopWidget-1", 1, "desktopWidget.clipboardThumbnail", json::object()),
               json::out_of_range);
  EXPECT_THROW(view->onHostEvent("desktopWidget-1", 1, "desktopWidget.clipboardThumbnail", {{"id", 4}}),
               json::type_error);
  EXPECT_EQ(executor.pending(), 0u);
}

TEST_F(NativeDesktopWidgetViewTest, CloseIsFinalAndDropsWhatIsPending) {
  const std::string id = openPage();
  view->onHostEvent(id, 1, "desktopWidget.audioLevel", {{"n", 1}});
  view->close();
  view->close();
  EXPECT_EQ(sessions[0]->closes, 1);
  view->onHostEvent(id, 1, "desktopWidget.audioLevel", {{"n", 2}});
  settle();  // the flush posted before close delivers nothing
  EXPECT_TRUE(deliveredEvents().empty());
  EXPECT_EQ(view->host(), nullptr);
  observer->seen.clear();
  view->onApplicationRequest("application.openSettings", json::object());
  EXPECT_TRUE(observer->seen.empty());
}

TEST_F(NativeDesktopWidgetViewTest, ApplicationRequestsReachEveryObserverUnchanged) {
  auto second = std::make_shared<RecordingObserver>();
  auto kept = view->addNavigationObserver(second);
  EXPECT_FALSE(view->addNavigationObserver(std::weak_ptr<IWidgetNavigationObserver>()).isConnected());
  view->onApplicationRequest("application.openTone", {{"x", 1}});
  EXPECT_EQ(observer->seen, std::vector<std::string>{R"(application.openTone {"x":1})"});
  EXPECT_EQ(second->seen, observer->seen);
}

}  // namespace
}  // namespace murmurquill
