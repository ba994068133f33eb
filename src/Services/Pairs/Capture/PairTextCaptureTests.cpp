#include "Services/Pairs/Capture/PairTextCapture.h"

#include <gtest/gtest.h>

namespace murmurquill::pairs {
namespace {

FieldTextSnapshot snapshot(std::u16string t0, std::u16string field) {
  FieldTextSnapshot s;
  s.t0 = std::move(t0);
  s.fieldText = std::move(field);
  s.completeRead = true;
  return s;
}

struct Expected {
  std::string scope;
  std::optional<std::u16string> text;
  std::optional<double> ratio;
  bool ambiguous = false;
  bool trimmed = false;
};

TEST(PairTextCapture, CaptureScopesTable) {
  struct Case {
    std::string_view name;
    FieldTextSnapshot in;
    Expected out;
  };
  auto with = [](FieldTextSnapshot s, auto change) {
    change(s);
    return s;
  };
  const Case cases[] = {
      {"t0 over 20000 units", snapshot(std::u16string(20001, u'a'), u"aaa"), {"none", std::nullopt, std::nullopt}},
      {"field of exactly 20000 units is analysed",
       snapshot(u"word", u"word" + std::u16string(19996, u' ')),
       {"content", u"word", 1.0}},
      {"ill-formed field", snapshot(u"a", std::u16string(1, char16_t(0xD800))), {"none", std::nullopt, std::nullopt}},
      {"whole field and complete read",
       with(snapshot(u"hello", u"something else"), [](auto& s) { s.wholeField = true; }),
       {"whole_field", u"something else", std::nullopt}},
      {"whole field without a complete read goes on",
       with(snapshot(u"hello", u"x hello y"),
            [](auto& s) {
              s.wholeField = true;
              s.completeRead = false;
            }),
       {"content", u"hello", 1.0}},
      {"white space only", snapshot(u"hello", u" \t\u200B "), {"empty_field", u"", std::nullopt}},
      {"contexts present but empty: content decides",
       with(snapshot(u"hello world", u"say hello world now"),
            [](auto& s) {
              s.pre_context = u"";
              s.post_context = u"";
            }),
       {"content", u"hello world", 1.0}},
      {"context anchoring",
       with(snapshot(u"hello", u"Dear Ann, hi there. Bye"),
            [](auto& s) {
              s.pre_context = u"Dear Ann, ";
              s.post_context = u" Bye";
            }),
       {"context", u"hi there.", std::nullopt}},
      {"two candidates: nearest to the caret, ambiguous",
       with(snapshot(u"x", u"[a] [b]"),
            [](auto& s) {
              s.pre_context = u"[";
              s.post_context = u"]";
              s.caret = 6;
            }),
       {"context", u"b", std::nullopt, true}},
      {"a tie goes to the earlier candidate",
       with(snapshot(u"x", u"<a> <b>"),
            [](auto& s) {
              s.pre_context = u"<";
              s.post_context = u">";
              s.caret = 3;
            }),
       {"context", u"a", std::nullopt, true}},
      {"contexts edited: trimmed to their near halves",
       with(snapshot(u"ok", u"XXXXXXXXXXXXXXXXX the start of it: fine! and the end XXXXXXXXXXXXXXX"),
            [](auto& s) {
              s.pre_context = u"YYYYYYYYYYYYYYYYY the start of it: ";
              s.post_context = u"! and the end YYYYYYYYYYYYYYY";
            }),
       {"context", u"fine", std::nullopt, false, true}},
      {"3 of 5 tokens: ratio 0.6",
       snapshot(u"one two three four five", u"zz one two three yy"),
       {"content", u"one two three", 0.6}},
      {"2 of 5 tokens: ratio 0.4", snapshot(u"one two three four five", u"zz one two yy"), {"none", std::nullopt, 0.4}},
      {"punctuation only", snapshot(u"?!", u"anything"), {"none", std::nullopt, 0.0}},
      {"snapped back to an opening parenthesis",
       snapshot(u"note this", u"see (note this) ok"),
       {"content", u"(note this)", 1.0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto capture = captureFieldText(c.in);
    EXPECT_EQ(capture.scope, c.out.scope);
    EXPECT_EQ(capture.text, c.out.text);
    EXPECT_EQ(capture.matchRatio, c.out.ratio);
    EXPECT_EQ(capture.anchorAmbiguous, c.out.ambiguous);
    EXPECT_EQ(capture.contextTrimmed, c.out.trimmed);
  }
}

TEST(PairTextCapture, ForeignSpansAreNeverPartOfT1) {
  auto s = snapshot(u"alpha beta gamma", u"alpha OTHER beta gamma");
  s.foreignSpans = {{6, 6}};
  const auto capture = captureFieldText(s);
  EXPECT_EQ(capture.scope, "content");
  EXPECT_EQ(capture.text, u"alpha beta gamma");
  EXPECT_EQ(capture.range, (TextSpan{0, 22}));
}

TEST(PairTextCapture, OutcomeTable) {
  struct Case {
    std::string_view name;
    std::u16string t0;
    FieldTextSnapshot in;
    std::string outcome;
    std::optional<std::uint64_t> t1Len;
    std::optional<bool> foundElsewhere;
  };
  auto moved = [] {
    auto s = snapshot(u"", u"A: [] hello");
    s.pre_context = u"A: [";
    s.post_context = u"]";
    return s;
  };
  auto whole = [](std::u16string field) {
    auto s = snapshot(u"", std::move(field));
    s.wholeField = true;
    return s;
  };
  const Case cases[] = {
      {"doubled spaces stay accepted", u"hello world", whole(u"hello  world"), "accepted", 12, std::nullopt},
      {"another normal form stays accepted", u"caf\u00E9", whole(u"cafe\u0301"), "accepted", 5, std::nullopt},
      {"unrelated whole field is edited", u"hello", whole(u"goodbye"), "edited", 7, std::nullopt},
      {"white space only is discarded", u"hello", snapshot(u"", u"   "), "discarded", 0, false},
      {"emptied between its contexts, found elsewhere", u"hello", moved(), "discarded", 0, true},
      {"unanchored", u"alpha beta", snapshot(u"", u"nothing like it"), "unanchored", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PairRecord pair;
    pair.t0 = c.t0;
    pair.t1_window = u"stale";
    pair.char_distance = 99;
    classifyPairOutcome(pair, c.in);
    EXPECT_EQ(pair.outcome, c.outcome);
    EXPECT_EQ(pair.t1_len, c.t1Len);
    EXPECT_EQ(pair.t0_found_elsewhere, c.foundElsewhere);
    EXPECT_EQ(pair.t1.has_value(), c.t1Len.has_value());
    EXPECT_EQ(pair.t1_window.has_value(), c.outcome == "unanchored");
    EXPECT_EQ(pair.char_distance.has_value(), c.outcome != "unanchored");
  }
}

TEST(PairTextCapture, OversizedT0IsUnanchoredWithAWindow) {
  PairRecord pair;
  pair.t0 = std::u16string(20001, u'a');
  classifyPairOutcome(pair, snapshot(u"", std::u16string(3000, u'b')));
  EXPECT_EQ(pair.anchor_method, "none");
  EXPECT_FALSE(pair.match_ratio);
  EXPECT_EQ(pair.outcome, "unanchored");
  ASSERT_TRUE(pair.t1_window);
  EXPECT_EQ(pair.t1_window->size(), 2000u) << "3 x 20001 units, clamped to 2000";
}

TEST(PairTextCapture, RatioAndScopeGoToThePair) {
  PairRecord pair;
  pair.t0 = u"one two three four five";
  classifyPairOutcome(pair, snapshot(u"", u"zz one two yy"));
  EXPECT_EQ(pair.anchor_method, "none");
  EXPECT_EQ(pair.match_ratio, 0.4);
  EXPECT_EQ(pair.outcome, "unanchored");
  classifyPairOutcome(pair, snapshot(u"", u"zz one two three yy"));
  EXPECT_EQ(pair.anchor_method, "content");
  EXPECT_EQ(pair.match_ratio, 0.6);
  EXPECT_EQ(pair.outcome, "edited");
  EXPECT_EQ(pair.word_count_t1, 3u);
  EXPECT_FALSE(pair.t1_window);
}

TEST(PairTextCapture, T1WindowTable) {
  struct Case {
    std::string_view name;
    std::u16string text;
    std::optional<std::uint64_t> caret;
    std::uint64_t t0Length;
    std::u16string window;
  };
  std::u16string thousand;
  for (int i = 0; i < 1000; ++i) thousand.push_back(static_cast<char16_t>(u'a' + i % 26));
  const Case cases[] = {
      {"no caret: the last 200 units", thousand, std::nullopt, 10, thousand.substr(800)},
      {"caret in the middle", thousand, 500, 10, thousand.substr(400, 200)},
      {"caret near the start", thousand, 50, 10, thousand.substr(0, 200)},
      {"text shorter than the window", u"short", std::nullopt, 10, u"short"},
      {"window of three times t0", thousand, 0, 100, thousand.substr(0, 300)},
      {"a combining sequence at the edge is kept whole",
       std::u16string(299, u'x') + u"e\u0301" + std::u16string(199, u'y'), std::nullopt, 10,
       u"e\u0301" + std::u16string(199, u'y')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(captureT1Window(c.text, c.caret, c.t0Length), c.window);
  }
}

TEST(PairTextCapture, EditOfT0AppliesOnlyToAUniqueOccurrence) {
  PairRecord pair;
  pair.t0 = u"send the report today";
  pair.t0_len = pair.t0->size();
  pair.t0_auto_suffix_len = 6;
  EXPECT_TRUE(applyEditToT0(pair, u"report", u"summary"));
  EXPECT_EQ(pair.t0, u"send the summary today");
  EXPECT_EQ(pair.t0_initial, u"send the report today");
  EXPECT_EQ(pair.t0_len, 22u);
  EXPECT_EQ(pair.word_count_t0, 4u);
  EXPECT_EQ(pair.t0_auto_suffix_len, 6u);
  EXPECT_EQ(pair.baseline_revision, 1u);
  EXPECT_TRUE(applyEditToT0(pair, u"today", u"now"));
  EXPECT_EQ(pair.t0_auto_suffix_len, 0u) << "the suffix lay inside the replaced text";
  EXPECT_EQ(pair.t0_initial, u"send the report today") << "the first t0 is kept";

  PairRecord twice;
  twice.t0 = u"the cat and the dog";
  EXPECT_FALSE(applyEditToT0(twice, u"the", u"a"));
  EXPECT_EQ(twice.t0, u"the cat and the dog");
  EXPECT_TRUE(twice.edit_mode_used);
  EXPECT_EQ(twice.baseline_revision, 0u);
  PairRecord without;
  EXPECT_FALSE(applyEditToT0(without, u"x", u"y"));
  EXPECT_TRUE(without.edit_mode_used);
}

}  // namespace
}  // namespace murmurquill::pairs
