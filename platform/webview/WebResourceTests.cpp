/*
 * Checks how a page's fetches travel through the browser: addresses that match a filter are raised
 * to the host as webResourceRequested, and the others go to the scripted network. The tests queue
 * fetches from the page and then drain the dispatcher queue, because neither requests nor answers
 * move until it runs. Answers are collected in the order they are delivered, which can differ from
 * the order of the fetches when the host holds a request with a deferral.
 */
#include "platform/webview/WebResource.h"

#include <gtest/gtest.h>

#include "platform/webview/ScriptedWebPage.h"
#include "platform/webview/WebView.h"
#include "platform/webview/WebViewTestControl.h"
#include "platform/winui/HresultError.h"
#include "platform/winui/WinuiTestSupport.h"

namespace murmurquill::platform::webview {
namespace {

// A browser showing one scripted page whose core filters the sign-in host.
struct ResourceBrowser {
  // Members are built in declaration order: the control's constructor asks for this thread's
  // dispatcher queue, so the UI thread comes first.
  winui::testing::UiThread ui;
  std::shared_ptr<ScriptedWebPage> page = std::make_shared<ScriptedWebPage>();
  // Every navigation gets this same page object, while the core makes a new context for it each
  // time.
  ScopedWebViewRuntime runtime{[this](const std::u16string&) -> std::shared_ptr<IWebViewPage> { return page; }};
  std::shared_ptr<WebView2Control> control = std::make_shared<WebView2Control>();
  std::shared_ptr<CoreWebView2Environment> environment;
  std::shared_ptr<CoreWebView2> core;
  std::vector<std::shared_ptr<WebResourceRequestedEventArgs>> seen;
  std::vector<WebFetchResult> answers;

