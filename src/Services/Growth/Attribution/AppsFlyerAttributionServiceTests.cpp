#include "Services/Growth/Attribution/AppsFlyerAttributionService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "Services/Analytics/Client/GrowthEventEncoding.h"
#include "Services/Growth/Attribution/AttributionRegistryKey.h"
#include "Services/Growth/Store/GrowthStoreTestSupport.h"
#include "platform/core/Clock.h"
#include "platform/core/ClockWaits.h"
#include "platform/core/ThreadStart.h"
#include "platform/fs/FsTestSupport.h"
#include "platform/http/HttpClient.h"
#include "standins/attribution/AttributionServiceStandin.h"
#include "standins/common/TestCertificateAuthority.h"

namespace murmurquill {
namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;
using namespace std::chrono_literals;
using standins::AttributionPathKind;
using standins::AttributionServiceStandin;
using Json = nlohmann::json;

// Also the last part of kKey and the name of the database file in make(); the three have to change
// together.
constexpr std::string_view kAppId = "murmurquill-windows";
constexpr std::string_view kTestKey = "Test0Key1Only2For3Runs";
// make() sets no registryKey, so the client derives this path from the app id. Tests read and
// plant values here, and with another path they would look at a key the client never touches.
const std::string kKey = "Software\\MurmurQuill\\Attribution\\AppsFlyer\\murmurquill-windows";

// Counts ready notifications. The counter is atomic because a client that was started can notify
// from its worker thread while the test thread reads.
class ReadyCounter final : public IGrowthTransportReadyObserver {
 public:
  void onTransportReady() override { ++calls; }
  std::atomic<int> calls{0};
};

// The client against the stand-in over TLS under the test authority, on manual time, with its
// registry, activation file and registrations database in a temporary folder.
class AttributionTest : public ::testing::Test {
 protected:
  // standinOptions() hands out the address of `authority`, which works here because `authority` is
  // declared, and so constructed, before `standin`.
  AttributionTest() : standin(std::string(kAppId), std::string(kTestKey), standinOptions()) {
    platform::http::NetworkOverrides overrides;
    overrides.extraTrustedCaPem.push_back(authority.certificatePem());
    platform::http::setNetworkOverrides(overrides);
  }
  ~AttributionTest() override {
    EXPECT_TRUE(platform::http::waitForNoActiveSessions(10s));
    platform::http::setNetworkOverrides({});
  }
  standins::LoopbackHttpServer::Options standinOptions() {
    standins::LoopbackHttpServer::Options o;
    o.authority = &authority;
    return o;
  }

  std::unique_ptr<AppsFlyerAttributionService> make(std::string developerKey = std::string(kTestKey),
                                                    std::string host = {}) {
    InstallAttributionConfiguration configuration{std::move(developerKey), std::string(kAppId),
                                                  host.empty() ? standin.hostAndPort() : host};
    AttributionServiceOptions options;
    options.hive = hive;
    options.activationStatePath = activation;
    options.databasePath = temp / "Preferences" / "Attribution" / "murmurquill-windows.sqlite3";
    options.osVersionSource = [] { return std::string("10.0.22631"); };
    options.activationStateReader = activationReader;
    auto service = std::make_unique<AppsFlyerAttributionService>(std::move(configuration), std::move(options));
    // One member holds the connection, so a further make() replaces the one of the client before
    // it.
    connection = service->addReadyObserver(ready);
    return service;
  }
  // The argument is pasted in as raw JSON: "null" for a fresh installation, or a version with its
  // own quotes, such as "\"1.0.14\"", for an upgrade. Leaving out the inner quotes would make the
  // file invalid JSON.
  void writeActivation(const char* lastKnownGood) {
    fs::create_directories(activation.parent_path());
    platform::testing::writeFileBytes(activation, std::string("{\"schemaVersion\":1,\"activeVersion\":\"1.0.15\","
                                                              "\"lastKnownGoodVersion\":") +
                                                      lastKnownGood + "}");
  }
  // Empty when the read fails, for example because the value is absent. A stored 0 gives a filled
  // optional, so EXPECT_FALSE(dword(...)) checks that no number can be read, not that it is zero.
  std::optional<std::uint32_t> dword(std::string_view name) {
    std::uint32_t value = 0;
    if (hive.getDword(kKey, name, value) != platform::win32::success) return std::nullopt;
    return value;
  }
  std::string deviceId() {
    std::string value;
    hive.getString(kKey, "DeviceId", value);
    return value;
  }
  // A milestone the client accepts for encoding, provided a device id is already stored:
  // installationId is read from the registry here, so call it after a step that creates the id.
  GrowthEvent milestone() {
    GrowthEvent e;
    e.account = "user_1";
    e.environment = "production";
    e.operationId = "op-1";
    e.occurredAtMs = platform::systemTimeMs();
    e.eventId = "0b0e9d4a-3c1f-4e2a-9b7d-5f6a7b8c9d0e";
    e.name = "mq_first_real_dictation";
    e.installationId = deviceId();
    e.appVersion = std::string(applicationVersion());
    return e;
  }
  std::vector<AttributionPathKind> kinds() {
    std::vector<AttributionPathKind> out;
    for (const auto& r : standin.requests()) out.push_back(r.kind);
    return out;
  }
  // Acknowledged fresh installation.
  std::unique_ptr<AppsFlyerAttributionService> acknowledged() {
    writeActivation("null");
    auto service = make();
    service->reconcileInstallation();
    EXPECT_EQ(dword("Initialized"), 1u);
    return service;
  }

