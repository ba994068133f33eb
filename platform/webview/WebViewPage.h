#pragma once
// The page side of the embedded browser: what a navigation loads.
//
// A page peer is made by the process-wide factory for the URL being loaded (nothing is loaded,
// and the navigation fails with cannotConnect, when there is no factory or it makes nothing).
// The peer receives a `WebPageContext` through which it acts as page content would; each action
// raises its event on the core later, on the UI thread's dispatcher queue. Once the core is
// closed or has loaded another page the context is detached and its actions do nothing.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/webview/WebView.h"

namespace murmurquill::platform::webview {

class WebPageContext : public std::enable_shared_from_this<WebPageContext> {
 public:
  explicit WebPageContext(std::weak_ptr<CoreWebView2> core, std::u16string uri);

  const std::u16string& uri() const { return uri_; }
  // The document text a NavigateToString load gave; nothing for an address load.
  const std::optional<std::u16string>& documentText() const { return document_; }
  bool attached() const;
  // The content of the file that this page's https address names under a virtual host mapped on
  // the core; nothing when the host is not mapped, the path leaves the folder or the file cannot
  // be read.
  std::optional<std::string> mappedFileText() const;
  // The same for any https address (a page's own requests for its styles and scripts).
  std::optional<std::string> mappedFileTextFor(std::u16string_view uri) const;
  // The user-data folder of the core's environment (empty when none was named).
  std::filesystem::path userDataFolder() const;
  // The core's document-created scripts as they stood when this page was loaded.
  const std::vector<std::u16string>& documentCreatedScripts() const { return documentScripts_; }

  void domContentLoaded();
  void completeNavigation(bool success, WebErrorStatus status = WebErrorStatus::unknown);
  // A web message whose source is this page's URL.
  void postMessage(std::u16string json);
  void postMessageFrom(std::u16string source, std::u16string json);
  // The page navigates itself (a link, a reload, a redirect).
  void navigate(std::u16string uri, bool userInitiated = false);
  // A download begins (a link with a download attribute, a served attachment);
  // `downloadsCancelled` counts those the host cancelled.
  void startDownload(std::u16string uri);
  // window.open; `windowsOpened` counts the windows the host let open.
  void openWindow(std::u16string uri);
  // A permission request; `lastPermissionState` is what the host answered.
  void requestPermission(PermissionKind kind);
  void failProcess(ProcessFailedKind kind, std::int32_t exitCode);
  void raiseDevToolsEvent(std::u16string eventName, std::u16string parametersJson);
  // A new picture of the page, for the composition controller's frame sink.
  void presentFrame(std::shared_ptr<const winui::DecodedImage> frame);
  // The pointer shape the page wants now; the composition controller showing the page raises
  // CursorChanged when it differs from the last one.
  void setCursor(WebViewCursor cursor);
  // A request of the page (fetch or XMLHttpRequest). When it matches a filter of the core the
  // host's WebResourceRequested handlers see it first; `done` is called once, on the UI thread,
  // with the answer (WebResource.h). A page that is detached by then gets no answer.
  void fetch(WebFetchRequest request, std::function<void(WebFetchResult)> done);

  int windowsOpened() const { return windowsOpened_; }
  int navigationsCancelled() const { return navigationsCancelled_; }
  int downloadsCancelled() const { return downloadsCancelled_; }
  std::optional<PermissionState> lastPermissionState() const { return lastPermissionState_; }

 private:
  friend struct CoreWebView2::Access;
  void raise(std::function<void(CoreWebView2&)> action);

  std::weak_ptr<CoreWebView2> core_;
  std::u16string uri_;
  std::vector<std::u16string> documentScripts_;
  bool detached_ = false;
  int windowsOpened_ = 0;
  int navigationsCancelled_ = 0;
  int downloadsCancelled_ = 0;
  std::optional<std::u16string> document_;
  std::optional<PermissionState> lastPermissionState_;
};

class IWebViewPage {
 public:
  virtual ~IWebViewPage() = default;
  // The core has committed to the page; the peer raises its loading events through `context`.
  virtual void load(std::shared_ptr<WebPageContext> context) = 0;
  // A message the host posted with PostWebMessageAsJson.
  virtual void receiveMessage(const std::u16string& json) { (void)json; }
  // Mouse input the host window forwarded (SendMouseInput); the default drops it.
  virtual void receiveMouseInput(const MouseInput& input) { (void)input; }
  // ExecuteScriptAsync; the default answers "null".
  virtual void executeScript(const std::u16string& script, std::function<void(hresult, std::u16string)> done) {
    (void)script;
    done(0, u"null");
  }
  // The host wants the page's pictures (presentFrame) from now on, or no more; `backgroundArgb` is
  // what shows where the page draws nothing. Also called right after load while wanted.
  virtual void setFramesWanted(bool wanted, std::uint32_t backgroundArgb) {
    (void)wanted;
    (void)backgroundArgb;
  }
  // The view's size changed (device pixels, as the composition controller's bounds); the page lays
  // out at that size from now on. Also called right after load once a size was set.
  virtual void resizeView(std::int32_t width, std::int32_t height) {
    (void)width;
    (void)height;
  }
  // Device pixels per CSS pixel changed (the controller's rasterization scale): the page lays out
  // at the view's size over it and draws at the view's size (a peer that cannot change its
  // drawing scale while it runs loads the page again). Also called right before load when it is
  // not 1.
  virtual void setDeviceScale(double scale) { (void)scale; }
  // A DevTools protocol method; the default answers "{}".
  virtual void callDevToolsMethod(const std::u16string& method, const std::u16string& parametersJson,
                                  std::function<void(hresult, std::u16string)> done) {
    (void)method;
    (void)parametersJson;
    done(0, u"{}");
  }
};

using WebViewPageFactory = std::function<std::shared_ptr<IWebViewPage>(const std::u16string& uri)>;

// Installs the process's page factory (empty: nothing loads). Any thread.
void setWebViewPageFactory(WebViewPageFactory factory);

}  // namespace murmurquill::platform::webview
