#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "Services/FeatureFlags/FeatureFlagService.h"
#include "Services/FeatureFlags/FeatureFlagTestSupport.h"
#include "Services/FeatureFlags/RemoteFlagProvider.h"
#include "Services/FeatureFlags/FeatureFlagStore.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnosticTestSupport.h"
#include "Services/Foundation/Threading/SerialExecutorTestSupport.h"
#include "Services/Foundation/Threading/ThreadSerialExecutor.h"
#include "platform/fs/FsTestSupport.h"
#include "standins/flags/FlagServiceStandin.h"

namespace murmurquill {
namespace {

using standins::FlagServiceStandin;
using standins::ScriptedResponse;

// Shared by the test and the callback, so it outlives whichever goes first. If the provider
// destroys the callback uncalled, the latch stays unsignalled and the result empty, which is how
// cancellation is observed.
struct Outcome {
  TestLatch done;
  std::optional<FlagFetchResult> result;
};

class ResultCallback final : public IRemoteFlagCallback {
 public:
  explicit ResultCallback(std::shared_ptr<Outcome> outcome) : outcome_(std::move(outcome)) {}
  void onFetchCompleted(FlagFetchResult result) override {
    // Stored before the signal: the test thread reads the result as soon as the latch lets it
    // through.
    outcome_->result = std::move(result);
    outcome_->done.signal();
  }

 private:
  std::shared_ptr<Outcome> outcome_;
};

// Returns the message of the refusal, or an empty string when construction succeeds. Another type
// of exception is not caught and fails the test.
std::string providerError(std::string host, std::string apiKey, std::u16string agent, bool loopback, std::uint64_t ms) {
  try {
    PostHogRemoteFlagProvider provider({std::move(apiKey), std::move(host)}, std::move(agent), loopback, ms);
    return {};
  } catch (const std::invalid_argument& error) {
    return error.what();
  }
}

TEST(PostHogRemoteFlagProviderConfiguration, OriginKeyTimeOutAndAgentRules) {
  struct Case {
    std::string_view name;
    std::string host;
    std::string apiKey;
    std::u16string agent;
    bool loopback;
    std::uint64_t timeoutMs;
    std::string_view error;
  };
  const std::u16string ua = u"MurmurQuill/1.0.15 FeatureFlags";
  // Each refused row breaks a single rule and keeps the other values valid, so the message names
  // the check that was hit. The numeric rows sit just outside the limits: 0 and 10001 for a range
  // of 1 to 10000, and 257 bytes for a key of at most 256.
  const Case cases[] = {
      {"https origin", "https://flags.example", "phc_key", ua, false, 10000, ""},
      {"https origin with port and slash", "https://flags.example:8443/", "phc_key", ua, false, 10000, ""},
      {"longer path", "https://flags.example/decide", "phc_key", ua, false, 10000, "Invalid feature flag origin"},
      {"query", "https://flags.example?x=1", "phc_key", ua, false, 10000, "Invalid feature flag origin"},
      {"user information", "https://user:pw@flags.example", "phc_key", ua, false, 10000, "Invalid feature flag origin"},
      {"no host", "https://", "phc_key", ua, false, 10000, "Invalid feature flag origin"},
      {"loopback http refused by default", "http://127.0.0.1:8080", "phc_key", ua, false, 10000,
       "Feature flags require HTTPS"},
      {"loopback http when allowed", "http://127.0.0.1:8080", "phc_key", ua, true, 10000, ""},
      {"localhost http even when allowed", "http://localhost:8080", "phc_key", ua, true, 10000,
       "Feature flags require HTTPS"},
      {"time-out 0", "https://flags.example", "phc_key", ua, false, 0, "Invalid PostHog flag configuration"},
      {"time-out 10001", "https://flags.example", "phc_key", ua, false, 10001, "Invalid PostHog flag configuration"},
      {"empty key", "https://flags.example", "", ua, false, 10000, "Invalid PostHog flag configuration"},
      {"257-byte key", "https://flags.example", std::string(257, 'k'), ua, false, 10000,
       "Invalid PostHog flag configuration"},
      {"empty agent", "https://flags.example", "phc_key", u"", false, 10000, "Feature flag user agent required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(providerError(c.host, c.apiKey, c.agent, c.loopback, c.timeoutMs), c.error);
  }
  EXPECT_THROW(makeLoopbackRemoteFlagProvider(0, "k", 1000), std::invalid_argument);
}

class PostHogRemoteFlagProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    standin.acceptApiKey("phc_key");
    // The key and port must match those used in request(), because the provider compares the
    // request with its own project fingerprint.
    provider = makeLoopbackRemoteFlagProvider(standin.port(), "phc_key", 2000);
  }

