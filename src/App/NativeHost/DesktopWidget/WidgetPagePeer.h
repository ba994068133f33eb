#pragma once
// The widget page as this desktop runs it while no browser engine draws it: a page peer that
// loads only when the widget's index.html is served from the mapped folder, then opens and
// activates its view the way the page's script does and follows what the host sends. It draws
// nothing; it keeps the last view-state document it was given.

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/webview/WebViewPage.h"

namespace murmurquill {

class WidgetPagePeer final : public platform::webview::IWebViewPage {
 public:
  void load(std::shared_ptr<platform::webview::WebPageContext> context) override;
  void receiveMessage(const std::u16string& json) override;

  const nlohmann::json& state() const noexcept { return state_; }
  const std::string& viewSessionId() const noexcept { return viewSessionId_; }

 private:
  void send(const std::string& method, const nlohmann::json& params);

  std::shared_ptr<platform::webview::WebPageContext> context_;
  std::uint64_t nextId_ = 1;
  std::string openId_;
  std::string viewSessionId_;
  nlohmann::json state_;
};

// Whether `uri` is a page of the widget's virtual host `hostName` (https, no port).
bool isWidgetPageUri(const std::u16string& uri, const std::string& hostName);

}  // namespace murmurquill
