/*
 * Drives the embedded browser layer with scripted page peers and checks what reaches the host on
 * one side and the page on the other. Most tests queue work on a UI thread they own, run its
 * dispatcher queue until idle, then compare the recorded events, pictures or inputs. A check
 * placed before the queue runs shows that work was deferred; one placed after it shows the
 * outcome. One fixture wraps a WebView2Control and another a composition controller, and both
 * finish their asynchronous set-up in the constructor. Tests of the environment itself install a
 * runtime scope directly.
 */
#include "platform/webview/WebView.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/fs/FsTestSupport.h"

#include "platform/core/Environment.h"
#include "platform/core/ToolkitLeakSuppressions.h"
#include "platform/core/Utf.h"
#include "platform/webview/ScriptedWebPage.h"
#include "platform/webview/WebViewTestControl.h"
#include "platform/winui/Media.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Renderer.h"
#include "platform/winui/VisualRevision.h"
#include "platform/winui/Window.h"
#include "platform/winui/HresultError.h"
#include "platform/winui/WinuiTestSupport.h"

// The control draws its page through the UI layer, whose text libraries keep caches until exit.
MQ_SUPPRESS_TOOLKIT_LEAKS("")

namespace murmurquill::platform::webview {
namespace {

// Member order matters here. The UI thread exists before anything queues on it, and `pages` before
// the runtime whose factory appends to it. Destruction runs the other way, so the core and control
// are released before the runtime scope restores its defaults, and the UI thread goes last.
struct Browser {
  winui::testing::UiThread ui;
  // Holds one entry per load that got a peer, in load order. A refused address adds nothing, so an
  // index counts successful loads, not navigations.
  std::vector<std::shared_ptr<ScriptedWebPage>> pages;
  ScopedWebViewRuntime runtime{[this](const std::u16string& uri) -> std::shared_ptr<IWebViewPage> {
    // The address itself picks the failure: any URL containing "missing" gets no peer, which the
    // core reports as a failed navigation.
    if (uri.find(u"missing") != std::u16string::npos) return nullptr;
    pages.push_back(std::make_shared<ScriptedWebPage>());
    return pages.back();
  }};
  std::shared_ptr<WebView2Control> control = std::make_shared<WebView2Control>();
  std::shared_ptr<CoreWebView2> core;
  std::vector<std::string> events;

