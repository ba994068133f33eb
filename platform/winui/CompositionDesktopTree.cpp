/*
 * Links the visuals of a native window's tree and tracks which windows have a target. A
 * VisualCollection owns its children through shared pointers while each child holds its parent
 * weakly, so parent links keep nothing alive. Both insert methods go through `adopt`, which
 * refuses a visual before the list changes. `createDesktopWindowTarget` enters the target in a
 * per-thread map of weak pointers, which the lookup reads and the target's destructor tidies.
 */
#include "platform/winui/CompositionDesktopTree.h"

#include <algorithm>
#include <map>

#include "platform/winui/HresultError.h"

namespace murmurquill::platform::winui::systemComposition {

namespace {

// The live targets of this thread's windows.
thread_local std::map<std::uint64_t, std::weak_ptr<DesktopWindowTarget>> windowTargets;

}  // namespace

// The static is built on the first call and asks for its base type's there, so the chain needs no
// initialisation order between source files.
const TypeInfo& DesktopVisual::staticType() noexcept {
  static const TypeInfo t(u"Visual", &CompositionObject::staticType(), nullptr, {});
  return t;
}
const TypeInfo& ContainerVisual::staticType() noexcept {
  static const TypeInfo t(u"ContainerVisual", &DesktopVisual::staticType(), nullptr, {});
  return t;
}
const TypeInfo& SpriteVisual::staticType() noexcept {
  static const TypeInfo t(u"SpriteVisual", &ContainerVisual::staticType(), nullptr, {});
  return t;
}
const TypeInfo& StretchedSurfaceBrush::staticType() noexcept {
  static const TypeInfo t(u"CompositionSurfaceBrush", &CompositionSurfaceBrush::staticType(), nullptr, {});
  return t;
}
const TypeInfo& DesktopWindowTarget::staticType() noexcept {
  static const TypeInfo t(u"DesktopWindowTarget", &CompositionObject::staticType(), nullptr, {});
  return t;
}

// Checks the visual and sets its parent link, leaving the list to the caller. The owner must
// already be held by a shared_ptr, or `shared_from_this` throws.
void VisualCollection::adopt(const std::shared_ptr<DesktopVisual>& visual) {
  if (!visual) throw hresult_error(hr::invalidArg, u"No visual");
  // A destroyed parent counts as none, because the weak pointer to it has expired.
  if (!visual->parent_.expired() || visual.get() == &owner_) {
    throw hresult_error(hr::invalidArg, u"The visual already has a parent");
  }
  visual->parent_ = std::static_pointer_cast<ContainerVisual>(owner_.shared_from_this());
}

void VisualCollection::insertAtTop(std::shared_ptr<DesktopVisual> visual) {
  adopt(visual);
  items_.push_back(std::move(visual));
}

// With [a, b] in the list, inserting c gives [c, a, b], so c is drawn first.
void VisualCollection::insertAtBottom(std::shared_ptr<DesktopVisual> visual) {
  adopt(visual);
  items_.insert(items_.begin(), std::move(visual));
}

void VisualCollection::remove(const std::shared_ptr<DesktopVisual>& visual) {
  const auto it = std::find(items_.begin(), items_.end(), visual);
  if (it == items_.end()) return;
  (*it)->parent_.reset();
  // Comes after the parent link is cleared, as it may drop the last reference to the visual.
  items_.erase(it);
}

void VisualCollection::removeAll() {
  for (const auto& item : items_) item->parent_.reset();
  items_.clear();
}

ContainerVisual::~ContainerVisual() {
  // Children that outlive their container are free to join another.
  children_.removeAll();
}

DesktopWindowTarget::DesktopWindowTarget(std::uint64_t window, bool isTopmost)
    : CompositionObject(CompositorOrigin::system), window_(window), topmost_(isTopmost) {}

DesktopWindowTarget::~DesktopWindowTarget() {
  // The last shared pointer is gone by now, so this target's own entry has expired. A live entry
  // belongs to another target object for the same window and stays.
  const auto it = windowTargets.find(window_);
  if (it != windowTargets.end() && it->second.expired()) windowTargets.erase(it);
}

std::shared_ptr<DesktopWindowTarget> desktopWindowTargetOf(std::uint64_t window) {
  const auto it = windowTargets.find(window);
  return it == windowTargets.end() ? nullptr : it->second.lock();
}

std::shared_ptr<ContainerVisual> createContainerVisual(const Compositor&) {
  return std::make_shared<ContainerVisual>();
}

std::shared_ptr<SpriteVisual> createSpriteVisual(const Compositor&) { return std::make_shared<SpriteVisual>(); }

std::shared_ptr<DropShadow> createDropShadow(const Compositor&) { return std::make_shared<DropShadow>(); }

std::shared_ptr<StretchedSurfaceBrush> createSurfaceBrush(const Compositor&,
                                                          std::shared_ptr<CompositionVisualSurface> surface) {
  auto brush = std::make_shared<StretchedSurfaceBrush>();
  brush->surface = std::move(surface);
  return brush;
}

std::shared_ptr<DesktopWindowTarget> createDesktopWindowTarget(const Compositor&, std::uint64_t window,
                                                               bool isTopmost) {
  if (window == 0) throw hresult_error(hr::invalidArg, u"No window");
  if (desktopWindowTargetOf(window)) throw hresult_error(windowAlreadyComposed, u"The window already has a target");
  auto target = std::make_shared<DesktopWindowTarget>(window, isTopmost);
  // Stored weakly, so the map does not keep the target alive. An expired entry for the window is
  // overwritten here.
  windowTargets[window] = target;
  return target;
}

}  // namespace murmurquill::platform::winui::systemComposition