  platform::ManualClock clock;
  platform::ScopedClockOverride clockOverride{clock};
  testing::ScopedDiagnostics diagnostics;
  platform::testing::TempFolder temp;
  reg::RegistryHive hive{temp / "registry"};
  fs::path activation = temp / "state" / "activation.json";
  standins::TestCertificateAuthority authority;
  AttributionServiceStandin standin;
  std::shared_ptr<ReadyCounter> ready = std::make_shared<ReadyCounter>();
  ObserverConnection connection;
  std::shared_ptr<ActivationStateReader> activationReader;  // none: each client has its own
};

TEST_F(AttributionTest, FreshInstallationIsAcknowledgedOnceThenSendsSessions) {
  fs::create_directories(activation.parent_path());
  writeActivation("null");
  {
    // The client is destroyed at the end of this block, so the later make() has nothing but the
    // registry to tell it that the first open is done.
    auto service = make();
    EXPECT_FALSE(service->isReady());
    // False means the step does not ask to run again; a pending retry would answer true.
    EXPECT_FALSE(service->reconcileInstallation());
    EXPECT_TRUE(service->isReady());
  }
  EXPECT_EQ(kinds(), std::vector<AttributionPathKind>{AttributionPathKind::firstOpen});
  const auto first = standin.requests().at(0);
  EXPECT_TRUE(first.signatureValid);
  EXPECT_TRUE(first.bodyCanonical);
  EXPECT_EQ(Json::parse(first.body)["device_ids"][0]["value"], deviceId());
  EXPECT_EQ(first.body.find(kTestKey), std::string::npos) << "the key signs the body, never travels in it";
  EXPECT_EQ(dword("ExistingInstall"), 0u);
  // The claim written before sending stays at 1 after success. It is Initialized that tells an
  // acknowledged installation from one whose outcome is unknown.
  EXPECT_EQ(dword("PendingInitialization"), 1u);
  EXPECT_EQ(dword("Initialized"), 1u);
  EXPECT_EQ(ready->calls.load(), 1);
  // With Initialized at 1, the next start reports a session instead of a second first open.
  make()->reconcileInstallation();
  EXPECT_EQ(kinds(), (std::vector<AttributionPathKind>{AttributionPathKind::firstOpen, AttributionPathKind::session}));
  EXPECT_EQ(ready->calls.load(), 2) << "each acknowledged start tells its observers";
}

TEST_F(AttributionTest, UpgradeSendsASessionFirst) {
  fs::create_directories(activation.parent_path());
  writeActivation("\"1.0.14\"");
  // A last known good version marks an installation that existed before, so even its very first
  // request is a session and no first open is ever reported for it.
  make()->reconcileInstallation();
  EXPECT_EQ(kinds(), std::vector<AttributionPathKind>{AttributionPathKind::session});
  EXPECT_EQ(dword("ExistingInstall"), 1u);
}

TEST_F(AttributionTest, WithoutTheActivationFileNothingIsSentUntilItAppears) {
  make()->reconcileInstallation();
  EXPECT_TRUE(standin.requests().empty());
  // The value must be absent, not 0: storing an answer without the file would settle the question
  // too early, and the later fresh file could no longer lead to a first open.
  EXPECT_FALSE(dword("ExistingInstall"));
  fs::create_directories(activation.parent_path());
  writeActivation("null");
  make()->reconcileInstallation();
  EXPECT_EQ(kinds(), std::vector<AttributionPathKind>{AttributionPathKind::firstOpen});
}

TEST_F(AttributionTest, UnreachableHostRetriesWithBackOff) {
  fs::create_directories(activation.parent_path());
  writeActivation("null");
  std::uint16_t closedPort = 0;
  {
    standins::LoopbackHttpServer gone;
    // The server is gone after this block, so its port refuses connections. Such a request
    // certainly never went out, which is what allows a retry.
    closedPort = gone.port();
  }
  auto service = make(std::string(kTestKey), "127.0.0.1:" + std::to_string(closedPort));
  // Seconds before the next attempt: 30 doubled each time and capped at 300. The fifth would be
  // 480 and becomes 300, as does the sixth.
  const std::int64_t delays[] = {30, 60, 120, 240, 300, 300};
  for (std::size_t i = 0; i < std::size(delays); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(service->reconcileInstallation()) << "asks to run again";
    // The claim is taken back to 0 because nothing was sent. Left at 1 it would count as an
    // unknown outcome and block further attempts.
    EXPECT_EQ(dword("PendingInitialization"), 0u);
    // The stored counter stops at 5: the sixth round (i = 5) gives min(6, 5) = 5.
    EXPECT_EQ(dword("InitializationAttempts"), std::min<std::uint32_t>(i + 1, 5));
    const auto now = platform::systemTimeMs() / 1000;
    EXPECT_EQ(dword("InitializationRetryAfter"), static_cast<std::uint32_t>(now + delays[i]));
    // Stops one second short of the due time. With a failure at second T and a delay of 30, the
    // step at T+29 must leave the counter alone; the last second is added below, so the next round
    // tries at exactly T+30.
    clock.advance(std::chrono::seconds(delays[i] - 1));
    EXPECT_TRUE(service->reconcileInstallation()) << "still waiting";
    EXPECT_EQ(dword("InitializationAttempts"), std::min<std::uint32_t>(i + 1, 5)) << "nothing sent early";
    clock.advance(1s);
  }
  EXPECT_TRUE(diagnostics.contains("appsflyer installation pending; retry=1"));
}

TEST_F(AttributionTest, AnswersThatEndTheInstallationStepForGood) {
  // `pending` is the claim left behind: 2 for a definite refusal, 1 when the request was sent but
  // its outcome is unclear. Neither value permits another attempt.
  struct Case {
    std::string_view name;
    unsigned answer;
    std::uint32_t pending;
    std::string_view laterLine;
  };
  const Case cases[] = {
      {"refused", 400, 2, "appsflyer installation requires reconciliation"},
      {"overloaded service", 503, 1, "appsflyer installation requires reconciliation"},
      {"reset after sending", AttributionServiceStandin::reset, 1, "appsflyer installation requires reconciliation"},
      {"200 is no acknowledgement", 200, 1, "appsflyer installation requires reconciliation"},
  };
  fs::create_directories(activation.parent_path());
  writeActivation("null");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Forgets the device id and all claims, so each case begins as a new installation in the same
    // hive.
    hive.deleteTree(kKey);
    standin.script(AttributionPathKind::firstOpen, {c.answer});
    const auto before = standin.requests().size();
    EXPECT_FALSE(make()->reconcileInstallation());
    EXPECT_EQ(dword("PendingInitialization"), c.pending);
    EXPECT_FALSE(dword("Initialized"));
    EXPECT_TRUE(diagnostics.contains("appsflyer installation pending; retry=0"));
    // An hour is far beyond the longest back-off of 300 seconds, so a request that was merely
    // waiting for its turn would show up in the count below.
    clock.advance(1h);
    make()->reconcileInstallation();
    EXPECT_EQ(standin.requests().size(), before + 1) << "never sent again";
    EXPECT_TRUE(diagnostics.contains(c.laterLine));
  }
  EXPECT_EQ(ready->calls.load(), 0);
}