  // Set-up is two asynchronous steps that must run in this order, because ensuring the core needs
  // the environment the first step delivers. Each step takes effect only once the queue has run.
  Browser() {
    std::shared_ptr<CoreWebView2Environment> environment;
    // The callback writes to a local by reference, which holds because the queue is drained before
    // the constructor returns.
    CoreWebView2Environment::createWithOptionsAsync(u"", u"", {}, [&](hresult, auto e) { environment = e; });
    EXPECT_FALSE(environment) << "completed inside the call";
    ui.queue().runUntilIdle();
    control->ensureCoreWebView2Async(environment, [](hresult, auto) {});
    ui.queue().runUntilIdle();
    // The runtime script's default results are 0, so the core exists by now; the registrations
    // below use it without a null check.
    core = control->coreWebView2();
    // Both handlers are added before any navigation, so the log covers a test's first load. They
    // capture `this`, which ties them to the fixture's lifetime.
    core->navigationCompleted.add([this](const auto&, const NavigationCompletedEventArgs& e) {
      // A failure is logged with its status as a number, so status 12 becomes "failed:12".
      events.push_back(e.isSuccess ? "completed" : "failed:" + std::to_string(static_cast<int>(e.webErrorStatus)));
    });
    core->webMessageReceived.add([this](const auto&, const WebMessageReceivedEventArgs& e) {
      events.push_back("message:" + utf16ToUtf8OrThrow(e.source) + ":" + utf16ToUtf8OrThrow(e.webMessageAsJson));
    });
  }
};

TEST(WebViewTest, NavigationLoadsThePeerOrFailsWithoutOne) {
  Browser b;
  b.core->navigate(u"file:///page.html");
  // Even the first load's completion must wait for the queue; an event raised inside navigate
  // would already be in the log.
  EXPECT_TRUE(b.events.empty());
  b.ui.queue().runUntilIdle();
  b.core->navigate(u"file:///missing.html");
  b.ui.queue().runUntilIdle();
  // 12 is the numeric value of the status a navigation gets when the factory makes no page.
  EXPECT_EQ(b.events, (std::vector<std::string>{"completed", "failed:12"}));
  // A navigation that replaces a page before it finished loading drops that page's events.
  b.events.clear();
  b.core->navigate(u"file:///page.html");
  b.core->navigate(u"file:///missing.html");
  b.ui.queue().runUntilIdle();
  // The first navigation did get a peer, yet its "completed" is absent because the second
  // navigation came before the queue ran.
  EXPECT_EQ(b.events, (std::vector<std::string>{"failed:12"}));
  // The source follows the last address asked for, even though that load failed.
  EXPECT_EQ(b.core->source(), u"file:///missing.html");
}

// Covers both directions of messaging. Messages from the page arrive in posting order with their
// source attached, and posts from the host are checked as JSON before the page receives them.
TEST(WebViewTest, MessagesCarryTheirSourceAndPostsReachThePage) {
  Browser b;
  b.core->navigate(u"file:///page.html");
  b.ui.queue().runUntilIdle();
  auto page = b.pages.at(0);
  page->context()->postMessage(u"{\"a\":1}");
  // The source given here is handed to the host unchanged and differs from the page's own URL, so
  // a handler has to look at the event's source to know where a message came from.
  page->context()->postMessageFrom(u"https://evil.example/", u"2");
  b.core->postWebMessageAsJson(u"{\"b\":2}");
  // Malformed JSON throws inside the call, and the page gets nothing from it: its message list
  // below holds just the earlier post.
  EXPECT_THROW(b.core->postWebMessageAsJson(u"{not json"), winui::hresult_error);
  b.ui.queue().runUntilIdle();
  EXPECT_EQ(b.events, (std::vector<std::string>{"completed", "message:file:///page.html:{\"a\":1}",
                                                "message:https://evil.example/:2"}));
  EXPECT_EQ(page->messages(), (std::vector<std::u16string>{u"{\"b\":2}"}));
  // The script is read at the time of the call, so changing it now makes even well-formed JSON
  // throw.
  b.runtime.script().postResult = hr::fail;
  EXPECT_THROW(b.core->postWebMessageAsJson(u"{}"), winui::hresult_error);
}

TEST(WebViewTest, AClosedControlRaisesNothingMore) {
  Browser b;
  b.core->navigate(u"file:///page.html");
  b.ui.queue().runUntilIdle();
  auto context = b.pages.at(0)->context();
  // Raised before the close but still queued when it happens, so this message is dropped at
  // delivery. The second one below is posted through a context that is already detached.
  context->postMessage(u"1");
  b.control->close();
  context->postMessage(u"2");
  b.ui.queue().runUntilIdle();
  EXPECT_EQ(b.events, (std::vector<std::string>{"completed"}));
  // The test still owns the context, so being detached is a state of the context and not a matter
  // of its lifetime.
  EXPECT_FALSE(context->attached());
  EXPECT_THROW(b.core->navigate(u"file:///page.html"), winui::hresult_error);
}

// A composition controller over a scripted page.
struct ComposedBrowser {
  // The same order rule as in the control fixture: the thread first, then the page list, then the
  // runtime that fills it.
  winui::testing::UiThread ui;
  std::vector<std::shared_ptr<ScriptedWebPage>> pages;
  // This factory refuses no address, so each navigation that loads adds a page.
  ScopedWebViewRuntime runtime{[this](const std::u16string&) -> std::shared_ptr<IWebViewPage> {
    pages.push_back(std::make_shared<ScriptedWebPage>());
    return pages.back();
  }};
  std::shared_ptr<CoreWebView2CompositionController> controller;
  int cursorChanges = 0;

