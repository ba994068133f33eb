#include "platform/winui/CompositionDesktopTreeDrawing.h"

#include <gtest/gtest.h>

namespace murmurquill::platform::winui::systemComposition {
namespace {

constexpr std::uint32_t behind = 0xFF10A040u;
constexpr std::uint32_t red = 0xFFFF0000u;

struct Window {
  std::unique_ptr<DispatcherQueueController> controller = createDispatcherQueueController(
      {sizeof(DispatcherQueueOptions), DispatcherQueueThreadType::current, DispatcherQueueThreadApartmentType::none});
  Compositor compositor;
  std::shared_ptr<DesktopWindowTarget> target = createDesktopWindowTarget(compositor, 77, true);
  std::shared_ptr<ContainerVisual> root = createContainerVisual(compositor);
  DecodedImage picture;

  Window() {
    root->relativeSizeAdjustment = {1, 1};
    target->root = root;
  }

  std::shared_ptr<SpriteVisual> sprite(float x, float y, float w, float h, std::shared_ptr<CompositionBrush> brush) {
    auto s = createSpriteVisual(compositor);
    s->offset = {x, y, 0};
    s->size = {w, h};
    s->brush = std::move(brush);
    return s;
  }

  // Premultiplied ARGB of one pixel after drawing.
  std::uint32_t pixel(int x, int y) const { return picture.pixel(x, y); }

  void draw(const DesktopTreeDrawing& drawing) {
    picture = drawDesktopWindowTarget(*target, 100, 60, drawing);
    ASSERT_EQ(picture.width, 100);
    ASSERT_EQ(picture.height, 60);
  }
};

std::shared_ptr<CompositionEffectBrush> effectOver(std::shared_ptr<CompositionBrush> source) {
  EffectDescription description;
  description.name = u"MenuBlur";
  description.sourceNames = {u"backdrop"};
  auto factory = std::make_shared<CompositionEffectFactory>(CompositorOrigin::system, description);
  auto brush = factory->createBrush();
  brush->setSourceParameter(u"backdrop", std::move(source));
  return brush;
}

// The widget's kind of tree: a shadow beneath a capsule clipped to its rounded rectangle that
// shows what is behind the window, blurred panels, a hidden visual and the browser's layer.
TEST(CompositionDesktopTreeDrawing, DrawsShadowsClipsBackdropsAndTheContentLayerInOrder) {
  Window w;
  auto shadowSprite = w.sprite(20, 20, 40, 20, nullptr);
  shadowSprite->shadow = createDropShadow(w.compositor);
  shadowSprite->shadow->blurRadius = 0;
  shadowSprite->shadow->offset = {0, 6, 0};
  w.root->children().insertAtTop(shadowSprite);

  auto capsule = createContainerVisual(w.compositor);
  capsule->relativeSizeAdjustment = {1, 1};
  auto outline = w.compositor.createRoundedRectangleGeometry();
  outline->offset = {20, 20};
  outline->size = {40, 20};
  outline->cornerRadius = {10, 10};
  capsule->clip = w.compositor.createGeometricClip(outline);
  auto backdrop = w.sprite(0, 0, 0, 0, w.compositor.createHostBackdropBrush());
  backdrop->relativeSizeAdjustment = {1, 1};
  capsule->children().insertAtTop(backdrop);
  w.root->children().insertAtTop(capsule);

  w.root->children().insertAtTop(w.sprite(70, 5, 20, 10, effectOver(w.compositor.createHostBackdropBrush())));
  w.root->children().insertAtTop(w.sprite(70, 40, 20, 10, effectOver(w.compositor.createColorBrush(red))));
  auto hidden = w.sprite(0, 0, 10, 10, w.compositor.createColorBrush(red));
  hidden->isVisible = false;
  w.root->children().insertAtTop(hidden);
  auto page = createContainerVisual(w.compositor);
  page->relativeSizeAdjustment = {1, 1};
  w.root->children().insertAtTop(page);

  // The browser's picture: red at (40, 28) to (44, 32), transparent elsewhere.
  DecodedImage browser{100, 60, std::vector<std::uint32_t>(6000, 0)};
  for (int y = 28; y < 32; ++y)
    for (int x = 40; x < 44; ++x) browser.pixels[static_cast<std::size_t>(y) * 100 + x] = red;
  int contentCalls = 0;
  w.draw({behind, false, [&](const ContainerVisual& visual) -> const DecodedImage* {
            if (&visual != page.get()) return nullptr;
            ++contentCalls;
            return &browser;
          }});

  EXPECT_EQ(contentCalls, 1);
  EXPECT_EQ(w.pixel(30, 30), behind) << "inside the capsule: what is behind the window";
  EXPECT_EQ(w.pixel(41, 29), red) << "the page's layer draws above the capsule";
  EXPECT_EQ(w.pixel(21, 21) >> 24, 0u) << "the rounded corner is clipped and the shadow lies lower";
  EXPECT_EQ(w.pixel(40, 44), 0xFF000000u) << "the shadow below the capsule, moved by its offset";
  EXPECT_EQ(w.pixel(80, 10), behind) << "an effect over the host backdrop shows what is behind";
  EXPECT_EQ(w.pixel(80, 45) >> 24, 0u) << "an effect over anything else is not painted";
  EXPECT_EQ(w.pixel(5, 5) >> 24, 0u) << "a hidden visual draws nothing";
}

// An empty clip hides everything in its visual; a blurred shadow spreads past its box.
TEST(CompositionDesktopTreeDrawing, AnEmptyClipHidesItsVisualAndABlurSpreadsTheShadow) {
  Window w;
  auto clipped = w.sprite(0, 0, 100, 60, w.compositor.createColorBrush(red));
  clipped->clip = w.compositor.createGeometricClip(w.compositor.createRoundedRectangleGeometry());
  w.root->children().insertAtTop(clipped);
  auto blurred = w.sprite(40, 20, 20, 20, nullptr);
  blurred->shadow = createDropShadow(w.compositor);
  blurred->shadow->blurRadius = 12;
  w.root->children().insertAtTop(blurred);
  w.draw({behind, false, nullptr});
  EXPECT_EQ(w.pixel(5, 5) >> 24, 0u);
  const std::uint32_t centre = w.pixel(50, 30) >> 24, edge = w.pixel(36, 30) >> 24;
  EXPECT_GT(centre, edge);
  EXPECT_GT(edge, 0u) << "the blur reaches past the box";

  w.draw({behind, true, nullptr});
  EXPECT_EQ(w.pixel(5, 5), behind) << "seen over what is behind the window";
  EXPECT_NE(w.pixel(50, 30), behind) << "the shadow darkens it";
}

}  // namespace
}  // namespace murmurquill::platform::winui::systemComposition
