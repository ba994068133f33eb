#include "platform/webview/ChromiumWebPage.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <fstream>
#include <chrono>
#include <limits>
#include <thread>

#include "platform/core/Utf.h"
#include "platform/fs/FsTestSupport.h"
#include "platform/webview/HeadlessBrowserTestSupport.h"
#include "platform/webview/WebViewTestControl.h"
#include "platform/winui/HresultError.h"
#include "platform/winui/Media.h"
#include "platform/winui/WinuiTestSupport.h"

namespace murmurquill::platform::webview {
namespace {

using headless_testing::turnUntil;

// A core over the real browser with one virtual host mapped to a folder of small pages.
struct RealBrowser {
  winui::testing::UiThread ui;
  platform::testing::TempFolder folder;
  std::vector<std::shared_ptr<ChromiumWebPage>> pages;
  std::filesystem::path program;
  ScopedWebViewRuntime runtime{[this](const std::u16string&) -> std::shared_ptr<IWebViewPage> {
    pages.push_back(std::make_shared<ChromiumWebPage>(ChromiumWebPageOptions{program, 320, 200, 1.0}));
    return pages.back();
  }};
  std::shared_ptr<WebView2Control> control = std::make_shared<WebView2Control>();
  std::shared_ptr<CoreWebView2> core;
  std::vector<std::string> messages;  // "source|json"
  std::vector<std::string> events;

  explicit RealBrowser(std::filesystem::path browser) : program(std::move(browser)) {
    std::filesystem::create_directories(folder / "site");
    std::shared_ptr<CoreWebView2Environment> environment;
    CoreWebView2Environment::createWithOptionsAsync(u"", (folder / "profile").u16string(), {},
                                                    [&](hresult, auto e) { environment = e; });
    ui.queue().runUntilIdle();
    control->ensureCoreWebView2Async(environment, [](hresult, auto) {});
    ui.queue().runUntilIdle();
    core = control->coreWebView2();
    core->setVirtualHostNameToFolderMapping(u"app.test", (folder / "site").u16string(),
                                            HostResourceAccessKind::denyCors);
    core->webMessageReceived.add([this](const auto&, const WebMessageReceivedEventArgs& e) {
      messages.push_back(utf16ToUtf8OrThrow(e.source) + "|" + utf16ToUtf8OrThrow(e.webMessageAsJson));
    });
    core->navigationCompleted.add([this](const auto&, const NavigationCompletedEventArgs& e) {
      events.push_back(e.isSuccess ? "completed" : "failed:" + std::to_string(static_cast<int>(e.webErrorStatus)));
    });
    core->processFailed.add([this](const auto&, const ProcessFailedEventArgs& e) {
      events.push_back("process:" + std::to_string(static_cast<int>(e.kind)));
    });
  }
  ~RealBrowser() {
    control->close();
    ui.queue().runUntilIdle();
  }

