#pragma once
// Plays one packaged HTML animation page on the entry screens. The page is never loaded
// directly: a wrapper document of our own embeds it in a sandboxed frame, hands it the caller's
// options and relays only two page messages, "ready" and "complete". Nothing comes from the
// network: the asset folder is served under a virtual host that exists only inside the browser,
// every other request is answered 403, only the host's own first navigation is let through, and
// new windows, downloads and permissions are refused. Whatever goes wrong (no browser, a missing
// page, a failed load, a crashed browser, a page that never reports ready) leaves a static
// broken-image icon and tells the observer once, so an owner waiting for the page never waits
// for ever. UI thread only; handlers hold the host weakly.

#include <memory>
#include <string>
#include <string_view>

#include "platform/winui/DispatcherQueue.h"

namespace murmurquill {

namespace platform::winui {
class Grid;
}  // namespace platform::winui
namespace platform::webview {
class WebView2Control;
}  // namespace platform::webview

class IAnimationObserver {
 public:
  virtual ~IAnimationObserver() = default;
  virtual void onAnimationReady() = 0;
  virtual void onAnimationComplete() = 0;
  virtual void onAnimationDegraded() = 0;
};

class AnimationView final : public std::enable_shared_from_this<AnimationView> {
 public:
  static constexpr std::u16string_view welcomePage = u"voice-input-animation-windows-standalone.html";
  static constexpr std::u16string_view selectAllPage = u"select-all-text-animation.html";
  static constexpr std::u16string_view completionPage = u"onboarding-complete.html";
  // The origin the asset folder is served under; ".invalid" can never resolve on a network.
  static constexpr std::u16string_view virtualHost = u"assets.murmurquill.invalid";
  // How long a page may take to report ready (and the completion page to then report complete).
  static constexpr int deadlineSeconds = 30;

  // `optionsJson` is a JSON object's text handed to the page (the host adds "brandIconUrl");
  // text that is not an object degrades the host when it starts. Nothing loads before the root
  // first enters the visual tree.
  static std::shared_ptr<AnimationView> create(std::u16string page, std::u16string_view accessibleName,
                                               std::weak_ptr<IAnimationObserver> observer,
                                               std::string optionsJson = "{}");
  AnimationView(const AnimationView&) = delete;
  AnimationView& operator=(const AnimationView&) = delete;
  ~AnimationView();

  // The owner sizes and places this.
  std::shared_ptr<platform::winui::Grid> root() const { return root_; }
  // Stops the host for good; the observer hears nothing more.
  void close();

  bool isReady() const noexcept { return ready_; }
  bool isDegraded() const noexcept { return degraded_; }
  bool isComplete() const noexcept { return complete_; }
  // The wrapper document last loaded (empty before), for tests and diagnostics.
  const std::u16string& wrapperDocument() const noexcept { return wrapper_; }
  std::shared_ptr<platform::webview::WebView2Control> webView() const { return webView_; }

  // The CSS corner radius (and clip) of a page: 24, 40 or 0.
  static int cornerRadius(std::u16string_view page);
  // The wrapper document for `page` and the options text, as UTF-8. Throws when the options
  // cannot be written as UTF-8.
  static std::string buildWrapper(std::u16string_view page, const std::string& compactOptions);

 private:
  AnimationView(std::u16string page, std::weak_ptr<IAnimationObserver> observer, std::string optionsJson);
  void build(std::u16string_view accessibleName);
  void initialize();
  void onCoreReady();
  void armDeadline(int seconds);
  void degrade();
  void onMessage(const std::u16string& source, const std::u16string& text);

  std::shared_ptr<platform::winui::Grid> root_;
  std::shared_ptr<platform::webview::WebView2Control> webView_;
  platform::winui::DispatcherQueueTimer deadline_;
  std::u16string page_;
  std::string options_;
  std::weak_ptr<IAnimationObserver> observer_;
  std::u16string wrapper_;
  bool started_ = false;
  bool closed_ = false;
  bool ready_ = false;
  bool degraded_ = false;
  bool complete_ = false;
};

}  // namespace murmurquill