  ResourceBrowser() {
    // Completions are queued, so each step is drained before the next one uses its result:
    // environment stays null until the first drain.
    CoreWebView2Environment::createWithOptionsAsync(u"", u"", {}, [&](hresult, auto e) { environment = e; });
    ui.queue().runUntilIdle();
    control->ensureCoreWebView2Async(environment, [](hresult, auto) {});
    ui.queue().runUntilIdle();
    core = control->coreWebView2();
    core->addWebResourceRequestedFilter(u"https://signin.example/*", WebResourceContext::all);
    core->navigate(u"file:///page.html");
    // The page has a context to fetch with only after the queued navigation has run.
    ui.queue().runUntilIdle();
  }
  void fetch(std::u16string uri, std::optional<std::string> body = std::nullopt) {
    WebFetchRequest request;
    request.uri = std::move(uri);
    request.method = body ? u"POST" : u"GET";
    request.headers = {{u"Origin", u"null"}, {u"Content-Type", u"application/json"}};
    request.body = std::move(body);
    // Only queues the request; the answer is appended to answers while the queue is drained later.
    page->context()->fetch(std::move(request), [this](WebFetchResult r) { answers.push_back(std::move(r)); });
  }
  std::shared_ptr<CoreWebView2WebResourceResponse> respond(std::int32_t status, std::string body) {
    auto stream = std::make_shared<WebResourceStream>();
    stream->write(body);
    // The page reads from the stream's current position, so without this rewind the body would
    // arrive empty.
    stream->seek(0);
    return environment->createWebResourceResponse(stream, status, u"Native API",
                                                  u"Content-Type: application/json\r\nX-Trace:  two blanks\r\n");
  }
};

TEST(WebResourceTest, FilteredRequestsReachTheHostOthersTheNetwork) {
  ResourceBrowser b;
  b.core->webResourceRequested.add([&](const auto&, const std::shared_ptr<WebResourceRequestedEventArgs>& e) {
    b.seen.push_back(e);
    e->setResponse(b.respond(201, "{\"ok\":true}"));
  });
  // Returning nullopt stands for a host that cannot be reached and becomes an answer with failed
  // set.
  b.runtime.script().network = [](const WebFetchRequest& r) -> std::optional<WebFetchResult> {
    if (r.uri.find(u"unreachable") != std::u16string::npos) return std::nullopt;
    WebFetchResult result;
    result.status = 200;
    result.body = "from the network";
    return result;
  };
  b.fetch(u"https://signin.example/v1/client?_is_native=1", std::string("{\"a\":1}"));
  // The fetch was only queued, so no handler can have run yet.
  EXPECT_TRUE(b.seen.empty()) << "raised inside the page's call";
  b.fetch(u"https://other.example/v1/client");
  b.fetch(u"https://unreachable.example/");
  b.ui.queue().runUntilIdle();

  ASSERT_EQ(b.seen.size(), 1u);
  const auto& request = *b.seen[0]->request();
  EXPECT_EQ(request.method, u"POST");
  ASSERT_EQ(request.headers.size(), 2u);
  EXPECT_EQ(request.headers[0].name, u"Origin");
  // The lookup ignores letter case: the header was sent as Content-Type.
  EXPECT_EQ(request.header(u"content-type"), u"application/json");
  ASSERT_TRUE(request.content);
  char buffer[16] = {};
  EXPECT_EQ(request.content->size(), 7u);
  EXPECT_EQ(std::string(buffer, request.content->read(buffer, sizeof buffer)), "{\"a\":1}");

  ASSERT_EQ(b.answers.size(), 3u);
  EXPECT_TRUE(b.answers[0].intercepted);
  EXPECT_EQ(b.answers[0].status, 201);
  EXPECT_EQ(b.answers[0].reasonPhrase, u"Native API");
  EXPECT_EQ(b.answers[0].body, "{\"ok\":true}");
  // The header block has two blanks before the value; parsing removes them.
  EXPECT_EQ(b.answers[0].header(u"x-trace"), u"two blanks");
  EXPECT_FALSE(b.answers[1].intercepted);
  EXPECT_EQ(b.answers[1].body, "from the network");
  EXPECT_TRUE(b.answers[2].failed);
  // Requests are recorded before the network answers, so the unreachable one counts too.
  ASSERT_EQ(b.runtime.networkRequests().size(), 2u);
  EXPECT_EQ(b.runtime.networkRequests()[0].uri, u"https://other.example/v1/client");
}

TEST(WebResourceTest, ADeferralHoldsThePageUntilItCompletes) {
  ResourceBrowser b;
  std::shared_ptr<CoreWebView2Deferral> deferral;
  b.core->webResourceRequested.add([&](const auto&, const std::shared_ptr<WebResourceRequestedEventArgs>& e) {
    b.seen.push_back(e);
    deferral = e->getDeferral();
  });
  b.fetch(u"https://signin.example/v1/environment");
  b.fetch(u"https://signin.example/v1/client");
  b.ui.queue().runUntilIdle();
  ASSERT_EQ(b.seen.size(), 2u);
  EXPECT_TRUE(b.answers.empty());

  // The first is answered; the second's deferral completes without a response: the network,
  // which this machine does not have.
  b.seen[1]->getDeferral()->complete();
  b.seen[0]->setResponse(b.respond(200, "late"));
  b.seen[0]->getDeferral()->complete();
  // Completing a request that was already completed is an error.
  EXPECT_THROW(b.seen[0]->getDeferral()->complete(), winui::hresult_error);
  b.ui.queue().runUntilIdle();
  ASSERT_EQ(b.answers.size(), 2u);
  EXPECT_TRUE(b.answers[0].failed);
  EXPECT_EQ(b.answers[1].body, "late");
}

TEST(WebResourceTest, ThePageReadsFromTheStreamsPositionAndLoadsDropAnswers) {
  ResourceBrowser b;
  std::shared_ptr<CoreWebView2Deferral> deferral;
  b.core->webResourceRequested.add([&](const auto&, const std::shared_ptr<WebResourceRequestedEventArgs>& e) {
    auto stream = std::make_shared<WebResourceStream>();
    // Writing leaves the position at the end, so the page finds nothing left to read.
    stream->write("written but not rewound");
    e->setResponse(b.environment->createWebResourceResponse(stream, 200, u"OK", u""));
    b.seen.push_back(e);
    // Only the second request is held back; the first is answered as soon as the handler returns.
    if (b.seen.size() == 2) deferral = e->getDeferral();
  });
  b.fetch(u"https://signin.example/a");
  b.ui.queue().runUntilIdle();
  ASSERT_EQ(b.answers.size(), 1u);
  EXPECT_EQ(b.answers[0].body, "");
  // 99 lies just below the lowest accepted status, 100.
  EXPECT_THROW(b.environment->createWebResourceResponse(nullptr, 99, u"", u""), winui::hresult_error);

  // An answer that arrives after the page was replaced reaches nobody.
  b.fetch(u"https://signin.example/b");
  b.ui.queue().runUntilIdle();
  ASSERT_TRUE(deferral);
  // The navigation gives the core a new context, so the old context's answer no longer passes the
  // check on the current page and the count stays at 1.
  b.core->navigate(u"file:///other.html");
  b.ui.queue().runUntilIdle();
  deferral->complete();
  b.ui.queue().runUntilIdle();
  EXPECT_EQ(b.answers.size(), 1u);
}

}  // namespace
}  // namespace murmurquill::platform::webview
