#include "App/NativeShell/Application/ValidationPage.h"

#include "platform/core/Uri.h"
#include "platform/webview/WebViewPage.h"

namespace murmurquill {
namespace {

namespace webview = platform::webview;

constexpr std::string_view readyScript = "<script>chrome.webview.postMessage('native-shell-ready')</script>";

class ValidationPagePeer final : public webview::IWebViewPage {
 public:
  void load(std::shared_ptr<webview::WebPageContext> context) override {
    const auto text = context->mappedFileText();
    if (!text) {
      // The mapped folder has no such file: the browser answers 404 and the load fails.
      context->completeNavigation(false, webview::WebErrorStatus::unknown);
      return;
    }
    context->domContentLoaded();
    context->completeNavigation(true);
    // The content-security policy lets the page run its own inline script and nothing else.
    if (text->find(readyScript) != std::string::npos) context->postMessage(u"\"native-shell-ready\"");
  }
};

}  // namespace

std::shared_ptr<webview::IWebViewPage> validationPagePeerFor(const std::u16string& uri) {
  const auto parsed = platform::parseUri(uri);
  if (!parsed || parsed->scheme != u"https" || parsed->host != validationPageHost) return nullptr;
  return std::make_shared<ValidationPagePeer>();
}

}  // namespace murmurquill