TEST_F(AttributionTest, UnusableInitializedValueSendsNothing) {
  fs::create_directories(activation.parent_path());
  writeActivation("null");
  // A string "1" and the number 7 are neither "acknowledged" nor "not set". Reading them as not
  // set could report a first open twice, so the step sends nothing at all.
  for (const auto& value : {reg::RegistryValue::fromString("1"), reg::RegistryValue::fromDword(7)}) {
    ASSERT_EQ(hive.setValue(kKey, "Initialized", value), platform::win32::success);
    make()->reconcileInstallation();
  }
  EXPECT_TRUE(standin.requests().empty());
}

TEST_F(AttributionTest, MilestoneOutcomesByAnswer) {
  auto service = acknowledged();
  const auto body = service->encode(milestone());
  ASSERT_TRUE(body);
  struct Case {
    unsigned answer;
    GrowthDeliveryOutcome outcome;
  };
  // 202 alone counts as accepted. 429 may be repeated and 404 is final, while another success
  // code, a redirect, a server error or a lost connection leaves open whether the event was
  // counted.
  const Case cases[] = {{202, GrowthDeliveryOutcome::accepted},
                        {200, GrowthDeliveryOutcome::unknown},
                        {302, GrowthDeliveryOutcome::unknown},
                        {429, GrowthDeliveryOutcome::retry},
                        {404, GrowthDeliveryOutcome::rejected},
                        {503, GrowthDeliveryOutcome::unknown},
                        {AttributionServiceStandin::reset, GrowthDeliveryOutcome::unknown}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    standin.script(AttributionPathKind::inApp, {c.answer});
    EXPECT_EQ(service->deliver(*body), c.outcome);
    const auto last = standin.requests().back();
    EXPECT_EQ(last.kind, AttributionPathKind::inApp);
    EXPECT_TRUE(last.signatureValid);
    EXPECT_TRUE(last.bodyCanonical);
  }
  const Json sent = Json::parse(standin.requests().back().body);
  EXPECT_EQ(sent["event_name"], "mq_first_real_dictation");
  // The event's own id serves as request id, so encoding the same event again yields the same id.
  EXPECT_EQ(sent["request_id"], "0b0e9d4a-3c1f-4e2a-9b7d-5f6a7b8c9d0e");
  EXPECT_EQ(sent["customer_user_id"], "user_1");
  EXPECT_EQ(sent["event_parameters"], Json::object());
  EXPECT_EQ(sent["event_custom_parameters"]["counting_scope"], "account_windows_installation");
}

