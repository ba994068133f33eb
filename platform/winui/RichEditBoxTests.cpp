/*
 * Sends simulated keys, pastes and input-method compositions to a rich edit box in a window, then
 * checks the document text, the blocks the box builds and the pixels it draws. Every test starts
 * from the same fixture: a focused, empty box in a stack panel, with a counter on its text
 * changes. Input goes to the window's root, so focus decides who receives it. Changes are counted
 * when the queue runs, and sizes and pixels are read after the root has been laid out or rendered.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "platform/winui/ContentControls.h"
#include "platform/winui/Input.h"
#include "platform/winui/Media.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Renderer.h"
#include "platform/winui/RichText.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/Window.h"
#include "platform/winui/WinuiTestSupport.h"
#include "platform/winui/WrapPanel.h"
#include "platform/imaging/Image.h"

namespace murmurquill::platform::winui {
namespace {

class RichEditing : public ::testing::Test {
 protected:
  RichEditing() {
    window = Window::create();
    panel = std::make_shared<StackPanel>();
    box = std::make_shared<RichEditBox>();
    box->setValue(RichEditBox::AcceptsReturnProperty(), true);
    panel->children().append(box);
    window->setContent(panel);
    window->activate();
    box->textChanged.add([this](auto&&, auto&) { ++changes; });
    // EXPECT rather than ASSERT, because ASSERT returns from the function and GoogleTest cannot
    // use that in a constructor.
    EXPECT_TRUE(box->focus(FocusState::Keyboard));
  }
  ~RichEditing() override {
    // The paste test installs a source that refers to its own local variables. Those are gone once
    // the test body has returned, so the source is cleared here.
    setClipboardTextSource(nullptr);
    window->close();
  }
  XamlRoot& root() { return *window->xamlRoot(); }
  // Paragraph marks are stored as \r; UseLf turns them into \n. Hidden link instructions are not
  // filtered out by this option.
  std::u16string text() const { return box->document()->getText(TextGetOptions::UseLf); }

  // Declared first, so it is constructed before the window and the controls and destroyed after
  // them.
  testing::UiThread ui;
  std::shared_ptr<Window> window;
  std::shared_ptr<StackPanel> panel;
  std::shared_ptr<RichEditBox> box;
  int changes = 0;
};

TEST_F(RichEditing, TypingAndEditingKeysChangeTheDocumentAndRaiseOneTextChangedPerTurn) {
  // After "wrld" the caret is at 10: five letters, the mark, four letters. Three steps left bring
  // it to 7, just behind the w, where the o belongs.
  typeText(root(), u"Hello");
  keyDown(root(), VirtualKey::Enter, false);
  typeText(root(), u"wrld");
  keyDown(root(), VirtualKey::Left, false);
  keyDown(root(), VirtualKey::Left, false);
  keyDown(root(), VirtualKey::Left, false);
  typeText(root(), u"o");
  EXPECT_EQ(text(), u"Hello\nworld");
  EXPECT_EQ(changes, 0) << "raised on the queue";
  ui.queue().runUntilIdle();
  EXPECT_EQ(changes, 1);

  // End moves to 11 and Back removes the d; Home goes to 6, the start of the second line, and
  // Delete removes the w.
  keyDown(root(), VirtualKey::End, false);
  keyDown(root(), VirtualKey::Back, false);
  keyDown(root(), VirtualKey::Home, false);
  keyDown(root(), VirtualKey::Delete, false);
  EXPECT_EQ(text(), u"Hello\norl");
  // Back at the start of a line removes the mark before it and joins the two lines. The three
  // edits since the queue last ran count as one change.
  keyDown(root(), VirtualKey::Home, false);
  keyDown(root(), VirtualKey::Back, false);
  EXPECT_EQ(text(), u"Helloorl");
  ui.queue().runUntilIdle();
  EXPECT_EQ(changes, 2);

  // The box shows one text block per paragraph.
  auto host = std::dynamic_pointer_cast<ContentControl>(box->getTemplateChild(u"ContentElement"));
  ASSERT_TRUE(host);
  auto shown = std::dynamic_pointer_cast<StackPanel>(host->content().object());
  ASSERT_TRUE(shown);
  ASSERT_EQ(shown->children().size(), 1U);
  EXPECT_EQ(std::dynamic_pointer_cast<TextBlock>(shown->children().at(0))->text(), u"Helloorl");
}

TEST_F(RichEditing, EachCharactersFormatIsDrawnFromTheDocumentAndLinksTakeTheThemesLinkColour) {
  typeText(root(), u"plain bold code link");
  const auto& document = box->document();
  document->getRange(6, 10)->characterFormat()->setBold(FormatEffect::On);
  document->getRange(11, 15)->characterFormat()->setName(u"Consolas");
  // This also inserts hidden cells in front of the word, so document positions from 16 on no
  // longer match offsets in the block's text.
  document->getRange(16, 20)->setLink(u"\"https://example.test/\"");
  root().updateLayout();
  auto host = std::dynamic_pointer_cast<ContentControl>(box->getTemplateChild(u"ContentElement"));
  ASSERT_TRUE(host);
  auto shown = std::dynamic_pointer_cast<StackPanel>(host->content().object());
  ASSERT_TRUE(shown);
  auto block = std::dynamic_pointer_cast<TextBlock>(shown->children().at(0));
  ASSERT_TRUE(block);
  EXPECT_EQ(block->text(), u"plain bold code link") << "the link's hidden instruction is not shown";
  struct Look {
    std::u16string text;
    std::int32_t weight;
    std::u16string family;
    bool underline;
  };
  std::vector<Look> looks;
  std::optional<std::uint32_t> linkColour;
  // Each solid brush overwrites the one before, so linkColour ends as the colour of the last span
  // that has one. The link is the last word, which makes that its own.
  for (const auto& span : block->textLayout().spans) {
    looks.push_back(
        {block->text().substr(span.start, span.length), span.font.fontWeight, span.font.fontFamily, span.underline});
    if (auto brush = std::dynamic_pointer_cast<SolidColorBrush>(span.foreground)) linkColour = brush->color().argb();
  }
  // The spaces between the styled words are spans too: "plain ", "bold", " ", "code", " ", "link".
  // The styled words therefore sit at 1, 3 and 5, and a wrong count must stop the test before they
  // are indexed.
  ASSERT_EQ(looks.size(), 6U);
  EXPECT_EQ(looks[1].text, u"bold");
  EXPECT_EQ(looks[1].weight, 700);
  EXPECT_EQ(looks[3].text, u"code");
  EXPECT_EQ(looks[3].family, u"Consolas");
  EXPECT_EQ(looks[5].text, u"link");
  EXPECT_TRUE(looks[5].underline);
  EXPECT_EQ(linkColour, 0xFF1A5AA8U);

  ui.app().setRequestedTheme(ApplicationTheme::Dark);
  root().updateLayout();
  linkColour.reset();
  // Looked up again, since the box may have built a new block for the new theme.
  block = std::dynamic_pointer_cast<TextBlock>(shown->children().at(0));
  for (const auto& span : block->textLayout().spans)
    if (auto brush = std::dynamic_pointer_cast<SolidColorBrush>(span.foreground)) linkColour = brush->color().argb();
  EXPECT_EQ(linkColour, 0xFF6CB8F0U) << "the link colour follows the theme";
}

TEST_F(RichEditing, TheSelectionAndTheCaretAreDrawnWhereTheParagraphLaidOutItsCharacters) {
  typeText(root(), u"plain ");
  typeText(root(), u"bold");
  box->document()->getRange(6, 10)->characterFormat()->setBold(FormatEffect::On);
  window->appWindow().resize({300, 80});
  auto host = std::dynamic_pointer_cast<ContentControl>(box->getTemplateChild(u"ContentElement"));
  ASSERT_TRUE(host);
  const auto blockOfBox = [&] {
    auto shown = std::dynamic_pointer_cast<StackPanel>(host->content().object());
    return std::dynamic_pointer_cast<TextBlock>(shown->children().at(0));
  };
  // Window columns of the laid-out positions (the block's own boxes, mapped to the window), in
  // the metrics the renderer lays out with.
  const ScopedTextMetrics pango(std::make_shared<PangoTextMetrics>());
  // At offset 6, where plain and bold text meet, Forward asks for the edge of the character after
  // it; at 10, the end of the text, Backward asks for the character before it. The y is the middle
  // of the line.
  const auto columnOf = [&](std::size_t offset, LogicalDirection direction) {
    auto block = blockOfBox();
    const Rect r = block->characterRect(offset, direction);
    return transformPoint(*block, nullptr, {r.x, r.y + r.height / 2});
  };
  const auto highlighted = [](std::uint32_t p) { return p == 0xFF1F5FAFU; };

  box->document()->selection()->setRange(6, 10);
  const auto selected = renderToImage(root(), {1.0});
  const Point from = columnOf(6, LogicalDirection::Forward), to = columnOf(10, LogicalDirection::Backward);
  // Inside the box's border (drawn in the same accent while focused), a column is highlighted
  // when any pixel of it along the line is: the glyphs drawn over the highlight leave gaps.
  const double band = blockOfBox()->textLayout().lineHeight / 2;
  int inside = 0, outside = 0;
  for (int x = 3; x < selected.width - 3; ++x) {
    bool any = false;
    for (int y = static_cast<int>(from.y - band) + 1; y < static_cast<int>(from.y + band); ++y)
      any = any || highlighted(selected.pixel(x, y));
    // Edges are fractional, so one column of slack is allowed on each side: a word from 50.4 to
    // 80.6 takes columns 49 to 81 as inside. The check below then asks for at least 28.
    if (any) (x >= static_cast<int>(from.x) - 1 && x <= static_cast<int>(to.x) + 1 ? inside : outside) += 1;
  }
  EXPECT_GE(inside, static_cast<int>(to.x - from.x) - 2) << "the bold word's box is highlighted";
  EXPECT_EQ(outside, 0);

  // A collapsed selection draws the caret while the box has focus: along the line, the focused
  // picture differs from the unfocused one only at the caret.
  box->document()->selection()->setRange(6, 6);
  // Taken while the box still has focus. The button takes the focus away for the second picture,
  // so the order of these steps matters.
  const auto withCaret = renderToImage(root(), {1.0});
  auto other = std::make_shared<Button>();
  panel->children().append(other);
  ASSERT_TRUE(other->focus(FocusState::Programmatic));
  const auto withoutCaret = renderToImage(root(), {1.0});
  const Point caret = columnOf(6, LogicalDirection::Forward);
  const Point lineEnd = columnOf(10, LogicalDirection::Backward);
  const double lineHeight = blockOfBox()->textLayout().lineHeight;
  int atCaret = 0, elsewhere = 0;
  // Only the rows of the text line are compared, from the first character to just past the last,
  // which keeps the new button and the box's border out of the count.
  for (int y = static_cast<int>(caret.y - lineHeight / 2) + 1; y < static_cast<int>(caret.y + lineHeight / 2); ++y)
    for (int x = static_cast<int>(columnOf(0, LogicalDirection::Forward).x); x < static_cast<int>(lineEnd.x) + 4; ++x) {
      if (withCaret.pixel(x, y) == withoutCaret.pixel(x, y)) continue;
      (std::abs(x - caret.x) <= 1.5 ? atCaret : elsewhere) += 1;
    }
  EXPECT_GT(atCaret, static_cast<int>(lineHeight / 2));
  EXPECT_EQ(elsewhere, 0);
}

// A small opaque PNG of one colour (BGRA bytes).
std::string solidPng(std::uint32_t width, std::uint32_t height, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
  imaging::BgraImage image{width, height, {}};
  for (std::uint32_t n = 0; n < width * height; ++n) image.pixels.insert(image.pixels.end(), {b, g, r, 255});
  const auto png = imaging::encodePng(image, imaging::AlphaMode::keep);
  // An encoder failure comes back as an empty string, which the caller has to check.
  return png ? std::string(png->begin(), png->end()) : std::string();
}

TEST_F(RichEditing, APictureIsDrawnAtItsDisplaySizeBetweenItsTextWithTheCaretAndSelectionAroundIt) {
  typeText(root(), u"ab");
  // Twice the size it is shown at, so the widths measured below tell the display size from the
  // picture's own. The colour bytes run blue, green, red, which makes it pure red.
  const std::string png = solidPng(80, 40, 0, 0, 255);
  ASSERT_FALSE(png.empty());
  box->document()->getRange(1, 1)->insertImage(40, 20, png, u"alt");
  // Position 3 is the end of the text, as the first picture took one position between a and b.
  box->document()->getRange(3, 3)->insertImage(0, 0, "no picture", u"alt");
  window->appWindow().resize({300, 120});
  root().updateLayout();
  auto host = std::dynamic_pointer_cast<ContentControl>(box->getTemplateChild(u"ContentElement"));
  ASSERT_TRUE(host);
  auto shown = std::dynamic_pointer_cast<StackPanel>(host->content().object());
  ASSERT_TRUE(shown);
  ASSERT_EQ(shown->children().size(), 1U);
  auto flow = std::dynamic_pointer_cast<WrapPanel>(shown->children().at(0));
  ASSERT_TRUE(flow) << "a paragraph with pictures flows its pieces";
  ASSERT_EQ(flow->children().size(), 4U);
  EXPECT_EQ(std::dynamic_pointer_cast<TextBlock>(flow->children().at(0))->text(), u"a");
  auto picture = std::dynamic_pointer_cast<Image>(flow->children().at(1));
  ASSERT_TRUE(picture);
  EXPECT_EQ(std::dynamic_pointer_cast<TextBlock>(flow->children().at(2))->text(), u"b");
  auto unreadable = std::dynamic_pointer_cast<Border>(flow->children().at(3));
  ASSERT_TRUE(unreadable) << "bytes that are no picture show as a framed box";
  EXPECT_EQ(unreadable->renderSize().width, 16);
  EXPECT_EQ(picture->renderSize().width, 40);
  EXPECT_EQ(picture->renderSize().height, 20);
  EXPECT_EQ(text(), u"a\uFFFCb\uFFFC") << "each picture is one position";

  // The picture as drawn: a red box of its display size, found in the picture itself.
  const auto plain = renderToImage(root(), {1.0});
  const auto red = [&](int x, int y) {
    return x < plain.width && y < plain.height && plain.pixel(x, y) == 0xFFFF0000U;
  };
  int left = -1, top = -1;
  for (int y = 0; y < plain.height && left < 0; ++y)
    for (int x = 0; x < plain.width && left < 0; ++x)
      if (red(x, y)) left = x, top = y;
  ASSERT_GE(left, 0) << "the decoded picture is drawn";
  int width = 0, height = 0;
  while (red(left + width, top)) ++width;
  while (red(left, top + height)) ++height;
  EXPECT_EQ(width, 40);
  EXPECT_EQ(height, 20);
  const int middle = top + 10;

  // Selected, the picture shows a rim in the highlight; the caret stands beside it, never under it.
  const auto highlighted = [](std::uint32_t p) { return p == 0xFF1F5FAFU; };
  box->document()->selection()->setRange(1, 2);
  const auto selected = renderToImage(root(), {1.0});
  // With a width of 40, left - 1 and left + 40 are the columns just outside the picture, where the
  // rim is expected.
  EXPECT_TRUE(highlighted(selected.pixel(left - 1, middle)));
  EXPECT_TRUE(highlighted(selected.pixel(left + 40, middle)));
  EXPECT_FALSE(highlighted(plain.pixel(left - 1, middle)));
  EXPECT_EQ(selected.pixel(left + 20, middle), 0xFFFF0000U);

  struct CaretCase {
    std::int32_t position;
    int column;
  };
  for (const CaretCase c : {CaretCase{1, left - 1}, CaretCase{2, left + 40}}) {
    box->document()->selection()->setRange(c.position, c.position);
    const auto withCaret = renderToImage(root(), {1.0});
    EXPECT_NE(withCaret.pixel(c.column, middle), plain.pixel(c.column, middle)) << "caret at " << c.position;
    EXPECT_EQ(withCaret.pixel(left + 20, middle), 0xFFFF0000U);
  }
  // The arrows step over a picture as over one character.
  box->document()->selection()->setRange(0, 0);
  // The first step goes from 0 to 1, in front of the picture. The second extends and moves only
  // the end, to 2.
  keyDown(root(), VirtualKey::Right, false);
  keyDown(root(), VirtualKey::Right, true);
  EXPECT_EQ(box->document()->selection()->startPosition(), 1);
  EXPECT_EQ(box->document()->selection()->endPosition(), 2);
}

TEST_F(RichEditing, APasteHandlerCanTakeThePasteOverAndReadOnlyBoxesTakeNoInput) {
  std::optional<std::u16string> clipboard = u"pasted";
  setClipboardTextSource([&] { return clipboard; });
  bool takeOver = true;
  box->paste.add([&](auto&&, TextControlPasteEventArgs& args) { args.handled = takeOver; });
  // True although the text stays empty: a paste the handler took over still counts as dealt with.
  // The read-only box below returns false.
  EXPECT_TRUE(pasteText(root()));
  EXPECT_EQ(text(), u"");
  takeOver = false;
  EXPECT_TRUE(pasteText(root()));
  EXPECT_EQ(text(), u"pasted");

  box->setValue(RichEditBox::IsReadOnlyProperty(), true);
  typeText(root(), u"x");
  keyDown(root(), VirtualKey::Back, false);
  EXPECT_FALSE(pasteText(root()));
  EXPECT_EQ(text(), u"pasted");
}

TEST_F(RichEditing, CompositionStartsAndEndsWithTheCommittedText) {
  std::vector<std::u16string> events;
  box->textCompositionStarted.add([&](auto&&, TextCompositionEventArgs&) { events.push_back(u"start"); });
  box->textCompositionEnded.add([&](auto&&, TextCompositionEventArgs& a) { events.push_back(a.text); });
  box->beginComposition();
  box->endComposition(u"\u304b");
  EXPECT_EQ(events, (std::vector<std::u16string>{u"start", u"\u304b"}));
  EXPECT_EQ(text(), u"\u304b");
}

// The body of a note shows what the input method half typed where the user writes, each change
// in place of the last, until the commit (or the cancel) puts its own text there.
TEST_F(RichEditing, HalfTypedTextStandsInTheDocumentUntilTheCommitReplacesIt) {
  struct Case {
    const char* what;
    std::u16string selected;  // selected at the start: the half-typed text takes its place
    std::u16string committed;
    std::u16string expected;
  };
  const Case cases[] = {
      {"committed at the caret", u"", u"\u4eac\u90fd", u"Trip \u4eac\u90fd!"},
      {"cancelled", u"", u"", u"Trip !"},
      {"over a selection", u"old", u"\u6f22", u"Trip \u6f22!"},
  };
  std::vector<std::u16string> told;
  box->textCompositionChanged.add([&](auto&&, TextCompositionEventArgs& a) { told.push_back(a.text); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    told.clear();
    box->document()->setText(TextSetOptions::None, u"Trip " + c.selected + u"!");
    // "Trip " is five characters, so the caret or selection starts at 5. setText() puts the
    // selection back to 0, so the range has to be set after it.
    box->document()->selection()->setRange(5, 5 + static_cast<std::int32_t>(c.selected.size()));
    box->beginComposition();
    EXPECT_TRUE(box->isComposing());
    box->updateComposition(u"ki");
    EXPECT_EQ(text(), u"Trip ki!");
    box->updateComposition(u"\u304d\u3087");
    EXPECT_EQ(text(), u"Trip \u304d\u3087!") << "each change takes the last one's place";
    box->endComposition(c.committed);
    EXPECT_FALSE(box->isComposing());
    EXPECT_EQ(text(), c.expected);
    // Only the two updates are reported as changes; the commit or cancel adds none.
    EXPECT_EQ(told, (std::vector<std::u16string>{u"ki", u"\u304d\u3087"}));
    // The x must land right after the committed text. The comparison stops at the x and leaves out
    // the exclamation mark, so the cancelled case compares six characters with "Trip x".
    typeText(root(), u"x");
    EXPECT_EQ(text().substr(0, 5 + c.committed.size() + 1), u"Trip " + c.committed + u"x") << "typing goes on after it";
  }
}

}  // namespace
}  // namespace murmurquill::platform::winui