  ComposedBrowser() {
    std::shared_ptr<CoreWebView2Environment> environment;
    CoreWebView2Environment::createWithOptionsAsync(u"", u"", {}, [&](hresult, auto e) { environment = e; });
    ui.queue().runUntilIdle();
    environment->createCompositionControllerAsync(77, [&](hresult, auto c) { controller = c; });
    ui.queue().runUntilIdle();
    // Registered before the first page loads, so the count includes any change raised during
    // loading.
    controller->cursorChanged.add([this] { ++cursorChanges; });
    // The first page is loaded before the constructor returns, which is why the tests can use
    // pages.at(0) straight away.
    controller->coreWebView2()->navigate(u"https://app.test/index.html");
    ui.queue().runUntilIdle();
  }
};

// Every message kind of the mouse range and the leave reach the page as sent; anything else is
// refused before the page sees it, and a closed controller takes nothing.
TEST(WebViewTest, MouseInputReachesThePageWithItsKindKeysDataAndPoint) {
  ComposedBrowser b;
  b.controller->sendMouseInput(0x0200, mouseKeys::shift, 0, 10, 20);
  // The data value keeps its sign on the way: a wheel turn of -120 must arrive as -120, not as a
  // large unsigned number.
  b.controller->sendMouseInput(0x020A, 0, -120, 5, 6);
  b.controller->sendMouseInput(0x02A3, 0, 0, 0, 0);
  // The refused values sit around the accepted ones: 0x01FF is one below the move message 0x0200,
  // 0x020F lies above the wheel message 0x020A, and 0x02A2 is one below the leave message 0x02A3.
  for (std::uint32_t refused : {0x01FFu, 0x020Fu, 0x02A2u, 0u}) {
    EXPECT_THROW(b.controller->sendMouseInput(refused, 0, 0, 1, 1), winui::hresult_error) << refused;
  }
  // The queue has not run since the input was sent, so input is passed to the page inside the
  // call, unlike the events a page raises. The exact list also shows that the refused kinds left
  // no entry.
  EXPECT_EQ(b.pages.at(0)->mouseInputs(), (std::vector<MouseInput>{{MouseEventKind::move, mouseKeys::shift, 0, 10, 20},
                                                                   {MouseEventKind::wheel, 0, -120, 5, 6},
                                                                   {MouseEventKind::leave, 0, 0, 0, 0}}));
  b.controller->close();
  // The message is one that was accepted earlier, so it is the closed state that makes this throw.
  EXPECT_THROW(b.controller->sendMouseInput(0x0200, 0, 0, 1, 1), winui::hresult_error);
  EXPECT_THROW(b.controller->cursor(), winui::hresult_error);
}

// The arrow until the page asks; CursorChanged once per change, on the queue, never for the same
// shape again, and never after the handler was removed or the controller closed.
TEST(WebViewTest, ThePagesCursorChangesTheControllersCursor) {
  ComposedBrowser b;
  EXPECT_EQ(b.controller->cursor(), WebViewCursor::Arrow);
  auto context = b.pages.at(0)->context();
  context->setCursor(WebViewCursor::Hand);
  EXPECT_EQ(b.cursorChanges, 0) << "raised inside the page's call";
  b.ui.queue().runUntilIdle();
  EXPECT_EQ(b.controller->cursor(), WebViewCursor::Hand);
  // Repeats the current shape, so it raises nothing. The total of 2 below is one change to Hand
  // and one to IBeam.
  context->setCursor(WebViewCursor::Hand);
  context->setCursor(WebViewCursor::IBeam);
  b.ui.queue().runUntilIdle();
  EXPECT_EQ(b.cursorChanges, 2);
  EXPECT_EQ(b.controller->cursor(), WebViewCursor::IBeam);

  int later = 0;
  const auto token = b.controller->cursorChanged.add([&] { ++later; });
  b.controller->cursorChanged.remove(token);
  // Arrow was the starting shape but differs from the current IBeam, so it counts as a change. The
  // fixture's handler goes to 3 while the removed one stays at 0.
  context->setCursor(WebViewCursor::Arrow);
  b.ui.queue().runUntilIdle();
  EXPECT_EQ(later, 0);
  EXPECT_EQ(b.cursorChanges, 3);

  // The change is queued before the close and must be dropped when the queue runs, leaving the
  // count at 3.
  context->setCursor(WebViewCursor::Wait);
  b.controller->close();
  b.ui.queue().runUntilIdle();
  EXPECT_EQ(b.cursorChanges, 3);
}

// The page is asked for its pictures only while a sink is set (again after it loads another
// page), with the controller's background; each picture reaches the sink on the queue, and none
// after the sink is cleared or the controller closed.
TEST(WebViewTest, PagePicturesReachTheFrameSinkOnlyWhileOneIsSet) {
  ComposedBrowser b;
  EXPECT_TRUE(b.pages.at(0)->framesWanted().empty());
  // Set before the sink, because the request for pictures carries the background in force at that
  // moment.
  b.controller->setDefaultBackgroundColor(0x00000000u);
  std::vector<std::shared_ptr<const winui::DecodedImage>> seen;
  b.controller->setFrameSink([&](const std::shared_ptr<const winui::DecodedImage>& frame) { seen.push_back(frame); });
  using Wish = std::vector<std::pair<bool, std::uint32_t>>;
  // Setting the sink asks the page at once; no queue run is needed between the two.
  EXPECT_EQ(b.pages.at(0)->framesWanted(), (Wish{{true, 0u}}));

  // An image two pixels wide and one high, so it carries exactly two pixel values.
  auto frame = std::make_shared<winui::DecodedImage>(winui::DecodedImage{2, 1, {0xFF0000FFu, 0u}});
  b.pages.at(0)->context()->presentFrame(frame);
  EXPECT_TRUE(seen.empty()) << "raised inside the page's call";
  b.ui.queue().runUntilIdle();
  ASSERT_EQ(seen.size(), 1u);
  // Compares pointers: the sink receives the very image object the page presented.
  EXPECT_EQ(seen[0], frame);

  b.controller->coreWebView2()->navigate(u"https://app.test/other.html");
  b.ui.queue().runUntilIdle();
  ASSERT_EQ(b.pages.size(), 2u);
  // The new page starts with no record of the earlier request, so the controller has to ask it
  // again while the sink is still set.
  EXPECT_EQ(b.pages.at(1)->framesWanted(), (Wish{{true, 0u}}));
  b.pages.at(0)->context()->presentFrame(frame);  // the page that was left
  b.ui.queue().runUntilIdle();
  EXPECT_EQ(seen.size(), 1u);

  b.controller->setFrameSink({});
  // Clearing the sink withdraws the request at once, and the list keeps the earlier request before
  // it.
  EXPECT_EQ(b.pages.at(1)->framesWanted(), (Wish{{true, 0u}, {false, 0u}}));
  b.pages.at(1)->context()->presentFrame(frame);
  b.ui.queue().runUntilIdle();
  EXPECT_EQ(seen.size(), 1u);

  b.controller->setFrameSink([&](const std::shared_ptr<const winui::DecodedImage>& f) { seen.push_back(f); });
  // Queued while a sink is set, then overtaken by the close, so the sink never sees it.
  b.pages.at(1)->context()->presentFrame(frame);
  b.controller->close();
  b.ui.queue().runUntilIdle();
  EXPECT_EQ(seen.size(), 1u);
  // After the close even clearing the sink throws, so a host has to clear it first.
  EXPECT_THROW(b.controller->setFrameSink({}), winui::hresult_error);
}

// A page that starts again at a new scale keeps its context: a picture it raised just before the
// change (the settled page's last look, say) would reach the host after the host let go of its
// picture for the new scale, and show the page laid out at the old one until the new page drew.
TEST(WebViewTest, APictureOnItsWayWhenTheScaleChangesNeverReachesTheSink) {
  ComposedBrowser b;
  std::vector<std::shared_ptr<const winui::DecodedImage>> seen;
  b.controller->setFrameSink([&](const std::shared_ptr<const winui::DecodedImage>& frame) { seen.push_back(frame); });
  const auto old = std::make_shared<winui::DecodedImage>(winui::DecodedImage{2, 1, {0xFF0000FFu, 0u}});
  const auto fresh = std::make_shared<winui::DecodedImage>(winui::DecodedImage{2, 1, {0xFF00FF00u, 0u}});
  const auto context = b.pages.at(0)->context();
  // This picture is still on the queue when the scale changes on the next line. Running the queue
  // in between would deliver it and defeat the test.
  context->presentFrame(old);
  b.controller->setRasterizationScale(1.5);
  b.ui.queue().runUntilIdle();
  EXPECT_TRUE(seen.empty()) << "the picture of the old scale was shown";
  // Comes through the same context as the dropped picture, so the scale change discards what was
  // pending without detaching the page.
  context->presentFrame(fresh);
  b.controller->setRasterizationScale(1.5);  // the same scale again changes nothing
  b.ui.queue().runUntilIdle();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], fresh);
}

