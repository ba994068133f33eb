/*
 * Builds a tooltip-styled label in an island, sizes the island to the label's natural size, and
 * watches rendered frames until the label is on screen. attach does the building and subscribes; a
 * qualifying frame or detach then goes through complete, which ends the subscription before it
 * reports. The subscription and the pending callback are the shared state, and clearing each as it
 * is used keeps a report from being repeated.
 */
#include "App/NativeHost/DesktopWidget/WidgetReceiptContent.h"

#include <cmath>
#include <limits>
#include <utility>

#include "Services/Preferences/PreferenceAccess.h"
#include "Views/Shared/Controls/WinUI/Tooltips.h"
#include "platform/winui/TextElements.h"

namespace murmurquill {
namespace {

namespace winui = platform::winui;

class WidgetReceiptContent final : public IDesktopWidgetReceiptContent {
 public:
  explicit WidgetReceiptContent(WidgetReceiptServices services) : services_(std::move(services)) {}
  // Drops the callback uncalled, then ends the subscription, whose handler captures `this` and
  // must not outlive it.
  ~WidgetReceiptContent() override {
    presented_ = nullptr;
    endRendered();
  }

  ReceiptPixelSize attach(platform::winmsg::WindowHandle window, const std::u16string& text, std::uint32_t dpi,
                          std::function<void(bool)> presented) override {
    island_ = services_.makeIsland();
    island_->initialize(window);
    auto label = std::make_shared<winui::TextBlock>(text);
    std::shared_ptr<winui::Border> surface = winUI::tooltipSurface({label}, winUI::TooltipSize::Regular);
    surface->setRequestedTheme(receiptTheme(services_.preferences));
    surface->setIsHitTestVisible(false);
    island_->setContent(surface);
    // Infinite room in both directions makes desiredSize the label's natural size, not one
    // squeezed to a window.
    const double unbounded = std::numeric_limits<double>::infinity();
    surface->measure({unbounded, unbounded});
    const ReceiptPixelSize size = receiptPixelSize(surface->desiredSize(), dpi);
    island_->moveAndResize(size.width, size.height);
    island_->show();
    // The earlier token is set aside so the new subscription can take its place before the old one
    // is removed.
    const std::uint64_t previous = std::exchange(token_, 0);
    const bool hadSubscription = std::exchange(subscribed_, false);
    token_ = services_.frames.subscribe([this, surface, window] { onRendered(*surface, window); });
    subscribed_ = true;
    if (hadSubscription) services_.frames.unsubscribe(previous);
    presented_ = std::move(presented);
    return size;
  }

  void detach() override {
    complete(false);
    // Moving the island out leaves the field null before close runs, so a second detach finds
    // nothing to close.
    if (auto island = std::move(island_)) island->close();
  }

 private:
  void onRendered(const winui::UIElement& surface, platform::winmsg::WindowHandle window) {
    // A frame that fails either test leaves the subscription in place, and the next frame asks
    // again.
    if (surface.isLoaded() && platform::winmsg::isWindowVisible(window)) complete(true);
  }

  void endRendered() {
    if (!subscribed_) return;
    subscribed_ = false;
    services_.frames.unsubscribe(std::exchange(token_, 0));
  }

  void complete(bool result) {
    endRendered();
    // Emptied before the call, so a callback that itself calls detach cannot be run a second time.
    if (auto presented = std::exchange(presented_, nullptr)) presented(result);
  }

  WidgetReceiptServices services_;
  std::unique_ptr<IReceiptIsland> island_;
  std::uint64_t token_ = 0;
  bool subscribed_ = false;
  std::function<void(bool)> presented_;
};

}  // namespace

ReceiptPixelSize receiptPixelSize(winui::Size desired, std::uint32_t dpi) {
  // 96 dpi is one pixel per DIP. A width of 40.5 at 120 dpi gives 40.5 × 1.25 = 50.625, so 51
  // pixels; rounding down could cut the label.
  const float factor = static_cast<float>(dpi) / 96.0f;
  return {static_cast<std::int32_t>(std::ceil(static_cast<float>(desired.width) * factor)),
          static_cast<std::int32_t>(std::ceil(static_cast<float>(desired.height) * factor))};
}

winui::ElementTheme receiptTheme(const ILocalPreferencesSource& preferences) {
  switch (readAppearancePreference(preferences)) {
    case AppearancePreference::Dark:
      return winui::ElementTheme::Dark;
    case AppearancePreference::Light:
      return winui::ElementTheme::Light;
    default:
      return winui::ElementTheme::Default;
  }
}

std::unique_ptr<IDesktopWidgetReceiptContent> makeWidgetReceiptContent(WidgetReceiptServices services) {
  return std::make_unique<WidgetReceiptContent>(std::move(services));
}

}  // namespace murmurquill
