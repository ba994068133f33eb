#pragma once
// The receipt's content presented by our UI layer: the island is a UI-layer window standing on the
// receipt's native popup (same place, the popup's DPI), and a frame is one drawing of that window
// by the UI layer's renderer, queued on the UI thread's dispatcher queue after it was shown.
// Where a display shows our native windows (winmsg/NativeWindowHost.h), each drawing becomes the
// native popup's frame and the UI-layer window itself is never shown (it would be a window of
// its own there); headless, the UI-layer window is shown and the drawing is all.
//
// 1. UI thread only (the thread of a dispatcher queue).
// 2. Each `show` queues one frame; the frame draws every island still shown, then tells the
//    subscribers, so the content learns of its presentation only after it was drawn. A frame
//    queued for a closed island draws nothing of it.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "App/NativeHost/DesktopWidget/WidgetReceiptContent.h"
#include "platform/winui/Renderer.h"

namespace murmurquill {

namespace platform::winui {
class Window;
}

class UiLayerReceiptFrames final : public IRenderedFrames, public std::enable_shared_from_this<UiLayerReceiptFrames> {
 public:
  std::uint64_t subscribe(std::function<void()> onFrame) override;
  void unsubscribe(std::uint64_t token) override;

  // An island drawn by these frames.
  std::unique_ptr<IReceiptIsland> makeIsland();
  // The last drawing of a receipt (premultiplied ARGB), empty before the first.
  const platform::winui::RenderedImage& lastFrame() const noexcept { return lastFrame_; }
  std::uint64_t framesDrawn() const noexcept { return framesDrawn_; }
  // UI-layer windows of islands not yet closed.
  std::size_t openWindows() const;

 private:
  friend class UiLayerReceiptIsland;
  void queueFrame();
  void drawFrame();

  std::map<std::uint64_t, std::function<void()>> subscribers_;
  std::uint64_t nextToken_ = 1;
  struct Shown {
    std::weak_ptr<platform::winui::Window> window;
    double scale = 1.0;
    platform::winmsg::WindowHandle native = 0;
  };
  std::vector<Shown> shown_;
  std::vector<std::weak_ptr<platform::winui::Window>> made_;
  platform::winui::RenderedImage lastFrame_;
  std::uint64_t framesDrawn_ = 0;
};

// The receipt's content in the tooltip look, drawn by these frames (it owns them). `preferences`
// outlives it.
std::unique_ptr<IDesktopWidgetReceiptContent> makeUiLayerReceiptContent(const ILocalPreferencesSource& preferences);

}  // namespace murmurquill
