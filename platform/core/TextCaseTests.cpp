#include "platform/core/TextCase.h"

#include <gtest/gtest.h>

#include <string_view>

#include "platform/core/LocaleFormat.h"

namespace murmurquill::platform {
namespace {

TEST(TextCase, LowercaseMapsEachCodePointAndKeepsTheLength) {
  struct Case {
    std::string_view name;
    std::u16string text;
    std::u16string lower;
  };
  const Case cases[] = {
      {"ascii", u"Hello WORLD", u"hello world"},
      {"accented capitals", u"\u00C9T\u00C9", u"\u00E9t\u00E9"},
      // The full mapping would give "i" plus a combining dot; the invariant one keeps one unit.
      {"capital I with dot", u"\u0130stanbul", u"istanbul"},
      {"sharp s stays", u"STRA\u00DFE", u"stra\u00dfe"},
      {"supplementary capital", u"\U00010400", u"\U00010428"},
      {"unpaired surrogate kept", std::u16string(1, char16_t{0xD800}) + u"A",
       std::u16string(1, char16_t{0xD800}) + u"a"},
      {"empty", u"", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lowercaseInvariant(c.text), c.lower);
  }
}

TEST(TextCase, UnitLowercasingKeepsEveryOffset) {
  struct Case {
    std::string_view name;
    std::u16string text;
    std::u16string lower;
  };
  const Case cases[] = {
      {"ascii and accents", u"Hello \u00C9T\u00C9", u"hello \u00e9t\u00e9"},
      {"capital I with dot", u"\u0130stanbul", u"istanbul"},
      // A pair is two units here: each stays, as the buffer lower-casing leaves surrogates alone.
      {"supplementary capital kept", u"A\U00010400B", u"a\U00010400b"},
      {"unpaired surrogate kept", std::u16string(1, char16_t{0xDC00}) + u"Q",
       std::u16string(1, char16_t{0xDC00}) + u"q"},
      {"empty", u"", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::u16string text = c.text;
    lowercaseUnitsInPlace(text);
    EXPECT_EQ(text, c.lower);
    EXPECT_EQ(text.size(), c.text.size());
  }
}

TEST(TextCase, SearchIgnoresCaseAndAccents) {
  ScopedLocaleOverride pin({.locale = "en_US", .timeZone = {}, .nowUnixMilliseconds = {}});
  struct Case {
    std::string_view name;
    std::u16string text;
    std::u16string query;
    bool found;
  };
  const Case cases[] = {
      {"plain query finds accented capital", u"Caf\u00C9 au lait", u"cafe", true},
      {"decomposed accent", u"cafe\u0301", u"CAF\u00C9", true},
      {"empty query", u"anything", u"", true},
      {"empty query in empty text", u"", u"", true},
      {"empty text", u"", u"a", false},
      {"absent", u"kubectl", u"cube", false},
      {"inside a word", u"Bookkeeping", u"KEEP", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(findIgnoringCaseAndAccents(c.text, c.query), c.found);
  }
}

TEST(TextCase, CaseOnlySearchKeepsAccentsApart) {
  ScopedLocaleOverride pin({.locale = "en_US", .timeZone = {}, .nowUnixMilliseconds = {}});
  struct Case {
    std::string_view name;
    std::u16string text;
    std::u16string query;
    bool found;
  };
  const Case cases[] = {
      {"other case", u"xaby", u"AB", true},
      {"accented capital against its own accent", u"Caf\u00C9", u"caf\u00E9", true},
      {"plain query does not find an accent", u"Caf\u00C9", u"cafe", false},
      {"decomposed text, precomposed query", u"cafe\u0301", u"CAF\u00C9", true},
      {"empty query", u"anything", u"", true},
      {"empty text", u"", u"a", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(findIgnoringCase(c.text, c.query), c.found);
  }
}

TEST(TextCase, TurkishLocaleKeepsDotlessIApart) {
  {
    ScopedLocaleOverride pin({.locale = "en_US", .timeZone = {}, .nowUnixMilliseconds = {}});
    EXPECT_EQ(findIgnoringCaseAndAccents(u"\u0130zmir", u"izmir"), true);
  }
  ScopedLocaleOverride pin({.locale = "tr_TR", .timeZone = {}, .nowUnixMilliseconds = {}});
  EXPECT_EQ(findIgnoringCaseAndAccents(u"IRMAK", u"irmak"), false);
  EXPECT_EQ(findIgnoringCaseAndAccents(u"IRMAK", u"\u0131rmak"), true);
}

}  // namespace
}  // namespace murmurquill::platform
