#include <gtest/gtest.h>

#include "Services/Foundation/Configuration/ConfigurationProvider.h"
#include "Services/Pairs/Vocabulary/SourcePageAddress.h"

namespace murmurquill {
namespace {

TEST(PageAddress, AllowedOnlyAsTheSanitiserWouldWriteIt) {
  struct Case {
    std::string_view name;
    BrowserPage page;
    bool allowed;
  };
  const Case cases[] = {
      {"public host and path", {"example.org", "/inbox/1"}, true},
      {"route without a leading slash", {"example.org", "inbox"}, false},
      {"upper-case host", {"Example.org", "/"}, false},
      {"www prefix", {"www.example.org", "/"}, false},
      {"query in the route", {"example.org", "/a?b=1"}, false},
      {"port in the host", {"example.org:443", "/"}, false},
      {"empty route", {"example.org", ""}, false},
      {"workspace subdomain", {"acme.slack.com", "/"}, false},
      {"workspace base domain", {"slack.com", "/"}, true},
      {"reserved name", {"router.home.arpa", "/"}, false},
      {"host with a path inside", {"example.org/x", "/"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isAllowedPageAddress(c.page), c.allowed);
  }
}

TEST(PageAddress, CollapseListComesFromTheSetting) {
  const std::vector<std::string> configured = {"tenantcloud.io", "wikihost.io"};
  struct Case {
    std::string_view name;
    std::string url;
    std::optional<BrowserPage> page;
  };
  const Case cases[] = {
      {"subdomain of a configured domain", "https://acme.tenantcloud.io/x", BrowserPage{"tenantcloud.io", "/x"}},
      {"deeper subdomain", "https://a.b.wikihost.io/", BrowserPage{"wikihost.io", "/"}},
      {"the configured domain itself", "https://tenantcloud.io/", BrowserPage{"tenantcloud.io", "/"}},
      {"a shipped domain that the setting left out", "https://acme.slack.com/x", BrowserPage{"acme.slack.com", "/x"}},
      {"a name that merely ends in the same letters", "https://mytenantcloud.io/",
       BrowserPage{"mytenantcloud.io", "/"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sanitizeSourcePageUrl(c.url, nullptr, configured), c.page);
  }
  EXPECT_TRUE(isAllowedPageAddress({"tenantcloud.io", "/"}, configured));
  EXPECT_FALSE(isAllowedPageAddress({"acme.tenantcloud.io", "/"}, configured));
  EXPECT_EQ(DefaultConfigurationProvider("test").configuration().sourcePageCollapseDomains,
            defaultSourcePageCollapseDomains());
}

TEST(PageAddress, CollapseSettingRefusesAnythingButHostNames) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::optional<std::vector<std::string>> parsed;
  };
  const Case cases[] = {
      {"two domains", "a.example,b.example", std::vector<std::string>{"a.example", "b.example"}},
      {"one domain", "tenantcloud.io", std::vector<std::string>{"tenantcloud.io"}},
      {"empty", "", std::nullopt},
      {"empty entry", "a.example,,b.example", std::nullopt},
      {"single label", "example", std::nullopt},
      {"upper case", "Tenant.example", std::nullopt},
      {"space", "a.example, b.example", std::nullopt},
      {"leading dot", ".example.org", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parseSourcePageCollapseDomains(c.text), c.parsed);
  }
}

TEST(PageAddress, PropertiesFollowTheStatusRules) {
  using P = MetricProperties;
  const P kept = {{"source_page_host", std::string("example.org")}, {"source_page_route", std::string("/a")}};
  struct Case {
    std::string_view name;
    P in;
    bool mayKeep;
    P out;
  };
  auto with = [](P p, P more) {
    for (auto& [k, v] : more) p[k] = v;
    return p;
  };
  const Case cases[] = {
      {"kept address with captured", with(kept, {{"source_page_status", std::string("captured")}}), true,
       with(kept, {{"source_page_status", std::string("captured")}})},
      {"nothing may be kept: all four go",
       with(kept,
            {{"source_page_status", std::string("captured")}, {"source_page_failure_reason", std::string("timeout")}}),
       false,
       {}},
      {"captured without a kept address", {{"source_page_status", std::string("captured")}}, true, {}},
      {"pending next to a kept address", with(kept, {{"source_page_status", std::string("pending")}}), true, kept},
      {"failure reason next to a kept address", with(kept, {{"source_page_failure_reason", std::string("timeout")}}),
       true, kept},
      {"refused address keeps a known reason and its status",
       {{"source_page_host", std::string("www.example.org")},
        {"source_page_route", std::string("/a")},
        {"source_page_status", std::string("unavailable")},
        {"source_page_failure_reason", std::string("url_host_excluded")}},
       true,
       {{"source_page_status", std::string("unavailable")},
        {"source_page_failure_reason", std::string("url_host_excluded")}}},
      {"unknown reason and status go",
       {{"source_page_status", std::string("lost")}, {"source_page_failure_reason", std::string("lost")}},
       true,
       {}},
      {"a host that is not a text", {{"source_page_host", true}, {"source_page_route", std::string("/")}}, true, {}},
      {"other properties stay", {{"reason", std::string("x")}}, false, {{"reason", std::string("x")}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    P p = c.in;
    sanitizeSourcePageProperties(p, c.mayKeep);
    EXPECT_EQ(p, c.out);
  }
}

}  // namespace
}  // namespace murmurquill
