/*
 * Builds small visual trees, draws them into pictures in memory and checks the resulting pixels,
 * so order, clips, shadows and backdrops are judged by what shows. Window owns a compositor, a
 * target and a root that fills the drawing; a test hangs visuals under the root, calls draw and
 * then reads pixel. The later tests draw a tree once whole and once as its extent alone and demand
 * equal pixels, and check the bounds and crop functions that this comparison leans on.
 */
#include "platform/winui/CompositionDesktopTreeDrawing.h"

#include <gtest/gtest.h>

#include <functional>

namespace murmurquill::platform::winui::systemComposition {
namespace {

// Both colours have alpha 0xFF, so their premultiplied and plain forms are the same word and a
// pixel can be compared with them directly.
constexpr std::uint32_t behind = 0xFF10A040u;
constexpr std::uint32_t red = 0xFFFF0000u;

// Members are initialised in the order they are declared: the dispatcher queue controller comes
// before the compositor, and the target and root are made from that compositor. Keep this order,
// which also destroys the controller last.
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

  // The sprite is returned without a parent, so the caller decides its place in the order by when
  // it inserts it. A null brush is allowed and is used for sprites that show nothing but a shadow.
  std::shared_ptr<SpriteVisual> sprite(float x, float y, float w, float h, std::shared_ptr<CompositionBrush> brush) {
    auto s = createSpriteVisual(compositor);
    s->offset = {x, y, 0};
    s->size = {w, h};
    s->brush = std::move(brush);
    return s;
  }

  // Premultiplied ARGB of one pixel after drawing.
  std::uint32_t pixel(int x, int y) const { return picture.pixel(x, y); }

  // Keeps the picture for later calls of pixel. It has to return void, because ASSERT_EQ leaves
  // the function with a bare return.
  void draw(const DesktopTreeDrawing& drawing) {
    picture = drawDesktopWindowTarget(*target, 100, 60, drawing);
    ASSERT_EQ(picture.width, 100);
    ASSERT_EQ(picture.height, 60);
  }
};

// Makes an effect brush with one named source. The name given to setSourceParameter has to be the
// one listed in sourceNames, as that is how the source is tied to the effect.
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
  // The sprite's box covers x 20 to 60 and y 20 to 40. With no blur and an offset of 6 its shadow
  // covers y 26 to 46, so a strip of 6 rows lies below the capsule drawn over it.
  auto shadowSprite = w.sprite(20, 20, 40, 20, nullptr);
  shadowSprite->shadow = createDropShadow(w.compositor);
  shadowSprite->shadow->blurRadius = 0;
  shadowSprite->shadow->offset = {0, 6, 0};
  w.root->children().insertAtTop(shadowSprite);

  // The capsule itself fills the window and gets its shape from the clip alone. A radius of 10 on
  // a height of 20 makes both ends half circles.
  auto capsule = createContainerVisual(w.compositor);
  capsule->relativeSizeAdjustment = {1, 1};
  auto outline = w.compositor.createRoundedRectangleGeometry();
  outline->offset = {20, 20};
  outline->size = {40, 20};
  outline->cornerRadius = {10, 10};
  capsule->clip = w.compositor.createGeometricClip(outline);
  // The size of zero is made up by the relative adjustment, which stretches the sprite over its
  // parent; the capsule's clip then cuts it.
  auto backdrop = w.sprite(0, 0, 0, 0, w.compositor.createHostBackdropBrush());
  backdrop->relativeSizeAdjustment = {1, 1};
  capsule->children().insertAtTop(backdrop);
  w.root->children().insertAtTop(capsule);

  // The two effect sprites differ in their source alone: the host backdrop here, a plain colour in
  // the next. They cover x 70 to 90, and the pixels at (80, 10) and (80, 45) are their centres.
  w.root->children().insertAtTop(w.sprite(70, 5, 20, 10, effectOver(w.compositor.createHostBackdropBrush())));
  w.root->children().insertAtTop(w.sprite(70, 40, 20, 10, effectOver(w.compositor.createColorBrush(red))));
  auto hidden = w.sprite(0, 0, 10, 10, w.compositor.createColorBrush(red));
  hidden->isVisible = false;
  w.root->children().insertAtTop(hidden);
  // Inserted last, so it lies on top of the others, and it has no brush: whatever it shows must
  // come from the content callback.
  auto page = createContainerVisual(w.compositor);
  page->relativeSizeAdjustment = {1, 1};
  w.root->children().insertAtTop(page);

