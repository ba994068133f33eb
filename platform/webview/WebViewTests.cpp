#include "platform/webview/WebView.h"

#include <gtest/gtest.h>

#include "platform/core/Utf.h"
#include "platform/webview/ScriptedWebPage.h"
#include "platform/webview/WebViewTestControl.h"
#include "platform/winui/HresultError.h"
#include "platform/winui/WinuiTestSupport.h"

namespace murmurquill::platform::webview {
namespace {

struct Browser {
  winui::testing::UiThread ui;
  std::vector<std::shared_ptr<ScriptedWebPage>> pages;
  ScopedWebViewRuntime runtime{[this](const std::u16string& uri) -> std::shared_ptr<IWebViewPage> {
    if (uri.find(u"missing") != std::u16string::npos) return nullptr;
    pages.push_back(std::make_shared<ScriptedWebPage>());
    return pages.back();
  }};
  std::shared_ptr<WebView2Control> control = std::make_shared<WebView2Control>();
  std::shared_ptr<CoreWebView2> core;
  std::vector<std::string> events;

  Browser() {
    std::shared_ptr<CoreWebView2Environment> environment;
    CoreWebView2Environment::createWithOptionsAsync(u"", u"", {}, [&](hresult, auto e) { environment = e; });
    EXPECT_FALSE(environment) << "completed inside the call";
    ui.queue().runUntilIdle();
    control->ensureCoreWebView2Async(environment, [](hresult, auto) {});
    ui.queue().runUntilIdle();
    core = control->coreWebView2();
    core->navigationCompleted.add([this](const auto&, const NavigationCompletedEventArgs& e) {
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
  EXPECT_TRUE(b.events.empty());
  b.ui.queue().runUntilIdle();
  b.core->navigate(u"file:///missing.html");
  b.ui.queue().runUntilIdle();
  EXPECT_EQ(b.events, (std::vector<std::string>{"completed", "failed:12"}));
  // A navigation that replaces a page before it finished loading drops that page's events.
  b.events.clear();
  b.core->navigate(u"file:///page.html");
  b.core->navigate(u"file:///missing.html");
  b.ui.queue().runUntilIdle();
  EXPECT_EQ(b.events, (std::vector<std::string>{"failed:12"}));
  EXPECT_EQ(b.core->source(), u"file:///missing.html");
}

TEST(WebViewTest, MessagesCarryTheirSourceAndPostsReachThePage) {
  Browser b;
  b.core->navigate(u"file:///page.html");
  b.ui.queue().runUntilIdle();
  auto page = b.pages.at(0);
  page->context()->postMessage(u"{\"a\":1}");
  page->context()->postMessageFrom(u"https://evil.example/", u"2");
  b.core->postWebMessageAsJson(u"{\"b\":2}");
  EXPECT_THROW(b.core->postWebMessageAsJson(u"{not json"), winui::hresult_error);
  b.ui.queue().runUntilIdle();
  EXPECT_EQ(b.events, (std::vector<std::string>{"completed", "message:file:///page.html:{\"a\":1}",
                                                "message:https://evil.example/:2"}));
  EXPECT_EQ(page->messages(), (std::vector<std::u16string>{u"{\"b\":2}"}));
  b.runtime.script().postResult = hr::fail;
  EXPECT_THROW(b.core->postWebMessageAsJson(u"{}"), winui::hresult_error);
}

TEST(WebViewTest, AClosedControlRaisesNothingMore) {
  Browser b;
  b.core->navigate(u"file:///page.html");
  b.ui.queue().runUntilIdle();
  auto context = b.pages.at(0)->context();
  context->postMessage(u"1");
  b.control->close();
  context->postMessage(u"2");
  b.ui.queue().runUntilIdle();
  EXPECT_EQ(b.events, (std::vector<std::string>{"completed"}));
  EXPECT_FALSE(context->attached());
  EXPECT_THROW(b.core->navigate(u"file:///page.html"), winui::hresult_error);
}

TEST(WebViewTest, FilterPatternsMatchWithStars) {
  EXPECT_TRUE(webResourceFilterMatches(u"https://clerk.example.com/v1/client?x=1", u"https://clerk.example.com/*"));
  EXPECT_FALSE(webResourceFilterMatches(u"https://clerk.example.com.evil/v1", u"https://clerk.example.com/*"));
  EXPECT_FALSE(webResourceFilterMatches(u"http://clerk.example.com/v1", u"https://clerk.example.com/*"));
}

}  // namespace
}  // namespace murmurquill::platform::webview
