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

// A move to a screen of another scale keeps the page's session: the page our engine starts again
// at the new scale takes up the open session, with the state it has then, rather than closing it
// and opening another (which would lose a notice on show and start an edit's undo window over).
// Without a scale change a second open is still refused.
TEST_F(DesktopWidgetHostTest, APageStartedAgainAtANewScaleTakesUpItsSession) {
  startHost();
  const std::string id = openAndActivate();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(roundTrip("view.open", {{"viewKind", "desktopWidget"}}).at("error").at("message"),
            "Invalid Desktop Widget View session");

  const winmsg::WindowHandle window = host->window();
  desktop.setDpi(window, 144);
  const winmsg::Rect now = *winmsg::getWindowRect(window);
  const winmsg::Rect suggested{now.left, now.top, now.left + 1578, now.top + 768};
  winmsg::sendMessage(window, 0x02E0, (144u << 16) | 144u,
                      static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(&suggested)));
  queue.runUntilIdle();
  EXPECT_EQ(runtime.compositionControllers().back()->rasterizationScale(), 1.5);
  EXPECT_EQ(sessions[0]->closes, 0) << "the session outlives the page's restart";

  // What the session shows by the time the new page asks.
  sessions[0]->state = json{{"isVisible", true}, {"mode", "textActionCapsule"}, {"contentKind", "editFeedback"}};
  const json again = roundTrip("view.open", {{"viewKind", "desktopWidget"}});
  ASSERT_TRUE(again.at("ok").get<bool>()) << again.dump();
  EXPECT_EQ(again.at("result").at("viewSessionId"), id);
  EXPECT_EQ(again.at("result").at("generation"), 1);
  EXPECT_EQ(again.at("result").at("initialState"), sessions[0]->state);
  EXPECT_TRUE(roundTrip("view.activate", {{"viewSessionId", id}}).at("ok").get<bool>());
  EXPECT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0]->closes, 0);
  EXPECT_EQ(sessions[0]->activations, 2);
  EXPECT_EQ(host->openSession(), id);

  // Taken up once: a further open is refused as before, and a close still ends the session.
  EXPECT_EQ(roundTrip("view.open", {{"viewKind", "desktopWidget"}}).at("error").at("message"),
            "Invalid Desktop Widget View session");
  EXPECT_TRUE(roundTrip("view.close", {{"viewSessionId", id}}).at("ok").get<bool>());
  EXPECT_EQ(sessions[0]->closes, 1);
  EXPECT_EQ(roundTrip("view.open", {{"viewKind", "desktopWidget"}}).at("result").at("viewSessionId"),
            "desktopWidget-2");
}

// What the session sends once (a thumbnail, a copy result, a clear) while its page starts again at
// a new scale reaches the new page: once each, in order, after the state the page takes up; an
// event a newer one supersedes is not sent at all. States and levels are not held: the page takes
// the newest state up in its "view.open", and a missed level is stale.
TEST_F(DesktopWidgetHostTest, OneShotEventsSentDuringAScaleRestartReachTheNewPageOnceAfterItsState) {
  pageScript.restartsOnScale = true;
  startHost();
  const std::string id = openAndActivate();
  const winmsg::WindowHandle window = host->window();
  auto event = [&](const std::string& name, json payload) {
    return json{{"kind", "event"}, {"viewSessionId", id}, {"generation", 1}, {"event", name}, {"payload", payload}};
  };
  auto thumbnail = [&](const std::string& clip, const std::string& picture) {
    return event("desktopWidget.clipboardThumbnail", {{"id", clip}, {"source", "data:image/bmp;base64," + picture}});
  };
  auto copied = [&](const std::string& title) {
    return event("desktopWidget.clipboardCopyResult", {{"title", title}});
  };
  const json clear = event("desktopWidget.clearClipboard", nullptr);
  const json state = event("desktopWidget.stateChanged", {{"isVisible", true}, {"mode", "idle"}});
  const json level = event("desktopWidget.audioLevel", {{"level", 0.5}});

  struct Case {
    const char* what;
    std::vector<json> beforeOpen;   // sent while the old page is gone
    std::vector<json> beforeReady;  // sent after the new page took the session up, before it activated
    std::vector<json> delivered;    // what the new page receives after its state, in order
  };
  const Case cases[] = {
      {"each once, in order",
       {clear, thumbnail("clip:1", "AA"), copied("Copied")},
       {thumbnail("clip:2", "BB")},
       {clear, thumbnail("clip:1", "AA"), copied("Copied"), thumbnail("clip:2", "BB")}},
      {"a newer thumbnail of a clip and a newer copy result replace the older",
       {thumbnail("clip:1", "AA"), thumbnail("clip:2", "BB"), copied("Copied"), thumbnail("clip:1", "CC")},
       {copied("Couldn't copy")},
       {thumbnail("clip:2", "BB"), thumbnail("clip:1", "CC"), copied("Couldn't copy")}},
      {"a clear drops what was about the clips it removed",
       {thumbnail("clip:1", "AA"), copied("Copied"), clear, thumbnail("clip:3", "DD")},
       {clear},
       {clear}},
      {"states and levels are not held", {state, level}, {}, {}},
  };
  std::uint32_t dpi = 96;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int documents = page().documents();
    const std::uint32_t from = dpi;
    dpi = dpi == 96 ? 144 : 96;
    desktop.setDpi(window, dpi);
    const winmsg::Rect now = *winmsg::getWindowRect(window);
    const winmsg::Rect suggested{
        now.left, now.top, now.left + now.width() * static_cast<std::int32_t>(dpi) / static_cast<std::int32_t>(from),
        now.top + now.height() * static_cast<std::int32_t>(dpi) / static_cast<std::int32_t>(from)};
    winmsg::sendMessage(window, 0x02E0, (dpi << 16) | dpi,
                        static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(&suggested)));
    queue.runUntilIdle();
    ASSERT_EQ(page().documents(), documents + 1) << "the page started again";

    for (const json& message : c.beforeOpen) host->postHostEvent(message);
    queue.runUntilIdle();
    sessions[0]->state = json{{"isVisible", true}, {"mode", "dictationCapsule"}, {"serial", documents}};
    const std::string open = page().request("view.open", {{"viewKind", "desktopWidget"}});
    queue.runUntilIdle();
    for (const json& message : c.beforeReady) host->postHostEvent(message);
    queue.runUntilIdle();
    const auto response = page().response(open);
    ASSERT_TRUE(response);
    ASSERT_EQ(response->at("result").at("initialState"), sessions[0]->state);
    roundTrip("view.activate", {{"viewSessionId", id}});

    // The new document's messages: the take-up's answer with the state, then the events.
    const auto& received = page().received();
    std::vector<json> events, eventsBeforeState;
    bool stateSeen = false;
    for (std::size_t i = page().documentStart(); i < received.size(); ++i) {
      const json& message = received[i];
      if (message.value("kind", "") == "response" && message.value("id", "") == open) stateSeen = true;
      const std::string name = message.value("event", "");
      if (message.value("kind", "") != "event" || name == "desktopWidget.rootWindowFocusChanged") continue;
      // States and levels go on as they come; a page that has not opened its view drops them.
      if (!stateSeen && (name == "desktopWidget.stateChanged" || name == "desktopWidget.audioLevel")) continue;
      (stateSeen ? events : eventsBeforeState).push_back(message);
    }
    EXPECT_EQ(eventsBeforeState, std::vector<json>{}) << "nothing reaches the new page before its state";
    EXPECT_EQ(events, c.delivered);
    EXPECT_EQ(host->heldEvents(), 0u);
    EXPECT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0]->closes, 0);
  }
}

// The hold has limits: past its bound the oldest goes first; a page that never takes the session
// up (an engine that changed its scale in place) is handed what was held after the time a page
// start has; and a session that closes drops what was held for it.
TEST_F(DesktopWidgetHostTest, EventsHeldForARestartedPageAreBoundedAndNeverHeldForever) {
  startHost();
  const std::string id = openAndActivate();
  const winmsg::WindowHandle window = host->window();
  auto thumbnail = [&](int clip) {
    return json{{"kind", "event"},
                {"viewSessionId", id},
                {"generation", 1},
                {"event", "desktopWidget.clipboardThumbnail"},
                {"payload", {{"id", "clip:" + std::to_string(clip)}, {"source", "data:image/bmp;base64,AA"}}}};
  };
  desktop.setDpi(window, 144);
  const winmsg::Rect now = *winmsg::getWindowRect(window);
  const winmsg::Rect suggested{now.left, now.top, now.left + 1578, now.top + 768};
  winmsg::sendMessage(window, 0x02E0, (144u << 16) | 144u,
                      static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(&suggested)));
  queue.runUntilIdle();
  const std::size_t extra = 5;
  for (std::size_t clip = 0; clip < widgetHeldEventLimit + extra; ++clip)
    host->postHostEvent(thumbnail(static_cast<int>(clip)));
  queue.runUntilIdle();
  EXPECT_EQ(host->heldEvents(), widgetHeldEventLimit);
  EXPECT_TRUE(page().events("desktopWidget.clipboardThumbnail").empty());

  // This engine kept its page: after the time a page start has, the page as it is gets them.
  advance(9950ms);
  EXPECT_TRUE(page().events("desktopWidget.clipboardThumbnail").empty());
  advance(50ms);
  const auto delivered = page().events("desktopWidget.clipboardThumbnail");
  ASSERT_EQ(delivered.size(), widgetHeldEventLimit);
  EXPECT_EQ(delivered.front(), thumbnail(static_cast<int>(extra))) << "the oldest went first";
  EXPECT_EQ(delivered.back(), thumbnail(static_cast<int>(widgetHeldEventLimit + extra - 1)));
  EXPECT_EQ(host->heldEvents(), 0u);
  host->postHostEvent(thumbnail(100));
  queue.runUntilIdle();
  EXPECT_EQ(page().events("desktopWidget.clipboardThumbnail").back(), thumbnail(100)) << "the hold ended";

  // Back at 96 DPI, and the session closes while an event is held: it goes with the session.
  desktop.setDpi(window, 96);
  const winmsg::Rect back{now.left, now.top, now.left + 1052, now.top + 512};
  winmsg::sendMessage(window, 0x02E0, (96u << 16) | 96u,
                      static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(&back)));
  queue.runUntilIdle();
  host->postHostEvent(thumbnail(200));
  queue.runUntilIdle();
  EXPECT_EQ(host->heldEvents(), 1u);
  EXPECT_TRUE(roundTrip("view.close", {{"viewSessionId", id}}).at("ok").get<bool>());
  EXPECT_EQ(host->heldEvents(), 0u);
  advance(10s);
  EXPECT_EQ(page().events("desktopWidget.clipboardThumbnail").back(), thumbnail(100));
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