  void write(const std::string& name, const std::string& text) { std::ofstream(folder / "site" / name) << text; }
  bool sawMessage(const std::string& entry) {
    return std::find(messages.begin(), messages.end(), entry) != messages.end();
  }
  bool sawEvent(const std::string& entry) { return std::find(events.begin(), events.end(), entry) != events.end(); }
};

bool processGone(std::uint32_t pid) { return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

// A composition controller for `parentWindow`, of a new environment whose profile is `profile`,
// made through whatever runtime the caller has set up; null when either step failed.
std::shared_ptr<CoreWebView2CompositionController> newCompositionController(winui::testing::UiThread& ui,
                                                                            const std::filesystem::path& profile,
                                                                            std::uint64_t parentWindow) {
  std::shared_ptr<CoreWebView2Environment> environment;
  CoreWebView2Environment::createWithOptionsAsync(u"", profile.u16string(), {},
                                                  [&](hresult, auto e) { environment = e; });
  ui.queue().runUntilIdle();
  std::shared_ptr<CoreWebView2CompositionController> controller;
  if (!environment) return controller;
  environment->createCompositionControllerAsync(parentWindow, [&](hresult, auto c) { controller = c; });
  ui.queue().runUntilIdle();
  return controller;
}

#define REQUIRE_BROWSER(name)                                    \
  const auto name = headless_testing::headlessBrowserForTests(); \
  if (!name) GTEST_SKIP() << headless_testing::headlessBrowserMissing

// The page's whole conversation: its own files from the mapped folder, the document script
// first, messages both ways under the document's origin, and no request outside the folder.
TEST(ChromiumWebPage, ServesTheMappedPageAndCarriesMessagesBothWays) {
  REQUIRE_BROWSER(program);
  RealBrowser b(*program);
  b.write("index.html", "<!doctype html><script src=\"page.js\"></script>");
  b.write("page.js", R"JS(
    const w = window.chrome.webview;
    w.addEventListener("message", (e) => w.postMessage({ echo: e.data }));
    w.postMessage({ early: window.earlyMark === true });
    fetch("https://example.com/x").then(() => w.postMessage("reached"), () => w.postMessage("blocked"));
    fetch("missing.txt").then((r) => w.postMessage({ missing: r.status }), () => w.postMessage({ missing: "failed" }));
  )JS");
  b.core->addScriptToExecuteOnDocumentCreated(u"window.earlyMark = true;");
  b.core->navigate(u"https://app.test/index.html?x=1");
  ASSERT_TRUE(turnUntil(b.ui.queue(), [&] { return b.messages.size() >= 3 && b.sawEvent("completed"); }));
  EXPECT_TRUE(b.sawMessage("https://app.test|{\"early\":true}"));
  EXPECT_TRUE(b.sawMessage("https://app.test|\"blocked\""));
  EXPECT_FALSE(b.sawMessage("https://app.test|\"reached\""));

  b.core->postWebMessageAsJson(u"{\"n\":\"\\u00e9\",\"list\":[1,2]}");
  ASSERT_TRUE(turnUntil(b.ui.queue(),
                        [&] { return b.sawMessage("https://app.test|{\"echo\":{\"list\":[1,2],\"n\":\"é\"}}"); }));

  std::u16string result;
  b.core->executeScriptAsync(u"document.scripts.length + 40", [&](hresult, std::u16string r) { result = r; });
  ASSERT_TRUE(turnUntil(b.ui.queue(), [&] { return !result.empty(); }));
  EXPECT_EQ(result, u"41");
}

// A composed page on a transparent background streams its pictures: the page's square in its
// colour at its place, transparent pixels where the page draws nothing, and a new picture when
// the page changes.
TEST(ChromiumWebPage, AComposedPageStreamsItsPicturesWithTheirTransparency) {
  REQUIRE_BROWSER(program);
  winui::testing::UiThread ui;
  platform::testing::TempFolder folder;
  ScopedWebViewRuntime runtime{[&](const std::u16string&) -> std::shared_ptr<IWebViewPage> {
    return std::make_shared<ChromiumWebPage>(ChromiumWebPageOptions{*program, 200, 100, 1.0});
  }};
  const auto controller = newCompositionController(ui, folder / "profile", 5);
  ASSERT_TRUE(controller);
  controller->setDefaultBackgroundColor(0);
  std::shared_ptr<const winui::DecodedImage> last;
  controller->setFrameSink([&](const std::shared_ptr<const winui::DecodedImage>& frame) { last = frame; });
  controller->coreWebView2()->navigateToString(
      u"<!doctype html><body style=\"margin:0\"><div id=\"s\" style=\"width:50px;height:40px;"
      u"background:#ff0000\"></div></body>");
  auto shows = [&](std::uint32_t inside) {
    return last && last->width == 200 && last->height == 100 && last->pixel(10, 10) == inside &&
           last->pixel(150, 80) == 0u && last->pixel(60, 10) == 0u;
  };
  ASSERT_TRUE(turnUntil(ui.queue(), [&] { return shows(0xFFFF0000u); }));
  controller->coreWebView2()->executeScriptAsync(u"document.getElementById('s').style.background = '#0000ff'",
                                                 [](hresult, std::u16string) {});
  ASSERT_TRUE(turnUntil(ui.queue(), [&] { return shows(0xFF0000FFu); }));

  // The controller's bounds are the page's size: it lays out at the new size (the square's
  // height is the viewport's) and its pictures have that size.
  controller->coreWebView2()->executeScriptAsync(u"document.getElementById('s').style.height = '100vh'",
                                                 [](hresult, std::u16string) {});
  controller->setBounds({0, 0, 260, 300});
  std::u16string size;
  ASSERT_TRUE(turnUntil(ui.queue(), [&] {
    controller->coreWebView2()->executeScriptAsync(u"innerWidth + 'x' + innerHeight",
                                                   [&](hresult, std::u16string r) { size = r; });
    return size == u"\"260x300\"";
  })) << platform::utf16ToUtf8OrThrow(size);
  ASSERT_TRUE(turnUntil(ui.queue(), [&] {
    return last && last->width == 260 && last->height == 300 && last->pixel(10, 290) == 0xFF0000FFu &&
           last->pixel(200, 10) == 0u;
  })) << (last ? std::to_string(last->width) + "x" + std::to_string(last->height) : "no picture");
  controller->close();
  ui.queue().runUntilIdle();
}

// A host slow to take the pictures (a large window composed on a busy UI thread) while a spinner
// turns: the browser holds a picture back while earlier ones wait for their acknowledgements and
// never sends it later, so the spinner's last turn could stay on the screen although the page has
// long hidden it. Each time the page settles, its settled picture reaches the host.
TEST(ChromiumWebPage, ASettledPageReachesASlowHostAfterItsSpinner) {
  REQUIRE_BROWSER(program);
  winui::testing::UiThread ui;
  platform::testing::TempFolder folder;
  ScopedWebViewRuntime runtime{[&](const std::u16string&) -> std::shared_ptr<IWebViewPage> {
    return std::make_shared<ChromiumWebPage>(ChromiumWebPageOptions{*program, 400, 300, 1.0});
  }};
  const auto controller = newCompositionController(ui, folder / "profile", 5);
  ASSERT_TRUE(controller);
  controller->setDefaultBackgroundColor(0);
  controller->coreWebView2()->navigateToString(
      uR"HTML(<!doctype html><style>
        body { margin: 0 }
        #s { width: 60px; height: 60px; margin: 20px; border: 8px solid #0000ff; border-top-color: #ff0000;
             border-radius: 50%; animation: spin 0.9s linear infinite }
        @keyframes spin { to { transform: rotate(360deg) } }
        [hidden] { display: none !important }
        #m { width: 40px; height: 40px }
      </style><div id="m"></div><div id="s" hidden></div><script>
        window.showSpinner = (colour) => {
          document.getElementById("s").hidden = false;
          document.getElementById("m").style.background = colour;
        };
        window.settle = (colour) => {
          document.getElementById("s").hidden = true;
          document.getElementById("m").style.background = colour;
        };
      </script>)HTML");
  const auto run = [&](const std::u16string& script) {
    controller->coreWebView2()->executeScriptAsync(script, [](hresult, std::u16string) {});
  };
  std::shared_ptr<const winui::DecodedImage> last;
  int frames = 0;
  int settleAt = 0;  // the picture after which the page is told to settle
  std::u16string settle;
  controller->setFrameSink([&](const std::shared_ptr<const winui::DecodedImage>& frame) {
    last = frame;
    if (++frames == settleAt) run(settle);
    // The host composes each picture for a while, as a large window on a busy thread does.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  });
  ASSERT_TRUE(turnUntil(ui.queue(), [&] { return last != nullptr; }));
  struct Case {
    const char16_t* spinner;  // shown with the spinner turning
    const char16_t* settled;  // then the page settles on this colour
    std::uint32_t pixel;
    int turns;  // pictures taken while the spinner turns
  };
  const Case cases[] = {
      {u"showSpinner('#ff00ff')", u"settle('#00ff00')", 0xFF00FF00u, 2},
      {u"showSpinner('#ff00ff')", u"settle('#ffff00')", 0xFFFFFF00u, 4},
      {u"showSpinner('#ff00ff')", u"settle('#00ffff')", 0xFF00FFFFu, 1},
      {u"showSpinner('#ff00ff')", u"settle('#000000')", 0xFF000000u, 3},
      {u"showSpinner('#ff00ff')", u"settle('#808080')", 0xFF808080u, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pixel);
    // Told to settle from the host's side while it takes a spinner's picture: the queue is never
    // idle while the spinner turns.
    settleAt = frames + c.turns;
    settle = c.settled;
    run(c.spinner);
    // The square in the settled colour, and no spinner drawn below it.
    EXPECT_TRUE(turnUntil(
        ui.queue(),
        [&] {
          // The queue's timers on its manual time, a little with each look.
          ui.queue().advanceBy(std::chrono::milliseconds(20));
          return frames >= settleAt && last && last->pixel(20, 20) == c.pixel && last->pixel(58, 88) == 0u;
        },
        std::chrono::seconds(20)))
        << frames << " pictures; the last has " << (last ? std::to_string(last->pixel(20, 20)) : "none");
  }
  controller->close();
  ui.queue().runUntilIdle();
}

// A window on a scaled screen: the controller's rasterization scale makes the page lay out at the
// bounds over the scale and draw its pictures at the bounds' device pixels, and the window's
// input (device pixels) lands on the CSS point beneath it; the scale can change while it runs.
TEST(ChromiumWebPage, TheRasterizationScaleIsThePagesDevicePixelRatio) {
  REQUIRE_BROWSER(program);
  winui::testing::UiThread ui;
  platform::testing::TempFolder folder;
  std::filesystem::create_directories(folder / "site");
  std::ofstream(folder / "site" / "index.html") << R"HTML(<!doctype html>
    <style>body{margin:0} #b{position:absolute;left:40px;top:20px;width:80px;height:40px;background:#0000ff}</style>
    <div id="b"></div><script>
    document.getElementById("b").addEventListener("click", (e) =>
      window.chrome.webview.postMessage("click:" + devicePixelRatio + ":" + e.clientX + "," + e.clientY));
  </script>)HTML";
  ScopedWebViewRuntime runtime{[&](const std::u16string&) -> std::shared_ptr<IWebViewPage> {
    return std::make_shared<ChromiumWebPage>(ChromiumWebPageOptions{*program, 200, 100, 1.0});
  }};
  const auto controller = newCompositionController(ui, folder / "profile", 5);
  ASSERT_TRUE(controller);
  const auto core = controller->coreWebView2();
  core->setVirtualHostNameToFolderMapping(u"app.test", (folder / "site").u16string(), HostResourceAccessKind::denyCors);
  std::vector<std::string> messages;
  core->webMessageReceived.add([&](const auto&, const WebMessageReceivedEventArgs& e) {
    messages.push_back(utf16ToUtf8OrThrow(e.tryGetWebMessageAsString()));
  });
  controller->setDefaultBackgroundColor(0);
  std::shared_ptr<const winui::DecodedImage> last;
  controller->setFrameSink([&](const std::shared_ptr<const winui::DecodedImage>& frame) { last = frame; });
  EXPECT_EQ(controller->rasterizationScale(), 1.0);
  EXPECT_THROW(controller->setRasterizationScale(0), winui::hresult_error);
  EXPECT_THROW(controller->setRasterizationScale(std::numeric_limits<double>::infinity()), winui::hresult_error);
  // Set before the page loads: the page starts at it.
  controller->setRasterizationScale(1.25);
  controller->setBounds({0, 0, 600, 300});
  core->navigate(u"https://app.test/index.html");

  struct Case {
    double scale;
    const char16_t* metrics;  // devicePixelRatio and the CSS viewport
    const char* click;        // the click at the button's middle, (80, 40) CSS pixels
  };
  const Case cases[] = {
      {1.25, u"\"1.25:480x240\"", "click:1.25:80,40"},
      {2.0, u"\"2:300x150\"", "click:2:80,40"},
      {1.0, u"\"1:600x300\"", "click:1:80,40"},
      {1.5, u"\"1.5:400x200\"", "click:1.5:80,40"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale);
    controller->setRasterizationScale(c.scale);
    EXPECT_EQ(controller->rasterizationScale(), c.scale);
    std::u16string metrics;
    ASSERT_TRUE(turnUntil(ui.queue(), [&] {
      core->executeScriptAsync(u"devicePixelRatio + ':' + innerWidth + 'x' + innerHeight",
                               [&](hresult, std::u16string r) { metrics = r; });
      return metrics == c.metrics;
    })) << platform::utf16ToUtf8OrThrow(metrics);
    // The button's left edge at 40 CSS pixels is at 40 × scale device pixels in the picture.
    const int edge = static_cast<int>(40 * c.scale), row = static_cast<int>(30 * c.scale);
    ASSERT_TRUE(turnUntil(ui.queue(), [&] {
      return last && last->width == 600 && last->height == 300 && last->pixel(edge + 2, row) == 0xFF0000FFu &&
             last->pixel(edge - 2, row) == 0u;
    })) << (last ? std::to_string(last->width) + "x" + std::to_string(last->height) : "no picture");
    const auto x = static_cast<std::int32_t>(80 * c.scale), y = static_cast<std::int32_t>(40 * c.scale);
    controller->sendMouseInput(static_cast<std::uint32_t>(MouseEventKind::move), 0, 0, x, y);
    controller->sendMouseInput(static_cast<std::uint32_t>(MouseEventKind::leftButtonDown), mouseKeys::leftButton, 0, x,
                               y);
    controller->sendMouseInput(static_cast<std::uint32_t>(MouseEventKind::leftButtonUp), 0, 0, x, y);
    ASSERT_TRUE(turnUntil(ui.queue(), [&] {
      return std::find(messages.begin(), messages.end(), c.click) != messages.end();
    })) << ::testing::PrintToString(messages);
  }
  controller->close();
  ui.queue().runUntilIdle();
}

// A file that is not in the folder is not found; one outside it (by "..") is not served either.
TEST(ChromiumWebPage, ReadsNothingOutsideTheMappedFolder) {
  REQUIRE_BROWSER(program);
  RealBrowser b(*program);
  std::ofstream(b.folder / "secret.txt") << "secret";
  b.write("index.html", R"HTML(<!doctype html><script>
    const w = window.chrome.webview;
    Promise.all(["../secret.txt", "%2e%2e/secret.txt", "nothing.txt"].map((p) =>
      fetch(p).then((r) => r.text()).then((t) => t, () => "failed"))).then((all) => w.postMessage(all));
  </script>)HTML");
  b.core->navigate(u"https://app.test/index.html");
  ASSERT_TRUE(turnUntil(b.ui.queue(), [&] { return !b.messages.empty(); }));
  EXPECT_EQ(b.messages.at(0), "https://app.test|[\"failed\",\"failed\",\"failed\"]");
}

// The page's own navigations and windows are the core's to allow: a foreign one is cancelled
// and leaves the page where it was; a window is offered and never kept.
TEST(ChromiumWebPage, NavigationsAndWindowsOfThePageGoThroughTheCore) {
  REQUIRE_BROWSER(program);
  RealBrowser b(*program);
  std::vector<std::string> starting;
  std::vector<std::string> windows;
  b.core->navigationStarting.add([&](const auto&, NavigationStartingEventArgs& e) {
    starting.push_back(utf16ToUtf8OrThrow(e.uri));
    e.cancel = e.uri.find(u"evil") != std::u16string::npos;
  });
  b.core->newWindowRequested.add([&](const auto&, NewWindowRequestedEventArgs& e) {
    windows.push_back(utf16ToUtf8OrThrow(e.uri));
    e.handled = true;
  });
  b.write("index.html", R"HTML(<!doctype html><script>
    window.chrome.webview.addEventListener("message", (e) => {
      if (e.data === "go") location.href = "https://evil.test/";
      if (e.data === "open") window.open("https://app.test/other.html");
      if (e.data === "ping") window.chrome.webview.postMessage("still here");
    });
    window.chrome.webview.postMessage("ready");
  </script>)HTML");
  b.core->navigate(u"https://app.test/index.html");
  ASSERT_TRUE(turnUntil(b.ui.queue(), [&] { return b.sawMessage("https://app.test|\"ready\""); }));
  b.core->postWebMessageAsJson(u"\"go\"");
  ASSERT_TRUE(turnUntil(b.ui.queue(), [&] { return starting.size() == 2; }));
  EXPECT_EQ(starting.back(), "https://evil.test/");
  b.core->postWebMessageAsJson(u"\"open\"");
  ASSERT_TRUE(turnUntil(b.ui.queue(), [&] { return !windows.empty(); }));
  EXPECT_EQ(windows.at(0), "https://app.test/other.html");
  b.core->postWebMessageAsJson(u"\"ping\"");
  ASSERT_TRUE(turnUntil(b.ui.queue(), [&] { return b.sawMessage("https://app.test|\"still here\""); }));
  EXPECT_EQ(b.pages.size(), 1u);
}

// A crashed renderer and an ended browser are the core's process failures; closing the core
// ends the browser and reaps it.
TEST(ChromiumWebPage, FailuresAreProcessFailuresAndClosingEndsTheBrowser) {
  REQUIRE_BROWSER(program);
  {
    RealBrowser b(*program);
    b.write("index.html", "<!doctype html><p>hello</p>");
    b.core->navigate(u"https://app.test/index.html");
    ASSERT_TRUE(turnUntil(b.ui.queue(), [&] { return b.sawEvent("completed"); }));
    b.core->callDevToolsProtocolMethodAsync(u"Page.crash", u"{}", [](hresult, std::u16string) {});
    ASSERT_TRUE(turnUntil(b.ui.queue(), [&] { return b.sawEvent("process:1"); }));
  }
  RealBrowser b(*program);
  b.write("index.html", "<!doctype html><p>hello</p>");
  b.core->navigate(u"https://app.test/index.html");
  ASSERT_TRUE(turnUntil(b.ui.queue(), [&] { return b.sawEvent("completed"); }));
  const std::uint32_t first = b.pages.at(0)->browserProcessId();
  ASSERT_NE(first, 0u);
  ::kill(static_cast<pid_t>(first), SIGKILL);
  ASSERT_TRUE(turnUntil(b.ui.queue(), [&] { return b.sawEvent("process:0"); }));

  b.core->navigate(u"https://app.test/index.html");
  ASSERT_TRUE(turnUntil(b.ui.queue(), [&] { return b.pages.size() == 2 && b.pages.at(1)->browserProcessId() != 0; }));
  const std::uint32_t second = b.pages.at(1)->browserProcessId();
  b.pages.clear();
  b.control->close();
  b.ui.queue().runUntilIdle();
  EXPECT_TRUE(processGone(first));
  EXPECT_TRUE(processGone(second)) << "the browser outlived its page";
}

// The same browser drawn into a window's composition at device scale 2, as the widget's is: the
// window's mouse input goes in at client pixels and the page's pointer shape comes back.
struct ComposedRealBrowser {
  winui::testing::UiThread ui;
  platform::testing::TempFolder folder;
  std::filesystem::path program;
  std::vector<std::shared_ptr<ChromiumWebPage>> pages;
  ScopedWebViewRuntime runtime{[this](const std::u16string&) -> std::shared_ptr<IWebViewPage> {
    pages.push_back(std::make_shared<ChromiumWebPage>(ChromiumWebPageOptions{program, 320, 200, 2.0}));
    return pages.back();
  }};
  std::shared_ptr<CoreWebView2CompositionController> controller;
  std::shared_ptr<CoreWebView2> core;
  std::vector<std::string> messages;  // the page posts strings; kept without their JSON quotes
  std::vector<WebViewCursor> cursors;

  explicit ComposedRealBrowser(std::filesystem::path browser) : program(std::move(browser)) {
    std::filesystem::create_directories(folder / "site");
    controller = newCompositionController(ui, folder / "profile", 77);
    core = controller->coreWebView2();
    core->setVirtualHostNameToFolderMapping(u"app.test", (folder / "site").u16string(),
                                            HostResourceAccessKind::denyCors);
    core->webMessageReceived.add([this](const auto&, const WebMessageReceivedEventArgs& e) {
      messages.push_back(utf16ToUtf8OrThrow(e.tryGetWebMessageAsString()));
    });
    controller->cursorChanged.add([this] { cursors.push_back(controller->cursor()); });
  }
  ~ComposedRealBrowser() {
    controller->close();
    ui.queue().runUntilIdle();
  }
  bool saw(const std::string& message) {
    return std::find(messages.begin(), messages.end(), message) != messages.end();
  }
  void send(MouseEventKind kind, std::int32_t x, std::int32_t y, std::uint32_t keys = 0, std::int32_t data = 0) {
    controller->sendMouseInput(static_cast<std::uint32_t>(kind), keys, data, x, y);
  }
};

// A click at a button's point (in window pixels, twice its CSS pixels) fires its click handler
// once, a double-click message makes the browser's second click and dblclick, the wheel scrolls
// the page's way, and leaving ends the hover.
TEST(ChromiumWebPage, WindowMouseInputClicksScrollsAndLeavesInThePage) {
  REQUIRE_BROWSER(program);
  ComposedRealBrowser b(*program);
  std::ofstream(b.folder / "site" / "index.html") << R"HTML(<!doctype html>
    <style>body{margin:0} #b{position:absolute;left:20px;top:20px;width:100px;height:40px}</style>
    <button id="b">Go</button><script>
    const w = window.chrome.webview, b = document.getElementById("b");
    b.addEventListener("click", (e) => w.postMessage("click:" + e.detail + ":" + e.clientX + "," + e.clientY));
    b.addEventListener("dblclick", () => w.postMessage("dblclick"));
    b.addEventListener("mouseleave", () => w.postMessage("left"));
    addEventListener("wheel", (e) => w.postMessage("wheel:" + e.deltaY + ":" + e.shiftKey), { passive: true });
    w.postMessage("ready");
  </script>)HTML";
  b.core->navigate(u"https://app.test/index.html");
  ASSERT_TRUE(turnUntil(b.ui.queue(), [&] { return b.saw("ready"); }));

  b.send(MouseEventKind::move, 140, 80);
  b.send(MouseEventKind::leftButtonDown, 140, 80, mouseKeys::leftButton);
  b.send(MouseEventKind::leftButtonUp, 140, 80);
  ASSERT_TRUE(turnUntil(b.ui.queue(), [&] { return b.saw("click:1:70,40"); })) << b.messages.size();

  b.send(MouseEventKind::leftButtonDown, 140, 80, mouseKeys::leftButton);
  b.send(MouseEventKind::leftButtonUp, 140, 80);
  b.send(MouseEventKind::leftButtonDoubleClick, 140, 80, mouseKeys::leftButton);
  b.send(MouseEventKind::leftButtonUp, 140, 80);
  ASSERT_TRUE(turnUntil(b.ui.queue(), [&] { return b.saw("dblclick"); }));
  EXPECT_TRUE(b.saw("click:2:70,40"));

  b.send(MouseEventKind::wheel, 140, 80, mouseKeys::shift, -120);
  ASSERT_TRUE(turnUntil(
      b.ui.queue(), [&] { return b.saw("wheel:120:true"); }, std::chrono::seconds(10)))
      << ::testing::PrintToString(b.messages);

  b.send(MouseEventKind::leave, 0, 0);
  ASSERT_TRUE(turnUntil(b.ui.queue(), [&] { return b.saw("left"); }));
  EXPECT_EQ(std::count(b.messages.begin(), b.messages.end(), "click:1:70,40"), 2);
}

// Hovering an element whose style asks for the hand gives the controller the hand; moving off it
// gives the arrow back, and staying on it reports nothing more.
TEST(ChromiumWebPage, HoveringAPointerElementChangesTheControllersCursor) {
  REQUIRE_BROWSER(program);
  ComposedRealBrowser b(*program);
  std::ofstream(b.folder / "site" / "index.html") << R"HTML(<!doctype html>
    <style>body{margin:0} div{position:absolute;top:20px;width:80px;height:40px}</style>
    <div id="h" style="left:20px;cursor:pointer"></div><div style="left:150px;cursor:text"></div>
    <script>window.chrome.webview.postMessage("ready");</script>)HTML";
  b.core->navigate(u"https://app.test/index.html");
  ASSERT_TRUE(turnUntil(b.ui.queue(), [&] { return b.saw("ready"); }));
  EXPECT_EQ(b.controller->cursor(), WebViewCursor::Arrow);

