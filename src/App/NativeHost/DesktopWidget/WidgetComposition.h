#pragma once
// The widget window's own composition (the window has no redirection bitmap, so everything in
// it is composed): beneath the page, which renders with a transparent background, the capsule's
// frosted host backdrop clipped to its rounded rectangle, two soft drop shadows in the capsule's
// shape, and one blurred panel behind each context menu region; the page's layer on top.
//
// 1. One per web view start: made when the browser's controller exists, released with the host
//    (every object in the reverse of its field order below).
// 2. A failing composition call throws its `hresult_error`; the caller decides what failed (a
//    start-up, or the page request that moved the capsule or the menu).
// 3. UI thread only; the compositor lives on that thread's system dispatcher queue, made here
//    only when the thread has none.

#include <cstdint>
#include <memory>
#include <vector>

#include "App/NativeHost/DesktopWidget/WidgetBackdropLayout.h"
#include "App/NativeHost/DesktopWidget/WidgetSurfaceGeometry.h"
#include "platform/winui/CompositionDesktopTree.h"
#include "platform/winui/Media.h"
#include "platform/winui/SystemBackdrop.h"

namespace murmurquill {

class WidgetComposition {
 public:
  // Builds the whole tree for `window` at `scale` (DPI / 96) with the capsule hidden.
  WidgetComposition(std::uint64_t window, float scale);
  ~WidgetComposition();
  WidgetComposition(const WidgetComposition&) = delete;
  WidgetComposition& operator=(const WidgetComposition&) = delete;

  // The layer the browser draws into (its root visual target).
  const std::shared_ptr<platform::winui::systemComposition::ContainerVisual>& webContent() const { return webContent_; }
  // Follows the capsule: a hidden or empty one hides the backdrop and both shadows only.
  void updateCapsule(bool shown, const CapsuleBounds& capsule, double scale);
  // One blurred panel per rectangle (DIPs), in order; the blur is rebuilt when the scale changed
  // since it was made.
  void setMenuBackdrops(const std::vector<MenuBackdrop>& panels, double scale);
  void clearMenuBackdrops();
  // The window's picture, `width` × `height` pixels: the tree with `page` in the page's layer,
  // host backdrops showing `behind`, and, with `overBehind`, `behind` filling it first.
  platform::winui::DecodedImage drawWindow(const platform::winui::DecodedImage& page, int width, int height,
                                           std::uint32_t behind, bool overBehind) const;

  // The page's last picture, as the window shows it from now on. Only the part that shows
  // anything is kept (at rest the capsule, a small part of a canvas of megabytes); the caller
  // may let the picture go.
  void setPageFrame(const platform::winui::DecodedImage& page);
  bool hasPageFrame() const noexcept { return hasPage_; }
  // No page picture until the next one (it was drawn at another scale).
  void clearPageFrame();
  // The window's picture over a transparent desktop as `drawWindow` gives it with the kept page,
  // cut to the rectangle that shows anything (`part`, window pixels; empty when nothing shows):
  // everything outside it is transparent. Neither the page nor the window is held whole.
  struct WindowPart {
    platform::winui::PixelRect part;
    platform::winui::DecodedImage pixels;
  };
  WindowPart drawWindowPart(int width, int height) const;

  // What tests read.
  const std::shared_ptr<platform::winui::systemComposition::DesktopWindowTarget>& windowTarget() const {
    return target_;
  }
  const std::shared_ptr<platform::winui::systemComposition::ContainerVisual>& root() const { return root_; }
  const std::shared_ptr<platform::winui::systemComposition::ContainerVisual>& capsuleContainer() const {
    return capsuleContainer_;
  }
  const std::shared_ptr<platform::winui::systemComposition::ContainerVisual>& menuLayer() const { return menuLayer_; }
  const std::shared_ptr<platform::winui::CompositionEffectBrush>& menuBrush() const { return menuBrush_; }
  float menuBrushScale() const noexcept { return menuBrushScale_; }
  const std::shared_ptr<platform::winui::CompositionRoundedRectangleGeometry>& capsuleGeometry() const {
    return capsuleGeometry_;
  }
  const std::shared_ptr<platform::winui::systemComposition::SpriteVisual>& wideShadow() const { return wideShadow_; }
  const std::shared_ptr<platform::winui::systemComposition::SpriteVisual>& tightShadow() const { return tightShadow_; }
  const std::shared_ptr<platform::winui::systemComposition::SpriteVisual>& capsuleBackdrop() const {
    return capsuleBackdrop_;
  }
  const std::shared_ptr<platform::winui::CompositionRoundedRectangleGeometry>& maskGeometry() const {
    return maskGeometry_;
  }
  const std::shared_ptr<platform::winui::CompositionVisualSurface>& maskSurface() const { return maskSurface_; }
  bool ownsDispatcherQueue() const noexcept { return queueController_ != nullptr; }

 private:
  void buildMenuBrush(float scale);

  // Members end in the reverse of this order: the page layer and the panels before the
  // compositor, the compositor before its dispatcher queue.
  std::unique_ptr<platform::winui::systemComposition::DispatcherQueueController> queueController_;
  std::shared_ptr<platform::winui::systemComposition::Compositor> compositor_;
  std::shared_ptr<platform::winui::systemComposition::DesktopWindowTarget> target_;
  std::shared_ptr<platform::winui::systemComposition::ContainerVisual> root_;
  std::shared_ptr<platform::winui::systemComposition::ContainerVisual> capsuleContainer_;
  std::shared_ptr<platform::winui::systemComposition::ContainerVisual> menuLayer_;
  std::shared_ptr<platform::winui::CompositionEffectBrush> menuBrush_;
  float menuBrushScale_ = 0;
  std::vector<std::shared_ptr<platform::winui::systemComposition::SpriteVisual>> menuSprites_;
  std::shared_ptr<platform::winui::systemComposition::ContainerVisual> webContent_;
  std::shared_ptr<platform::winui::CompositionRoundedRectangleGeometry> capsuleGeometry_;
  std::shared_ptr<platform::winui::CompositionGeometricClip> capsuleClip_;
  std::shared_ptr<platform::winui::systemComposition::SpriteVisual> capsuleBackdrop_;
  std::shared_ptr<platform::winui::systemComposition::SpriteVisual> wideShadow_;
  std::shared_ptr<platform::winui::systemComposition::SpriteVisual> tightShadow_;
  std::shared_ptr<platform::winui::ShapeVisual> maskShape_;
  std::shared_ptr<platform::winui::CompositionRoundedRectangleGeometry> maskGeometry_;
  std::shared_ptr<platform::winui::CompositionVisualSurface> maskSurface_;
  // The page's last picture cut to what shows anything, and where that lies in the page.
  platform::winui::DecodedImage pageShown_;
  platform::winui::PixelRect pageShownAt_;
  bool hasPage_ = false;
};

}  // namespace murmurquill