TEST_F(DesktopWidgetHostTest, AWindowThatCannotBeCreatedFailsTheStartWithTheSystemsError) {
  desktop.failWindowCreation(8);  // ERROR_NOT_ENOUGH_MEMORY
  try {
    host->start();
    ADD_FAILURE() << "the start succeeded without a window";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Unable to create Desktop Widget window (Win32 8)");
  }
  desktop.failWindowCreation(0);
  EXPECT_EQ(sink.statuses(), std::vector<std::string>{"failed"});
  EXPECT_EQ(runtime.environmentsRequested(), 0) << "no browser for a window that does not exist";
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

// The page's capsule in the initial canvas: 200 × 48 DIPs with corner radius 24 at (426, 454).
json hostCapsuleReport() {
  return json{{"capsuleBounds", {{"width", 200}, {"height", 48}, {"cornerRadius", 24}}},
              {"capsuleBottomInset", 10},
              {"surfaceRevision", 0}};
}

std::int64_t hostClientPoint(std::int32_t x, std::int32_t y) {
  return ((static_cast<std::int64_t>(y) & 0xFFFF) << 16) | (x & 0xFFFF);
}

// Mouse messages reach the page through the controller as the window got them: kind, keys, the
// wheel's delta (its point converted from the screen) and the client point; leaving sends the
// leave with no point.
TEST_F(DesktopWidgetHostTest, MouseMessagesReachThePageThroughTheController) {
  desktop.setCursor({1500, 900});  // away from the capsule: no hover of its own reaches the page
  startHost();
  openAndActivate();
  roundTrip("widget.resize", hostCapsuleReport());
  const winmsg::Rect rect = *winmsg::getWindowRect(host->window());
  const winmsg::WindowHandle window = host->window();
  winmsg::sendMessage(window, winmsg::wmMouseMove, webview::mouseKeys::shift, hostClientPoint(500, 470));
  winmsg::sendMessage(window, 0x0201, webview::mouseKeys::leftButton, hostClientPoint(500, 470));
  winmsg::sendMessage(window, winmsg::wmLButtonUp, 0, hostClientPoint(500, 470));
  winmsg::sendMessage(window, 0x020A, (std::uint64_t{0xFF88} << 16) | webview::mouseKeys::control,
                      hostClientPoint(rect.left + 510, rect.top + 480));
  winmsg::sendMessage(window, 0x02A3, 0, 0);
  queue.runUntilIdle();
  const std::vector<webview::MouseInput> expected = {
      {webview::MouseEventKind::move, webview::mouseKeys::shift, 0, 500, 470},
      {webview::MouseEventKind::leftButtonDown, webview::mouseKeys::leftButton, 0, 500, 470},
      {webview::MouseEventKind::leftButtonUp, 0, 0, 500, 470},
      {webview::MouseEventKind::wheel, webview::mouseKeys::control, -120, 510, 480},
      {webview::MouseEventKind::leave, 0, 0, 0, 0},
  };
  EXPECT_EQ(page().mouseInputs(), expected);
}

// The page's pointer shape is the window's only over the capsule: there WM_SETCURSOR answers
// TRUE with it, elsewhere the window's default handling does; a change of the page's shape is
// applied at once while the cursor is over the capsule, and not after close.
TEST_F(DesktopWidgetHostTest, ThePagesCursorIsTheWindowsOverTheCapsuleOnly) {
  winmsg::setCursor(winmsg::loadSystemCursor(winmsg::SystemCursor::arrow));
  startHost();
  openAndActivate();
  roundTrip("widget.resize", hostCapsuleReport());
  const winmsg::Rect rect = *winmsg::getWindowRect(host->window());
  const winmsg::WindowHandle window = host->window();
  const auto setCursorMessage = [&] { return winmsg::sendMessage(window, 0x0020, window, 1 | (0x0200 << 16)); };

  desktop.setCursor({rect.left + 526, rect.top + 478});  // the capsule's middle
  page().context()->setCursor(webview::WebViewCursor::Hand);
  queue.runUntilIdle();
  EXPECT_EQ(winmsg::systemCursorOf(winmsg::currentCursor()), winmsg::SystemCursor::hand);
  winmsg::setCursor(winmsg::loadSystemCursor(winmsg::SystemCursor::arrow));
  EXPECT_EQ(setCursorMessage(), 1);
  EXPECT_EQ(winmsg::systemCursorOf(winmsg::currentCursor()), winmsg::SystemCursor::hand);
  // Not on the client area (the hit-test code in the low word): the page's shape is not asked.
  winmsg::setCursor(winmsg::loadSystemCursor(winmsg::SystemCursor::arrow));
  EXPECT_NE(winmsg::sendMessage(window, 0x0020, window, 2), 1);
  EXPECT_EQ(winmsg::systemCursorOf(winmsg::currentCursor()), winmsg::SystemCursor::arrow);

  desktop.setCursor({rect.left + 427, rect.top + 455});  // the capsule's rounded corner
  EXPECT_NE(setCursorMessage(), 1);
  page().context()->setCursor(webview::WebViewCursor::IBeam);
  queue.runUntilIdle();
  EXPECT_EQ(winmsg::systemCursorOf(winmsg::currentCursor()), winmsg::SystemCursor::arrow);

  desktop.setCursor({rect.left + 526, rect.top + 478});
  auto context = page().context();
  host->close();
  context->setCursor(webview::WebViewCursor::Wait);
  queue.runUntilIdle();
  EXPECT_EQ(winmsg::systemCursorOf(winmsg::currentCursor()), winmsg::SystemCursor::arrow);
}

// The window's composition from bottom to top: the wide and the tight shadow, the capsule's
// clipped backdrop, the menu layer and the page's layer, which the browser draws into; at 150 %
// the capsule's outline, shadows and mask are in pixels.
TEST_F(DesktopWidgetHostTest, TheWindowIsComposedBeneathThePageInTheCapsulesShape) {
  namespace sc = platform::winui::systemComposition;
  desktop.setNewWindowDpi(144);
  startHost();
  const WidgetComposition* composition = host->composition();
  ASSERT_NE(composition, nullptr);
  const winmsg::WindowHandle window = host->window();
  EXPECT_EQ(winmsg::dwmWindowAttribute(window, winmsg::dwmwaUseHostBackdropBrush), true);
  auto target = sc::desktopWindowTargetOf(window);
  ASSERT_EQ(target, composition->windowTarget());
  EXPECT_TRUE(target->isTopmost());
  EXPECT_EQ(target->root, composition->root());
  EXPECT_EQ(composition->root()->relativeSizeAdjustment, (platform::winui::Vector2{1, 1}));
  const std::vector<std::shared_ptr<sc::DesktopVisual>> layers = {composition->wideShadow(), composition->tightShadow(),
                                                                  composition->capsuleContainer(),
                                                                  composition->menuLayer(), composition->webContent()};
  EXPECT_EQ(composition->root()->children().items(), layers);
  EXPECT_EQ(runtime.compositionControllers().at(0)->rootVisualTarget(), composition->webContent());
  EXPECT_EQ(composition->webContent()->borderMode, sc::CompositionBorderMode::soft);
  EXPECT_EQ(composition->webContent()->relativeSizeAdjustment, (platform::winui::Vector2{1, 1}));

  const auto& container = composition->capsuleContainer();
  EXPECT_EQ(container->borderMode, sc::CompositionBorderMode::soft);
  ASSERT_TRUE(container->clip);
  EXPECT_EQ(container->clip->geometry, composition->capsuleGeometry());
  ASSERT_EQ(container->children().count(), 1u);
  EXPECT_EQ(container->children().items()[0], composition->capsuleBackdrop());
  const auto backdrop =
      std::dynamic_pointer_cast<platform::winui::CompositionBackdropBrush>(composition->capsuleBackdrop()->brush);
  ASSERT_TRUE(backdrop);
  EXPECT_TRUE(backdrop->host);
  EXPECT_EQ(composition->capsuleBackdrop()->relativeSizeAdjustment, (platform::winui::Vector2{1, 1}));

  struct ShadowCase {
    std::shared_ptr<sc::SpriteVisual> sprite;
    float blur;
    platform::winui::Vector3 offset;
    std::uint32_t color;
  };
  const ShadowCase shadows[] = {{composition->wideShadow(), 24, {0, 6, 0}, 0x1A000000u},
                                {composition->tightShadow(), 3, {0, 1, 0}, 0x10000000u}};
  for (const auto& [sprite, blur, offset, color] : shadows) {
    ASSERT_TRUE(sprite->shadow);
    EXPECT_EQ(sprite->shadow->blurRadius, blur);
    EXPECT_EQ(sprite->shadow->offset, offset);
    EXPECT_EQ(sprite->shadow->color, color);
    const auto mask = std::dynamic_pointer_cast<sc::StretchedSurfaceBrush>(sprite->shadow->maskBrush);
    ASSERT_TRUE(mask);
    EXPECT_EQ(mask->stretch, sc::CompositionStretch::none);
    EXPECT_EQ(mask->surface, composition->maskSurface());
    EXPECT_FALSE(sprite->isVisible) << "no capsule yet";
  }
  const auto& maskShapes = composition->maskSurface()->sourceVisual->shapes;
  ASSERT_EQ(maskShapes.size(), 1u);
  EXPECT_EQ(maskShapes[0]->geometry, composition->maskGeometry());
  EXPECT_EQ(std::dynamic_pointer_cast<platform::winui::CompositionColorBrush>(maskShapes[0]->fillBrush)->color,
            0xFFFFFFFFu);
  EXPECT_FALSE(container->isVisible);

  openAndActivate();
  roundTrip("widget.resize", hostCapsuleReport());
  EXPECT_TRUE(container->isVisible);
  const auto& geometry = *composition->capsuleGeometry();
  EXPECT_EQ(geometry.offset, (platform::winui::Vector2{639, 681}));
  EXPECT_EQ(geometry.size, (platform::winui::Vector2{300, 72}));
  EXPECT_EQ(geometry.cornerRadius, (platform::winui::Vector2{36, 36}));
  for (const auto& shadow : shadows) {
    EXPECT_TRUE(shadow.sprite->isVisible);
    EXPECT_EQ(shadow.sprite->offset, (platform::winui::Vector3{639, 681, 0}));
    EXPECT_EQ(shadow.sprite->size, (platform::winui::Vector2{300, 72}));
  }
  EXPECT_EQ(composition->maskGeometry()->size, (platform::winui::Vector2{300, 72}));
  EXPECT_EQ(composition->maskGeometry()->cornerRadius, (platform::winui::Vector2{36, 36}));
  EXPECT_EQ(composition->maskSurface()->sourceSize, (platform::winui::Vector2{300, 72}));
  EXPECT_EQ(composition->maskSurface()->sourceVisual->size, (platform::winui::Vector2{300, 72}));

  // Back at 96 DPI the outline is in DIPs again as soon as the window takes the new DPI.
  desktop.setDpi(window, 96);
  const winmsg::Rect now = *winmsg::getWindowRect(window);
  const winmsg::Rect suggested{now.left, now.top, now.left + 1052, now.top + 512};
  winmsg::sendMessage(window, 0x02E0, (96u << 16) | 96u,
                      static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(&suggested)));
  EXPECT_EQ(geometry.offset, (platform::winui::Vector2{426, 454}));
  EXPECT_EQ(geometry.size, (platform::winui::Vector2{200, 48}));
  EXPECT_EQ(geometry.cornerRadius, (platform::winui::Vector2{24, 24}));

  // A capsule taken away hides its backdrop and shadows; the menu layer and the page stay.
  roundTrip("widget.pointerRegion", {{"region", {{"enabled", false}}}});
  EXPECT_FALSE(container->isVisible);
  EXPECT_FALSE(composition->wideShadow()->isVisible);
  EXPECT_FALSE(composition->tightShadow()->isVisible);
  EXPECT_TRUE(composition->menuLayer()->isVisible);
  EXPECT_TRUE(composition->webContent()->isVisible);

  // Closing takes the tree down with the window.
  target.reset();
  host->close();
  EXPECT_EQ(host->composition(), nullptr);
  EXPECT_EQ(sc::desktopWindowTargetOf(window), nullptr);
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

// On a real display each page picture, and each change of the capsule or the menu regions, hands
// the display the window composed over it: the page's pixels on top, the capsule's shadow
// beneath its place, transparent where nothing is drawn. Before the page's first picture there is
// nothing to show.
TEST_F(DesktopWidgetHostTest, OnADisplayThePagesPicturesAreComposedIntoTheWindowsFrames) {
  auto display = std::make_shared<HostFrameRecorder>();
  winmsg::setNativeWindowHost(display);
  struct Restore {
    ~Restore() { winmsg::setNativeWindowHost(nullptr); }
  } restore;
  startHost();
  openAndActivate();
  roundTrip("widget.resize", hostCapsuleReport());
  EXPECT_EQ(display->count, 0);
  const winmsg::Rect rect = *winmsg::getWindowRect(host->window());
  auto picture = std::make_shared<platform::winui::DecodedImage>();
  picture->width = rect.width();
  picture->height = rect.height();
  picture->pixels.assign(static_cast<std::size_t>(picture->width) * picture->height, 0u);
  // The capsule (200 × 48 at 426, 454) drawn by the page as one opaque green block.
  for (int y = 454; y < 502; ++y) {
    for (int x = 426; x < 626; ++x) picture->pixels[static_cast<std::size_t>(y) * picture->width + x] = 0xFF00FF00u;
  }
  page().context()->presentFrame(picture);
  queue.runUntilIdle();
  ASSERT_EQ(display->frames.count(host->window()), 1u);
  const auto& frame = display->frames.at(host->window());
  EXPECT_EQ(frame.width, rect.width());
  EXPECT_EQ(frame.height, rect.height());
  EXPECT_EQ(frame.at(526, 478), 0xFF00FF00u);
  EXPECT_EQ(frame.at(5, 5), 0u);
  EXPECT_GT(frame.at(526, 505) >> 24, 0u) << "the capsule's shadow below it";
  EXPECT_EQ(frame.at(526, 505) & 0x00FFFFFFu, 0u) << "a shadow is black";

  const int before = display->count;
  roundTrip("widget.pointerRegion", {{"region", {{"enabled", false}}}});
  EXPECT_GT(display->count, before);
  EXPECT_EQ(display->frames.at(host->window()).at(526, 505), 0u) << "no capsule, no shadow";
}

float hostBlurAmountOf(const platform::winui::CompositionEffectBrush& brush) {
  // The effect's first property is its blur amount (the kit's backdrop blur).
  return brush.factory()->description().properties.at(0)->getSingle();
}

// The menu's panels: one blurred, clipped sprite per region in order, inset by 1 DIP with corner
// radius 7; three regions followed by one keep the first sprite and drop two; the blur over the
// host backdrop is rebuilt at 60 × the new scale only after a DPI change.
TEST_F(DesktopWidgetHostTest, MenuRegionsGetBlurredPanelsThatFollowTheRegionsAndTheScale) {
  namespace sc = platform::winui::systemComposition;
  startHost();
  openAndActivate();
  roundTrip("widget.resize", hostCapsuleReport());
  const WidgetComposition& composition = *host->composition();
  const auto region = [](double x, double y, double w, double h) {
    return json{{"x", x}, {"y", y}, {"width", w}, {"height", h}};
  };
  ASSERT_EQ(roundTrip("widget.contextMenu", {{"pointer", false}, {"toneOnly", true}}).at("ok"), true);
  ASSERT_EQ(roundTrip("widget.menuRegions",
                      {{"regions",
                        json::array({region(400, 200, 200, 250), region(610, 200, 100, 50), region(10, 10, 20, 20)})}})
                .at("ok"),
            true);
  const auto& panels = composition.menuLayer()->children().items();
  ASSERT_EQ(panels.size(), 3u);
  const auto first = std::static_pointer_cast<sc::SpriteVisual>(panels[0]);
  EXPECT_EQ(first->offset, (platform::winui::Vector3{401, 201, 0}));
  EXPECT_EQ(first->size, (platform::winui::Vector2{198, 248}));
  ASSERT_TRUE(first->clip);
  const auto outline =
      std::dynamic_pointer_cast<platform::winui::CompositionRoundedRectangleGeometry>(first->clip->geometry);
  ASSERT_TRUE(outline);
  EXPECT_EQ(outline->size, (platform::winui::Vector2{198, 248}));
  EXPECT_EQ(outline->cornerRadius, (platform::winui::Vector2{7, 7}));
  const auto brush = composition.menuBrush();
  for (const auto& panel : panels) EXPECT_EQ(std::static_pointer_cast<sc::SpriteVisual>(panel)->brush, brush);
  EXPECT_EQ(brush->factory()->description().name, u"MenuBlur");
  EXPECT_FLOAT_EQ(hostBlurAmountOf(*brush), 60);
  const auto source =
      std::dynamic_pointer_cast<platform::winui::CompositionBackdropBrush>(brush->getSourceParameter(u"backdrop"));
  ASSERT_TRUE(source);
  EXPECT_TRUE(source->host);

  roundTrip("widget.menuRegions", {{"regions", json::array({region(20, 30, 100, 40)})}});
  ASSERT_EQ(panels.size(), 1u);
  EXPECT_EQ(panels[0], first) << "the first sprite is kept and moved";
  EXPECT_EQ(first->offset, (platform::winui::Vector3{21, 31, 0}));
  EXPECT_EQ(first->size, (platform::winui::Vector2{98, 38}));
  EXPECT_EQ(composition.menuBrush(), brush) << "same scale, same blur";

  // A refused update leaves the panels as they were.
  const json refused = roundTrip("widget.menuRegions", {{"regions", json::array({{{"x", 1}}})}});
  EXPECT_EQ(refused.at("ok"), false);
  ASSERT_EQ(panels.size(), 1u);

  // At 144 DPI the next regions build a new blur at 60 × 1.5.
  desktop.setDpi(host->window(), 144);
  roundTrip("widget.menuRegions", {{"regions", json::array({region(20, 30, 100, 40), region(200, 30, 50, 40)})}});
  ASSERT_EQ(panels.size(), 2u);
  EXPECT_NE(composition.menuBrush(), brush);
  EXPECT_FLOAT_EQ(composition.menuBrushScale(), 1.5f);
  EXPECT_FLOAT_EQ(hostBlurAmountOf(*composition.menuBrush()), 90);
  EXPECT_EQ(std::static_pointer_cast<sc::SpriteVisual>(panels[1])->offset, (platform::winui::Vector3{301.5, 46.5, 0}));

  // An empty list dismisses the menu and its panels.
  roundTrip("widget.menuRegions", {{"regions", json::array()}});
  EXPECT_EQ(composition.menuLayer()->children().count(), 0u);
}

// Each new controller gets a tree of its own (the window is never composed twice); a reload
// keeps the tree.
TEST_F(DesktopWidgetHostTest, EveryBrowserStartBuildsTheTreeAnew) {
  namespace sc = platform::winui::systemComposition;
  startHost();
  const auto before = sc::desktopWindowTargetOf(host->window());
  ASSERT_TRUE(before);
  page().failProcess(webview::ProcessFailedKind::renderProcessExited);
  queue.runUntilIdle();
  advance(1000ms);
  EXPECT_EQ(sc::desktopWindowTargetOf(host->window()), before) << "a reload keeps the controller and its tree";
  page().failProcess(webview::ProcessFailedKind::browserProcessExited);
  queue.runUntilIdle();
  advance(3000ms);
  ASSERT_EQ(runtime.compositionControllers().size(), 2u);
  const auto after = sc::desktopWindowTargetOf(host->window());
  ASSERT_TRUE(after);
  EXPECT_NE(after, before);
  EXPECT_EQ(runtime.compositionControllers().back()->rootVisualTarget(), host->composition()->webContent());
}

// The ready capsule the real page shows at rest, which its tests start from.
DesktopWidgetUiState readyCapsule() {
  DesktopWidgetUiState ready;
  ready.isVisible = true;
  ready.mode = DesktopWidgetLayoutMode::iconTextCapsule;
  ready.contentKind = DesktopWidgetViewKind::ready;
  ready.primaryText = u"Hold Ctrl+Space to dictate";
  return ready;
}

// The widget's own page in the real engine, driven by the window's mouse: hovering its button
// gives the hand, a right-click on the capsule opens the page's context menu through the host,
// whose regions get their blurred panels, and Escape in the page closes it again.
TEST_F(DesktopWidgetHostTest, TheRealPageTakesTheWindowsMouseAndItsMenuGetsPanels) {
  const auto program = webview::installedHeadlessBrowser();
  if (!program) GTEST_SKIP() << webview::headless_testing::headlessBrowserMissing;
  using webview::headless_testing::turnUntil;
  platform::testing::TempFolder profile;
  std::shared_ptr<webview::ChromiumWebPage> current;
  DesktopWidgetUiState ready = readyCapsule();
  ready.allowsPrimaryAction = true;
  ready.contextMenu.settingsText = u"Settings";
  ready.contextMenu.transcriptHistoryText = u"History";
  initialState = writeViewState(ready);
  desktop.setCursor({1500, 900});
  winmsg::setCursor(winmsg::loadSystemCursor(winmsg::SystemCursor::arrow));
  ASSERT_TRUE(startShippedPage(*program, profile, current));
  const auto controller = runtime.compositionControllers().back();
  const auto core = controller->coreWebView2();
  const WidgetComposition& composition = *host->composition();
  // The page reports its capsule and confirms the proposed surface; then the window stands still.
  ASSERT_TRUE(turnUntil(queue, [&] { return composition.capsuleContainer()->isVisible; }));
  const auto pageBox = [&](const char16_t* selector) {
    std::u16string text;
    core->executeScriptAsync(
        std::u16string(u"(() => { const b = document.querySelector('") + selector +
            u"').getBoundingClientRect(); return [b.left + b.width / 2, b.top + b.height / 2]; })()",
        [&](platform::hresult, std::u16string result) { text = std::move(result); });
    EXPECT_TRUE(turnUntil(queue, [&] { return !text.empty(); }));
    const json centre = json::parse(platform::utf16ToUtf8OrThrow(text));
    return winmsg::Point{static_cast<std::int32_t>(centre.at(0).get<double>()),
                         static_cast<std::int32_t>(centre.at(1).get<double>())};
  };
  ASSERT_TRUE(turnUntil(queue, [&] {
    const auto& geometry = *composition.capsuleGeometry();
    const winmsg::Point middle = pageBox(u"#capsule");
    return geometry.offset.x < middle.x && middle.x < geometry.offset.x + geometry.size.x;
  }));
  const winmsg::Point button = pageBox(u"#primary");
  const winmsg::Rect rect = *winmsg::getWindowRect(host->window());
  const winmsg::WindowHandle window = host->window();

  desktop.setCursor({rect.left + button.x, rect.top + button.y});
  winmsg::sendMessage(window, winmsg::wmMouseMove, 0, hostClientPoint(button.x, button.y));
  ASSERT_TRUE(turnUntil(queue, [&] { return controller->cursor() == webview::WebViewCursor::Hand; }));
  EXPECT_EQ(winmsg::systemCursorOf(winmsg::currentCursor()), winmsg::SystemCursor::hand);

  winmsg::sendMessage(window, 0x0204, webview::mouseKeys::rightButton, hostClientPoint(button.x, button.y));
  winmsg::sendMessage(window, winmsg::wmRButtonUp, 0, hostClientPoint(button.x, button.y));
  ASSERT_TRUE(turnUntil(queue, [&] { return composition.menuLayer()->children().count() == 1; }));
  EXPECT_EQ(winmsg::getForegroundWindow(), window) << "the open menu takes the keyboard";
  const auto& invoked = sessions.back()->invoked;
  EXPECT_TRUE(std::any_of(invoked.begin(), invoked.end(), [](const auto& call) {
    return call.first == "desktopWidget.prepareContextMenuPaste";
  })) << "the press remembered the application in front";

  core->executeScriptAsync(u"document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'}))",
                           [](platform::hresult, std::u16string) {});
  ASSERT_TRUE(turnUntil(queue, [&] { return composition.menuLayer()->children().count() == 0; }));
  closeShippedPage(current);
}

// "Switch" on the Bluetooth warning in the real page: the application is asked once for the
// settings with the microphone selector, and the page opens no menu of its own beside it (two
// selectors for one click, the widget's menu over the main window's dialog).
TEST_F(DesktopWidgetHostTest, SwitchOnTheBluetoothWarningOpensOneMicrophoneSelector) {
  const auto program = webview::installedHeadlessBrowser();
  if (!program) GTEST_SKIP() << webview::headless_testing::headlessBrowserMissing;
  using webview::headless_testing::turnUntil;
  platform::testing::TempFolder profile;
  std::shared_ptr<webview::ChromiumWebPage> current;
  DesktopWidgetUiState warning;
  warning.isVisible = true;
  warning.mode = DesktopWidgetLayoutMode::choiceCard;
  warning.contentKind = DesktopWidgetViewKind::bluetoothWarning;
  warning.primaryText = u"Bluetooth microphone in use";
  warning.feedbackBodyText = u"It may sound worse than the built-in one.";
  warning.actionText = u"Switch microphone";
  warning.feedbackActionText = u"Don't show again";
  warning.dismissButtonAccessibleName = u"Close";
  warning.actionKind = WidgetActionKind::openMicrophoneSelector;
  warning.microphoneNoticeId = 5;
  warning.contextMenu.settingsText = u"Settings";
  warning.contextMenu.transcriptHistoryText = u"History";
  warning.contextMenu.microphoneText = u"Microphone";
  initialState = writeViewState(warning);
  ASSERT_TRUE(startShippedPage(*program, profile, current));
  ASSERT_EQ(sessions.size(), 1u);
  HostFakeSession& session = *sessions[0];
  session.widgetAction = "openMicrophoneSelector";
  const WidgetComposition& composition = *host->composition();
  ASSERT_TRUE(turnUntil(queue, [&] { return composition.capsuleContainer()->isVisible; }));
  const auto core = runtime.compositionControllers().back()->coreWebView2();
  ASSERT_TRUE(core);
  const auto run = [&](const std::u16string& script) {
    std::optional<std::u16string> answer;
    core->executeScriptAsync(script, [&](platform::hresult, std::u16string result) { answer = std::move(result); });
    EXPECT_TRUE(turnUntil(queue, [&] { return answer.has_value(); })) << platform::utf16ToUtf8(script).value_or("");
    return platform::utf16ToUtf8(answer.value_or(u"")).value_or("");
  };
  ASSERT_TRUE(turnUntil(queue, [&] {
    return run(u"Array.from(document.querySelectorAll('#card-actions button')).some((e) => "
               u"e.textContent === 'Switch microphone' && !e.hidden)") == "true";
  })) << "the warning never showed its Switch button";
  const std::size_t before = session.invoked.size();
  sink.requests.clear();
  ASSERT_EQ(run(u"(() => { const e = Array.from(document.querySelectorAll('#card-actions button')).find((e) => "
                u"e.textContent === 'Switch microphone'); e.click(); return true; })()"),
            "true");
  const auto selectorRequests = [&] {
    return std::count_if(sink.requests.begin(), sink.requests.end(),
                         [](const auto& request) { return request.first == "application.openMicrophoneSettings"; });
  };
  ASSERT_TRUE(turnUntil(queue, [&] { return selectorRequests() > 0; })) << "the application was never asked";
  // The page's messages reach the host in order: once a later one is in, a menu the answer opened
  // would have been asked for already.
  run(u"window.murmurQuill.invoke('desktopWidget-1', 'desktopWidget.probe', {})");
  ASSERT_TRUE(turnUntil(queue, [&] {
    return std::any_of(session.invoked.begin() + static_cast<std::ptrdiff_t>(before), session.invoked.end(),
                       [](const auto& call) { return call.first == "desktopWidget.probe"; });
  }));
  queue.runUntilIdle();

  EXPECT_EQ(selectorRequests(), 1);
  EXPECT_EQ(sink.requests.back().second, json({{"openSelector", true}}));
  std::vector<std::string> commands;
  for (std::size_t i = before; i < session.invoked.size(); ++i) {
    if (session.invoked[i].first != "desktopWidget.setExpanded") commands.push_back(session.invoked[i].first);
  }
  EXPECT_EQ(commands, (std::vector<std::string>{"desktopWidget.activateWidgetAction", "desktopWidget.probe"}))
      << "the page opened a menu of its own";
  EXPECT_EQ(composition.menuLayer()->children().count(), 0u);
  EXPECT_EQ(run(u"document.getElementById('menu').hidden"), "true");
  closeShippedPage(current);
}

// The menu opens beside the capsule, which stays where it is: below a capsule at the top of the
// screen (no room above it), above one placed at the bottom, inside the visible part of the
// window either way, and its hit region is where it is drawn.
TEST_F(DesktopWidgetHostTest, TheShippedPagesMenuOpensBesideTheCapsuleWithoutMovingIt) {
  const auto program = webview::installedHeadlessBrowser();
  if (!program) GTEST_SKIP() << webview::headless_testing::headlessBrowserMissing;
  using webview::headless_testing::turnUntil;
  DesktopWidgetUiState ready = readyCapsule();
  ready.allowsPrimaryAction = true;
  ready.contextMenu.settingsText = u"Settings";
  ready.contextMenu.transcriptHistoryText = u"History";
  ready.contextMenu.hideTemporarilyText = u"Hide for now";
  initialState = writeViewState(ready);
  struct Case {
    const char* name;
    bool atTheBottom;  // placed with its bottom 10 pixels above the work area's (1040)
  };
  const Case cases[] = {{"at the top", false}, {"at the bottom", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    capsuleMover = nullptr;
    if (c.atTheBottom) {
      capsuleMover = [this](const DipRect& capsule) {
        const winmsg::Rect rect = *winmsg::getWindowRect(host->window());
        winmsg::setWindowPos(host->window(), 960 - (capsule.x + capsule.width / 2), 1030 - (capsule.y + capsule.height),
                             rect.width(), rect.height(), winmsg::swpNoActivate | winmsg::swpNoZOrder);
      };
    }
    platform::testing::TempFolder profile;
    std::shared_ptr<webview::ChromiumWebPage> current;
    ASSERT_TRUE(startShippedPage(*program, profile, current));
    const auto core = runtime.compositionControllers().back()->coreWebView2();
    const WidgetComposition& composition = *host->composition();
    const auto boxes = [&] {
      std::u16string text;
      core->executeScriptAsync(
          u"(() => { const r = (id) => { const b = document.getElementById(id).getBoundingClientRect(); "
          u"return [b.left, b.top, b.right, b.bottom]; }; return [r('capsule'), r('menu')]; })()",
          [&](platform::hresult, std::u16string result) { text = std::move(result); });
      EXPECT_TRUE(turnUntil(queue, [&] { return !text.empty(); }));
      return json::parse(platform::utf16ToUtf8OrThrow(text));
    };
    // The page stands its capsule on the surface's anchor.
    json before;
    ASSERT_TRUE(turnUntil(queue, [&] {
      if (!composition.capsuleContainer()->isVisible) return false;
      before = boxes();
      const auto& geometry = *composition.capsuleGeometry();
      return std::abs(geometry.offset.y - before.at(0).at(1).get<double>()) < 1;
    }));
    core->executeScriptAsync(u"document.dispatchEvent(new KeyboardEvent('keydown', {key: 'ContextMenu'}))",
                             [](platform::hresult, std::u16string) {});
    ASSERT_TRUE(turnUntil(queue, [&] { return composition.menuLayer()->children().count() == 1; }));
    const json after = boxes();
    EXPECT_EQ(after.at(0), before.at(0)) << "the capsule stays where it was";
    const json& menu = after.at(1);
    const json& capsule = after.at(0);
    if (c.atTheBottom) {
      EXPECT_LE(menu.at(3).get<double>(), capsule.at(1).get<double>()) << "above the capsule: " << after.dump();
    } else {
      EXPECT_GE(menu.at(1).get<double>(), capsule.at(3).get<double>()) << "below the capsule: " << after.dump();
    }
    const winmsg::Rect rect = *winmsg::getWindowRect(host->window());
    EXPECT_GE(menu.at(1).get<double>() + rect.top, 0) << "on the screen";
    EXPECT_LE(menu.at(3).get<double>() + rect.top, 1040) << "inside the work area";
    // The menu's panel is where the page drew the menu (a region inset by a pixel).
    const auto& panels = composition.menuLayer()->children().items();
    ASSERT_EQ(panels.size(), 1u);
    EXPECT_NEAR(panels[0]->offset.y, menu.at(1).get<double>() + 1, 1.0);
    closeShippedPage(current);
  }
}

// On a screen scaled above 1x the widget's window is the canvas in the screen's pixels, the page
// lays out the same 1052 DIPs wide and draws at the screen's scale, and the hit test finds the
// capsule where the page draws it: in client pixels, the page's CSS pixels times the scale.
TEST_F(DesktopWidgetHostTest, OnAScaledScreenThePageLaysOutInDipsAndDrawsInTheScreensPixels) {
  const auto program = webview::installedHeadlessBrowser();
  if (!program) GTEST_SKIP() << webview::headless_testing::headlessBrowserMissing;
  using webview::headless_testing::turnUntil;
  DesktopWidgetUiState ready = readyCapsule();
  initialState = writeViewState(ready);
  struct Case {
    std::uint32_t dpi;
    std::int32_t windowWidth;  // 1052 DIPs at the scale
  };
  const Case cases[] = {{96, 1052}, {120, 1315}, {144, 1578}, {192, 2104}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dpi);
    const double scale = c.dpi / 96.0;
    auto display = std::make_shared<HostFrameRecorder>();
    display->shownScreens = {{{0, 0, 1280, 800}, {0, 0, 1280, 770}, c.dpi}};
    winmsg::setNativeWindowHost(display);
    struct Restore {
      ~Restore() { winmsg::setNativeWindowHost(nullptr); }
    } restore;
    platform::testing::TempFolder profile;
    std::shared_ptr<webview::ChromiumWebPage> current;
    ASSERT_TRUE(startShippedPage(*program, profile, current));
    EXPECT_EQ(winmsg::getDpiForWindow(host->window()), c.dpi);
    const auto controller = runtime.compositionControllers().back();
    EXPECT_EQ(controller->rasterizationScale(), scale);
    const auto core = controller->coreWebView2();
    const auto evaluate = [&](const std::u16string& script) {
      std::u16string text;
      core->executeScriptAsync(script, [&](platform::hresult, std::u16string result) { text = std::move(result); });
      EXPECT_TRUE(turnUntil(queue, [&] { return !text.empty(); }));
      return json::parse(platform::utf16ToUtf8OrThrow(text));
    };
    const WidgetComposition& composition = *host->composition();
    // The page has confirmed the proposed surface: the window is the canvas, the capsule is where
    // the page draws it.
    ASSERT_TRUE(turnUntil(queue, [&] {
      return composition.capsuleContainer()->isVisible &&
             winmsg::getWindowRect(host->window())->width() == c.windowWidth;
    })) << winmsg::getWindowRect(host->window())->width();
    json metrics;
    ASSERT_TRUE(turnUntil(queue, [&] {
      metrics = evaluate(
          u"(() => { const b = document.querySelector('#primary').getBoundingClientRect(); "
          u"return [devicePixelRatio, innerWidth, b.left + b.width / 2, b.top + b.height / 2]; })()");
      const auto& geometry = *composition.capsuleGeometry();
      const double middle = metrics.at(2).get<double>() * scale;
      return geometry.offset.x < middle && middle < geometry.offset.x + geometry.size.x;
    })) << metrics.dump();
    EXPECT_DOUBLE_EQ(metrics.at(0).get<double>(), scale);
    EXPECT_EQ(metrics.at(1).get<int>(), 1052);
    const winmsg::Rect rect = *winmsg::getWindowRect(host->window());
    const auto client = winmsg::Point{static_cast<std::int32_t>(metrics.at(2).get<double>() * scale),
                                      static_cast<std::int32_t>(metrics.at(3).get<double>() * scale)};
    const auto hitAt = [&](winmsg::Point p) {
      const std::int64_t packed = ((static_cast<std::int64_t>(rect.top + p.y) & 0xFFFF) << 16) |
                                  (static_cast<std::int64_t>(rect.left + p.x) & 0xFFFF);
      return winmsg::sendMessage(host->window(), 0x0084, 0, packed);
    };
    EXPECT_EQ(hitAt(client), 1) << "the capsule's middle takes the pointer";
    EXPECT_EQ(hitAt({client.x, client.y - static_cast<std::int32_t>(40 * scale)}), -1)
        << "40 DIPs above the capsule's middle lets it pass";
    // The window's picture is in the window's pixels, and the capsule is drawn where it is hit.
    ASSERT_TRUE(turnUntil(queue, [&] {
      const auto it = display->frames.find(host->window());
      return it != display->frames.end() && it->second.width == rect.width() && it->second.height == rect.height() &&
             (it->second.at(client.x, client.y) >> 24) >= 0xF4;
    }));
    closeShippedPage(current);
  }
}

// The shipped page in the real engine, whose browser draws at the scale it started with: a move
// to a screen of 150 % starts the page again at that scale, and the new page takes up the session
// the old one had opened (the same session, opened once, never closed) and draws at the new scale.
TEST_F(DesktopWidgetHostTest, TheShippedPageKeepsItsSessionAcrossAScaleChange) {
  const auto program = webview::installedHeadlessBrowser();
  if (!program) GTEST_SKIP() << webview::headless_testing::headlessBrowserMissing;
  using webview::headless_testing::turnUntil;
  initialState = writeViewState(readyCapsule());
  platform::testing::TempFolder profile;
  std::shared_ptr<webview::ChromiumWebPage> current;
  ASSERT_TRUE(startShippedPage(*program, profile, current));
  ASSERT_TRUE(turnUntil(queue, [&] { return sessions.size() == 1 && sessions[0]->activations == 1; }));

  const winmsg::WindowHandle window = host->window();
  desktop.setDpi(window, 144);
  const winmsg::Rect now = *winmsg::getWindowRect(window);
  const winmsg::Rect suggested{now.left, now.top, now.left + now.width() * 3 / 2, now.top + now.height() * 3 / 2};
  winmsg::sendMessage(window, 0x02E0, (144u << 16) | 144u,
                      static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(&suggested)));
  ASSERT_TRUE(turnUntil(queue, [&] { return sessions[0]->activations == 2; }))
      << sessions[0]->activations << " activations";
  EXPECT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0]->closes, 0);
  EXPECT_EQ(host->openSession(), "desktopWidget-1");
  const auto core = runtime.compositionControllers().back()->coreWebView2();
  std::u16string ratio;
  ASSERT_TRUE(turnUntil(queue, [&] {
    core->executeScriptAsync(u"String(devicePixelRatio)", [&](platform::hresult, std::u16string r) { ratio = r; });
    return ratio == u"\"1.5\"";
  })) << platform::utf16ToUtf8OrThrow(ratio);
  closeShippedPage(current);
}

