#include "Services/Backend/BackendConventions.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace murmurquill {
namespace {

TEST(BackendConventions, RestBaseEndsInApiExactlyOnce) {
  struct Case {
    std::string_view name;
    std::string base;
    std::string expected;
  };
  const Case cases[] = {
      {"plain host gets /api", "https://api.murmurquill.com", "https://api.murmurquill.com/api"},
      {"all trailing slashes go", "https://api.murmurquill.com///", "https://api.murmurquill.com/api"},
      {"existing /api kept without slashes", "https://h/api//", "https://h/api"},
      {"upper-case suffix still gets /api", "https://h/API", "https://h/API/api"},
      {"empty becomes /api", "", "/api"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(normaliseRestBase(c.base), c.expected);
  }
}

TEST(BackendConventions, EndpointIsSplitOrRefused) {
  const HistoryEndpoint secure = parseHistoryEndpoint("https://example.com/api/x?y=1");
  EXPECT_EQ(secure.host, u"example.com");
  EXPECT_EQ(secure.path, u"/api/x?y=1");
  EXPECT_EQ(secure.port, 443);
  EXPECT_TRUE(secure.secure);

  const HistoryEndpoint bare = parseHistoryEndpoint("http://example.com:8080");
  EXPECT_EQ(bare.path, u"/");
  EXPECT_EQ(bare.port, 8080);
  EXPECT_FALSE(bare.secure);

  // Backend hosts carry the client parameters on the wire.
  const HistoryEndpoint backend = parseHistoryEndpoint("http://127.0.0.1:1/api/history-entries/7");
  EXPECT_EQ(backend.path.rfind(u"/api/history-entries/7?client-app-version=", 0), 0u);

  for (const char* url : {"/api/history-entries/1", "ftp://example.com/x", "https://", "https://:8080/x", ""}) {
    SCOPED_TRACE(url);
    try {
      parseHistoryEndpoint(url);
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Invalid history endpoint");
    }
  }
}

TEST(BackendConventions, NetworkErrorsAreNamedForAnalytics) {
  EXPECT_EQ(networkErrorType(12002), "url_session_timeout");
  EXPECT_EQ(networkErrorType(12007), "url_session_dns_lookup_failed");
  EXPECT_EQ(networkErrorType(12029), "url_session_cannot_connect_to_host");
  EXPECT_EQ(networkErrorType(12030), "url_session_network_connection_lost");
  EXPECT_EQ(networkErrorType(12152), "url_session_error");
}

TEST(BackendConventions, RetryAfterIsOneToNineDigits) {
  EXPECT_EQ(parseRetryAfter("30"), 30u);
  EXPECT_EQ(parseRetryAfter("999999999"), 999999999u);
  EXPECT_EQ(parseRetryAfter("1234567890"), std::nullopt);
  EXPECT_EQ(parseRetryAfter("3 "), std::nullopt);
  EXPECT_EQ(parseRetryAfter("-1"), std::nullopt);
  EXPECT_EQ(parseRetryAfter(""), std::nullopt);
  EXPECT_EQ(parseRetryAfter("Wed, 21 Oct 2015 07:28:00 GMT"), std::nullopt);
}

}  // namespace
}  // namespace murmurquill
