/*
 * Checks the insertion rules one function at a time, with literal texts and their expected results
 * held in tables or in single assertions. Each test builds its own data, so the tests share no
 * state and can run in any order. A table test walks its rows in one loop and names or prints the
 * failing row, so a new edge case is usually one more row. The read-back tests need the Unicode
 * services and are skipped where those are not loaded.
 */
#include "Services/TextInjection/InsertionTextRules.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "Services/Foundation/Text/UnicodeText.h"

namespace murmurquill {
namespace {

// The space depends on the last word character, not on the last unit: "hello." gains one because
// the full stop follows a word, while "?! ." has no word and stays as it is. A combining accent
// does not hide its letter, but a keycap sequence does not count as a number although it begins
// with a digit.
TEST(AppendTrailingSpace, SpaceOnlyAfterAWordOfASpacedScript) {
  struct Case {
    std::string_view name;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"word", "hello", "hello "},
      {"sentence end", "hello.", "hello. "},
      {"number", "3.14", "3.14 "},
      {"already ends in a space", "hello ", "hello "},
      {"ends in a zero-width space", "hello\xE2\x80\x8B", "hello\xE2\x80\x8B"},
      {"ideographs and an ideographic full stop", "\xE4\xBD\xA0\xE5\xA5\xBD\xE3\x80\x82",
       "\xE4\xBD\xA0\xE5\xA5\xBD\xE3\x80\x82"},
      {"only punctuation and spaces", "?! .", "?! ."},
      {"letter with a combining accent", "e\xCC\x81", "e\xCC\x81 "},
      {"keycap sequence", "1\xEF\xB8\x8F\xE2\x83\xA3", "1\xEF\xB8\x8F\xE2\x83\xA3"},
      {"closing quote after a word", "said \"yes\"", "said \"yes\" "},
      {"invalid UTF-8 is left alone", "abc\xFF", "abc\xFF"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(appendTrailingSpace(c.text), c.expected);
  }
}

// A space and a case change are separate decisions. Between "wo" and "rd" the text gets no space
// yet is lowered to "hello"; after "Done." it gets both a space and a capital. A straight quote is
// judged by what precedes it: the one ending said "yes" closes and takes a space, the one after a
// space opens and takes none.
TEST(AdaptInsertionToContext, SpaceAndCaseFollowTheTextAroundTheCaret) {
  struct Case {
    std::string_view name;
    std::u16string before;
    std::u16string after;
    std::u16string text;
    std::u16string expected;
  };
  const Case cases[] = {
      {"start of the field", u"", u"tail", u"hello", u"Hello"},
      {"after a word", u"word", u"", u"Hello", u" hello"},
      {"inside a word", u"wo", u"rd", u"Hello", u"hello"},
      {"after a full stop", u"Done.", u"x", u"hello", u" Hello"},
      {"after a comma", u"word,", u"", u"Hello", u" hello"},
      {"after a line break", u"word\n", u"", u"hello", u"Hello"},
      {"after a closing straight quote", u"said \"yes\"", u"", u"hello", u" hello"},
      {"after an opening straight quote", u"word \"", u"", u"hello", u"hello"},
      {"I stays", u"word", u"", u"I", u" I"},
      {"I'm stays", u"word", u"", u"I'm", u" I'm"},
      {"I with typographic apostrophe stays", u"word", u"", u"I\u2019ll", u" I\u2019ll"},
      {"capital after the first letter stays", u"word", u"", u"McDonald", u" McDonald"},
      {"starts with a full stop", u"word", u"", u".hello", u".hello"},
      {"after ideographs", u"\u4F60\u597D", u"", u"hello", u"hello"},
      {"trailing spaces before a sentence start", u"End.  ", u"", u"hello", u"Hello"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The function edits the text in place and shortens the view, so both are local copies and the
    // const row keeps its input.
    std::u16string text = c.text;
    std::u16string_view before = c.before;
    adaptInsertionToContext(text, before, c.after);
    EXPECT_EQ(text, c.expected);
  }
}

// The two spaces go but the full stop stays, since it is what marks the start of a sentence: seven
// units become five.
TEST(AdaptInsertionToContext, CaseDecisionLeavesTheBeforeViewTrimmed) {
  std::u16string text = u"hello";
  const std::u16string context = u"Done.  ";
  // The view needs a named string behind it; made from a temporary, it would dangle before the
  // comparison.
  std::u16string_view before = context;
  adaptInsertionToContext(text, before, u"");
  EXPECT_EQ(before, u"Done.");
}

TEST(FollowingTextAcceptsSpace, OnlyBeforeTextThatTakesASpace) {
  struct Case {
    std::string_view name;
    std::u16string after;
    bool expected;
  };
  const Case cases[] = {
      {"empty", u"", true},
      {"letter", u"word", true},
      {"space", u" word", false},
      {"full stop", u".", false},
      {"closing parenthesis", u")", false},
      {"zero-width space", u"\u200B", false},
      {"ideograph", u"\u4F60", false},
      {"fullwidth form", u"\uFF0C", false},
      {"straight quote then letter", u"\"a", true},
      {"straight quote then space", u"\" ", false},
      {"lone straight quote", u"'", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(followingTextAcceptsSpace(c.after), c.expected);
  }
}

// Trimming runs backwards until it meets a unit it must keep. In the line break row the final
// space goes and the break stays, so a line start can still be recognised. In the last row the
// accent goes once the space is gone, so the result serves for classifying the text, not for
// inserting it.
TEST(TrimTrailingPunctuation, DropsSpacesBracketsAndCjkPunctuationButKeepsAsciiSentenceEnds) {
  struct Case {
    std::string_view name;
    std::u16string text;
    std::u16string expected;
  };
  const Case cases[] = {
      {"spaces", u"word  ", u"word"},
      {"brackets and quotes", u"word\")] ", u"word"},
      {"ideographic comma", u"\u4F60\u3001", u"\u4F60"},
      {"ASCII full stop stays", u"word.", u"word."},
      {"ideographic full stop stays", u"\u4F60\u3002", u"\u4F60\u3002"},
      {"fullwidth exclamation stays", u"a\uFF01", u"a\uFF01"},
      {"fullwidth question stays", u"a\uFF1F", u"a\uFF1F"},
      {"line break stops", u"word\n ", u"word\n"},
      {"trailing marks go after", u"e\u0301 ", u"e"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trimTrailingPunctuation(c.text), c.expected);
  }
}

TEST(DecodeReadbackText, CollapsesWhiteSpaceAndDropsInvisibleFormatCharacters) {
  if (!isUnicodeServiceAvailable()) GTEST_SKIP() << "ICU is not loaded on this machine";
  EXPECT_EQ(decodeReadbackText(u"  a\u00A0\u00A0b\u200B c "), u"a b c");
  EXPECT_EQ(decodeReadbackText(u"a\u200Db"), u"a\u200Db") << "a joiner changes rendering and stays";
  EXPECT_EQ(decodeReadbackText(u"a\u00ADb"), u"ab") << "a soft hyphen is dropped";
  // The zero unit is added as a character because a string built from a plain literal would end at
  // it.
  EXPECT_EQ(decodeReadbackText(std::u16string(u"a") + char16_t(0) + u"b"), u"ab");
  EXPECT_EQ(decodeReadbackText(u"e\u0301"), u"\u00E9") << "compared in NFC";
}

TEST(DecodeReadbackText, UnpairedSurrogateIsRefused) {
  if (!isUnicodeServiceAvailable()) GTEST_SKIP() << "ICU is not loaded on this machine";
  // The lone surrogate is joined in as a unit, since a literal may not name one with a universal
  // character escape.
  const std::u16string text = std::u16string(u"a") + char16_t(0xD800) + u"b";
  EXPECT_THROW(
      {
        try {
          decodeReadbackText(text);
        } catch (const std::invalid_argument& e) {
          EXPECT_STREQ(e.what(), "Invalid UTF-16 readback text");
          // Rethrown so that the enclosing assertion still sees the exception after its message
          // has been checked.
          throw;
        }
      },
      std::invalid_argument);
}

TEST(EqualByLineBreakForm, LineBreakFormsAndABrowsersKeptSpaceCountAsTheSameText) {
  struct Case {
    std::u16string_view a, b;
    bool equal;
  };
  for (const Case& c : {Case{u"one\r\ntwo", u"one\ntwo", true}, Case{u"one\rtwo", u"one\ntwo", true},
                        Case{u"one\r\n\ntwo", u"one\ntwo", false},
                        // A page's field reads a trailing typed space back as a no-break space.
                        Case{u"Note: open the window ", u"Note: open the window\u00A0", true},
                        Case{u"a\u00A0 b", u"a  b", true}, Case{u"a b", u"a\u00A0b", true},
                        Case{u"a b", u"ab", false}, Case{u"a\u00A0", u"a", false}, Case{u"a b", u"a\tb", false}}) {
    // The message narrows each UTF-16 unit to a char, which is good enough to recognise the row
    // but garbles non-ASCII units.
    EXPECT_EQ(equalByLineBreakForm(c.a, c.b), c.equal)
        << std::string(c.a.begin(), c.a.end()) << " | " << std::string(c.b.begin(), c.b.end());
  }
}

TEST(Utf8ToUtf16Optional, EmptyStaysEmptyAndInvalidIsNothing) {
  // An optional without a value would not equal the empty string, so this tells empty input from
  // invalid input.
  EXPECT_EQ(utf8ToUtf16Optional(""), std::u16string());
  EXPECT_EQ(utf8ToUtf16Optional("h\xC3\xA9"), std::u16string(u"h\u00E9"));
  EXPECT_FALSE(utf8ToUtf16Optional("\xC3").has_value());
}

}  // namespace
}  // namespace murmurquill