// The widget's windows on a private desktop session's X server, for a test's lifetime.
struct WidgetOnTheXServer {
  WidgetOnTheXServer() {
    if (display) winmsg::setNativeWindowHost(display);
  }
  ~WidgetOnTheXServer() { winmsg::setNativeWindowHost(nullptr); }
  platform::testing::ScopedDesktopSession session;  // first: the display's connection needs it
  std::shared_ptr<platform::xdisplay::X11FloatingWindows> display = platform::xdisplay::X11FloatingWindows::connect();
};

// On a real X server the widget's own page shows in its floating window: the capsule's middle
// as the page draws it, nearly opaque, and the window's corner, where nothing is drawn, transparent.
TEST_F(DesktopWidgetHostTest, OnTheXServerTheRealPagesCapsuleShowsInTheFloatingWindow) {
  const auto program = webview::installedHeadlessBrowser();
  if (!program) GTEST_SKIP() << webview::headless_testing::headlessBrowserMissing;
  using webview::headless_testing::turnUntil;
  WidgetOnTheXServer x;
  ASSERT_TRUE(x.session.started()) << "scripts/desktop could not start a session";
  ASSERT_TRUE(x.display);
  const auto& display = x.display;
  platform::testing::TempFolder profile;
  std::shared_ptr<webview::ChromiumWebPage> current;
  makePage = [&] {
    current = std::make_shared<webview::ChromiumWebPage>(webview::ChromiumWebPageOptions{*program});
    return current;
  };
  DesktopWidgetUiState ready = readyCapsule();
  initialState = writeViewState(ready);
  host = std::make_shared<DesktopWidgetHost>(registry, sink, receipt, std::u16string(u"" MQ_WIDGET_ASSETS_DIR),
                                             profile.path().u16string());
  startHost();
  ASSERT_TRUE(turnUntil(queue, [&] { return !sink.statuses().empty() && sink.statuses().back() == "healthy"; }));
  const WidgetComposition& composition = *host->composition();
  ASSERT_TRUE(turnUntil(queue, [&] { return composition.capsuleContainer()->isVisible; }));

  // Closed however the test ends, so that a failed assertion reports no leak of its own.
  const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> onlookerConnection{xcb_connect(nullptr, nullptr),
                                                                                        &xcb_disconnect};
  xcb_connection_t* onlooker = onlookerConnection.get();
  const auto pixelAt = [&](xcb_window_t window, int x, int y) -> std::optional<std::uint32_t> {
    auto* reply =
        xcb_get_image_reply(onlooker,
                            xcb_get_image(onlooker, XCB_IMAGE_FORMAT_Z_PIXMAP, window, static_cast<std::int16_t>(x),
                                          static_cast<std::int16_t>(y), 1, 1, ~0u),
                            nullptr);
    std::optional<std::uint32_t> pixel;
    if (reply && xcb_get_image_data_length(reply) == 4) {
      std::uint32_t word = 0;
      std::memcpy(&word, xcb_get_image_data(reply), 4);
      pixel = word;
    }
    std::free(reply);
    return pixel;
  };
  const auto& geometry = *composition.capsuleGeometry();
  // Read again each time: the page stands the capsule on the surface's anchor once that arrives,
  // which may be after its first layout.
  int middleX = 0, middleY = 0;
  const auto readMiddle = [&] {
    middleX = static_cast<int>(geometry.offset.x + geometry.size.x / 2);
    middleY = static_cast<int>(geometry.offset.y + geometry.size.y / 2);
  };
  // Without a compositor the window is clipped to what the page draws opaque enough to show:
  // the capsule's middle lies inside its bounding shape (the window may lie partly off the
  // screen, where no pixel can be read back).
  const auto shapeHolds = [&](xcb_window_t window, int x, int y) {
    auto* reply = xcb_shape_get_rectangles_reply(
        onlooker, xcb_shape_get_rectangles(onlooker, window, XCB_SHAPE_SK_BOUNDING), nullptr);
    bool inside = false;
    if (reply) {
      const auto* rects = xcb_shape_get_rectangles_rectangles(reply);
      for (int i = 0; i < xcb_shape_get_rectangles_rectangles_length(reply); ++i)
        inside = inside || (x >= rects[i].x && x < rects[i].x + rects[i].width && y >= rects[i].y &&
                            y < rects[i].y + rects[i].height);
      std::free(reply);
    }
    return inside;
  };
  xcb_window_t shown = 0;
  ASSERT_TRUE(turnUntil(queue,
                        [&] {
                          display->sync();
                          readMiddle();
                          shown = display->xWindowOf(host->window());
                          if (!shown) return false;
                          if (!display->translucent()) return shapeHolds(shown, middleX, middleY);
                          const auto middle = pixelAt(shown, middleX, middleY);
                          // The page paints the capsule's surface 96 % opaque (0xF5) and its text
                          // fully; a pixel there is one or the other, whichever the text covers.
                          return middle && (*middle >> 24) >= 0xF4;
                        }))
      << "the capsule's middle is drawn; window " << shown << ", middle " << middleX << "," << middleY << " "
      << (shown ? pixelAt(shown, middleX, middleY).value_or(1) : 2u) << " translucent " << display->translucent()
      << " now " << geometry.offset.x << "," << geometry.offset.y << " " << geometry.size.x << "x" << geometry.size.y
      << " shape " << [&] {
           std::string text;
           auto* reply = xcb_shape_get_rectangles_reply(
               onlooker, xcb_shape_get_rectangles(onlooker, shown, XCB_SHAPE_SK_BOUNDING), nullptr);
           if (!reply) return std::string("none");
           const auto* rects = xcb_shape_get_rectangles_rectangles(reply);
           for (int i = 0; i < xcb_shape_get_rectangles_rectangles_length(reply) && i < 12; ++i)
             text += std::to_string(rects[i].x) + "," + std::to_string(rects[i].y) + " " +
                     std::to_string(rects[i].width) + "x" + std::to_string(rects[i].height) + "; ";
           std::free(reply);
           return text;
         }();
  if (!display->translucent()) {
    EXPECT_FALSE(shapeHolds(shown, 2, 2)) << "nothing drawn in the corner, so nothing shown there";
  }
  if (display->translucent()) {
    EXPECT_EQ(pixelAt(shown, 2, 2), 0u) << "nothing drawn in the corner";
  }
  closeShippedPage(current);
}