// The control shows the page: the page lays out at the control's box in device pixels, and each
// picture it sends is drawn over the box once it came; before the first, a faint frame.
TEST(WebViewTest, TheControlDrawsThePagesPicturesOverItsBox) {
  Browser b;
  auto window = winui::Window::create();
  auto panel = std::make_shared<winui::Grid>();
  panel->setBackground(std::make_shared<winui::SolidColorBrush>(winui::Color::fromArgb(0xFFFFFFFFu)));
  // The box is 40 by 20 units. Drawn at scale 2 it covers 80 by 40 pixels, the size used for the
  // page and its pictures below.
  b.control->setWidth(40);
  b.control->setHeight(20);
  b.control->setHorizontalAlignment(winui::HorizontalAlignment::Left);
  b.control->setVerticalAlignment(winui::VerticalAlignment::Top);
  panel->children().append(b.control);
  window->setContent(panel);
  window->appWindow().resize({100, 50});
  window->activate();
  b.core->navigate(u"file:///page.html");
  b.ui.queue().runUntilIdle();
  ASSERT_EQ(b.pages.size(), 1u);
  auto page = b.pages.at(0);
  using Wish = std::vector<std::pair<bool, std::uint32_t>>;
  // The request came from the control being in an active window; the test set no sink itself. The
  // background is opaque white, the control's value when none is chosen.
  EXPECT_EQ(page->framesWanted(), (Wish{{true, 0xFFFFFFFFu}}));

  // Drawing is what tells the page its size, because the device-pixel box depends on the scale of
  // the drawing.
  const auto before = winui::renderToImage(*window->xamlRoot(), {2.0});
  ASSERT_FALSE(page->viewSizes().empty());
  EXPECT_EQ(page->viewSizes().back(), (std::pair<std::int32_t, std::int32_t>{80, 40}))
      << "the box at the drawing's scale";
  // Pixel (40, 20) is the middle of the 80 by 40 box. It must not be the page's blue yet, or the
  // later check would prove nothing.
  EXPECT_NE(before.pixel(40, 20), 0xFF2040C0u);

  // A picture of the page's own size: a blue page.
  auto picture = std::make_shared<winui::DecodedImage>(
      winui::DecodedImage{80, 40, std::vector<std::uint32_t>(80 * 40, 0xFF2040C0u)});
  // Taken just before the picture is presented, so a different value afterwards shows that its
  // arrival marked the window for redrawing.
  const auto drawnRevision = winui::visualRevision();
  page->context()->presentFrame(picture);
  b.ui.queue().runUntilIdle();
  EXPECT_NE(winui::visualRevision(), drawnRevision) << "the window was not told to draw the picture";
  EXPECT_EQ(b.control->pagePicture(), picture);
  const auto shown = winui::renderToImage(*window->xamlRoot(), {2.0});
  EXPECT_EQ(shown.pixel(40, 20), 0xFF2040C0u);
  // x = 90 lies right of the box's 80 pixels, where the panel's white background must still show.
  EXPECT_EQ(shown.pixel(90, 20), 0xFFFFFFFFu) << "the page covers only its box";

  // Hidden by a transparent part of the window: the next picture stops them, and the control's
  // next drawing, once it shows again, asks for them again.
  auto later = std::make_shared<winui::DecodedImage>(
      winui::DecodedImage{80, 40, std::vector<std::uint32_t>(80 * 40, 0xFF00A000u)});
  // Changing the opacity does not itself stop the pictures. The control notices that it is hidden
  // when the next picture arrives, refuses it and withdraws the request.
  panel->setOpacity(0);
  page->context()->presentFrame(later);
  b.ui.queue().runUntilIdle();
  EXPECT_EQ(b.control->pagePicture(), picture) << "a picture of a hidden page was taken";
  EXPECT_EQ(page->framesWanted(), (Wish{{true, 0xFFFFFFFFu}, {false, 0xFFFFFFFFu}}));
  // A drawing asks for pictures again only if the control is really shown, so drawing the window
  // at opacity 0 must leave the list as it was.
  winui::renderToImage(*window->xamlRoot(), {2.0});
  b.ui.queue().runUntilIdle();
  EXPECT_EQ(page->framesWanted(), (Wish{{true, 0xFFFFFFFFu}, {false, 0xFFFFFFFFu}})) << "asked while still hidden";
  panel->setOpacity(1);
  winui::renderToImage(*window->xamlRoot(), {2.0});
  b.ui.queue().runUntilIdle();
  EXPECT_EQ(page->framesWanted(), (Wish{{true, 0xFFFFFFFFu}, {false, 0xFFFFFFFFu}, {true, 0xFFFFFFFFu}}));

  // Taken out of the window's tree, the page is asked for no more pictures until it is back.
  panel->children().clear();
  // Leaving the tree withdraws the request at once, without waiting for a picture or a queue run
  // as hiding by opacity does.
  EXPECT_EQ(page->framesWanted(),
            (Wish{{true, 0xFFFFFFFFu}, {false, 0xFFFFFFFFu}, {true, 0xFFFFFFFFu}, {false, 0xFFFFFFFFu}}));
  page->context()->presentFrame(later);
  b.ui.queue().runUntilIdle();
  EXPECT_EQ(b.control->pagePicture(), picture) << "a picture of a page out of the window was taken";
  panel->children().append(b.control);
  // Going back into the tree asks again at once, with no drawing in between.
  EXPECT_EQ(
      page->framesWanted(),
      (Wish{
          {true, 0xFFFFFFFFu}, {false, 0xFFFFFFFFu}, {true, 0xFFFFFFFFu}, {false, 0xFFFFFFFFu}, {true, 0xFFFFFFFFu}}));

  b.control->close();
  // The last picture was blue at this pixel, so any other colour shows that the closed control no
  // longer draws it.
  const auto closed = winui::renderToImage(*window->xamlRoot(), {2.0});
  EXPECT_NE(closed.pixel(40, 20), 0xFF2040C0u) << "a closed control shows no page";
  window->close();
}

