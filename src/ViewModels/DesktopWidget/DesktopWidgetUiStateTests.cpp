/*
 * Pins down the plain-value rules behind the floating widget's page. The first tests cover the
 * state itself: its defaults, the page names of its enumerations and the learning prompt that is
 * parsed back from the page. The rest cover text helpers declared with the view model, which fill
 * localized templates and turn a word diff into display segments. No view model or service is
 * created, so each test only compares returned values.
 */
#include "ViewModels/DesktopWidget/DesktopWidgetUiState.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "ViewModels/DesktopWidget/DesktopWidgetViewModel.h"

namespace murmurquill {
namespace {

TEST(DesktopWidgetUiStateTest, TheDefaultIsHiddenWithNothingChosen) {
  const DesktopWidgetUiState state;
  EXPECT_EQ(pageName(state.mode), "hidden");
  EXPECT_EQ(pageName(state.contentKind), "hidden");
  EXPECT_FALSE(state.isVisible);
  EXPECT_FALSE(state.learnedLanguageReminder);
  EXPECT_FALSE(state.learningPrompt);
  EXPECT_FALSE(state.selectedEditFeedback);
  EXPECT_TRUE(state.isFeedbackActionEnabled);
  EXPECT_EQ(pageName(state.editFeedbackPresentation), "none");
}

// 16 and 9 lie one past the last kind (15) and the last layout (8), so they catch a table that is
// read beyond its end. "Ready" is refused because names match case-sensitively.
TEST(DesktopWidgetUiStateTest, ValuesOutsideTheEnumerationsAreWrittenHidden) {
  EXPECT_EQ(pageName(static_cast<DesktopWidgetViewKind>(16)), "hidden");
  EXPECT_EQ(pageName(static_cast<DesktopWidgetLayoutMode>(9)), "hidden");
  EXPECT_EQ(pageName(DesktopWidgetViewKind::editFeedback), "editFeedback");
  EXPECT_EQ(pageName(DesktopWidgetLayoutMode::detailCard), "detailCard");
  EXPECT_EQ(viewKindFromPageName("lastDictationFallback"), DesktopWidgetViewKind::lastDictationFallback);
  EXPECT_FALSE(viewKindFromPageName("Ready"));
}

TEST(DesktopWidgetUiStateTest, LearningPromptsFromThePageAreCheckedWhenParsedBack) {
  EXPECT_EQ(parseLearningPrompt("learned", 12), (LearningPrompt{12, 0}));
  EXPECT_EQ(parseLearningPrompt("selfLearningOff", 3), (LearningPrompt{3, 1}));
  // Zero is tried with both known kinds, and "other" comes with the valid value 4, so that the
  // kind alone must cause its refusal.
  for (const auto& [kind, value] : {std::pair{"learned", 0}, std::pair{"selfLearningOff", 0}, std::pair{"other", 4}}) {
    try {
      parseLearningPrompt(kind, static_cast<std::uint64_t>(value));
      ADD_FAILURE() << kind;
    } catch (const std::invalid_argument& error) {
      EXPECT_STREQ(error.what(), "Invalid dictionary learning prompt");
    }
  }
}

TEST(DesktopWidgetTemplatesTest, OnlyTheFirstPlaceholderOfALongEnoughTemplateIsFilled) {
  EXPECT_EQ(fillTemplate(u"{0} and {0}", u"x"), u"x and {0}");
  // Without its closing brace the text is shorter than the placeholder and comes back unchanged.
  EXPECT_EQ(fillTemplate(u"{0", u"x"), u"{0");
  EXPECT_EQ(fillTemplate(u"none", u"x"), u"none");
  EXPECT_EQ(splitTemplate(u"Hold {0} to talk"), std::make_pair(std::u16string(u"Hold "), std::u16string(u" to talk")));
  EXPECT_EQ(splitTemplate(u"plain"), std::make_pair(std::u16string(u"plain"), std::u16string()));
}

TEST(DesktopWidgetEditSegmentsTest, DeletedAndInsertedWordsAreSpacedExceptBetweenIdeographs) {
  using K = WordDiffKind;
  struct Case {
    const char* what;
    std::vector<WordDiffSegment> changes;
    std::vector<EditChangeSegment> expected;
  };
  // The added space is a segment of its own with kind 0, so it is marked neither as deleted nor as
  // inserted.
  const std::vector<Case> cases{
      {"latin words",
       {{K::unchanged, u"a "}, {K::deleted, u"cat"}, {K::inserted, u"dog"}},
       {{0, u"a "}, {1, u"cat"}, {0, u" "}, {2, u"dog"}}},
      {"ideographs", {{K::deleted, u"\u732B"}, {K::inserted, u"\u72AC"}}, {{1, u"\u732B"}, {2, u"\u72AC"}}},
      {"an ideograph then a word",
       {{K::deleted, u"\u732B"}, {K::inserted, u"dog"}},
       {{1, u"\u732B"}, {0, u" "}, {2, u"dog"}}},
      {"space already there", {{K::deleted, u"cat "}, {K::inserted, u"dog"}}, {{1, u"cat "}, {2, u"dog"}}},
      {"only white space", {{K::deleted, u" "}, {K::inserted, u"dog"}}, {{1, u" "}, {2, u"dog"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(editDisplaySegments(c.changes), c.expected);
  }
}

TEST(DesktopWidgetEditSegmentsTest, LongDiffsAreCutByGraphemes) {
  using K = WordDiffKind;
  // Text between two changes keeps 280 units at both ends; text at an outer edge keeps only the
  // 280 next to the change.
  const std::u16string middle(5000, u'm');
  const auto cut = editDisplaySegments({{K::deleted, u"x"}, {K::unchanged, middle}, {K::inserted, u"y"}});
  ASSERT_EQ(cut.size(), 3u);
  EXPECT_EQ(cut[1].text, std::u16string(280, u'm') + u"... ..." + std::u16string(280, u'm'));

  const std::u16string lead(700, u'a');
  const auto edges = editDisplaySegments({{K::unchanged, lead}, {K::deleted, u"x"}, {K::unchanged, lead}});
  EXPECT_EQ(edges[0].text, u"..." + std::u16string(280, u'a'));
  EXPECT_EQ(edges[2].text, std::u16string(280, u'a') + u"...");

  const std::u16string small(590, u'b');
  const auto whole = editDisplaySegments({{K::unchanged, small}, {K::deleted, u"x"}, {K::unchanged, small}});
  EXPECT_EQ(whole[0].text, small) << "1181 units in all stay whole";

  // A family emoji is one cluster of several units: the cut never splits it.
  const std::u16string family = u"\U0001F468\u200D\U0001F469\u200D\U0001F467";
  std::u16string emoji;
  for (int i = 0; i < 1300; ++i) emoji += family;
  // The family is 8 units long, so 1300 of them make 10400 units. The cut keeps 1200 whole
  // clusters, 9600 units, plus three dots: 9603.
  const auto one = editDisplaySegments({{K::unchanged, emoji}});
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].text.size(), 1200 * family.size() + 3);
}

}  // namespace
}  // namespace murmurquill