  // The browser's picture: red at (40, 28) to (44, 32), transparent elsewhere.
  DecodedImage browser{100, 60, std::vector<std::uint32_t>(6000, 0)};
  // The red block lies inside the capsule, so finding red at (41, 29) proves that the page covers
  // it.
  for (int y = 28; y < 32; ++y)
    for (int x = 40; x < 44; ++x) browser.pixels[static_cast<std::size_t>(y) * 100 + x] = red;
  int contentCalls = 0;
  // The callback knows the page by its address and answers null for other visuals, which means no
  // picture. Counting the page's calls shows that one drawing asks for its picture once.
  w.draw({behind, false, [&](const ContainerVisual& visual) -> const DecodedImage* {
            if (&visual != page.get()) return nullptr;
            ++contentCalls;
            return &browser;
          }});

  EXPECT_EQ(contentCalls, 1);
  // The shadow also covers this pixel (y 26 to 46), so the exact colour shows that the capsule
  // hides the shadow beneath it.
  EXPECT_EQ(w.pixel(30, 30), behind) << "inside the capsule: what is behind the window";
  EXPECT_EQ(w.pixel(41, 29), red) << "the page's layer draws above the capsule";
  // The middle of this pixel is about 12 from the corner circle's centre at (30, 30), beyond the
  // radius of 10, and row 21 is above the shadow's first row, 26.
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
  // A new geometry has a size of zero, so the clip made from it leaves no area, although the
  // sprite would fill the window with red.
  clipped->clip = w.compositor.createGeometricClip(w.compositor.createRoundedRectangleGeometry());
  w.root->children().insertAtTop(clipped);
  auto blurred = w.sprite(40, 20, 20, 20, nullptr);
  blurred->shadow = createDropShadow(w.compositor);
  blurred->shadow->blurRadius = 12;
  w.root->children().insertAtTop(blurred);
  w.draw({behind, false, nullptr});
  EXPECT_EQ(w.pixel(5, 5) >> 24, 0u);
  // The shift leaves the alpha. The box starts at x 40, so x 36 is 4 pixels outside it and within
  // reach of a blur of 12.
  const std::uint32_t centre = w.pixel(50, 30) >> 24, edge = w.pixel(36, 30) >> 24;
  EXPECT_GT(centre, edge);
  EXPECT_GT(edge, 0u) << "the blur reaches past the box";

  // The same tree is drawn again with the second field true, which puts the colour behind the
  // window under the whole picture. The pixel at (5, 5), transparent before, now has to be that
  // colour.
  w.draw({behind, true, nullptr});
  EXPECT_EQ(w.pixel(5, 5), behind) << "seen over what is behind the window";
  EXPECT_NE(w.pixel(50, 30), behind) << "the shadow darkens it";
}

