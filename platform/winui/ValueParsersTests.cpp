/*
 * Checks which markup text the value parsers accept, what value comes out and what a refusal says.
 * The first two tests run tables of named cases, and the last compares single forms directly. A
 * mismatch is recorded without ending its table, so the cases after it still run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "platform/winui/HresultError.h"
#include "platform/winui/ValueParsers.h"

namespace murmurquill::platform::winui {
namespace {

TEST(ValueParsersTest, ColoursInEveryWrittenForm) {
  struct Case {
    std::string_view name;
    std::u16string_view text;
    // A short form doubles its digits: #F0A gives FF, 00 and AA, with alpha FF because none is
    // written.
    std::uint32_t argb;
  } cases[] = {
      {"alpha first", u"#80FF0000", 0x80FF0000u},
      {"no alpha means opaque", u"#1E1E1E", 0xFF1E1E1Eu},
      {"short form", u"#F0A", 0xFFFF00AAu},
      {"short form with alpha", u"#8F0A", 0x88FF00AAu},
      {"lower case hex", u"#ff86868b", 0xFF86868Bu},
      {"named, any case", u"transparent", 0x00FFFFFFu},
      {"surrounding blanks", u"  #FF000000 ", 0xFF000000u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parseColor(c.text).argb(), c.argb);
  }
}

TEST(ValueParsersTest, MalformedValuesAreRefusedWithWhatWasExpected) {
  struct Case {
    std::string_view name;
    // Drops the parser's result, so parsers with different return types fit one table.
    std::function<void()> parse;
    std::u16string_view expected;
  } cases[] = {
      {"colour with five digits", [] { parseColor(u"#12345"); }, u"a colour"},
      {"colour without hash", [] { parseColor(u"FF000000"); }, u"a colour"},
      {"thickness with three numbers", [] { parseThickness(u"1,2,3"); }, u"a thickness"},
      {"thickness with empty item", [] { parseThickness(u"1,,2,3"); }, u"a thickness"},
      {"thickness trailing comma", [] { parseThickness(u"1,"); }, u"a thickness"},
      {"corner radius with two numbers", [] { parseCornerRadius(u"1,2"); }, u"a corner radius"},
      {"negative star", [] { parseGridLength(u"-1*"); }, u"a grid length"},
      {"seconds out of range", [] { parseDuration(u"0:0:60"); }, u"a duration"},
      {"duration with two parts", [] { parseDuration(u"0:5"); }, u"a duration"},
      {"days beyond a time span", [] { parseDuration(u"100000000"); }, u"a duration"},
      {"days and time beyond a time span", [] { parseDuration(u"10675199.23:59:59"); }, u"a duration"},
      {"day count beyond a time span", [] { parseDuration(u"10675200.0:0:0"); }, u"a duration"},
      {"not a number", [] { parseDouble(u"12px"); }, u"a number"},
      {"infinity is not a size", [] { parseDouble(u"inf"); }, u"a number"},
      {"boolean", [] { parseBool(u"yes"); }, u"True or False"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An exception of another type is not caught here: it leaves the loop and fails the test.
    try {
      c.parse();
      ADD_FAILURE() << "accepted";
    } catch (const hresult_invalid_argument& e) {
      // Looks for a fragment only, so the wording around it may change.
      EXPECT_NE(e.message().find(c.expected), std::u16string::npos) << e.what();
    }
  }
}

TEST(ValueParsersTest, ThicknessCornerRadiusGridLengthAndDurationForms) {
  EXPECT_EQ(parseThickness(u"4"), (Thickness{4, 4, 4, 4}));
  // Two numbers are horizontal, then vertical: 10 for left and right, 0 for top and bottom.
  EXPECT_EQ(parseThickness(u"10,0"), (Thickness{10, 0, 10, 0}));
  EXPECT_EQ(parseThickness(u"12 5 12 7"), (Thickness{12, 5, 12, 7}));
  EXPECT_EQ(parseCornerRadius(u"1,2,3,4"), (CornerRadius{1, 2, 3, 4}));
  EXPECT_EQ(parseGridLength(u"*"), (GridLength{1, GridUnitType::Star}));
  EXPECT_EQ(parseGridLength(u"0.5*"), (GridLength{0.5, GridUnitType::Star}));
  EXPECT_EQ(parseGridLength(u"auto").unit, GridUnitType::Auto);
  EXPECT_EQ(parseDuration(u"0:0:0.7").span, TimeSpan{7'000'000});
  // 1 day and 2 hours are 26 hours; with 3 minutes and 4 seconds that makes 93,784 s, times
  // 10,000,000 units.
  EXPECT_EQ(parseDuration(u"1.02:03:04").span, TimeSpan{((26LL * 60 + 3) * 60 + 4) * 10'000'000});
  EXPECT_EQ(parseDuration(u"0").span, TimeSpan{0});
  // The largest 64-bit count of 100 ns units, exact to the last digit. The refused
  // 10675199.23:59:59 has the same days but too much time.
  EXPECT_EQ(parseDuration(u"10675199.02:48:05.4775807").span, TimeSpan::max());
  // A bare number counts days.
  EXPECT_EQ(parseDuration(u"10675199").span, TimeSpan{10675199LL * 24 * 3600 * 10'000'000});
  EXPECT_EQ(parseDuration(u"Forever").kind, Duration::Kind::Forever);
  // NaN is unequal even to itself, so EXPECT_EQ could not check this.
  EXPECT_TRUE(std::isnan(parseSize(u"Auto")));
}

}  // namespace
}  // namespace murmurquill::platform::winui
