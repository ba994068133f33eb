#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/winui/AppPackage.h"
#include "platform/winui/Media.h"

#include "platform/winui/ContentControls.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Popup.h"
#include "platform/winui/Renderer.h"
#include "platform/winui/RichTextBlock.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/Transforms.h"
#include "platform/winui/Window.h"
#include "platform/winui/WinuiTestSupport.h"
#include "platform/winui/XamlReader.h"
#include "platform/core/ToolkitLeakSuppressions.h"
#include "platform/core/Utf.h"

MQ_SUPPRESS_TOOLKIT_LEAKS("")

namespace murmurquill::platform::winui {
namespace {

using testing::UiThread;

std::shared_ptr<SolidColorBrush> solid(std::uint32_t argb) {
  return std::make_shared<SolidColorBrush>(Color::fromArgb(argb));
}

TEST(RendererTest, DrawsBackgroundsBordersTextAndPopupsAtTheirLaidOutPlacesAndScale) {
  UiThread ui;
  auto window = Window::create();
  window->appWindow().resize({200, 100});
  window->activate();
  auto root = std::make_shared<Grid>();
  root->setBackground(solid(0xFFFFFFFF));
  auto card = std::make_shared<Border>();
  card->setBackground(solid(0xFF2040C0));
  card->setValue(Border::BorderBrushProperty(), solid(0xFFFF0000));
  card->setValue(Border::BorderThicknessProperty(), Thickness{2, 2, 2, 2});
  card->setWidth(100);
  card->setHeight(40);
  card->setHorizontalAlignment(HorizontalAlignment::Left);
  card->setVerticalAlignment(VerticalAlignment::Top);
  card->setMargin({10, 10, 0, 0});
  auto text = std::make_shared<TextBlock>(u"Hello");
  text->setForeground(solid(0xFF000000));
  text->setVerticalAlignment(VerticalAlignment::Bottom);
  text->setHorizontalAlignment(HorizontalAlignment::Left);
  auto popup = std::make_shared<Popup>();
  auto popupBody = std::make_shared<Border>();
  popupBody->setBackground(solid(0xFF00FF00));
  popupBody->setWidth(20);
  popupBody->setHeight(20);
  popup->setChild(popupBody);
  popup->setValue(Popup::HorizontalOffsetProperty(), 150.0);
  popup->setValue(Popup::VerticalOffsetProperty(), 5.0);
  root->children().append(card);
  root->children().append(text);
  root->children().append(popup);
  window->setContent(root);
  popup->setIsOpen(true);

  auto image = renderToImage(*window->xamlRoot(), {2.0});
  ASSERT_EQ(image.width, 400);
  ASSERT_EQ(image.height, 200);
  EXPECT_EQ(image.pixel(5, 5), 0xFFFFFFFFu);
  EXPECT_EQ(image.pixel(21, 21), 0xFFFF0000u) << "the border";
  EXPECT_EQ(image.pixel(100, 50), 0xFF2040C0u) << "the background inside it";
  EXPECT_EQ(image.pixel(320, 30), 0xFF00FF00u) << "the open popup on top";
  int dark = 0;
  for (int y = 150; y < 200; ++y)
    for (int x = 0; x < 100; ++x) dark += (image.pixel(x, y) & 0xFF) < 0x80;
  EXPECT_GT(dark, 20) << "the text is drawn at the bottom left";
  EXPECT_GT(text->actualWidth(), 10) << "laid out with the font's own metrics";
}

TEST(RendererTest, AnElementDrawsAloneFromItsOwnCornerIntoABitmapOfItsSize) {
  UiThread ui;
  auto window = Window::create();
  window->appWindow().resize({200, 100});
  window->activate();
  auto root = std::make_shared<Grid>();
  root->setBackground(solid(0xFFFFFFFF));
  auto card = std::make_shared<Border>();
  card->setBackground(solid(0xFF2040C0));
  card->setValue(Border::BorderBrushProperty(), solid(0xFFFF0000));
  card->setValue(Border::BorderThicknessProperty(), Thickness{2, 2, 2, 2});
  card->setWidth(60);
  card->setHeight(30);
  card->setHorizontalAlignment(HorizontalAlignment::Left);
  card->setVerticalAlignment(VerticalAlignment::Top);
  card->setMargin({40, 20, 0, 0});
  root->children().append(card);
  window->setContent(root);
  (void)renderToImage(*window->xamlRoot(), {1.0});  // laid out as the window shows it

  const auto image = renderElementToImage(*card, {2.0});
  ASSERT_EQ(image.width, 120);
  ASSERT_EQ(image.height, 60);
  EXPECT_EQ(image.pixel(1, 1), 0xFFFF0000u) << "the border at the picture's corner, not at the card's place";
  EXPECT_EQ(image.pixel(60, 30), 0xFF2040C0u);
  const auto bitmap = renderElementToBitmap(*card, {1.0});
  ASSERT_EQ(bitmap->pixelWidth(), 60);
  ASSERT_EQ(bitmap->pixelHeight(), 30);
  const auto* middle = &bitmap->pixelBuffer()[(15u * 60u + 30u) * 4u];
  EXPECT_EQ((std::vector<int>{middle[0], middle[1], middle[2], middle[3]}), (std::vector<int>{0xC0, 0x40, 0x20, 0xFF}))
      << "straight BGRA";
  EXPECT_EQ(renderElementToImage(*std::make_shared<Border>()).width, 0) << "an element not laid out draws nothing";
}

// A box holding a line of a million characters draws what fits of it, like any other text: the
// box's padding and the space around the line keep the box's background.
TEST(RendererTest, AVeryLongLineInABoxDrawsAsTextAndLeavesThePaddingAlone) {
  UiThread ui;
  auto window = Window::create();
  window->appWindow().resize({300, 120});
  window->activate();
  auto root = std::make_shared<Grid>();
  root->setBackground(solid(0xFFFFFFFF));
  auto box = std::make_shared<TextBox>();
  box->setBackground(solid(0xFFFFFFFF));
  box->setForeground(solid(0xFF000000));
  box->setPadding({10, 30, 10, 30});
  box->setVerticalAlignment(VerticalAlignment::Top);
  box->setText(std::u16string(1'000'000, u'W'));
  root->children().append(box);
  window->setContent(root);

  const auto image = renderToImage(*window->xamlRoot(), {1.0});
  const int boxHeight = static_cast<int>(box->actualHeight());
  ASSERT_GT(boxHeight, 60);
  int dark = 0, darkInPadding = 0;
  for (int y = 0; y < boxHeight; ++y)
    for (int x = 0; x < image.width; ++x) {
      const bool isDark = (image.pixel(x, y) & 0xFF) < 0x80;
      const bool inPadding = y > 2 && (y < 28 || y > boxHeight - 28);
      dark += isDark;
      darkInPadding += isDark && inPadding;
    }
  EXPECT_GT(dark, 200) << "the line's visible start is drawn";
  EXPECT_EQ(darkInPadding, 0) << "nothing is drawn over the padding above and below the line";
}

// Emoji in a text are drawn in the colour font's own colours (the desktop's colour emoji font,
// scripts/setup), not in the text's ink and not as boxes of their code points: a yellow face on a
// white box written in black ink, in the page font and in the brand font alike.
TEST(RendererTest, EmojiDrawInTheirOwnColours) {
  UiThread ui;
  for (const char16_t* family :
       {u"Segoe UI Variable", u"ms-appx:///assets/Fonts/Outfit/Outfit-VariableFont_wght.ttf#Outfit"}) {
    auto window = Window::create();
    window->appWindow().resize({200, 80});
    window->activate();
    auto root = std::make_shared<Grid>();
    root->setBackground(solid(0xFFFFFFFF));
    auto text = std::make_shared<TextBlock>();
    text->setText(u"Hi \U0001F600");
    text->setValue(TextBlock::FontSizeProperty(), 32.0);
    text->setValue(TextBlock::FontFamilyProperty(), std::u16string(family));
    text->setForeground(solid(0xFF000000));
    root->children().append(text);
    window->setContent(root);
    const auto image = renderToImage(*window->xamlRoot(), {1.0});
    int yellow = 0;
    for (int y = 0; y < image.height; ++y)
      for (int x = 0; x < image.width; ++x) {
        const std::uint32_t p = image.pixel(x, y);
        const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
        yellow += r > 200 && g > 150 && b < 110;
      }
    EXPECT_GT(yellow, 100) << "the face is drawn in colour in " << utf16ToUtf8OrThrow(family);
    window->close();
  }
}

// A 200 x 100 picture, red on its left half and blue on its right, written as a PNG by the
// renderer itself.
void writeTwoColourPng(const std::filesystem::path& file) {
  auto window = Window::create();
  window->appWindow().resize({200, 100});
  auto halves = std::make_shared<StackPanel>();
  halves->setOrientation(Orientation::Horizontal);
  for (std::uint32_t colour : {0xFFFF0000u, 0xFF0000FFu}) {
    auto half = std::make_shared<Border>();
    half->setBackground(solid(colour));
    half->setWidth(100);
    half->setHeight(100);
    halves->children().append(half);
  }
  window->setContent(halves);
  renderToPng(*window->xamlRoot(), file, {1.0});
}

TEST(RendererTest, ImageBrushCoversARoundedBoxInProportionAndFollowsItsStretch) {
  UiThread ui;
  const auto folder = std::filesystem::temp_directory_path() / ("mq-image-brush-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder / "assets");
  struct Cleanup {
    std::filesystem::path path;
    ~Cleanup() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  } cleanup{folder};
  writeTwoColourPng(folder / "assets" / "halves.png");
  const ScopedPackageFolder package(folder);

  struct Case {
    const char* name;
    Stretch stretch;
    std::uint32_t left, right;  // at a quarter and three quarters across the box's middle row
  };
  for (const auto& c :
       {Case{"cover keeps the proportions and cuts the sides", Stretch::UniformToFill, 0xFFFF0000u, 0xFF0000FFu},
        Case{"fill squeezes the whole picture in", Stretch::Fill, 0xFFFF0000u, 0xFF0000FFu}}) {
    SCOPED_TRACE(c.name);
    auto window = Window::create();
    window->appWindow().resize({120, 120});
    window->activate();
    auto root = std::make_shared<Grid>();
    root->setBackground(solid(0xFFFFFFFF));
    auto box = std::make_shared<Border>();
    auto source = std::make_shared<BitmapImage>();
    source->setUriSource(u"ms-appx:///assets/halves.png");
    auto brush = std::make_shared<ImageBrush>();
    EXPECT_EQ(brush->stretch(), Stretch::Fill) << "the platform's default";
    brush->setImageSource(source);
    brush->setStretch(c.stretch);
    box->setBackground(brush);
    box->setWidth(100);
    box->setHeight(100);
    box->setValue(Border::CornerRadiusProperty(), CornerRadius{30, 30, 30, 30});
    box->setHorizontalAlignment(HorizontalAlignment::Left);
    box->setVerticalAlignment(VerticalAlignment::Top);
    box->setMargin({10, 10, 0, 0});
    root->children().append(box);
    window->setContent(root);

    auto image = renderToImage(*window->xamlRoot(), {1.0});
    EXPECT_EQ(image.pixel(35, 60), c.left);
    EXPECT_EQ(image.pixel(85, 60), c.right);
    EXPECT_EQ(image.pixel(12, 12), 0xFFFFFFFFu) << "the rounded corner stays clear";
  }

  // Cover: a 50-wide box of the 2:1 picture shows only its middle 25 pixels of each half.
  auto window = Window::create();
  window->appWindow().resize({60, 60});
  window->activate();
  auto box = std::make_shared<Border>();
  auto source = std::make_shared<BitmapImage>();
  source->setUriSource(u"ms-appx:///assets/halves.png");
  auto brush = std::make_shared<ImageBrush>();
  brush->setImageSource(source);
  brush->setStretch(Stretch::UniformToFill);
  box->setBackground(brush);
  box->setWidth(20);
  box->setHeight(50);
  box->setHorizontalAlignment(HorizontalAlignment::Left);
  box->setVerticalAlignment(VerticalAlignment::Top);
  window->setContent(box);
  auto image = renderToImage(*window->xamlRoot(), {1.0});
  EXPECT_EQ(image.pixel(5, 25), 0xFFFF0000u) << "the centre of the picture: red left of it";
  EXPECT_EQ(image.pixel(15, 25), 0xFF0000FFu) << "and blue right of it";
}

// A picture of three by three blocks of `block` pixels, each its own colour (row by row), drawn
// into the bitmap an Image shows.
constexpr std::uint32_t kNineColours[9] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFF00u, 0xFF00FFFFu,
                                           0xFFFF00FFu, 0xFF800000u, 0xFF008000u, 0xFF000080u};
std::shared_ptr<WriteableBitmap> nineBlockBitmap(int block) {
  auto bitmap = std::make_shared<WriteableBitmap>(3 * block, 3 * block);
  auto& bytes = bitmap->pixelBuffer();
  for (int y = 0; y < 3 * block; ++y) {
    for (int x = 0; x < 3 * block; ++x) {
      const std::uint32_t colour = kNineColours[(y / block) * 3 + x / block];
      auto* p = &bytes[(static_cast<std::size_t>(y) * 3 * block + x) * 4];
      p[0] = colour & 0xFF;  // BGRA
      p[1] = (colour >> 8) & 0xFF;
      p[2] = (colour >> 16) & 0xFF;
      p[3] = 0xFF;
    }
  }
  bitmap->invalidate();
  return bitmap;
}

// The nine-grid keeps the corners of a picture at their size and stretches only its edges and
// centre, whether the picture is decoded or a package PNG file, and cuts a picture made at a
// lower resolution than its design at its own pixels.
TEST(RendererTest, ANineGridImageKeepsItsCornersAndStretchesItsEdgesAlongThemAndItsCentre) {
  UiThread ui;
  const auto folder = std::filesystem::temp_directory_path() / ("mq-nine-grid-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder / "assets");
  struct Cleanup {
    std::filesystem::path path;
    ~Cleanup() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  } cleanup{folder};
  {
    // The 6 x 6 picture as a PNG file, drawn by the renderer itself.
    auto window = Window::create();
    window->appWindow().resize({6, 6});
    auto image = std::make_shared<Image>();
    image->setSource(nineBlockBitmap(2));
    image->setValue(Image::StretchProperty(), Stretch::Fill);
    window->setContent(image);
    renderToPng(*window->xamlRoot(), folder / "assets" / "blocks.png", {1.0});
  }
  const ScopedPackageFolder package(folder);

  enum { TL, T, TR, L, C, R, BL, B, BR };
  struct Probe {
    int x, y, block;
  };
  struct Case {
    const char* name;
    bool file;           // the package PNG, else the decoded bitmap
    Thickness insets;
    Size designSize;
    double width, height;
    std::vector<Probe> probes;
  };
  const std::vector<Case> cases = {
      {"decoded: corners 2 x 2, edges and centre stretched",
       false,
       {2, 2, 2, 2},
       {},
       40,
       20,
       {{0, 0, TL}, {1, 1, TL}, {2, 0, T}, {37, 0, T}, {38, 0, TR}, {39, 1, TR}, {0, 2, L}, {0, 17, L},
        {20, 10, C}, {2, 2, C}, {37, 17, C}, {39, 10, R}, {0, 19, BL}, {20, 19, B}, {39, 19, BR}}},
      {"a package PNG file likewise",
       true,
       {2, 2, 2, 2},
       {},
       40,
       20,
       {{1, 1, TL}, {2, 1, T}, {38, 1, TR}, {1, 2, L}, {20, 10, C}, {38, 18, BR}, {37, 18, B}}},
      {"insets of a design twice the picture's size are cut at half",
       true,
       {4, 4, 4, 4},
       {12, 12},
       40,
       20,
       {{3, 3, TL}, {4, 3, T}, {35, 3, T}, {36, 3, TR}, {3, 4, L}, {20, 10, C}, {36, 16, BR}, {3, 16, BL}}},
      {"corners that would overlap side by side all shrink by one factor, keeping their shape",
       false,
       {2, 2, 2, 2},
       {},
       2,
       10,
       {{0, 0, TL}, {1, 0, TR}, {0, 1, L}, {0, 5, L}, {1, 5, R}, {0, 8, L}, {0, 9, BL}, {1, 9, BR}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto window = Window::create();
    window->appWindow().resize({60, 40});
    window->activate();
    auto root = std::make_shared<Grid>();
    root->setBackground(solid(0xFFFFFFFF));
    auto image = std::make_shared<Image>();
    if (c.file) {
      auto source = std::make_shared<BitmapImage>();
      source->setUriSource(u"ms-appx:///assets/blocks.png");
      image->setSource(source);
    } else {
      image->setSource(nineBlockBitmap(2));
    }
    image->setValue(Image::StretchProperty(), Stretch::Fill);
    image->setNineGrid(c.insets);
    image->setNineGridDesignSize(c.designSize);
    image->setWidth(c.width);
    image->setHeight(c.height);
    image->setHorizontalAlignment(HorizontalAlignment::Left);
    image->setVerticalAlignment(VerticalAlignment::Top);
    root->children().append(image);
    window->setContent(root);
    const auto drawn = renderToImage(*window->xamlRoot(), {1.0});
    for (const auto& probe : c.probes) {
      EXPECT_EQ(drawn.pixel(probe.x, probe.y), kNineColours[probe.block]) << "at " << probe.x << "," << probe.y;
    }
    EXPECT_EQ(drawn.pixel(static_cast<int>(c.width) + 1, 0), 0xFFFFFFFFu) << "nothing past the image's box";
  }

  // Markup gives the insets as a thickness, left, top, right and bottom.
  const auto parsed = XamlReader::load<Image>(
      u"<Image xmlns=\"http://schemas.microsoft.com/winfx/2006/xaml/presentation\" NineGrid=\"96,448,1520,96\"/>");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->nineGrid(), (Thickness{96, 448, 1520, 96}));

  // Without insets the same image stretches whole: its corner block spans a third of the width.
  auto window = Window::create();
  window->appWindow().resize({60, 40});
  auto image = std::make_shared<Image>();
  image->setSource(nineBlockBitmap(2));
  image->setValue(Image::StretchProperty(), Stretch::Fill);
  image->setWidth(42);
  image->setHeight(21);
  image->setHorizontalAlignment(HorizontalAlignment::Left);
  image->setVerticalAlignment(VerticalAlignment::Top);
  window->setContent(image);
  const auto whole = renderToImage(*window->xamlRoot(), {1.0});
  EXPECT_EQ(whole.pixel(10, 3), kNineColours[TL]);
}

TEST(RendererTest, ImageBrushWithoutALoadableSourcePaintsNothing) {
  UiThread ui;
  auto window = Window::create();
  window->appWindow().resize({40, 40});
  window->activate();
  auto root = std::make_shared<Grid>();
  root->setBackground(solid(0xFF00FF00));
  auto box = std::make_shared<Border>();
  auto source = std::make_shared<BitmapImage>();
  source->setUriSource(u"ms-appx:///assets/missing.png");
  auto brush = std::make_shared<ImageBrush>();
  brush->setImageSource(source);
  box->setBackground(brush);
  box->setValue(Border::BorderBrushProperty(), solid(0xFF000000));
  box->setValue(Border::BorderThicknessProperty(), Thickness{1, 1, 1, 1});
  root->children().append(box);
  window->setContent(root);
  auto image = renderToImage(*window->xamlRoot(), {1.0});
  EXPECT_EQ(image.pixel(20, 20), 0xFF00FF00u);
  EXPECT_EQ(image.pixel(0, 20), 0xFF000000u) << "the border is still drawn";
}

// Every character advances 3 pixels: a metrics object of the test's own, told apart by address.
class ThreePixelTextMetrics : public TextMetrics {
 public:
  double width(std::u16string_view text, const TextStyle&) const override { return 3.0 * text.size(); }
  double lineHeight(const TextStyle&) const override { return 9; }
};

TEST(RendererTest, GivesTheThreadItsOwnTextMetricsBackAfterDrawingAndWhenAScopeEndsInAnError) {
  UiThread ui;
  auto window = Window::create();
  window->appWindow().resize({60, 40});
  window->activate();
  auto text = std::make_shared<TextBlock>(u"abc");
  window->setContent(text);
  const auto own = std::make_shared<ThreePixelTextMetrics>();
  {
    const ScopedTextMetrics scoped(own);
    ASSERT_EQ(&currentTextMetrics(), own.get());
    renderToImage(*window->xamlRoot(), {2.0});
    EXPECT_EQ(&currentTextMetrics(), own.get());  // the renderer's Pango metrics ended with the picture
    window->xamlRoot()->updateLayout();
    EXPECT_EQ(text->desiredSize().width, 9);
    try {
      const ScopedTextMetrics inner(std::make_shared<FixedTextMetrics>());
      throw std::runtime_error("a pass that fails");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(&currentTextMetrics(), own.get());
  }
  // The fixed metrics again (half the font size); the drawn window's own passes keep measuring
  // as its drawings do (ALayoutBetweenDrawingsMeasuresAsTheDrawingsDo).
  EXPECT_EQ(currentTextMetrics().width(u"abc", TextStyle{}), 3 * 14 / 2.0);
}

// A box that counts its measures.
class CountedBox : public FrameworkElement {
 public:
  int measures = 0;

 protected:
  Size measureOverride(Size) override {
    ++measures;
    return {40, 20};
  }
};

// A frame of an animation that only fades or slides draws the window again without laying it
// out; a change that layout reads (a width), a new size of the window or a pass asked for by
// code lays it out again.
TEST(RendererTest, ADrawingLaysTheWindowOutOnlyWhenSomethingLayoutReadsChanged) {
  UiThread ui;
  auto window = Window::create();
  auto panel = std::make_shared<StackPanel>();
  auto box = std::make_shared<CountedBox>();
  auto painted = std::make_shared<Border>();
  painted->setWidth(30);
  painted->setHeight(20);
  painted->setBackground(solid(0xFF2040C0));
  auto slide = std::make_shared<TranslateTransform>();
  painted->setValue(UIElement::RenderTransformProperty(), std::static_pointer_cast<Object>(slide));
  // A rich block gathers its paragraphs' text at every measure: the same text again is no change.
  auto rich = std::make_shared<RichTextBlock>();
  for (const char16_t* words : {u"Um, let's meet", u"at noon"}) {
    auto paragraph = std::make_shared<Paragraph>();
    paragraph->inlines().append(std::make_shared<winui::Run>(words));
    rich->addContentItem(paragraph);
  }
  panel->children().append(box);
  panel->children().append(rich);
  panel->children().append(painted);
  window->setContent(panel);
  window->activate();
  window->appWindow().resize({200, 100});
  auto& root = *window->xamlRoot();
  renderToImage(root, {1.0});
  const auto first = renderToImage(root, {1.0});
  const int laidOut = box->measures;
  ASSERT_GT(laidOut, 0);
  const Point middle = transformPoint(*painted, nullptr, {15, 10});
  const int x = static_cast<int>(middle.x), y = static_cast<int>(middle.y);
  ASSERT_NE(first.pixel(x, y), 0u);

  painted->setOpacity(0.5);
  slide->setValue(TranslateTransform::XProperty(), 50.0);
  const auto moved = renderToImage(root, {1.0});
  EXPECT_EQ(box->measures, laidOut) << "fading and sliding lay nothing out";
  EXPECT_EQ(moved.pixel(x, y), 0u) << "the slid box left its place";
  EXPECT_NE(moved.pixel(x + 50, y), 0u) << "and is drawn where it went";

  painted->setWidth(40);
  renderToImage(root, {1.0});
  const int afterWidth = box->measures;
  EXPECT_GT(afterWidth, laidOut);
  window->appWindow().resize({220, 100});
  renderToImage(root, {1.0});
  const int afterResize = box->measures;
  EXPECT_GT(afterResize, afterWidth);
  renderToImage(root, {1.0});
  EXPECT_EQ(box->measures, afterResize) << "nothing changed since";
  root.updateLayout();
  EXPECT_GT(box->measures, afterResize) << "a pass asked for by code always runs";
  window->close();
}

// A pass that code asks for between drawings (an element brought into view, a popup placed)
// breaks the text as the drawings do, so the drawing after it finds nothing to lay out again.
TEST(RendererTest, ALayoutBetweenDrawingsMeasuresAsTheDrawingsDo) {
  UiThread ui;
  auto window = Window::create();
  auto panel = std::make_shared<StackPanel>();
  auto box = std::make_shared<CountedBox>();
  auto text = std::make_shared<TextBlock>(u"Select all");
  text->setHorizontalAlignment(HorizontalAlignment::Left);
  panel->children().append(box);
  panel->children().append(text);
  window->setContent(panel);
  window->activate();
  window->appWindow().resize({300, 100});
  auto& root = *window->xamlRoot();
  renderToImage(root, {1.0});

  struct Case {
    const char* pass;
    std::function<void()> run;
  };
  // Shown on the root from outside its tree, as a flyout is.
  auto popup = std::make_shared<Popup>();
  popup->setChild(std::make_shared<TextBlock>(u"a popup"));
  popup->setXamlRoot(window->xamlRoot());
  const Case cases[] = {
      {"asked for by code", [&] { root.updateLayout(); }},
      {"an element's own", [&] { text->updateLayout(); }},
      {"a popup opening", [&] { popup->setIsOpen(true); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pass);
    text->setText(text->text() + u" the text in the box");
    c.run();
    const double between = text->desiredSize().width;
    const int measured = box->measures;
    renderToImage(root, {1.0});
    EXPECT_EQ(box->measures, measured) << "the drawing laid the window out again";
    EXPECT_EQ(text->desiredSize().width, between);
    EXPECT_NE(between, FixedTextMetrics().width(text->text(), TextStyle{})) << "measured with the fallback metrics";
  }
  popup->setIsOpen(false);
  window->close();
}

// A look's line height and ascent come from one layout of the look; asked again, by any text
// block, they are remembered, and each look keeps its own.
TEST(RendererTest, ALooksLineHeightAndAscentAreLaidOutOnceAndKeptApartFromOtherLooks) {
  const TextStyle body{u"Segoe UI", 14, 400, false};
  const TextStyle title{u"Segoe UI", 28, 600, false};
  const TextStyle italic{u"Segoe UI", 14, 400, true};
  struct Answer {
    double height, ascent;
  };
  std::vector<Answer> alone;
  for (const auto* style : {&body, &title, &italic}) {
    const PangoTextMetrics own;
    alone.push_back({own.lineHeight(*style), own.ascent(*style)});
  }
  EXPECT_GT(alone[1].height, alone[0].height);
  EXPECT_GT(alone[1].ascent, alone[0].ascent);

  const PangoTextMetrics shared;
  for (int round = 0; round < 3; ++round) {
    std::size_t i = 0;
    for (const auto* style : {&body, &title, &italic}) {
      EXPECT_EQ(shared.lineHeight(*style), alone[i].height) << "look " << i << ", round " << round;
      EXPECT_EQ(shared.ascent(*style), alone[i].ascent) << "look " << i << ", round " << round;
      ++i;
    }
  }
  EXPECT_EQ(shared.layoutsMade(), 3u);  // one per look
  // A width is no line metric: it lays its own text out.
  (void)shared.width(u"Ag", body);
  EXPECT_EQ(shared.layoutsMade(), 4u);
}

}  // namespace
}  // namespace murmurquill::platform::winui
