/*
 * Checks two entry points of the HTTP client: splitting a URL into its components, and loading
 * network overrides from environment variables. Both tests walk a table of named cases, with the
 * case name put in the trace so a failure says which row broke. The override test works on
 * process-wide state, so it resets the overrides and both variables before each case and again at
 * the end.
 */
#include "platform/http/HttpClient.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace murmurquill::platform::http {
namespace {

// Query and fragment come back together in one field, so "?x=1#top" stays whole. A missing path
// reads as "/", a missing port as 443 or 80 by scheme, and an IPv6 host loses its brackets.
TEST(HttpCrackUrl, SplitsHttpAndHttpsUrls) {
  struct Case {
    std::string_view name;
    std::u16string url;
    bool ok;
    bool secure;
    std::u16string host;
    std::uint16_t port;
    std::u16string path;
    std::u16string extra;
    std::u16string user = {};
    std::u16string password = {};
  };
  const Case cases[] = {
      {"https default port", u"https://api.example.test/v1/items?x=1#top", true, true, u"api.example.test", 443,
       u"/v1/items", u"?x=1#top"},
      {"http explicit port, no path", u"http://127.0.0.1:8080", true, false, u"127.0.0.1", 8080, u"/", u""},
      {"ipv6 literal", u"http://[::1]:9/a", true, false, u"::1", 9, u"/a", u""},
      {"user, password and query", u"https://me:pw@example.test/p?q=é", true, true, u"example.test", 443, u"/p",
       u"?q=é", u"me", u"pw"},
      {"fragment only", u"http://example.test/a/b#part", true, false, u"example.test", 80, u"/a/b", u"#part"},
      {"empty query kept", u"http://example.test/?", true, false, u"example.test", 80, u"/", u"?"},
      {"port out of range", u"http://example.test:70000/", false, false, u"", 0, u"", u""},
      {"other scheme refused", u"ftp://example.test/", false, false, u"", 0, u"", u""},
      {"not a url", u"no scheme here", false, false, u"", 0, u"", u""},
      {"empty", u"", false, false, u"", 0, u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UrlComponents parts;
    ASSERT_EQ(crackUrl(c.url, parts), c.ok);
    // For a refused URL the return value alone is checked; what is left in the components is not
    // part of the expectation.
    if (!c.ok) continue;
    EXPECT_EQ(parts.secure, c.secure);
    EXPECT_EQ(parts.host, c.host);
    EXPECT_EQ(parts.port, c.port);
    EXPECT_EQ(parts.path, c.path);
    EXPECT_EQ(parts.extraInfo, c.extra);
    EXPECT_EQ(parts.userName, c.user);
    EXPECT_EQ(parts.password, c.password);
  }
}

// The run command hands remaps and the test authority over through the environment.
TEST(HttpNetworkOverrides, EnvironmentRemapsAndAuthorityAreReadOnlyWhenWellFormed) {
  const auto caFile = std::filesystem::temp_directory_path() / "mq-http-extra-ca.pem";
  {
    // The inner block closes the stream, so the text is on disk before a case reads it back.
    std::ofstream out(caFile);
    out << "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
  }
  struct Case {
    std::string_view name;
    const char* remap;
    const char* ca;
    bool ok;
    std::size_t remaps;
    std::size_t authorities;
  };
  // The table keeps bare pointers, so this string has to outlive the loop.
  const std::string caPath = caFile.string();
  const Case cases[] = {
      {"nothing set", nullptr, nullptr, true, 0, 0},
      {"two remaps and an authority", "api.murmurquill.test:443=4431, auth.murmurquill.test=4432", caPath.c_str(), true,
       2, 1},
      {"remap without a port", "api.murmurquill.test", nullptr, false, 0, 0},
      {"remap to port zero", "api.murmurquill.test=0", nullptr, false, 0, 0},
      {"authority file missing", nullptr, "/nonexistent/ca.pem", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Loading adds to the overrides already in place; without this reset the two remaps of the
    // second case would still be counted in the third.
    setNetworkOverrides({});
    if (c.remap) {
      setenv("MURMURQUILL_HTTP_REMAP", c.remap, 1);
    } else {
      unsetenv("MURMURQUILL_HTTP_REMAP");
    }
    if (c.ca) {
      setenv("MURMURQUILL_HTTP_EXTRA_CA", c.ca, 1);
    } else {
      unsetenv("MURMURQUILL_HTTP_EXTRA_CA");
    }
    EXPECT_EQ(applyNetworkOverridesFromEnvironment(), c.ok);
    const NetworkOverrides applied = networkOverrides();
    EXPECT_EQ(applied.remaps.size(), c.remaps);
    EXPECT_EQ(applied.extraTrustedCaPem.size(), c.authorities);
    if (c.remaps == 2) {
      // Entries keep the order in which they were written.
      EXPECT_EQ(applied.remaps[0].host, "api.murmurquill.test");
      EXPECT_EQ(applied.remaps[0].port, 443);
      EXPECT_EQ(applied.remaps[0].loopbackPort, 4431);
      EXPECT_EQ(applied.remaps[1].host, "auth.murmurquill.test");
      // No port was given before the equals sign, so it stays 0, which route choice takes as any
      // port.
      EXPECT_EQ(applied.remaps[1].port, 0);
    }
  }
  unsetenv("MURMURQUILL_HTTP_REMAP");
  unsetenv("MURMURQUILL_HTTP_EXTRA_CA");
  setNetworkOverrides({});
  std::filesystem::remove(caFile);
}

}  // namespace
}  // namespace murmurquill::platform::http