  FlagFetchRequest request(FlagScope scope = FlagScope::installation, std::string distinctId = "install-1") {
    FlagFetchRequest r;
    r.distinctId = std::move(distinctId);
    r.personProperties = {{"platform", "windows"}, {"app_version", "1.0.15"}};
    const std::string fp = projectFingerprint({"phc_key", "http://127.0.0.1:" + std::to_string(standin.port())});
    // The identity is derived from the very id and properties the request carries, which makes it
    // consistent. A test that changes either one afterwards gets a request the provider refuses.
    r.identity = makeFlagCacheIdentity("test", fp, scope, r.distinctId, r.personProperties);
    r.flagKeys = {"windows-a", "windows-b"};
    return r;
  }

  FlagFetchResult fetch(FlagFetchRequest r) {
    auto outcome = std::make_shared<Outcome>();
    provider->fetch(std::move(r), std::make_unique<ResultCallback>(outcome));
    // Blocks the test thread until the callback has run on the pool thread, making the
    // asynchronous fetch read like a plain call.
    EXPECT_TRUE(outcome->done.wait());
    return outcome->result.value_or(FlagFetchResult{});
  }

  // Declared before the provider and so destroyed after it: the provider can cancel and wait for
  // its request while the service still exists.
  FlagServiceStandin standin;
  std::unique_ptr<PostHogRemoteFlagProvider> provider;
};

TEST_F(PostHogRemoteFlagProviderTest, FetchesTheRequestedFlagsWithTheDocumentedBody) {
  standin.setFlag("windows-a", true);
  standin.setFlag("windows-b", false);
  // Served but not asked for; it must be missing from the entries compared below.
  standin.setFlag("windows-unrequested", true);
  const FlagFetchResult result = fetch(request());
  EXPECT_EQ(result.status, FlagFetchStatus::complete);
  EXPECT_EQ(result.entries, (std::vector<FlagFetchEntry>{{"windows-a", true}, {"windows-b", false}}));
  const auto recorded = standin.requests();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].target, "/flags?v=2");
  EXPECT_EQ(recorded[0].header("Content-Type").value_or(""), "application/json");
  // Compared as exact text, so the order of the properties matters too: app_version comes before
  // platform although request() lists them the other way round.
  EXPECT_EQ(
      recorded[0].body,
      R"({"api_key":"phc_key","distinct_id":"install-1","person_properties":{"app_version":"1.0.15","platform":"windows"}})");
}

TEST_F(PostHogRemoteFlagProviderTest, FailuresOfTheExchangeAreReportedNotThrown) {
  struct Case {
    std::string_view name;
    ScriptedResponse response;
    FlagFetchFailure failure;
  };
  ScriptedResponse redirect = ScriptedResponse::text(302, "");
  // Gives the redirect a usable target, so the httpStatus expected below shows that the 302 itself
  // was taken as the answer.
  redirect.headers.push_back({"Location", "/flags?v=3"});
  const Case cases[] = {
      {"malformed reply", ScriptedResponse::json(200, R"({"flags":)"), FlagFetchFailure::invalidResponse},
      {"reply without the errors flag", ScriptedResponse::json(200, R"({"flags":{}})"),
       FlagFetchFailure::invalidResponse},
      {"401", ScriptedResponse::json(401, "{}"), FlagFetchFailure::httpStatus},
      {"500", ScriptedResponse::json(500, "{}"), FlagFetchFailure::httpStatus},
      {"redirect is not followed", redirect, FlagFetchFailure::httpStatus},
      {"oversized reply", ScriptedResponse::json(200, std::string(maxFlagResponseBytes + 1, ' ')),
       FlagFetchFailure::invalidResponse},
      {"dropped connection", ScriptedResponse::dropConnection(), FlagFetchFailure::network},
      {"quota limited",
       ScriptedResponse::json(200,
                              R"({"quotaLimited":["feature_flags"],"flags":{},"errorsWhileComputingFlags":false})"),
       FlagFetchFailure::quotaLimited},
  };
  // All rows share one provider, so each also shows that the failure before it did not stop later
  // requests.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    standin.answerNextWith(c.response);
    const FlagFetchResult result = fetch(request());
    EXPECT_EQ(result.status, FlagFetchStatus::failed);
    EXPECT_EQ(result.failure, c.failure);
    EXPECT_TRUE(result.entries.empty());
  }
}

