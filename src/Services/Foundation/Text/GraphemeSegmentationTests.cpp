/*
 * Checks grapheme boundaries, clusters and cuts twice over: through the bound ICU functions, and
 * through an empty table that selects the fallback. Offsets count UTF-16 code units, so an emoji
 * stored as a surrogate pair takes two. The later tests open an iterator directly, walk and move
 * it, then compare calls that name no table, and so use the process table, with calls given a
 * table that opens an iterator per call. The ICU half needs a system where the library binds.
 */
#include "Services/Foundation/Text/UnicodeText.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace murmurquill {
namespace {

using Boundaries = std::vector<std::size_t>;

const char16_t kLoneHigh = 0xD83D;

// Runs each case with the bound library and with the fallback segmentation.
class GraphemeSegmentation : public ::testing::TestWithParam<bool> {
 protected:
  bool withIcu() const { return GetParam(); }
  const IcuFunctions& icu() const { return withIcu() ? icuFunctions() : empty_; }

 private:
  // Default-constructed: null module and null entry points, so bound() is false. It is a member
  // because icu() returns a reference that has to outlive the call.
  IcuFunctions empty_;
};

// Both lists start with 0 and end with the text's length, so a text has one cluster fewer than it
// has boundaries; for the empty text the two coincide in a single 0.
struct BoundaryCase {
  std::string_view name;
  std::u16string text;
  Boundaries icu;
  Boundaries fallback;
};

// In the emoji zwj case the first emoji takes units 0-1, the joiner 2, the second emoji 3-4 and
// '!' 5, which gives {0, 5, 6}.
const BoundaryCase kBoundaryCases[] = {
    {"empty text has only the start", u"", {0}, {0}},
    {"ascii letters are one cluster each", u"abc", {0, 1, 2, 3}, {0, 1, 2, 3}},
    {"e with combining acute is one cluster", u"e\u0301x", {0, 2, 3}, {0, 2, 3}},
    {"cr lf is one cluster", u"a\r\nb", {0, 1, 3, 4}, {0, 1, 3, 4}},
    {"flag of two regional indicators is one cluster", u"\U0001F1E9\U0001F1EA", {0, 4}, {0, 4}},
    {"three regional indicators give a pair and a single", u"\U0001F1E9\U0001F1EA\U0001F1EB", {0, 4, 6}, {0, 4, 6}},
    {"emoji zwj sequence is one grapheme", u"\U0001F469\u200D\U0001F4BB!", {0, 5, 6}, {0, 5, 6}},
    {"skin tone modifier joins its emoji", u"\U0001F44D\U0001F3FD", {0, 4}, {0, 4}},
    {"keycap sequence is one grapheme", u"1\uFE0F\u20E3", {0, 3}, {0, 3}},
    {"devanagari vowel sign joins its consonant", u"\u0915\u093F", {0, 2}, {0, 2}},
    // The fallback joins across every zero-width joiner; ICU only before an emoji.
    {"letter zwj letter", u"a\u200Db", {0, 2, 3}, {0, 3}},
    {"unpaired high surrogate at the end is a cluster of its own",
     u"ab" + std::u16string(1, kLoneHigh),
     {0, 1, 2, 3},
     {0, 1, 2, 3}},
};

TEST_P(GraphemeSegmentation, BoundariesOfNamedTexts) {
  for (const auto& c : kBoundaryCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(graphemeBoundaries(c.text, icu()), withIcu() ? c.icu : c.fallback);
  }
}

TEST_P(GraphemeSegmentation, ClustersCoverTheTextInOrder) {
  const std::u16string text = u"Hi \U0001F469\u200D\U0001F4BB e\u0301!";
  const auto clusters = graphemeClusters(text, icu());
  std::u16string joined;
  for (const auto cluster : clusters) joined += cluster;
  // Equality after joining shows that no unit is lost, repeated or moved.
  EXPECT_EQ(joined, text);
  // H, i, space, the joined emoji, space, e with its accent, and '!'.
  EXPECT_EQ(clusters.size(), 7u);
  EXPECT_TRUE(graphemeClusters(u"", icu()).empty());
}

TEST_P(GraphemeSegmentation, LeadingAndTrailingCutOnlyAtClusterBoundaries) {
  // Boundaries are 0, 2, 3 and 8: two leading clusters end at unit 3, two trailing ones start at
  // unit 2.
  const std::u16string text = u"e\u0301x\U0001F469\u200D\U0001F4BB";  // three clusters
  struct Case {
    std::string_view name;
    std::size_t count;
    std::u16string leading;
    std::u16string trailing;
  };
  const Case cases[] = {
      {"zero clusters is empty", 0, u"", u""},
      {"one cluster keeps its combining mark or joiner", 1, u"e\u0301", u"\U0001F469\u200D\U0001F4BB"},
      {"two clusters", 2, u"e\u0301x", u"x\U0001F469\u200D\U0001F4BB"},
      {"exact count is the whole text", 3, text, text},
      {"larger count is the whole text", 40, text, text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(leadingGraphemes(text, c.count, icu()), c.leading);
    EXPECT_EQ(trailingGraphemes(text, c.count, icu()), c.trailing);
  }
  EXPECT_EQ(leadingGraphemes(u"", 3, icu()), u"");
  EXPECT_EQ(trailingGraphemes(u"", 3, icu()), u"");
}

// Bool() supplies false and true; the lambda turns them into readable test name suffixes.
INSTANTIATE_TEST_SUITE_P(Branches, GraphemeSegmentation, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "WithIcu" : "WithoutIcu";
                         });

TEST(GraphemeIterator, RefusedWithoutIcu) {
  try {
    (void)openGraphemeIterator(u"abc", IcuFunctions{});
    // Without this line a call that returned normally would let the test pass.
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "System Unicode capability unavailable");
  }
}

