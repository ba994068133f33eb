#pragma once
// The system compositor's visual tree for a native window (no XAML): a desktop window target
// whose root is a container visual, container and sprite visuals with offsets, sizes relative
// to their parent, visibility, border modes and geometric clips, and sprites painted by brushes
// (colour, surface, host backdrop, effect) or carrying drop shadows.
//
// 1. Nothing here draws: the tree records what it was given so that tests can read it back
//    (`desktopWindowTargetOf` finds a window's target).
// 2. A window has at most one live target: a second one for it fails with the platform's
//    "window already composed" error until the first is released.
// 3. A visual has at most one parent: inserting a visual that has one is E_INVALIDARG; removing
//    a visual that is not a child changes nothing.
// 4. UI thread only (the thread of the system compositor's dispatcher queue).

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/core/Errors.h"
#include "platform/winui/Composition.h"
#include "platform/winui/CompositionShapes.h"
#include "platform/winui/SystemBackdrop.h"

namespace murmurquill::platform::winui::systemComposition {

// DCOMPOSITION_ERROR_WINDOW_ALREADY_COMPOSED
inline constexpr hresult windowAlreadyComposed = static_cast<hresult>(0x88980800u);

enum class CompositionBorderMode : std::int32_t { inherit = 0, soft = 1, hard = 2 };

class ContainerVisual;

class DesktopVisual : public CompositionObject {
 public:
  MQ_WINUI_TYPE()
  DesktopVisual() : CompositionObject(CompositorOrigin::system) {}

  Vector3 offset;
  Vector2 size;
  // The share of the parent's size added to `size` ((1, 1): the parent's whole size).
  Vector2 relativeSizeAdjustment;
  bool isVisible = true;
  CompositionBorderMode borderMode = CompositionBorderMode::inherit;
  std::shared_ptr<CompositionGeometricClip> clip;
  // Null for a root or a visual not in a tree.
  std::shared_ptr<ContainerVisual> parent() const { return parent_.lock(); }

 private:
  friend class VisualCollection;
  std::weak_ptr<ContainerVisual> parent_;
};

// A container's children, bottom first: each later child draws above the earlier ones.
class VisualCollection {
 public:
  explicit VisualCollection(ContainerVisual& owner) : owner_(owner) {}
  void insertAtTop(std::shared_ptr<DesktopVisual> visual);
  void insertAtBottom(std::shared_ptr<DesktopVisual> visual);
  void remove(const std::shared_ptr<DesktopVisual>& visual);
  void removeAll();
  std::size_t count() const noexcept { return items_.size(); }
  const std::vector<std::shared_ptr<DesktopVisual>>& items() const noexcept { return items_; }

 private:
  void adopt(const std::shared_ptr<DesktopVisual>& visual);
  ContainerVisual& owner_;
  std::vector<std::shared_ptr<DesktopVisual>> items_;
};

class ContainerVisual : public DesktopVisual {
 public:
  MQ_WINUI_TYPE()
  ContainerVisual() : children_(*this) {}
  ~ContainerVisual() override;
  VisualCollection& children() noexcept { return children_; }
  const VisualCollection& children() const noexcept { return children_; }

 private:
  VisualCollection children_;
};

class SpriteVisual : public ContainerVisual {
 public:
  MQ_WINUI_TYPE()
  std::shared_ptr<CompositionBrush> brush;
  std::shared_ptr<DropShadow> shadow;
};

// The composition of a native window (ICompositorDesktopInterop::CreateDesktopWindowTarget):
// its root is drawn over (topmost) or under the window's own content.
class DesktopWindowTarget : public CompositionObject {
 public:
  MQ_WINUI_TYPE()
  DesktopWindowTarget(std::uint64_t window, bool isTopmost);
  ~DesktopWindowTarget() override;
  std::uint64_t window() const noexcept { return window_; }
  bool isTopmost() const noexcept { return topmost_; }
  std::shared_ptr<DesktopVisual> root;

 private:
  std::uint64_t window_;
  bool topmost_;
};

// The live target of `window` made on this thread, or null.
std::shared_ptr<DesktopWindowTarget> desktopWindowTargetOf(std::uint64_t window);

// How a surface brush fits its surface into what it paints.
enum class CompositionStretch : std::int32_t { none = 0, fill = 1, uniform = 2, uniformToFill = 3 };

// A surface brush that says how it stretches (fill unless told).
class StretchedSurfaceBrush : public CompositionSurfaceBrush {
 public:
  MQ_WINUI_TYPE()
  StretchedSurfaceBrush() : CompositionSurfaceBrush(CompositorOrigin::system) {}
  CompositionStretch stretch = CompositionStretch::fill;
};

// What the system compositor makes for a native window's tree.
std::shared_ptr<ContainerVisual> createContainerVisual(const Compositor& compositor);
std::shared_ptr<SpriteVisual> createSpriteVisual(const Compositor& compositor);
std::shared_ptr<DropShadow> createDropShadow(const Compositor& compositor);
std::shared_ptr<StretchedSurfaceBrush> createSurfaceBrush(const Compositor& compositor,
                                                          std::shared_ptr<CompositionVisualSurface> surface);
// ICompositorDesktopInterop::CreateDesktopWindowTarget; throws `windowAlreadyComposed` while the
// window has a live target, E_INVALIDARG for no window.
std::shared_ptr<DesktopWindowTarget> createDesktopWindowTarget(const Compositor& compositor, std::uint64_t window,
                                                               bool isTopmost);

}  // namespace murmurquill::platform::winui::systemComposition
