#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <vector>

#include "Services/Foundation/Configuration/StringLocalizer.h"
#include "platform/fs/FsTestSupport.h"

namespace murmurquill {
namespace {

class LocalizerTest : public ::testing::Test {
 protected:
  std::filesystem::path catalog(std::string_view json) {
    const auto path = folder / "en-US.json";
    std::ofstream(path, std::ios::binary) << json;
    return path;
  }
  platform::testing::TempFolder folder;
};

TEST_F(LocalizerTest, LooksUpExactKeysAndFallsBackToTheKey) {
  JsonStringLocalizer localizer(catalog(
      R"({"Notes_SaveFailed":"Could not save the note {0}.","Common_Title":"Gr\u00fc\u00dfe \ud83c\udfa4","":"empty key"})"));
  struct Case {
    std::string_view name;
    std::string_view key;
    std::u16string expected;
  };
  const Case cases[] = {
      {"present key", "Notes_SaveFailed", u"Could not save the note {0}."},
      {"non-ASCII text and a surrogate pair", "Common_Title", u"Grüße \U0001F3A4"},
      {"other letter case is another key", "notes_savefailed", u"notes_savefailed"},
      {"no trimming", " Notes_SaveFailed", u" Notes_SaveFailed"},
      {"missing key shows itself", "Missing_Key", u"Missing_Key"},
      {"empty key present", "", u"empty key"},
      {"invalid UTF-8 key gives the empty text", "\xFF\xFE", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(localizer.localize(c.key), c.expected);
  }
}

TEST_F(LocalizerTest, EmptyCatalogShowsKeysAndDuplicateKeepsTheLast) {
  JsonStringLocalizer empty(catalog("{}"));
  EXPECT_EQ(empty.localize("A_B"), u"A_B");
  EXPECT_EQ(empty.localize(""), u"");
  JsonStringLocalizer twice(catalog(R"({"A_B":"first","A_B":"last"})"));
  EXPECT_EQ(twice.localize("A_B"), u"last");
}

TEST_F(LocalizerTest, BadCataloguesFailConstruction) {
  struct Case {
    std::string_view name;
    std::optional<std::string> json;
    std::string_view message;
  };
  const Case cases[] = {
      {"missing file", std::nullopt, "Localization catalog is missing"},
      {"number value", R"({"A_B":5})", "type must be string, but is number"},
      {"object value", R"({"A_B":{}})", "type must be string, but is object"},
      {"null value", R"({"A_B":null})", "type must be string, but is null"},
      {"array at the top", R"(["A_B"])", "type must be object, but is array"},
      {"malformed JSON", R"({"A_B":"x")", "parse error"},
      {"comments are not JSON", "{/* c */}", "parse error"},
      {"invalid UTF-8 in a value", "{\"A_B\":\"\xC3\"}", "parse error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = c.json ? catalog(*c.json) : folder / "de-DE.json";
    try {
      JsonStringLocalizer localizer(path);
      ADD_FAILURE() << "expected an exception";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string_view(e.what()).find(c.message), std::string_view::npos) << e.what();
    }
  }
  EXPECT_THROW(JsonStringLocalizer(folder.path()), std::runtime_error) << "a folder is not a catalogue";
}

TEST_F(LocalizerTest, ConcurrentLookupsNeedNoLock) {
  const JsonStringLocalizer localizer(catalog(R"({"A_B":"text"})"));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(localizer.localize("A_B"), u"text");
        ASSERT_EQ(localizer.localize("C_D"), u"C_D");
      }
    });
  }
  for (auto& t : threads) t.join();
}

}  // namespace
}  // namespace murmurquill