// A window of which only a part shows anything is drawn as that part: the extent holds every
// pixel the whole drawing shows, the part drawn there is the whole drawing's pixels there, and a
// content picture cut to what it shows, placed where that lies, draws as the whole picture did.
TEST(CompositionDesktopTreeDrawing, APartOfTheWindowDrawsAsTheWholePictureShowsItThere) {
  constexpr int width = 200, height = 120;
  // A build function that makes a page layer stores it through the reference; in the other cases
  // page stays null and no visual gets a content picture.
  struct Case {
    const char* name;
    std::uint32_t behind;
    std::function<void(Window&, std::shared_ptr<ContainerVisual>& page)> build;
  };
  // The shadow goes in before the body, so the body covers it. The radius of 12 is half the height
  // of 24.
  const auto capsule = [](Window& w, float x, float y, float blur) {
    auto shadow = w.sprite(x, y, 60, 24, nullptr);
    shadow->shadow = createDropShadow(w.compositor);
    shadow->shadow->blurRadius = blur;
    shadow->shadow->offset = {0, 4, 0};
    w.root->children().insertAtTop(shadow);
    auto body = createContainerVisual(w.compositor);
    body->relativeSizeAdjustment = {1, 1};
    auto outline = w.compositor.createRoundedRectangleGeometry();
    outline->offset = {x, y};
    outline->size = {60, 24};
    outline->cornerRadius = {12, 12};
    body->clip = w.compositor.createGeometricClip(outline);
    auto backdrop = w.sprite(0, 0, 0, 0, w.compositor.createHostBackdropBrush());
    backdrop->relativeSizeAdjustment = {1, 1};
    body->children().insertAtTop(backdrop);
    w.root->children().insertAtTop(body);
  };
  // The positions 120.5 and 70.25 put edges between whole pixels, so the part must reproduce the
  // partly covered pixels too. The capsule at (150, 100) would end at (210, 124), outside the 200
  // x 120 window, so its extent has to be cut.
  const Case cases[] = {
      {"a blurred shadow under a capsule over a transparent desktop", 0,
       [&](Window& w, auto&) { capsule(w, 120.5f, 70.25f, 14); }},
      {"the same over a desktop of one colour, which the capsule shows", behind,
       [&](Window& w, auto&) { capsule(w, 120.5f, 70.25f, 14); }},
      {"a shadow reaching past the window's edge", behind, [&](Window& w, auto&) { capsule(w, 150, 100, 20); }},
      {"a menu panel beside the capsule and a hidden visual", behind,
       [&](Window& w, auto&) {
         capsule(w, 30, 20, 6);
         w.root->children().insertAtTop(w.sprite(100, 10, 40, 50, effectOver(w.compositor.createHostBackdropBrush())));
         // If this hidden visual counted, the extent would be 200 wide and run from y 10 or above
         // to 120, at least 22000 pixels and over the limit of 12000 checked below.
         auto hidden = w.sprite(0, 90, 200, 30, w.compositor.createColorBrush(red));
         hidden->isVisible = false;
         w.root->children().insertAtTop(hidden);
       }},
      {"the page's layer above a capsule", 0,
       [&](Window& w, auto& page) {
         capsule(w, 60, 40, 8);
         page = createContainerVisual(w.compositor);
         page->relativeSizeAdjustment = {1, 1};
         w.root->children().insertAtTop(page);
       }},
      {"nothing but an empty clip", behind,
       [&](Window& w, auto&) {
         auto clipped = w.sprite(0, 0, 200, 120, w.compositor.createColorBrush(red));
         clipped->clip = w.compositor.createGeometricClip(w.compositor.createRoundedRectangleGeometry());
         w.root->children().insertAtTop(clipped);
       }},
  };
  // The page's picture: a half-transparent label on the capsule, transparent elsewhere.
  DecodedImage browser{width, height, std::vector<std::uint32_t>(width * height, 0)};
  // Premultiplied, so no colour channel exceeds the alpha of 0x80. The label lies within the
  // capsule at x 60 to 120 and y 40 to 64.
  for (int y = 46; y < 58; ++y)
    for (int x = 66; x < 110; ++x) browser.pixels[static_cast<std::size_t>(y) * width + x] = 0x80402010u;
  const PixelRect label = visiblePixelBounds(browser);
  ASSERT_EQ(label, (PixelRect{66, 46, 44, 12}));
  const DecodedImage labelOnly = cropImage(browser, label);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Window w;
    std::shared_ptr<ContainerVisual> page;
    c.build(w, page);
    // Makes a content callback for one picture. It keeps a pointer to the picture and a reference
    // to page, so both have to outlive the drawings.
    const auto content = [&](const DecodedImage& picture) {
      return [&, p = &picture](const ContainerVisual& visual) -> const DecodedImage* {
        return page && &visual == page.get() ? p : nullptr;
      };
    };
    const DesktopTreeDrawing wholeDrawing{c.behind, false, content(browser)};
    const DecodedImage whole = drawDesktopWindowTarget(*w.target, width, height, wholeDrawing);
    // The cut picture has lost its transparent margin, so the drawing is told where its top-left
    // pixel belongs, here (66, 46).
    const DesktopTreeDrawing cutDrawing{c.behind, false, content(labelOnly), label.x, label.y};
    const PixelRect shown = visiblePixelBounds(whole);
    const PixelRect extent = desktopWindowTargetExtent(*w.target, width, height, cutDrawing);
    // A tree that shows nothing must also have an empty extent; there is no part to draw then.
    if (shown.empty()) {
      EXPECT_TRUE(extent.empty()) << "an extent for a drawing that shows nothing";
      continue;
    }
    ASSERT_FALSE(extent.empty());
    EXPECT_GE(extent.x, 0);
    EXPECT_GE(extent.y, 0);
    EXPECT_LE(extent.x + extent.width, width);
    EXPECT_LE(extent.y + extent.height, height);
    // The extent may be larger than what shows, but it must not leave out a visible pixel.
    EXPECT_TRUE(extent.x <= shown.x && extent.y <= shown.y && extent.x + extent.width >= shown.x + shown.width &&
                extent.y + extent.height >= shown.y + shown.height)
        << "shown " << shown.x << "," << shown.y << " " << shown.width << "x" << shown.height << " outside the extent "
        << extent.x << "," << extent.y << " " << extent.width << "x" << extent.height;
    EXPECT_LT(extent.width * extent.height, width * height / 2) << "the extent is most of the window";
    const DecodedImage part = drawDesktopWindowTargetPart(*w.target, width, height, extent, cutDrawing);
    ASSERT_EQ(part.width, extent.width);
    ASSERT_EQ(part.height, extent.height);
    int differing = 0;
    // Pixel (0, 0) of the part is the whole picture's pixel at the extent's corner, hence the
    // added offsets.
    for (int y = 0; y < part.height; ++y)
      for (int x = 0; x < part.width; ++x) differing += part.pixel(x, y) != whole.pixel(extent.x + x, extent.y + y);
    EXPECT_EQ(differing, 0) << "pixels of the part unlike the whole picture's";
    EXPECT_EQ(cropImage(whole, extent).pixels, part.pixels);
  }
}