TEST_F(AttributionTest, HostsThatCannotBeReachedAreRetryable) {
  // Leaves Initialized at 1 in the shared registry. The clients built in the loop read it there
  // and get past the deferral without an installation step of their own.
  auto acknowledgedService = acknowledged();
  const auto body = acknowledgedService->encode(milestone());
  ASSERT_TRUE(body);
  std::uint16_t closedPort = 0;
  {
    standins::LoopbackHttpServer gone;
    closedPort = gone.port();
  }
  // A name under the reserved ".invalid" domain never resolves.
  const std::vector<std::string> hosts{"attribution.invalid", "127.0.0.1:" + std::to_string(closedPort)};
  for (const std::string& host : hosts) {
    SCOPED_TRACE(host);
    // Name lookup or connecting failed, so the event did not leave the machine and may be
    // repeated, unlike the reset connection, which answers unknown.
    EXPECT_EQ(make(std::string(kTestKey), host)->deliver(*body), GrowthDeliveryOutcome::retry);
  }
}

TEST_F(AttributionTest, MilestonesWaitForTheAcknowledgementAndBelongToTheirInstallation) {
  auto service = make();
  ASSERT_TRUE(service->classifyGrowthEligibility());  // makes the device id
  const auto body = service->encode(milestone());
  ASSERT_TRUE(body);
  EXPECT_EQ(service->deliver(*body), GrowthDeliveryOutcome::deferred);
  EXPECT_TRUE(standin.requests().empty()) << "no traffic before the installation is acknowledged";
  ASSERT_EQ(hive.setString(kKey, "DeviceId", "11111111-2222-4333-8444-555555555555"), platform::win32::success);
  // The installation is still not acknowledged here, yet the answer is no longer deferred: a
  // foreign device id is noticed before the acknowledgement is asked for.
  EXPECT_EQ(service->deliver(*body), GrowthDeliveryOutcome::installationChanged);
  EXPECT_EQ(service->deliver("not json"), GrowthDeliveryOutcome::unknown);
  // The body still carries the replaced device id, so this also shows that a missing configuration
  // is answered before the body's id is compared.
  EXPECT_EQ(make("")->deliver(*body), GrowthDeliveryOutcome::deferred) << "unconfigured";
}

TEST_F(AttributionTest, AMilestoneBodyWithoutADeviceIdIsAnUnknownOutcomeAndNeverSent) {
  auto service = acknowledged();
  const std::size_t requestsBefore = standin.requests().size();
  const std::string device = deviceId();
  // Each body breaks the path device_ids[0].value at another point: no JSON, wrong outer type,
  // missing list, object for list, empty list, wrong element type, missing value, and a text that
  // ends before its last brace.
  const std::string cases[] = {
      "not json",
      "[1]",
      "{}",
      R"({"device_ids":{"value":"x"}})",
      R"({"device_ids":[]})",
      R"({"device_ids":[["value"]]})",
      R"({"device_ids":[{"kind":"custom"}]})",
      R"({"device_ids":[{"value":")" + device + R"("}])",  // cut short
  };
  for (const std::string& body : cases) {
    SCOPED_TRACE(body);
    const std::size_t linesBefore = diagnostics.count("stage=attribution_delivery_failed kept=event reason=");
    EXPECT_EQ(service->deliver(body), GrowthDeliveryOutcome::unknown);
    // Exactly one more line per body: the parsing error is caught inside deliver(), logged once
    // and turned into an outcome, so the caller sees no exception.
    EXPECT_EQ(diagnostics.count("stage=attribution_delivery_failed kept=event reason=std_exception"), linesBefore + 1);
  }
  EXPECT_EQ(standin.requests().size(), requestsBefore);
  // The same shape with this installation's id is sent.
  EXPECT_EQ(service->deliver(R"({"device_ids":[{"type":"custom","value":")" + device + R"("}]})"),
            GrowthDeliveryOutcome::accepted);
}

