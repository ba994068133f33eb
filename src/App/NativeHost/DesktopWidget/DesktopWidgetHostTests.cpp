#include "App/NativeHost/DesktopWidget/DesktopWidgetHost.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <signal.h>
#include <unistd.h>

#include "App/NativeHost/DesktopWidget/DesktopWidgetSession.h"
#include "App/NativeHost/DesktopWidget/ScriptedWidgetPage.h"
#include "App/NativeHost/DesktopWidget/ViewSessionRegistry.h"
#include "App/NativeHost/DesktopWidget/WidgetPagePeer.h"
#include "platform/fs/FsTestSupport.h"
#include "platform/webview/ChromiumWebPage.h"
#include "platform/webview/HeadlessBrowserTestSupport.h"
#include "App/NativeHost/DesktopWidget/WidgetReceiptContent.h"
#include "platform/core/Clock.h"
#include "platform/core/Utf.h"
#include "platform/webview/WebViewTestControl.h"
#include "platform/winmsg/NativeWindowsTestControl.h"
#include "platform/winui/HresultError.h"
#include "platform/winui/DispatcherQueue.h"
#include "platform/winui/DispatcherQueueTestControl.h"

namespace murmurquill {
namespace {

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
  ReceiptPixelSize attach(winmsg::WindowHandle, const std::u16string&, std::uint32_t,
                          std::function<void(bool)>) override {
    return {10, 10};
  }
  void detach() override {}
};

class HostFakeSession final : public IViewSession, public IDesktopWidgetWindowSession {
 public:
  void snapshot(json& out) override { out = json{{"isVisible", false}}; }
  void activate() override { ++activations; }
  void close() override { ++closes; }
  json invoke(const std::string& method, const json& params) override {
    invoked.emplace_back(method, params);
    if (method == "desktopWidget.activateWidgetAction") return json{{"action", params.value("action", "")}};
    return json{{"done", method}};
  }
  void placeWidgetCanvas(const DipRect&, float, float, bool) override {}
  void moveCapsule(const DipRect&) override {}
  void continueDrag() override {}
  void releaseDrag() override {}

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
  std::vector<std::shared_ptr<HostFakeSession>> sessions;
  json lastPlatform;
  ViewSessionRegistry registry{[this] { return runtimeReady; },
                               [this](const std::string&, std::uint64_t, const json& params) {
                                 lastPlatform = params;
                                 sessions.push_back(std::make_shared<HostFakeSession>());
                                 return sessions.back();
                               }};
  HostRecordingSink sink;
  HostNoReceiptContent receipt;
  std::shared_ptr<DesktopWidgetHost> host =
      std::make_shared<DesktopWidgetHost>(registry, sink, receipt, u"/widget-assets", u"/profile/widget");
};

TEST_F(DesktopWidgetHostTest, StartsTheWindowAndTheWidgetPageUnderItsVirtualHost) {
  startHost();
  ASSERT_NE(host->window(), 0u);
  EXPECT_TRUE(winmsg::isWindow(host->window()));
  EXPECT_EQ(winmsg::getWindowExStyle(host->window()) & (winmsg::wsExNoActivate | winmsg::wsExToolWindow |
                                                        winmsg::wsExTopmost | winmsg::wsExNoRedirectionBitmap),
            winmsg::wsExNoActivate | winmsg::wsExToolWindow | winmsg::wsExTopmost | winmsg::wsExNoRedirectionBitmap);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(page().uri(), u"https://desktop-widget.murmurquill.local/index.html?view=widget&host=native");

  const auto controllers = runtime.compositionControllers();
  ASSERT_EQ(controllers.size(), 1u);
  const auto& control = controllers[0];
  EXPECT_EQ(control->parentWindow(), host->window());
  EXPECT_TRUE(control->isVisible());
  EXPECT_EQ(control->defaultBackgroundColor(), 0u);
  const auto core = control->coreWebView2();
  EXPECT_FALSE(core->settings().areDefaultContextMenusEnabled);
  EXPECT_FALSE(core->settings().areDevToolsEnabled);
  EXPECT_FALSE(core->settings().isStatusBarEnabled);
  const auto mapping = core->virtualHostMapping(u"desktop-widget.murmurquill.local");
  ASSERT_TRUE(mapping);
  EXPECT_EQ(mapping->first, std::filesystem::path("/widget-assets"));
  EXPECT_EQ(mapping->second, webview::HostResourceAccessKind::denyCors);
  ASSERT_EQ(page().context()->documentCreatedScripts().size(), 1u);
  const std::string script = platform::utf16ToUtf8OrThrow(page().context()->documentCreatedScripts()[0]);
  EXPECT_NE(script.find(R"(window.location.origin !== "https://desktop-widget.murmurquill.local")"), std::string::npos);
  EXPECT_NE(script.find("\"murmurQuill\""), std::string::npos);

  // After every completed navigation the page learns the stored focus, false until told.
  const auto focus = page().events("desktopWidget.rootWindowFocusChanged");
  ASSERT_EQ(focus.size(), 1u);
  EXPECT_EQ(focus[0].at("payload"), json({{"focused", false}}));
  host->setRootWindowFocused(true);
  queue.runUntilIdle();
  EXPECT_EQ(page().events("desktopWidget.rootWindowFocusChanged").back().at("payload"), json({{"focused", true}}));
}

TEST_F(DesktopWidgetHostTest, AnswersEveryRequestOnceUnderItsIdWithTheFailureText) {
  startHost();
  struct Case {
    const char* message;
    const char* id;
    const char* error;
  };
  const Case cases[] = {
      {R"({"kind":"request","id":"7","method":"widget.unknown"})", "7", "Unsupported Desktop Widget request"},
      {R"({"id":"3","method":"view.open","params":{"viewKind":"desktopWidget"}})", "3",
       "Invalid Desktop Widget request"},
      {R"({"kind":"event","id":"4","method":"view.open"})", "4", "Invalid Desktop Widget request"},
      {R"({"kind":"request","method":"widget.unknown"})", "invalid", "Unsupported Desktop Widget request"},
      {R"({"kind":"request","id":"5"})", "5", "key 'method' not found"},
      {R"({"kind":"request","id":"6","method":"view.open","params":"x"})", "6", "cannot use at() with string"},
      {R"({"kind":"request","id":"8","method":"view.open","params":{"viewKind":5}})", "8",
       "type must be string, but is number"},
      {R"({"kind":"request","id":"9","method":"view.open","params":{"viewKind":"settings"}})", "9",
       "Invalid Desktop Widget View session"},
      {R"({"kind":"request","id":"10","method":"view.invoke","params":{"viewSessionId":"desktopWidget-9","method":"m"}})",
       "10", "Unknown View session"},
  };
  for (const Case& c : cases) {
    const std::size_t before = page().received().size();
    page().post(c.message);
    queue.runUntilIdle();
    ASSERT_EQ(page().received().size(), before + 1) << c.message;
    EXPECT_EQ(page().received().back(),
              json({{"kind", "response"}, {"id", c.id}, {"ok", false}, {"error", {{"message", c.error}}}}))
        << c.message;
  }
  EXPECT_TRUE(sessions.empty());
}

TEST_F(DesktopWidgetHostTest, OneOpenSessionAtATimeWithTheWindowHandleAdded) {
  startHost();
  const json first = roundTrip("view.open", {{"viewKind", "desktopWidget"}, {"platform", {{"logicalWidth", 300}}}});
  ASSERT_TRUE(first.at("ok").get<bool>());
  EXPECT_EQ(first.at("result").at("viewSessionId"), "desktopWidget-1");
  EXPECT_EQ(first.at("result").at("generation"), 1);
  EXPECT_EQ(lastPlatform, json({{"logicalWidth", 300}, {"hwnd", std::to_string(host->window())}}));

  const json second = roundTrip("view.open", {{"viewKind", "desktopWidget"}});
  EXPECT_EQ(second.at("error").at("message"), "Invalid Desktop Widget View session");

  EXPECT_TRUE(roundTrip("view.close", {{"viewSessionId", "desktopWidget-1"}}).at("ok").get<bool>());
  EXPECT_EQ(sessions[0]->closes, 1);
  const json third = roundTrip("view.open", {{"viewKind", "desktopWidget"}});
  EXPECT_EQ(third.at("result").at("viewSessionId"), "desktopWidget-2");
  EXPECT_EQ(third.at("result").at("generation"), 2);
}

TEST_F(DesktopWidgetHostTest, InvokeDefaultsItsParametersAndOpensMicrophoneSettingsAfterTheAnswer) {
  startHost();
  const std::string id = openAndActivate();
  const json plain = roundTrip("view.invoke", {{"viewSessionId", id}, {"method", "desktopWidget.toggle"}});
  EXPECT_EQ(plain.at("result"), json({{"done", "desktopWidget.toggle"}}));
  EXPECT_EQ(sessions[0]->invoked.back().second, json::object());

  struct Case {
    const char* action;
    std::optional<bool> openSelector;
  };
  for (const Case& c : {Case{"openMicrophoneSelector", true}, Case{"openMicrophoneSettings", false},
                        Case{"copyLastTranscript", std::nullopt}}) {
    sink.requests.clear();
    roundTrip(
        "view.invoke",
        {{"viewSessionId", id}, {"method", "desktopWidget.activateWidgetAction"}, {"params", {{"action", c.action}}}});
    if (c.openSelector) {
      ASSERT_EQ(sink.requests.size(), 1u) << c.action;
      EXPECT_EQ(sink.requests[0].first, "application.openMicrophoneSettings");
      EXPECT_EQ(sink.requests[0].second, json({{"openSelector", *c.openSelector}}));
    } else {
      EXPECT_TRUE(sink.requests.empty()) << c.action;
    }
  }
}

TEST_F(DesktopWidgetHostTest, OnlyTheOpenSessionsEventsReachThePage) {
  startHost();
  const std::string id = openAndActivate();
  auto envelope = [](const std::string& session, std::uint64_t generation, const std::string& event) {
    return json{{"kind", "event"},
                {"viewSessionId", session},
                {"generation", generation},
                {"event", event},
                {"payload", {{"isVisible", false}}}};
  };
  host->postHostEvent(envelope(id, 2, "desktopWidget.stateChanged"));
  host->postHostEvent(envelope("desktopWidget-7", 1, "desktopWidget.stateChanged"));
  host->postHostEvent(envelope(id, 1, "application.openSettings"));
  EXPECT_EQ(host->queuedEvents(), 2u);  // the foreign name never reaches the window
  host->postHostEvent(envelope(id, 1, "desktopWidget.stateChanged"));
  queue.runUntilIdle();
  const auto states = page().events("desktopWidget.stateChanged");
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0], envelope(id, 1, "desktopWidget.stateChanged"));
  EXPECT_EQ(host->queuedEvents(), 0u);

  // Queued when the host closes: dropped with the window, never delivered.
  host->postHostEvent(envelope(id, 1, "desktopWidget.audioLevel"));
  EXPECT_EQ(host->queuedEvents(), 1u);
  host->close();
  EXPECT_EQ(host->queuedEvents(), 0u);
  queue.runUntilIdle();
  EXPECT_TRUE(page().events("desktopWidget.audioLevel").empty());
}

TEST_F(DesktopWidgetHostTest, ReportsHealthyOnceAtTheFirstActivationOfAnOpenSession) {
  startHost();
  roundTrip("view.activate", {{"viewSessionId", "desktopWidget-1"}});  // unknown: nothing is open yet
  EXPECT_TRUE(sink.statuses().empty());
  const std::string id = openAndActivate();
  roundTrip("view.activate", {{"viewSessionId", id}});
  EXPECT_EQ(sink.statuses(), std::vector<std::string>{"healthy"});
  EXPECT_EQ(sessions[0]->activations, 2);
  // The watchdog was disarmed by the activation.
  advance(20s);
  EXPECT_EQ(sink.statuses(), std::vector<std::string>{"healthy"});
}

TEST_F(DesktopWidgetHostTest, APageThatNeverActivatesIsRecreatedAfterTenSeconds) {
  startHost();
  roundTrip("view.open", {{"viewKind", "desktopWidget"}});
  advance(9950ms);
  EXPECT_TRUE(sink.statuses().empty());
  advance(50ms);
  EXPECT_EQ(sink.statuses(), std::vector<std::string>{"recovering"});
  EXPECT_EQ(sessions[0]->closes, 1);
  EXPECT_FALSE(winmsg::isWindowVisible(host->window()));
  EXPECT_EQ(runtime.environmentsRequested(), 1);
  advance(1000ms);
  EXPECT_EQ(runtime.environmentsRequested(), 2);
  EXPECT_TRUE(runtime.compositionControllers()[0]->isClosed());
  ASSERT_EQ(pages.size(), 2u);
  openAndActivate();
  EXPECT_EQ(sink.statuses(), (std::vector<std::string>{"recovering", "healthy"}));
}

TEST_F(DesktopWidgetHostTest, ProcessFailuresReloadRecreateOrChangeNothing) {
  startHost();
  openAndActivate();
  page().failProcess(webview::ProcessFailedKind::renderProcessUnresponsive);
  queue.runUntilIdle();
  EXPECT_EQ(sink.statuses(), std::vector<std::string>{"healthy"});

  // A renderer that exits: the same browser reloads the page.
  page().failProcess(webview::ProcessFailedKind::renderProcessExited);
  queue.runUntilIdle();
  EXPECT_EQ(sink.statuses().back(), "recovering");
  advance(1000ms);
  EXPECT_EQ(pages.size(), 2u);
  EXPECT_EQ(runtime.environmentsRequested(), 1);
  openAndActivate();
  EXPECT_EQ(sink.statuses().back(), "healthy");

  // A browser that exits: everything is made again.
  page().failProcess(webview::ProcessFailedKind::browserProcessExited);
  queue.runUntilIdle();
  advance(3000ms);
  EXPECT_EQ(runtime.environmentsRequested(), 2);
  EXPECT_EQ(pages.size(), 3u);
  EXPECT_EQ(runtime.compositionControllers().size(), 2u);
}

TEST_F(DesktopWidgetHostTest, RecoveriesWaitOneThreeAndTenSecondsAndTheFourthWithinTenMinutesFails) {
  startHost();
  openAndActivate();
  for (const auto delay : {1000ms, 3000ms, 10000ms}) {
    const std::size_t loaded = pages.size();
    page().failProcess(webview::ProcessFailedKind::renderProcessExited);
    queue.runUntilIdle();
    advance(delay - 50ms);
    EXPECT_EQ(pages.size(), loaded) << delay.count();
    advance(50ms);
    EXPECT_EQ(pages.size(), loaded + 1) << delay.count();
    openAndActivate();
  }
  page().failProcess(webview::ProcessFailedKind::renderProcessExited);
  queue.runUntilIdle();
  const auto statuses = sink.statuses();
  ASSERT_GE(statuses.size(), 2u);
  EXPECT_EQ(statuses[statuses.size() - 2], "recovering");
  EXPECT_EQ(statuses.back(), "failed");
  const std::size_t loaded = pages.size();
  advance(60s);
  EXPECT_EQ(pages.size(), loaded);  // hidden and inert until the owner closes it
  EXPECT_TRUE(host->recovering());
}

TEST_F(DesktopWidgetHostTest, ARecoveryAfterTenMinutesCountsOnlyTheRecentOnes) {
  startHost();
  openAndActivate();
  page().failProcess(webview::ProcessFailedKind::renderProcessExited);
  queue.runUntilIdle();
  advance(1000ms);
  openAndActivate();
  advance(600s);
  const std::size_t loaded = pages.size();
  page().failProcess(webview::ProcessFailedKind::renderProcessExited);
  queue.runUntilIdle();
  advance(1000ms);  // the first recovery left the window: the delay is the first one again
  EXPECT_EQ(pages.size(), loaded + 1);
}

TEST_F(DesktopWidgetHostTest, AFailedNavigationIsAStartupFailureThatRecreatesEverything) {
  pageScript.loads = false;
  startHost();
  EXPECT_EQ(sink.statuses(), std::vector<std::string>{"recovering"});
  pageScript.loads = true;
  advance(1000ms);
  EXPECT_EQ(runtime.environmentsRequested(), 2);
  openAndActivate();
  EXPECT_EQ(sink.statuses().back(), "healthy");
}

TEST_F(DesktopWidgetHostTest, AControllerCompletingAfterCloseIsClosedAtOnce) {
  runtime.script().holdCompositionController = true;
  startHost();
  ASSERT_EQ(runtime.heldCount(), 1u);
  host->close();
  runtime.releaseHeld();
  queue.runUntilIdle();
  const auto controllers = runtime.compositionControllers();
  ASSERT_EQ(controllers.size(), 1u);
  EXPECT_TRUE(controllers[0]->isClosed());
  EXPECT_TRUE(pages.empty());
}

TEST_F(DesktopWidgetHostTest, RefusesMessagesNavigationsAndWindowsOfOtherOrigins) {
  startHost();
  const std::u16string foreign[] = {
      u"https://evil.example/index.html", u"http://desktop-widget.murmurquill.local/index.html",
      u"https://desktop-widget.murmurquill.local.evil.example/", u"https://desktop-widget.murmurquill.local:444/"};
  for (const auto& source : foreign) {
    const std::size_t before = page().received().size();
    page().postFrom(source,
                    R"({"kind":"request","id":"1","method":"view.open","params":{"viewKind":"desktopWidget"}})");
    queue.runUntilIdle();
    EXPECT_EQ(page().received().size(), before);
  }
  EXPECT_TRUE(sessions.empty());
  // The widget's own origin is answered, whatever the case of its host name.
  page().postFrom(u"https://Desktop-Widget.MurmurQuill.local/index.html",
                  R"({"kind":"request","id":"2","method":"view.open","params":{"viewKind":"desktopWidget"}})");
  queue.runUntilIdle();
  EXPECT_TRUE(page().response("2"));

  const auto context = page().context();
  context->navigate(u"https://evil.example/");
  queue.runUntilIdle();
  EXPECT_EQ(context->navigationsCancelled(), 1);
  EXPECT_EQ(pages.size(), 1u);
  context->openWindow(u"https://evil.example/");
  queue.runUntilIdle();
  EXPECT_EQ(context->windowsOpened(), 0);
  EXPECT_EQ(sink.statuses(), std::vector<std::string>{});  // a refused navigation is no failure
}

TEST_F(DesktopWidgetHostTest, TheApplicationsPagePeerOpensAndActivatesOnlyWhenThePageIsServed) {
  const auto folder = std::filesystem::temp_directory_path() / ("widget-peer-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  peer = std::make_shared<WidgetPagePeer>();
  host = std::make_shared<DesktopWidgetHost>(registry, sink, receipt, folder.u16string(), u"/profile/widget");
  startHost();
  EXPECT_EQ(sink.statuses(), std::vector<std::string>{"recovering"}) << "no index.html: the load fails";
  host->close();
  sink.requests.clear();
  std::ofstream(folder / "index.html") << "<!doctype html>";
  EXPECT_TRUE(isWidgetPageUri(u"https://Desktop-Widget.murmurquill.local/index.html", defaultWidgetVirtualHost));
  EXPECT_FALSE(isWidgetPageUri(u"https://desktop-widget.murmurquill.local.example/", defaultWidgetVirtualHost));
  startHost();
  EXPECT_EQ(sink.statuses(), std::vector<std::string>{"healthy"});
  EXPECT_EQ(peer->viewSessionId(), "desktopWidget-1");
  host->close();
  std::filesystem::remove_all(folder);
}

// The widget's own page in the real browser engine: it loads from the assets folder under the
// virtual host with the bootstrap script, opens and activates its session (so "healthy"), its
// commands reach the session and their answers come back; a killed browser is recovered, and
// closing the host ends the browser.
TEST_F(DesktopWidgetHostTest, TheWidgetPageRunsTheProtocolInTheRealEngine) {
  const auto program = webview::installedHeadlessBrowser();
  if (!program) GTEST_SKIP() << webview::headless_testing::headlessBrowserMissing;
  platform::testing::TempFolder profile;
  std::shared_ptr<webview::ChromiumWebPage> current;
  makePage = [&] {
    current = std::make_shared<webview::ChromiumWebPage>(webview::ChromiumWebPageOptions{*program});
    return current;
  };
  host = std::make_shared<DesktopWidgetHost>(registry, sink, receipt, std::u16string(u"" MQ_WIDGET_ASSETS_DIR),
                                             profile.path().u16string());
  auto healthyCount = [&] {
    const auto all = sink.statuses();
    return std::count(all.begin(), all.end(), "healthy");
  };
  startHost();
  ASSERT_TRUE(webview::headless_testing::turnUntil(queue, [&] { return healthyCount() == 1; }))
      << "statuses: " << json(sink.statuses()).dump();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0]->activations, 1);
  EXPECT_TRUE(lastPlatform.at("hwnd").is_string());

