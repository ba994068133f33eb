// The shipped page in the real browser engine: the window's mouse and the page's menu, the
// microphone selector, a scaled screen, the session across a scale change, and the protocol.

#include "App/NativeHost/DesktopWidget/DesktopWidgetHostTestSupport.h"

namespace murmurquill::widgethosttest {
namespace {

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

}  // namespace
}  // namespace murmurquill::widgethosttest
