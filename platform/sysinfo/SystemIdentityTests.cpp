/*
 * Checks the environment-driven facts against a table of locale settings, and the override's
 * nesting against whatever this machine really reports. The table test controls all four locale
 * variables, while the nesting test expects no fixed manufacturer or product, so it also holds on
 * machines whose firmware files cannot be read.
 */
#include "platform/sysinfo/SystemIdentity.h"

#include <gtest/gtest.h>

#include "platform/core/Environment.h"

namespace murmurquill::platform::sysinfo {
namespace {

TEST(SystemIdentity, LanguageAndCountryComeFromTheLocaleEnvironment) {
  // The three variable fields are inputs, with nullopt for one that is not set; the languages,
  // country and default language are the expected answers.
  struct Case {
    std::string_view name;
    std::optional<std::string> lcAll, lang, language;
    std::vector<std::string> languages;
    std::optional<std::string> country, defaultLanguage;
  };
  const Case cases[] = {
      {"LANG with codeset", std::nullopt, "de_DE.UTF-8", std::nullopt, {"de-DE"}, "DE", "de-DE"},
      {"LC_ALL wins over LANG", "fr_CA.UTF-8@euro", "de_DE.UTF-8", std::nullopt, {"fr-CA"}, "CA", "fr-CA"},
      {"LANGUAGE lists several beside a real locale",
       std::nullopt,
       "en_US.UTF-8",
       "pt_BR:en",
       {"pt-BR", "en"},
       "US",
       "en-US"},
      {"C locale names nothing", std::nullopt, "C.UTF-8", "de", {}, std::nullopt, std::nullopt},
      {"language without territory has no country", std::nullopt, "eo", std::nullopt, {"eo"}, std::nullopt, "eo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnvironmentVariable all("LC_ALL", c.lcAll);
    // Looked up before LANG for the languages, so a value from the developer's shell would change
    // the results.
    ScopedEnvironmentVariable messages("LC_MESSAGES", std::nullopt);
    ScopedEnvironmentVariable lang("LANG", c.lang);
    ScopedEnvironmentVariable language("LANGUAGE", c.language);
    EXPECT_EQ(preferredUiLanguages(), c.languages);
    EXPECT_EQ(defaultLocaleCountryCode(), c.country);
    EXPECT_EQ(defaultUiLanguage(), c.defaultLanguage);
  }
}

TEST(SystemIdentity, OverridesNestAndRestore) {
  const auto realVersion = operatingSystemVersion();
  // Read before the overrides: a value the machine already gave does not hide them.
  const auto realManufacturer = systemManufacturer();
  const auto realProduct = systemProductName();
  {
    // An empty std::optional<OsVersion> fills the outer level and makes the version unreadable; a
    // plain std::nullopt would leave the real one in place.
    ScopedSystemIdentityOverride outer(
        {.manufacturer = std::optional<std::string>("Outer"), .osVersion = std::optional<OsVersion>()});
    EXPECT_EQ(systemManufacturer(), "Outer");
    EXPECT_EQ(operatingSystemVersion(), std::nullopt);
    {
      ScopedSystemIdentityOverride inner({.manufacturer = std::optional<std::string>()});
      EXPECT_EQ(systemManufacturer(), std::nullopt);
      // The inner override does not set the version, so the outer one's unreadable version still
      // holds.
      EXPECT_EQ(operatingSystemVersion(), std::nullopt);
    }
    EXPECT_EQ(systemManufacturer(), "Outer");
    EXPECT_EQ(systemProductName(), realProduct);
  }
  EXPECT_EQ(operatingSystemVersion(), realVersion);
  EXPECT_EQ(systemManufacturer(), realManufacturer);
  ASSERT_TRUE(realVersion) << "this kernel's release names its version";
  EXPECT_GT(realVersion->major, 0u);
}

}  // namespace
}  // namespace murmurquill::platform::sysinfo
