/*
 * Drives the learned rules panel of the Tone page through a scripted session and checks what the
 * open dialog shows. Making the page activates it, and that queues a rule read in
 * `session.ruleReads`; nothing comes back until the test calls `answerRules`, and `run` or
 * `settle` then lets the page react. Opening the panel over a list it already has queues a further
 * read, so tests that go on from there answer or drain that one too. The fixture's helpers find
 * rows by their place in the element tree, which ties them to the panel's layout.
 */
#include <gtest/gtest.h>

#include "Views/Tone/TonePanelFrame.h"
#include "Views/Tone/ToneViewTestSupport.h"
#include "platform/winui/Input.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/ToolTip.h"

namespace murmurquill {
namespace {

namespace winui = platform::winui;
using tonetest::app;
using tonetest::loadedCatalog;
using tonetest::preset;

class ToneRulesTest : public tonetest::TonePageFixture {
 protected:
  void clickBanner() {
    view->parts().rulesButton->invoke();
    run();
  }
  std::shared_ptr<winui::StackPanel> container() const { return view->liveRulesContainer(); }
  // The rows stack inside the list's surface.
  std::shared_ptr<winui::StackPanel> rows() const {
    // Null means that no list of rows is showing: there is no container, it is empty, or its first
    // child is something other than the bordered surface, as with the artwork of an empty list.
    auto list = container();
    if (!list || list->children().size() == 0) return nullptr;
    auto surface = std::dynamic_pointer_cast<winui::Border>(list->children().at(0));
    return surface ? std::dynamic_pointer_cast<winui::StackPanel>(surface->child()) : nullptr;
  }
  // The rule descriptions in the order the panel shows them.
  std::vector<std::u16string> shownRules() const {
    std::vector<std::u16string> out;
    auto stack = rows();
    if (!stack) return out;
    // Rows sit at the even indices, so three rules are read from children 0, 2 and 4 and whatever
    // lies between them is skipped.
    for (std::size_t i = 0; i < stack->children().size(); i += 2) {
      const auto texts = textsOf(stack->children().at(i));
      if (texts.size() > 1) out.push_back(texts[1]);  // after the badge's letter
    }
    return out;
  }
  // The delete (0) or evidence (1) button of the row at `index`.
  std::shared_ptr<winui::Button> rowAction(std::size_t index, std::size_t which) const {
    // Uses the same even-index layout as `shownRules`: index 1 is child 2 of the stack. Nothing
    // here checks for null, so the panel must be open with that row in it before this is called.
    auto row = std::dynamic_pointer_cast<winui::Grid>(rows()->children().at(index * 2));
    auto trailing = std::dynamic_pointer_cast<winui::StackPanel>(row->children().at(1));
    return std::dynamic_pointer_cast<winui::Button>(trailing->children().at(which));
  }
  // The two Mail rules stand on either side of the Notes rule, so a panel that grouped rules by
  // application would show a different order. Rule 2 carries no application id and has to be
  // matched by its name.
  static std::vector<LearnedToneRule> threeRules() {
    return {rule(1, "Mail", "Sign off with Best", "mail.exe"), rule(2, "Notes", "Use bullet lists"),
            rule(3, "Mail", "No exclamation marks", "mail.exe")};
  }
};

// The pointer rests on the button it clicked, so nothing but the click closes the tooltip it
// opened there; the panel the click opens must not show it over itself.
TEST_F(ToneRulesTest, TheButtonsTooltipGoesWhenItOpensThePanel) {
  make(twoApps());
  session.answerRules(threeRules());
  run();
  auto tip = winui::as<winui::ToolTip>(winui::ToolTipService::getToolTip(*view->parts().rulesButton).object());
  ASSERT_TRUE(tip);
  const auto& button = *view->parts().rulesButton;
  // The button's size and position are read just below to aim at its centre, so layout has to be
  // up to date first.
  button.xamlRoot()->updateLayout();
  const auto origin = button.transformToVisual(nullptr).transformPoint({0, 0});
  winui::pointerMoved(*button.xamlRoot(),
                      {origin.x + button.renderSize().width / 2, origin.y + button.renderSize().height / 2});
  // Twice the show delay puts the clock well past the moment the tooltip opens.
  ui.queue().advanceBy(winui::ToolTipService::initialShowDelay() * 2);
  ASSERT_TRUE(tip->isOpen()) << "the pointer rests on the button";
  clickBanner();
  ASSERT_TRUE(view->openDialog());
  EXPECT_FALSE(tip->isOpen());
}

TEST_F(ToneRulesTest, TwoClicksBeforeTheFirstListIssueOneReadAndOpenThePanelOnce) {
  make(twoApps());
  ASSERT_EQ(session.ruleReads.size(), 1u) << "activation reads the rules";
  clickBanner();
  clickBanner();
  // Both clicks wait on the read that activation had already queued, so the single answer below is
  // enough to open the panel.
  EXPECT_EQ(session.ruleReads.size(), 1u);
  EXPECT_FALSE(view->openDialog()) << "nothing shows before the list";
  session.answerRules(threeRules());
  run();
  ASSERT_TRUE(view->openDialog());
  EXPECT_EQ(shownRules(),
            (std::vector<std::u16string>{u"Sign off with Best", u"Use bullet lists", u"No exclamation marks"}))
      << "the server's order, rules of one app not grouped";
  EXPECT_TRUE(session.ruleReads.empty());
}

TEST_F(ToneRulesTest, APendingOpenIsDroppedWhenTheDialogGenerationMoved) {
  // Each case does something between the click and the answer that must cancel the waiting open,
  // yet leaves no dialog showing by the time the answer arrives. A dialog seen after the answer
  // can therefore only be the panel.
  const struct {
    const char* name;
    std::function<void(ToneRulesTest&)> meanwhile;
  } cases[] = {
      {"a dialog shown and closed",
       [](ToneRulesTest& t) {
         t.view->confirmDelete(tonepage::toPage(t.session.catalog.apps[0]),
                               tonepage::toPage(t.session.catalog.apps[0].tones[1]), false);
         t.press(u"CloseButton");
       }},
      {"the page hidden and shown",
       [](ToneRulesTest& t) {
         t.view->setActive(false);
         t.view->setActive(true);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make(twoApps());
    clickBanner();
    c.meanwhile(*this);
    session.answerRules(threeRules());
    settle();
    EXPECT_FALSE(view->openDialog());
    EXPECT_TRUE(view->rules()) << "the list is kept all the same";
    clickBanner();
    EXPECT_TRUE(view->openDialog()) << "the next click starts over, with the kept list at once";
    while (!session.ruleReads.empty()) session.answerRules(threeRules());
    view->close();
    settle();
  }
}

TEST_F(ToneRulesTest, AFailedFirstReadOpensThePanelWithTheErrorAndRetryReadsAgain) {
  make(twoApps());
  clickBanner();
  // `std::nullopt` is a failed read, unlike an empty vector, which is a successful read that found
  // no rules.
  session.answerRules(std::nullopt);
  run();
  ASSERT_TRUE(view->openDialog());
  ASSERT_TRUE(container());
  EXPECT_EQ(textsOf(container()), (std::vector<std::u16string>{u"Common_ErrorGeneric"}));
  EXPECT_EQ(view->openDialog()->primaryButtonText(), u"Common_Retry");
  press(u"PrimaryButton");
  // The failed read has been taken off the queue, so the one counted here was issued by Retry.
  ASSERT_EQ(session.ruleReads.size(), 1u);
  session.answerRules(threeRules());
  run();
  ASSERT_TRUE(view->openDialog());
  EXPECT_EQ(shownRules().size(), 3u);
  EXPECT_TRUE(view->openDialog()->primaryButtonText().empty());
}

TEST_F(ToneRulesTest, AFailedReadWhileTheListShowsAddsTheErrorBelowTheRows) {
  make(twoApps());
  session.answerRules(threeRules());
  run();
  clickBanner();
  ASSERT_EQ(shownRules().size(), 3u) << "the kept list shows at once";
  // Fails the read that opening the panel started, while the rows of the earlier answer are on
  // screen.
  session.answerRules(std::nullopt);
  run();
  // Child 0 is the surface holding the rows and child 1 the error, so `shownRules` still finds the
  // rows where it expects them.
  ASSERT_EQ(container()->children().size(), 2u);
  EXPECT_EQ(textsOf(container()->children().at(1)), (std::vector<std::u16string>{u"Common_ErrorGeneric"}));
  EXPECT_EQ(shownRules().size(), 3u) << "the rows stay";
  EXPECT_EQ(view->openDialog()->primaryButtonText(), u"Common_Retry");
}

TEST_F(ToneRulesTest, AnEmptyListShowsTheArtworkAndTheNoRulesText) {
  make(twoApps());
  session.answerRules(std::vector<LearnedToneRule>{});
  run();
  clickBanner();
  ASSERT_TRUE(container());
  ASSERT_EQ(container()->children().size(), 1u);
  EXPECT_FALSE(std::dynamic_pointer_cast<winui::Border>(container()->children().at(0))) << "no surface";
  EXPECT_EQ(textsOf(container()), (std::vector<std::u16string>{u"Tone_NoRules"}));
}

TEST_F(ToneRulesTest, RulesFindTheirApplicationByToneAppIdElseByExactName) {
  const struct {
    const char* name;
    LearnedToneRule rule;
    std::string key;
  } cases[] = {
      {"by tone app id, whatever the name", rule(1, "Old mail name", "a", "mail.exe"), "mail.exe"},
      {"by name without an id", rule(2, "Notes", "b"), "notes.exe"},
      {"an id the catalogue lacks keys the badge by that id", rule(3, "Mail", "c", "gone.exe"), "gone.exe"},
      {"a name in another case matches nothing", rule(4, "notes", "d"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make(twoApps());
    session.answerRules(std::vector<LearnedToneRule>{c.rule});
    run();
    // Forgets the icon lookups made while the page itself was drawn, so that the comparison below
    // sees just those made by opening the panel.
    lookedUp.clear();
    clickBanner();
    EXPECT_EQ(lookedUp, (std::vector<std::string>{c.key}));
    ASSERT_FALSE(shownRules().empty());
    // The row shows the name stored in the rule even when the id decides the match: the first case
    // is keyed by mail.exe and still reads "Old mail name".
    EXPECT_TRUE(holds(textsOf(rows()), platform::utf8ToUtf16(c.rule.appName).value()));
    while (!session.ruleReads.empty()) session.answerRules(std::nullopt);
    view->close();
    settle();
  }
}

TEST_F(ToneRulesTest, AnUnchangedListKeepsItsRowsAndAnyChangedFieldRendersAgain) {
  make(twoApps());
  session.answerRules(threeRules());
  run();
  clickBanner();
  // The pointer serves as the identity of the rendered rows: the same pointer after an answer
  // means they were not rebuilt.
  auto shown = rows();
  session.answerRules(threeRules());
  run();
  EXPECT_EQ(rows(), shown) << "the same list";
  auto changed = threeRules();
  // Changes nothing but the application id. The descriptions stay equal, so a comparison by
  // visible rule text would miss it.
  changed[2].toneAppId = "notes.exe";
  view->refreshRules();
  session.answerRules(changed);
  run();
  EXPECT_NE(rows(), shown);
  EXPECT_EQ(*view->rules(), tonepage::toPage(changed));
}

TEST_F(ToneRulesTest, ADeletedRuleLeavesThePanelAndNeverComesBack) {
  make(twoApps());
  session.answerRules(threeRules());
  run();
  clickBanner();
  // Answers the read that opening started, so the reads drained at the end of the test come from
  // after the deletion.
  session.answerRules(threeRules());
  run();
  // Row 1 is the second rule, id 2, and action 0 is its delete button.
  rowAction(1, 0)->invoke();
  settle();
  ASSERT_TRUE(view->openDialog());
  EXPECT_EQ(view->openDialog()->title().get<std::u16string>(), u"Tone_DeleteRule");
  EXPECT_TRUE(holds(textsOf(dialogContent()), u"Use bullet lists"));

  press(u"PrimaryButton");
  ASSERT_EQ(session.ruleRemovals.size(), 1u);
  EXPECT_EQ(session.ruleRemovals.front().first, 2);
  // The button is disabled while the removal is unanswered, which stops a second press from
  // sending it twice; a failure enables it again.
  EXPECT_FALSE(view->openDialog()->get<bool>(winui::ContentDialog::IsPrimaryButtonEnabledProperty()));
  session.answerRemoval(false);
  run();
  ASSERT_TRUE(view->openDialog()) << "a failed deletion keeps the dialog";
  EXPECT_TRUE(view->openDialog()->get<bool>(winui::ContentDialog::IsPrimaryButtonEnabledProperty()));
  auto body = view->openDialog()->content().get<std::shared_ptr<winui::StackPanel>>();
  ASSERT_TRUE(body);
  EXPECT_EQ(body->children().at(1)->visibility(), winui::Visibility::Visible) << "the error under the description";
  // The rule leaves the list when the removal succeeds and not when it is requested, so a failure
  // has nothing to restore.
  EXPECT_EQ(view->rules()->size(), 3u);

  press(u"PrimaryButton");
  session.answerRemoval(true);
  settle();
  ASSERT_TRUE(view->openDialog()) << "the panel again";
  EXPECT_EQ(shownRules(), (std::vector<std::u16string>{u"Sign off with Best", u"No exclamation marks"}));
  // Returning to the panel reads again. The answers below still contain rule 2, as a read that
  // overlapped the deletion could, and the page has to keep it out.
  ASSERT_FALSE(session.ruleReads.empty());
  while (!session.ruleReads.empty()) session.answerRules(threeRules());
  run();
  EXPECT_EQ(shownRules().size(), 2u) << "a later read that still has it does not bring it back";
}

TEST_F(ToneRulesTest, CancellingTheRuleDialogReturnsToThePanel) {
  make(twoApps());
  session.answerRules(threeRules());
  run();
  clickBanner();
  rowAction(0, 0)->invoke();
  settle();
  ASSERT_EQ(view->openDialog()->title().get<std::u16string>(), u"Tone_DeleteRule");
  winui::keyDown(*window->xamlRoot(), winui::VirtualKey::Escape);
  settle();
  ASSERT_TRUE(view->openDialog());
  EXPECT_EQ(shownRules().size(), 3u);
  EXPECT_TRUE(session.ruleRemovals.empty());
}

TEST_F(ToneRulesTest, ThePanelBodyStaysWithin640AndTheWindowLess96) {
  // The cases cover both bounds: 736 - 96 is exactly 640, 500 - 96 is 404, 96 - 96 gives 0 and is
  // raised to 1, and 20 - 96 is negative and is raised to 1 as well.
  const struct { double root, expected; } limits[] = {{1000, 640}, {736, 640}, {500, 404}, {96, 1}, {20, 1}};
  for (const auto& l : limits) EXPECT_EQ(tonepage::panelMaxHeight(l.root), l.expected) << l.root;

  make(twoApps());
  session.answerRules(threeRules());
  run();
  clickBanner();
  auto grid = view->openDialog()->content().get<std::shared_ptr<winui::Grid>>();
  ASSERT_TRUE(grid);
  EXPECT_EQ(grid->maxHeight(), 640);
  // Resizes with the panel open, so the new height must come from the subscription to the window's
  // changes and not from building the body again.
  window->appWindow().resize({1000, 500});
  run();
  EXPECT_EQ(grid->maxHeight(), 404) << "follows the window";
}

}  // namespace
}  // namespace murmurquill