TEST_F(PostHogRemoteFlagProviderTest, StalledServiceTimesOut) {
  // A short limit keeps the test quick. The assignment also destroys the fixture's first provider,
  // which has no request in progress.
  provider = makeLoopbackRemoteFlagProvider(standin.port(), "phc_key", 300);
  standin.answerNextWith(ScriptedResponse::stallConnection());
  const FlagFetchResult result = fetch(request());
  EXPECT_EQ(result.failure, FlagFetchFailure::timeout);
  // Released only after the result is in, so the fetch was ended by the provider's own limit and
  // not by the service letting go.
  standin.server().releaseStalled();
}

TEST_F(PostHogRemoteFlagProviderTest, InconsistentRequestIsRefusedWithoutTraffic) {
  FlagFetchRequest r = request();
  // The identity was computed for "install-1", so the changed id no longer agrees with it. perform
  // refuses the request before opening a session, hence the empty request list below.
  r.distinctId = "someone-else";
  EXPECT_EQ(fetch(r).failure, FlagFetchFailure::invalidResponse);
  r = request();
  r.personProperties["email"] = "a@b";
  EXPECT_EQ(fetch(r).failure, FlagFetchFailure::invalidResponse);
  EXPECT_TRUE(standin.requests().empty());
  // A missing callback is refused by an exception on the calling thread, since there is nothing to
  // report a result to.
  EXPECT_THROW(provider->fetch(request(), nullptr), std::invalid_argument);
}

TEST_F(PostHogRemoteFlagProviderTest, QueueHoldsTwoAndCancelledRequestsAreNeverReported) {
  standin.answerNextWith(ScriptedResponse::stallConnection());
  auto performing = std::make_shared<Outcome>();
  auto waitingAccount = std::make_shared<Outcome>();
  auto waitingInstallation = std::make_shared<Outcome>();
  provider->fetch(request(), std::make_unique<ResultCallback>(performing));
  // Once the service has seen the first request, it has left the queue, so the next two fill both
  // places and the fourth call must throw.
  ASSERT_TRUE(standin.waitForRequests(1, std::chrono::seconds(10)));
  provider->fetch(request(FlagScope::account, "acct"), std::make_unique<ResultCallback>(waitingAccount));
  provider->fetch(request(), std::make_unique<ResultCallback>(waitingInstallation));
  EXPECT_THROW(provider->fetch(request(), std::make_unique<ResultCallback>(std::make_shared<Outcome>())),
               std::runtime_error);
  provider->cancel(FlagScope::account);
  EXPECT_FALSE(waitingAccount->done.isSignalled());
  // Drops the waiting installation request and cancels the performing one.
  provider->cancel(FlagScope::installation);
  // Completes while the first connection is still stalled, so it was the cancellation that freed
  // the executor. As requests run one after another, the cancelled one is finished by now and the
  // unsignalled latches below are final.
  EXPECT_EQ(fetch(request()).status, FlagFetchStatus::complete) << "a request queued afterwards is served";
  EXPECT_FALSE(performing->done.isSignalled());
  EXPECT_FALSE(waitingAccount->done.isSignalled());
  EXPECT_FALSE(waitingInstallation->done.isSignalled());
  // The stalled request and the last one; the two that were cancelled while waiting never reached
  // the service.
  EXPECT_EQ(standin.requests().size(), 2u);
  standin.server().releaseStalled();
}

