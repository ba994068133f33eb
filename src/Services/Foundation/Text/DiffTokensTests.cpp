/*
 * Covers the splitting into diff tokens, the class of single clusters, and two helpers of the word
 * diff that collect its segments. The splitting test runs twice, once with the process table and
 * once with an unbound one, and expects the same tokens from both. The other tests use the default
 * table or need none.
 */
#include "Services/Foundation/Text/DiffTokens.h"

#include "Services/Foundation/Text/WordDiff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace murmurquill {
namespace {

using Tokens = std::vector<std::u16string>;

// Makes owning strings of the views, so that they can be compared with the expected lists and
// printed by value.
Tokens copies(const std::vector<std::u16string_view>& views) { return Tokens(views.begin(), views.end()); }

class DiffTokenSplit : public ::testing::TestWithParam<bool> {
 protected:
  // True selects the process table, false the unbound member, which leads to the fallback
  // segmentation.
  const IcuFunctions& icu() const { return GetParam() ? icuFunctions() : empty_; }

 private:
  IcuFunctions empty_;
};

TEST_P(DiffTokenSplit, NamedTexts) {
  struct Case {
    std::string_view name;
    std::u16string text;
    Tokens tokens;
  };
  // The expected tokens hold for both tables. In "cafe" with U+0301 the mark shares a cluster with
  // the e, and the cluster is classed by that e, so the word stays whole. The thumb and its skin
  // tone form one cluster whose first code point is neither a letter nor a digit, so they make one
  // separate token.
  const Case cases[] = {
      {"empty text gives no tokens", u"", {}},
      {"inner apostrophe keeps the word whole", u"don't stop", {u"don't", u" ", u"stop"}},
      {"right single quote and underscore join words", u"it\u2019s snake_case", {u"it\u2019s", u" ", u"snake_case"}},
      {"letters around a comma give three tokens", u"a,b", {u"a", u",", u"b"}},
      {"two spaces are one token", u"a  b", {u"a", u"  ", u"b"}},
      {"each punctuation mark stands alone", u"!!", {u"!", u"!"}},
      {"word after punctuation starts a new token", u"end.Next", {u"end", u".", u"Next"}},
      {"two cjk ideographs are two tokens", u"\u4E2D\u6587", {u"\u4E2D", u"\u6587"}},
      {"three hangul syllables are three tokens", u"\uD55C\uAD6D\uC5B4", {u"\uD55C", u"\uAD6D", u"\uC5B4"}},
      {"kana stand alone", u"\u3072\u3089", {u"\u3072", u"\u3089"}},
      {"combining mark stays inside its word", u"cafe\u0301 ok", {u"cafe\u0301", u" ", u"ok"}},
      {"emoji with modifier is one separate token", u"hi\U0001F44D\U0001F3FD", {u"hi", u"\U0001F44D\U0001F3FD"}},
      {"digits are word characters", u"route 66", {u"route", u" ", u"66"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto tokens = splitDiffTokens(c.text, icu());
    EXPECT_EQ(copies(tokens), c.tokens);
    // Tokens are views into the text itself, in order and without gaps.
    std::size_t at = 0;
    for (const auto token : tokens) {
      // Compares addresses, not contents: a token that pointed into a copy would have equal text
      // and still fail here.
      EXPECT_EQ(token.data(), c.text.data() + at);
      at += token.size();
    }
    // Catches a missing tail, which the loop alone would not notice.
    EXPECT_EQ(at, c.text.size());
  }
}

// The generated names replace the parameter index, so a failure shows which branch it came from.
INSTANTIATE_TEST_SUITE_P(Branches, DiffTokenSplit, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "WithIcu" : "WithoutIcu";
});

TEST(ClassifyDiffGrapheme, ClassByFirstCodePoint) {
  struct Case {
    std::string_view name;
    std::u16string_view cluster;
    DiffTokenClass expected;
  };
  // U+20000 needs a surrogate pair, so its row also depends on the decoding of the first code
  // point. The apostrophe is a word by its own rule, not as a letter or digit.
  constexpr Case cases[] = {
      {"tab is space", u"\t", DiffTokenClass::space},
      {"letter is word", u"x", DiffTokenClass::word},
      {"apostrophe is word", u"'", DiffTokenClass::word},
      {"cjk extension b is separate", u"\U00020000", DiffTokenClass::separate},
      {"compatibility ideograph is separate", u"\uF900", DiffTokenClass::separate},
      {"hyphen is separate", u"-", DiffTokenClass::separate},
      {"emoji is separate", u"\U0001F600", DiffTokenClass::separate},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(classifyDiffGrapheme(c.cluster), c.expected);
  }
}

TEST(FlushPendingChange, CountsOnlyVisibleChanges) {
  struct Case {
    std::string_view name;
    std::u16string removed;
    std::u16string inserted;
    std::int64_t count;
    std::vector<WordDiffSegment> segments;
  };
  // U+00A0 counts as white space, so the second row yields both segments but a count of 0. A
  // removal and an insertion flushed together count as one change, not two.
  const Case cases[] = {
      {"both empty changes nothing", u"", u"", 0, {}},
      {"white space only adds segments without a count",
       u" ",
       u"\u00A0 ",
       0,
       {{WordDiffKind::deleted, u" "}, {WordDiffKind::inserted, u"\u00A0 "}}},
      {"visible removal counts once", u"word", u"", 1, {{WordDiffKind::deleted, u"word"}}},
      {"replacement counts once, deletion first",
       u"a",
       u"b",
       1,
       {{WordDiffKind::deleted, u"a"}, {WordDiffKind::inserted, u"b"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WordDiff result;
    // The flush empties both strings, as checked below, so it works on copies and the case table
    // can stay const.
    auto removed = c.removed;
    auto inserted = c.inserted;
    flushPendingChange(removed, inserted, result);
    EXPECT_EQ(result.changeCount, c.count);
    EXPECT_EQ(result.segments, c.segments);
    EXPECT_TRUE(removed.empty());
    EXPECT_TRUE(inserted.empty());
  }
}

TEST(AppendDiffSegment, JoinsSameKindAndIgnoresEmptyText) {
  std::vector<WordDiffSegment> segments;
  // An empty text must not open a segment, even when the list has none yet.
  appendDiffSegment(segments, WordDiffKind::unchanged, u"");
  EXPECT_TRUE(segments.empty());
  appendDiffSegment(segments, WordDiffKind::unchanged, u"a");
  // Has the kind of the last segment, so it is joined to it; the inserted text after it starts a
  // second one.
  appendDiffSegment(segments, WordDiffKind::unchanged, u" b");
  appendDiffSegment(segments, WordDiffKind::inserted, u"c");
  EXPECT_EQ(segments,
            (std::vector<WordDiffSegment>{{WordDiffKind::unchanged, u"a b"}, {WordDiffKind::inserted, u"c"}}));
}

}  // namespace
}  // namespace murmurquill
