/*
 * Plays the page's side of the view handshake. A navigation that finds its mapped file completes,
 * then a view.open request goes out; the matching successful response supplies the session id and
 * first state and triggers view.activate. Later state-changed events replace the kept state whole.
 * Requests are posted through the context that load stores, so load has to come first.
 */
#include "App/NativeHost/DesktopWidget/WidgetPagePeer.h"

#include "platform/core/Utf.h"

namespace murmurquill {

using nlohmann::json;

bool isWidgetPageUri(const std::u16string& uri, const std::string& hostName) {
  const std::u16string prefix = u"https://" + platform::utf8ToUtf16OrThrow(hostName) + u"/";
  if (uri.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; };
    if (lower(uri[i]) != lower(prefix[i])) return false;
  }
  return true;
}

void WidgetPagePeer::load(std::shared_ptr<platform::webview::WebPageContext> context) {
  context_ = std::move(context);
  nextId_ = 1;
  openId_.clear();
  viewSessionId_.clear();
  if (!context_->mappedFileText()) {
    context_->completeNavigation(false, platform::webview::WebErrorStatus::hostNameNotResolved);
    return;
  }
  context_->domContentLoaded();
  context_->completeNavigation(true);
  // Set before send, which uses this same number and then advances it, so a reply that arrives
  // during the post already matches.
  openId_ = std::to_string(nextId_);
  send("view.open", {{"viewKind", "desktopWidget"}, {"platform", json::object()}});
}

void WidgetPagePeer::send(const std::string& method, const json& params) {
  const std::string id = std::to_string(nextId_++);
  context_->postMessage(platform::utf8ToUtf16OrThrow(
      json{{"kind", "request"}, {"id", id}, {"method", method}, {"params", params}}.dump()));
}

void WidgetPagePeer::receiveMessage(const std::u16string& text) {
  const auto utf8 = platform::utf16ToUtf8(text);
  if (!utf8) return;
  // With exceptions off, malformed text becomes a discarded value, which the object check below
  // drops.
  const json message = json::parse(*utf8, nullptr, false);
  if (!message.is_object()) return;
  const std::string kind = message.value("kind", "");
  if (kind == "response" && message.value("id", "") == openId_ && message.value("ok", false)) {
    const json& result = message.at("result");
    viewSessionId_ = result.value("viewSessionId", "");
    state_ = result.value("initialState", json());
    send("view.activate", {{"viewSessionId", viewSessionId_}});
    return;
  }
  if (kind == "event" && message.value("event", "") == "desktopWidget.stateChanged") {
    state_ = message.value("payload", json());
  }
}

}  // namespace murmurquill