// Everything except the star is matched literally. The star covers the path and query, while the
// slash before it ends the host name, so a longer host does not match, and neither does http
// against an https pattern.
TEST(WebViewTest, FilterPatternsMatchWithStars) {
  EXPECT_TRUE(webResourceFilterMatches(u"https://clerk.example.com/v1/client?x=1", u"https://clerk.example.com/*"));
  EXPECT_FALSE(webResourceFilterMatches(u"https://clerk.example.com.evil/v1", u"https://clerk.example.com/*"));
  EXPECT_FALSE(webResourceFilterMatches(u"http://clerk.example.com/v1", u"https://clerk.example.com/*"));
}

TEST(WebViewTest, AVirtualHostServesOnlyItsFolderToThePage) {
  testing::TempFolder folder;
  std::filesystem::create_directories(folder / "site" / "sub");
  std::ofstream(folder / "site" / "index.html", std::ios::binary) << "<p>home</p>";
  std::ofstream(folder / "site" / "sub" / "x.html", std::ios::binary) << "x";
  // This file really exists beside the mapped folder, so a missing result for its address comes
  // from the folder boundary and not from an absent file.
  std::ofstream(folder / "secret.txt", std::ios::binary) << "secret";
  Browser b;
  EXPECT_FALSE(b.core->virtualHostMapping(u"app.example.invalid"));
  // Mapped in mixed case and looked up in lower case below: host names are compared without regard
  // to case.
  b.core->setVirtualHostNameToFolderMapping(u"App.Example.Invalid", (folder / "site").u16string(),
                                            HostResourceAccessKind::denyCors);
  const auto mapping = b.core->virtualHostMapping(u"app.example.invalid");
  ASSERT_TRUE(mapping);
  EXPECT_EQ(mapping->second, HostResourceAccessKind::denyCors);
  EXPECT_THROW(b.core->setVirtualHostNameToFolderMapping(u"", u"/", HostResourceAccessKind::allow),
               winui::hresult_error);

  // Loads an address and returns the text its page can read from the mapped folder.
  const auto served = [&](std::u16string uri) -> std::optional<std::string> {
    const std::size_t before = b.pages.size();
    b.core->navigate(std::move(uri));
    b.ui.queue().runUntilIdle();
    // Without a new page, pages.back() would still be the previous case's page and would answer
    // for the wrong address.
    if (b.pages.size() == before) return std::nullopt;
    return b.pages.back()->context()->mappedFileText();
  };
  struct Case {
    std::u16string uri;
    std::optional<std::string> text;
  };
  // Only the first two addresses name a file inside the folder. The path sub/../../secret.txt goes
  // down one level and up two, which ends beside the folder. A port, the http scheme or another
  // host name also keeps the mapping from applying.
  const Case cases[] = {
      {u"https://app.example.invalid/index.html", "<p>home</p>"},
      {u"https://APP.example.invalid/sub/x.html", "x"},
      {u"https://app.example.invalid/../secret.txt", std::nullopt},
      {u"https://app.example.invalid/sub/../../secret.txt", std::nullopt},
      {u"https://app.example.invalid/missing.html", std::nullopt},
      {u"https://app.example.invalid:8443/index.html", std::nullopt},
      {u"http://app.example.invalid/index.html", std::nullopt},
      {u"https://other.example.invalid/index.html", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf16ToUtf8OrThrow(c.uri));
    EXPECT_EQ(served(c.uri), c.text);
  }
}

