/*
 * Runs the dictionary replacement against the machine's ICU in three ways: fixed cases, random
 * dictionaries and calls that must fail. Each fixed case goes through the plain function and the
 * prepared object and must give the same text. The random test takes the plain function as its
 * reference, since it runs every entry, and compares the prepared object with it, bound once with
 * case folding and once without. Failures are provoked by binding a library that is absent or has
 * a named entry point withheld, by bad input, and by oversized text.
 */
#include "Services/Dictionary/DictionaryTerms.h"

#include <gtest/gtest.h>

#include <random>
#include <string_view>

#include "platform/core/Utf.h"

namespace murmurquill {
namespace {

namespace icu = platform::unicode::icu;

// The default source is one that gets applied; pass `std::nullopt` for an entry with no source at
// all.
DictionaryEntry mapping(std::u16string key, std::u16string value, std::optional<std::string> source = "manual") {
  DictionaryEntry entry;
  entry.type = "mapping";
  entry.key = std::move(key);
  entry.value = std::move(value);
  entry.source = std::move(source);
  return entry;
}

// Leaves type, key and source at their defaults, so the entry carries only a value and must never
// replace anything.
DictionaryEntry word(std::u16string value) {
  DictionaryEntry entry;
  entry.value = std::move(value);
  return entry;
}

TEST(DictionaryTerms, ReplacementTable) {
  struct Case {
    std::string_view name;
    std::string text;
    std::vector<DictionaryEntry> entries;
    std::string expected;
  };
  // The chained pair pins the order: on "a", a→b gives "b" and the following b→c gives "c". With
  // the list reversed, b→c runs first and finds nothing, so the result stays "b". In "abc++ x" the
  // key starts with a word character, and there is no boundary between "b" and "c", so it is left
  // alone.
  const Case cases[] = {
      {"whole words ignoring case", "OK, ok and bookkeeping", {mapping(u"ok", u"okay")}, "okay, okay and bookkeeping"},
      {"value inserted as stored", "Door", {mapping(u"door", u"gate")}, "gate"},
      {"kanji inside a longer run", "東京都に行く", {mapping(u"東京", u"Tokyo")}, "Tokyo都に行く"},
      {"kana inside a word", "あいうえお", {mapping(u"いう", u"X")}, "あXえお"},
      {"hangul inside a word", "안녕하세요", {mapping(u"하세", u"-")}, "안녕-요"},
      {"thai inside a word", "สวัสดีครับ", {mapping(u"ดี", u"!")}, "สวัส!ครับ"},
      {"dollar and digit literal", "pay now", {mapping(u"pay", u"$1 cash")}, "$1 cash now"},
      {"backslash literal", "path here", {mapping(u"path", u"C:\\dir\\")}, "C:\\dir\\ here"},
      {"special characters of the key are literal", "a.b and axb", {mapping(u"a.b", u"dot")}, "dot and axb"},
      {"c++ before a blank and at the end",
       "c++ is c++",
       {mapping(u"c++", u"C plus plus")},
       "C plus plus is C plus plus"},
      {"c++ inside a word is left", "abc++ x", {mapping(u"c++", u"Y")}, "abc++ x"},
      {"leading non-word end", "use .net now", {mapping(u".net", u"dotnet")}, "use dotnet now"},
      {"chained in order", "a", {mapping(u"a", u"b"), mapping(u"b", u"c")}, "c"},
      {"reverse order does not chain", "a", {mapping(u"b", u"c"), mapping(u"a", u"b")}, "b"},
      {"words are not applied", "hello", {word(u"hello")}, "hello"},
      {"empty key skipped", "hello", {mapping(u"", u"x")}, "hello"},
      {"unknown source skipped", "hello", {mapping(u"hello", u"bye", "imported")}, "hello"},
      {"absent and learned sources applied",
       "one two",
       {mapping(u"one", u"1", std::nullopt), mapping(u"two", u"2", "learned")},
       "1 2"},
      {"no entries", "unchanged", {}, "unchanged"},
      {"empty text", "", {mapping(u"a", u"b")}, ""},
      {"replacement by nothing", "um hello", {mapping(u"um", u"")}, " hello"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(applyDictionaryTerms(c.text, c.entries), c.expected);
    EXPECT_EQ(DictionaryReplacement(c.entries).apply(c.text), c.expected) << "prepared once";
  }
}

// The prepared replacement passes over entries whose keys are not in the text: on dictionaries
// made of a small alphabet of letters that fold alike (sharp s and "ss", the long s, the Kelvin
// sign, final sigma, dotted capital I), keys that overlap and values that bring in later keys, it
// gives exactly what running every entry gives, with ICU's folding and without it.
TEST(DictionaryTerms, PreparedReplacementGivesWhatRunningEveryEntryGives) {
  // Sharp s folds to two letters, so positions in the folded text need not match positions in the
  // original. The blank is listed twice to be drawn twice as often, which gives keys more word
  // boundaries to match at.
  const std::u16string alphabet[] = {u"a", u"A", u"b", u"s", u"S", u"ss", u"SS", u"\u00DF", u"\u017F", u"k", u"K",
                                     u"\u212A", u"\u03C3", u"\u03C2", u"\u03A3", u"\u0130", u"i", u"\u6771",
                                     u" ", u" ", u"-", u"+"};
  // The fixed seed makes a failing round repeatable. Drawing with `%` instead of a standard
  // distribution keeps the sequence the same on every standard library.
  std::mt19937 random(20261227);
  // Joins 1 to `most` pieces, not units: "ss" is one piece of two units, so `pick(3)` gives 1 to 6
  // units.
  const auto pick = [&](int most) {
    std::u16string out;
    const int n = 1 + static_cast<int>(random() % static_cast<unsigned>(most));
    for (int i = 0; i < n; ++i) out += alphabet[random() % std::size(alphabet)];
    return out;
  };
  // `complete()` does not look at `foldCase`, so this binding still works but takes the path where
  // every entry runs. The two assertions make sure that path is really the one tested.
  const auto withoutFolding =
      bindIcuRegexFunctions(icu::IcuLibrary::load({.absent = false, .withheldEntryPoints = {"u_strFoldCase"}}));
  ASSERT_TRUE(withoutFolding.complete());
  ASSERT_EQ(withoutFolding.foldCase, nullptr);
  // What a call gives, or that it failed.
  const auto outcome = [](auto&& call) -> std::string {
    // Turns a failure into a value, so that both forms must also agree on failing. No parenthesis
    // is in the alphabet, so a replaced text can never equal "(failed)".
    try {
      return call();
    } catch (DictionaryError) {
      return "(failed)";
    }
  };
  int changed = 0;
  for (int round = 0; round < 300; ++round) {
    // Past the few entries that are simply all run, so the passes over the text decide.
    std::vector<DictionaryEntry> entries;
    // Gives 40 to 69 entries.
    const int count = 40 + static_cast<int>(random() % 30);
    for (int i = 0; i < count; ++i) {
      std::u16string key = pick(3);
      // About a quarter of the values are empty and delete their key. The others come from the
      // keys' own alphabet, so a value can complete a key of a later entry; they stay at one or
      // two pieces to limit growth.
      entries.push_back(mapping(key, random() % 4 == 0 ? u"" : pick(static_cast<int>(key.size() > 2 ? 2 : 1))));
    }
    std::u16string text;
    for (int i = 0; i < 16; ++i) text += pick(3);
    const std::string utf8 = platform::utf16ToUtf8OrThrow(text);
    const std::string expected = outcome([&] { return applyDictionaryTerms(utf8, entries); });
    SCOPED_TRACE("round " + std::to_string(round) + ": " + utf8);
    EXPECT_EQ(outcome([&] { return DictionaryReplacement(entries).apply(utf8); }), expected);
    EXPECT_EQ(outcome([&] { return DictionaryReplacement(entries, withoutFolding).apply(utf8); }), expected)
        << "without ICU's folding";
    changed += expected != utf8;
  }
  // Agreement would prove little if no key ever matched, so more than 100 of the 300 rounds must
  // end with a different text.
  EXPECT_GT(changed, 100) << "the generated cases replace something";
}

TEST(DictionaryTerms, FailuresAbandonTheWholeCall) {
  // True only for `invalidResponse`. Another `DictionaryError` or a normal return gives false, and
  // any other exception escapes and fails the test.
  auto failsWith = [](auto&& call) {
    try {
      call();
    } catch (DictionaryError error) {
      return error == DictionaryError::invalidResponse;
    }
    return false;
  };
  const std::vector<DictionaryEntry> entries{mapping(u"a", u"b")};
  const auto absent = bindIcuRegexFunctions(icu::IcuLibrary::load({.absent = true, .withheldEntryPoints = {}}));
  EXPECT_TRUE(failsWith([&] { applyDictionaryTerms("a", entries, absent); })) << "ICU absent";
  const auto partial =
      bindIcuRegexFunctions(icu::IcuLibrary::load({.absent = false, .withheldEntryPoints = {"uregex_replaceAll"}}));
  EXPECT_TRUE(failsWith([&] { applyDictionaryTerms("a", entries, partial); })) << "one entry point missing";
  // The entry points are checked before the entries are looked at, so an empty list does not hide
  // an incomplete ICU.
  EXPECT_TRUE(failsWith([&] { applyDictionaryTerms("a", {}, partial); })) << "even with nothing to apply";
  // 0xC3 opens a two-byte sequence, and 0x28 is not a continuation byte.
  EXPECT_TRUE(failsWith([&] { applyDictionaryTerms("\xC3\x28", entries); })) << "transcript not UTF-8";
  // The input is only 4000 units, but each "a " grows to 601, so the result would be 2000 × 601 =
  // 1,202,000 units, over the limit of 1,048,576.
  const std::vector<DictionaryEntry> growing{mapping(u"a", std::u16string(600, u'x'))};
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "a ";
  EXPECT_TRUE(failsWith([&] { applyDictionaryTerms(text, growing); })) << "result over the limit";

  // The prepared form fails where the plain one does.
  EXPECT_TRUE(failsWith([&] { DictionaryReplacement prepared(entries, absent); })) << "ICU absent";
  // Here the constructor itself must throw, before any text is given.
  EXPECT_TRUE(failsWith([&] { DictionaryReplacement prepared({}, partial); })) << "one entry point missing";
  EXPECT_TRUE(failsWith([&] { (void)DictionaryReplacement(entries).apply("\xC3\x28"); })) << "transcript not UTF-8";
  EXPECT_TRUE(failsWith([&] { (void)DictionaryReplacement(growing).apply(text); })) << "result over the limit";
  // A text already over the limit fails even where no key occurs, as every measured entry does.
  const std::string huge(static_cast<std::size_t>(kMaxReplacedLength) + 1, 'z');
  // The text has 1,048,577 units and no "a", so the length alone causes the failure.
  EXPECT_TRUE(failsWith([&] { applyDictionaryTerms(huge, entries); }));
  EXPECT_TRUE(failsWith([&] { (void)DictionaryReplacement(entries).apply(huge); }));
  EXPECT_EQ(DictionaryReplacement({}).apply(huge), huge) << "nothing to apply, nothing measured";
}

}  // namespace
}  // namespace murmurquill
