/*
 * Runs the real crash client, with its own HTTP transport, against a CrashIntake and checks both
 * ends: what the intake recorded and which envelope files the client left in its cache folder. The
 * cases cover a delivered event, refusals and rate limiting, and https under a production-like
 * host name. Each run has its own intake and database folder, so counts start at zero. Clients are
 * destroyed before the wait for HTTP sessions to end.
 */
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/crash/CrashClient.h"
#include "platform/crash/CrashTestSupport.h"
#include "platform/crash/Envelope.h"
#include "platform/http/HttpClient.h"
#include "standins/common/TestCertificateAuthority.h"
#include "standins/crash_intake/CrashIntake.h"

namespace murmurquill::standins {
namespace {
namespace fs = std::filesystem;
namespace crash = platform::crash;
using nlohmann::json;
using crash::testing::TempFolder;

// An upper limit for each wait, not a delay: the waits on the intake return as soon as their
// condition holds.
constexpr auto bound = std::chrono::seconds(20);

crash::CrashOptions httpOptions(const std::string& dsn, const fs::path& database) {
  crash::CrashOptions o;
  o.dsn = dsn;
  o.databasePath = database;
  o.release = "9.9.9";
  o.handleFatalSignals = false;
  return o;  // no transport: the client's own HTTP transport
}

TEST(CrashIntake, EnvelopeSentOverHttpIsRecordedWithItsAuthHeader) {
  CrashIntake intake;
  TempFolder db("intake");
  std::unique_ptr<crash::CrashClient> client;
  ASSERT_EQ(crash::CrashClient::start(httpOptions(intake.dsn(), db.path()), client), crash::startResult::ok);
  auto event = crash::CrashEvent::create();
  event.setLevel("error");
  const std::string id = client->capture(event);
  ASSERT_TRUE(intake.waitForEnvelopes(1, bound));
  // The intake records an envelope before its answer travels back, so waitForEnvelopes alone does
  // not show that the client has seen the 200. The flush comes before the cache folder is checked
  // for that reason.
  ASSERT_TRUE(client->flush(bound));
  const auto received = intake.envelopes().at(0);
  EXPECT_EQ(received.eventId, id);
  EXPECT_EQ(received.itemType, "event");
  EXPECT_EQ(json::parse(received.payload)["release"], "9.9.9");
  EXPECT_NE(received.authHeader.find("sentry_key=0123456789abcdef0123456789abcdef"), std::string::npos);
  EXPECT_TRUE(crash::testing::filesIn(db.path() / "cache", ".envelope").empty());
  client.reset();
  EXPECT_TRUE(platform::http::waitForNoActiveSessions(bound));
}

TEST(CrashIntake, RefusalsAndBackOffAreAnsweredWithoutRecording) {
  struct Case {
    std::string_view name;
    unsigned status;
    bool wrongKey;
    bool keptForNextStart;
  };
  // The wrong key case leaves the scripted status at 200, so the refusal there can only come from
  // the credential check and its 401.
  const Case cases[] = {
      {"wrong key", 200, true, false},
      {"refused", 403, false, false},
      {"rate limited", 429, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CrashIntake intake;
    intake.answerWith(c.status);
    TempFolder db("intake");
    std::string dsn = intake.dsn();
    // The first "0123" is the start of the key, as only the scheme stands before it: "0123456789…"
    // becomes "ffff456789…", while host, port and project stay valid, so the request still reaches
    // the intake's route.
    if (c.wrongKey) dsn.replace(dsn.find("0123"), 4, "ffff");
    std::unique_ptr<crash::CrashClient> client;
    ASSERT_EQ(crash::CrashClient::start(httpOptions(dsn, db.path()), client), crash::startResult::ok);
    client->capture(crash::CrashEvent::create());
    ASSERT_TRUE(client->flush(bound));
    EXPECT_EQ(intake.requestCount(), 1u);
    EXPECT_TRUE(intake.envelopes().empty());
    // Only the 429 is expected to leave the envelope on disk for a later start; after 401 or 403
    // the client is expected to drop it.
    EXPECT_EQ(crash::testing::filesIn(db.path() / "cache", ".envelope").size(), c.keptForNextStart ? 1u : 0u);
    client.reset();
    EXPECT_TRUE(platform::http::waitForNoActiveSessions(bound));
  }
}

TEST(CrashIntake, HttpsWithTheTestAuthorityAndAProductionHostName) {
  TestCertificateAuthority authority;
  CrashIntake::Options options;
  options.authority = &authority;
  options.hostNames = {"crash.murmurquill.invalid"};
  CrashIntake intake(options);
  platform::http::NetworkOverrides overrides;
  // Names under ".invalid" never resolve in public DNS, so the client depends on this remap to
  // reach the loopback port, while the certificate is still issued for the name.
  overrides.remaps.push_back({"crash.murmurquill.invalid", 0, intake.port()});
  overrides.extraTrustedCaPem.push_back(authority.certificatePem());
  platform::http::setNetworkOverrides(overrides);
  TempFolder db("intake");
  {
    std::unique_ptr<crash::CrashClient> client;
    ASSERT_EQ(crash::CrashClient::start(httpOptions(intake.dsn("crash.murmurquill.invalid"), db.path()), client),
              crash::startResult::ok);
    client->capture(crash::CrashEvent::create());
    EXPECT_TRUE(intake.waitForEnvelopes(1, bound));
    EXPECT_TRUE(client->flush(bound));
  }
  EXPECT_TRUE(platform::http::waitForNoActiveSessions(bound));
  // The overrides were set through a free function and not on one client, so they are cleared for
  // later tests, after the sessions that used them have ended.
  platform::http::setNetworkOverrides({});
}

}  // namespace
}  // namespace murmurquill::standins