TEST(WebViewTest, MessagesReadAsStringsOnlyWhenThePagePostedAString) {
  struct Case {
    std::u16string json;
    std::optional<std::u16string> text;
  };
  // The posted text is JSON, so a string message still has its quotes. Two quotes alone are a
  // valid empty string and must be returned as such, not treated as "no string".
  const Case cases[] = {
      {u"\"native-shell-ready\"", u"native-shell-ready"},
      {u"\"\"", u""},
      {u"{\"a\":1}", std::nullopt},
      {u"42", std::nullopt},
      {u"not json", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf16ToUtf8OrThrow(c.json));
    const WebMessageReceivedEventArgs args{u"https://a.invalid/", c.json};
    if (c.text) {
      EXPECT_EQ(args.tryGetWebMessageAsString(), *c.text);
    } else {
      // Caught by hand because the error's code is checked as well as its type. The failure line
      // is reached only when the call returns normally.
      try {
        args.tryGetWebMessageAsString();
        ADD_FAILURE() << "read as a string";
      } catch (const winui::hresult_error& e) {
        EXPECT_EQ(e.code(), hr::invalidArg);
      }
    }
  }
}

TEST(WebViewTest, ANamedBrowserFolderWithoutABrowserFailsAndTheProcessesKeepTheirKinds) {
  testing::TempFolder folder;
  winui::testing::UiThread ui;
  ScopedWebViewRuntime runtime;
  // Three process ids but only two kinds, so the third process must fall back to renderer.
  runtime.script().processIds = {10, 11, 12};
  runtime.script().processKinds = {ProcessKind::browser, ProcessKind::gpu};
  hresult missing = 0;
  std::shared_ptr<CoreWebView2Environment> environment;
  // The named browser folder is never created inside the temporary folder, so this request fails
  // while the next one, which names no browser folder, succeeds in the same queue run.
  CoreWebView2Environment::createWithOptionsAsync((folder / "no-browser").u16string(), (folder / "data").u16string(),
                                                  {}, [&](hresult r, auto) { missing = r; });
  CoreWebView2Environment::createWithOptionsAsync(u"", (folder / "data").u16string(), {},
                                                  [&](hresult, auto e) { environment = e; });
  ui.queue().runUntilIdle();
  EXPECT_EQ(missing, hr::fileNotFound);
  ASSERT_TRUE(environment);
  const auto infos = environment->processInfos();
  ASSERT_EQ(infos.size(), 3u);
  EXPECT_EQ(infos[0].processId, 10u);
  EXPECT_EQ(infos[1].kind, ProcessKind::gpu);
  EXPECT_EQ(infos[2].kind, ProcessKind::renderer);
}

