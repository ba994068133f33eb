/*
 * Checks the link parser with a table of links and expected results, then the shared-tone check
 * with code and name pairs. The table pins down which defects refuse a whole link and which just
 * drop a parameter, along with the length limit on both sides.
 */
#include "App/NativeShell/Activation/ToneShareLink.h"

#include <gtest/gtest.h>

namespace murmurquill {
namespace {

struct Case {
  std::string_view name;
  std::u16string link;
  std::optional<ToneShareLink> expected;
};

TEST(ParseToneShareLink, AcceptsAndRejectsByTheLinkRules) {
  // The trailing '&' turns the padding into a parameter of its own. It has no '=', so the parser
  // skips it and the length alone decides the two limit cases.
  const std::u16string base = u"murmurquill://tone-share?code=AB12CD34&";
  const std::u16string maxPad(16384 - base.size(), u'x');
  const Case cases[] = {
      {"lower-case code is upper-cased, no name", u"murmurquill://tone-share?code=ab12cd34",
       ToneShareLink{"AB12CD34", ""}},
      {"slash before the query and a name", u"murmurquill://tone-share/?code=AB12CD34&n=Focus_Mode",
       ToneShareLink{"AB12CD34", "Focus_Mode"}},
      {"blanks, tabs and line ends around values are trimmed",
       u"murmurquill://tone-share?code= \tAB12CD34\r\n&n=\tx-y ", ToneShareLink{"AB12CD34", "x-y"}},
      {"two codes reject even when both are valid", u"murmurquill://tone-share?code=AB12CD34&code=AB12CD34",
       std::nullopt},
      {"a short first code is ignored, the next is taken", u"murmurquill://tone-share?code=AB12CD3&code=AB12CD34",
       ToneShareLink{"AB12CD34", ""}},
      {"a bad character in the code rejects", u"murmurquill://tone-share?code=AB12CD3!", std::nullopt},
      {"a name with a blank inside is ignored", u"murmurquill://tone-share?code=AB12CD34&n=Focus Mode",
       ToneShareLink{"AB12CD34", ""}},
      {"only the first usable name counts", u"murmurquill://tone-share?n=First&code=AB12CD34&n=Second",
       ToneShareLink{"AB12CD34", "First"}},
      {"a bad first name lets a later one through", u"murmurquill://tone-share?n=a%20b&code=AB12CD34&n=Ok",
       ToneShareLink{"AB12CD34", "Ok"}},
      {"a name of 65 characters is ignored", u"murmurquill://tone-share?code=AB12CD34&n=" + std::u16string(65, u'a'),
       ToneShareLink{"AB12CD34", ""}},
      {"parameters without '=' are ignored", u"murmurquill://tone-share?flag&code=AB12CD34",
       ToneShareLink{"AB12CD34", ""}},
      {"keys are case-sensitive", u"murmurquill://tone-share?Code=AB12CD34", std::nullopt},
      {"no code gives no result", u"murmurquill://tone-share?n=x", std::nullopt},
      {"fragment instead of query", u"murmurquill://tone-share#code=AB12CD34", std::nullopt},
      {"longer path word", u"murmurquill://tone-shares?code=AB12CD34", std::nullopt},
      {"two slashes", u"murmurquill://tone-share//?code=AB12CD34", std::nullopt},
      {"prefix alone", u"murmurquill://tone-share", std::nullopt},
      {"scheme case matters", u"MurmurQuill://tone-share?code=AB12CD34", std::nullopt},
      {"16384 units is accepted", base + maxPad, ToneShareLink{"AB12CD34", ""}},
      {"16385 units is refused", base + maxPad + u"x", std::nullopt},
      {"a non-ASCII code unit rejects", u"murmurquill://tone-share?code=AB12CD3\u00c9", std::nullopt},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message, since all rows share one expectation.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parseToneShareLink(c.link), c.expected);
  }
}

TEST(SharedToneLink, RefusesWhatDoesNotRoundTrip) {
  EXPECT_EQ(sharedToneLink("AB12CD34", "Focus"), (ToneShareLink{"AB12CD34", "Focus"}));
  // The parser alone would accept this code as AB12CD34; it is refused because the result differs
  // from what was given.
  EXPECT_FALSE(sharedToneLink("ab12cd34", "Focus").has_value());
  EXPECT_FALSE(sharedToneLink("AB12CD34", "").has_value());
  // The parser drops a name with a blank and returns an empty one, which no longer equals the
  // argument.
  EXPECT_FALSE(sharedToneLink("AB12CD34", "has space").has_value());
  // The name smuggles in a second code parameter, and two codes make the parser refuse the link.
  EXPECT_FALSE(sharedToneLink("AB12CD34", "x&code=ZZZZZZZZ").has_value());
  // Seven characters fail the length test before a link is built.
  EXPECT_FALSE(sharedToneLink("AB12CD3", "Focus").has_value());
}

}  // namespace
}  // namespace murmurquill
