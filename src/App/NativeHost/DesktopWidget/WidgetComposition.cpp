#include "App/NativeHost/DesktopWidget/WidgetComposition.h"

#include "Views/Shared/Controls/WinUI/Menus.h"
#include "platform/winui/CompositionDesktopTreeDrawing.h"

namespace murmurquill {

namespace {

namespace winui = platform::winui;
namespace sc = platform::winui::systemComposition;

constexpr std::uint32_t maskFill = 0xFFFFFFFFu;

std::shared_ptr<winui::DropShadow> makeShadow(const sc::Compositor& compositor, const WidgetDropShadow& shape,
                                              std::shared_ptr<winui::CompositionBrush> mask) {
  auto shadow = sc::createDropShadow(compositor);
  shadow->blurRadius = shape.blurRadius;
  shadow->offset = {shape.offsetX, shape.offsetY, shape.offsetZ};
  shadow->color = static_cast<std::uint32_t>(shape.alpha) << 24;  // black
  shadow->maskBrush = std::move(mask);
  return shadow;
}

}  // namespace

WidgetComposition::WidgetComposition(std::uint64_t window, float scale) {
  if (!sc::hasDispatcherQueueForCurrentThread()) {
    queueController_ =
        sc::createDispatcherQueueController({sizeof(sc::DispatcherQueueOptions), sc::DispatcherQueueThreadType::current,
                                             sc::DispatcherQueueThreadApartmentType::none});
  }
  compositor_ = std::make_shared<sc::Compositor>();
  target_ = sc::createDesktopWindowTarget(*compositor_, window, true);

  root_ = sc::createContainerVisual(*compositor_);
  root_->relativeSizeAdjustment = {1, 1};
  target_->root = root_;

  wideShadow_ = sc::createSpriteVisual(*compositor_);
  tightShadow_ = sc::createSpriteVisual(*compositor_);

  capsuleContainer_ = sc::createContainerVisual(*compositor_);
  capsuleContainer_->relativeSizeAdjustment = {1, 1};
  capsuleContainer_->borderMode = sc::CompositionBorderMode::soft;
  webContent_ = sc::createContainerVisual(*compositor_);
  webContent_->relativeSizeAdjustment = {1, 1};
  webContent_->borderMode = sc::CompositionBorderMode::soft;

  capsuleGeometry_ = compositor_->createRoundedRectangleGeometry();
  capsuleClip_ = compositor_->createGeometricClip(capsuleGeometry_);
  capsuleContainer_->clip = capsuleClip_;

  // The shadows take the capsule's shape from a white rounded rectangle drawn into a surface.
  maskShape_ = compositor_->createShapeVisual();
  maskGeometry_ = compositor_->createRoundedRectangleGeometry();
  auto shape = compositor_->createSpriteShape(maskGeometry_);
  shape->fillBrush = compositor_->createColorBrush(maskFill);
  maskShape_->shapes.push_back(shape);
  maskSurface_ = compositor_->createVisualSurface();
  maskSurface_->sourceVisual = maskShape_;
  auto maskBrush = sc::createSurfaceBrush(*compositor_, maskSurface_);
  maskBrush->stretch = sc::CompositionStretch::none;

  wideShadow_->shadow = makeShadow(*compositor_, widgetWideShadow, maskBrush);
  tightShadow_->shadow = makeShadow(*compositor_, widgetTightShadow, maskBrush);

  capsuleBackdrop_ = sc::createSpriteVisual(*compositor_);
  capsuleBackdrop_->relativeSizeAdjustment = {1, 1};
  capsuleBackdrop_->brush = compositor_->createHostBackdropBrush();
  capsuleContainer_->children().insertAtTop(capsuleBackdrop_);

  root_->children().insertAtTop(wideShadow_);
  root_->children().insertAtTop(tightShadow_);
  root_->children().insertAtTop(capsuleContainer_);

  menuLayer_ = sc::createContainerVisual(*compositor_);
  buildMenuBrush(scale);

  root_->children().insertAtTop(menuLayer_);
  root_->children().insertAtTop(webContent_);
  updateCapsule(false, {}, scale);
}

WidgetComposition::~WidgetComposition() {
  // The target lets go of the tree before its objects go.
  if (target_) target_->root.reset();
}

void WidgetComposition::buildMenuBrush(float scale) {
  auto parameter = compositor_->createEffectSourceParameter(std::u16string(u"backdrop"));
  auto blur = menuMaterial::makeBackdropBlur(parameter, scale);
  auto factory = compositor_->createEffectFactory(blur);
  auto brush = factory->createBrush();
  brush->setSourceParameter(u"backdrop", compositor_->createHostBackdropBrush());
  menuBrush_ = std::move(brush);
  menuBrushScale_ = scale;
}

void WidgetComposition::updateCapsule(bool shown, const CapsuleBounds& capsule, double scale) {
  const CapsuleVisual visual = layoutCapsuleVisual(shown, capsule, scale);
  capsuleContainer_->isVisible = visual.visible;
  wideShadow_->isVisible = visual.visible;
  tightShadow_->isVisible = visual.visible;
  if (!visual.visible) return;
  const winui::Vector2 size{visual.width, visual.height};
  const winui::Vector2 corner{visual.cornerRadius, visual.cornerRadius};
  capsuleGeometry_->offset = {visual.x, visual.y};
  capsuleGeometry_->size = size;
  capsuleGeometry_->cornerRadius = corner;
  for (const auto& sprite : {wideShadow_, tightShadow_}) {
    sprite->offset = {visual.x, visual.y, 0};
    sprite->size = size;
  }
  maskShape_->size = size;
  maskGeometry_->size = size;
  maskGeometry_->cornerRadius = corner;
  maskSurface_->sourceSize = size;
}

void WidgetComposition::setMenuBackdrops(const std::vector<MenuBackdrop>& panels, double scale) {
  const std::vector<MenuPanelVisual> visuals = layoutMenuPanels(panels, scale);
  while (menuSprites_.size() > visuals.size()) {
    menuLayer_->children().remove(menuSprites_.back());
    menuSprites_.pop_back();
  }
  const auto s = static_cast<float>(scale);
  for (std::size_t i = 0; i < visuals.size(); ++i) {
    if (i == menuSprites_.size()) {
      menuSprites_.push_back(sc::createSpriteVisual(*compositor_));
      menuLayer_->children().insertAtTop(menuSprites_.back());
    }
    const auto& sprite = menuSprites_[i];
    const MenuPanelVisual& panel = visuals[i];
    sprite->offset = {panel.x, panel.y, 0};
    sprite->size = {panel.width, panel.height};
    auto outline = compositor_->createRoundedRectangleGeometry();
    outline->size = sprite->size;
    outline->cornerRadius = {panel.cornerRadius, panel.cornerRadius};
    sprite->clip = compositor_->createGeometricClip(outline);
    if (!menuBrush_ || menuBrushScale_ != s) buildMenuBrush(s);
    sprite->brush = menuBrush_;
  }
}

void WidgetComposition::clearMenuBackdrops() {
  menuLayer_->children().removeAll();
  menuSprites_.clear();
}

winui::DecodedImage WidgetComposition::drawWindow(const winui::DecodedImage& page, int width, int height,
                                                  std::uint32_t behind, bool overBehind) const {
  sc::DesktopTreeDrawing drawing;
  drawing.behind = behind;
  drawing.overBehind = overBehind;
  drawing.content = [&](const sc::ContainerVisual& visual) -> const winui::DecodedImage* {
    return &visual == webContent_.get() ? &page : nullptr;
  };
  return sc::drawDesktopWindowTarget(*target_, width, height, drawing);
}

void WidgetComposition::setPageFrame(const winui::DecodedImage& page) {
  pageShownAt_ = winui::visiblePixelBounds(page);
  pageShown_ = winui::cropImage(page, pageShownAt_);
  hasPage_ = true;
}

void WidgetComposition::clearPageFrame() {
  pageShown_ = {};
  pageShownAt_ = {};
  hasPage_ = false;
}

WidgetComposition::WindowPart WidgetComposition::drawWindowPart(int width, int height) const {
  sc::DesktopTreeDrawing drawing;
  drawing.content = [this](const sc::ContainerVisual& visual) -> const winui::DecodedImage* {
    return &visual == webContent_.get() && !pageShownAt_.empty() ? &pageShown_ : nullptr;
  };
  drawing.contentX = pageShownAt_.x;
  drawing.contentY = pageShownAt_.y;
  WindowPart out;
  const winui::PixelRect extent = sc::desktopWindowTargetExtent(*target_, width, height, drawing);
  if (extent.empty()) return out;
  winui::DecodedImage drawn = sc::drawDesktopWindowTargetPart(*target_, width, height, extent, drawing);
  // The extent may hold more than is drawn (a shadow's padding): only what shows is handed on.
  const winui::PixelRect shown = winui::visiblePixelBounds(drawn);
  if (shown.empty()) return out;
  out.part = {extent.x + shown.x, extent.y + shown.y, shown.width, shown.height};
  out.pixels = shown == winui::PixelRect{0, 0, drawn.width, drawn.height} ? std::move(drawn)
                                                                          : winui::cropImage(drawn, shown);
  return out;
}

}  // namespace murmurquill