TEST(WebViewTest, ADocumentFromTextLoadsAsAboutBlankAndNavigationsSayWhoStartedThem) {
  Browser b;
  std::vector<std::pair<std::u16string, bool>> starts;
  b.core->navigationStarting.add(
      [&](const auto&, NavigationStartingEventArgs& e) { starts.emplace_back(e.uri, e.isUserInitiated); });
  b.core->navigateToString(u"<p>hello</p>");
  b.ui.queue().runUntilIdle();
  auto page = b.pages.at(0);
  EXPECT_EQ(page->context()->uri(), u"about:blank");
  // The text travels on the page's context, since the address about:blank says nothing about the
  // content.
  EXPECT_EQ(page->context()->documentText(), std::optional<std::u16string>(u"<p>hello</p>"));
  EXPECT_EQ(b.core->source(), u"about:blank");
  // The second argument marks the navigation as started by the user. It reaches the host's
  // starting event as true, while the host's own navigateToString is reported as false.
  page->context()->navigate(u"https://example.invalid/", true);
  b.ui.queue().runUntilIdle();
  EXPECT_FALSE(b.pages.at(1)->context()->documentText()) << "an address load has no document text";
  // 0xD800 is the first half of a surrogate pair with no second half, so the string is not valid
  // UTF-16 and is refused.
  const std::u16string unpaired(1, char16_t{0xD800});
  EXPECT_THROW(b.core->navigateToString(unpaired), winui::hresult_error);
  EXPECT_EQ(starts, (std::vector<std::pair<std::u16string, bool>>{{u"about:blank", false},
                                                                  {u"https://example.invalid/", true}}));
}