  const auto core = runtime.compositionControllers().back()->coreWebView2();
  ASSERT_TRUE(core);
  std::u16string answer;
  core->executeScriptAsync(
      u"window.murmurQuill.invoke('desktopWidget-1', 'desktopWidget.activateWidgetAction', {action: 'probe'})",
      [&](platform::hresult, std::u16string result) { answer = std::move(result); });
  ASSERT_TRUE(webview::headless_testing::turnUntil(queue, [&] { return !answer.empty(); }));
  EXPECT_EQ(answer, u"{\"action\":\"probe\"}");
  ASSERT_FALSE(sessions[0]->invoked.empty());
  EXPECT_EQ(sessions[0]->invoked.back().first, "desktopWidget.activateWidgetAction");
  // The API is the widget's alone; the page cannot replace it.
  std::u16string frozen;
  core->executeScriptAsync(
      u"(() => { try { window.murmurQuill = 1; } catch (e) {} return typeof window.murmurQuill; })()",
      [&](platform::hresult, std::u16string result) { frozen = std::move(result); });
  ASSERT_TRUE(webview::headless_testing::turnUntil(queue, [&] { return !frozen.empty(); }));
  EXPECT_EQ(frozen, u"\"object\"");

  const std::uint32_t first = current->browserProcessId();
  ASSERT_NE(first, 0u);
  ::kill(static_cast<pid_t>(first), SIGKILL);
  ASSERT_TRUE(webview::headless_testing::turnUntil(queue, [&] { return sink.statuses().back() == "recovering"; }));
  advance(1000ms);
  ASSERT_TRUE(webview::headless_testing::turnUntil(queue, [&] { return healthyCount() == 2; }))
      << "statuses: " << json(sink.statuses()).dump();
  EXPECT_EQ(sessions.size(), 2u);
  const std::uint32_t second = current->browserProcessId();
  EXPECT_NE(second, first);

  host->close();
  current.reset();
  queue.runUntilIdle();
  EXPECT_NE(::kill(static_cast<pid_t>(second), 0), 0) << "the browser outlived the widget";
}

TEST(DesktopWidgetExceptionText, NamesJsonHresultAndUnknownFailures) {
  auto textOf = [](auto thrower) {
    try {
      thrower();
    } catch (...) {
      return currentWidgetExceptionText();
    }
    return std::string();
  };
  EXPECT_EQ(textOf([] { (void)json::object().at("id"); }), "key 'id' not found");
  EXPECT_EQ(textOf([] { throw platform::winui::hresult_error(static_cast<platform::hresult>(0x80070002u), u"x"); }),
            "0x80070002");
  EXPECT_EQ(textOf([] { throw 5; }), "unknown native exception");
}

}  // namespace
}  // namespace murmurquill
