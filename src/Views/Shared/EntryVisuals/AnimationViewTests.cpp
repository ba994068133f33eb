/*
 * Tests the animation view mostly against a scripted page that plays the browser's part, and once
 * in a real browser. The fixture puts stub pages into a temporary package, shows the view's root
 * and records what the observer hears. Tests then send messages, fail navigations or move manual
 * time forward, and drain the queue before they check, because the handlers run from it. Times are
 * measured against the view's 30 second deadline, so no scripted test really waits.
 */
#include "Views/Shared/EntryVisuals/AnimationView.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <regex>

#include "Views/Shared/Controls/WinUI/KitTestSupport.h"
#include "platform/core/Utf.h"
#include "platform/webview/ChromiumWebPage.h"
#include "platform/webview/HeadlessBrowserTestSupport.h"
#include "platform/webview/ScriptedWebPage.h"
#include "platform/webview/WebView.h"
#include "platform/webview/WebViewTestControl.h"
#include "platform/winui/Composition.h"
#include "platform/winui/CompositionShapes.h"
#include "platform/winui/Panels.h"
#include "platform/core/ToolkitLeakSuppressions.h"

MQ_SUPPRESS_TOOLKIT_LEAKS("")

namespace murmurquill {
namespace {

namespace winui = platform::winui;
namespace webview = platform::webview;
using namespace std::chrono_literals;

// Keeps the calls by name and in order, so one comparison proves both the sequence and that
// nothing was told twice.
struct Observer : IAnimationObserver {
  std::vector<std::string> heard;
  void onAnimationReady() override { heard.push_back("ready"); }
  void onAnimationComplete() override { heard.push_back("complete"); }
  void onAnimationDegraded() override { heard.push_back("degraded"); }
};

class AnimationViewTest : public winUI::testing::KitFixture {
 protected:
  // The view falls back before it asks for a browser when its page is not a regular file, so every
  // page a test plays needs one. The content hardly matters, since the scripted page stands in for
  // what it would do.
  AnimationViewTest() {
    for (auto page : {AnimationView::welcomePage, AnimationView::selectAllPage, AnimationView::completionPage,
                      std::u16string_view(u"other.html")}) {
      std::filesystem::create_directories(package.path() / "assets" / "Animations");
      std::ofstream(package.path() / "assets" / "Animations" / std::filesystem::path(page)) << "<!doctype html>";
    }
  }

  // Showing the root raises Loaded, which starts the load. The fixed size gives the layout pass a
  // known result, 300 by 200, that the clip is later compared with.
  std::shared_ptr<AnimationView> start(std::u16string page, std::string options = "{}") {
    auto view = AnimationView::create(std::move(page), u"An animation", observer, std::move(options));
    view->root()->setWidth(300);
    view->root()->setHeight(200);
    show(view->root());
    view->root()->updateLayout();
    return view;
  }
  // The wrapper document's page as the test plays it.
  std::shared_ptr<webview::WebPageContext> wrapper() {
    // Searches from the newest page back, because a test may start several views and means the
    // latest. Pages that have no context yet are passed over, and null comes back when no wrapper
    // was loaded.
    for (auto it = pages.rbegin(); it != pages.rend(); ++it) {
      if ((*it)->context() && (*it)->context()->uri() == u"about:blank") return (*it)->context();
    }
    return nullptr;
  }
  void say(const std::u16string& text, std::u16string source = u"about:blank") {
    // Messages cross as JSON, so the word ready has to be sent with quotes around it to arrive as
    // a string. Draining the queue afterwards means the view has reacted when this returns.
    wrapper()->postMessageFrom(std::move(source),
                               platform::utf8ToUtf16OrThrow(nlohmann::json(platform::utf16ToUtf8OrThrow(text)).dump()));
    ui.queue().runUntilIdle();
  }
  // Asking for exactly one child also proves that the web view was taken out of the root.
  bool showsBrokenImage(const AnimationView& view) const {
    auto children = view.root()->children();
    return children.size() == 1 &&
           std::dynamic_pointer_cast<winui::FrameworkElement>(children.at(0))->name() == u"AnimationBrokenImage";
  }

