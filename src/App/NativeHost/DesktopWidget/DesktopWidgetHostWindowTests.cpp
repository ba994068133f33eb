// The widget's window under the page: the mouse and the cursor, the composition beneath the page,
// the frames a display is handed, and the menu's blurred panels.

#include "App/NativeHost/DesktopWidget/DesktopWidgetHostTestSupport.h"

namespace murmurquill::widgethosttest {
namespace {

// Mouse messages reach the page through the controller as the window got them: kind, keys, the
// wheel's delta (its point converted from the screen) and the client point; leaving sends the
// leave with no point.
TEST_F(DesktopWidgetHostTest, MouseMessagesReachThePageThroughTheController) {
  desktop.setCursor({1500, 900});  // away from the capsule: no hover of its own reaches the page
  startHost();
  openAndActivate();
  roundTrip("widget.resize", hostCapsuleReport());
  const winmsg::Rect rect = *winmsg::getWindowRect(host->window());
  const winmsg::WindowHandle window = host->window();
  winmsg::sendMessage(window, winmsg::wmMouseMove, webview::mouseKeys::shift, hostClientPoint(500, 470));
  winmsg::sendMessage(window, 0x0201, webview::mouseKeys::leftButton, hostClientPoint(500, 470));
  winmsg::sendMessage(window, winmsg::wmLButtonUp, 0, hostClientPoint(500, 470));
  winmsg::sendMessage(window, 0x020A, (std::uint64_t{0xFF88} << 16) | webview::mouseKeys::control,
                      hostClientPoint(rect.left + 510, rect.top + 480));
  winmsg::sendMessage(window, 0x02A3, 0, 0);
  queue.runUntilIdle();
  const std::vector<webview::MouseInput> expected = {
      {webview::MouseEventKind::move, webview::mouseKeys::shift, 0, 500, 470},
      {webview::MouseEventKind::leftButtonDown, webview::mouseKeys::leftButton, 0, 500, 470},
      {webview::MouseEventKind::leftButtonUp, 0, 0, 500, 470},
      {webview::MouseEventKind::wheel, webview::mouseKeys::control, -120, 510, 480},
      {webview::MouseEventKind::leave, 0, 0, 0, 0},
  };
  EXPECT_EQ(page().mouseInputs(), expected);
}

// The page's pointer shape is the window's only over the capsule: there WM_SETCURSOR answers
// TRUE with it, elsewhere the window's default handling does; a change of the page's shape is
// applied at once while the cursor is over the capsule, and not after close.
TEST_F(DesktopWidgetHostTest, ThePagesCursorIsTheWindowsOverTheCapsuleOnly) {
  winmsg::setCursor(winmsg::loadSystemCursor(winmsg::SystemCursor::arrow));
  startHost();
  openAndActivate();
  roundTrip("widget.resize", hostCapsuleReport());
  const winmsg::Rect rect = *winmsg::getWindowRect(host->window());
  const winmsg::WindowHandle window = host->window();
  const auto setCursorMessage = [&] { return winmsg::sendMessage(window, 0x0020, window, 1 | (0x0200 << 16)); };

  desktop.setCursor({rect.left + 526, rect.top + 478});  // the capsule's middle
  page().context()->setCursor(webview::WebViewCursor::Hand);
  queue.runUntilIdle();
  EXPECT_EQ(winmsg::systemCursorOf(winmsg::currentCursor()), winmsg::SystemCursor::hand);
  winmsg::setCursor(winmsg::loadSystemCursor(winmsg::SystemCursor::arrow));
  EXPECT_EQ(setCursorMessage(), 1);
  EXPECT_EQ(winmsg::systemCursorOf(winmsg::currentCursor()), winmsg::SystemCursor::hand);
  // Not on the client area (the hit-test code in the low word): the page's shape is not asked.
  winmsg::setCursor(winmsg::loadSystemCursor(winmsg::SystemCursor::arrow));
  EXPECT_NE(winmsg::sendMessage(window, 0x0020, window, 2), 1);
  EXPECT_EQ(winmsg::systemCursorOf(winmsg::currentCursor()), winmsg::SystemCursor::arrow);

  desktop.setCursor({rect.left + 427, rect.top + 455});  // the capsule's rounded corner
  EXPECT_NE(setCursorMessage(), 1);
  page().context()->setCursor(webview::WebViewCursor::IBeam);
  queue.runUntilIdle();
  EXPECT_EQ(winmsg::systemCursorOf(winmsg::currentCursor()), winmsg::SystemCursor::arrow);

  desktop.setCursor({rect.left + 526, rect.top + 478});
  auto context = page().context();
  host->close();
  context->setCursor(webview::WebViewCursor::Wait);
  queue.runUntilIdle();
  EXPECT_EQ(winmsg::systemCursorOf(winmsg::currentCursor()), winmsg::SystemCursor::arrow);
}

// The window's composition from bottom to top: the wide and the tight shadow, the capsule's
// clipped backdrop, the menu layer and the page's layer, which the browser draws into; at 150 %
// the capsule's outline, shadows and mask are in pixels.
TEST_F(DesktopWidgetHostTest, TheWindowIsComposedBeneathThePageInTheCapsulesShape) {
  namespace sc = platform::winui::systemComposition;
  desktop.setNewWindowDpi(144);
  startHost();
  const WidgetComposition* composition = host->composition();
  ASSERT_NE(composition, nullptr);
  const winmsg::WindowHandle window = host->window();
  EXPECT_EQ(winmsg::dwmWindowAttribute(window, winmsg::dwmwaUseHostBackdropBrush), true);
  auto target = sc::desktopWindowTargetOf(window);
  ASSERT_EQ(target, composition->windowTarget());
  EXPECT_TRUE(target->isTopmost());
  EXPECT_EQ(target->root, composition->root());
  EXPECT_EQ(composition->root()->relativeSizeAdjustment, (platform::winui::Vector2{1, 1}));
  const std::vector<std::shared_ptr<sc::DesktopVisual>> layers = {composition->wideShadow(), composition->tightShadow(),
                                                                  composition->capsuleContainer(),
                                                                  composition->menuLayer(), composition->webContent()};
  EXPECT_EQ(composition->root()->children().items(), layers);
  EXPECT_EQ(runtime.compositionControllers().at(0)->rootVisualTarget(), composition->webContent());
  EXPECT_EQ(composition->webContent()->borderMode, sc::CompositionBorderMode::soft);
  EXPECT_EQ(composition->webContent()->relativeSizeAdjustment, (platform::winui::Vector2{1, 1}));

  const auto& container = composition->capsuleContainer();
  EXPECT_EQ(container->borderMode, sc::CompositionBorderMode::soft);
  ASSERT_TRUE(container->clip);
  EXPECT_EQ(container->clip->geometry, composition->capsuleGeometry());
  ASSERT_EQ(container->children().count(), 1u);
  EXPECT_EQ(container->children().items()[0], composition->capsuleBackdrop());
  const auto backdrop =
      std::dynamic_pointer_cast<platform::winui::CompositionBackdropBrush>(composition->capsuleBackdrop()->brush);
  ASSERT_TRUE(backdrop);
  EXPECT_TRUE(backdrop->host);
  EXPECT_EQ(composition->capsuleBackdrop()->relativeSizeAdjustment, (platform::winui::Vector2{1, 1}));

  struct ShadowCase {
    std::shared_ptr<sc::SpriteVisual> sprite;
    float blur;
    platform::winui::Vector3 offset;
    std::uint32_t color;
  };
  const ShadowCase shadows[] = {{composition->wideShadow(), 24, {0, 6, 0}, 0x1A000000u},
                                {composition->tightShadow(), 3, {0, 1, 0}, 0x10000000u}};
  for (const auto& [sprite, blur, offset, color] : shadows) {
    ASSERT_TRUE(sprite->shadow);
    EXPECT_EQ(sprite->shadow->blurRadius, blur);
    EXPECT_EQ(sprite->shadow->offset, offset);
    EXPECT_EQ(sprite->shadow->color, color);
    const auto mask = std::dynamic_pointer_cast<sc::StretchedSurfaceBrush>(sprite->shadow->maskBrush);
    ASSERT_TRUE(mask);
    EXPECT_EQ(mask->stretch, sc::CompositionStretch::none);
    EXPECT_EQ(mask->surface, composition->maskSurface());
    EXPECT_FALSE(sprite->isVisible) << "no capsule yet";
  }
  const auto& maskShapes = composition->maskSurface()->sourceVisual->shapes;
  ASSERT_EQ(maskShapes.size(), 1u);
  EXPECT_EQ(maskShapes[0]->geometry, composition->maskGeometry());
  EXPECT_EQ(std::dynamic_pointer_cast<platform::winui::CompositionColorBrush>(maskShapes[0]->fillBrush)->color,
            0xFFFFFFFFu);
  EXPECT_FALSE(container->isVisible);

  openAndActivate();
  roundTrip("widget.resize", hostCapsuleReport());
  EXPECT_TRUE(container->isVisible);
  const auto& geometry = *composition->capsuleGeometry();
  EXPECT_EQ(geometry.offset, (platform::winui::Vector2{639, 681}));
  EXPECT_EQ(geometry.size, (platform::winui::Vector2{300, 72}));
  EXPECT_EQ(geometry.cornerRadius, (platform::winui::Vector2{36, 36}));
  for (const auto& shadow : shadows) {
    EXPECT_TRUE(shadow.sprite->isVisible);
    EXPECT_EQ(shadow.sprite->offset, (platform::winui::Vector3{639, 681, 0}));
    EXPECT_EQ(shadow.sprite->size, (platform::winui::Vector2{300, 72}));
  }
  EXPECT_EQ(composition->maskGeometry()->size, (platform::winui::Vector2{300, 72}));
  EXPECT_EQ(composition->maskGeometry()->cornerRadius, (platform::winui::Vector2{36, 36}));
  EXPECT_EQ(composition->maskSurface()->sourceSize, (platform::winui::Vector2{300, 72}));
  EXPECT_EQ(composition->maskSurface()->sourceVisual->size, (platform::winui::Vector2{300, 72}));

  // Back at 96 DPI the outline is in DIPs again as soon as the window takes the new DPI.
  desktop.setDpi(window, 96);
  const winmsg::Rect now = *winmsg::getWindowRect(window);
  const winmsg::Rect suggested{now.left, now.top, now.left + 1052, now.top + 512};
  winmsg::sendMessage(window, 0x02E0, (96u << 16) | 96u,
                      static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(&suggested)));
  EXPECT_EQ(geometry.offset, (platform::winui::Vector2{426, 454}));
  EXPECT_EQ(geometry.size, (platform::winui::Vector2{200, 48}));
  EXPECT_EQ(geometry.cornerRadius, (platform::winui::Vector2{24, 24}));

