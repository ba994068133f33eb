// The widget host with a scripted page: its requests and answers, one open session, the page
// started again at a new scale, recovery from the browser's failures, and other origins refused.

#include "App/NativeHost/DesktopWidget/DesktopWidgetHostTestSupport.h"

namespace murmurquill::widgethosttest {
namespace {

// Walks one start from window to page. The ASSERT checks on counts come before the indexed reads,
// so a missing page, controller or script stops the test there instead of reading past the end of
// a vector.
TEST_F(DesktopWidgetHostTest, StartsTheWindowAndTheWidgetPageUnderItsVirtualHost) {
  startHost();
  ASSERT_NE(host->window(), 0u);
  EXPECT_TRUE(winmsg::isWindow(host->window()));
  // Masking with the same four flags on both sides means all four must be set, while any other
  // extended style the window carries is ignored.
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
  // Exactly one script is registered to run when a document is created, and its text must hold
  // both the origin comparison and the quoted name, so that a page from another origin can be told
  // apart inside the script itself.
  ASSERT_EQ(page().context()->documentCreatedScripts().size(), 1u);
  const std::string script = platform::utf16ToUtf8OrThrow(page().context()->documentCreatedScripts()[0]);
  EXPECT_NE(script.find(R"(window.location.origin !== "https://desktop-widget.murmurquill.local")"), std::string::npos);
  EXPECT_NE(script.find("\"murmurQuill\""), std::string::npos);

  // After every completed navigation the page learns the stored focus, false until told.
  const auto focus = page().events("desktopWidget.rootWindowFocusChanged");
  ASSERT_EQ(focus.size(), 1u);
  EXPECT_EQ(focus[0].at("payload"), json({{"focused", false}}));
  // The change is posted rather than delivered in the call, so the queue has to run before the
  // page's last focus event can show true.
  host->setRootWindowFocused(true);
  queue.runUntilIdle();
  EXPECT_EQ(page().events("desktopWidget.rootWindowFocusChanged").back().at("payload"), json({{"focused", true}}));
}

// Each message is malformed or refused in its own way, and each must still produce exactly one
// response, so a page waiting on an id is not left without an answer. The table also fixes the
// precedence of checks: a message with no "kind", or with kind "event", is refused as invalid even
// though its method "view.open" is a known one.
TEST_F(DesktopWidgetHostTest, AnswersEveryRequestOnceUnderItsIdWithTheFailureText) {
  startHost();
  struct Case {
    const char* message;
    const char* id;
    const char* error;
  };
  // Where "id" is absent the answer goes out under the literal id "invalid", and the error still
  // describes the method. For missing keys and wrong types the error is the JSON library's own
  // text, so a change in that library's wording shows up here.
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
  // Several rows asked for "view.open". None of them may leave a session behind, or the next
  // proper open would be refused.
  EXPECT_TRUE(sessions.empty());
}

// Ids and generations count sessions that were really opened, not requests. Three opens are sent
// here: the first gets desktopWidget-1 with generation 1, the second is refused and uses no
// number, and the third, after a close, gets desktopWidget-2 with generation 2.
TEST_F(DesktopWidgetHostTest, OneOpenSessionAtATimeWithTheWindowHandleAdded) {
  startHost();
  const json first = roundTrip("view.open", {{"viewKind", "desktopWidget"}, {"platform", {{"logicalWidth", 300}}}});
  ASSERT_TRUE(first.at("ok").get<bool>());
  EXPECT_EQ(first.at("result").at("viewSessionId"), "desktopWidget-1");
  EXPECT_EQ(first.at("result").at("generation"), 1);
  // The host keeps the platform values the page sent and adds its window handle as a decimal
  // string under "hwnd".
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
  // The simulated DPI changes before the message is sent, so the window's own DPI and the value
  // carried in the message agree while the message is handled.
  desktop.setDpi(window, 144);
  const winmsg::Rect now = *winmsg::getWindowRect(window);
  // The suggested rectangle keeps the top left corner and grows 1052 by 512 to 1578 by 768, which
  // is 144 / 96 = 1.5 times. Its address travels in the message, so it must stay alive until the
  // message has been handled.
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
  // The generation stays 1 along with the id, so events the session already stamps with that pair
  // still match the open session after the restart.
  EXPECT_EQ(again.at("result").at("generation"), 1);
  EXPECT_EQ(again.at("result").at("initialState"), sessions[0]->state);
  EXPECT_TRUE(roundTrip("view.activate", {{"viewSessionId", id}}).at("ok").get<bool>());
  EXPECT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0]->closes, 0);
  // One activation came from openAndActivate and one from the restarted page; both reached the
  // same session object.
  EXPECT_EQ(sessions[0]->activations, 2);
  EXPECT_EQ(host->openSession(), id);

  // Taken up once: a further open is refused as before, and a close still ends the session.
  EXPECT_EQ(roundTrip("view.open", {{"viewKind", "desktopWidget"}}).at("error").at("message"),
            "Invalid Desktop Widget View session");
  EXPECT_TRUE(roundTrip("view.close", {{"viewSessionId", id}}).at("ok").get<bool>());
  EXPECT_EQ(sessions[0]->closes, 1);
  // The new session is number 2, which shows that taking the first one up again consumed no
  // number.
  EXPECT_EQ(roundTrip("view.open", {{"viewKind", "desktopWidget"}}).at("result").at("viewSessionId"),
            "desktopWidget-2");
}

// What the session sends once (a thumbnail, a copy result, a clear) while its page starts again at
// a new scale reaches the new page: once each, in order, after the state the page takes up; an
// event a newer one supersedes is not sent at all. States and levels are not held: the page takes
// the newest state up in its "view.open", and a missed level is stale.
TEST_F(DesktopWidgetHostTest, OneShotEventsSentDuringAScaleRestartReachTheNewPageOnceAfterItsState) {
  // This makes the scripted page load a new document on a scale change. It has to be set before
  // the host starts the page.
  pageScript.restartsOnScale = true;
  startHost();
  const std::string id = openAndActivate();
  const winmsg::WindowHandle window = host->window();
  // Events carry generation 1 throughout, because the session is taken up again in every case and
  // never opened anew.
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
  // Superseding removes the older event and puts the newer at the end, not in the old place. In
  // the second case clip:1 "AA" is dropped for "CC", which lands after clip:2, and "Couldn't copy"
  // replaces "Copied". That replacement comes after the open was answered, so events must stay
  // held beyond that answer. In the third case the first clear wipes the clip:1 thumbnail and the
  // copy result, then the second clear wipes clip:3 and the first clear, leaving one.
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
  // The cases share one host and page, so the DPI flips between 96 and 144 each time. Setting the
  // same value twice would be no scale change and would start no new document.
  std::uint32_t dpi = 96;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The page object is kept across a scale restart and only its document count grows, so the
    // count is taken before the change and compared after it.
    const int documents = page().documents();
    const std::uint32_t from = dpi;
    dpi = dpi == 96 ? 144 : 96;
    desktop.setDpi(window, dpi);
    const winmsg::Rect now = *winmsg::getWindowRect(window);
    // Multiplying before dividing keeps the integer arithmetic exact: 1052 * 144 / 96 gives 1578,
    // and 1578 * 96 / 144 gives 1052 again. Dividing first would turn 144 / 96 into 1 and the
    // window would not grow.
    const winmsg::Rect suggested{
        now.left, now.top, now.left + now.width() * static_cast<std::int32_t>(dpi) / static_cast<std::int32_t>(from),
        now.top + now.height() * static_cast<std::int32_t>(dpi) / static_cast<std::int32_t>(from)};
    winmsg::sendMessage(window, 0x02E0, (dpi << 16) | dpi,
                        static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(&suggested)));
    queue.runUntilIdle();
    ASSERT_EQ(page().documents(), documents + 1) << "the page started again";

