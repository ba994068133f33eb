#include "Services/Dictionary/DictionaryTerms.h"

#include <gtest/gtest.h>

#include <string_view>

namespace murmurquill {
namespace {

namespace icu = platform::unicode::icu;

DictionaryEntry mapping(std::u16string key, std::u16string value, std::optional<std::string> source = "manual") {
  DictionaryEntry entry;
  entry.type = "mapping";
  entry.key = std::move(key);
  entry.value = std::move(value);
  entry.source = std::move(source);
  return entry;
}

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
  }
}

TEST(DictionaryTerms, FailuresAbandonTheWholeCall) {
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
  EXPECT_TRUE(failsWith([&] { applyDictionaryTerms("a", {}, partial); })) << "even with nothing to apply";
  EXPECT_TRUE(failsWith([&] { applyDictionaryTerms("\xC3\x28", entries); })) << "transcript not UTF-8";
  const std::vector<DictionaryEntry> growing{mapping(u"a", std::u16string(600, u'x'))};
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "a ";
  EXPECT_TRUE(failsWith([&] { applyDictionaryTerms(text, growing); })) << "result over the limit";
}

}  // namespace
}  // namespace murmurquill
