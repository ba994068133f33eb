#include "Services/Pairs/Vocabulary/SourcePageAddress.h"

#include <gtest/gtest.h>

namespace murmurquill {
namespace {

TEST(SourcePageUrl, OnlyAPublicHostAndItsPathAreKept) {
  struct Case {
    std::string_view name;
    std::string url;
    std::optional<BrowserPage> page;
    std::string reason;
  };
  const std::string atLimit = "https://example.org/" + std::string(8192 - 20, 'p');
  const Case cases[] = {
      {"plain page", "https://Mail.Example.org/inbox/1?token=x#top", BrowserPage{"mail.example.org", "/inbox/1"}, ""},
      {"8192 bytes are examined", atLimit, BrowserPage{"example.org", atLimit.substr(19)}, ""},
      {"8193 bytes are too long", atLimit + "p", std::nullopt, "url_too_long"},
      {"empty", "", std::nullopt, "url_property_empty"},
      {"space", "https://example.org/a b", std::nullopt, "url_malformed"},
      {"tab", "https://example.org/a\tb", std::nullopt, "url_malformed"},
      {"backslash", "https://example.org\\a", std::nullopt, "url_malformed"},
      {"non-ASCII bytes in the path pass", "https://example.org/caf\xC3\xA9",
       BrowserPage{"example.org", "/caf\xC3\xA9"}, ""},
      {"upper-case scheme", "HTTPS://example.org/", std::nullopt, "unsupported_url_scheme"},
      {"six bytes", "https:", std::nullopt, "unsupported_url_scheme"},
      {"another scheme", "file:///etc/passwd", std::nullopt, "unsupported_url_scheme"},
      {"port 443 with http is dropped", "http://example.org:443/x", BrowserPage{"example.org", "/x"}, ""},
      {"port 80", "https://example.org:80", BrowserPage{"example.org", "/"}, ""},
      {"port 8080", "https://example.org:8080/x", std::nullopt, "url_port_excluded"},
      {"empty port", "https://example.org:/x", std::nullopt, "url_port_excluded"},
      {"user information", "https://user:pw@example.org/x", std::nullopt, "url_credentials"},
      {"nothing after the scheme", "https://", std::nullopt, "url_host_excluded"},
      {"underscore in the host", "https://my_host.example.org/", std::nullopt, "url_malformed"},
      {"trailing dot", "https://example.org./", std::nullopt, "url_malformed"},
      {"empty label", "https://a..example.org/", std::nullopt, "url_malformed"},
      {"label ending in a hyphen", "https://a-.example.org/", std::nullopt, "url_malformed"},
      {"label of 64 characters", "https://" + std::string(64, 'a') + ".org/", std::nullopt, "url_malformed"},
      {"numeric address", "https://192.168.1.20/admin", std::nullopt, "url_host_excluded"},
      {"no dot", "https://intranetbox/", std::nullopt, "url_host_excluded"},
      {"top-level label in ACE form", "https://example.xn--p1ai/x", BrowserPage{"example.xn--p1ai", "/x"}, ""},
      {"reserved last label", "https://build.test/", std::nullopt, "url_host_excluded"},
      {"reserved last two labels", "https://router.home.arpa/", std::nullopt, "url_host_excluded"},
      {"localhost", "https://localhost/", std::nullopt, "url_host_excluded"},
      {"private network label", "https://wiki.corp/", std::nullopt, "url_host_excluded"},
      {"www prefix", "https://www.example.org/a", BrowserPage{"example.org", "/a"}, ""},
      {"doubled www prefix", "https://www.www.example.org/a", BrowserPage{"example.org", "/a"}, ""},
      {"workspace subdomain", "https://acme.slack.com/messages", BrowserPage{"slack.com", "/messages"}, ""},
      {"workspace base domain", "https://slack.com/", BrowserPage{"slack.com", "/"}, ""},
      {"query only", "https://example.org?q=1", BrowserPage{"example.org", "/"}, ""},
      {"trailing slash and escapes kept", "https://example.org/a%20b/#f", BrowserPage{"example.org", "/a%20b/"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string reason = "stale";
    EXPECT_EQ(sanitizeSourcePageUrl(c.url, &reason), c.page);
    EXPECT_EQ(reason, c.reason);
  }
  EXPECT_TRUE(sanitizeSourcePageUrl("https://example.org/", nullptr)) << "the reason is optional";
}

}  // namespace
}  // namespace murmurquill
