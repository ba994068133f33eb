/*
 * Checks the layout pass against positions and sizes worked out by hand, in a real window of 400
 * by 300. Each test builds a small element tree, hands it to the fixture's `show`, which installs
 * it as the window's content and lays it out at once, and then reads actual sizes, window
 * positions, text lines or events. Several tests then change a property, the window's size or its
 * scale and read again, so they also cover a second pass over a tree already laid out.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/winui/ContentControls.h"
#include "platform/winui/Layout.h"
#include "platform/winui/Panels.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/Window.h"
#include "platform/winui/WinuiTestSupport.h"

namespace murmurquill::platform::winui {
namespace {

using testing::UiThread;

class LayoutTest : public ::testing::Test {
 protected:
  LayoutTest() {
    window = Window::create();
    window->appWindow().resize({400, 300});
    window->activate();
  }
  ~LayoutTest() override { window->close(); }
  // The pass runs before this returns, so callers may read sizes directly. Later property changes
  // need their own `updateLayout` before the results are read.
  void show(std::shared_ptr<UIElement> content) {
    window->setContent(std::move(content));
    window->xamlRoot()->updateLayout();
  }
  // NaN stands for "not set": that dimension is left alone, so the border stretches or takes its
  // content's size. Only a given number pins it.
  static std::shared_ptr<Border> box(double w = std::nan(""), double h = std::nan("")) {
    auto b = std::make_shared<Border>();
    if (!std::isnan(w)) b->setWidth(w);
    if (!std::isnan(h)) b->setHeight(h);
    return b;
  }
  // The element's own origin in window coordinates, so offsets of the parents in between are
  // included.
  static Point at(const UIElement& e) { return transformPoint(e, nullptr, {}); }

  // Declared before `window` so that it is constructed first and destroyed last: the window is
  // created, closed and released while the UI thread's state still exists.
  UiThread ui;
  std::shared_ptr<Window> window;
};

// The auto column takes 40 from its content and the two gaps take 20, leaving 240 of the 300 for
// three star shares of 80: widths 80 and 160. The offsets follow as 40 + 10 = 50 and 50 + 80 + 10
// = 140.
TEST_F(LayoutTest, StarAndAutoColumnsShareWhatIsLeftAfterSpacing) {
  auto grid = std::make_shared<Grid>();
  grid->setWidth(300);
  grid->setHorizontalAlignment(HorizontalAlignment::Left);
  grid->setValue(Grid::ColumnSpacingProperty(), 10.0);
  for (auto length :
       {GridLength{1, GridUnitType::Auto}, GridLength{1, GridUnitType::Star}, GridLength{2, GridUnitType::Star}}) {
    auto c = std::make_shared<ColumnDefinition>();
    c->setWidth(length);
    grid->columnDefinitions().append(c);
  }
  auto fixed = box(40, 20);
  auto one = box();
  auto two = box();
  Grid::setColumn(*one, 1);
  Grid::setColumn(*two, 2);
  for (auto& c : {fixed, one, two}) grid->children().append(c);
  show(grid);
  EXPECT_EQ(at(*one).x, 50);
  EXPECT_EQ(one->actualWidth(), 80);
  EXPECT_EQ(at(*two).x, 140);
  EXPECT_EQ(two->actualWidth(), 160);
  EXPECT_EQ(one->actualHeight(), 300) << "star rows fill the grid's height";
}

TEST_F(LayoutTest, AStretchedElementUnderItsMaximumIsCentredAndCollapsedTakesNoSpace) {
  auto panel = std::make_shared<StackPanel>();
  auto hidden = box(50, 50);
  hidden->setVisibility(Visibility::Collapsed);
  auto capped = box(std::nan(""), 10);
  capped->setMaxWidth(100);
  auto margined = box(std::nan(""), 10);
  margined->setMargin({20, 5, 30, 0});
  panel->children().append(hidden);
  panel->children().append(capped);
  panel->children().append(margined);
  show(panel);
  // Centred in the 400 wide slot: (400 - 100) / 2. Its y of 0 shows that the collapsed box before
  // it took none of its 50 pixels of height.
  EXPECT_EQ(at(*capped).x, 150);
  EXPECT_EQ(at(*capped).y, 0);
  EXPECT_EQ(capped->actualWidth(), 100);
  EXPECT_EQ(at(*margined).x, 20);
  // The 10 high box above plus the top margin of 5. The width below is the slot less both side
  // margins, 400 - 20 - 30.
  EXPECT_EQ(at(*margined).y, 15);
  EXPECT_EQ(margined->actualWidth(), 350);
  EXPECT_EQ(hidden->actualWidth(), 0);
}

TEST_F(LayoutTest, TextWrapsToMaxLinesAndTrimsWithAnEllipsis) {
  auto text = std::make_shared<TextBlock>(u"alpha beta gamma delta epsilon");
  text->setValue(TextBlock::FontSizeProperty(), 10.0);  // 5 pixels a character
  text->setValue(TextBlock::TextWrappingProperty(), TextWrapping::Wrap);
  text->setWidth(60);
  text->setHorizontalAlignment(HorizontalAlignment::Left);
  text->setVerticalAlignment(VerticalAlignment::Top);
  show(text);
  // A line holds 60 / 5 = 12 characters. "alpha beta" is 10 and would be 16 with the next word;
  // "gamma delta" is 11. The blanks at the breaks belong to neither shown line.
  EXPECT_EQ(text->textLayout().lines, (std::vector<std::u16string>{u"alpha beta", u"gamma delta", u"epsilon"}));
  EXPECT_FALSE(text->isTextTrimmed());
  EXPECT_EQ(text->actualHeight(), 30);
  text->setValue(TextBlock::MaxLinesProperty(), 2);
  text->setValue(TextBlock::TextTrimmingProperty(), TextTrimming::CharacterEllipsis);
  text->setValue(TextBlock::LineHeightProperty(), 16.0);
  window->xamlRoot()->updateLayout();
  ASSERT_EQ(text->textLayout().lines.size(), 2u);
  // The ellipsis counts as one character, so this line is exactly 12 characters, 60 pixels, and no
  // letter has to give way.
  EXPECT_EQ(text->textLayout().lines[1], u"gamma delta\u2026");
  EXPECT_TRUE(text->isTextTrimmed());
  EXPECT_EQ(text->actualHeight(), 32);
  text->setValue(TextBlock::MaxLinesProperty(), 0);
  text->setValue(TextBlock::TextWrappingProperty(), TextWrapping::NoWrap);
  window->xamlRoot()->updateLayout();
  // Eleven characters and the ellipsis would fit, but the eleventh is the blank after "beta", and
  // no blank is kept before the ellipsis.
  EXPECT_EQ(text->textLayout().lines, (std::vector<std::u16string>{u"alpha beta\u2026"}));
  EXPECT_TRUE(text->isTextTrimmed());
}

// The runs join to "alpha beta gamma!x\ny", 20 units, and offsets count in that joined text. The
// width of 62 less the left padding of 2 leaves 12 characters a line. A caret is then expected at
// x = 2 + 5 per character into its line and y = 3 + 16 per line.
TEST_F(LayoutTest, CharacterRectanglesFollowTheWrappedLines) {
  namespace winui = ::murmurquill::platform::winui;  // gtest's Test has a Run of its own
  auto text = std::make_shared<TextBlock>();
  auto first = std::make_shared<winui::Run>(u"alpha ");
  auto second = std::make_shared<winui::Run>(u"beta gamma");
  auto span = std::make_shared<Span>();
  auto third = std::make_shared<winui::Run>(u"!x\ny");
  span->inlines().append(third);
  text->inlines().append(first);
  text->inlines().append(second);
  text->inlines().append(span);
  text->inlinesChanged();
  text->setValue(TextBlock::FontSizeProperty(), 10.0);  // 5 pixels a character
  text->setValue(TextBlock::LineHeightProperty(), 16.0);
  text->setValue(TextBlock::TextWrappingProperty(), TextWrapping::Wrap);
  text->setValue(TextBlock::PaddingProperty(), Thickness{2, 3, 0, 0});
  text->setWidth(62);
  text->setHorizontalAlignment(HorizontalAlignment::Left);
  text->setVerticalAlignment(VerticalAlignment::Top);
  show(text);
  ASSERT_EQ(text->textLayout().lines, (std::vector<std::u16string>{u"alpha beta", u"gamma!x", u"y"}));
  // The second line starts at 11 because the swallowed blank at 10 still counts, the third at 19
  // because the line break at 18 does.
  EXPECT_EQ(text->textLayout().lineStarts, (std::vector<std::size_t>{0, 11, 19}));

  EXPECT_EQ(text->contentStart(*first)->offset(), 0u);
  EXPECT_EQ(text->contentStart(*second)->offset(), 6u);
  EXPECT_EQ(text->contentStart(*third)->offset(), 16u) << "an inline inside a span";
  // A run that is not among the block's inlines has no position in it.
  EXPECT_FALSE(text->contentStart(winui::Run(u"elsewhere")));

  // Offset 11 appears twice because a wrap gives one offset two places: forward it is the start of
  // the second line, backward the end of the first, after its 10 characters (2 + 50).
  const struct {
    const char* name;
    std::size_t offset;
    LogicalDirection direction;
    Rect rect;
  } cases[] = {
      {"inside the first line", 6, LogicalDirection::Forward, {32, 3, 0, 16}},
      {"the blank a wrap swallowed", 10, LogicalDirection::Forward, {52, 3, 0, 16}},
      {"a line start seen forward", 11, LogicalDirection::Forward, {2, 19, 0, 16}},
      {"a line start seen backward", 11, LogicalDirection::Backward, {52, 3, 0, 16}},
      {"after a line break", 19, LogicalDirection::Forward, {2, 35, 0, 16}},
      {"the end of the text", 20, LogicalDirection::Backward, {7, 35, 0, 16}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text->characterRect(c.offset, c.direction), c.rect) << c.name;
  }
  auto pointer = text->contentStart(*second)->positionAtOffset(5);
  EXPECT_EQ(pointer.offset(), 11u);
  EXPECT_EQ(pointer.positionAtOffset(-40).offset(), 0u);
  EXPECT_EQ(pointer.positionAtOffset(40).offset(), 20u) << "kept within the text";

  text->setWidth(200);
  window->xamlRoot()->updateLayout();
  // The pointer made before the change keeps offset 11. At the new width "beta" and "gamma" share
  // the first line, so the caret moves to 2 + 11 * 5 = 57.
  EXPECT_EQ(pointer.characterRect(LogicalDirection::Forward), (Rect{57, 3, 0, 16})) << "the new layout counts";
  auto loose = std::make_shared<TextBlock>(u"x");
  const TextPointer unplaced(loose, 0);
  EXPECT_TRUE(std::isnan(unplaced.characterRect(LogicalDirection::Forward).y)) << "never laid out";
  // The pointer does not keep its block alive, and must still answer, with NaN, once the last
  // owner lets go.
  loose.reset();
  EXPECT_TRUE(std::isnan(unplaced.characterRect(LogicalDirection::Backward).x)) << "a block that is gone";
}

TEST_F(LayoutTest, TransformToVisualAddsTheOffsetsBetweenTwoElements) {
  auto outer = std::make_shared<Border>();
  outer->setValue(Border::PaddingProperty(), Thickness{7, 9, 0, 0});
  outer->setValue(Border::BorderThicknessProperty(), Thickness{1, 1, 1, 1});
  auto panel = std::make_shared<StackPanel>();
  auto first = box(std::nan(""), 20);
  auto second = box(30, 20);
  second->setMargin({4, 2, 0, 0});
  second->setHorizontalAlignment(HorizontalAlignment::Left);
  panel->children().append(first);
  panel->children().append(second);
  outer->setChild(panel);
  show(outer);
  // Border 1 and padding 7, 9 put the panel at (8, 10). The first box's height of 20 and the
  // margin 4, 2 put `second` at (12, 32), and the point adds (1, 1). Seen from `first`, itself at
  // (8, 10), that origin is (4, 22).
  EXPECT_EQ(second->transformToVisual(nullptr).transformPoint({1, 1}), (Point{13, 33}));
  EXPECT_EQ(second->transformToVisual(first).transformPoint({0, 0}), (Point{4, 22}));
}

// The handlers are attached before the tree is shown, so the first pass, where every size grows
// from nothing, is recorded too.
TEST_F(LayoutTest, SizeChangedComesParentFirstBeforeLayoutUpdatedAndAResizeRaisesItOnlyWhereSizesMoved) {
  auto panel = std::make_shared<StackPanel>();
  auto fixed = box(30, 30);
  fixed->setHorizontalAlignment(HorizontalAlignment::Left);
  auto stretched = box(std::nan(""), 30);
  panel->children().append(fixed);
  panel->children().append(stretched);
  std::vector<std::string> events;
  panel->sizeChanged.add([&](const auto&, const auto&) { events.push_back("panel size"); });
  fixed->sizeChanged.add([&](const auto&, const auto&) { events.push_back("fixed size"); });
  stretched->sizeChanged.add([&](const auto&, const FrameworkElement::SizeChangedEventArgs& a) {
    events.push_back("stretched size " + std::to_string(static_cast<int>(a.newSize.width)));
  });
  panel->layoutUpdated.add([&](const auto&) { events.push_back("layout updated"); });
  show(panel);
  EXPECT_EQ(events, (std::vector<std::string>{"panel size", "fixed size", "stretched size 400", "layout updated"}));
  events.clear();
  // The resize alone runs the pass, with no `updateLayout` call. The fixed box stays 30 wide, so
  // it reports nothing, while LayoutUpdated still comes.
  window->appWindow().resize({500, 300});
  EXPECT_EQ(events, (std::vector<std::string>{"panel size", "stretched size 500", "layout updated"}));
}

TEST_F(LayoutTest, OffsetsAndSizesSnapToDevicePixelsOfTheScale) {
  auto b = box(33.3, 10);
  b->setMargin({10.3, 0, 0, 0});
  b->setHorizontalAlignment(HorizontalAlignment::Left);
  auto panel = std::make_shared<StackPanel>();
  panel->children().append(b);
  show(panel);
  EXPECT_EQ(at(*b).x, 10);
  // Setting the scale lays out again by itself. Snapping happens in device pixels and is divided
  // back by 1.5, which is why a width can end up as a fraction such as 33.33.
  window->xamlRoot()->setRasterizationScale(1.5);
  EXPECT_DOUBLE_EQ(at(*b).x, 10.0);               // 15.45 device pixels → 15
  EXPECT_DOUBLE_EQ(b->actualWidth(), 100.0 / 3);  // 49.95 → 50 device pixels
  b->setValue(FrameworkElement::UseLayoutRoundingProperty(), false);
  window->xamlRoot()->updateLayout();
  // With rounding off for this element, its margin is used as given.
  EXPECT_DOUBLE_EQ(at(*b).x, 10.3);
}

}  // namespace
}  // namespace murmurquill::platform::winui