    for (const json& message : c.beforeOpen) host->postHostEvent(message);
    queue.runUntilIdle();
    // The document count goes into the state as "serial", so each case has a different state and
    // one left over from an earlier case cannot pass for the current one.
    sessions[0]->state = json{{"isVisible", true}, {"mode", "dictationCapsule"}, {"serial", documents}};
    // The request is sent without the roundTrip helper because its id is needed twice: to read the
    // answer, and to find the place in the message list where the state arrived. It also leaves
    // room to post further events before the activation.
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
    // Messages are sorted by whether they came before or after the answer to the open. Anything
    // held that slips out early lands in eventsBeforeState and fails the case.
    std::vector<json> events, eventsBeforeState;
    bool stateSeen = false;
    // Starting at documentStart leaves out what earlier documents received, since the list goes on
    // growing across restarts.
    for (std::size_t i = page().documentStart(); i < received.size(); ++i) {
      const json& message = received[i];
      if (message.value("kind", "") == "response" && message.value("id", "") == open) stateSeen = true;
      const std::string name = message.value("event", "");
      // Focus events are skipped because one follows each completed navigation, whatever was held.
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
  // Clips 0 to limit + 4 are posted, five more than fit. Clips 0 to 4 are pushed out, so the first
  // delivered is clip 5 and the last is clip limit + 4.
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
  // Once the hold has ended, an event goes straight through again without waiting for a further
  // timeout.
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
  // Waiting out the full hold time shows that nothing is released later for the closed session:
  // the last thumbnail the page has is still clip 100, not clip 200.
  advance(10s);
  EXPECT_EQ(page().events("desktopWidget.clipboardThumbnail").back(), thumbnail(100));
}

TEST_F(DesktopWidgetHostTest, InvokeDefaultsItsParametersAndOpensMicrophoneSettingsAfterTheAnswer) {
  startHost();
  const std::string id = openAndActivate();
  const json plain = roundTrip("view.invoke", {{"viewSessionId", id}, {"method", "desktopWidget.toggle"}});
  EXPECT_EQ(plain.at("result"), json({{"done", "desktopWidget.toggle"}}));
  // The request carried no "params", and the session receives an empty object rather than null, so
  // it can look up keys without checking first.
  EXPECT_EQ(sessions[0]->invoked.back().second, json::object());

  struct Case {
    const char* action;
    // Holds the expected "openSelector" value. An empty optional means the action must send no
    // request to the application at all.
    std::optional<bool> openSelector;
  };
  for (const Case& c : {Case{"openMicrophoneSelector", true}, Case{"openMicrophoneSettings", false},
                        Case{"copyLastTranscript", std::nullopt}}) {
    // Cleared for each action, so the count of one below belongs to this action alone.
    sink.requests.clear();
    roundTrip(
        "view.invoke",
        {{"viewSessionId", id}, {"method", "desktopWidget.activateWidgetAction"}, {"params", {{"action", c.action}}}});
    // This asks whether the optional holds a value, not whether that value is true.
    // "openMicrophoneSettings" expects false and still takes this branch.
    if (c.openSelector) {
      ASSERT_EQ(sink.requests.size(), 1u) << c.action;
      EXPECT_EQ(sink.requests[0].first, "application.openMicrophoneSettings");
      EXPECT_EQ(sink.requests[0].second, json({{"openSelector", *c.openSelector}}));
    } else {
      EXPECT_TRUE(sink.requests.empty()) << c.action;
    }
  }
}

// Events are filtered in two places. The event name is checked when the event is posted, while the
// session id and generation are checked when the queue delivers it. Of the three bad events, two
// are therefore queued and dropped later, and only the fourth, which matches in all respects,
// reaches the page.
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

// Opening a session is not enough to satisfy the watchdog; only activation is. On expiry the
// session is closed and the window hidden at once, but the new browser environment is requested
// only after the first recovery delay of one second.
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

// The kind of failure decides how much is rebuilt. An unresponsive renderer changes nothing, an
// exited renderer gets a new page in the same environment, and an exited browser gets a new
// environment and controller. That is why the test ends with three pages but only two controllers.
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
  // This is the second recovery within ten minutes, so its delay is three seconds even though the
  // first was a different kind of failure and ended healthy.
  advance(3000ms);
  EXPECT_EQ(runtime.environmentsRequested(), 2);
  EXPECT_EQ(pages.size(), 3u);
  EXPECT_EQ(runtime.compositionControllers().size(), 2u);
}

// Becoming healthy in between does not reset the count. Each pass checks that no page has loaded
// 50 ms before the delay ends and that exactly one has when it does, so both a shorter and a
// longer wait would fail.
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
  // A minute is well past the longest delay of ten seconds, so a retry still scheduled would have
  // loaded a page by now. The host goes on reporting that it is recovering even after "failed".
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
  // By the second failure 601 seconds have passed since the first. Were that one still counted,
  // the wait would be three seconds and no page would have loaded after one.
  advance(600s);
  const std::size_t loaded = pages.size();
  page().failProcess(webview::ProcessFailedKind::renderProcessExited);
  queue.runUntilIdle();
  advance(1000ms);  // the first recovery left the window: the delay is the first one again
  EXPECT_EQ(pages.size(), loaded + 1);
}