TEST(WebViewTest, DownloadsAreCountedOnlyWhenTheHostCancelsThem) {
  Browser b;
  b.core->navigate(u"file:///page.html");
  b.ui.queue().runUntilIdle();
  bool cancel = false;
  // The handler reads `cancel` by reference when the event is raised, so one handler serves both
  // downloads.
  b.core->downloadStarting.add([&](const auto&, DownloadStartingEventArgs& e) { e.cancel = cancel; });
  auto context = b.pages.at(0)->context();
  context->startDownload(u"https://example.invalid/a.zip");
  // The queue must run before the flag changes. Otherwise the first download's event would also
  // see true and the count would be 2.
  b.ui.queue().runUntilIdle();
  cancel = true;
  context->startDownload(u"https://example.invalid/b.zip");
  b.ui.queue().runUntilIdle();
  EXPECT_EQ(context->downloadsCancelled(), 1);
}

TEST(WebViewTest, TheDefaultEnvironmentComesFromTheProcessVariables) {
  winui::testing::UiThread ui;
  ScopedWebViewRuntime runtime;
  platform::testing::TempFolder temp;
  const auto userData = temp.path() / "profile";
  // The call returns 0 on success. The variables belong to the whole process, so they are removed
  // at the end to keep them from reaching later tests.
  ASSERT_EQ(platform::setEnvironmentVariable("WEBVIEW2_USER_DATA_FOLDER", userData.string()), 0u);
  ASSERT_EQ(platform::setEnvironmentVariable("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", ""), 0u);
  auto control = std::make_shared<WebView2Control>();
  std::optional<hresult> result;
  // This overload takes no environment, which makes the control create the default one from the
  // process variables.
  control->ensureCoreWebView2Async([&](hresult r, auto) { result = r; });
  ui.queue().runUntilIdle();
  ASSERT_EQ(result, std::optional<hresult>(0));
  EXPECT_EQ(control->coreWebView2()->environment()->userDataFolder(), utf8ToUtf16OrThrow(userData.string()));
  // A named browser folder that holds nothing fails as a machine without the runtime.
  ASSERT_EQ(platform::setEnvironmentVariable("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", (temp.path() / "none").string()),
            0u);
  auto second = std::make_shared<WebView2Control>();
  // Cleared so that the check below cannot pass on the first control's answer; an empty result
  // afterwards means the callback never ran.
  result.reset();
  second->ensureCoreWebView2Async([&](hresult r, auto) { result = r; });
  ui.queue().runUntilIdle();
  EXPECT_TRUE(result && failed(*result));
  EXPECT_FALSE(second->coreWebView2());
  platform::removeEnvironmentVariable("WEBVIEW2_USER_DATA_FOLDER");
  platform::removeEnvironmentVariable("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER");
}

}  // namespace
}  // namespace murmurquill::platform::webview
