// Text boxes holding a text of a million units: what editing, layout and redraw cost is counted
// in measured units (the metrics count them), not timed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/unicode/Icu.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/Input.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/TextEditing.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/Window.h"
#include "platform/winui/WinuiTestSupport.h"

namespace murmurquill::platform::winui {
namespace {

// The fixed metrics (each unit half the font size wide), counting the units they are asked to
// measure.
class CountingMetrics : public FixedTextMetrics {
 public:
  double width(std::u16string_view text, const TextStyle& style) const override {
    measured += text.size();
    return FixedTextMetrics::width(text, style);
  }
  mutable std::size_t measured = 0;
};

std::u16string repeatedWords(std::size_t units) {
  const std::u16string words = u"dictate the words you mean ";
  std::u16string out;
  out.reserve(units + words.size());
  while (out.size() < units) out += words;
  out.resize(units);
  return out;
}

class LargeText : public ::testing::Test {
 protected:
  LargeText() {
    window = Window::create();
    window->appWindow().resize({400, 300});
    auto panel = std::make_shared<StackPanel>();
    oneLine = std::make_shared<TextBox>();
    multiLine = std::make_shared<TextBox>();
    multiLine->setValue(TextBox::AcceptsReturnProperty(), true);
    multiLine->setValue(TextBox::TextWrappingProperty(), TextWrapping::Wrap);
    multiLine->setHeight(200);
    panel->children().append(oneLine);
    panel->children().append(multiLine);
    window->setContent(panel);
    window->activate();
  }
  ~LargeText() override {
    setClipboardTextSource(nullptr);
    window->close();
  }
  XamlRoot& root() { return *window->xamlRoot(); }
  static std::shared_ptr<TextBlock> shown(TextBox& box) {
    auto host = std::dynamic_pointer_cast<ContentControl>(box.getTemplateChild(u"ContentElement"));
    return host ? std::dynamic_pointer_cast<TextBlock>(host->content().object()) : nullptr;
  }
  // Pastes `text` into `box` and lays the window out; returns the units measured for it.
  std::size_t pasteAndLayOut(TextBox& box, const std::u16string& text) {
    setClipboardTextSource([text] { return std::optional<std::u16string>(text); });
    EXPECT_TRUE(box.focus(FocusState::Keyboard));
    metrics->measured = 0;
    EXPECT_TRUE(pasteText(root()));
    root().updateLayout();
    return metrics->measured;
  }

