// Elements in the flow of text (InlineUIContainer) and rich text blocks of paragraphs: the box
// an element takes in its line, where the element is placed and drawn, and markup.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "platform/winui/ContentControls.h"
#include "platform/winui/Input.h"
#include "platform/winui/Media.h"
#include "platform/winui/PageCheck.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Renderer.h"
#include "platform/winui/RichTextBlock.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/Window.h"
#include "platform/winui/WinuiTestSupport.h"
#include "platform/winui/XamlReader.h"

namespace murmurquill::platform::winui {
namespace {

std::shared_ptr<SolidColorBrush> flatBrush(std::uint32_t argb) {
  return std::make_shared<SolidColorBrush>(Color::fromArgb(argb));
}

std::shared_ptr<Inline> textRun(std::u16string text) {
  return std::make_shared<::murmurquill::platform::winui::Run>(std::move(text));
}

std::shared_ptr<Border> colouredBox(double width, double height, std::uint32_t argb = 0xFFFF0000) {
  auto b = std::make_shared<Border>();
  b->setWidth(width);
  b->setHeight(height);
  b->setBackground(flatBrush(argb));
  return b;
}

struct HostingShown {
  std::shared_ptr<TextBlock> block;
  std::shared_ptr<Window> window;
};

// The block at the window's top left, laid out (fixed metrics: 7 px a character at 14, lines 14
// high, baseline 11.2 below a line's top).
HostingShown showAtTopLeft(const std::shared_ptr<TextBlock>& block, double width = NAN) {
  auto root = std::make_shared<Grid>();
  root->setBackground(flatBrush(0xFFFFFFFF));
  block->setForeground(flatBrush(0xFF000000));
  block->setHorizontalAlignment(HorizontalAlignment::Left);
  block->setVerticalAlignment(VerticalAlignment::Top);
  if (!std::isnan(width)) {
    block->setWidth(width);
    block->setValue(TextBlock::TextWrappingProperty(), TextWrapping::Wrap);
  }
  root->children().append(block);
  auto w = Window::create();
  w->appWindow().resize({300, 200});
  w->setContent(root);
  w->activate();
  w->xamlRoot()->updateLayout();
  return {block, w};
}

std::shared_ptr<TextBlock> hostingBlock(const std::vector<std::shared_ptr<Inline>>& inlines) {
  auto block = std::make_shared<TextBlock>();
  for (const auto& i : inlines) block->inlines().append(i);
  block->inlinesChanged();
  return block;
}

TEST(InlineElementTest, AContainerWidensItsLineByItsElementsWidthAndIsOneUnitOfText) {
  testing::UiThread ui;
  auto chip = colouredBox(30, 10);
  auto block = hostingBlock({textRun(u"ab "), std::make_shared<InlineUIContainer>(chip), textRun(u" cd")});
  showAtTopLeft(block);
  EXPECT_EQ(block->text(), u"ab \uFFFC cd");
  ASSERT_EQ(block->textLayout().lineWidths.size(), 1u);
  // Six characters of 7 px and the 30 px box.
  EXPECT_DOUBLE_EQ(block->textLayout().lineWidths[0], 6 * 7 + 30);
  EXPECT_DOUBLE_EQ(block->actualWidth(), 72);
  // The element is the block's visual child, placed after "ab ".
  ASSERT_EQ(block->visualChildren().size(), 1u);
  EXPECT_EQ(block->visualChildren()[0], chip);
  EXPECT_DOUBLE_EQ(chip->layoutOffset().x, 21);
  // The text after the box starts where the box ends.
  EXPECT_DOUBLE_EQ(block->characterRect(4, LogicalDirection::Forward).x, 51);
}

TEST(InlineElementTest, AnElementStandsOnTheBaselineAndATallOneRaisesOnlyItsOwnLine) {
  testing::UiThread ui;
  struct Case {
    const char* what;
    double height;
    double rise;  // how much taller than 14 the line with the element is
  };
  const double baseline = 14 * 0.8;
  for (const auto& c :
       std::vector<Case>{{"shorter than the text above its baseline", 8, 0}, {"taller than that", 30, 30 - baseline}}) {
    auto chip = colouredBox(14, c.height);
    auto block =
        hostingBlock({textRun(u"aaaa "), std::make_shared<InlineUIContainer>(chip), textRun(u" bbbbbbbb cccccccc")});
    showAtTopLeft(block, 100);
    ASSERT_EQ(block->textLayout().lines.size(), 3u) << c.what;
    EXPECT_DOUBLE_EQ(block->textLayout().lineRise(0), c.rise) << c.what;
    EXPECT_DOUBLE_EQ(block->textLayout().lineRise(1), 0) << c.what;
    // The element's bottom is on the first line's baseline.
    EXPECT_NEAR(chip->layoutOffset().y + c.height, c.rise + baseline, 0.5) << c.what;
    EXPECT_NEAR(block->baselineOffset(), c.rise + baseline, 1e-9) << c.what;
    // The block is as high as its lines, and the second line starts below the raised first.
    // (The block's size is rounded to whole pixels.)
    EXPECT_NEAR(block->actualHeight(), 3 * 14 + c.rise, 0.5) << c.what;
    EXPECT_DOUBLE_EQ(block->characterRect(7, LogicalDirection::Forward).y, 14 + c.rise) << c.what;
    EXPECT_EQ(block->characterAt({3, 14 + c.rise + 2}), std::optional<std::size_t>(7)) << c.what;
  }
}

TEST(InlineElementTest, AContainerWrapsAsAUnitAndItsElementFollowsItToTheNextLine) {
  testing::UiThread ui;
  auto chip = colouredBox(40, 10);
  auto block = hostingBlock({textRun(u"aaaaaaaa "), std::make_shared<InlineUIContainer>(chip), textRun(u" b")});
  // "aaaaaaaa " is 56 wide; with the 40 px box it would need 96 in an 80 px line.
  showAtTopLeft(block, 80);
  ASSERT_EQ(block->textLayout().lines.size(), 2u);
  EXPECT_EQ(block->textLayout().lines[1], u"\uFFFC b");
  EXPECT_DOUBLE_EQ(chip->layoutOffset().x, 0);
  EXPECT_NEAR(chip->layoutOffset().y, 14 + 14 * 0.8 - 10, 0.5);
  // Narrower than the box itself, the box still stays whole on a line of its own.
  auto wide = colouredBox(60, 10);
  auto alone = hostingBlock({textRun(u"x "), std::make_shared<InlineUIContainer>(wide)});
  showAtTopLeft(alone, 40);
  EXPECT_EQ(alone->textLayout().lines, (std::vector<std::u16string>{u"x", u"\uFFFC"}));
  EXPECT_DOUBLE_EQ(wide->renderSize().width, 60);
}

// Pango metrics: the element is drawn where the glyph box lies, and the text keeps its place.
TEST(InlineElementTest, TheRendererDrawsTheElementOnTheBoxAndTheTextAroundIt) {
  testing::UiThread ui;
  const ScopedTextMetrics pango(std::make_shared<PangoTextMetrics>());
  auto chip = colouredBox(20, 24, 0xFF0000FF);
  auto block = hostingBlock({textRun(u"WW "), std::make_shared<InlineUIContainer>(chip), textRun(u" WW")});
  const auto shown = showAtTopLeft(block);
  const auto image = renderToImage(*shown.window->xamlRoot(), {1.0});
  // The pass measured with Pango: the box is in the line and the element lies on it.
  const double boxX = block->characterRect(3, LogicalDirection::Forward).x;
  const double afterX = block->characterRect(4, LogicalDirection::Forward).x;
  EXPECT_NEAR(afterX - boxX, 20, 0.5);
  EXPECT_NEAR(chip->layoutOffset().x, boxX, 0.5);
  const Point at = chip->layoutOffset();
  EXPECT_EQ(image.pixel(static_cast<int>(at.x) + 10, static_cast<int>(at.y) + 12), 0xFF0000FFu);
  // The element's bottom is on the text's baseline: the Ws' ink ends near it.
  const double bottom = at.y + 24;
  EXPECT_NEAR(block->baselineOffset(), bottom, 0.5);
  int lowestInk = -1;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < static_cast<int>(boxX) - 2; ++x)
      if ((image.pixel(x, y) & 0xFF) < 0x80) lowestInk = y;
  EXPECT_NEAR(lowestInk, bottom, 2.0);
}

TEST(InlineElementTest, ThePageCheckerAndHitTestsReachTheHostedElement) {
  testing::UiThread ui;
  auto inner = std::make_shared<TextBlock>(u"chip");
  inner->setForeground(flatBrush(0xFFFFFFFF));  // white on the white page: a contrast fault
  auto grid = std::make_shared<Grid>();
  grid->children().append(inner);
  auto block = hostingBlock({textRun(u"see "), std::make_shared<InlineUIContainer>(grid)});
  const auto shown = showAtTopLeft(block);
  const Point centre = transformPoint(*inner, nullptr, {inner->actualWidth() / 2, inner->actualHeight() / 2});
  EXPECT_EQ(hitTest(*shown.window->xamlRoot(), centre), inner);
  const auto defects = checkPage(*shown.window->xamlRoot());
  EXPECT_TRUE(std::any_of(defects.begin(), defects.end(), [](const PageDefect& d) {
    return d.kind == PageDefectKind::contrast && d.element == "'chip'";
  }));
}

TEST(InlineElementTest, ARichTextBlocksParagraphsAreItsLinesAndMarkupBuildsThem) {
  testing::UiThread ui;
  auto block = XamlReader::load<RichTextBlock>(
      uR"(<RichTextBlock xmlns="http://schemas.microsoft.com/winfx/2006/xaml/presentation" FontSize="10" IsTextSelectionEnabled="False">
            <Paragraph>one <Bold>two</Bold></Paragraph>
            <Paragraph>three <InlineUIContainer><Border Width="12" Height="6"/></InlineUIContainer> four</Paragraph>
          </RichTextBlock>)");
  EXPECT_FALSE(block->isTextSelectionEnabled());
  ASSERT_EQ(block->blocks().size(), 2u);
  EXPECT_EQ(block->text(), u"one two\nthree \uFFFC four");
  const auto shown = showAtTopLeft(block);
  EXPECT_EQ(block->textLayout().lines, (std::vector<std::u16string>{u"one two", u"three \uFFFC four"}));
  ASSERT_EQ(block->visualChildren().size(), 1u);
  EXPECT_DOUBLE_EQ(block->visualChildren()[0]->layoutOffset().x, 6 * 5);
  // A paragraph added later shows at the next pass.
  auto more = std::make_shared<Paragraph>();
  more->inlines().append(textRun(u"five"));
  block->blocks().append(more);
  shown.window->xamlRoot()->updateLayout();
  EXPECT_EQ(block->textLayout().lines.size(), 3u);
}

}  // namespace
}  // namespace murmurquill::platform::winui