  // Declared before the runtime, whose callback adds to this list, so the list outlives the
  // callback.
  std::vector<std::shared_ptr<webview::ScriptedWebPage>> pages;
  webview::ScopedWebViewRuntime runtime{[this](const std::u16string&) -> std::shared_ptr<webview::IWebViewPage> {
    pages.push_back(std::make_shared<webview::ScriptedWebPage>());
    return pages.back();
  }};
  // The fixture holds the owning pointer; the view keeps only a weak one and would tell nobody if
  // this were gone.
  std::shared_ptr<Observer> observer = std::make_shared<Observer>();
};

// Checks the settings, the folder mapping, the request filter and the refusals in one loaded view,
// and last that none of those refusals counted as a failure.
TEST_F(AnimationViewTest, LoadsTheWrapperLockedDownAndServesOnlyTheAssetFolder) {
  auto view = start(std::u16string(AnimationView::welcomePage));
  ASSERT_TRUE(wrapper());
  auto core = view->webView()->coreWebView2();
  const auto& settings = core->settings();
  EXPECT_FALSE(settings.areDevToolsEnabled || settings.areDefaultContextMenusEnabled ||
               settings.areHostObjectsAllowed || settings.isStatusBarEnabled);
  // These two must stay on, since the wrapper's relay is a script that reports through web
  // messages.
  EXPECT_TRUE(settings.isScriptEnabled && settings.isWebMessageEnabled);
  const auto mapping = core->virtualHostMapping(AnimationView::virtualHost);
  ASSERT_TRUE(mapping);
  EXPECT_EQ(mapping->first, package.path() / "assets");
  EXPECT_EQ(mapping->second, webview::HostResourceAccessKind::denyCors);
  EXPECT_EQ(view->webView()->defaultBackgroundColor(), 0u);
  EXPECT_FALSE(view->webView()->isHitTestVisible());

  // Requests: the packaged files, data and blobs pass; everything else is refused.
  struct Case {
    std::u16string uri;
    bool allowed;
  };
  // The refused rows each miss the allowed prefix in a different way: the first differs after the
  // host name, where a slash is expected, the second names another host and the third another
  // scheme.
  const Case cases[] = {
      {u"https://assets.murmurquill.invalid/Animations/x.css", true},
      {u"data:image/png;base64,AA", true},
      {u"blob:https://assets.murmurquill.invalid/1", true},
      {u"about:blank", true},
      {u"https://assets.murmurquill.invalid.example.com/x", false},
      {u"https://example.com/track.gif", false},
      {u"http://assets.murmurquill.invalid/x", false},
  };
  auto context = wrapper();
  for (const auto& c : cases) {
    // Empty until the callback runs, so a fetch that is never answered fails the assertion below
    // instead of passing with default values.
    std::optional<webview::WebFetchResult> result;
    context->fetch({c.uri, u"GET", {}, std::nullopt}, [&](webview::WebFetchResult r) { result = std::move(r); });
    ui.queue().runUntilIdle();
    ASSERT_TRUE(result) << platform::utf16ToUtf8OrThrow(c.uri);
    if (c.allowed) {
      // An allowed request goes on without a response made by the view; whether the file exists
      // plays no part here.
      EXPECT_FALSE(result->intercepted) << platform::utf16ToUtf8OrThrow(c.uri);
    } else {
      EXPECT_TRUE(result->intercepted) << platform::utf16ToUtf8OrThrow(c.uri);
      EXPECT_EQ(result->status, 403);
      EXPECT_EQ(result->reasonPhrase, u"Forbidden");
    }
  }
  // Navigations after the first, new windows, downloads and permissions are all refused.
  context->openWindow(u"https://example.com/");
  context->startDownload(u"https://example.com/a.zip");
  context->requestPermission(webview::PermissionKind::microphone);
  ui.queue().runUntilIdle();
  EXPECT_EQ(context->windowsOpened(), 0);
  EXPECT_EQ(context->downloadsCancelled(), 1);
  EXPECT_EQ(context->lastPermissionState(), std::optional(webview::PermissionState::deny));
  // The wrapper's own load has used up the one navigation that is let through, so this one is
  // cancelled. Its unsuccessful completion is matched with the counted refusal, which is why the
  // view does not fall back.
  context->navigate(u"https://example.com/", false);
  ui.queue().runUntilIdle();
  EXPECT_EQ(context->navigationsCancelled(), 1);
  EXPECT_EQ(core->source(), u"about:blank");
  EXPECT_FALSE(view->isDegraded()) << "a refused navigation leaves the page playing";
  view->close();
}

// Follows one radius to both places that use it, the wrapper's style and the composition clip. The
// page without a case of its own shows the default of 0.
TEST_F(AnimationViewTest, TheWrapperFramesThePageWithItsRadiusAndClip) {
  struct Case {
    std::u16string_view page;
    int radius;
  };
  for (const Case& c : {Case{AnimationView::welcomePage, 24}, Case{AnimationView::selectAllPage, 40},
                        Case{AnimationView::completionPage, 0}, Case{u"other.html", 0}}) {
    auto view = start(std::u16string(c.page));
    const std::string html = platform::utf16ToUtf8OrThrow(view->wrapperDocument());
    EXPECT_NE(html.find("iframe{border-radius:" + std::to_string(c.radius) + "px}"), std::string::npos);
    EXPECT_NE(html.find("<iframe id='art' sandbox='allow-scripts' src='https://assets.murmurquill.invalid/Animations/" +
                        platform::utf16ToUtf8OrThrow(c.page) + "'></iframe>"),
              std::string::npos);
    auto visual = winui::ElementCompositionPreview::getElementVisual(*view->webView());
    if (c.radius == 0) {
      // A radius of 0 must leave the visual without any clip, not with a square one.
      EXPECT_FALSE(visual->clip);
    } else {
      ASSERT_TRUE(visual->clip);
      auto geometry = std::dynamic_pointer_cast<winui::CompositionRoundedRectangleGeometry>(visual->clip->geometry);
      ASSERT_TRUE(geometry);
      EXPECT_EQ(geometry->cornerRadius.x, static_cast<float>(c.radius));
      EXPECT_EQ(geometry->size.x, 300.0f) << "the clip follows the web view's size";
      EXPECT_EQ(geometry->size.y, 200.0f);
    }
    view->close();
  }
}

// The data literal as the wrapper's script holds it, read back as the page would receive it.
nlohmann::json dataOf(const std::u16string& wrapperDocument) {
  const std::string html = platform::utf16ToUtf8OrThrow(wrapperDocument);
  const std::string head = "const data=JSON.parse(";
  const auto from = html.find(head) + head.size();
  // The literal ends at the first closing bracket followed by a semicolon, so option texts used
  // with this helper must not contain that pair. The script text in the test below has the bracket
  // but no semicolon after it.
  const auto to = html.find(");", from);
  const std::string literal = html.substr(from, to - from);
  // Parsed twice, as in the page: the first pass undoes the quoting and gives the options as text,
  // the second turns that text into an object.
  return nlohmann::json::parse(nlohmann::json::parse(literal).get<std::string>());
}

// The headline tries to end the script element, the brand text leaves ASCII, and the icon address
// is one the host must replace.
TEST_F(AnimationViewTest, OptionsReachThePageUnchangedWithTheBrandIcon) {
  auto view =
      start(std::u16string(AnimationView::completionPage),
            R"({"headlineText":"</script><script>alert(1)</script>","brandText":"Ünïcode","brandIconUrl":"x"})");
  const std::string html = platform::utf16ToUtf8OrThrow(view->wrapperDocument());
  EXPECT_EQ(html.find("</script><script>alert"), std::string::npos) << "no option text can end the script";
  // The last script end tag found is the wrapper's own, right at the end of the document.
  EXPECT_EQ(html.rfind("</script>"), html.size() - std::string("</script></html>").size());
  const nlohmann::json data = dataOf(view->wrapperDocument());
  // The escape changes only how the text is written in the document; after parsing it equals what
  // the caller passed.
  EXPECT_EQ(data["headlineText"], "</script><script>alert(1)</script>");
  EXPECT_EQ(data["brandText"], "Ünïcode");
  EXPECT_EQ(data["brandIconUrl"], "https://assets.murmurquill.invalid/Icons/Brands/murmurquill.svg");
  view->close();

  auto empty = start(std::u16string(AnimationView::welcomePage));
  // With the default options the icon address is the only key, so nothing else is slipped into the
  // data.
  EXPECT_EQ(dataOf(empty->wrapperDocument()),
            nlohmann::json({{"brandIconUrl", "https://assets.murmurquill.invalid/Icons/Brands/murmurquill.svg"}}));
  empty->close();
}

TEST_F(AnimationViewTest, OnlyStringsFromTheWrapperAreHeard) {
  auto view = start(std::u16string(AnimationView::welcomePage));
  // Three messages that must go unheard, each for its own reason: a ready from the wrong source,
  // an object instead of a string, and a string the view does not know.
  wrapper()->postMessageFrom(u"https://assets.murmurquill.invalid/Animations/x.html", u"\"ready\"");
  wrapper()->postMessageFrom(u"about:blank", u"{\"ready\":true}");
  wrapper()->postMessageFrom(u"about:blank", u"\"something else\"");
  ui.queue().runUntilIdle();
  EXPECT_TRUE(observer->heard.empty());
  EXPECT_FALSE(view->isReady());
  // Sent twice on purpose: the second ready leaves the state as it is but still reaches the
  // observer.
  say(u"ready");
  say(u"ready");
  EXPECT_EQ(observer->heard, (std::vector<std::string>{"ready", "ready"})) << "every ready is told";
  // No deadline after ready for the welcome page.
  ui.queue().advanceBy(std::chrono::duration_cast<winui::TimeSpan>(10min));
  EXPECT_FALSE(view->isDegraded());
  view->close();
}

// Plays the deadline in three views: one that never reports, one that reports ready but not
// complete, and one that completes before it is ready.
TEST_F(AnimationViewTest, DeadlinesStartOnceAndDegradeOnce) {
  // Loaded twice (the owner moves the root): one load, one deadline.
  auto view = AnimationView::create(std::u16string(AnimationView::welcomePage), u"", observer);
  show(view->root());
  // Taking the root out and showing it again raises Loaded a second time, and the started flag has
  // to hold that one back.
  root->children().clear();
  show(view->root());
  EXPECT_EQ(runtime.controls().size(), 1u);
  // 29 s is one short of the deadline and must pass in silence; the next second makes 30 and
  // brings the fallback.
  ui.queue().advanceBy(std::chrono::duration_cast<winui::TimeSpan>(29s));
  EXPECT_TRUE(observer->heard.empty());
  ui.queue().advanceBy(std::chrono::duration_cast<winui::TimeSpan>(1s));
  EXPECT_EQ(observer->heard, (std::vector<std::string>{"degraded"}));
  // Ready is true although no page said so, because the fallback sets it for owners that wait on
  // it.
  EXPECT_TRUE(view->isReady() && view->isDegraded());
  EXPECT_TRUE(showsBrokenImage(*view));
  EXPECT_TRUE(view->webView()->isClosed()) << "closed on a later turn";
  // Twice the span again, which would bring out a timer that repeats or was left running.
  ui.queue().advanceBy(std::chrono::duration_cast<winui::TimeSpan>(60s));
  EXPECT_EQ(observer->heard.size(), 1u);

  // The completion page must then complete within the same span after ready.
  observer->heard.clear();
  auto completion = start(std::u16string(AnimationView::completionPage));
  ui.queue().advanceBy(std::chrono::duration_cast<winui::TimeSpan>(20s));
  say(u"ready");
  // 20 + 29 = 49 s since the start is past the first span but one second short of the second,
  // which runs from 20 to 50.
  ui.queue().advanceBy(std::chrono::duration_cast<winui::TimeSpan>(29s));
  EXPECT_FALSE(completion->isDegraded()) << "the second span starts at ready";
  ui.queue().advanceBy(std::chrono::duration_cast<winui::TimeSpan>(1s));
  EXPECT_EQ(observer->heard, (std::vector<std::string>{"ready", "degraded"}));

  // Complete before ready: the later ready arms nothing.
  observer->heard.clear();
  // Complete stops the first deadline, and the ready that follows finds the page already complete.
  // Five minutes of silence prove that no timer is left running.
  auto early = start(std::u16string(AnimationView::completionPage));
  say(u"complete");
  say(u"ready");
  ui.queue().advanceBy(std::chrono::duration_cast<winui::TimeSpan>(5min));
  EXPECT_TRUE(early->isComplete());
  EXPECT_FALSE(early->isDegraded());
  EXPECT_EQ(observer->heard, (std::vector<std::string>{"complete", "ready"}));
  early->close();
}

TEST_F(AnimationViewTest, EveryFailureEndsInTheBrokenImage) {
  // The faults are functions because they change the runtime's script or the loaded page, and each
  // has to act at its own moment.
  struct Case {
    const char* name;
    std::u16string page;
    std::string options;
    std::function<void()> fault;  // before the page shows
    std::function<void()> after;  // once it is loading
  };
  // The rows reach the fallback by different roads. The two bad page names stop before the browser
  // is asked for, the next two fail in its answer, the two bad options throw while the wrapper is
  // being built, and the last two come from browser events after loading.
  const Case cases[] = {
      {"missing page", u"absent.html", "{}", nullptr, nullptr},
      {"page name with a path", u"../Animations/other.html", "{}", nullptr, nullptr},
      {"no runtime", u"other.html", "{}", [this] { runtime.script().ensureResult = platform::hr::fail; }, nullptr},
      {"no core", u"other.html", "{}", [this] { runtime.script().coreMissing = true; }, nullptr},
      {"options not an object", u"other.html", "[1]", nullptr, nullptr},
      {"options not JSON", u"other.html", "{", nullptr, nullptr},
      {"wrapper fails to load", u"other.html", "{}", nullptr,
       [this] {
         // No navigation was refused beforehand, so the failed completion counts as a real one.
         wrapper()->completeNavigation(false);
         ui.queue().runUntilIdle();
       }},
      {"browser process fails", u"other.html", "{}", nullptr,
       [this] {
         wrapper()->failProcess(webview::ProcessFailedKind::renderProcessExited, 1);
         ui.queue().runUntilIdle();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Resets the script, so that one row's fault does not carry over into the next.
    runtime.script() = {};
    observer->heard.clear();
    // Has to run before the view starts, because showing the root already asks for the browser.
    if (c.fault) c.fault();
    auto view = start(c.page, c.options);
    // Rows with this step are also the ones that surely have a wrapper page, so only they are sent
    // a message further down.
    if (c.after) c.after();
    EXPECT_EQ(observer->heard, (std::vector<std::string>{"degraded"}));
    EXPECT_TRUE(showsBrokenImage(*view));
    // After the fallback, messages and further failures change nothing.
    if (c.after) say(u"ready");
    // A count of one shows that the late ready was dropped by the degraded flag.
    EXPECT_EQ(observer->heard.size(), 1u);
    view->close();
  }
}

TEST_F(AnimationViewTest, CloseStopsEverything) {
  // Closing before the root is shown has to hold through Loaded, which still comes but starts
  // nothing.
  auto unstarted = AnimationView::create(std::u16string(AnimationView::welcomePage), u"", observer);
  unstarted->close();
  show(unstarted->root());
  EXPECT_TRUE(runtime.controls().empty()) << "closed before Loaded: nothing starts";

  auto view = start(std::u16string(AnimationView::completionPage));
  // Fetched before the view closes, so that a late message can still be sent through it.
  auto context = wrapper();
  view->close();
  // The second call returns at the closed flag.
  view->close();
  EXPECT_TRUE(view->webView()->isClosed());
  // Far beyond the deadline: the timer was stopped by closing, and the fallback would refuse to
  // run in any case.
  ui.queue().advanceBy(std::chrono::duration_cast<winui::TimeSpan>(5min));
  context->postMessageFrom(u"about:blank", u"\"ready\"");
  ui.queue().runUntilIdle();
  EXPECT_TRUE(observer->heard.empty());
  EXPECT_FALSE(view->isDegraded());
}

// The wrapper and a packaged page in the real browser: the page reports ready through the
// wrapper, and the summary page plays to its end.
class AnimationInBrowserTest : public winUI::testing::KitFixture {};

TEST_F(AnimationInBrowserTest, PackagedPagesReportThroughTheWrapper) {
  const auto program = webview::headless_testing::headlessBrowserForTests();
  // Without a browser on the machine the test is skipped, not failed.
  if (!program) GTEST_SKIP() << webview::headless_testing::headlessBrowserMissing;
  // Captured by reference in the runtime's callback, so it is declared first and destroyed after
  // it.
  std::vector<std::shared_ptr<webview::ChromiumWebPage>> pages;
  webview::ScopedWebViewRuntime runtime{[&](const std::u16string&) -> std::shared_ptr<webview::IWebViewPage> {
    pages.push_back(
        std::make_shared<webview::ChromiumWebPage>(webview::ChromiumWebPageOptions{*program, 440, 280, 1.0}));
    return pages.back();
  }};
  auto observer = std::make_shared<Observer>();
  // The headline puts the escaping before a real HTML parser. Were the tag to end the script
  // element, the relay would not be installed and no ready would arrive.
  auto view = AnimationView::create(std::u16string(AnimationView::completionPage), u"", observer,
                                    R"({"headlineText":"</script>done"})");
  show(view->root());
  const auto heard = [&](const std::string& what) {
    return std::find(observer->heard.begin(), observer->heard.end(), what) != observer->heard.end();
  };
  // Stops waiting on a fallback as well, so a broken page fails quickly; the comparison below
  // tells the two endings apart.
  ASSERT_TRUE(
      webview::headless_testing::turnUntil(ui.queue(), [&] { return heard("complete") || view->isDegraded(); }));
  EXPECT_EQ(observer->heard, (std::vector<std::string>{"ready", "complete"}));
  view->close();
  // Lets work left over from closing run while the pages, the runtime and the observer still
  // exist.
  ui.queue().runUntilIdle();
}

}  // namespace
}  // namespace murmurquill
