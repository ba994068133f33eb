#pragma once
// The clipboard receipt's content: a one-line label in the kit's tooltip look, hosted in a XAML
// island on the receipt's popup window. It tells the host how large the window must be and
// reports once whether the receipt was actually presented (the first rendered frame with the
// surface loaded and the window visible) or not (detached first).
//
// 1. UI thread only; the rendered-frame callbacks come on it too.
// 2. The presentation callback runs at most once per attach: with true on presentation, with
//    false on detach before it; a second attach drops the first callback uncalled, as does
//    destruction.
// 3. The theme is the appearance preference ("ui.appearance"): dark, light, or the default for
//    the system setting and for a missing or unreadable value.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/winmsg/NativeWindows.h"
#include "platform/winui/Values.h"
#include "platform/winui/XamlRoot.h"

namespace murmurquill {

class ILocalPreferencesSource;
namespace platform::winui {
class UIElement;
}

struct ReceiptPixelSize {
  std::int32_t width = 0, height = 0;
  friend bool operator==(const ReceiptPixelSize&, const ReceiptPixelSize&) = default;
};

class IDesktopWidgetReceiptContent {
 public:
  virtual ~IDesktopWidgetReceiptContent() = default;
  // Builds the content inside `window`; the window size it needs, in pixels. Island failures
  // propagate (the host tears its window down).
  virtual ReceiptPixelSize attach(platform::winmsg::WindowHandle window, const std::u16string& text, std::uint32_t dpi,
                                  std::function<void(bool presented)> presented) = 0;
  virtual void detach() = 0;
};

// A XAML island on a native window, as the receipt uses it; every call may throw.
class IReceiptIsland {
 public:
  virtual ~IReceiptIsland() = default;
  virtual void initialize(platform::winmsg::WindowHandle window) = 0;
  virtual void setContent(std::shared_ptr<platform::winui::UIElement> content) = 0;
  virtual void moveAndResize(std::int32_t width, std::int32_t height) = 0;
  virtual void show() = 0;
  virtual void close() = 0;
};

// CompositionTarget.Rendered: a callback per rendered frame until unsubscribed.
class IRenderedFrames {
 public:
  virtual ~IRenderedFrames() = default;
  virtual std::uint64_t subscribe(std::function<void()> onFrame) = 0;
  virtual void unsubscribe(std::uint64_t token) = 0;
};

struct WidgetReceiptServices {
  const ILocalPreferencesSource& preferences;
  std::function<std::unique_ptr<IReceiptIsland>()> makeIsland;
  IRenderedFrames& frames;
};

std::unique_ptr<IDesktopWidgetReceiptContent> makeWidgetReceiptContent(WidgetReceiptServices services);

// ceil(size × dpi / 96) in single precision, never rounded down.
ReceiptPixelSize receiptPixelSize(platform::winui::Size desired, std::uint32_t dpi);
platform::winui::ElementTheme receiptTheme(const ILocalPreferencesSource& preferences);

}  // namespace murmurquill
