/*
 * Checks a rule's evidence at two levels. The first group feeds text pairs to caseBlindDiff and
 * evidenceText and looks at the resulting elements: runs, weights and the strike lines drawn on a
 * canvas. The second group drives the page against a fake session that holds each read until the
 * test answers it, so the tests choose when and in which order answers arrive. A run or settle
 * after each answer lets the queued delivery reach the page before anything is checked.
 */
#include <gtest/gtest.h>

#include "Views/Tone/EvidenceText.h"
#include "Views/Tone/ToneViewTestSupport.h"
#include "platform/winui/Shapes.h"

namespace murmurquill {
namespace {

namespace winui = platform::winui;

// The runs of a side, as (text, struck) pairs: struck runs are the ones the canvas draws over.
struct Side {
  // Null, together with the canvas, when the element was neither a text block nor a grid.
  std::shared_ptr<winui::TextBlock> block;
  // Null when the side has no strike overlay, which the tests use as the sign that nothing is
  // struck.
  std::shared_ptr<winui::Canvas> canvas;
};
// Accepts the two shapes evidenceText gives: a bare text block, or a grid with the text as child 0
// and the strike canvas as child 1.
Side sideOf(const std::shared_ptr<winui::FrameworkElement>& element) {
  if (auto block = std::dynamic_pointer_cast<winui::TextBlock>(element)) return {block, nullptr};
  auto grid = std::dynamic_pointer_cast<winui::Grid>(element);
  if (!grid) return {};
  return {std::dynamic_pointer_cast<winui::TextBlock>(grid->children().at(0)),
          std::dynamic_pointer_cast<winui::Canvas>(grid->children().at(1))};
}
std::vector<std::u16string> runTexts(winui::TextBlock& block) {
  std::vector<std::u16string> out;
  for (const auto& item : block.inlines()) out.push_back(item->plainText());
  return out;
}
// Reads the run's own weight; the tests below expect 0 for a run that was given none.
std::int32_t weightOf(winui::TextBlock& block, std::size_t index) {
  return block.inlines().at(index)->get<std::int32_t>(winui::Inline::FontWeightProperty());
}

class EvidenceTextTest : public winUI::testing::KitFixture {
 protected:
  // Holds the strike lines' handlers, as the page does.
  tonepage::ElementHandlers handlers;
};

// The two texts differ in case in four words. Both sides must come out without marks and with
// their own capitals, so the comparison may ignore case but the display may not.
TEST_F(EvidenceTextTest, LetterCaseAloneMarksNothingAndTheTextsShowAsReceived) {
  const std::u16string before = u"Hello WORLD, see you";
  const std::u16string after = u"hello world, See You";
  const tonepage::WordDiff diff = tonepage::caseBlindDiff(before, after);
  ASSERT_EQ(diff.changeCount, 0);
  for (const auto& [text, kind] :
       {std::pair{before, tonepage::WordDiffKind::deleted}, std::pair{after, tonepage::WordDiffKind::inserted}}) {
    const Side side = sideOf(tonepage::evidenceText(handlers, text, diff, kind));
    ASSERT_TRUE(side.block);
    EXPECT_FALSE(side.canvas) << "no strike overlay";
    EXPECT_EQ(side.block->text(), text) << "shown as received";
  }
}

// "Report" and "report" count as the same word, so the change begins after them. The first side
// splits into the common text and "today"; the second into the common text and one added run,
// "tomorrow please".
TEST_F(EvidenceTextTest, EachSideShowsItsOwnChangesAndTheCommonText) {
  const std::u16string before = u"Send the Report today";
  const std::u16string after = u"Send the report tomorrow please";
  const tonepage::WordDiff diff = tonepage::caseBlindDiff(before, after);
  const Side removed = sideOf(tonepage::evidenceText(handlers, before, diff, tonepage::WordDiffKind::deleted));
  ASSERT_TRUE(removed.canvas);
  EXPECT_EQ(removed.block->text(), before);
  EXPECT_EQ(runTexts(*removed.block), (std::vector<std::u16string>{u"Send the Report ", u"today"}));
  const Side added = sideOf(tonepage::evidenceText(handlers, after, diff, tonepage::WordDiffKind::inserted));
  EXPECT_FALSE(added.canvas);
  EXPECT_EQ(added.block->text(), after);
  ASSERT_EQ(added.block->inlines().size(), 2u);
  EXPECT_EQ(weightOf(*added.block, 0), 0) << "an unchanged word keeps the block's weight";
  EXPECT_EQ(weightOf(*added.block, 1), 600) << "added words are semibold";
}

// Strikes are rectangles placed by the text's layout, so they have to be made anew when the
// wrapping changes. The test lays the same element out at two widths and compares the rectangles.
TEST_F(EvidenceTextTest, AWrappedRemovedPhraseGetsOneStrikePerLineThatMovesWithTheWidth) {
  const std::u16string before = u"we keep the whole removed phrase here";
  const std::u16string after = u"we keep here";
  const tonepage::WordDiff diff = tonepage::caseBlindDiff(before, after);
  std::size_t removedAt = 0;
  // Adds up the lengths of the segments in front of the removed phrase. That gives its starting
  // character, from which the expected left edge of the first strike is worked out.
  for (const auto& segment : diff.segments) {
    if (segment.kind == tonepage::WordDiffKind::deleted) break;
    removedAt += segment.text.size();
  }
  auto element = tonepage::evidenceText(handlers, before, diff, tonepage::WordDiffKind::deleted);
  auto frame = std::make_shared<winui::Border>();
  // The first line holds "we keep the whole", as "removed" would go past 20 characters. The rest,
  // "removed phrase here", is 19 characters and fits on the second line.
  frame->setWidth(130);  // 20 characters of 6.5 pixels
  frame->setHorizontalAlignment(winui::HorizontalAlignment::Left);
  frame->setChild(element);
  show(frame);
  window->xamlRoot()->updateLayout();
  // The strikes are read only after layout has run and the queue is empty, so that work set off by
  // the layout is done.
  ui.queue().runUntilIdle();
  const Side side = sideOf(element);
  ASSERT_EQ(side.block->textLayout().lines.size(), 2u) << "the phrase wraps";
  ASSERT_EQ(side.canvas->children().size(), 2u);
  auto first = std::dynamic_pointer_cast<winui::Rectangle>(side.canvas->children().at(0));
  auto second = std::dynamic_pointer_cast<winui::Rectangle>(side.canvas->children().at(1));
  // With 8 characters in front of the phrase this is 6.5 * 8 = 52 pixels.
  EXPECT_EQ(winui::Canvas::getLeft(*first), 6.5 * static_cast<double>(removedAt));
  EXPECT_EQ(winui::Canvas::getTop(*first), 9) << "the middle of the first 18-pixel line";
  EXPECT_EQ(first->height(), 1);
  // The phrase continues from the start of the second line, so its strike begins at 0. Its top is
  // one full line plus half a line: 18 + 9 = 27.
  EXPECT_EQ(winui::Canvas::getLeft(*second), 0);
  EXPECT_EQ(winui::Canvas::getTop(*second), 27);
  EXPECT_GT(second->width(), 0);

  // The whole text is 37 characters, 240.5 pixels, so it now fits on one line, and the second
  // rectangle must be gone, not just moved.
  frame->setWidth(400);
  window->xamlRoot()->updateLayout();
  ui.queue().runUntilIdle();
  ASSERT_EQ(side.canvas->children().size(), 1u) << "one line now";
  auto only = std::dynamic_pointer_cast<winui::Rectangle>(side.canvas->children().at(0));
  EXPECT_EQ(winui::Canvas::getTop(*only), 9);
}

// Each side is 700 words of 6 characters with the space, 4200 in all, and no word in common. Each
// must come out as a single run covering the whole text, not as 700 small ones.
TEST_F(EvidenceTextTest, ALongTextWithALargeChangedMiddleIsWhollyRemovedAndWhollyAdded) {
  std::u16string before, after;
  for (int i = 0; i < 700; ++i) {
    before += u"alpha ";
    after += u"omega ";
  }
  const tonepage::WordDiff diff = tonepage::caseBlindDiff(before, after);
  const Side removed = sideOf(tonepage::evidenceText(handlers, before, diff, tonepage::WordDiffKind::deleted));
  EXPECT_EQ(runTexts(*removed.block), (std::vector<std::u16string>{before}));
  EXPECT_TRUE(removed.canvas);
  const Side added = sideOf(tonepage::evidenceText(handlers, after, diff, tonepage::WordDiffKind::inserted));
  ASSERT_EQ(added.block->inlines().size(), 1u);
  EXPECT_EQ(weightOf(*added.block, 0), 600);
}

class ToneEvidenceTest : public tonetest::TonePageFixture {
 protected:
  // Opens the rules panel with the given list. The rules are answered once for the page and again
  // for each read still waiting after the button, so a test starts with no rule read pending and
  // can count the new ones.
  void openPanel(std::vector<LearnedToneRule> list) {
    make(twoApps());
    session.answerRules(list);
    run();
    view->parts().rulesButton->invoke();
    run();
    while (!session.ruleReads.empty()) session.answerRules(list);
    run();
  }
  // Null while the dialog shows something other than evidence, which the tests use to tell that an
  // answer was dropped.
  std::shared_ptr<winui::StackPanel> evidenceBody() const {
    return findNamed<winui::StackPanel>(dialogContent(), u"ToneEvidence");
  }
  // The ids 1 and 2 let a test see which rule a read was made for.
  static std::vector<LearnedToneRule> twoRules() {
    return {rule(1, "Mail", "Sign off with Best", "mail.exe"), rule(2, "Notes", "Use bullet lists")};
  }
};

TEST_F(ToneEvidenceTest, TheExamplesReplaceTheListAndBackShowsItAtOnceAndRefreshes) {
  openPanel(twoRules());
  view->evidence(tonepage::toPage(twoRules()[0]));
  ASSERT_EQ(session.evidenceReads.size(), 1u);
  EXPECT_EQ(session.evidenceReads.front().first, 1);
  // Already true before the examples arrive: asking for evidence is enough to take the list out of
  // use.
  EXPECT_TRUE(view->liveRulesContainer() == nullptr) << "the list no longer takes refreshes";
  // The second example is the same on both sides and has no date, so it also covers a card without
  // changes or a date line.
  session.answerEvidence(
      std::vector<ToneTextExample>{{"Thanks, Ann", "Best, Ann", "2026-12-18T10:00:00Z"}, {"See you", "See you", ""}});
  run();
  auto body = evidenceBody();
  ASSERT_TRUE(body);
  const auto texts = textsOf(dialogContent());
  EXPECT_TRUE(holds(texts, u"Sign off with Best")) << "the rule is the title";
  EXPECT_TRUE(holds(texts, u"2 recent"));
  EXPECT_TRUE(holds(texts, u"Tone_Raw"));
  EXPECT_TRUE(holds(texts, u"Tone_Changed"));
  // The heading and two cards make three; the labels and texts lie inside the cards.
  EXPECT_EQ(body->children().size(), 3u) << "the heading and one card per example";

  auto back = findNamed<winui::Button>(dialogContent(), u"ToneEvidenceBack");
  ASSERT_TRUE(back);
  back->invoke();
  run();
  ASSERT_TRUE(view->liveRulesContainer());
  // The new read is still unanswered here, so the list that is already back on show can only be
  // the one held from before.
  EXPECT_EQ(session.ruleReads.size(), 1u) << "and the list is read again";
}

// The texts are compared as a whole and in order, so an extra card or line would fail the test
// too.
TEST_F(ToneEvidenceTest, ARuleWithoutExamplesSaysSo) {
  openPanel(twoRules());
  view->evidence(tonepage::toPage(twoRules()[1]));
  session.answerEvidence(std::vector<ToneTextExample>{});
  run();
  const auto texts = textsOf(evidenceBody());
  EXPECT_EQ(texts, (std::vector<std::u16string>{u"0 recent", u"Tone_NoEvidence"}));
}

// A failed read keeps the heading without a number, since no count is known. After the retry one
// read is waiting again, and its id 2 shows that the rule was carried over.
TEST_F(ToneEvidenceTest, AFailedReadOffersARetryOfTheSameRule) {
  openPanel(twoRules());
  view->evidence(tonepage::toPage(twoRules()[1]));
  session.answerEvidence(std::nullopt);
  run();
  EXPECT_EQ(textsOf(evidenceBody()), (std::vector<std::u16string>{u"Tone_Recent", u"Common_ErrorGeneric"}));
  EXPECT_EQ(view->openDialog()->primaryButtonText(), u"Common_Retry");
  press(u"PrimaryButton");
  ASSERT_EQ(session.evidenceReads.size(), 1u);
  EXPECT_EQ(session.evidenceReads.front().first, 2);
}

// Two reads wait at once, and the first answer given belongs to the first rule clicked. It must
// change nothing, although the dialog is the same; only the answer for the second rule is shown.
TEST_F(ToneEvidenceTest, OnlyTheLastRuleClickedShowsAndAClosedPanelTakesNoAnswer) {
  openPanel(twoRules());
  view->evidence(tonepage::toPage(twoRules()[0]));
  view->evidence(tonepage::toPage(twoRules()[1]));
  session.answerEvidence(std::vector<ToneTextExample>{{"a", "b", ""}});
  run();
  EXPECT_FALSE(evidenceBody()) << "the first rule's answer is dropped";
  session.answerEvidence(std::vector<ToneTextExample>{});
  run();
  ASSERT_TRUE(evidenceBody());
  EXPECT_TRUE(holds(textsOf(dialogContent()), u"Use bullet lists"));

  // Here the read is still waiting when the panel closes, so its answer comes with no dialog to
  // put it in. It must not bring one back.
  view->evidence(tonepage::toPage(twoRules()[0]));
  view->openDialog()->hide();
  settle();
  ASSERT_FALSE(view->openDialog());
  session.answerEvidence(std::vector<ToneTextExample>{{"a", "b", ""}});
  settle();
  EXPECT_FALSE(view->openDialog()) << "no trace";
}

// The page exists but its panel was not opened, so evidence has to return before it reaches the
// session.
TEST_F(ToneEvidenceTest, WithoutAnOpenDialogNothingIsRead) {
  make(twoApps());
  view->evidence(tonepage::toPage(rule(1, "Mail", "x")));
  EXPECT_TRUE(session.evidenceReads.empty());
}

}  // namespace
}  // namespace murmurquill
