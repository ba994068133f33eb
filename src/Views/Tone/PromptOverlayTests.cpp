// The preset editor's prompt overlay: placeholders of the prompt drawn as chips in the flow of
// the prompt's text while the box is neither focused nor pointed at.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Views/Shared/Controls/WinUI/KitTestSupport.h"
#include "Views/Tone/PromptVariables.h"
#include "Views/Tone/ToneHelpers.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/Input.h"
#include "platform/winui/Panels.h"
#include "platform/winui/RichTextBlock.h"
#include "platform/winui/Shapes.h"

namespace murmurquill {
namespace {

namespace winui = platform::winui;

class PromptOverlayTest : public winUI::testing::KitFixture {
 protected:
  // Holds the prompt's and the chips' handlers, as the page does.
  tonepage::ElementHandlers handlers;
  // What a test looks at: the box, the border drawn over it and the text in that border. The last
  // two are null when the element does not have the expected shape.
  struct Shown {
    std::shared_ptr<winui::TextBox> box;
    std::shared_ptr<winui::Border> overlay;
    std::shared_ptr<winui::RichTextBlock> text;
  };

  // Builds the prompt as the editor does, shows it and waits for the first render. The size is set
  // explicitly because the overlay's checks depend on the box's actual width and height.
  Shown showPrompt(std::u16string prompt, double width = 300, double height = 120,
                   std::vector<std::string> placeholders = {"{name}", "{name_full}", "{app}"}) {
    auto box = std::make_shared<winui::TextBox>();
    box->setText(std::move(prompt));
    box->setWidth(width);
    box->setHeight(height);
    box->setHorizontalAlignment(winui::HorizontalAlignment::Left);
    auto element = tonepage::promptWithVariables(handlers, box, placeholders);
    auto grid = std::dynamic_pointer_cast<winui::Grid>(element);
    // A fatal ASSERT needs a function returning void, so the failure is recorded here and null
    // members go back to the caller. The cast also fails when no placeholder is usable, as
    // promptWithVariables then returns the box itself.
    EXPECT_TRUE(grid);
    if (!grid) return {box, nullptr, nullptr};
    show(grid);
    settle();
    // Child 0 is the box and child 1 the overlay, in the order promptWithVariables appends them.
    auto overlay = std::dynamic_pointer_cast<winui::Border>(grid->children().at(1));
    return {box, overlay, overlay ? std::dynamic_pointer_cast<winui::RichTextBlock>(overlay->child()) : nullptr};
  }

  // The first layout raises the load and size events, whose handlers only queue a render. Running
  // the queue performs it, and the second layout places what it drew.
  void settle() {
    window->xamlRoot()->updateLayout();
    ui.queue().runUntilIdle();
    window->xamlRoot()->updateLayout();
  }

  static bool visible(const Shown& s) { return s.overlay->visibility() == winui::Visibility::Visible; }