TEST_F(AttributionTest, MilestoneEncodingRules) {
  auto service = make();
  // Creates the device id that milestone() reads; without it the event would be refused for its id
  // and the checks below would prove nothing.
  ASSERT_TRUE(service->classifyGrowthEligibility());
  GrowthEvent e = milestone();
  EXPECT_FALSE(make("")->encode(e)) << "unconfigured";
  // Neither name is a milestone name for this client; the one in milestone() carries the "mq_"
  // prefix.
  for (const char* name : {"user_registered", "first_real_dictation"}) {
    GrowthEvent other = e;
    other.name = name;
    EXPECT_FALSE(service->encode(other)) << name;
  }
  GrowthEvent badDevice = e;
  badDevice.installationId = "ABC";
  EXPECT_FALSE(service->encode(badDevice));
  GrowthEvent longAccount = e;
  longAccount.account = std::string(65, 'a');
  EXPECT_FALSE(service->encode(longAccount));
  // Pad the operation id until the custom parameters are exactly 2048 bytes.
  GrowthEvent padded = e;
  // The size is measured with an empty operation id, and each 'o' then adds exactly one byte
  // because JSON does not escape it. With a base of 300 bytes, 1748 letters give 2048, which still
  // passes; one more gives 2049 and is refused.
  padded.operationId.clear();
  const auto base = growthEventProperties(padded).dump().size();
  // Guards the unsigned subtraction below, which would wrap to a huge length if the base were
  // larger than 2048.
  ASSERT_LT(base, 2048u);
  padded.operationId = std::string(2048 - base, 'o');
  ASSERT_EQ(growthEventProperties(padded).dump().size(), 2048u);
  EXPECT_TRUE(service->encode(padded));
  padded.operationId.push_back('o');
  EXPECT_FALSE(service->encode(padded));
}

TEST_F(AttributionTest, GrowthEligibilityIsDecidedOnceAndCommitted) {
  struct Case {
    std::string_view name;
    std::optional<const char*> lastKnownGood;  // none: no activation file
    std::string_view reason;
    bool eligible;
  };
  const Case cases[] = {
      {"fresh", "null", "fresh_capable_install", true},
      {"upgrade", "\"1.0.14\"", "pre_counter_upgrade", false},
      {"no activation file", std::nullopt, "unknown", false},
  };
  fs::create_directories(activation.parent_path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hive.deleteTree(kKey);
    fs::remove(activation);
    // An empty lastKnownGood leaves the file missing, which is a different input from a file that
    // says null.
    if (c.lastKnownGood) writeActivation(*c.lastKnownGood);
    auto service = make("");  // works with attribution switched off
    const auto decision = service->classifyGrowthEligibility();
    ASSERT_TRUE(decision);
    EXPECT_EQ(decision->reason, c.reason);
    EXPECT_EQ(decision->eligible, c.eligible);
    EXPECT_EQ(decision->deviceId, deviceId());
    EXPECT_TRUE(isValidDeviceId(decision->deviceId));
    if (c.eligible) {
      // Committing turns the eligible decision into an enrolment, which from then on is the
      // reported reason.
      EXPECT_TRUE(service->commitGrowthEnrollment());
      EXPECT_EQ(service->classifyGrowthEligibility()->reason, "enrolled");
      EXPECT_TRUE(service->classifyGrowthEligibility()->enrolled);
    }
    // The file now describes a fresh installation in all cases. A client that decided again would
    // call the upgrade and the unknown case fresh, so an unchanged reason proves that the stored
    // decision is used. Unlike the installation step, "unknown" is not reopened when the file
    // appears.
    writeActivation("null");
    EXPECT_EQ(make("")->classifyGrowthEligibility()->reason, c.eligible ? "enrolled" : c.reason) << "decided once";
  }
}

// A reader keeps only the answer for the bytes it read last: every step still reads the file, so
// a launcher switching versions in between is seen, through a reader of its own or a given one.
TEST_F(AttributionTest, EachStepReadsTheActivationFileAnew) {
  for (const bool given : {false, true}) {
    SCOPED_TRACE(given ? "given reader" : "own reader");
    hive.deleteTree(kKey);
    // Must be set before make(), which passes it on in the options. Null lets the client make its
    // own reader.
    activationReader = given ? std::make_shared<ActivationStateReader>() : nullptr;
    writeActivation("null");
    if (activationReader) {
      // Gives the shared reader an answer to remember, so that one which kept it without looking
      // at the file again would fail below.
      EXPECT_EQ(activationReader->readExistingInstall(activation), false);
    }
    auto service = make();
    service->reconcileInstallation();
    EXPECT_EQ(dword("ExistingInstall"), 0u) << "the installation step read a fresh installation";
    writeActivation("\"1.0.14\"");
    const auto decision = service->classifyGrowthEligibility();
    ASSERT_TRUE(decision);
    // The registry still holds ExistingInstall 0 from the installation step, so this answer can
    // only come from the file.
    EXPECT_EQ(decision->reason, "pre_counter_upgrade") << "the eligibility check read the file as it is now";
  }
}