// The status is "recovering" without any time being advanced, so a failed load is acted on
// directly and does not wait for the ten second watchdog. Unlike an exited renderer, it leads to a
// second environment.
TEST_F(DesktopWidgetHostTest, AFailedNavigationIsAStartupFailureThatRecreatesEverything) {
  pageScript.loads = false;
  startHost();
  EXPECT_EQ(sink.statuses(), std::vector<std::string>{"recovering"});
  // Loading is allowed again before the delay runs out; otherwise the second start would fail in
  // the same way.
  pageScript.loads = true;
  advance(1000ms);
  EXPECT_EQ(runtime.environmentsRequested(), 2);
  openAndActivate();
  EXPECT_EQ(sink.statuses().back(), "healthy");
}

// The start reports the failure twice: as an exception carrying the system error number, and as
// the status "failed". No "recovering" comes first, so a missing window is not retried.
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

// The controller's creation is held open while the host closes, then released. The late completion
// must close the controller it delivers and load no page, since nothing is left to own it.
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
  // Each entry differs from the widget's origin in one way: another host, plain http, a longer
  // host that merely begins with the widget's, and another port. The third would pass a prefix
  // comparison, so the origin has to be compared as a whole.
  const std::u16string foreign[] = {
      u"https://evil.example/index.html", u"http://desktop-widget.murmurquill.local/index.html",
      u"https://desktop-widget.murmurquill.local.evil.example/", u"https://desktop-widget.murmurquill.local:444/"};
  for (const auto& source : foreign) {
    const std::size_t before = page().received().size();
    page().postFrom(source,
                    R"({"kind":"request","id":"1","method":"view.open","params":{"viewKind":"desktopWidget"}})");
    queue.runUntilIdle();
    // A message from another origin gets no answer at all, not even an error response, unlike the
    // malformed messages from the widget's own page.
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

TEST(DesktopWidgetExceptionText, NamesJsonHresultAndUnknownFailures) {
  // The text function is called inside the handler because it works on the exception being handled
  // at that moment. If nothing is thrown the result is an empty string, which matches none of the
  // expectations below.
  auto textOf = [](auto thrower) {
    try {
      thrower();
    } catch (...) {
      return currentWidgetExceptionText();
    }
    return std::string();
  };
  // The JSON library puts a bracketed exception name and number in front of its messages; the
  // expected text is what remains without that prefix.
  EXPECT_EQ(textOf([] { (void)json::object().at("id"); }), "key 'id' not found");
  // For an hresult error the code is given as eight hexadecimal digits and the message "x" is left
  // out. A thrown int, which carries no text, gets the fixed fallback wording.
  EXPECT_EQ(textOf([] { throw platform::winui::hresult_error(static_cast<platform::hresult>(0x80070002u), u"x"); }),
            "0x80070002");
  EXPECT_EQ(textOf([] { throw 5; }), "unknown native exception");
}

}  // namespace
}  // namespace murmurquill::widgethosttest