  // The overlay's inlines as the text each stands for: a chip as "[placeholder]".
  static std::vector<std::u16string> pieces(const Shown& s) {
    std::vector<std::u16string> out;
    // A render that draws nothing leaves no block, so the result is then empty.
    if (s.text->blocks().size() != 1) return out;
    auto paragraph = std::dynamic_pointer_cast<winui::Paragraph>(s.text->blocks().at(0));
    for (const auto& item : paragraph->inlines()) {
      if (auto host = std::dynamic_pointer_cast<winui::InlineUIContainer>(item)) {
        auto chip = std::dynamic_pointer_cast<winui::Border>(host->child());
        auto label = chip ? std::dynamic_pointer_cast<winui::TextBlock>(chip->child()) : nullptr;
        out.push_back(u"[" + (label ? label->text() : u"?") + u"]");
      } else {
        out.push_back(item->plainText());
      }
    }
    return out;
  }
};

TEST_F(PromptOverlayTest, PlaceholdersBecomeChipsBetweenRunsAndTheEarlierPlaceholderWins) {
  const auto s = showPrompt(u"Write to {name_full} in {app}, {unknown} {name}");
  ASSERT_TRUE(s.overlay);
  EXPECT_TRUE(visible(s));
  // "{unknown}" is not in the list and stays inside the plain run. The empty string at the end is
  // the run that follows the last chip, which is added even when no text is left.
  EXPECT_EQ(pieces(s), (std::vector<std::u16string>{u"Write to ", u"[{name_full}]", u" in ", u"[{app}]",
                                                    u", {unknown} ", u"[{name}]", u""}));
  // Two placeholders that both continue the text at one brace: the earlier in the list wins; a
  // placeholder that does not begin with a brace never matches.
  struct Order {
    std::vector<std::string> placeholders;
    std::vector<std::u16string> pieces;
  };
  // With "{app}" first, the chip takes five units and "!" is left for the last run. With "{app}!"
  // first, the chip takes all six and the last run is empty. In the third list "app}!" is passed
  // over and "{app}" matches.
  for (const auto& o : std::vector<Order>{{{"{app}", "{app}!"}, {u"", u"[{app}]", u"!"}},
                                          {{"{app}!", "{app}"}, {u"", u"[{app}!]", u""}},
                                          {{"app}!", "{app}"}, {u"", u"[{app}]", u"!"}}}) {
    const auto shown = showPrompt(u"{app}!", 300, 120, o.placeholders);
    EXPECT_EQ(pieces(shown), o.pieces) << o.placeholders.front();
  }
  // `s` shares ownership of the first overlay, so it can still be examined after the loop has
  // shown others.
  EXPECT_EQ(s.overlay->get<winui::AccessibilityView>(winui::AutomationProperties::AccessibilityViewProperty()),
            winui::AccessibilityView::Raw);
  EXPECT_FALSE(s.overlay->isHitTestVisible());
}

TEST_F(PromptOverlayTest, NoOverlayWhereItCannotOrNeedNotShow) {
  struct Case {
    const char* what;
    std::u16string prompt;
    double width, height;
  };
  std::u16string many;
  // 33 times 6 units is 198, far below the length limit, so only the chip limit can refuse this
  // prompt.
  for (int i = 0; i < 33; ++i) many += u"{app} ";
  std::u16string thirtyTwo;
  for (int i = 0; i < 32; ++i) thirtyTwo += u"{app}";
  // Each case should trip a single check of renderOverlay. "{app}" plus 1020 is 1025 units, one
  // too many; a width of 24 leaves nothing for text; a box 40 high leaves 40 - 13 = 27 for lines
  // that need more.
  const std::vector<Case> cases = {
      {"no placeholder in the prompt", u"plain words {other}", 300, 120},
      {"a box 24 pixels wide", u"{app}", 24, 120},
      {"a prompt over 1024 units", u"{app}" + std::u16string(1020, u'x'), 300, 120},
      {"a 33rd placeholder", many, 2000, 400},
      {"text taller than the box", u"{app} " + std::u16string(400, u'w'), 300, 40},
  };
  for (const auto& c : cases) {
    const auto s = showPrompt(c.prompt, c.width, c.height);
    ASSERT_TRUE(s.overlay) << c.what;
    EXPECT_FALSE(visible(s)) << c.what;
    EXPECT_EQ(s.text->blocks().size(), 0u) << c.what;
  }
  // The accepted side of both limits: 5 + 1019 is exactly 1024 units, and 32 chips fill exactly 64
  // inlines. The large box keeps the height check out of play.
  const auto longest = showPrompt(u"{app}" + std::u16string(1019, u'x'), 2000, 400);
  EXPECT_TRUE(visible(longest)) << "1024 units";
  const auto most = showPrompt(thirtyTwo, 2000, 400);
  EXPECT_TRUE(visible(most)) << "32 placeholders";
}

TEST_F(PromptOverlayTest, FocusHidesTheOverlayAndLeavingTheBoxDrawsItAgainWithTheNewText) {
  auto s = showPrompt(u"Hi {app}");
  ASSERT_TRUE(visible(s));
  s.box->focus(winui::FocusState::Programmatic);
  settle();
  EXPECT_FALSE(visible(s));
  // The text change reaches postRender, which returns at once while the box has focus.
  s.box->setText(u"Bye {name}");
  settle();
  EXPECT_FALSE(visible(s)) << "still focused";
  auto other = std::make_shared<winui::Button>();
  // The button has to be in the tree and laid out before it can take the focus away from the box.
  root->children().append(other);
  settle();
  other->focus(winui::FocusState::Programmatic);
  settle();
  EXPECT_TRUE(visible(s));
  EXPECT_EQ(pieces(s), (std::vector<std::u16string>{u"Bye ", u"[{name}]", u""}));
  // Pointing at the box hides it too.
  winui::PointerRoutedEventArgs entered;
  // No settle() here: the handler collapses the overlay directly, without going through the queue.
  s.box->raiseEvent(winui::UIElement::PointerEnteredEvent(), entered);
  EXPECT_FALSE(visible(s));
}

TEST_F(PromptOverlayTest, AChipsTextSitsOnTheBaselineOfTheLine) {
  const auto s = showPrompt(u"Hi {app} there");
  ASSERT_TRUE(visible(s));
  auto paragraph = std::dynamic_pointer_cast<winui::Paragraph>(s.text->blocks().at(0));
  auto chip = std::dynamic_pointer_cast<winui::Border>(
      std::dynamic_pointer_cast<winui::InlineUIContainer>(paragraph->inlines().at(1))->child());
  auto label = std::dynamic_pointer_cast<winui::TextBlock>(chip->child());
  // Both baselines are converted to the same coordinate space before they are compared. The path
  // from the label leads through the chip's translate transform, so this checks the shift computed
  // in placeholderChip.
  const double labelBaseline = winui::transformPoint(*label, nullptr, {0, label->baselineOffset()}).y;
  const double lineBaseline = winui::transformPoint(*s.text, nullptr, {0, s.text->baselineOffset()}).y;
  EXPECT_NEAR(labelBaseline, lineBaseline, 0.5);
}

TEST_F(PromptOverlayTest, TheVariableChipsFlowAsOneParagraphOfButtonsWithAWideSpaceBetween) {
  auto box = std::make_shared<winui::TextBox>();
  const auto chips = tonepage::variableChips(handlers, box, {"{recipient}", "{sender}"});
  ASSERT_EQ(chips.panel->blocks().size(), 1u);
  auto paragraph = std::dynamic_pointer_cast<winui::Paragraph>(chips.panel->blocks().at(0));
  ASSERT_TRUE(paragraph);
  // Two buttons and the one gap between them; there is no gap before the first or after the last.
  ASSERT_EQ(paragraph->inlines().size(), 3u);
  auto first = std::dynamic_pointer_cast<winui::InlineUIContainer>(paragraph->inlines().at(0));
  auto gap = paragraph->inlines().at(1);
  auto second = std::dynamic_pointer_cast<winui::InlineUIContainer>(paragraph->inlines().at(2));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->child(), chips.buttons.at(0));
  EXPECT_EQ(second->child(), chips.buttons.at(1));
  EXPECT_EQ(gap->plainText(), u" ");
  EXPECT_EQ(gap->fontSize(), 20);
  EXPECT_FALSE(chips.panel->isTextSelectionEnabled());
  // Laid out, both buttons are the panel's own children, side by side in its line.
  show(chips.panel);
  // The buttons get their visual parent and offsets only from a layout pass.
  window->xamlRoot()->updateLayout();
  EXPECT_EQ(chips.buttons.at(0)->visualParent(), chips.panel);
  EXPECT_LT(chips.buttons.at(0)->layoutOffset().x + chips.buttons.at(0)->actualWidth(),
            chips.buttons.at(1)->layoutOffset().x);
}

}  // namespace
}  // namespace murmurquill
