#include "Services/DictationLanguages/DictationLanguageCatalog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/core/LocaleFormat.h"

namespace murmurquill {
namespace {

const DictationLanguageEntry* findCode(const IDictationLanguageCatalog& catalog, std::string_view code) {
  for (const auto& entry : catalog.languages()) {
    if (entry.code == code) return &entry;
  }
  return nullptr;
}

TEST(DictationLanguageCatalog, HoldsEveryCodeOnceSortedByEnglishName) {
  const WindowsDictationLanguageCatalog catalog;
  const auto& languages = catalog.languages();
  ASSERT_EQ(languages.size(), 99u);
  std::set<std::string> codes;
  std::set<std::u16string> names;
  for (const auto& entry : languages) {
    codes.insert(entry.code);
    names.insert(entry.englishName);
  }
  EXPECT_EQ(codes.size(), 99u);
  EXPECT_EQ(names.size(), 99u);
  for (std::size_t i = 1; i < languages.size(); ++i) {
    EXPECT_LT(languages[i - 1].englishName, languages[i].englishName) << i;
  }
  const std::u16string first[] = {u"Afrikaans", u"Albanian", u"Amharic", u"Arabic", u"Assamese"};
  for (std::size_t i = 0; i < std::size(first); ++i) EXPECT_EQ(languages[i].englishName, first[i]);
  EXPECT_EQ(languages.back().englishName, u"Yoruba");
}

TEST(DictationLanguageCatalog, CodeUnitOrderPutsPrefixesAndCapitalsFirst) {
  const WindowsDictationLanguageCatalog catalog;
  auto position = [&](std::u16string_view name) {
    const auto& languages = catalog.languages();
    for (std::size_t i = 0; i < languages.size(); ++i) {
      if (languages[i].englishName == name) return i;
    }
    return languages.size();
  };
  EXPECT_EQ(position(u"Chinese") + 1, position(u"Chinese (Traditional)"));
  EXPECT_EQ(position(u"Haitian Creole") + 1, position(u"Hausa"));
}

TEST(DictationLanguageCatalog, UnusualCodesStayAsTheServiceSpellsThem) {
  const WindowsDictationLanguageCatalog catalog;
  for (const auto& [code, english] :
       {std::pair<std::string_view, std::u16string_view>{"zh-TW", u"Chinese (Traditional)"},
        {"jw", u"Javanese"},
        {"haw", u"Hawaiian"},
        {"no", u"Norwegian"}}) {
    SCOPED_TRACE(std::string(code));
    const auto* entry = findCode(catalog, code);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->englishName, english);
  }
}

TEST(DictationLanguageCatalog, NativeNamesComeFromTheLocaleDataNotTheUiLanguage) {
  platform::ScopedLocaleOverride pin({.locale = "ja_JP", .timeZone = {}, .nowUnixMilliseconds = {}});
  const WindowsDictationLanguageCatalog catalog;
  EXPECT_EQ(findCode(catalog, "de")->nativeName, u"Deutsch");
  EXPECT_EQ(findCode(catalog, "fr")->nativeName, u"français");
  EXPECT_EQ(findCode(catalog, "en")->nativeName, u"English");
  EXPECT_EQ(findCode(catalog, "zh-TW")->nativeName, u"中文");
}

TEST(DictationLanguageCatalog, AMissingOrFailedNameLeavesTheCode) {
  struct Case {
    std::string_view name;
    NativeLanguageNameLookup lookup;
  };
  const Case cases[] = {
      {"no name known", [](std::string_view) -> std::optional<std::u16string> { return std::nullopt; }},
      {"an empty name", [](std::string_view) -> std::optional<std::u16string> { return std::u16string(); }},
      {"the read fails", [](std::string_view) -> std::optional<std::u16string> { throw std::runtime_error("read"); }},
      {"no lookup at all", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    const WindowsDictationLanguageCatalog catalog(c.lookup);
    ASSERT_EQ(catalog.languages().size(), 99u);
    EXPECT_EQ(findCode(catalog, "de")->nativeName, u"de");
    EXPECT_EQ(findCode(catalog, "zh-TW")->nativeName, u"zh-TW");
  }
}

TEST(DictationLanguageCatalog, CodesTheLocaleDataLackKeepTheirCode) {
  // The lookup sees every code of the table; one it cannot name keeps its code, the rest theirs.
  const WindowsDictationLanguageCatalog catalog([](std::string_view code) -> std::optional<std::u16string> {
    if (code == "la") return std::nullopt;
    return u"name";
  });
  EXPECT_EQ(findCode(catalog, "la")->nativeName, u"la");
  EXPECT_EQ(findCode(catalog, "de")->nativeName, u"name");
}

TEST(DictationLanguageCatalog, CodesListFollowsTheCatalogueOrder) {
  const WindowsDictationLanguageCatalog catalog;
  const auto codes = dictationLanguageCodes(catalog);
  ASSERT_EQ(codes.size(), 99u);
  EXPECT_EQ(codes.front(), "af");
  EXPECT_EQ(codes[1], "sq");
}

TEST(DictationLanguageCatalog, TheLocaleDataAreReadOnlyOnceAndOnlyWhenTheNativeNamesAreAskedFor) {
  std::atomic<int> lookups{0};
  const WindowsDictationLanguageCatalog catalog([&lookups](std::string_view code) -> std::optional<std::u16string> {
    ++lookups;
    return u"native " + std::u16string(code.begin(), code.end());
  });
  struct Ask {
    std::string_view what;
    std::function<bool()> answers;
  };
  const Ask withoutNativeNames[] = {
      {"codes", [&] { return catalog.codes().size() == 99u && catalog.codes().front() == "af"; }},
      {"an English name", [&] { return catalog.englishName("zh-TW") == std::u16string(u"Chinese (Traditional)"); }},
      {"a code outside the catalogue", [&] { return !catalog.englishName("xx").has_value(); }},
      {"the codes list", [&] { return dictationLanguageCodes(catalog) == catalog.codes(); }},
  };
  for (const Ask& ask : withoutNativeNames) {
    EXPECT_TRUE(ask.answers()) << ask.what;
    EXPECT_EQ(lookups.load(), 0) << ask.what;
  }
  // Several threads asking first at once: each sees every name, and each code is looked up once.
  std::vector<std::thread> readers;
  std::atomic<int> complete{0};
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      bool all = catalog.languages().size() == 99u;
      for (const auto& entry : catalog.languages()) all = all && entry.nativeName == u"native " + std::u16string(entry.code.begin(), entry.code.end());
      if (all) ++complete;
    });
  }
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(complete.load(), 4);
  EXPECT_EQ(lookups.load(), 99);
  EXPECT_EQ(findCode(catalog, "de")->nativeName, u"native de");
  EXPECT_EQ(lookups.load(), 99);
}

}  // namespace
}  // namespace murmurquill
