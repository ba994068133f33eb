#include "Services/Backend/PublicPictureFetcher.h"

#include <gtest/gtest.h>

#include <future>
#include <stop_token>

#include "Services/Backend/BackendExchange.h"
#include "Services/Backend/BackendTestSupport.h"
#include "platform/http/HttpClient.h"
#include "standins/common/LoopbackHttpServer.h"
#include "standins/common/TestCertificateAuthority.h"

namespace murmurquill {
namespace {

using standins::LoopbackHttpServer;
using standins::RecordedRequest;
using standins::ScriptedResponse;
using testing::bound;

// A picture host over https under a run-time authority the HTTP layer trusts for the test.
class PublicPictureTest : public ::testing::Test {
 protected:
  PublicPictureTest() : server(serverOptions(authority)), saved(platform::http::networkOverrides()) {
    auto overrides = saved;
    overrides.extraTrustedCaPem.push_back(authority.certificatePem());
    platform::http::setNetworkOverrides(overrides);
    server.handle("GET", "/ada.png", [](const RecordedRequest&) {
      ScriptedResponse response;
      response.body = "picture bytes";
      return response;
    });
    server.handle("GET", "/gone.png", [](const RecordedRequest&) {
      ScriptedResponse response;
      response.status = 404;
      response.body = "not here";
      return response;
    });
  }
  ~PublicPictureTest() override {
    platform::http::setNetworkOverrides(saved);
    EXPECT_TRUE(platform::http::waitForNoActiveSessions(bound));
  }
  static LoopbackHttpServer::Options serverOptions(const standins::TestCertificateAuthority& authority) {
    LoopbackHttpServer::Options options;
    options.authority = &authority;
    return options;
  }

  standins::TestCertificateAuthority authority;
  LoopbackHttpServer server;
  platform::http::NetworkOverrides saved;
};

TEST_F(PublicPictureTest, APublicAddressIsFetchedWithoutCredentialsAndWithinItsLimit) {
  std::stop_source stop;
  const BackendExchangeSettings settings{u"MurmurQuill/test", 30000, 10000, 8000};
  const auto got = fetchPublic(server.origin() + "/ada.png", u"image/*", 1024, stop.get_token(), settings);
  ASSERT_TRUE(got.response);
  EXPECT_EQ(got.response->status, 200u);
  EXPECT_EQ(got.response->body, "picture bytes");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Accept"), "image/*");
  EXPECT_FALSE(requests[0].header("Authorization"));
  EXPECT_FALSE(requests[0].header("Cookie"));

  const auto tooLarge = fetchPublic(server.origin() + "/ada.png", u"image/*", 4, stop.get_token(), settings);
  EXPECT_TRUE(tooLarge.networkFailure);
  EXPECT_FALSE(tooLarge.response);

  server.forgetRequests();
  const std::string plain = "http://127.0.0.1:" + std::to_string(server.port()) + "/ada.png";
  const auto refused = fetchPublic(plain, u"image/*", 1024, stop.get_token(), settings);
  EXPECT_TRUE(refused.networkFailure);
  EXPECT_EQ(refused.systemError, platform::win32::invalidParameter);
  EXPECT_TRUE(server.requests().empty()) << "nothing is sent for an address that is not https";
}

TEST_F(PublicPictureTest, TheFetcherAnswersOnlyAPictureTheHostGaveAndEveryWaitingOneAtTheEnd) {
  std::promise<std::optional<std::string>> found, missing;
  {
    PublicPictureFetcher fetcher(u"MurmurQuill/test");
    fetcher.fetch(server.origin() + "/ada.png", [&](std::optional<std::string> bytes) { found.set_value(bytes); });
    fetcher.fetch(server.origin() + "/gone.png", [&](std::optional<std::string> bytes) { missing.set_value(bytes); });
    auto f = found.get_future();
    auto m = missing.get_future();
    ASSERT_EQ(f.wait_for(bound), std::future_status::ready);
    ASSERT_EQ(m.wait_for(bound), std::future_status::ready);
    EXPECT_EQ(f.get(), std::optional<std::string>("picture bytes"));
    EXPECT_EQ(m.get(), std::nullopt) << "a 404 is no picture";
  }
  std::promise<std::optional<std::string>> late;
  auto answered = late.get_future();
  {
    PublicPictureFetcher fetcher(u"MurmurQuill/test");
    // Destroyed at once: a fetch that never ran is still answered, with nothing or the picture.
    fetcher.fetch(server.origin() + "/ada.png", [&](std::optional<std::string> bytes) { late.set_value(bytes); });
  }
  ASSERT_EQ(answered.wait_for(std::chrono::seconds(0)), std::future_status::ready);
}

}  // namespace
}  // namespace murmurquill
