// A one-line text box scrolls by pixels: where the caret stands after the caret keys, measured as
// the line is drawn (wide glyphs, combining marks, right-to-left text), and a selection dragged
// and held past an edge, which goes on growing on the queue's clock until it is let go.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "platform/winui/ContentControls.h"
#include "platform/winui/Input.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Renderer.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/TextEditing.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/Window.h"
#include "platform/winui/WinuiTestSupport.h"

namespace murmurquill::platform::winui {
namespace {

using namespace std::chrono_literals;

// Half the font size a unit, but a "W" four times that: a glyph wider than its neighbours.
class ScrollingWideGlyphMetrics : public FixedTextMetrics {
 public:
  // Adds up the units one by one: at font size 20, "aW" is 10 + 40 = 50 wide. Empty text is 0.
  double width(std::u16string_view text, const TextStyle& style) const override {
    double total = 0;
    for (const char16_t c : text) total += c == u'W' ? style.fontSize * 2 : style.fontSize / 2;
    return total;
  }
  // Calls the TextMetrics version by name, going past the direct base FixedTextMetrics, whose
  // units are not meant to differ in width.
  std::vector<double> caretPositions(std::u16string_view text, const TextStyle& style) const override {
    return TextMetrics::caretPositions(text, style);
  }
};

// Joins `times` copies of `piece` with nothing between them; zero times gives an empty string.
std::u16string scrollingRepeated(std::u16string_view piece, std::size_t times) {
  std::u16string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Puts a 200 wide text box, aligned left, in a 400 by 300 window. The long texts of the tests
// don't fit in it, and there is window to its right where a drag can be held.
class TextBoxScrolling : public ::testing::Test {
 protected:
  TextBoxScrolling() {
    window = Window::create();
    window->appWindow().resize({400, 300});
    auto panel = std::make_shared<StackPanel>();
    box = std::make_shared<TextBox>();
    box->setWidth(200);
    box->setHorizontalAlignment(HorizontalAlignment::Left);
    panel->children().append(box);
    window->setContent(panel);
    window->activate();
  }
  // Runs before the members are destroyed, so the window closes while the UI thread object and the
  // box still exist.
  ~TextBoxScrolling() override { window->close(); }
  XamlRoot& root() { return *window->xamlRoot(); }
  // The same template part serves two helpers: here as a content control whose content is the text
  // block, and below as the scroll viewer that knows the viewport's width. Both give null when the
  // part is missing or of another type, which `start` checks before the geometry helpers
  // dereference them.
  std::shared_ptr<TextBlock> block() {
    auto host = std::dynamic_pointer_cast<ContentControl>(box->getTemplateChild(u"ContentElement"));
    return host ? std::dynamic_pointer_cast<TextBlock>(host->content().object()) : nullptr;
  }
  std::shared_ptr<ScrollViewer> viewer() {
    return std::dynamic_pointer_cast<ScrollViewer>(box->getTemplateChild(u"ContentElement"));
  }
  // The shown text's left edge in the box's coordinates, and the last x a whole caret shows at.
  double viewLeft() {
    return transformPoint(*block(), box.get(), {0, 0}).x + block()->get<Thickness>(TextBlock::PaddingProperty()).left;
  }
  // Takes off both paddings and one more pixel for the caret's own width. With the left edge at
  // 10, a viewport of 180 and 5 of padding on each side, the last x is 10 + 180 - 5 - 5 - 1 = 179.
  double viewRight() {
    const auto padding = block()->get<Thickness>(TextBlock::PaddingProperty());
    return viewLeft() + viewer()->viewportWidth() - padding.left - padding.right - 1;
  }
  // Takes an x in the box's coordinates and picks a y 4 below the text block's top, so the point
  // lies at the height of the line even when x is outside the box.
  Point inWindow(double boxX) {
    return transformPoint(*box, nullptr, {boxX, transformPoint(*block(), box.get(), {0, 0}).y + 4});
  }
  // A missing caret is recorded as a failure and gives NaN. Comparisons with NaN are false, so
  // `caretInView` fails too.
  double caretX() {
    const auto caret = box->caretBounds();
    EXPECT_TRUE(caret);
    return caret ? caret->x : std::nan("");
  }
  bool caretInView() {
    const double x = caretX();
    return x >= viewLeft() - 0.01 && x <= viewRight() + 0.01;
  }
  // Lays out after the text and focus are set, since the positions read later come from the
  // layout. It returns void because the ASSERT macros need that.
  void start(const std::u16string& text) {
    box->setText(text);
    ASSERT_TRUE(box->focus(FocusState::Keyboard));
    root().updateLayout();
    ASSERT_TRUE(block());
    ASSERT_TRUE(viewer());
  }

  // First member, so it outlives the window and the box.
  testing::UiThread ui;
  std::shared_ptr<Window> window;
  std::shared_ptr<TextBox> box;
};

// Where the caret keys leave the caret and the view, each key's step keeping the caret in view.
TEST_F(TextBoxScrolling, TheCaretStaysInViewByPixelsMeasuredAsTheLineIsDrawn) {
  enum class Kind { fixed, wide, pango };
  // What the final view must look like: caret at the right edge, caret short of it by the scroll
  // margin, caret at the left edge, or a line not scrolled at all.
  enum class Where { rightEdge, rightMargin, leftEdge, unscrolled };
  struct Key {
    VirtualKey key;
    int count = 1;
  };
  struct Case {
    const char* name;
    Kind metrics;
    std::u16string text;
    std::vector<Key> keys;
    std::size_t caret;
    Where where;
  };
  const std::u16string words = scrollingRepeated(u"dictate the words you mean ", 12);
  const std::u16string wide = scrollingRepeated(u"a", 40) + u"W" + scrollingRepeated(u"a", 40);
  // Two UTF-16 units for each drawn cluster, so 120 clusters are 240 units; caret indices count
  // the units.
  const std::u16string marks = scrollingRepeated(u"e\u0301", 120);
  const std::u16string hebrew = scrollingRepeated(u"\u05e9\u05dc\u05d5\u05dd ", 60);
  const Case cases[] = {
      {"End of a long text puts its end at the right edge",
       Kind::fixed,
       words,
       {{VirtualKey::End}},
       words.size(),
       Where::rightEdge},
      {"moves inside the view scroll nothing",
       Kind::fixed,
       words,
       {{VirtualKey::Home}, {VirtualKey::Right, 5}},
       5,
       Where::unscrolled},
      {"a wide glyph crossing the right edge comes in whole, with the margin",
       Kind::wide,
       wide,
       {{VirtualKey::Home}, {VirtualKey::Right, 41}},
       41,
       Where::rightMargin},
      {"Left back past the left edge scrolls it to the start",
       Kind::fixed,
       words,
       {{VirtualKey::End}, {VirtualKey::Left, static_cast<int>(words.size())}},
       0,
       Where::unscrolled},
      {"combining marks measured as drawn: End puts the end at the right edge",
       Kind::pango,
       marks,
       {{VirtualKey::End}},
       marks.size(),
       Where::rightEdge},
      {"right to left: Home shows the line's start, on its right",
       Kind::pango,
       hebrew,
       {{VirtualKey::End}, {VirtualKey::Home}},
       0,
       Where::rightEdge},
      {"right to left: End shows the line's end, on its left",
       Kind::pango,
       hebrew,
       {{VirtualKey::Home}, {VirtualKey::End}},
       hebrew.size(),
       Where::leftEdge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<const TextMetrics> metrics;
    if (c.metrics == Kind::wide) metrics = std::make_shared<ScrollingWideGlyphMetrics>();
    if (c.metrics == Kind::pango) metrics = std::make_shared<PangoTextMetrics>();
    const ScopedTextMetrics scoped(metrics);
    // Neighbouring cases can use the same text. Emptying the box first means the text really
    // changes under the new metrics and the scroll position of the case before isn't carried over.
    box->setText(u"");
    root().updateLayout();
    start(c.text);
    for (const Key& key : c.keys)
      for (int i = 0; i < key.count; ++i) {
        // Layout and the check follow each single press, so a caret that leaves the view halfway
        // and returns by the last press is still caught.
        box->editingKey(key.key, false);
        root().updateLayout();
        ASSERT_TRUE(caretInView()) << "press " << i << " of key " << static_cast<int>(key.key) << ": caret at "
                                   << caretX() << ", view " << viewLeft() << " to " << viewRight();
      }
    EXPECT_EQ(box->caretIndex(), static_cast<std::int32_t>(c.caret));
    const double x = caretX();
    switch (c.where) {
      case Where::rightEdge:
        EXPECT_NEAR(x, viewRight(), 1.0) << "the line's end shows at the right edge";
        // A scrolled line can start at a later unit, be shifted by pixels, or both, so the sum
        // being above zero is what shows that it scrolled.
        EXPECT_GT(block()->shownShift() + static_cast<double>(block()->firstShownUnit()), 0);
        break;
      case Where::rightMargin:
        EXPECT_NEAR(x, viewRight() - TextBlock::scrollMargin, 1.0);
        break;
      // Reached by the right-to-left case, where the line's end is drawn on the left.
      case Where::leftEdge:
        EXPECT_NEAR(x, viewLeft(), 1.0);
        EXPECT_EQ(block()->shownShift(), 0);
        break;
      case Where::unscrolled:
        EXPECT_EQ(block()->firstShownUnit(), 0u);
        EXPECT_EQ(block()->shownShift(), 0);
        break;
    }
  }
}

// A press, then the pointer held past an edge: each tick of the queue's clock takes in more,
// the more the farther out the pointer is; coming back, a release and the text's end stop it,
// after which nothing wakes.
TEST_F(TextBoxScrolling, ASelectionHeldPastAnEdgeGoesOnGrowingUntilLetGo) {
  const std::u16string words = scrollingRepeated(u"dictate the words you mean ", 12);
  struct Case {
    const char* name;
    bool right;
    double past;  // how far past the edge the pointer is held
    int ticks;
    int eachTick;  // clusters taken in a tick
    enum { release, comeBack, textEnd } stop;
  };
  // Clusters per tick rise with the distance: 1 at 4, 2 at 20, 3 at 40 and 8 at 200. The text is
  // 27 x 12 = 324 units, one to a cluster, so 60 ticks of 8 are enough to reach its end from any
  // start.
  const Case cases[] = {
      {"held just right of the box", true, 4, 6, 1, Case::release},
      {"held farther right, faster", true, 40, 5, 3, Case::comeBack},
      {"held left", false, 20, 6, 2, Case::release},
      {"held right until the text ends", true, 200, 60, 8, Case::textEnd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(words);
    // Starts at the end away from the drag, so that there is text left to take in.
    box->editingKey(c.right ? VirtualKey::Home : VirtualKey::End, false);
    root().updateLayout();
    const double middle = (viewLeft() + viewRight()) / 2;
    pointerMoved(root(), inWindow(middle));
    pointerPressed(root(), inWindow(middle));
    root().updateLayout();
    const auto anchor = box->caretIndex();
    // The right view limit is one pixel short of the edge, to leave room for the caret; the 1 adds
    // it back before the distance is measured.
    const double out = c.right ? viewRight() + 1 + c.past : viewLeft() - c.past;
    pointerMoved(root(), inWindow(out));
    root().updateLayout();
    // Read again because the move past the edge can itself move the caret; the ticks are counted
    // from here, not from the anchor.
    auto caret = box->caretIndex();
    for (int tick = 0; tick < c.ticks; ++tick) {
      ui.queue().advanceBy(TextBox::dragScrollInterval);
      root().updateLayout();
      // Clamped at the text's ends: going right by 8 from 320 gives 324, not 328.
      const auto expected = c.right
                                ? std::min<std::int32_t>(caret + c.eachTick, static_cast<std::int32_t>(words.size()))
                                : std::max<std::int32_t>(caret - c.eachTick, 0);
      ASSERT_EQ(box->caretIndex(), expected) << "tick " << tick;
      ASSERT_TRUE(caretInView()) << "tick " << tick;
      caret = box->caretIndex();
    }
    // The press's end stays; the selection runs from it to the caret.
    EXPECT_EQ(box->selectionLength(), std::abs(caret - anchor));
    // The start is the lower end: the anchor when dragging right, the caret when dragging left.
    EXPECT_EQ(box->selectionStart(), std::min(anchor, caret));
    switch (c.stop) {
      case Case::release:
        pointerReleased(root(), inWindow(out));
        break;
      case Case::comeBack:
        pointerMoved(root(), inWindow(middle));
        // Moving back inside puts the selection's end under the pointer, so the caret to compare
        // with later is the new one.
        caret = box->caretIndex();
        pointerReleased(root(), inWindow(middle));
        break;
      // The button stays down here, so the quiet queue below is due to the text having ended, not
      // to a release.
      case Case::textEnd:
        EXPECT_EQ(caret, static_cast<std::int32_t>(words.size()));
        break;
    }
    root().updateLayout();
    EXPECT_EQ(ui.queue().advanceBy(2s), 0u) << "nothing wakes once the drag stopped";
    EXPECT_EQ(box->caretIndex(), caret);
    // Lets go only after the quiet check, so that the press doesn't outlast its case.
    if (c.stop == Case::textEnd) pointerReleased(root(), inWindow(out));
  }
}

}  // namespace
}  // namespace murmurquill::platform::winui
