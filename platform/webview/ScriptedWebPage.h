#pragma once
// A page peer driven by a test: it loads as scripted, answers scripts and DevTools calls as
// scripted, and keeps what the host sent it. Its context (once loaded) lets the test act as the
// page: post messages, navigate, open windows, ask for permissions, fail processes, raise
// DevTools events.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/webview/WebViewPage.h"

namespace murmurquill::platform::webview {

class ScriptedWebPage : public IWebViewPage {
 public:
  struct Script {
    bool domContentLoaded = true;
    // nullopt: the page never finishes loading.
    std::optional<bool> navigationSucceeds = true;
    WebErrorStatus failureStatus = WebErrorStatus::connectionAborted;
    // The probe's (any script's) JSON answer, or its failure.
    std::u16string scriptResult = u"null";
    hresult scriptFailure = 0;
    // The answer to DevTools methods ("Runtime.enable" and others).
    hresult devToolsFailure = 0;
  };

  ScriptedWebPage() = default;
  explicit ScriptedWebPage(Script script) : script_(std::move(script)) {}

  void load(std::shared_ptr<WebPageContext> context) override;
  void receiveMessage(const std::u16string& json) override { messages_.push_back(json); }
  void receiveMouseInput(const MouseInput& input) override { mouseInputs_.push_back(input); }
  void setFramesWanted(bool wanted, std::uint32_t backgroundArgb) override {
    framesWanted_.push_back({wanted, backgroundArgb});
  }
  void resizeView(std::int32_t width, std::int32_t height) override { viewSizes_.push_back({width, height}); }
  void executeScript(const std::u16string& script, std::function<void(hresult, std::u16string)> done) override;
  void callDevToolsMethod(const std::u16string& method, const std::u16string& parametersJson,
                          std::function<void(hresult, std::u16string)> done) override;

  Script& script() { return script_; }
  const std::shared_ptr<WebPageContext>& context() const { return context_; }
  const std::vector<std::u16string>& messages() const { return messages_; }
  // The mouse input the host forwarded, oldest first (the page's pointer shape is set through
  // its context: `context()->setCursor`).
  const std::vector<MouseInput>& mouseInputs() const { return mouseInputs_; }
  // What the host said of the page's pictures, oldest first: wanted or not, and the background.
  const std::vector<std::pair<bool, std::uint32_t>>& framesWanted() const { return framesWanted_; }
  // The sizes the host laid the page out at (device pixels), oldest first.
  const std::vector<std::pair<std::int32_t, std::int32_t>>& viewSizes() const { return viewSizes_; }
  const std::vector<std::u16string>& scripts() const { return scripts_; }
  const std::vector<std::u16string>& devToolsMethods() const { return devToolsMethods_; }
  int loads() const { return loads_; }

 private:
  Script script_;
  std::shared_ptr<WebPageContext> context_;
  std::vector<std::u16string> messages_;
  std::vector<std::pair<bool, std::uint32_t>> framesWanted_;
  std::vector<std::pair<std::int32_t, std::int32_t>> viewSizes_;
  std::vector<MouseInput> mouseInputs_;
  std::vector<std::u16string> scripts_;
  std::vector<std::u16string> devToolsMethods_;
  int loads_ = 0;
};

}  // namespace murmurquill::platform::webview
