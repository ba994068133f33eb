#include "App/NativeShell/Auth/CredentialStorageCalls.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>
#include <thread>

#include "App/NativeShell/Auth/AuthPagePeer.h"
#include "App/NativeShell/Auth/ClerkCredentialStore.h"
#include "App/NativeShell/Auth/NativeClerkAuthHostTestSupport.h"
#include "platform/core/Clock.h"

namespace murmurquill {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class StorageCallTest : public ::testing::Test {
 protected:
  platform::testing::TempFolder temp;
  testing::CredentialTestEnvironment credentials{temp / "user-keys"};
  platform::ManualClock clock;
  platform::ScopedClockOverride clockOverride{clock};
  ClerkCredentialStore store{temp / "UserData", "test"};
  std::chrono::steady_clock::time_point constructed = platform::steadyNow();

  json run(std::string_view method, json params) {
    return runCredentialStorageCall(store, method, params, constructed);
  }
  // The error's text, or "" when the call succeeded.
  std::string failure(std::string_view method, json params) {
    try {
      run(method, std::move(params));
      return "";
    } catch (const std::exception& e) {
      return e.what();
    }
  }
};

json storageSessionIds(std::size_t count) {
  json ids = json::array();
  for (std::size_t i = 0; i < count; ++i) ids.push_back("sess_" + std::to_string(i));
  return ids;
}

TEST_F(StorageCallTest, TheClientTokenRoundTripsUnderItsOneKey) {
  const json key = {{"key", "__clerk_client_jwt"}};
  EXPECT_EQ(run("cache.get", key), nullptr);
  json save = {{"key", "__clerk_client_jwt"}, {"value", "client.jwt.text"}};
  EXPECT_EQ(runCredentialStorageCall(store, "cache.save", save, constructed), nullptr);
  EXPECT_EQ(save["value"], nullptr);  // the token does not stay in the params
  EXPECT_EQ(run("cache.get", key), "client.jwt.text");
  EXPECT_EQ(run("cache.clear", key), nullptr);
  EXPECT_EQ(run("cache.get", key), nullptr);

  EXPECT_EQ(failure("cache.get", {{"key", "other"}}), "Unknown credential key");
  EXPECT_EQ(failure("cache.get", json::object()), "Unknown credential key");
  EXPECT_EQ(failure("cache.list", {{"key", "other"}}), "Unknown credential key");  // the key is tested first
  EXPECT_EQ(failure("cache.list", key), "Unknown credential operation");
  EXPECT_NE(failure("cache.save", {{"key", "__clerk_client_jwt"}, {"value", 5}}), "");
  EXPECT_NE(failure("cache.save", key), "");
  EXPECT_EQ(run("cache.get", key), nullptr);
}

TEST_F(StorageCallTest, BeginChecksTheSessionsItStores) {
  struct Case {
    const char* name;
    json params;
    std::string failure;
  };
  const Case cases[] = {
      {"100 ids", {{"sessions", storageSessionIds(100)}}, ""},
      {"101 ids", {{"sessions", storageSessionIds(101)}}, "Invalid recovery state"},
      {"an object", {{"sessions", json::object()}}, "Invalid recovery state"},
      {"another prefix", {{"sessions", {"sess_1", "user_1"}}}, "Invalid recovery session"},
      {"the prefix alone", {{"sessions", {"sess"}}}, "Invalid recovery session"},
      {"a number", {{"sessions", {"sess_1", 7}}}, "Invalid recovery session"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failure("desktop.storage.begin", c.params), c.failure);
  }
  EXPECT_NE(failure("desktop.storage.begin", json::object()), "");
  EXPECT_EQ(failure("desktop.storage.commit", json::object()), "Unknown recovery operation");
  const json record = json::parse(store.loadRecoveryState()->view());
  EXPECT_EQ(record["sessions"], storageSessionIds(100));
  EXPECT_EQ(record["notBefore"], platform::systemTimeMs() + 60000);
  EXPECT_EQ(record["startedUptimeMs"], platform::tickCount64());
}

TEST_F(StorageCallTest, RecoverWaitsOutTheWindowOnTheUptimeClock) {
  EXPECT_EQ(run("desktop.storage.recover", json::object()), nullptr);
  run("desktop.storage.begin", {{"sessions", {"sess_a", "sess_b"}}});
  clock.advance(10s);
  EXPECT_EQ(run("desktop.storage.recover", {{"browserRequestId", 4}}), 50000);
  EXPECT_EQ(failure("desktop.storage.recover", json::object()), "Desktop recovery pending");
  clock.setSystemTimeMs(platform::systemTimeMs() + 3600000);  // a wall-clock change does not end the window
  EXPECT_EQ(run("desktop.storage.recover", {{"browserRequestId", 4}}), 50000);
  clock.advance(51s);
  EXPECT_EQ(run("desktop.storage.recover", json::object()), json({"sess_a", "sess_b"}));
  EXPECT_TRUE(store.loadRecoveryState());  // recovering keeps the record
  EXPECT_EQ(run("desktop.storage.rollback", json::object()), nullptr);
  EXPECT_EQ(run("desktop.storage.recover", json::object()), nullptr);

  // Written before a reboot: the stored uptime is above the current one, so the window counts from boot.
  clock.advance(5s);
  const std::uint64_t now = platform::tickCount64();
  store.saveRecoveryState(json{{"sessions", {"sess_r"}}, {"notBefore", 0}, {"startedUptimeMs", now + 1000000}}.dump());
  EXPECT_EQ(run("desktop.storage.recover", json::object()), json({"sess_r"}));  // uptime is past 60 s already

  // Without an uptime: the smaller of the host's remaining window and the stored end.
  store.saveRecoveryState(json{{"sessions", {"sess_o"}}, {"notBefore", platform::systemTimeMs() + 30000}}.dump());
  constructed = platform::steadyNow() - 50s;
  EXPECT_EQ(run("desktop.storage.recover", {{"browserRequestId", 1}}), 10000);
  constructed = platform::steadyNow();
  EXPECT_EQ(run("desktop.storage.recover", {{"browserRequestId", 1}}), 30000);
  store.saveRecoveryState("not json");
  EXPECT_NE(failure("desktop.storage.recover", json::object()), "");
}

TEST_F(StorageCallTest, RecoverRefusesTimesThatAreNotWholeMilliseconds) {
  struct Case {
    std::string_view name;
    std::string record;
    std::string outcome;  // the result, or the failure's text
  };
  const Case cases[] = {
      {"an uptime far beyond 64 bits", R"({"sessions":["sess_a"],"startedUptimeMs":1e300})", "Invalid recovery state"},
      {"a negative uptime", R"({"sessions":["sess_a"],"startedUptimeMs":-5})", "Invalid recovery state"},
      {"a fractional uptime", R"({"sessions":["sess_a"],"startedUptimeMs":0.5})", "Invalid recovery state"},
      {"an end far before 1970", R"({"sessions":["sess_a"],"notBefore":-1e300})", "Invalid recovery state"},
      {"an end as text", R"({"sessions":["sess_a"],"notBefore":"0"})", "Invalid recovery state"},
      {"an end before 1970", R"({"sessions":["sess_a"],"notBefore":-5})", R"(["sess_a"])"},
      {"an end beyond the 64-bit range", R"({"sessions":["sess_a"],"notBefore":18446744073709551615})", "60000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store.saveRecoveryState(c.record);
    std::string outcome;
    try {
      outcome = run("desktop.storage.recover", {{"browserRequestId", 1}}).dump();
    } catch (const std::exception& e) {
      outcome = e.what();
    }
    EXPECT_EQ(outcome, c.outcome);
  }
}

// The calls through the host: the page's side, the worker executor and the revision check.
class StoragePageRig : public testing::HostRig {
 public:
  StoragePageRig()
      : testing::HostRig("test", [this](const std::u16string&) {
          auto peer = std::make_shared<AuthPagePeer>(AuthPagePeer::Options{});
          peers.push_back(peer);
          return peer;
        }) {}
  std::shared_ptr<AuthPagePeer> peer() const { return peers.back(); }
  // Turns the UI thread until the call is answered (the worker answers through it).
  std::optional<json> replyOf(std::uint64_t callId) {
    ui.queue().runUntil([&] { return peer()->replyTo(callId).has_value(); });
    return peer()->replyTo(callId);
  }
  std::vector<std::shared_ptr<AuthPagePeer>> peers;
};

TEST(StorageCallHostTest, CacheCallsRoundTripThroughTheWorker) {
  StoragePageRig rig;
  rig.attach();
  auto save = rig.replyOf(rig.peer()->callHost("cache.save", {{"key", "__clerk_client_jwt"}, {"value", "tok"}}));
  ASSERT_TRUE(save);
  EXPECT_EQ((*save)["error"], false);
  auto get = rig.replyOf(rig.peer()->callHost("cache.get", {{"key", "__clerk_client_jwt"}}));
  ASSERT_TRUE(get);
  EXPECT_EQ((*get)["result"], "tok");
  auto refused = rig.replyOf(rig.peer()->callHost("cache.get", {{"key", "session"}}));
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, (json{{"callId", (*refused)["callId"]},
                            {"result", nullptr},
                            {"error", true},
                            {"errorCode", ""},
                            {"version", 1},
                            {"generation", rig.host->generation()}}));
  EXPECT_EQ(rig.host->credentialStore().loadClientToken()->view(), "tok");
}

TEST(StorageCallHostTest, AnAnswerForAnOlderPageIsDropped) {
  StoragePageRig rig;
  rig.attach();
  auto old = rig.peer();
  std::promise<void> release;
  struct Blocker final : ISerialWorkItem {
    std::shared_future<void> until;
    void run() override { until.wait(); }
  };
  auto blocker = std::make_unique<Blocker>();
  blocker->until = release.get_future().share();
  rig.worker.post(std::move(blocker));
  const auto id = old->callHost("cache.get", {{"key", "__clerk_client_jwt"}});
  rig.settle();
  old->context()->failProcess(platform::webview::ProcessFailedKind::browserProcessExited, 1);
  rig.advance(1500ms);  // the recovery loads a new page, which would receive a stale answer
  rig.settle();
  ASSERT_EQ(rig.peers.size(), 2u);
  release.set_value();
  const auto freshId = rig.peer()->callHost("cache.get", {{"key", "__clerk_client_jwt"}});
  ASSERT_TRUE(rig.replyOf(freshId));  // answered after the stale call, from the same worker queue
  EXPECT_EQ(old->repliesTo(id), 0u);
  EXPECT_EQ(rig.peer()->repliesTo(id), id == freshId ? 1u : 0u);
}

}  // namespace
}  // namespace murmurquill
