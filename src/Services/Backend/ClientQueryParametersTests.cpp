#include "Services/Backend/ClientQueryParameters.h"

#include <gtest/gtest.h>

#include "platform/sysinfo/SystemIdentity.h"

namespace murmurquill {
namespace {

const std::vector<std::string> hosts = {"api.murmurquill.com", "api.test.murmurquill.com", "127.0.0.1", "localhost"};
const ClientParameterList parameters = {
    {"client-app-version", "1.0.15"}, {"client-platform", "windows"}, {"client-os", "windows"},
    {"client-brand", "Acme"},         {"client-device-family", "pc"}, {"client-device-model", "Book 2"},
};
const std::string added =
    "client-app-version=1.0.15&client-platform=windows&client-os=windows&client-brand=Acme"
    "&client-device-family=pc&client-device-model=Book%202";

TEST(ClientQueryParameters, OnlyBackendHostsGetTheParametersAndOtherPairsKeepTheirSpelling) {
  struct Case {
    std::string_view name;
    std::string url;
    std::string expected;
  };
  const Case cases[] = {
      {"outside host is unchanged byte for byte", "https://us.i.posthog.com/e?x=%2d&client-os=mac#f",
       "https://us.i.posthog.com/e?x=%2d&client-os=mac#f"},
      {"user name before the host makes it unknown", "https://me@api.murmurquill.com/api",
       "https://me@api.murmurquill.com/api"},
      {"not a URL", "api.murmurquill.com/api", "api.murmurquill.com/api"},
      {"no query gets ? and the parameters", "https://api.murmurquill.com/api/x",
       "https://api.murmurquill.com/api/x?" + added},
      {"upper-case host with a port still counts and stays as written", "https://API.MurmurQuill.com:8080/api",
       "https://API.MurmurQuill.com:8080/api?" + added},
      {"fragment stays last", "http://127.0.0.1:9/api/x?a=1#frag", "http://127.0.0.1:9/api/x?a=1&" + added + "#frag"},
      {"reserved names are replaced, encoded hyphen included",
       "http://localhost/p?client-platform=mac&a=1&client%2Dplatform=x", "http://localhost/p?a=1&" + added},
      {"bundle id is removed and not replaced", "http://localhost/p?client-bundle-id=x", "http://localhost/p?" + added},
      {"letter case of a reserved name matters", "http://localhost/p?Client-OS=x",
       "http://localhost/p?Client-OS=x&" + added},
      {"pairs without = and empty pairs keep their places", "http://localhost/p?flag&&b=%41+c&",
       "http://localhost/p?flag&&b=%41+c&" + added},
      {"a query of only reserved pairs starts the parameters with ?",
       "http://localhost/p?client-os=x&client-app-build=7", "http://localhost/p?" + added},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(addClientQueryParameters(c.url, hosts, parameters), c.expected);
  }
}

TEST(ClientQueryParameters, EmptyValuesAreLeftOut) {
  const ClientParameterList some = {{"client-app-version", "1"}, {"client-language", ""}, {"client-os", "windows"}};
  EXPECT_EQ(addClientQueryParameters("http://localhost/", hosts, some),
            "http://localhost/?client-app-version=1&client-os=windows");
}

TEST(ClientQueryParameters, PercentEncodersDifferOnlyInTheTilde) {
  EXPECT_EQ(percentEncode("a-b.c_d~e f/g+h"), "a-b.c_d~e%20f%2Fg%2Bh");
  EXPECT_EQ(percentEncodeComponent("a-b.c_d~e"), "a-b.c_d%7Ee");
  EXPECT_EQ(percentEncode("\xC3\xA9"), "%C3%A9");  // each byte of a non-ASCII letter on its own
}

TEST(ClientQueryParameters, MakerAndModelAreTrimmedOrSentAsUnknown) {
  struct Case {
    std::string_view name;
    std::optional<std::string> value;
    std::string expected;
  };
  const Case cases[] = {
      {"surrounding blanks and a line break go", std::string(" \tAcme Corp\r\n"), "Acme Corp"},
      {"empty is unknown", std::string(), "unknown"},
      {"all blank is unknown", std::string(" \n "), "unknown"},
      {"missing is unknown", std::nullopt, "unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trimmedOrUnknown(c.value), c.expected);
  }
}

TEST(ClientQueryParameters, ComputedParametersFollowTheMachineFacts) {
  platform::sysinfo::ScopedSystemIdentityOverride facts({
      .manufacturer = std::optional<std::string>(" Acme \n"),
      .productName = std::optional<std::string>(),
      .osVersion = std::optional<platform::sysinfo::OsVersion>(platform::sysinfo::OsVersion{10, 0, 26100}),
      .uiLanguages = std::vector<std::string>{"de-DE", "en-US"},
      .countryCode = std::optional<std::string>(),
  });
  const ClientParameterList expected = {
      {"client-app-version", "1.0.15"},
      {"client-platform", "windows"},
      {"client-os", "windows"},
      {"client-brand", "Acme"},
      {"client-device-family", "pc"},
      {"client-device-model", "unknown"},
      {"client-os-version", "10.0.26100"},
      {"client-language", "de-DE"},
  };
  EXPECT_EQ(currentClientParameters(), expected);
  EXPECT_EQ(addClientQueryParameters("https://api.murmurquill.com/api/x"),
            "https://api.murmurquill.com/api/x?client-app-version=1.0.15&client-platform=windows&client-os=windows"
            "&client-brand=Acme&client-device-family=pc&client-device-model=unknown&client-os-version=10.0.26100"
            "&client-language=de-DE");
  EXPECT_EQ(addClientQueryParameters("https://example.com/x"), "https://example.com/x");
  // Every known backend host, the loopback ones of local runs too, and only they.
  for (const std::string host : {"api.test.murmurquill.com", "127.0.0.1:8080", "LOCALHOST"}) {
    EXPECT_TRUE(addClientQueryParameters("http://" + host + "/api").ends_with("&client-language=de-DE")) << host;
  }
  EXPECT_EQ(addClientQueryParameters("http://127.0.0.2/api"), "http://127.0.0.2/api");
}

}  // namespace
}  // namespace murmurquill