  // A capsule taken away hides its backdrop and shadows; the menu layer and the page stay.
  roundTrip("widget.pointerRegion", {{"region", {{"enabled", false}}}});
  EXPECT_FALSE(container->isVisible);
  EXPECT_FALSE(composition->wideShadow()->isVisible);
  EXPECT_FALSE(composition->tightShadow()->isVisible);
  EXPECT_TRUE(composition->menuLayer()->isVisible);
  EXPECT_TRUE(composition->webContent()->isVisible);

  // Closing takes the tree down with the window.
  target.reset();
  host->close();
  EXPECT_EQ(host->composition(), nullptr);
  EXPECT_EQ(sc::desktopWindowTargetOf(window), nullptr);
}

// On a real display each page picture, and each change of the capsule or the menu regions, hands
// the display the window composed over it: the page's pixels on top, the capsule's shadow
// beneath its place, transparent where nothing is drawn. Before the page's first picture there is
// nothing to show.
TEST_F(DesktopWidgetHostTest, OnADisplayThePagesPicturesAreComposedIntoTheWindowsFrames) {
  auto display = std::make_shared<HostFrameRecorder>();
  winmsg::setNativeWindowHost(display);
  struct Restore {
    ~Restore() { winmsg::setNativeWindowHost(nullptr); }
  } restore;
  startHost();
  openAndActivate();
  roundTrip("widget.resize", hostCapsuleReport());
  EXPECT_EQ(display->count, 0);
  const winmsg::Rect rect = *winmsg::getWindowRect(host->window());
  auto picture = std::make_shared<platform::winui::DecodedImage>();
  picture->width = rect.width();
  picture->height = rect.height();
  picture->pixels.assign(static_cast<std::size_t>(picture->width) * picture->height, 0u);
  // The capsule (200 × 48 at 426, 454) drawn by the page as one opaque green block.
  for (int y = 454; y < 502; ++y) {
    for (int x = 426; x < 626; ++x) picture->pixels[static_cast<std::size_t>(y) * picture->width + x] = 0xFF00FF00u;
  }
  page().context()->presentFrame(picture);
  queue.runUntilIdle();
  ASSERT_EQ(display->frames.count(host->window()), 1u);
  const auto& frame = display->frames.at(host->window());
  EXPECT_EQ(frame.width, rect.width());
  EXPECT_EQ(frame.height, rect.height());
  EXPECT_EQ(frame.at(526, 478), 0xFF00FF00u);
  EXPECT_EQ(frame.at(5, 5), 0u);
  EXPECT_GT(frame.at(526, 505) >> 24, 0u) << "the capsule's shadow below it";
  EXPECT_EQ(frame.at(526, 505) & 0x00FFFFFFu, 0u) << "a shadow is black";

  const int before = display->count;
  roundTrip("widget.pointerRegion", {{"region", {{"enabled", false}}}});
  EXPECT_GT(display->count, before);
  EXPECT_EQ(display->frames.at(host->window()).at(526, 505), 0u) << "no capsule, no shadow";
}

float hostBlurAmountOf(const platform::winui::CompositionEffectBrush& brush) {
  // The effect's first property is its blur amount (the kit's backdrop blur).
  return brush.factory()->description().properties.at(0)->getSingle();
}

// The menu's panels: one blurred, clipped sprite per region in order, inset by 1 DIP with corner
// radius 7; three regions followed by one keep the first sprite and drop two; the blur over the
// host backdrop is rebuilt at 60 × the new scale only after a DPI change.
TEST_F(DesktopWidgetHostTest, MenuRegionsGetBlurredPanelsThatFollowTheRegionsAndTheScale) {
  namespace sc = platform::winui::systemComposition;
  startHost();
  openAndActivate();
  roundTrip("widget.resize", hostCapsuleReport());
  const WidgetComposition& composition = *host->composition();
  const auto region = [](double x, double y, double w, double h) {
    return json{{"x", x}, {"y", y}, {"width", w}, {"height", h}};
  };
  ASSERT_EQ(roundTrip("widget.contextMenu", {{"pointer", false}, {"toneOnly", true}}).at("ok"), true);
  ASSERT_EQ(roundTrip("widget.menuRegions",
                      {{"regions",
                        json::array({region(400, 200, 200, 250), region(610, 200, 100, 50), region(10, 10, 20, 20)})}})
                .at("ok"),
            true);
  const auto& panels = composition.menuLayer()->children().items();
  ASSERT_EQ(panels.size(), 3u);
  const auto first = std::static_pointer_cast<sc::SpriteVisual>(panels[0]);
  EXPECT_EQ(first->offset, (platform::winui::Vector3{401, 201, 0}));
  EXPECT_EQ(first->size, (platform::winui::Vector2{198, 248}));
  ASSERT_TRUE(first->clip);
  const auto outline =
      std::dynamic_pointer_cast<platform::winui::CompositionRoundedRectangleGeometry>(first->clip->geometry);
  ASSERT_TRUE(outline);
  EXPECT_EQ(outline->size, (platform::winui::Vector2{198, 248}));
  EXPECT_EQ(outline->cornerRadius, (platform::winui::Vector2{7, 7}));
  const auto brush = composition.menuBrush();
  for (const auto& panel : panels) EXPECT_EQ(std::static_pointer_cast<sc::SpriteVisual>(panel)->brush, brush);
  EXPECT_EQ(brush->factory()->description().name, u"MenuBlur");
  EXPECT_FLOAT_EQ(hostBlurAmountOf(*brush), 60);
  const auto source =
      std::dynamic_pointer_cast<platform::winui::CompositionBackdropBrush>(brush->getSourceParameter(u"backdrop"));
  ASSERT_TRUE(source);
  EXPECT_TRUE(source->host);

  roundTrip("widget.menuRegions", {{"regions", json::array({region(20, 30, 100, 40)})}});
  ASSERT_EQ(panels.size(), 1u);
  EXPECT_EQ(panels[0], first) << "the first sprite is kept and moved";
  EXPECT_EQ(first->offset, (platform::winui::Vector3{21, 31, 0}));
  EXPECT_EQ(first->size, (platform::winui::Vector2{98, 38}));
  EXPECT_EQ(composition.menuBrush(), brush) << "same scale, same blur";

  // A refused update leaves the panels as they were.
  const json refused = roundTrip("widget.menuRegions", {{"regions", json::array({{{"x", 1}}})}});
  EXPECT_EQ(refused.at("ok"), false);
  ASSERT_EQ(panels.size(), 1u);

  // At 144 DPI the next regions build a new blur at 60 × 1.5.
  desktop.setDpi(host->window(), 144);
  roundTrip("widget.menuRegions", {{"regions", json::array({region(20, 30, 100, 40), region(200, 30, 50, 40)})}});
  ASSERT_EQ(panels.size(), 2u);
  EXPECT_NE(composition.menuBrush(), brush);
  EXPECT_FLOAT_EQ(composition.menuBrushScale(), 1.5f);
  EXPECT_FLOAT_EQ(hostBlurAmountOf(*composition.menuBrush()), 90);
  EXPECT_EQ(std::static_pointer_cast<sc::SpriteVisual>(panels[1])->offset, (platform::winui::Vector3{301.5, 46.5, 0}));

  // An empty list dismisses the menu and its panels.
  roundTrip("widget.menuRegions", {{"regions", json::array()}});
  EXPECT_EQ(composition.menuLayer()->children().count(), 0u);
}

// Each new controller gets a tree of its own (the window is never composed twice); a reload
// keeps the tree.
TEST_F(DesktopWidgetHostTest, EveryBrowserStartBuildsTheTreeAnew) {
  namespace sc = platform::winui::systemComposition;
  startHost();
  const auto before = sc::desktopWindowTargetOf(host->window());
  ASSERT_TRUE(before);
  page().failProcess(webview::ProcessFailedKind::renderProcessExited);
  queue.runUntilIdle();
  advance(1000ms);
  EXPECT_EQ(sc::desktopWindowTargetOf(host->window()), before) << "a reload keeps the controller and its tree";
  page().failProcess(webview::ProcessFailedKind::browserProcessExited);
  queue.runUntilIdle();
  advance(3000ms);
  ASSERT_EQ(runtime.compositionControllers().size(), 2u);
  const auto after = sc::desktopWindowTargetOf(host->window());
  ASSERT_TRUE(after);
  EXPECT_NE(after, before);
  EXPECT_EQ(runtime.compositionControllers().back()->rootVisualTarget(), host->composition()->webContent());
}

}  // namespace
}  // namespace murmurquill::widgethosttest