  b.send(MouseEventKind::move, 100, 80);
  ASSERT_TRUE(turnUntil(b.ui.queue(), [&] { return b.controller->cursor() == WebViewCursor::Hand; }));
  b.send(MouseEventKind::move, 110, 82);
  b.send(MouseEventKind::move, 360, 80);
  ASSERT_TRUE(turnUntil(b.ui.queue(), [&] { return b.controller->cursor() == WebViewCursor::IBeam; }));
  b.send(MouseEventKind::move, 600, 300);
  ASSERT_TRUE(turnUntil(b.ui.queue(), [&] { return b.controller->cursor() == WebViewCursor::Arrow; }));
  EXPECT_EQ(b.cursors, (std::vector<WebViewCursor>{WebViewCursor::Hand, WebViewCursor::IBeam, WebViewCursor::Arrow}));
}

// Computed cursor values, images first as the style gives them, to the pointer shapes.
TEST(ChromiumWebPage, CssCursorValuesMapToPointerShapes) {
  const std::pair<const char*, WebViewCursor> cases[] = {
      {"pointer", WebViewCursor::Hand},
      {"text", WebViewCursor::IBeam},
      {"url(\"a.png\") 2 2, pointer", WebViewCursor::Hand},
      {"url(a.cur), move ", WebViewCursor::SizeAll},
      {"progress", WebViewCursor::Wait},
      {"not-allowed", WebViewCursor::UniversalNo},
      {"ew-resize", WebViewCursor::SizeWestEast},
      {"nwse-resize", WebViewCursor::SizeNorthwestSoutheast},
      {"auto", WebViewCursor::Arrow},
      {"default", WebViewCursor::Arrow},
      {"grab", WebViewCursor::Arrow},
      {"", WebViewCursor::Arrow},
  };
  for (const auto& [css, shape] : cases) EXPECT_EQ(cursorForCssValue(css), shape) << css;
}

}  // namespace
}  // namespace murmurquill::platform::webview
