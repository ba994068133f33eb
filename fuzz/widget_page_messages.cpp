// Web messages the widget page posts to its host window, read as the running host reads them: one
// host on a scripted browser (manual time), its page loaded, and every input posted by the page as
// one message, then the message loop run until idle. Sessions are recording stand-ins, so the
// input reaches the protocol's envelope, method dispatch and parameter reading, not the view
// model behind them.
//
// Besides memory and undefined-behaviour faults, a finding is: a message answered more than once,
// an answer under an id other than the message's own (or "invalid"), or an answer that is not a
// response envelope with "ok" and exactly one of "result" and "error".

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "App/NativeHost/DesktopWidget/DesktopWidgetHost.h"
#include "App/NativeHost/DesktopWidget/DesktopWidgetSession.h"
#include "App/NativeHost/DesktopWidget/ViewSessionRegistry.h"
#include "App/NativeHost/DesktopWidget/WidgetReceiptContent.h"
#include "platform/core/Utf.h"
#include "platform/webview/WebViewPage.h"
#include "platform/webview/WebViewTestControl.h"
#include "platform/winui/DispatcherQueue.h"
#include "platform/winui/DispatcherQueueTestControl.h"

namespace {

using namespace murmurquill;
using nlohmann::json;

[[noreturn]] void finding(const char* what, const std::string& detail) {
  std::fprintf(stderr, "widget_page_messages: %s: %s\n", what, detail.c_str());
  std::abort();
}

class Page final : public platform::webview::IWebViewPage {
 public:
  void load(std::shared_ptr<platform::webview::WebPageContext> c) override {
    context = std::move(c);
    context->completeNavigation(true);
  }
  void receiveMessage(const std::u16string& text) override {
    json message = json::parse(platform::utf16ToUtf8OrThrow(text), nullptr, false);
    if (message.is_object() && message.value("kind", "") == "response") responses.push_back(std::move(message));
  }
  std::shared_ptr<platform::webview::WebPageContext> context;
  std::vector<json> responses;
};

class Sink final : public IHostEventSink {
 public:
  void onHostEvent(const std::string&, std::uint64_t, const std::string&, const json&) override {}
  void onApplicationRequest(const std::string&, const json&) override {}
};

class Receipt final : public IDesktopWidgetReceiptContent {
 public:
  ReceiptPixelSize attach(platform::winmsg::WindowHandle, const std::u16string&, std::uint32_t,
                          std::function<void(bool)> presented) override {
    presented(false);
    return {1, 1};
  }
  void detach() override {}
};

class Session final : public IViewSession, public IDesktopWidgetWindowSession {
 public:
  void snapshot(json& out) override { out = json{{"isVisible", true}, {"followsPointerScreen", false}}; }
  void activate() override {}
  void close() override {}
  json invoke(const std::string& method, const json& params) override { return json{{method, params}}; }
  void placeWidgetCanvas(const DipRect&, float, float, bool) override {}
  void moveCapsule(const DipRect&) override {}
  void continueDrag() override {}
  void releaseDrag() override {}
};

struct World {
  platform::winui::DispatcherQueueController controller =
      platform::winui::DispatcherQueueController::createOnCurrentThread(platform::winui::DispatcherQueueTime::manual);
  platform::winui::DispatcherQueueTestControl queue{controller.dispatcherQueue()};
  std::shared_ptr<Page> page = std::make_shared<Page>();
  platform::webview::ScopedWebViewRuntime runtime{[this](const std::u16string&) { return page; }};
  ViewSessionRegistry registry{
      [] { return true; }, [](const std::string&, std::uint64_t, const json&) { return std::make_shared<Session>(); }};
  Sink sink;
  Receipt receipt;
  std::shared_ptr<DesktopWidgetHost> host =
      std::make_shared<DesktopWidgetHost>(registry, sink, receipt, u"/nonexistent-widget", u"/nonexistent-profile");
  World() {
    host->start();
    queue.runUntilIdle();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World* world = new World();
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::optional<std::u16string> message = platform::utf8ToUtf16(text);
  if (!message || !world->page->context) return 0;
  world->page->responses.clear();
  world->page->context->postMessage(*message);
  world->queue.runUntilIdle();
  const auto& responses = world->page->responses;
  if (responses.size() > 1) finding("answered more than once", text);
  if (responses.empty()) return 0;  // a receipt answers later, or the host was told nothing it could answer
  const json& response = responses[0];
  const json parsed = json::parse(text, nullptr, false);
  std::string expected = "invalid";
  if (parsed.is_object() && parsed.contains("id") && parsed["id"].is_string()) expected = parsed["id"];
  if (response.value("id", "") != expected && response.value("id", "") != "invalid") {
    finding("answered under another id", text);
  }
  if (!response.contains("ok") || !response["ok"].is_boolean()) finding("no ok member", text);
  if (response.contains("result") == response.contains("error")) finding("not exactly one of result and error", text);
  // Close any session the input opened, so the next input starts from the same state.
  if (response.value("ok", false) && response.contains("result") && response["result"].is_object() &&
      response["result"].contains("viewSessionId") && response["result"]["viewSessionId"].is_string()) {
    world->page->context->postMessage(platform::utf8ToUtf16OrThrow(json{
        {"kind", "request"},
        {"id", "close"},
        {"method", "view.close"},
        {"params",
         {{"viewSessionId", response["result"]["viewSessionId"]}}}}.dump()));
    world->queue.runUntilIdle();
  }
  return 0;
}
