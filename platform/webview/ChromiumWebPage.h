#pragma once
// A page peer drawn by a real browser engine: a headless browser (HeadlessBrowser.h) started for
// the page and ended with it. The peer gives the page what the embedded browser gives its pages:
//
//  - `window.chrome.webview` (postMessage and "message" listeners) in every document, ahead of
//    the core's document-created scripts; messages reach the core with the origin of the
//    document that sent them as their source;
//  - the core's virtual hosts served from their folders; every other request fails, so the page
//    reaches no network;
//  - navigations of the page's own (links, location changes) go through the core, which may
//    cancel them; new windows are offered to the core and never kept;
//  - a crashed renderer raises ProcessFailed as a renderer exit, a browser that ends as a browser
//    exit;
//  - scripts and DevTools methods run in the page (the pictures use the latter for media
//    emulation and screenshots);
//  - mouse input the host forwards is the browser's own mouse (moves, presses and releases with
//    their click counts, wheels, leaving), at the input's point in CSS pixels; the pointer shape
//    of the element under the pointer comes back to the core as the page's cursor whenever it
//    changes with a move (the page reports it, nothing polls).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/webview/WebViewPage.h"

namespace murmurquill::platform::webview {

struct ChromiumWebPageOptions {
  std::filesystem::path program;  // the headless browser (installedHeadlessBrowser)
  // The viewport in CSS pixels and its device scale.
  std::int32_t width = 1052;
  std::int32_t height = 512;
  double deviceScaleFactor = 1.0;
};

class ChromiumWebPage final : public IWebViewPage {
 public:
  explicit ChromiumWebPage(ChromiumWebPageOptions options);
  ~ChromiumWebPage() override;

  void load(std::shared_ptr<WebPageContext> context) override;
  void receiveMessage(const std::u16string& json) override;
  void receiveMouseInput(const MouseInput& input) override;
  // Streams the page's pictures as PNG (their alpha kept), each one acknowledged so the next
  // comes; a transparent background makes the page's own background transparent.
  void setFramesWanted(bool wanted, std::uint32_t backgroundArgb) override;
  // The page lays out at the new size (pixels over the device scale factor, rounded up).
  void resizeView(std::int32_t width, std::int32_t height) override;
  // The page lays out at the last view size over the new scale and draws at that size. The
  // browser draws at the scale it was started with, so a loaded page starts again (a new browser,
  // the same address and context).
  void setDeviceScale(double scale) override;
  void executeScript(const std::u16string& script, std::function<void(hresult, std::u16string)> done) override;
  void callDevToolsMethod(const std::u16string& method, const std::u16string& parametersJson,
                          std::function<void(hresult, std::u16string)> done) override;

  // The browser's process id once started (0 before and when it could not start).
  std::uint32_t browserProcessId() const;

  struct State;

 private:
  void applyViewMetrics();
  ChromiumWebPageOptions options_;
  std::shared_ptr<State> state_;
  // The view's size in device pixels as the host last told it (0: not told; the options' CSS
  // size stands).
  std::int32_t viewPixelWidth_ = 0, viewPixelHeight_ = 0;
};

// The pointer shape for a computed CSS `cursor` value (its last keyword, after any images);
// values without a shape of their own are the arrow.
WebViewCursor cursorForCssValue(std::string_view value);

// The script that gives every document its `window.chrome.webview`.
const std::u16string& chromiumWebViewShimScript();

}  // namespace murmurquill::platform::webview