// An executor for the test thread that also lets it wait for work posted from other threads.
class WaitableExecutor final : public ISerialExecutor {
 public:
  void post(std::unique_ptr<ISerialWorkItem> item) override {
    // The item goes in before the counter rises, so a waiter that sees the new count also finds
    // the work.
    inner.post(std::move(item));
    std::lock_guard lock(mutex);
    ++posted;
    changed.notify_all();
  }
  bool isCurrent() const override { return inner.isCurrent(); }
  // Runs work until `done` holds; false when nothing arrives for 10 s.
  template <class Predicate>
  bool runUntil(Predicate done) {
    while (!done()) {
      if (inner.runUntilIdle() > 0) continue;
      std::unique_lock lock(mutex);
      const auto seen = posted;
      // An item posted after runUntilIdle but before the lock is already included in seen, so the
      // count alone would miss it and wait in vain; the pending check catches it. The 10 s start
      // again with each wait and are not a limit for the whole call.
      if (!changed.wait_for(lock, std::chrono::seconds(10), [&] { return posted != seen || inner.pending() > 0; })) {
        return false;
      }
    }
    return true;
  }
  ManualSerialExecutor inner;
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t posted = 0;
};

TEST(FeatureFlagRemoteRefresh, ServiceBacksOffAfterServerErrorsAndRecoversAgainstTheStandin) {
  FlagServiceStandin standin;
  standin.acceptApiKey("phc_key");
  standin.setFlag("windows-notes", true);
  WaitableExecutor owner;
  owner.inner.bindToCurrentThread();
  auto store = std::make_shared<testing::ScriptedFlagStoreState>();
  auto clock = std::make_shared<testing::ManualFlagClockState>();
  const FlagProjectConfiguration project{"phc_key", "http://127.0.0.1:" + std::to_string(standin.port())};
  FeatureFlagService service(
      owner, FeatureFlagRegistry({{"notes", "windows-notes", FlagScope::account, FlagStartupMode::noWait, false, 1}}),
      std::make_unique<testing::ScriptedFlagStore>(store),
      makeLoopbackRemoteFlagProvider(standin.port(), "phc_key", 2000),
      std::make_unique<testing::ManualFlagScheduler>(clock), 0u);
  struct Ignore final : IFeatureFlagPreparationCallback {
    void onFeatureFlagsPrepared(FeatureFlagPreparation) override {}
  };
  service.start({"test", projectFingerprint(project), "1.0.15", "1.0.15", true}, std::make_unique<Ignore>());
  ASSERT_TRUE(store->answer(FlagStoreOperation::loadOverrides, {FlagStoreStatus::missing, std::nullopt, {}}));
  standin.answerNextWith(ScriptedResponse::json(503, "{}"));
  // The manual clock moves only when the test advances it, so the back-off can be compared with an
  // exact distance from this moment.
  const std::int64_t bound = clock->now;
  service.setAccount({"account-a", "stable", false});
  ASSERT_TRUE(owner.runUntil([&] { return clock->timers.size() >= 2; })) << "the failed fetch arms a back-off";
  clock->timers.erase(clock->timers.begin());  // the initial refresh
  // With the initial refresh erased, the timer left is the back-off, and its distance from bound
  // is the amount the clock is advanced by below.
  ASSERT_EQ(*clock->nextDue() - bound, 27'000'000'000);
  EXPECT_EQ(service.snapshot().flags.at("notes").source, FeatureFlagSource::registryDefault);

  // Reaches the back-off's due time exactly. The 503 was scripted for one answer, so this second
  // fetch gets the flag as set on the service.
  clock->advance(27'000'000'000);
  ASSERT_TRUE(owner.runUntil([&] { return service.snapshot().flags.at("notes").source == FeatureFlagSource::remote; }));
  EXPECT_TRUE(service.snapshot().flags.at("notes").enabled);
  EXPECT_EQ(standin.requests().size(), 2u);
  // One save for two requests: the failed fetch stored nothing.
  EXPECT_EQ(store->count(FlagStoreOperation::saveRemote), 1u);
  service.stop();
}

// The project key is the request's credential: it goes to the flag service in each body and
// nowhere else, whether the exchange works or fails.
TEST(FeatureFlagProjectKey, TravelsInRequestsButNeverInTheDiagnosticLogOrTheFlagFiles) {
  const std::string key = "phc_secret_project_key_5b1e";
  FlagServiceStandin standin;
  standin.acceptApiKey(key);
  standin.setFlag("windows-desktop-browser-auth", true);
  const auto diagnostics = std::make_shared<testing::CollectedDiagnosticLines>();
  // Installed before the provider and the service exist, so lines written while they are
  // constructed are collected as well.
  recordingDiagnosticSink.store(diagnostics);
  platform::testing::TempFolder temp;
  const std::filesystem::path directory = temp.path() / "FeatureFlags";
  {
    WaitableExecutor owner;
    owner.inner.bindToCurrentThread();
    ThreadSerialExecutor files;
    auto clock = std::make_shared<testing::ManualFlagClockState>();
    const FlagProjectConfiguration project{key, "http://127.0.0.1:" + std::to_string(standin.port())};
    FeatureFlagService service(owner, knownFeatureFlags(), std::make_unique<JsonFeatureFlagStore>(directory, files),
                               makeLoopbackRemoteFlagProvider(standin.port(), key, 2000),
                               std::make_unique<testing::ManualFlagScheduler>(clock), 0u);
    struct Ignore final : IFeatureFlagPreparationCallback {
      void onFeatureFlagsPrepared(FeatureFlagPreparation) override {}
    };
    service.start({"test", projectFingerprint(project), "1.0.15", "1.0.15", true}, std::make_unique<Ignore>());
    // A fetch that works and is saved.
    ASSERT_TRUE(owner.runUntil([&] {
      const auto flags = service.snapshot().flags;
      // Looked up with find because the predicate also runs on early snapshots, which may not
      // contain the flag yet.
      const auto it = flags.find("windows-desktop-browser-auth");
      return it != flags.end() && it->second.source == FeatureFlagSource::remote;
    }));
    ASSERT_TRUE(owner.runUntil([&] {
      // directory_iterator throws for a missing folder, and the folder may not have been created
      // when this is first evaluated.
      if (!std::filesystem::exists(directory)) return false;
      for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        if (entry.path().filename().string().starts_with("remote-")) return true;
      }
      return false;
    }));
    // Fetches that fail: a refused answer and a server error.
    standin.answerNextWith(ScriptedResponse::json(401, R"({"type":"authentication_error"})"));
    service.setAccount({"account-a", "stable", false});
    // The second request must have arrived before the 503 is scripted, so that it takes the 401
    // and the third request takes the 503.
    ASSERT_TRUE(standin.waitForRequests(2, std::chrono::seconds(10)));
    standin.answerNextWith(ScriptedResponse::json(503, "{}"));
    service.refreshNow(1, true);
    ASSERT_TRUE(standin.waitForRequests(3, std::chrono::seconds(10)));
    // The result is not checked: this gives the failures time to be handled, so that what they log
    // is part of the search.
    owner.runUntil([&] { return clock->timers.size() >= 2; });
    service.stop();
  }
  recordingDiagnosticSink.store(nullptr);

  const auto requests = standin.requests();
  ASSERT_GE(requests.size(), 3u);
  // Finding the key here word for word also shows that the searches below look for the form in
  // which it is really used.
  for (const auto& request : requests)
    EXPECT_NE(request.body.find(key), std::string::npos) << "the key is the credential";
  EXPECT_EQ(diagnostics->text().find(key), std::string::npos);
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(temp.path())) {
    if (!entry.is_regular_file()) continue;
    ++files;
    // Read in binary mode, so the bytes are searched exactly as they were written.
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content.find(key), std::string::npos) << entry.path();
  }
  // Guards against a search that passes because there was nothing to read.
  EXPECT_GE(files, 2u) << "the installation and the saved values were written";
}

}  // namespace
}  // namespace murmurquill