TEST_F(AttributionTest, UnusableEligibilityValuesAndMissingDevice) {
  ASSERT_EQ(hive.setString(kKey, "GrowthEligibilityV1", "1"), platform::win32::success);
  auto service = make();
  EXPECT_EQ(service->classifyGrowthEligibility()->reason, "unknown");
  EXPECT_FALSE(service->commitGrowthEnrollment());
  std::string stored;
  // Reading it as a string still succeeds, so neither call replaced the unusable value with a
  // number.
  EXPECT_EQ(hive.getString(kKey, "GrowthEligibilityV1", stored), platform::win32::success) << "not rewritten";

  hive.deleteTree(kKey);
  ASSERT_EQ(hive.setDword(kKey, "Initialized", 1), platform::win32::success);
  // A new id would no longer match the one the service acknowledged, so the call gives no decision
  // instead.
  EXPECT_FALSE(make()->classifyGrowthEligibility()) << "an acknowledged installation never gets a new device id";

  hive.deleteTree(kKey);
  ASSERT_EQ(hive.setString(kKey, "DeviceId", "6F1C2D3E-4A5B-4C6D-8E7F-0A1B2C3D4E5F"), platform::win32::success);
  EXPECT_FALSE(make()->classifyGrowthEligibility()) << "an upper-case id is neither used nor replaced";
  EXPECT_EQ(deviceId(), "6F1C2D3E-4A5B-4C6D-8E7F-0A1B2C3D4E5F");
}

TEST_F(AttributionTest, UnwritableRegistry) {
  // The fault is set through a copy while make() hands out `hive`: the test relies on copies of a
  // hive sharing their faults.
  reg::RegistryHive faulty = hive;
  faulty.injectFault(kKey, "", platform::win32::accessDenied);
  EXPECT_FALSE(make()->classifyGrowthEligibility()) << "no device id can be made";
  faulty.clearFaults();
  // With a usable id in place the call gets as far as writing the decision, the write that is
  // disturbed next.
  ASSERT_EQ(hive.setString(kKey, "DeviceId", "6f1c2d3e-4a5b-4c6d-8e7f-0a1b2c3d4e5f"), platform::win32::success);
  // The decision's write does not read back as written (the value changed under it).
  hive.interceptNextWrite(kKey, "GrowthEligibilityV1", [&] { hive.setDword(kKey, "GrowthEligibilityV1", 9); });
  const auto decision = make()->classifyGrowthEligibility();
  ASSERT_TRUE(decision);
  EXPECT_EQ(decision->reason, "eligibility_write_failed");
  // A decision that could not be recorded must not count as eligible, since the next start would
  // not know of it.
  EXPECT_FALSE(decision->eligible);
}

TEST_F(AttributionTest, DeviceIdWrittenByAnotherProcessMeanwhileIsNotClaimed) {
  hive.interceptNextWrite(kKey, "DeviceId", [&] {
    // A second hive on the same folder plays the other process and writes its id just as the
    // client stores its own.
    reg::RegistryHive launcher(temp / "registry");
    launcher.setString(kKey, "DeviceId", "11111111-2222-4333-8444-555555555555");
  });
  EXPECT_FALSE(make()->classifyGrowthEligibility()) << "the read-back shows someone else's id: give up";
  // The interception applied to one write, so this call finds the other id already stored and
  // takes it over without writing a new one.
  const auto next = make()->classifyGrowthEligibility();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->deviceId, "11111111-2222-4333-8444-555555555555") << "later operations use the stored id";
}