  testing::UiThread ui;
  std::shared_ptr<CountingMetrics> metrics = std::make_shared<CountingMetrics>();
  ScopedTextMetrics scopedMetrics{metrics};
  std::shared_ptr<Window> window;
  std::shared_ptr<TextBox> oneLine;
  std::shared_ptr<TextBox> multiLine;
};

// A one-line box measures what its width shows of the pasted line, and nothing more while only
// the caret and the selection move or the window is laid out again.
TEST_F(LargeText, AOneLineBoxMeasuresTheVisibleSpanOnceAndCaretMovesMeasureNothing) {
  const std::u16string pasted(1'000'000, u'x');
  const auto pasteCost = pasteAndLayOut(*oneLine, pasted);
  EXPECT_EQ(oneLine->text().size(), pasted.size()) << "the box takes the whole text";
  EXPECT_EQ(oneLine->caretIndex(), static_cast<std::int32_t>(pasted.size()));
  auto block = shown(*oneLine);
  ASSERT_TRUE(block);
  ASSERT_EQ(block->textLayout().lines.size(), 1u);
  EXPECT_LT(block->textLayout().lines[0].size(), 200u) << "only the visible span is kept";
  EXPECT_LT(pasteCost, 2'000u) << "layout measured " << pasteCost << " units";

  metrics->measured = 0;
  root().updateLayout();
  EXPECT_EQ(metrics->measured, 0u) << "unchanged text is not laid out again";
  // Caret moves inside the shown text lay nothing out.
  for (auto key : {VirtualKey::Left, VirtualKey::Right, VirtualKey::Left}) {
    EXPECT_TRUE(oneLine->editingKey(key, key == VirtualKey::Left));
    root().updateLayout();
  }
  EXPECT_EQ(metrics->measured, 0u) << "a move inside the shown text lays nothing out";
  // Moves that scroll the text lay out what shows from its new start, and only that.
  const auto shownInView = [&] {
    const auto caret = oneLine->caretBounds();
    return caret && caret->x >= 0 && caret->x <= oneLine->actualWidth() && block->textLayout().lines.size() == 1 &&
           block->textLayout().lines[0].size() < 200u;
  };
  for (auto key : {VirtualKey::Home, VirtualKey::Right, VirtualKey::End, VirtualKey::Left}) {
    EXPECT_TRUE(oneLine->editingKey(key, key == VirtualKey::Left));
    root().updateLayout();
    EXPECT_TRUE(shownInView()) << "after key " << static_cast<int>(key);
  }
  oneLine->select(500'000, 10);
  root().updateLayout();
  EXPECT_TRUE(shownInView()) << "after a selection in the middle";
  EXPECT_LT(metrics->measured, 2'000u) << "scrolling measured " << metrics->measured << " units";

  // One typed character changes the text: one more pass over the visible span.
  metrics->measured = 0;
  EXPECT_TRUE(typeText(root(), u"y"));
  root().updateLayout();
  EXPECT_EQ(oneLine->text().size(), pasted.size() - 10 + 1);
  EXPECT_LT(metrics->measured, 2'000u);
}

// A one-line box scrolls its text sideways so that the caret shows wherever it goes, and a click
// puts the caret where the text is drawn, however far it scrolled. Each step of each case must
// leave the caret inside the box's view.
TEST_F(LargeText, AOneLineBoxKeepsItsCaretInViewAndClicksLandWhereTheTextIsDrawn) {
  enum class Op { paste, key, shiftKey, type, back, click, drag };
  struct Step {
    Op op;
    std::u16string text = {};           // paste, type
    VirtualKey key = VirtualKey::None;  // key, shiftKey
    int count = 1;  // key, back: presses; click: the shown character's number; drag: moves (< 0: leftwards)
  };
  struct Case {
    std::string_view name;
    std::vector<Step> steps;
    std::optional<std::int32_t> caret = {};  // where the caret ends, when the case knows
    bool atRightEdge = false;                // the caret ends at the view's right edge (text hidden left)
    std::optional<int> column = {};          // the caret ends after this many shown characters
    // The caret ends no farther than this inside the view's left edge, in pixels: a caret that
    // crossed it scrolled the text to the margin, and moves inside the view scroll nothing.
    std::optional<double> inset = {};
  };
  const std::u16string twoMegabytes = repeatedWords(2'000'000);
  const std::u16string line = repeatedWords(300);
  const std::vector<Case> cases = {
      {"End after a 2 MB paste shows the end",
       {{Op::paste, twoMegabytes}, {Op::key, {}, VirtualKey::Home}, {Op::key, {}, VirtualKey::End}},
       2'000'000,
       true},
      {"Home shows the start", {{Op::paste, line}, {Op::key, {}, VirtualKey::Home}}, 0, false, 0},
      {"Right past the right edge scrolls on",
       {{Op::paste, line}, {Op::key, {}, VirtualKey::Home}, {Op::key, {}, VirtualKey::Right, 90}},
       90,
       true},
      {"Left past the left edge scrolls back to the margin",
       {{Op::paste, line}, {Op::key, {}, VirtualKey::Left, 120}},
       180,
       false,
       {},
       TextBlock::scrollMargin},
      {"typing at the right edge",
       {{Op::paste, line}, {Op::type, u"abc"}, {Op::type, u"d"}, {Op::type, u"efghijklmnop"}},
       316,
       true},
      {"deleting back keeps the view filled", {{Op::paste, line}, {Op::back, {}, {}, 120}}, 180, true},
      {"deleting back to a short text shows it whole", {{Op::paste, line}, {Op::back, {}, {}, 290}}, 10, false, 10},
      {"a click after scrolling", {{Op::paste, line}, {Op::click, {}, {}, 10}}},
      {"Shift+Home selects back to the start", {{Op::paste, line}, {Op::shiftKey, {}, VirtualKey::Home}}, 0, false, 0},
      {"a selection dragged past the right edge",
       {{Op::paste, line}, {Op::key, {}, VirtualKey::Home}, {Op::drag, {}, {}, 80}}},
      {"a selection dragged past the left edge", {{Op::paste, line}, {Op::drag, {}, {}, -80}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    oneLine->setText(u"");
    ASSERT_TRUE(oneLine->focus(FocusState::Keyboard));
    root().updateLayout();
    auto block = shown(*oneLine);
    ASSERT_TRUE(block);
    auto viewer = std::dynamic_pointer_cast<ScrollViewer>(oneLine->getTemplateChild(u"ContentElement"));
    ASSERT_TRUE(viewer);
    const double advance = block->textStyle().fontSize / 2;  // every unit, in these metrics
    // Where the shown text begins in the box's coordinates, and a point on its line in the window's.
    const auto viewLeft = [&] {
      return transformPoint(*block, oneLine.get(), {0, 0}).x + block->get<Thickness>(TextBlock::PaddingProperty()).left;
    };
    const auto inWindow = [&](double boxX) {
      return transformPoint(*oneLine, nullptr, {boxX, transformPoint(*block, oneLine.get(), {0, 0}).y + 4});
    };
    const auto caretInView = [&] {
      const auto caret = oneLine->caretBounds();
      return caret && caret->x >= viewLeft() && caret->x <= viewLeft() + viewer->viewportWidth();
    };
    int index = 0;
    for (const Step& step : c.steps) {
      SCOPED_TRACE(index++);
      switch (step.op) {
        case Op::paste:
          setClipboardTextSource([text = step.text] { return std::optional<std::u16string>(text); });
          ASSERT_TRUE(pasteText(root()));
          break;
        case Op::key:
        case Op::shiftKey:
          for (int i = 0; i < step.count; ++i) {
            EXPECT_TRUE(oneLine->editingKey(step.key, step.op == Op::shiftKey));
            root().updateLayout();
            ASSERT_TRUE(caretInView()) << "press " << i;
          }
          break;
        case Op::type:
          ASSERT_TRUE(typeText(root(), step.text));
          break;
        case Op::back:
          for (int i = 0; i < step.count; ++i) oneLine->editingKey(VirtualKey::Back, false);
          break;
        case Op::click: {
          // The text scrolls by pixels: unit u is drawn (u - first shown) advances right of the
          // view's left, less the shift. The left quarter of the first character drawn `count`
          // advances or more into the view: the caret goes before it.
          const auto first = block->firstShownUnit();
          const double shift = block->shownShift();
          const auto target = first + static_cast<std::size_t>(std::ceil((step.count * advance + shift) / advance));
          const double drawnAt = viewLeft() + static_cast<double>(target - first) * advance - shift;
          const auto before = oneLine->caretIndex();
          tap(root(), inWindow(drawnAt + 0.25 * advance));
          root().updateLayout();
          EXPECT_NE(oneLine->caretIndex(), before) << "the click moved no caret";
          EXPECT_EQ(oneLine->caretIndex(), static_cast<std::int32_t>(target));
          const auto caret = oneLine->caretBounds();
          ASSERT_TRUE(caret);
          EXPECT_NEAR(caret->x, drawnAt, 0.5)
              << "the caret is not where the click was: caret " << oneLine->caretIndex();
          EXPECT_EQ(oneLine->selectionLength(), 0);
          break;
        }
        case Op::drag: {
          const double middle = viewLeft() + viewer->viewportWidth() / 2;
          pointerMoved(root(), inWindow(middle));
          pointerPressed(root(), inWindow(middle));
          root().updateLayout();
          const auto anchor = oneLine->caretIndex();
          const int moves = std::abs(step.count);
          const double past =
              step.count > 0 ? viewLeft() + viewer->viewportWidth() + 3 * advance : viewLeft() - 3 * advance;
          for (int i = 0; i < moves; ++i) {
            pointerMoved(root(), inWindow(past));
            root().updateLayout();
            ASSERT_TRUE(caretInView()) << "move " << i;
          }
          pointerReleased(root(), inWindow(past));
          // The press's end stays; each move past the edge takes in one more character.
          const auto far = oneLine->selectionStart() + (step.count > 0 ? 0 : oneLine->selectionLength());
          EXPECT_EQ(far, anchor) << "the press's end stays";
          EXPECT_GE(oneLine->selectionLength(), moves) << "each move past the edge takes in more";
          EXPECT_EQ(oneLine->caretIndex(),
                    step.count > 0 ? anchor + oneLine->selectionLength() : anchor - oneLine->selectionLength());
          break;
        }
      }
      root().updateLayout();
      ASSERT_TRUE(caretInView()) << "caret at " << oneLine->caretIndex() << " is out of view";
    }
    if (c.caret) {
      EXPECT_EQ(oneLine->caretIndex(), *c.caret);
    }
    const auto caret = oneLine->caretBounds();
    ASSERT_TRUE(caret);
    if (c.atRightEdge) {
      EXPECT_GE(caret->x, viewLeft() + viewer->viewportWidth() - 2 * advance) << "text hidden left";
    }
    if (c.column) {
      EXPECT_NEAR(caret->x, viewLeft() + *c.column * advance, 0.5) << "caret " << oneLine->caretIndex();
    }
    if (c.inset) {
      EXPECT_GE(caret->x, viewLeft()) << "caret " << oneLine->caretIndex();
      EXPECT_LE(caret->x, viewLeft() + *c.inset + 0.5) << "caret " << oneLine->caretIndex();
      EXPECT_GT(block->shownShift() + static_cast<double>(block->firstShownUnit()), 0) << "text hidden left";
    }
    // A long text lays out only what shows (a short one is laid out whole).
    if (oneLine->text().size() > 100'000) {
      EXPECT_LT(block->textLayout().lines.at(0).size(), 200u);
    }
  }
}

// Pasted lines stay in a one-line box's text, and the box still shows one line at its own height.
TEST_F(LargeText, AOneLineBoxKeepsItsHeightForAPasteOfManyLines) {
  root().updateLayout();
  const double emptyHeight = oneLine->actualHeight();
  std::u16string lines;
  while (lines.size() < 100'000) lines += u"a line of pasted text\n";
  pasteAndLayOut(*oneLine, lines);
  EXPECT_EQ(oneLine->text(), lines);
  auto block = shown(*oneLine);
  ASSERT_TRUE(block);
  EXPECT_EQ(block->textLayout().lines.size(), 1u);
  EXPECT_EQ(oneLine->actualHeight(), emptyHeight);
  // A box that takes line breaks shows them all.
  multiLine->setText(u"one\ntwo\nthree");
  root().updateLayout();
  EXPECT_EQ(shown(*multiLine)->textLayout().lines.size(), 3u);
}

// A multi-line box breaks a long text by adding up advances: each distinct character is measured
// once per pass, however many lines there are.
TEST_F(LargeText, AWrappingBoxMeasuresEachCharacterOncePerPass) {
  const auto pasted = repeatedWords(1'000'000);
  const auto cost = pasteAndLayOut(*multiLine, pasted);
  auto block = shown(*multiLine);
  ASSERT_TRUE(block);
  const auto& layout = block->textLayout();
  EXPECT_GT(layout.lines.size(), 10'000u);
  EXPECT_LT(cost, 1'000u) << "layout measured " << cost << " units";
  for (const double width : layout.lineWidths) ASSERT_LE(width, multiLine->actualWidth());
  metrics->measured = 0;
  root().updateLayout();
  EXPECT_EQ(metrics->measured, 0u);
}

// Breaking by advances gives the lines that measuring whole lines gives: a long text breaks as
// its paragraphs do each in a block of its own (short enough to be measured line by line).
TEST_F(LargeText, LongTextBreaksIntoTheSameLinesAsItsParagraphsAlone) {
  const std::u16string face = u"\U0001F600";
  const std::vector<std::u16string> paragraphs = {
      repeatedWords(900),
      u"   three blanks lead this paragraph and     several     blanks     sit     between     its words",
      std::u16string(700, u'w') + u" a word longer than the line comes first",
      u"short",
      u"",
      u"pairs " + face + face + face + u" stay whole " + std::u16string(300, u'z') + face + u" end",
      std::u16string(200, u' ') + u"blanks only before",
      repeatedWords(1500),
  };
  std::u16string whole;
  while (whole.size() <= 4096 * 2)
    for (const auto& p : paragraphs) whole += p + u"\n";
  whole.pop_back();

  const auto layOut = [&](const std::u16string& text) {
    auto block = std::make_shared<TextBlock>(text);
    block->setValue(TextBlock::TextWrappingProperty(), TextWrapping::Wrap);
    block->measure({237, std::numeric_limits<double>::infinity()});
    return block->textLayout();
  };
  const auto together = layOut(whole);
  std::vector<std::u16string> expected;
  std::size_t start = 0;
  while (true) {
    const auto end = whole.find(u'\n', start);
    const auto alone = layOut(whole.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start));
    expected.insert(expected.end(), alone.lines.begin(), alone.lines.end());
    if (end == std::u16string::npos) break;
    start = end + 1;
  }
  ASSERT_EQ(together.lines.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(together.lines[i], expected[i]) << "line " << i;
  // Each line starts where its text is in the whole text.
  for (std::size_t i = 0; i < together.lines.size(); ++i)
    ASSERT_EQ(whole.compare(together.lineStarts[i], together.lines[i].size(), together.lines[i]), 0) << "line " << i;
}

// The box, the block that shows its text and that block's run hold one buffer: a pasted text is
// in memory once, not once per holder.
TEST_F(LargeText, TheBoxAndTheBlockShowingItShareOneBuffer) {
  pasteAndLayOut(*multiLine, repeatedWords(100'000));
  auto block = shown(*multiLine);
  ASSERT_TRUE(block);
  const auto boxText = multiLine->getValue(TextBox::TextProperty()).sharedText();
  EXPECT_EQ(block->getValue(TextBlock::TextProperty()).sharedText(), boxText);
  ASSERT_EQ(block->inlines().size(), 1u);
  EXPECT_EQ(block->inlines().at(0)->getValue(Run::TextProperty()).sharedText(), boxText);
  // Cleared, the box and the block let the text go.
  multiLine->setText(u"");
  root().updateLayout();
  EXPECT_EQ(boxText.use_count(), 1) << "only this test holds the text";
}

// Boundaries found around a position agree with the boundaries of the whole text, with ICU and
// without it.
TEST(ClusterBoundaries, AgreeWithTheWholeTextsBoundariesEverywhere) {
  const std::vector<std::u16string> texts = {
      u"",
      u"plain",
      u"e\u0301x\u0301\u0302y",
      u"\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7\U0001F1EE",  // flags, and one regional indicator alone
      u"a\U0001F469\u200D\U0001F469\u200D\U0001F467b",        // one family cluster
      u"\U0001F600\U0001F600x",
      u"\r\nline\r\n",
  };
  for (const bool absent : {false, true}) {
    ::murmurquill::platform::unicode::icu::setIcuAbsent(absent);
    for (const auto& text : texts) {
      SCOPED_TRACE(absent ? "without ICU" : "with ICU");
      const auto all = graphemeBoundaries(text);
      ClusterBoundaries b(text);
      const auto size = static_cast<std::int32_t>(text.size());
      for (std::int32_t at = -1; at <= size + 1; ++at) {
        const auto clamped = std::clamp(at, 0, size);
        const auto down = *std::prev(std::upper_bound(all.begin(), all.end(), clamped));
        const auto up = *std::lower_bound(all.begin(), all.end(), clamped);
        const auto back = clamped == 0 ? 0 : *std::prev(std::lower_bound(all.begin(), all.end(), clamped));
        const auto next = clamped == size ? size : *std::upper_bound(all.begin(), all.end(), clamped);
        EXPECT_EQ(b.atOrBefore(at), down) << "at " << at;
        EXPECT_EQ(b.atOrAfter(at), up) << "at " << at;
        EXPECT_EQ(b.before(at), back) << "at " << at;
        EXPECT_EQ(b.after(at), next) << "at " << at;
      }
    }
  }
  ::murmurquill::platform::unicode::icu::setIcuAbsent(false);
}

}  // namespace
}  // namespace murmurquill::platform::winui
