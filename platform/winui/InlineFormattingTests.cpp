// Text blocks whose inlines carry their own font, decorations and colour: how they break into
// lines, where their characters lie, what a tap on a link reaches and what the renderer draws.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/winui/Hyperlink.h"
#include "platform/winui/Input.h"
#include "platform/winui/Media.h"
#include "platform/winui/PageCheck.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Renderer.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/Window.h"
#include "platform/winui/WinuiTestSupport.h"
#include "platform/winui/XamlReader.h"

namespace murmurquill::platform::winui {
namespace {

std::shared_ptr<SolidColorBrush> inlineBrush(std::uint32_t argb) {
  return std::make_shared<SolidColorBrush>(Color::fromArgb(argb));
}

// Zero for weight or size leaves that property unset, so the run takes it from its span or block.
// A weight of 400 is different: it is set on the run and overrides a bold parent.
std::shared_ptr<Run> styledRun(std::u16string text, std::int32_t weight = 0, double size = 0) {
  auto run = std::make_shared<Run>(std::move(text));
  if (weight > 0) run->setFontWeight(weight);
  if (size > 0) run->setFontSize(size);
  return run;
}

std::shared_ptr<TextBlock> blockOf(const std::vector<std::shared_ptr<Inline>>& inlines) {
  auto block = std::make_shared<TextBlock>();
  for (const auto& i : inlines) block->inlines().append(i);
  // Told once, after the last append. Callers still have to measure the block or show it in a
  // window before they read its layout.
  block->inlinesChanged();
  return block;
}

TEST(InlineFormattingTest, TextInTheBlocksOwnLookStaysPlainAndOtherLooksBecomeSpans) {
  testing::UiThread ui;
  struct Case {
    const char* what;
    std::vector<std::shared_ptr<Inline>> inlines;
    // Once one inline differs, the whole text is held as spans, its plain parts included: "a ",
    // "b" and " c" around a bold b make 3.
    std::size_t spans;  // 0: drawn as plain lines
  };
  auto italic = styledRun(u"b");
  italic->setFontStyle(FontStyle::Italic);
  auto red = styledRun(u"b");
  red->setForeground(inlineBrush(0xFFFF0000));
  auto struck = styledRun(u"b");
  struck->setTextDecorations(TextDecorations::Strikethrough);
  // The weight is set outright but equals the block's, so this case shows that spans depend on the
  // resulting look and not on whether a property was set.
  auto sameWeight = styledRun(u"b", 400);
  const std::vector<Case> cases = {
      {"one plain run", {styledRun(u"plain text")}, 0},
      {"two runs of the block's look", {styledRun(u"a "), sameWeight}, 0},
      {"a bold run", {styledRun(u"a "), styledRun(u"b", 700), styledRun(u" c")}, 3},
      {"a larger run", {styledRun(u"a"), styledRun(u"b", 0, 20)}, 2},
      {"an italic run", {styledRun(u"a"), italic}, 2},
      {"a coloured run", {styledRun(u"a"), red}, 2},
      {"a struck run", {styledRun(u"a"), struck}, 2},
  };
  for (const auto& c : cases) {
    auto block = blockOf(c.inlines);
    // At 500 px each case fits on one line, so wrapping cannot affect the number of spans.
    measureElement(*block, {500, 100});
    EXPECT_EQ(block->textLayout().spans.size(), c.spans) << c.what;
  }
}

TEST(InlineFormattingTest, ASpanGivesItsLookToItsInlinesWhichKeepTheirOwn) {
  testing::UiThread ui;
  auto span = std::make_shared<Span>();
  span->setFontWeight(600);
  span->setForeground(inlineBrush(0xFF0000FF));
  auto inner = styledRun(u"yz", 0, 20);
  span->inlines().append(styledRun(u"wx"));
  span->inlines().append(inner);
  auto block = blockOf({styledRun(u"uv"), span});
  // The looks are read without a measure pass: they come from the inlines, not from the laid-out
  // lines.
  const auto looks = block->inlineLooks();
  ASSERT_EQ(looks.size(), 3u);
  EXPECT_EQ(looks[0].font.fontWeight, 400);
  // "uv" fills offsets 0 and 1, so the span's own text starts at 2.
  EXPECT_EQ(looks[1].start, 2u);
  EXPECT_EQ(looks[1].font.fontWeight, 600);
  EXPECT_EQ(looks[2].font.fontWeight, 600) << "the span's weight reaches the larger run";
  EXPECT_EQ(looks[2].font.fontSize, 20);
  // Shared pointers compare by address, so both inlines must carry the span's one brush object,
  // not equal copies.
  EXPECT_EQ(looks[2].foreground, looks[1].foreground);
}

TEST(InlineFormattingTest, ABoldRunWidensTheLineAsPangoMeasuresIt) {
  testing::UiThread ui;
  // The fixed metrics advance by font size alone, so a bold word would be no wider there. Pango
  // measures real glyphs for as long as this object lives.
  const ScopedTextMetrics pango(std::make_shared<PangoTextMetrics>());
  auto plain = blockOf({styledRun(u"Sample "), styledRun(u"words")});
  auto bold = blockOf({styledRun(u"Sample "), styledRun(u"words", 700)});
  const double plainWidth = measureElement(*plain, {500, 100}).width;
  const double boldWidth = measureElement(*bold, {500, 100}).width;
  // The margin of 1 px keeps the rounding of block sizes to whole pixels from passing as a
  // difference in weight.
  EXPECT_GT(boldWidth, plainWidth + 1);
  ASSERT_EQ(bold->textLayout().lineWidths.size(), 1u);
  const double line = bold->textLayout().lineWidths[0];
  EXPECT_NEAR(line, boldWidth, 1) << "the block is as wide as its line";
  // The unstyled start of the line keeps its place; the bold word's end moves out.
  const auto start = bold->contentStart(*bold->inlines().at(1));
  ASSERT_TRUE(start);
  // Both blocks hold the same text, so the offset found in one, after the seven characters of
  // "Sample ", names the same place in the other.
  EXPECT_DOUBLE_EQ(bold->characterRect(start->offset(), LogicalDirection::Forward).x,
                   plain->characterRect(start->offset(), LogicalDirection::Forward).x);
  // Offset 12 is the end of the text (7 + 5). Backward asks for the trailing edge of the last
  // character, since nothing follows it.
  EXPECT_DOUBLE_EQ(bold->characterRect(12, LogicalDirection::Backward).x, line);
}

TEST(InlineFormattingTest, CharacterRectsOfASemiboldWordFollowItsOwnAdvances) {
  testing::UiThread ui;
  const ScopedTextMetrics pango(std::make_shared<PangoTextMetrics>());
  // A separate instance measures each piece on its own, which gives expected widths that do not
  // pass through the block's layout.
  const PangoTextMetrics measure;
  auto word = styledRun(u"bold", 600);
  auto block = blockOf({styledRun(u"a "), word, styledRun(u" end")});
  measureElement(*block, {500, 100});
  const TextStyle regular{u"Segoe UI", 14, 400};
  const TextStyle semibold{u"Segoe UI", 14, 600};
  const auto start = block->contentStart(*word);
  ASSERT_TRUE(start);
  const double before = block->characterRect(start->offset(), LogicalDirection::Forward).x;
  // Four characters on from the word's start is its end, and Backward takes the right edge of the
  // "d" and not the left edge of the space after it.
  const double after = start->positionAtOffset(4).characterRect(LogicalDirection::Backward).x;
  EXPECT_NEAR(before, measure.width(u"a ", regular), 0.5);
  EXPECT_NEAR(after - before, measure.width(u"bold", semibold), 0.5);
  // The 0.5 px tolerance above might also admit the regular width; this check rules that out.
  EXPECT_GT(after - before, measure.width(u"bold", regular)) << "the word is measured in its own weight";
}

TEST(InlineFormattingTest, RunsOfTheirOwnSizeWrapAndPlaceCharactersByTheirOwnAdvances) {
  // Fixed metrics: each character advances half its own font size.
  testing::UiThread ui;
  // At size 28 each of these characters advances 14 px, against 7 px for the text around them.
  auto big = styledRun(u"CCDD", 0, 28);
  auto block = blockOf({styledRun(u"aa bb "), big, styledRun(u" ee")});
  block->setValue(TextBlock::TextWrappingProperty(), TextWrapping::Wrap);
  measureElement(*block, {100, 200});
  const auto& layout = block->textLayout();
  // "aa bb " is 42 wide; "CCDD" at 28 is 56 more, so it fits on the first line (98 ≤ 100), and
  // " ee" goes to the next.
  ASSERT_EQ(layout.lines, (std::vector<std::u16string>{u"aa bb CCDD", u"ee"}));
  // The height holds for both lines: "ee" is set at 14, yet its line is still 28 high and starts
  // at y = 28. The widths are 42 + 56 = 98 and 2 * 7 = 14, without the space at the break.
  EXPECT_EQ(layout.lineHeight, 28) << "a line is as high as its largest font";
  EXPECT_EQ(layout.lineWidths, (std::vector<double>{98, 14}));
  struct Position {
    std::size_t offset;
    double x, y;
  };
  // Offset 6 is the first C, at 6 * 7 = 42, and the next lies 14 further, at 56. Offset 10 is the
  // space at which the line broke; it stays at the first line's end, 98, and offset 11 opens the
  // second line.
  for (const auto& p :
       std::vector<Position>{{0, 0, 0}, {6, 42, 0}, {7, 56, 0}, {10, 98, 0}, {11, 0, 28}, {12, 7, 28}}) {
    const auto r = block->characterRect(p.offset, LogicalDirection::Forward);
    EXPECT_EQ(r.x, p.x) << "offset " << p.offset;
    EXPECT_EQ(r.y, p.y) << "offset " << p.offset;
  }
  // x = 50 lies between 42 and 56. With 7 px advances it would have been the character after.
  EXPECT_EQ(block->characterAt({50, 5}), 6u) << "inside the first large C";
  EXPECT_EQ(block->characterAt({99, 5}), std::nullopt) << "past the line's end";
}

TEST(InlineFormattingTest, ATapReachesALinkOnTheLineItWrappedToAndOnlyOnItsCharacters) {
  testing::UiThread ui;
  auto link = std::make_shared<Hyperlink>();
  link->inlines().append(styledRun(u"linked words"));
  auto block = blockOf({styledRun(u"some text "), link, styledRun(u" after")});
  block->setValue(TextBlock::TextWrappingProperty(), TextWrapping::Wrap);
  block->setHorizontalAlignment(HorizontalAlignment::Left);
  block->setVerticalAlignment(VerticalAlignment::Top);
  block->setWidth(120);
  // Connected before the first layout, which works because the link is looked up when a tap
  // arrives.
  connectHyperlinkClicks(block);
  int clicks = 0;
  link->click.add([&](const std::shared_ptr<Object>&, RoutedEventArgs&) { ++clicks; });
  auto root = std::make_shared<Grid>();
  root->setBackground(inlineBrush(0xFFFFFFFF));
  root->children().append(block);
  auto window = Window::create();
  window->appWindow().resize({300, 200});
  window->setContent(root);
  window->activate();
  window->xamlRoot()->updateLayout();
  // 7 px per character at 14: "some text linked" (112) fits 120, "words after" wraps.
  ASSERT_EQ(block->textLayout().lines, (std::vector<std::u16string>{u"some text linked", u"words after"}));
  struct Tap {
    Point at;
    // The running total after this tap, not the clicks it adds, so a tap that misses repeats the
    // number before it.
    int clicks;
    const char* what;
  };
  // The link starts after ten characters, at x = 70, so 80 hits it. On the second line "words"
  // covers 0 to 35 and " after" runs on to 77, so 10 hits the link, 60 hits the plain text and 110
  // hits nothing. The y of 21 is the middle of the second line, 14 to 28.
  for (const auto& t : std::vector<Tap>{{{20, 7}, 0, "plain text before the link"},
                                        {{80, 7}, 1, "the link on the first line"},
                                        {{10, 21}, 2, "the link's word on the second line"},
                                        {{60, 21}, 2, "plain text after it on the second line"},
                                        {{110, 21}, 2, "past the second line's end"}}) {
    tap(*window->xamlRoot(), t.at);
    EXPECT_EQ(clicks, t.clicks) << t.what;
  }
}

// Inked pixels (darker than a light grey; an antialiased line edge counts) in a row between two
// columns.
int darkPixelsInRow(const RenderedImage& image, int y, int fromX, int toX) {
  // The column toX is not counted, and an empty range gives 0. All three channels must be dark, so
  // a saturated colour such as pure red does not count as ink.
  int dark = 0;
  for (int x = fromX; x < toX; ++x) {
    const auto p = image.pixel(x, y);
    if (((p >> 16) & 0xFF) < 0xD0 && ((p >> 8) & 0xFF) < 0xD0 && (p & 0xFF) < 0xD0) ++dark;
  }
  return dark;
}

// Keeps the window and the block along with the pixels, so that a test can go on to ask for
// character positions or check the page it drew.
struct Picture {
  RenderedImage image;
  std::shared_ptr<TextBlock> block;
  std::shared_ptr<Window> window;
};

Picture drawBlock(const std::shared_ptr<TextBlock>& block, SizeInt32 window = {200, 40}) {
  auto root = std::make_shared<Grid>();
  root->setBackground(inlineBrush(0xFFFFFFFF));
  // Replaces any foreground and alignment the block had. Colours set on its runs are kept, and
  // those are what the callers test.
  block->setForeground(inlineBrush(0xFF000000));
  block->setHorizontalAlignment(HorizontalAlignment::Left);
  block->setVerticalAlignment(VerticalAlignment::Top);
  root->children().append(block);
  auto w = Window::create();
  w->appWindow().resize(window);
  w->setContent(root);
  w->activate();
  // A scale of 1.0 makes one layout pixel one image pixel, so positions from characterRect can
  // index the image directly.
  return {renderToImage(*w->xamlRoot(), {1.0}), block, w};
}

TEST(InlineFormattingTest, AStruckRunIsDrawnWithALineAcrossItAndTheRestIsNot) {
  testing::UiThread ui;
  auto struck = styledRun(u"removed");
  struck->setTextDecorations(TextDecorations::Strikethrough);
  const auto drawn = drawBlock(blockOf({struck, styledRun(u" kept words")}));
  // "removed" has seven characters, so this is the right edge of its last letter.
  const auto end = drawn.block->characterRect(7, LogicalDirection::Backward).x;
  const auto height = static_cast<int>(drawn.block->textLayout().lineHeight);
  // Some row of the struck word is dark almost all the way across (letters alone leave gaps);
  // no row of the kept words is.
  int struckBest = 0, keptBest = 0;
  // Eight pixels past the struck word, so that the end of its line cannot count as ink of the kept
  // words.
  const int keptFrom = static_cast<int>(end) + 8;
  const int keptTo = static_cast<int>(drawn.block->textLayout().lineWidths[0]) - 2;
  for (int y = 0; y < height; ++y) {
    // The best single row counts, not the sum, because a strike fills one row while letters spread
    // their ink over many.
    struckBest = std::max(struckBest, darkPixelsInRow(drawn.image, y, 1, static_cast<int>(end) - 1));
    keptBest = std::max(keptBest, darkPixelsInRow(drawn.image, y, keptFrom, keptTo));
  }
  // The scan covers end - 2 columns, so one of them may be too light: with end at 60, 58 are
  // looked at and 57 must be dark.
  EXPECT_GE(struckBest, static_cast<int>(end) - 3);
  EXPECT_LT(keptBest, (keptTo - keptFrom) * 3 / 4);
}

TEST(InlineFormattingTest, ARunOfItsOwnColourIsDrawnInItAndTheRestInTheBlocksForeground) {
  testing::UiThread ui;
  auto red = styledRun(u"WWWW");
  red->setForeground(inlineBrush(0xFFFF0000));
  const auto drawn = drawBlock(blockOf({styledRun(u"WWWW"), red}));
  // The left edge of the fifth character, where the red run begins; cutting to a whole pixel moves
  // it left by less than one.
  const int split = static_cast<int>(drawn.block->characterRect(4, LogicalDirection::Forward).x);
  const int end = static_cast<int>(drawn.block->textLayout().lineWidths[0]);
  int redPixels = 0, blackPixels = 0, redOnTheLeft = 0;
  for (int y = 0; y < drawn.image.height; ++y)
    for (int x = 0; x < end; ++x) {
      const auto p = drawn.image.pixel(x, y);
      const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
      // The gap between the thresholds leaves out antialiased edge pixels, which are pink or grey
      // blends with the white page.
      const bool isRed = r > 0xC0 && g < 0x40 && b < 0x40;
      const bool isBlack = r < 0x40 && g < 0x40 && b < 0x40;
      if (x >= split && isRed) ++redPixels;
      if (x < split && isBlack) ++blackPixels;
      // The column directly left of the split is in neither red count, which allows for a glyph
      // edge that spills over by a pixel.
      if (x < split - 1 && isRed) ++redOnTheLeft;
    }
  EXPECT_GT(redPixels, 20);
  EXPECT_GT(blackPixels, 20);
  EXPECT_EQ(redOnTheLeft, 0);
}

TEST(InlineFormattingTest, ABlockOfOnePlainRunDrawsAsTheSameTextSetAsText) {
  testing::UiThread ui;
  auto byText = std::make_shared<TextBlock>(u"Same picture, 12 words");
  const auto a = drawBlock(byText);
  // The text is cut into two runs, and the second sets the weight that the block already has.
  // Neither may move a glyph.
  const auto b = drawBlock(blockOf({styledRun(u"Same picture, "), styledRun(u"12 words", 400)}));
  // Compares every pixel with no tolerance, so even a shift of less than a pixel that changes an
  // edge would fail.
  EXPECT_EQ(a.image.pixels, b.image.pixels);
}

TEST(InlineFormattingTest, ThePageCheckerMeasuresTheContrastOfEachInlinesOwnColour) {
  testing::UiThread ui;
  struct Case {
    std::uint32_t runColour;
    bool defect;
  };
  // On the white page the first grey has a contrast of about 16 to 1 and the second about 1.3 to
  // 1, by the WCAG formula.
  for (const auto& c : std::vector<Case>{{0xFF202020, false}, {0xFFE0E0E0, true}}) {
    auto own = styledRun(u"shown in its own colour");
    own->setForeground(inlineBrush(c.runColour));
    // The 33 characters take 231 px in the fixed metrics, more than the default window's 200. The
    // first run is drawn black, so a contrast defect can come only from the second.
    const auto drawn = drawBlock(blockOf({styledRun(u"Dark text "), own}), {400, 40});
    const auto defects = checkPage(*drawn.block->xamlRoot());
    const bool contrast = std::any_of(defects.begin(), defects.end(),
                                      [](const PageDefect& d) { return d.kind == PageDefectKind::contrast; });
    EXPECT_EQ(contrast, c.defect) << std::hex << c.runColour;
  }
}

TEST(InlineFormattingTest, AnInlinesThemeColourFollowsTheThemeItsBlockIsShownIn) {
  testing::UiThread ui;
  auto root = XamlReader::load<Grid>(
      uR"(<Grid xmlns="http://schemas.microsoft.com/winfx/2006/xaml/presentation"
              xmlns:x="http://schemas.microsoft.com/winfx/2006/xaml">
  <Grid.Resources>
    <ResourceDictionary>
      <ResourceDictionary.ThemeDictionaries>
        <ResourceDictionary x:Key="Light"><SolidColorBrush x:Key="Ink" Color="#FF102030"/></ResourceDictionary>
        <ResourceDictionary x:Key="Default"><SolidColorBrush x:Key="Ink" Color="#FFE0D0C0"/></ResourceDictionary>
      </ResourceDictionary.ThemeDictionaries>
    </ResourceDictionary>
  </Grid.Resources>
  <TextBlock x:Name="Text">plain <Run Foreground="{ThemeResource Ink}">inked</Run></TextBlock>
</Grid>)");
  auto block = root->findName<TextBlock>(u"Text");
  ASSERT_TRUE(block);
  auto window = Window::create();
  window->setContent(root);
  window->activate();
  // Lays the page out before each read, because the spans hold the brushes of the last pass. It
  // returns the first solid brush among them, so the plain text ahead of the run must carry none.
  // With no brush it returns 0, which matches neither expected colour.
  const auto inkOfRun = [&]() -> std::uint32_t {
    window->xamlRoot()->updateLayout();
    for (const auto& span : block->textLayout().spans)
      if (auto brush = std::dynamic_pointer_cast<SolidColorBrush>(span.foreground)) return brush->color().argb();
    return 0;
  };
  EXPECT_EQ(inkOfRun(), 0xFF102030U);
  // The resources have no "Dark" dictionary, so the dark theme falls back to the one keyed
  // "Default".
  root->setRequestedTheme(ElementTheme::Dark);
  EXPECT_EQ(inkOfRun(), 0xFFE0D0C0U);
  // Going back shows that the run follows each change and does not stay with the last brush it was
  // given.
  root->setRequestedTheme(ElementTheme::Light);
  EXPECT_EQ(inkOfRun(), 0xFF102030U);
}

TEST(InlineFormattingTest, MarkupBoldItalicAndUnderlineSpansNestTheirLooks) {
  testing::UiThread ui;
  auto block = XamlReader::load<TextBlock>(
      uR"(<TextBlock xmlns="http://schemas.microsoft.com/winfx/2006/xaml/presentation">a <Bold>b<Italic>c</Italic><Run FontWeight="Normal">d</Run></Bold><Underline>e</Underline></TextBlock>)");
  EXPECT_EQ(block->text(), u"a bcde");
  struct Look {
    std::u16string text;
    std::int32_t weight;
    bool italic, underline;
    // Lets the whole list be compared at once, which checks the number and order of the looks as
    // well as their values.
    bool operator==(const Look&) const = default;
  };
  std::vector<Look> looks;
  for (const auto& span : block->inlineLooks())
    looks.push_back(
        {block->text().substr(span.start, span.length), span.font.fontWeight, span.font.italic, span.underline});
  // The "c" takes its weight from Bold and adds italic, while the "d" is inside Bold too but its
  // own Normal brings it back to 400. The "e" comes after Bold has closed, so it has the block's
  // weight and just the underline.
  EXPECT_EQ(looks, (std::vector<Look>{{u"a ", 400, false, false},
                                      {u"b", 700, false, false},
                                      {u"c", 700, true, false},
                                      {u"d", 400, false, false},
                                      {u"e", 400, false, true}}));
}

// Needs no UI thread, since it only maps a family name to a Pango family list.
TEST(InlineFormattingTest, FixedPitchFacesFallBackToAFixedPitchFace) {
  struct Case {
    std::u16string_view family;
    std::string pango;
  };
  // A fixed-pitch name stays first, with a fixed-pitch face behind it, so columns still line up if
  // the font is absent. "Segoe UI" is replaced outright. For a font file's address, only the
  // family name after the "#" is kept.
  for (const auto& c : std::vector<Case>{{u"Consolas", "Consolas,DejaVu Sans Mono"},
                                         {u"Cascadia Mono", "Cascadia Mono,DejaVu Sans Mono"},
                                         {u"Segoe UI", "DejaVu Sans"},
                                         {u"ms-appx:///assets/Fonts/Outfit.ttf#Outfit", "Outfit,DejaVu Sans"}})
    EXPECT_EQ(fontFamilyForPango(c.family), c.pango);
}

}  // namespace
}  // namespace murmurquill::platform::winui