// A step reads the values it decides on in one read of the key; each must answer as its own read
// would, whatever the value holds.
TEST(AttributionRegistryKey, ValuesReadTogetherAnswerAsEachReadAloneWould) {
  platform::testing::TempFolder temp;
  reg::RegistryHive hive(temp / "registry");
  // One value for each way a read can turn out: number, plain text, 128 characters, non-ASCII
  // text, an expandable string, a 64-bit number and a value that denies access. "Absent" is never
  // written.
  ASSERT_EQ(hive.setDword(kKey, "Number", 1), platform::win32::success);
  ASSERT_EQ(hive.setString(kKey, "Text", "00000000-0000-4000-8000-000000000001"), platform::win32::success);
  ASSERT_EQ(hive.setString(kKey, "Long", std::string(128, 'x')), platform::win32::success);
  ASSERT_EQ(hive.setString(kKey, "Wide", "caf\xC3\xA9"), platform::win32::success);
  ASSERT_EQ(hive.setValue(kKey, "Expand", reg::RegistryValue{reg::ValueType::expandString, 0, "x", {}}),
            platform::win32::success);
  ASSERT_EQ(hive.setValue(kKey, "Big", reg::RegistryValue::fromQword(1)), platform::win32::success);
  ASSERT_EQ(hive.setDword(kKey, "Blocked", 1), platform::win32::success);
  hive.injectFault(kKey, "Blocked", platform::win32::accessDenied);
  const auto sameStatus = [](const auto& together, const auto& alone) {
    EXPECT_EQ(together.status, alone.status);
    EXPECT_EQ(together.value, alone.value);
  };
  // The existing key, one that does not exist and an empty path, because the joint read must also
  // agree when the key itself cannot be read.
  for (const std::string& key : {kKey, std::string("Software\\Absent"), std::string()}) {
    SCOPED_TRACE(key);
    const AttributionRegistryKey registry(hive, key);
    const RegistryValues values =
        registry.read({"Number", "Text", "Long", "Wide", "Expand", "Big", "Blocked", "Absent"});
    for (const std::string_view name : {"Number", "Text", "Long", "Wide", "Expand", "Big", "Blocked", "Absent"}) {
      SCOPED_TRACE(name);
      // Each name is asked for both as number and as text, so a value of the wrong type is
      // compared as well.
      sameStatus(values.dword(name), registry.readDword(name));
      sameStatus(values.text(name), registry.readString(name));
    }
    // A name left out of read() answers failed and not absent; otherwise a forgotten name would
    // look like a value that was never stored.
    EXPECT_EQ(values.dword("NotRead").status, RegistryReadStatus::failed);
  }
}

TEST_F(AttributionTest, RegistrationsWaitForTheAccountAndTheAcknowledgement) {
  auto service = make();
  const auto now = platform::systemTimeMs();
  // The empty last field means it is not yet known whether this is a beta account, so the
  // registration is stored but held back.
  EXPECT_TRUE(service->recordRegistration({"user_1", "email", now, std::nullopt}));
  EXPECT_TRUE(service->recordRegistration({"user_2", "google", now, true}));
  // Differs from the first record in method and account kind. Neither may take effect: the account
  // is still unknown further down, and the method finally sent is "email".
  EXPECT_TRUE(service->recordRegistration({"user_1", "google", now, false})) << "a second sign-up changes nothing";
  service->deliverPendingRegistrations();
  EXPECT_TRUE(standin.requests().empty()) << "waits for the installation's acknowledgement";
  fs::create_directories(activation.parent_path());
  writeActivation("null");
  service->reconcileInstallation();
  service->deliverPendingRegistrations();
  EXPECT_EQ(kinds(), std::vector<AttributionPathKind>{AttributionPathKind::firstOpen}) << "the account is not known";
  service->classifyRegistrationAccount("user_2", false);  // already skipped: stays skipped
  // This settles user_1 as no beta account, the last condition its registration was waiting for.
  service->classifyRegistrationAccount("user_1", false);
  service->deliverPendingRegistrations();
  ASSERT_EQ(kinds(), (std::vector<AttributionPathKind>{AttributionPathKind::firstOpen, AttributionPathKind::inApp}));
  const auto sent = standin.requests().back();
  EXPECT_TRUE(sent.signatureValid);
  EXPECT_TRUE(sent.bodyCanonical);
  const Json body = Json::parse(sent.body);
  EXPECT_EQ(body["customer_user_id"], "user_1");
  EXPECT_EQ(body["event_parameters"]["af_registration_method"], "email");
  // The time of the first sign-up, kept after delivery.
  EXPECT_EQ(service->readRegistrationRecord("user_1"), now);
  EXPECT_FALSE(service->readRegistrationRecord("user_3"));
  EXPECT_FALSE(diagnostics.contains("growth registration baseline unavailable"));
}

TEST_F(AttributionTest, InvalidRegistrationsAreRefused) {
  auto service = make();
  const auto now = platform::systemTimeMs();
  struct Case {
    std::string_view name;
    RegistrationFact fact;
  };
  const Case cases[] = {
      {"account with a dot", {"user.1", "email", now, false}},
      {"account of 65", {std::string(65, 'a'), "email", now, false}},
      {"method apple", {"user_1", "apple", now, false}},
      {"time zero", {"user_1", "email", 0, false}},
      {"61 s ahead", {"user_1", "email", now + 61000, false}},
  };
  // Manual time stands still, so the last case stays exactly 61 s ahead however long the test
  // runs.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(service->recordRegistration(c.fact));
  }
  // The same fact with method "apple" that was refused above: without configuration the call
  // accepts it before looking at its contents.
  EXPECT_TRUE(make("")->recordRegistration(cases[2].fact)) << "unconfigured: nothing to do";
}

