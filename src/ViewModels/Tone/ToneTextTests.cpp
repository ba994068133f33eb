/*
 * Checks the page's text rules with tables of inputs and expected strings, printing the input of a
 * row that fails. Results that depend on time or locale run under scoped overrides, which hold for
 * the length of one test. Localized texts come from KeyLocalizer, so the expected values are keys
 * or its short templates.
 */
#include "ViewModels/Tone/TonePageModel.h"

#include <gtest/gtest.h>

#include <regex>

#include "ViewModels/Tone/ToneTestSupport.h"
#include "platform/core/Clock.h"
#include "platform/core/LocaleFormat.h"

namespace murmurquill::tonepage {
namespace {

TEST(ToneTextTest, PlaceholdersFillTheFirstZeroThenTheFirstOne) {
  const struct {
    std::u16string_view text;
    std::u16string_view expected;
  } cases[] = {
      {u"{0} of {1}", u"a of b"},     {u"{1} before {0}", u"b before a"},
      {u"{0} and {0}", u"a and {0}"}, {u"plain", u"plain"},
      {u"{1}{1}", u"b{1}"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fillPlaceholders(c.text, u"a", u"b"), c.expected) << std::string(c.text.begin(), c.text.end());
  EXPECT_EQ(fillPlaceholders(u"{0}", u"{1}", u"x"), u"x") << "the second step reads the first one's result";
}

TEST(ToneTextTest, AnExampleDateIsTheShortDateElseItsFirstTenBytesElseNothing) {
  // Kept in a named variable so that the override lasts to the end of the test; a temporary would
  // end with its own statement.
  platform::ScopedLocaleOverride pin(
      {.locale = "en_US", .timeZone = "UTC", .nowUnixMilliseconds = 1'797'000'000'000});  // 2026-12
  const struct {
    std::string closedAt;
    std::u16string shown;
  } cases[] = {
      {"2025-03-02T10:00:00Z", u"Mar 2, 2025"},
      {"yesterday evening", u"yesterday "},
      {"abcdefghi\xC3\xA9", u""},  // the tenth byte cuts the character
      {"", u""},
  };
  for (const auto& c : cases) EXPECT_EQ(exampleDateText(c.closedAt), c.shown) << c.closedAt;
}

TEST(ToneTextTest, CaseAloneIsNoChangeAndOffsetsStayThoseOfTheTextsAsReceived) {
  const WordDiff diff = caseBlindDiff(u"Hello WORLD now", u"hello world later");
  // One unchanged run, then "now" taken out and "later" put in.
  ASSERT_EQ(diff.segments.size(), 3u);
  EXPECT_EQ(diff.segments[0].text, u"hello world ");
  // The segments that are not insertions make up the first text: 12 units of "hello world " and 3
  // of "now" are the 15 of the original, so offsets found in the lower-cased text fit it too.
  std::size_t beforeLength = 0;
  for (const auto& segment : diff.segments)
    if (segment.kind != WordDiffKind::inserted) beforeLength += segment.text.size();
  EXPECT_EQ(beforeLength, std::u16string(u"Hello WORLD now").size());
}

TEST(ToneTextTest, PercentagesShowTheDashOnlyWhenAbsent) {
  EXPECT_EQ(percentText(ToneStats{12, std::nullopt}), u"\u2014");
  EXPECT_EQ(percentText(ToneStats{0, 0}), u"0%");
  EXPECT_EQ(percentText(ToneStats{5, 83}), u"83%");
  EXPECT_EQ(percentText(ToneStats{5, -4}), u"-4%");
}

TEST(ToneTextTest, TrimmingRemovesUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trimmedUtf8(u"\u3000\t Calm \u00A0\u2028"), "Calm");
  EXPECT_EQ(trimmedUtf8(u" \u2003 "), "");
  EXPECT_EQ(trimmedUtf8(u"a  b"), "a  b");
  EXPECT_EQ(trimmedUtf8(u"\u200Bx"), "\u200Bx") << "a zero-width space is no white space";
}

TEST(ToneTextTest, BadgeLettersKeepSurrogatePairsWhole) {
  EXPECT_EQ(badgeLetter(u"Notes"), u"N");
  EXPECT_EQ(badgeLetter(u"\U0001F600 Smile"), u"\U0001F600");
  EXPECT_EQ(badgeLetter(u""), u"");
  // A high surrogate without its partner comes back as it is, since a pair needs two units.
  EXPECT_EQ(badgeLetter(std::u16string(1, char16_t(0xD83D))), std::u16string(1, char16_t(0xD83D)));
}

// Runs relativeTimeText under a clock the test sets and a fixed time zone. `clock` is declared
// before `clockOverride_` because the override is built from it and has to be destroyed first.
class RelativeTimeTest : public ::testing::Test {
 protected:
  RelativeTimeTest() : clockOverride_(clock) {}
  std::u16string at(std::int64_t nowMs, std::string_view stamp) {
    // The clock has to be set before the call, which reads it to work out both the day and the
    // age.
    clock.setSystemTimeMs(nowMs);
    return relativeTimeText(stamp, [this](std::string_view key) { return localizer.localize(key); });
  }
  platform::ManualClock clock;
  platform::ScopedClockOverride clockOverride_;
  // UTC+1 in December: local midnight is 23:00 UTC.
  platform::ScopedLocaleOverride locale_{{.locale = "en_US", .timeZone = "Europe/Berlin", .nowUnixMilliseconds = {}}};
  tonetest::KeyLocalizer localizer;
};

TEST_F(RelativeTimeTest, SameLocalDayYesterdayAndOlderDates) {
  // 2026-12-19T12:00:00Z, 13:00 local.
  constexpr std::int64_t noon = 1797681600000;
  // In the last two rows, noon UTC is 13:00 local, so 13 hours back is local midnight (23:00 UTC
  // on the 18th), and 600'000 ms more is 00:10. The stamp 22:50 UTC is 23:50 local on the day
  // before, hence yesterday though just 20 minutes old; 23:05 UTC is 00:05 local, hence 5 minutes.
  const struct {
    std::int64_t now;
    std::string_view stamp;
    std::u16string_view expected;
  } cases[] = {
      {noon, "2026-12-19T11:59:30Z", u"Clipboard_JustNow"},
      {noon, "2026-12-19T11:01:00Z", u"59 min ago"},
      {noon, "2026-12-19T10:59:00Z", u"1 h ago"},
      {noon, "2026-12-19T06:01:00Z", u"5 h ago"},
      {noon, "2026-12-19T12:59:30+01:00", u"Clipboard_JustNow"},
      {noon, "2026-12-18T09:00:00Z", u"History_Yesterday"},
      {noon, "2026-12-17T09:00:00Z", u"2026-12-17"},
      {noon, "2026-12-20T09:00:00Z", u"2026-12-20"},
      {noon, "2026-12-19", u"2026-12-19"},
      {noon, "not a time stamp at all!", u"not a time"},
      // Ten minutes after local midnight, a stamp twenty minutes old is yesterday's.
      {noon - 13 * 3'600'000 + 600'000, "2026-12-18T22:50:00Z", u"History_Yesterday"},
      // Five past local midnight, the same local day: minutes.
      {noon - 13 * 3'600'000 + 600'000, "2026-12-18T23:05:00Z", u"5 min ago"},
  };
  for (const auto& c : cases) EXPECT_EQ(at(c.now, c.stamp), c.expected) << c.stamp;
}

TEST(ToneTextTest, NewPresetIdsAreCustomAndFresh) {
  const std::string first = newCustomPresetId();
  EXPECT_TRUE(std::regex_match(first, std::regex("custom_[0-9a-f]{32}"))) << first;
  // A second id must differ from the first, which a fixed or reseeded generator would fail.
  EXPECT_NE(newCustomPresetId(), first);
}

}  // namespace
}  // namespace murmurquill::tonepage
