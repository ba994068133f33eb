/*
 * Exercises the text boxes, the password box, the combo box and the headers of four controls
 * through their public calls, their template parts and, for selection and caret, their rendered
 * pixels. Tests that read sizes or places put the control in a StackPanel inside a Window and run
 * updateLayout first, so that they read a finished layout pass. Composition tests take one box
 * through beginComposition, updateComposition and endComposition in that order and compare its
 * text with what its events told. A UiThread is made before the first control; the header and
 * drawing tables make a new one for each case.
 */
#include "platform/winui/InputControls.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "platform/winui/Panels.h"
#include "platform/winui/Renderer.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/ToggleControls.h"
#include "platform/winui/Window.h"
#include "platform/winui/WinuiTestSupport.h"

namespace murmurquill::platform::winui {
namespace {

TEST(ComboBox, TheSelectionFollowsTheItemsAndIsReported) {
  testing::UiThread ui;
  auto box = std::make_shared<ComboBox>();
  int changes = 0;
  box->selectionChanged.add([&](const std::shared_ptr<Object>&, RoutedEventArgs&) { ++changes; });
  EXPECT_EQ(box->selectedIndex(), -1);
  // Index 1 is set while there are no items, so it reads as -1, yet it is not lost: once two items
  // are appended the same index reads as 1 without being set again.
  box->setSelectedIndex(1);
  EXPECT_EQ(box->selectedIndex(), -1) << "no such item";
  box->appendItem(std::u16string(u"a"));
  box->appendItem(std::u16string(u"b"));
  EXPECT_EQ(box->selectedIndex(), 1);
  EXPECT_EQ(box->items()[1].get<std::u16string>(), u"b");
  box->clearItems();
  EXPECT_EQ(box->selectedIndex(), -1);
  // The index as read moves twice in the whole run, from -1 to 1 and back to -1, and two events
  // are expected. A third would mean that the early set or an append was reported on top of these.
  EXPECT_EQ(changes, 2);
}

TEST(PasswordBox, KeepsItsPasswordAndRevealsByPeekUnlessToldOtherwise) {
  testing::UiThread ui;
  auto box = std::make_shared<PasswordBox>();
  EXPECT_EQ(box->passwordRevealMode(), PasswordRevealMode::Peek);
  // The password is set before the reveal mode and read after it, so the test also shows that a
  // change of mode leaves the password as it was.
  box->setPassword(u"secret");
  box->setPasswordRevealMode(PasswordRevealMode::Hidden);
  EXPECT_EQ(box->password(), u"secret");
  EXPECT_EQ(box->passwordRevealMode(), PasswordRevealMode::Hidden);
  auto text = std::make_shared<TextBox>();
  text->setHeader(std::u16string(u"E-mail"));
  text->setText(u"a@b.c");
  EXPECT_EQ(text->header().get<std::u16string>(), u"E-mail");
  EXPECT_EQ(text->text(), u"a@b.c");
}

// Each control that has a header draws it above itself, and only while it has one: a box
// without a header keeps the height it always had, and taking the header away gives it back.
TEST(ControlHeaders, AreDrawnAboveTheControlOnlyWhileTheControlHasOne) {
  struct Case {
    const char* name;
    std::function<std::shared_ptr<Control>()> make;
    // Every control type here has a Header property of its own, which a plain Control pointer
    // cannot name; the case therefore carries the property, and the loop sets it through setValue.
    const DependencyProperty& header;
  };
  const Case cases[] = {
      {"TextBox", [] { return std::make_shared<TextBox>(); }, TextBox::HeaderProperty()},
      {"PasswordBox", [] { return std::make_shared<PasswordBox>(); }, PasswordBox::HeaderProperty()},
      {"ComboBox", [] { return std::make_shared<ComboBox>(); }, ComboBox::HeaderProperty()},
      {"ToggleSwitch", [] { return std::make_shared<ToggleSwitch>(); }, ToggleSwitch::HeaderProperty()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared first in the round, so the window, the panel and the control made below are
    // destroyed before it.
    testing::UiThread ui;
    auto window = Window::create();
    auto panel = std::make_shared<StackPanel>();
    window->setContent(panel);
    auto control = c.make();
    panel->children().append(control);
    window->xamlRoot()->updateLayout();
    const double bare = control->actualHeight();
    // The part is looked up after the layout pass and by the name the four templates share. It is
    // cast no further than UIElement, as only its visibility is read.
    auto header = std::dynamic_pointer_cast<UIElement>(control->getTemplateChild(u"HeaderContentPresenter"));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->visibility(), Visibility::Collapsed);

    control->setValue(c.header, std::u16string(u"E-mail address"));
    window->xamlRoot()->updateLayout();
    EXPECT_EQ(header->visibility(), Visibility::Visible);
    EXPECT_GT(control->actualHeight(), bare + 8) << "the header's line and its gap sit above the box";

    // The header still holds a value here, an empty string, so the part has to look at the text
    // and not just at whether something is set. The exact comparison with the bare height then
    // shows that no gap stays behind.
    control->setValue(c.header, std::u16string());
    window->xamlRoot()->updateLayout();
    EXPECT_EQ(header->visibility(), Visibility::Collapsed) << "an empty header is no header";
    EXPECT_EQ(control->actualHeight(), bare);
  }
}

// A wrapping box breaks a long text into lines inside its own width; one that does not keeps one
// line.
TEST(TextBox, AnInputMethodsHalfTypedTextStandsAtTheCaretUntilItsCommitReplacesIt) {
  testing::UiThread ui;
  auto box = std::make_shared<TextBox>();
  box->setText(u"ab|cd");
  std::vector<std::u16string> changes;
  int started = 0;
  std::vector<std::u16string> ended;
  box->textCompositionStarted.add([&](auto&&, TextCompositionEventArgs&) { ++started; });
  box->textCompositionEnded.add([&](auto&&, TextCompositionEventArgs& args) { ended.push_back(args.text); });
  // Start 2 and length 1 cover just the bar of "ab|cd". Beginning the composition already removes
  // it, so the text is "abcd" before the first update.
  box->select(2, 1);  // the "|" gives way to the composition
  box->beginComposition();
  EXPECT_TRUE(box->isComposing());
  EXPECT_EQ(box->text(), u"abcd");
  box->updateComposition(u"k");
  // An update replaces the previous half-typed text instead of adding to it: "k" is gone, one
  // character stands between "ab" and "cd", and the caret is at 2 + 1 = 3.
  box->updateComposition(u"\u304b");
  EXPECT_EQ(box->text(), u"ab\u304bcd");
  EXPECT_EQ(box->caretIndex(), 3);
  box->endComposition(u"\u8377");
  EXPECT_FALSE(box->isComposing());
  EXPECT_EQ(box->text(), u"ab\u8377cd");
  EXPECT_EQ(started, 1);
  EXPECT_EQ(ended, std::vector<std::u16string>{u"\u8377"});
  // The second composition starts at the caret the commit left, with nothing selected. Ending it
  // with an empty text takes "zz" out again, so the box is back at its committed text.
  box->beginComposition();
  box->updateComposition(u"zz");
  box->endComposition(u"");  // cancelled
  EXPECT_EQ(box->text(), u"ab\u8377cd");
  box->setIsEnabled(false);
  box->beginComposition();
  EXPECT_FALSE(box->isComposing()) << "a box that takes no edits composes nothing";
}

// Pages follow a composition through its events: each change of the half-typed text is told with
// the whole of it, and the caret's box (where the input method puts its candidates) moves on
// with the half-typed text.
TEST(TextBox, EachChangeOfTheHalfTypedTextIsToldAndTheCaretBoundsFollowIt) {
  testing::UiThread ui;
  auto window = Window::create();
  auto panel = std::make_shared<StackPanel>();
  window->setContent(panel);
  auto box = std::make_shared<TextBox>();
  box->setWidth(240);
  panel->children().append(box);
  window->xamlRoot()->updateLayout();
  // Taken before any text is there, as the starting point for the comparison of x and y below. The
  // result can be absent, hence the assertion before it is used.
  const auto empty = box->caretBounds();
  ASSERT_TRUE(empty);
  EXPECT_GT(empty->height, 0) << "an empty box has a caret a line high";
  std::vector<std::u16string> told;
  int changes = 0;
  box->textCompositionChanged.add([&](auto&&, TextCompositionEventArgs& args) { told.push_back(args.text); });
  box->textChanged.add([&](auto&&, TextChangedEventArgs&) { ++changes; });
  box->beginComposition();
  box->updateComposition(u"k");
  box->updateComposition(u"\u304b\u3093");
  // Runs what is waiting in the UI queue before the records are read, so that an event raised
  // through the queue is counted too.
  ui.queue().runUntilIdle();
  EXPECT_EQ(told, (std::vector<std::u16string>{u"k", u"\u304b\u3093"}));
  EXPECT_GT(changes, 0) << "the half-typed text is the box's text meanwhile";
  // The caret's place comes from laid-out text, so the new text needs a layout pass before the
  // bounds are asked for again.
  window->xamlRoot()->updateLayout();
  const auto after = box->caretBounds();
  ASSERT_TRUE(after);
  EXPECT_GT(after->x, empty->x) << "the caret stands after the half-typed text";
  EXPECT_NEAR(after->y, empty->y, 1.0);
  box->endComposition(u"\u6f22");
  EXPECT_EQ(told.size(), 2u) << "the end is told by its own event";
  // With the composition ended an update has nothing to replace and is ignored: the text stays the
  // one committed character, without "late".
  box->updateComposition(u"late");
  EXPECT_EQ(box->text(), u"\u6f22") << "no composition, nothing composed";
}

// What an input method commits is the user's edit like typed text: the box's limit and its
// BeforeTextChanging handler apply to it as to keys.
TEST(TextBox, ACommittedCompositionIsProposedAndCutToTheLimitLikeTypedText) {
  testing::UiThread ui;
  struct Case {
    const char* what;
    std::int32_t maxLength;
    bool refuse;
    std::u16string expected;
  };
  // The commit brings three characters to the two in the box. With a limit of 4 there is room for
  // 4 - 2 = 2, so the last one is dropped; a refusal leaves "ab", with the half-typed text gone as
  // well.
  const Case cases[] = {
      {"no limit", 0, false, u"ab\u4eac\u90fd\u5e02"},
      {"cut to the limit", 4, false, u"ab\u4eac\u90fd"},
      {"refused by the page", 0, true, u"ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto box = std::make_shared<TextBox>();
    box->setText(u"ab");
    box->select(2, 0);
    box->setMaxLength(c.maxLength);
    std::vector<std::u16string> proposed;
    // Added after setText, so the list can hold only what the composition proposes.
    box->beforeTextChanging.add([&](auto&&, TextBoxBeforeTextChangingEventArgs& args) {
      proposed.push_back(args.newText);
      args.cancel = c.refuse;
    });
    box->beginComposition();
    box->updateComposition(u"\u304d\u3087\u3046\u3068");
    box->endComposition(u"\u4eac\u90fd\u5e02");
    EXPECT_EQ(box->text(), c.expected);
    EXPECT_FALSE(box->isComposing());
    ASSERT_EQ(proposed.size(), 1u) << "the commit is proposed once; the half-typed text is not";
  }
}

TEST(TextBox, AWrappingBoxBreaksItsTextAtItsWidth) {
  testing::UiThread ui;
  auto window = Window::create();
  auto panel = std::make_shared<StackPanel>();
  window->setContent(panel);
  const std::u16string text = u"The dictation bar stays hidden after I sign in, and comes back only after a restart.";
  auto single = std::make_shared<TextBox>();
  auto wrapping = std::make_shared<TextBox>();
  // Both boxes get the same width, height and text, so the wrapping mode set below is the only
  // difference between them.
  for (const auto& box : {single, wrapping}) {
    box->setWidth(200);
    box->setHeight(120);
    box->setText(text);
    panel->children().append(box);
  }
  wrapping->setValue(TextBox::TextWrappingProperty(), TextWrapping::Wrap);
  window->xamlRoot()->updateLayout();
  // Goes from the box to the text it draws: the template part "ContentElement" is a content
  // control whose content is the TextBlock. Gives null when the part or the block is not there.
  const auto shown = [](TextBox& box) {
    auto host = std::dynamic_pointer_cast<ContentControl>(box.getTemplateChild(u"ContentElement"));
    return host ? std::dynamic_pointer_cast<TextBlock>(host->content().object()) : nullptr;
  };
  auto one = shown(*single);
  auto lines = shown(*wrapping);
  ASSERT_TRUE(one && lines);
  EXPECT_LE(lines->desiredSize().width, 200);
  // The unwrapped block is one line high, so more than twice its height takes at least three
  // lines: with a line of 20, anything up to 40 fails.
  EXPECT_GT(lines->desiredSize().height, 2 * one->desiredSize().height) << "several lines";
  wrapping->setValue(TextBox::TextWrappingProperty(), TextWrapping::NoWrap);
  window->xamlRoot()->updateLayout();
  EXPECT_EQ(shown(*wrapping)->desiredSize().height, one->desiredSize().height) << "back to one line";
}

// A focused box shows where editing happens: the selection highlighted under the text, or the
// caret when nothing is selected; the same box without the focus shows neither. The password box
// does it over its bullets.
TEST(TextControls, AFocusedBoxDrawsItsSelectionOrItsCaretAndWithoutTheFocusNeither) {
  struct Case {
    const char* name;
    std::function<std::shared_ptr<Control>()> make;
  };
  const Case cases[] = {
      {"text box",
       [] {
         auto box = std::make_shared<TextBox>();
         box->setText(u"hello world");
         return std::static_pointer_cast<Control>(box);
       }},
      {"password box",
       [] {
         auto box = std::make_shared<PasswordBox>();
         box->setPassword(u"hello world");
         return std::static_pointer_cast<Control>(box);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::UiThread ui;
    // Set before any layout runs, because the character places computed below are compared with
    // drawn pixels and both have to rest on the same text measures.
    const ScopedTextMetrics pango(std::make_shared<PangoTextMetrics>());
    auto window = Window::create();
    auto panel = std::make_shared<StackPanel>();
    auto box = c.make();
    auto other = std::make_shared<Button>();
    panel->children().append(box);
    panel->children().append(other);
    window->setContent(panel);
    window->activate();
    window->appWindow().resize({300, 120});
    auto& root = *window->xamlRoot();
    // EditableText is a base beside Control, so this casts across the object; on a reference a
    // failed cast throws instead of giving null.
    auto& editor = dynamic_cast<EditableText&>(*box);
    ASSERT_TRUE(box->focus(FocusState::Keyboard));
    root.updateLayout();
    auto host = std::dynamic_pointer_cast<ContentControl>(box->getTemplateChild(u"ContentElement"));
    ASSERT_TRUE(host);
    auto block = std::dynamic_pointer_cast<TextBlock>(host->content().object());
    ASSERT_TRUE(block);
    // Window places of the laid-out positions, as the renderer lays them out.
    const auto at = [&](std::size_t offset, LogicalDirection direction) {
      const Rect r = block->characterRect(offset, direction);
      return transformPoint(*block, nullptr, {r.x, r.y + r.height / 2});
    };
    const double lineHeight = block->textLayout().lineHeight;
    ASSERT_GT(lineHeight, 0);
    // The pixels along the text's line where two pictures differ: within [left, right] of the
    // window's columns, and elsewhere on the line.
    const auto differences = [&](const RenderedImage& a, const RenderedImage& b, double left, double right) {
      // The first count is for pixels inside [left, right], the second for the rest of the line.
      // The rows stay within one line: a middle at 20 and a height of 16 give rows 13 to 27. The
      // columns reach about three pixels past both ends of the text, so marks that spill over are
      // seen.
      std::pair<int, int> counts{0, 0};
      const Point line = at(0, LogicalDirection::Forward);
      const Point end = at(11, LogicalDirection::Backward);
      for (int y = static_cast<int>(line.y - lineHeight / 2) + 1; y < static_cast<int>(line.y + lineHeight / 2); ++y)
        for (int x = static_cast<int>(line.x) - 3; x < static_cast<int>(end.x) + 4; ++x) {
          // The range is widened by 1.5 pixels on both sides for edges that fall between pixels:
          // left 50 and right 90 take in columns 49 to 91.
          if (a.pixel(x, y) == b.pixel(x, y)) continue;
          (x >= left - 1.5 && x <= right + 1.5 ? counts.first : counts.second) += 1;
        }
      return counts;
    };

    editor.select(2, 5);
    const auto selected = renderToImage(root, {1.0});
    editor.select(6, 0);
    const auto withCaret = renderToImage(root, {1.0});
    // The picture without the focus is the common reference for both earlier ones: whatever
    // differs from it was drawn because of the focus.
    ASSERT_TRUE(other->focus(FocusState::Programmatic));
    const auto unfocused = renderToImage(root, {1.0});
    editor.select(2, 5);
    EXPECT_EQ(differences(renderToImage(root, {1.0}), unfocused, 0, 0), std::make_pair(0, 0))
        << "without the focus the selection is not drawn";

    // The selection covers offsets 2 to 6, "llo w". Forward at 2 gives the near edge of its first
    // character, Backward at 7 the far edge of its last one.
    const double from = at(2, LogicalDirection::Forward).x, to = at(7, LogicalDirection::Backward).x;
    const auto highlight = differences(selected, unfocused, from, to);
    // Half the area is enough, since the glyphs are drawn over the highlight and their pixels may
    // not change: a box 40 wide and 16 high needs 320 of its 640.
    EXPECT_GE(highlight.first, static_cast<int>((to - from) * lineHeight / 2)) << "the selected characters' box";
    EXPECT_EQ(highlight.second, 0);
    const double caret = at(6, LogicalDirection::Forward).x;
    const auto line = differences(withCaret, unfocused, caret, caret);
    EXPECT_GT(line.first, static_cast<int>(lineHeight / 2)) << "the caret";
    EXPECT_EQ(line.second, 0);
    window->close();
  }
}

}  // namespace
}  // namespace murmurquill::platform::winui