TEST(GraphemeIterator, WalksBothWaysAndOutlivesItsTable) {
  const std::u16string text = u"ab";
  // The table is destroyed when the lambda returns, before the first step of the walk, so an
  // iterator that merely pointed at it would dangle here.
  GraphemeIterator iterator = [&] {
    const IcuFunctions table = loadIcuFunctions();
    return openGraphemeIterator(text, table);
  }();
  EXPECT_EQ(iterator.first(), 0);
  EXPECT_EQ(iterator.next(), 1);
  EXPECT_EQ(iterator.last(), 2);
  EXPECT_EQ(iterator.previous(), 1);
  // Moving must leave the source without a handle, or both objects would close the same ICU
  // iterator.
  GraphemeIterator moved = std::move(iterator);
  EXPECT_EQ(moved.first(), 0);
  EXPECT_EQ(iterator.first(), -1);  // NOLINT: a moved-from handle answers the end marker
}

// Calls with the process table reuse one iterator a thread. Each text still gets the boundaries
// and cuts of an iterator opened for it alone (a table without ubrk_setText opens one per call),
// whatever longer text, since freed, the reused iterator saw before; and a thread's parked
// iterator is closed when the thread ends (the leak check sees one that is not).
TEST(GraphemeSegmentationReuse, AReusedIteratorAnswersAsOneOpenedForTheText) {
  const IcuFunctions perCall = loadIcuFunctions(
      platform::unicode::icu::IcuLibrary::load({.absent = false, .withheldEntryPoints = {"ubrk_setText"}}));
  ASSERT_TRUE(perCall.bound()) << "ubrk_setText is not one of the entry points the table needs";
  ASSERT_EQ(perCall.ubrkSetText, nullptr);
  // If the process table lacked this entry too, both sides of the comparison would open an
  // iterator per call and reuse would go untested.
  ASSERT_NE(icuFunctions().ubrkSetText, nullptr);
  std::vector<std::u16string> texts;
  for (const auto& c : kBoundaryCases) texts.push_back(c.text);
  texts.push_back(u"Hi \U0001F469\u200D\U0001F4BB e\u0301!");
  // Running the list in both directions changes which texts the reused iterator has seen before a
  // given one.
  for (const bool reversed : {false, true}) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const std::u16string& text = texts[reversed ? texts.size() - 1 - i : i];
      SCOPED_TRACE(i);
      {
        // The inner scope frees these 200 units before the comparison. An iterator still attached
        // to them would read freed memory or report offsets past the short text.
        auto longer = std::make_unique<std::u16string>(200, u'x');
        (void)graphemeBoundaries(*longer);
      }
      EXPECT_EQ(graphemeBoundaries(text), graphemeBoundaries(text, perCall));
      EXPECT_EQ(leadingGraphemes(text, 2), leadingGraphemes(text, 2, perCall));
      EXPECT_EQ(trailingGraphemes(text, 2), trailingGraphemes(text, 2, perCall));
    }
  }
  Boundaries onThread;
  // A new thread starts without a parked iterator. join() makes the result readable here and also
  // waits for the thread's cleanup.
  std::thread([&] { onThread = graphemeBoundaries(u"e\u0301x"); }).join();
  EXPECT_EQ(onThread, (Boundaries{0, 2, 3}));
}

}  // namespace
}  // namespace murmurquill