// On an X screen whose desktop announces 192 DPI (Xft.dpi) the widget's window is the canvas at
// twice the pixels, and the capsule the page draws there shows at its middle. With
// MQ_WIDGET_SCALED_PICTURE set, the screen is written there as a PNG to look at.
TEST_F(DesktopWidgetHostTest, OnAnXScreenAtTwiceTheScaleTheWidgetDrawsAtTwiceThePixels) {
  const auto program = webview::installedHeadlessBrowser();
  if (!program) GTEST_SKIP() << webview::headless_testing::headlessBrowserMissing;
  using webview::headless_testing::turnUntil;
  platform::testing::ScopedDesktopSession session;
  ASSERT_TRUE(session.started()) << "scripts/desktop could not start a session";
  const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> desktopConnection{xcb_connect(nullptr, nullptr),
                                                                                       &xcb_disconnect};
  xcb_connection_t* desktopSide = desktopConnection.get();
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(desktopSide)).data->root;
  const std::string resources = "Xft.dpi:\t192\n";
  xcb_change_property(desktopSide, XCB_PROP_MODE_REPLACE, root, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 8,
                      static_cast<std::uint32_t>(resources.size()), resources.data());
  std::free(xcb_get_input_focus_reply(desktopSide, xcb_get_input_focus(desktopSide), nullptr));
  const auto display = platform::xdisplay::X11FloatingWindows::connect();
  ASSERT_TRUE(display);
  winmsg::setNativeWindowHost(display);
  struct Restore {
    ~Restore() { winmsg::setNativeWindowHost(nullptr); }
  } restore;
  DesktopWidgetUiState ready = readyCapsule();
  initialState = writeViewState(ready);
  platform::testing::TempFolder profile;
  std::shared_ptr<webview::ChromiumWebPage> current;
  ASSERT_TRUE(startShippedPage(*program, profile, current));
  EXPECT_EQ(winmsg::getDpiForWindow(host->window()), 192u);
  const WidgetComposition& composition = *host->composition();
  ASSERT_TRUE(turnUntil(queue, [&] {
    return composition.capsuleContainer()->isVisible && winmsg::getWindowRect(host->window())->width() == 2104;
  }));
  // The sessions here place nothing: the window is put where its capsule's middle is on the screen.
  const auto& geometry = *composition.capsuleGeometry();
  const int middleX = static_cast<int>(geometry.offset.x + geometry.size.x / 2);
  const int middleY = static_cast<int>(geometry.offset.y + geometry.size.y / 2);
  const winmsg::Rect canvas = *winmsg::getWindowRect(host->window());
  ASSERT_TRUE(winmsg::setWindowPos(host->window(), 640 - middleX, 600 - middleY, canvas.width(), canvas.height(),
                                   winmsg::swpNoActivate | winmsg::swpNoZOrder));
  queue.runUntilIdle();
  const auto geometryOf = [&](xcb_window_t window) {
    std::pair<int, int> size{0, 0};
    if (auto* reply = xcb_get_geometry_reply(desktopSide, xcb_get_geometry(desktopSide, window), nullptr)) {
      size = {reply->width, reply->height};
      std::free(reply);
    }
    return size;
  };
  const auto opaqueAt = [&](int x, int y) {
    auto* reply =
        xcb_get_image_reply(desktopSide,
                            xcb_get_image(desktopSide, XCB_IMAGE_FORMAT_Z_PIXMAP, root, static_cast<std::int16_t>(x),
                                          static_cast<std::int16_t>(y), 1, 1, ~0u),
                            nullptr);
    bool drawn = false;
    if (reply && xcb_get_image_data_length(reply) >= 3) {
      const auto* bytes = xcb_get_image_data(reply);
      drawn = bytes[0] != 0 || bytes[1] != 0 || bytes[2] != 0;  // the bare screen is black
    }
    std::free(reply);
    return drawn;
  };
  // The host may place the window again while the page settles (its capsule reported anew), so
  // the capsule's middle is looked for where it is now, and brought back on the screen if needed.
  ASSERT_TRUE(turnUntil(queue, [&] {
    display->sync();
    const xcb_window_t shown = display->xWindowOf(host->window());
    const auto place = winmsg::getWindowRect(host->window());
    const auto& now = *composition.capsuleGeometry();
    if (!shown || !place || geometryOf(shown).first != 2104) return false;
    const int x = place->left + static_cast<int>(now.offset.x + now.size.x / 2);
    const int y = place->top + static_cast<int>(now.offset.y + now.size.y / 2);
    if (x < 0 || y < 0 || x >= 1280 || y >= 800) {
      winmsg::setWindowPos(host->window(), place->left + 640 - x, place->top + 600 - y, place->width(), place->height(),
                           winmsg::swpNoActivate | winmsg::swpNoZOrder);
      return false;
    }
    return opaqueAt(x, y);
  })) << "the capsule's middle is drawn on the screen";
  EXPECT_GE(geometry.size.y, 2 * 30.0) << "the capsule is at least 30 DIPs high, in twice the pixels";
  if (const char* picture = std::getenv("MQ_WIDGET_SCALED_PICTURE")) {
    EXPECT_TRUE(platform::testing::shellOutput(platform::testing::shellQuoted(MQ_DESKTOP_SCRIPT) + " shot - " +
                                               platform::testing::shellQuoted(picture)));
  }
  closeShippedPage(current);
}

