/*
 * Plays the widget's page in tests: it feeds scripted navigations and messages into the web page
 * context given to `load` and keeps what the host sends back as parsed JSON. A request gets its id
 * here, and the test finds the matching answer by that id afterwards. `load` has to come first,
 * because the posting methods use its context unchecked.
 */
#include "App/NativeHost/DesktopWidget/ScriptedWidgetPage.h"

#include "platform/core/Utf.h"

namespace murmurquill {

void ScriptedWidgetPage::load(std::shared_ptr<platform::webview::WebPageContext> context) {
  context_ = std::move(context);
  // Ids repeat across documents, so `response` looks only from `documentStart_` on; otherwise a
  // new request "1" could find the previous document's answer "1".
  nextId_ = 1;  // ids restart with every document
  documentStart_ = received_.size();
  ++documents_;
  // Without a scripted result the navigation stays uncompleted.
  if (script_.loads) context_->completeNavigation(*script_.loads);
}

void ScriptedWidgetPage::setDeviceScale(double scale) {
  const bool changed = scale != scale_;
  scale_ = scale;
  // A scale equal to the current one does not restart the page.
  if (changed && script_.restartsOnScale && context_) load(context_);
}

void ScriptedWidgetPage::receiveMessage(const std::u16string& json) {
  received_.push_back(nlohmann::json::parse(platform::utf16ToUtf8OrThrow(json)));
}

std::string ScriptedWidgetPage::request(const std::string& method, const nlohmann::json& params) {
  const std::string id = std::to_string(nextId_++);
  post(nlohmann::json{{"kind", "request"}, {"id", id}, {"method", method}, {"params", params}}.dump());
  return id;
}

void ScriptedWidgetPage::post(const std::string& text) { context_->postMessage(platform::utf8ToUtf16OrThrow(text)); }

void ScriptedWidgetPage::postFrom(const std::u16string& source, const std::string& text) {
  context_->postMessageFrom(source, platform::utf8ToUtf16OrThrow(text));
}

void ScriptedWidgetPage::failProcess(platform::webview::ProcessFailedKind kind) { context_->failProcess(kind, 1); }

std::optional<nlohmann::json> ScriptedWidgetPage::response(const std::string& id) const {
  for (std::size_t i = documentStart_; i < received_.size(); ++i) {
    const auto& message = received_[i];
    if (message.value("kind", "") == "response" && message.value("id", "") == id) return message;
  }
  return std::nullopt;
}

// Unlike `response`, this searches the messages of every document so far.
std::vector<nlohmann::json> ScriptedWidgetPage::events(const std::string& name) const {
  std::vector<nlohmann::json> out;
  for (const auto& message : received_) {
    if (message.value("kind", "") == "event" && message.value("event", "") == name) out.push_back(message);
  }
  return out;
}

const std::u16string& ScriptedWidgetPage::uri() const { return context_->uri(); }

}  // namespace murmurquill
