#pragma once
// Test support: the widget page's side of the page protocol, played by a test. It numbers its
// requests from "1" per document, keeps the responses and events the host sends it, and lets the
// test inject the page's faults: a failed load, a load that never finishes, renderer and browser
// exits, an unresponsive renderer and messages from a foreign origin.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/webview/WebViewPage.h"

namespace murmurquill {

class ScriptedWidgetPage final : public platform::webview::IWebViewPage {
 public:
  struct Script {
    // nullopt: the page never finishes loading.
    std::optional<bool> loads = true;
    // A change of the device scale starts a new document, as our engine does: its requests are
    // numbered from "1" again and a response is looked up among the new document's messages.
    bool restartsOnScale = false;
  };

  ScriptedWidgetPage() = default;
  explicit ScriptedWidgetPage(Script script) : script_(script) {}

  void load(std::shared_ptr<platform::webview::WebPageContext> context) override;
  void receiveMessage(const std::u16string& json) override;
  void receiveMouseInput(const platform::webview::MouseInput& input) override { mouseInputs_.push_back(input); }
  void setDeviceScale(double scale) override;

  // Posts a request from the page's own origin; returns its id.
  std::string request(const std::string& method, const nlohmann::json& params = nlohmann::json::object());
  // Posts `text` as is, from the page's origin or from `source`.
  void post(const std::string& text);
  void postFrom(const std::u16string& source, const std::string& text);
  void failProcess(platform::webview::ProcessFailedKind kind);

  // The response to `id` in the current document, if one arrived.
  std::optional<nlohmann::json> response(const std::string& id) const;
  // The events received with this name, oldest first.
  std::vector<nlohmann::json> events(const std::string& name) const;
  const std::vector<nlohmann::json>& received() const { return received_; }
  // The mouse input the host forwarded, oldest first.
  const std::vector<platform::webview::MouseInput>& mouseInputs() const { return mouseInputs_; }
  const std::shared_ptr<platform::webview::WebPageContext>& context() const { return context_; }
  const std::u16string& uri() const;
  // Where the current document's messages begin in `received`, and how many documents loaded.
  std::size_t documentStart() const { return documentStart_; }
  int documents() const { return documents_; }

 private:
  Script script_;
  std::shared_ptr<platform::webview::WebPageContext> context_;
  std::vector<nlohmann::json> received_;
  std::vector<platform::webview::MouseInput> mouseInputs_;
  std::uint64_t nextId_ = 1;
  std::size_t documentStart_ = 0;
  int documents_ = 0;
  double scale_ = 1;
};

}  // namespace murmurquill