TEST_F(AttributionTest, RegistrationAnswersAndBackOff) {
  auto service = acknowledged();
  const auto now = platform::systemTimeMs();
  ASSERT_TRUE(service->recordRegistration({"user_1", "email", now, false}));
  ASSERT_TRUE(service->recordRegistration({"user_2", "email", now, false}));
  // Used up in the order of sending, so user_1 gets 429 and user_2 gets 503 within the same step.
  standin.script(AttributionPathKind::inApp, {429, 503});
  service->deliverPendingRegistrations();
  const auto rows = testing::queryRows(
      temp / "Preferences" / "Attribution" / "murmurquill-windows.sqlite3",
      "SELECT userId, state, attempts, nextAttempt - " + std::to_string(now) + " FROM registrations ORDER BY rowid");
  // Both rows carry one attempt and a next time 30 s ahead, so the state alone keeps the unclear
  // registration from being sent again.
  EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"user_1", "pending", "1", "30000"},
                                                         {"user_2", "unknown", "1", "30000"}}));
  EXPECT_TRUE(diagnostics.contains("appsflyer registration state=unknown"));
  clock.advance(30s);
  service->deliverPendingRegistrations();
  // Four in all: the first open, one request per user, and the repeat for user_1, which is due at
  // exactly 30 s.
  EXPECT_EQ(standin.requests().size(), 4u) << "the 429 is sent again, the unclear one never";
}

TEST_F(AttributionTest, RegistrationOfAPreviousInstallationIsRetained) {
  auto service = acknowledged();
  ASSERT_TRUE(service->recordRegistration({"user_1", "email", platform::systemTimeMs(), false}));
  // The registration was recorded under the earlier device id; sending it now would credit the
  // sign-up to another installation.
  ASSERT_EQ(hive.setString(kKey, "DeviceId", "11111111-2222-4333-8444-555555555555"), platform::win32::success);
  const auto before = standin.requests().size();
  service->deliverPendingRegistrations();
  EXPECT_EQ(standin.requests().size(), before);
  EXPECT_TRUE(diagnostics.contains("appsflyer registration retained for previous installation"));
}

TEST_F(AttributionTest, WorkerStartsOnceAcknowledgesAndPicksUpNewRegistrationsAtOnce) {
  fs::create_directories(activation.parent_path());
  writeActivation("null");
  auto service = make();
  service->start();
  // A second start() must not add a worker, which could report the installation twice.
  service->start();
  ASSERT_TRUE(standin.waitForRequests(1, 10s));
  ASSERT_TRUE(service->recordRegistration({"user_1", "google", platform::systemTimeMs(), false}));
  ASSERT_TRUE(standin.waitForRequests(2, 10s)) << "the stored registration wakes the waiting worker";
  EXPECT_EQ(kinds(), (std::vector<AttributionPathKind>{AttributionPathKind::firstOpen, AttributionPathKind::inApp}));
  // Real time, because the manual clock does not move here and would measure zero for any stop().
  const auto started = platform::realSteadyNow();
  service->stop();
  service->stop();
  EXPECT_LT(platform::realSteadyNow() - started, 5s);
  service->start();
  // Recording still succeeds after stop(): the registration is stored, but no worker is left to
  // send it.
  ASSERT_TRUE(service->recordRegistration({"user_2", "google", platform::systemTimeMs(), false}));
  EXPECT_FALSE(standin.waitForRequests(3, 300ms)) << "no worker after stop";
}

// A worker the system refuses to start is not retried within the run: nothing is sent until the
// next start of the application, and the caller is not troubled.
TEST_F(AttributionTest, AWorkerTheSystemRefusesSendsNothingForTheRestOfTheRun) {
  fs::create_directories(activation.parent_path());
  writeActivation("null");
  auto service = make();
  {
    // The refusal lasts for this block only, so the start() after it would succeed if the client
    // tried again.
    platform::ScopedThreadStartRefusals refusals({0, platform::ThreadRole::worker});
    EXPECT_NO_THROW(service->start());
  }
  // The refused attempt has used up the client's one start.
  service->start();
  EXPECT_FALSE(standin.waitForRequests(1, 300ms));
  EXPECT_TRUE(diagnostics.contains("stage=attribution_worker_start_failed"));
}

TEST_F(AttributionTest, UnconfiguredClientRunsNoWorker) {
  auto service = make("");
  EXPECT_FALSE(service->isEnabled());
  EXPECT_FALSE(service->isReady());
  service->start();
  EXPECT_FALSE(standin.waitForRequests(1, 300ms));
  // The underscore is outside the characters allowed in an app id, so the client is unconfigured
  // despite a valid key and host.
  InstallAttributionConfiguration badAppId{std::string(kTestKey), "murmurquill_windows", standin.hostAndPort()};
  // Default options name no hive, so with a valid app id this client would work on the current
  // user's registry instead of the temporary one.
  AppsFlyerAttributionService invalid(badAppId, {});
  EXPECT_FALSE(invalid.isEnabled());
  // Eligibility works without a developer key but not without a valid app id, which names the
  // registry key that holds the decision.
  EXPECT_FALSE(invalid.classifyGrowthEligibility());
}

}  // namespace
}  // namespace murmurquill