// What shows of a picture, and a part of it: rows and columns of zero words around it go.
TEST(CompositionDesktopTreeDrawing, APicturesShownBoundsAndItsCrop) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> lit;  // pixels other than zero in a 7 x 5 picture
    PixelRect shown;
  };
  // Bounds are x, y, width and height. Pixels at (0, 0) and (3, 4) give a width of 3 - 0 + 1 = 4
  // and a height of 4 - 0 + 1 = 5.
  const Case cases[] = {
      {"all transparent", {}, {}},
      {"one pixel in a corner", {{6, 4}}, {6, 4, 1, 1}},
      {"the top-left and one far below", {{0, 0}, {3, 4}}, {0, 0, 4, 5}},
      {"a row in the middle", {{1, 2}, {5, 2}}, {1, 2, 5, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecodedImage picture{7, 5, std::vector<std::uint32_t>(35, 0)};
    // Each lit word holds its own x and y, so a crop that takes the wrong pixel is noticed; the
    // top byte keeps the word at (0, 0) from being zero.
    for (auto [x, y] : c.lit) picture.pixels[static_cast<std::size_t>(y) * 7 + x] = 0x01000000u | (x << 8) | y;
    const PixelRect shown = visiblePixelBounds(picture);
    EXPECT_EQ(shown, c.shown);
    const DecodedImage cut = cropImage(picture, shown);
    EXPECT_EQ(cut.width, shown.width);
    EXPECT_EQ(cut.height, shown.height);
    for (auto [x, y] : c.lit) EXPECT_EQ(cut.pixel(x - shown.x, y - shown.y), picture.pixel(x, y));
  }
  // A crop from (2, 1) in a 4 x 3 picture has 4 - 2 = 2 columns and 3 - 1 = 2 rows left, whatever
  // larger size is asked for.
  DecodedImage picture{4, 3, std::vector<std::uint32_t>(12, 7)};
  EXPECT_EQ(cropImage(picture, {2, 1, 10, 10}).width, 2) << "cut to the picture";
  EXPECT_EQ(cropImage(picture, {2, 1, 10, 10}).height, 2);
  EXPECT_EQ(cropImage(picture, {5, 0, 2, 2}).pixels.size(), 0u) << "outside it";
  // Now 11 words stand for 12 pixels. None of them is zero, so the empty results come from the
  // mismatch and not from a blank picture.
  picture.pixels.pop_back();
  EXPECT_TRUE(visiblePixelBounds(picture).empty()) << "pixels that do not match the size";
  EXPECT_EQ(cropImage(picture, {0, 0, 2, 2}).pixels.size(), 0u);
}

}  // namespace
}  // namespace murmurquill::platform::winui::systemComposition