// On a real X server, as a user: the pointer over the capsule expands it (no cursor poll), a right
// click opens the page's menu, and a click anywhere else closes it again.
TEST_F(DesktopWidgetHostTest, OnTheXServerAClickOutsideClosesTheMenu) {
  const auto program = webview::installedHeadlessBrowser();
  if (!program) GTEST_SKIP() << webview::headless_testing::headlessBrowserMissing;
  using webview::headless_testing::turnUntil;
  WidgetOnTheXServer x;
  ASSERT_TRUE(x.session.started()) << "scripts/desktop could not start a session";
  ASSERT_TRUE(x.display);
  const auto& display = x.display;
  platform::testing::TempFolder profile;
  std::shared_ptr<webview::ChromiumWebPage> current;
  DesktopWidgetUiState ready = readyCapsule();
  ready.allowsPrimaryAction = true;
  ready.contextMenu.settingsText = u"Settings";
  ready.contextMenu.transcriptHistoryText = u"History";
  initialState = writeViewState(ready);
  ASSERT_TRUE(startShippedPage(*program, profile, current));
  const WidgetComposition& composition = *host->composition();
  ASSERT_TRUE(turnUntil(queue, [&] { return composition.capsuleContainer()->isVisible; }));
  // The page confirms the surface the host proposed; then the window stands still.
  const auto core = runtime.compositionControllers().back()->coreWebView2();
  const auto capsuleMiddle = [&] {
    std::u16string text;
    core->executeScriptAsync(
        u"(() => { const b = document.querySelector('#primary').getBoundingClientRect(); "
        u"return [b.left + b.width / 2, b.top + b.height / 2]; })()",
        [&](platform::hresult, std::u16string result) { text = std::move(result); });
    EXPECT_TRUE(turnUntil(queue, [&] { return !text.empty(); }));
    const json centre = json::parse(platform::utf16ToUtf8OrThrow(text));
    return winmsg::Point{static_cast<std::int32_t>(centre.at(0).get<double>()),
                         static_cast<std::int32_t>(centre.at(1).get<double>())};
  };
  ASSERT_TRUE(turnUntil(queue, [&] {
    const auto& geometry = *composition.capsuleGeometry();
    const winmsg::Point middle = capsuleMiddle();
    return geometry.offset.x < middle.x && middle.x < geometry.offset.x + geometry.size.x;
  }));

  // Closed however the test ends, so that a failed assertion reports no leak of its own.
  const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> userConnection{xcb_connect(nullptr, nullptr),
                                                                                    &xcb_disconnect};
  xcb_connection_t* user = userConnection.get();
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(user)).data->root;
  const auto move = [&](int x, int y) {
    xcb_test_fake_input(user, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, static_cast<std::int16_t>(x),
                        static_cast<std::int16_t>(y), 0);
    std::free(xcb_get_input_focus_reply(user, xcb_get_input_focus(user), nullptr));
  };
  const auto click = [&](std::uint8_t button) {
    xcb_test_fake_input(user, XCB_BUTTON_PRESS, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(user, XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    std::free(xcb_get_input_focus_reply(user, xcb_get_input_focus(user), nullptr));
  };
  const auto expanded = [&](bool value) {
    const auto& invoked = sessions.back()->invoked;
    return std::any_of(invoked.begin(), invoked.end(), [&](const auto& call) {
      return call.first == "desktopWidget.setExpanded" && call.second == json{{"expanded", value}};
    });
  };
  // The sessions here place nothing: the window is put where its capsule shows on the screen.
  const winmsg::Point button = capsuleMiddle();
  const winmsg::Rect canvas = *winmsg::getWindowRect(host->window());
  ASSERT_TRUE(winmsg::setWindowPos(host->window(), 600 - button.x, 400 - button.y, canvas.width(), canvas.height(),
                                   winmsg::swpNoActivate | winmsg::swpNoZOrder));
  queue.runUntilIdle();
  move(600, 400);
  ASSERT_TRUE(turnUntil(queue, [&] { return expanded(true); })) << "the pointer over the capsule expands it";
  click(3);
  ASSERT_TRUE(turnUntil(queue, [&] { return composition.menuLayer()->children().count() == 1; }))
      << "the right click opened the menu";
  // The widget, active with its menu open, holds the keyboard focus; by then the server has the
  // request for the presses that end the activation (sent before the focus on one connection).
  const std::uint32_t widgetWindow = display->xWindowOf(host->window());
  ASSERT_TRUE(turnUntil(queue, [&] {
    auto* focus = xcb_get_input_focus_reply(user, xcb_get_input_focus(user), nullptr);
    const bool focused = focus && focus->focus == widgetWindow;
    std::free(focus);
    return focused;
  })) << "the widget with its menu open took the keyboard focus";
  move(5, 5);
  click(1);
  ASSERT_TRUE(turnUntil(queue, [&] { return composition.menuLayer()->children().count() == 0; }))
      << "the click elsewhere closed the menu";
  EXPECT_TRUE(turnUntil(queue, [&] { return expanded(false); })) << "and the widget collapsed";
  closeShippedPage(current);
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
  useShippedPage(*program, profile, current);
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

  closeShippedPage(current);
  EXPECT_NE(::kill(static_cast<pid_t>(second), 0), 0) << "the browser outlived the widget";
}

// The shipped page opens its view without a capsule size of its own (the window then starts as
// the place of a capsule of the default size): its viewport is no capsule, and taken as one it
// put the whole canvas where the capsule belongs.
TEST_F(DesktopWidgetHostTest, TheShippedPageOpensItsViewWithoutACapsuleSize) {
  const auto program = webview::installedHeadlessBrowser();
  if (!program) GTEST_SKIP() << webview::headless_testing::headlessBrowserMissing;
  platform::testing::TempFolder profile;
  std::shared_ptr<webview::ChromiumWebPage> current;
  useShippedPage(*program, profile, current);
  startHost();
  ASSERT_TRUE(webview::headless_testing::turnUntil(queue,
                                                   [&] {
                                                     const auto all = sink.statuses();
                                                     return std::count(all.begin(), all.end(), "healthy") == 1;
                                                   }))
      << "statuses: " << json(sink.statuses()).dump();
  EXPECT_FALSE(lastPlatform.contains("logicalWidth")) << lastPlatform.dump();
  EXPECT_FALSE(lastPlatform.contains("logicalHeight")) << lastPlatform.dump();
  EXPECT_TRUE(lastPlatform.at("hwnd").is_string());
  closeShippedPage(current);
}

// The shipped page in the real engine, shown each card the widget has: what it reports on showing
// a card and what each of the card's controls asks of the session, with the session's own names.
TEST_F(DesktopWidgetHostTest, TheShippedPageSendsEachCardsCommands) {
  const auto program = webview::installedHeadlessBrowser();
  if (!program) GTEST_SKIP() << webview::headless_testing::headlessBrowserMissing;
  platform::testing::TempFolder profile;
  std::shared_ptr<webview::ChromiumWebPage> current;
  useShippedPage(*program, profile, current);
  startHost();
  ASSERT_TRUE(webview::headless_testing::turnUntil(queue,
                                                   [&] {
                                                     const auto all = sink.statuses();
                                                     return std::count(all.begin(), all.end(), "healthy") == 1;
                                                   }))
      << "statuses: " << json(sink.statuses()).dump();
  ASSERT_EQ(sessions.size(), 1u);
  HostFakeSession& session = *sessions[0];
  const auto core = runtime.compositionControllers().back()->coreWebView2();
  ASSERT_TRUE(core);
  const auto run = [&](const std::string& script) {
    std::optional<std::u16string> answer;
    core->executeScriptAsync(platform::utf8ToUtf16OrThrow(script),
                             [&](platform::hresult, std::u16string result) { answer = std::move(result); });
    EXPECT_TRUE(webview::headless_testing::turnUntil(queue, [&] { return answer.has_value(); })) << script;
    return platform::utf16ToUtf8(answer.value_or(u"")).value_or("");
  };
  const auto waitFor = [&](const std::string& condition) {
    return webview::headless_testing::turnUntil(queue, [&] { return run("Boolean(" + condition + ")") == "true"; });
  };
  const auto show = [&](const DesktopWidgetUiState& state) {
    host->postHostEvent(json{{"kind", "event"},
                             {"viewSessionId", "desktopWidget-1"},
                             {"generation", 1},
                             {"event", "desktopWidget.stateChanged"},
                             {"payload", writeViewState(state)}});
  };
  // Clicks the card control whose text or accessible name is `control` (or the element `#id`).
  const auto click = [&](const std::string& control) {
    const std::string find =
        control.starts_with("#")
            ? "document.querySelector(" + json(control).dump() + ")"
            : "Array.from(document.querySelectorAll('#card-actions button, #card-actions input')).find((e) => "
              "e.textContent === " +
                  json(control).dump() + " || e.getAttribute('aria-label') === " + json(control).dump() +
                  " || (e.type === 'checkbox' && " + json(control).dump() + " === '[x]'))";
    return run("(() => { const e = " + find + "; if (!e || e.hidden) return false; e.click(); return true; })()");
  };
  // The page's commands; the window's own hover expansion is not the page's.
  const auto commandsSince = [&](std::size_t from) {
    json out = json::array();
    for (std::size_t i = from; i < session.invoked.size(); ++i) {
      if (session.invoked[i].first == "desktopWidget.setExpanded") continue;
      out.push_back({session.invoked[i].first, session.invoked[i].second});
    }
    return out;
  };

  DesktopWidgetUiState base;
  base.isVisible = true;
  base.dismissButtonAccessibleName = u"Close";
  struct Click {
    std::string control;
    json commands;  // what the click asks of the session, in order
  };
  struct CardCase {
    std::string name;
    DesktopWidgetUiState state;
    std::string shown;  // the page shows the card when this holds
    json onShow;        // what the page reports once the card shows
    std::vector<Click> clicks;
  };
  std::vector<CardCase> cases;
  {
    CardCase c{"bluetooth warning", base, {}, {}, {}};
    c.state.mode = DesktopWidgetLayoutMode::choiceCard;
    c.state.contentKind = DesktopWidgetViewKind::bluetoothWarning;
    c.state.primaryText = u"Bluetooth microphone in use";
    c.state.feedbackBodyText = u"It may sound worse than the built-in one.";
    c.state.actionText = u"Switch microphone";
    c.state.feedbackActionText = u"Don't show again";
    c.state.actionKind = WidgetActionKind::openMicrophoneSelector;
    c.state.microphoneNoticeId = 5;
    c.shown = "document.getElementById('card-title').textContent === 'Bluetooth microphone in use'";
    c.onShow = json::array();
    c.clicks = {{"Switch microphone", json::array({{"desktopWidget.activateWidgetAction", {{"noticeId", 5}}}})},
                {"Don't show again", json::array({{"desktopWidget.suppressBluetoothWarning", {{"noticeId", 5}}}})},
                {"Close", json::array({{"desktopWidget.dismissMicrophoneNotice", {{"noticeId", 5}}}})}};
    cases.push_back(c);
  }
  {
    CardCase c{"learned language reminder", base, {}, {}, {}};
    const std::string id = "0f8e7d6c-5b4a-4392-8170-6f5e4d3c2b1a";
    c.state.mode = DesktopWidgetLayoutMode::messageCard;
    c.state.contentKind = DesktopWidgetViewKind::learnedLanguage;
    c.state.learnedLanguageReminder = LearnedLanguageReminder{id, false, false};
    c.state.primaryText = u"Dictating in German now";
    c.state.feedbackBodyText = u"German was added to your languages.";
    c.state.feedbackActionText = u"Undo";
    c.state.actionText = u"OK";
    c.shown = "document.getElementById('card-title').textContent === 'Dictating in German now'";
    c.onShow = json::array({{"desktopWidget.learnedLanguageReminder", {{"id", id}, {"action", "shown"}}}});
    c.clicks = {
        {"Undo", json::array({{"desktopWidget.learnedLanguageReminder", {{"id", id}, {"action", "undo"}}}})},
        {"Close", json::array({{"desktopWidget.learnedLanguageReminder", {{"id", id}, {"action", "dismiss"}}}})}};
    cases.push_back(c);
  }
  {
    CardCase c{"learned word", base, {}, {}, {}};
    const json prompt{{"kind", "learned"}, {"itemId", 7}};
    c.state.mode = DesktopWidgetLayoutMode::messageCard;
    c.state.contentKind = DesktopWidgetViewKind::learnedWord;
    c.state.learningPrompt = LearningPrompt{7, 0};
    c.state.primaryText = u"New word learned";
    c.state.learnedBody = u"Meet John at noon";
    c.state.learnedPrefix = u"Meet ";
    c.state.learnedRemoved = u"Jon";
    c.state.learnedInserted = u"John";
    c.state.learnedSuffix = u" at noon";
    c.state.learnedAction = u"Undo";
    c.state.learnedSuppress = u"Don't show again";
    c.shown = "document.getElementById('card-body').textContent === 'Meet Jon John at noon'";
    c.onShow = json::array({{"desktopWidget.learningPromptDidAppear", {{"prompt", prompt}}}});
    c.clicks = {{"Undo", json::array({{"desktopWidget.finishLearningPrompt",
                                       {{"prompt", prompt}, {"act", true}, {"suppress", false}}}})},
                {"[x]", json::array()},
                {"Close", json::array({{"desktopWidget.finishLearningPrompt",
                                        {{"prompt", prompt}, {"act", false}, {"suppress", true}}}})}};
    cases.push_back(c);
  }
  {
    CardCase c{"hands-free hint", base, {}, {}, {}};
    c.state.mode = DesktopWidgetLayoutMode::messageCard;
    c.state.contentKind = DesktopWidgetViewKind::handsFreeHint;
    c.state.primaryText = u"Hands-free dictation";
    c.state.tooltipPrefix = u"Press ";
    c.state.tooltipShortcut = u"Ctrl + Space";
    c.state.tooltipSuffix = u" twice to dictate without holding.";
    c.shown =
        "document.getElementById('card-body').textContent === 'Press Ctrl + Space twice to dictate without holding.'";
    c.onShow = json::array({{"desktopWidget.handsFreeHintDidAppear", json::object()}});
    c.clicks = {
        {"Close", json::array({{"desktopWidget.dismissTransientState", {{"expectedContentKind", "handsFreeHint"}}}})}};
    cases.push_back(c);
  }
  {
    CardCase c{"edit changes", base, {}, {}, {}};
    c.state.mode = DesktopWidgetLayoutMode::detailCard;
    c.state.contentKind = DesktopWidgetViewKind::editFeedback;
    c.state.editFeedbackPresentation = EditFeedbackPresentation::changes;
    c.state.editFeedbackTitle = u"Changes made";
    c.state.editChangeSegments = {{0, u"Meet "}, {1, u"Jon"}, {2, u"John"}};
    c.state.editChangesText = u"1 change";
    c.state.showsUndoEdit = c.state.canUndoEdit = true;
    c.state.editUndoText = u"Undo";
    c.state.editCopyText = u"Copy";
    c.state.editHelpfulAccessibleName = u"Helpful";
    c.state.editNotHelpfulAccessibleName = u"Not helpful";
    c.shown =
        "document.getElementById('card-body').textContent === 'Meet JonJohn' && "
        "document.querySelector('#card-body del').textContent === 'Jon'";
    c.onShow = json::array();
    c.clicks = {{"Helpful", json::array({{"desktopWidget.submitEditFeedback", {{"helpful", true}}}})},
                {"Not helpful", json::array({{"desktopWidget.submitEditFeedback", {{"helpful", false}}}})},
                {"Undo", json::array({{"desktopWidget.undoEdit", json::object()}})},
                {"Copy", json::array({{"desktopWidget.copyEditResult", json::object()}})}};
    cases.push_back(c);
  }
  {
    CardCase c{"edit done", base, {}, {}, {}};
    c.state.mode = DesktopWidgetLayoutMode::textActionCapsule;
    c.state.contentKind = DesktopWidgetViewKind::editFeedback;
    c.state.editFeedbackPresentation = EditFeedbackPresentation::complete;
    c.state.primaryText = u"Edit done";
    c.state.editViewChangesText = u"View changes";
    c.shown = "!document.getElementById('view-changes').hidden";
    c.onShow = json::array();
    c.clicks = {{"#view-changes", json::array({{"desktopWidget.showEditChanges", json::object()}})}};
    cases.push_back(c);
  }
  // The text-action capsules' action beside their text: the feedback's and the notice's.
  {
    CardCase c{"retry capsule", base, {}, {}, {}};
    c.state.mode = DesktopWidgetLayoutMode::textActionCapsule;
    c.state.contentKind = DesktopWidgetViewKind::feedback;
    c.state.feedbackPrompt = WidgetFeedbackPrompt::retryTranscription;
    c.state.primaryText = u"You seem to be offline";
    c.state.feedbackActionText = u"Try again";
    c.state.isFeedbackActionEnabled = true;
    c.shown =
        "document.getElementById('capsule-action').textContent === 'Try again' && "
        "!document.getElementById('capsule-action').hidden && "
        "document.getElementById('label').textContent === 'You seem to be offline'";
    c.onShow = json::array();
    c.clicks = {{"#capsule-action", json::array({{"desktopWidget.activateFeedbackAction", json::object()}})}};
    cases.push_back(c);
  }
  {
    CardCase c{"no microphone capsule", base, {}, {}, {}};
    c.state.mode = DesktopWidgetLayoutMode::textActionCapsule;
    c.state.contentKind = DesktopWidgetViewKind::feedback;
    c.state.primaryText = u"No microphone found";
    c.state.actionKind = WidgetActionKind::openMicrophoneSettings;
    c.state.actionText = u"Settings";
    c.state.allowsPrimaryAction = false;
    c.shown =
        "document.getElementById('capsule-action').textContent === 'Settings' && "
        "!document.getElementById('capsule-action').hidden";
    c.onShow = json::array();
    c.clicks = {{"#capsule-action", json::array({{"desktopWidget.activateWidgetAction", {{"noticeId", 0}}}})}};
    cases.push_back(c);
  }
  {
    CardCase c{"selection too long capsule", base, {}, {}, {}};
    c.state.mode = DesktopWidgetLayoutMode::textActionCapsule;
    c.state.contentKind = DesktopWidgetViewKind::editFeedback;
    c.state.editFeedbackPresentation = EditFeedbackPresentation::failed;
    c.state.feedbackPrompt = WidgetFeedbackPrompt::dismissSelectionLimit;
    c.state.primaryText = u"Edit done";
    c.state.editFeedbackTitle = u"Selection too long";
    c.state.feedbackActionText = u"Got it";
    c.state.isFeedbackActionEnabled = true;
    c.shown =
        "document.getElementById('capsule-action').textContent === 'Got it' && "
        "document.getElementById('label').textContent === 'Selection too long'";
    c.onShow = json::array();
    c.clicks = {{"#capsule-action", json::array({{"desktopWidget.activateFeedbackAction", json::object()}})}};
    cases.push_back(c);
  }
  for (const CardCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = session.invoked.size();
    show(c.state);
    ASSERT_TRUE(waitFor(c.shown)) << "the card never showed";
    ASSERT_TRUE(
        webview::headless_testing::turnUntil(queue, [&] { return commandsSince(before).size() >= c.onShow.size(); }));
    EXPECT_EQ(commandsSince(before), c.onShow);
    show(c.state);  // the same card again: reported once
    queue.runUntilIdle();
    for (const Click& step : c.clicks) {
      SCOPED_TRACE(step.control);
      const std::size_t from = session.invoked.size();
      ASSERT_EQ(click(step.control), "true") << "no such control";
      ASSERT_TRUE(webview::headless_testing::turnUntil(
          queue, [&] { return commandsSince(from).size() >= step.commands.size(); }));
      EXPECT_EQ(commandsSince(from), step.commands);
    }
  }

  // A drag on the capsule: the host moves the window and the session keeps the place.
  DesktopWidgetUiState ready = base;
  ready.mode = DesktopWidgetLayoutMode::iconTextCapsule;
  ready.contentKind = DesktopWidgetViewKind::ready;
  ready.primaryText = u"Hold Ctrl+Space to dictate";
  ready.allowsPrimaryAction = true;
  show(ready);
  ASSERT_TRUE(waitFor("!document.getElementById('capsule').hidden"));
  const std::size_t beforeDrag = session.invoked.size();
  run(R"JS((() => {
    const capsule = document.getElementById("capsule");
    const at = (type, x) => capsule.dispatchEvent(new PointerEvent(type, { bubbles: true, button: 0, pointerId: 1, screenX: x, screenY: 300 }));
    at("pointerdown", 100); at("pointermove", 101); at("pointermove", 130); at("pointerup", 130);
    return true;
  })())JS");
  ASSERT_TRUE(webview::headless_testing::turnUntil(queue, [&] {
    const json all = commandsSince(beforeDrag);
    return std::any_of(all.begin(), all.end(), [](const json& c) { return c[0] == "desktopWidget.dragEnded"; });
  })) << commandsSince(beforeDrag).dump();
  std::vector<std::string> dragCommands;
  for (const json& command : commandsSince(beforeDrag)) dragCommands.push_back(command[0]);
  EXPECT_EQ(std::count(dragCommands.begin(), dragCommands.end(), "desktopWidget.dragBegin"), 1)
      << "a move under the threshold starts nothing, the one beyond it one drag";

  // A copy's result is a receipt pointing at the capsule, in a window of its own.
  host->postHostEvent(json{{"kind", "event"},
                           {"viewSessionId", "desktopWidget-1"},
                           {"generation", 1},
                           {"event", "desktopWidget.clipboardCopyResult"},
                           {"payload", {{"title", "Copied"}}}});
  ASSERT_TRUE(webview::headless_testing::turnUntil(queue, [&] { return !receipt.titles.empty(); }));
  EXPECT_EQ(receipt.titles.back(), u"Copied");
  EXPECT_EQ(run("document.getElementById('toast').hidden"), "true") << "the page shows no toast of its own";
  closeShippedPage(current);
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
