/*
 * Drives the feature flag service from a thread bound as its owner executor, with scripted doubles
 * for store, provider and scheduler, and checks the snapshots, requests and timers that follow. A
 * test keeps shared state objects that the doubles also use, so it can answer a pending request
 * after the service has taken ownership of them. An answer only queues work, and the service
 * reacts once the owner executor is drained. Time is manual: timers fire when the clock is
 * advanced, while writing its current time directly moves time without firing them. A scenario
 * therefore runs as build, start, answer, drain and then read the published snapshot.
 */
#include <gtest/gtest.h>

#include <thread>

#include "Services/FeatureFlags/FeatureFlagService.h"
#include "Services/FeatureFlags/FeatureFlagTestSupport.h"
#include "Services/Foundation/Text/Digest.h"
#include "Services/Foundation/Threading/SerialExecutorTestSupport.h"

namespace murmurquill {
namespace {

using testing::ManualFlagClockState;
using testing::ManualFlagScheduler;
using testing::ScriptedFlagProvider;
using testing::ScriptedFlagProviderState;
using testing::ScriptedFlagStore;
using testing::ScriptedFlagStoreState;

// In nanoseconds, the unit of the manual clock, so 27 * second can be compared directly with the
// distance to a due time.
constexpr std::int64_t second = 1'000'000'000;

// One flag per scope, with opposite defaults: install-flag is off at compatibility version 2,
// account-flag is on at version 1. A remote true for the first or a remote false for the second is
// therefore visible as a change of value, not only of source.
FeatureFlagRegistry twoScopeRegistry(FlagStartupMode installMode = FlagStartupMode::noWait) {
  return FeatureFlagRegistry(
      {{"install-flag", "windows-install", FlagScope::installation, installMode, false, 2},
       {"account-flag", "windows-account", FlagScope::account, FlagStartupMode::noWait, true, 1}});
}

// Kept outside the callback because the service takes the callback by unique_ptr and may destroy
// it, called or not, while the test still has to read the result.
struct PreparationRecord {
  int calls = 0;
  FeatureFlagPreparation last;
};

class RecordingPreparation final : public IFeatureFlagPreparationCallback {
 public:
  explicit RecordingPreparation(std::shared_ptr<PreparationRecord> record) : record_(std::move(record)) {}
  void onFeatureFlagsPrepared(FeatureFlagPreparation preparation) override {
    ++record_->calls;
    record_->last = std::move(preparation);
  }

 private:
  std::shared_ptr<PreparationRecord> record_;
};

// The service takes observers as weak_ptr, so a test has to hold the shared_ptr for as long as it
// expects notifications. Each snapshot is copied because it arrives by reference.
class RecordingObserver final : public IFeatureFlagObserver {
 public:
  void onFeatureFlagsChanged(const FeatureFlagSnapshot& snapshot) override { seen.push_back(snapshot); }
  std::vector<FeatureFlagSnapshot> seen;
};

// Entries carry the remote key, such as "windows-install", whereas snapshots, overrides and cached
// values use the registry key "install-flag".
FlagFetchResult complete(std::vector<FlagFetchEntry> entries) {
  return {FlagFetchStatus::complete, FlagFetchFailure::none, std::move(entries)};
}

class FeatureFlagServiceTest : public ::testing::Test {
 protected:
  // Control operations throw off the owner executor, so the test thread has to become the owner
  // before the first of them.
  FeatureFlagServiceTest() { owner.bindToCurrentThread(); }

  // The doubles receive whichever state objects the fixture holds at this moment. A loop that
  // wants a fresh scenario must replace them before calling this, not after. The seed of 0 makes
  // the back-off delays repeatable, which the exact seconds in BackOffDelaysWithSeedZero depend
  // on.
  void make(FeatureFlagRegistry registry = twoScopeRegistry(), bool withProvider = true) {
    service =
        std::make_unique<FeatureFlagService>(owner, std::move(registry), std::make_unique<ScriptedFlagStore>(store),
                                             withProvider ? std::make_unique<ScriptedFlagProvider>(provider) : nullptr,
                                             std::make_unique<ManualFlagScheduler>(clock), 0u);
  }

  FeatureFlagStartContext context(bool remote = true) {
    return {"test", std::string(64, '0'), "1.0.15", "1.0.15", remote};
  }

  // The preparation callback can run before this returns, namely when no registered flag waits for
  // the cache.
  void start(bool remote = true) { service->start(context(remote), std::make_unique<RecordingPreparation>(prepared)); }

  void drain() { owner.runUntilIdle(); }

  // Overrides answered (with `overrides` when given) and the installation id resolved.
  void startAndResolve(std::map<std::string, StoredFlagValue> overrides = {}) {
    // Afterwards one fetch and one cache load for the installation scope are outstanding, and many
    // tests answer exactly these two next. The account scope stays idle until setAccount.
    start();
    // A missing status means nothing was stored, which counts as a completed load. Given overrides
    // turn it into an ok status with a snapshot that holds them.
    FlagStoreResult result{FlagStoreStatus::missing, std::nullopt, {}};
    if (!overrides.empty()) {
      result.status = FlagStoreStatus::ok;
      result.snapshot = StoredFlagSnapshot{};
      result.snapshot->entries = std::move(overrides);
    }
    ASSERT_TRUE(store->answer(FlagStoreOperation::loadOverrides, result));
    ASSERT_TRUE(store->answer(FlagStoreOperation::loadInstallation,
                              {FlagStoreStatus::ok, std::nullopt, "0f8fad5b-d9cb-469f-a165-70867728950e"}));
    drain();
  }

  // Throws std::out_of_range while nothing has been published, since the snapshot at revision 0
  // has no flags.
  FeatureFlagValue value(const std::string& key) { return service->snapshot().flags.at(key); }

  void failInstallationFetch() {
    // Needs a pending installation fetch, otherwise the assertion fails.
    ASSERT_TRUE(provider->answer(FlagScope::installation, FlagFetchResult::failedWith(FlagFetchFailure::network)));
    drain();
  }

  // Runs due timers and what they posted.
  void advance(std::int64_t ns) {
    // Fired timers only post to the owner executor, so without the drain their effect would not be
    // visible yet.
    clock->advance(ns);
    drain();
  }

  // Declared before the service and so destroyed after it, because the service keeps a reference
  // to this executor.
  ManualSerialExecutor owner;
  std::shared_ptr<ScriptedFlagStoreState> store = std::make_shared<ScriptedFlagStoreState>();
  std::shared_ptr<ScriptedFlagProviderState> provider = std::make_shared<ScriptedFlagProviderState>();
  std::shared_ptr<ManualFlagClockState> clock = std::make_shared<ManualFlagClockState>();
  std::shared_ptr<PreparationRecord> prepared = std::make_shared<PreparationRecord>();
  std::unique_ptr<FeatureFlagService> service;
};

TEST_F(FeatureFlagServiceTest, EvaluationPrecedenceTable) {
  struct Case {
    std::string_view name;
    bool remoteEnabled;
    bool overridesAnswered;
    std::map<std::string, StoredFlagValue> overrides;
    std::optional<bool> fetched;  // remote value of install-flag (compatibility 2)
    FeatureFlagValue expected;
  };
  // Each row isolates one rule. For example, an override stored as {1, true} has version 1 while
  // install-flag is registered with 2, so it is skipped and the default false remains, whereas {2,
  // false} matches and beats a fetched true.
  const Case cases[] = {
      {"default only", true, true, {}, std::nullopt, {false, FeatureFlagSource::registryDefault}},
      {"remote value", true, true, {}, true, {true, FeatureFlagSource::remote}},
      {"override beats remote", true, true, {{"install-flag", {2, false}}}, true, {false, FeatureFlagSource::override}},
      {"override of another version ignored",
       true,
       true,
       {{"install-flag", {1, true}}},
       std::nullopt,
       {false, FeatureFlagSource::registryDefault}},
      {"remote off shows overrides",
       false,
       true,
       {{"install-flag", {2, true}}},
       std::nullopt,
       {true, FeatureFlagSource::override}},
      {"remote hidden until overrides load", true, false, {}, true, {false, FeatureFlagSource::registryDefault}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // New states per case keep requests left over from the previous service out of the answers
    // given below.
    store = std::make_shared<ScriptedFlagStoreState>();
    provider = std::make_shared<ScriptedFlagProviderState>();
    make();
    start(c.remoteEnabled);
    // The installation id is answered before the overrides, the reverse of startAndResolve, so
    // that a remote value can arrive while the overrides load is still open. The last row depends
    // on this order.
    store->answer(FlagStoreOperation::loadInstallation,
                  {FlagStoreStatus::ok, std::nullopt, "0f8fad5b-d9cb-469f-a165-70867728950e"});
    drain();
    if (c.fetched) {
      ASSERT_TRUE(provider->answer(FlagScope::installation, complete({{"windows-install", *c.fetched}})));
      drain();
    }
    if (c.overridesAnswered) {
      FlagStoreResult overrides{c.overrides.empty() ? FlagStoreStatus::missing : FlagStoreStatus::ok, std::nullopt, {}};
      if (!c.overrides.empty()) overrides.snapshot = StoredFlagSnapshot{{}, {}, {}, {}, {}, c.overrides};
      ASSERT_TRUE(store->answer(FlagStoreOperation::loadOverrides, overrides));
      drain();
    }
    // Without an answered overrides load nothing may have been published yet, and value() would
    // throw on the empty flags.
    if (service->snapshot().revision == 0) {
      EXPECT_TRUE(service->snapshot().flags.empty());
    } else {
      EXPECT_EQ(value("install-flag"), c.expected);
    }
    if (!c.overridesAnswered) {
      // Evaluated as soon as anything publishes; the remote value stays hidden.
      service->setAccount({"acct", "stable", false});
      drain();
      EXPECT_EQ(value("install-flag"), c.expected);
    }
  }
}

TEST_F(FeatureFlagServiceTest, CachedValueOfAnotherCompatibilityVersionIsIgnored) {
  make();
  startAndResolve();
  ASSERT_EQ(store->count(FlagStoreOperation::loadRemote), 1u);
  // Taking the identity from the pending load makes the cached snapshot match its request, so the
  // entry's version 1 against the registered 2 is the only reason left to reject it.
  const FlagCacheIdentity identity = store->pending.back().request.identity;
  StoredFlagSnapshot cached;
  cached.identity = identity;
  cached.entries = {{"install-flag", {1, true}}};
  ASSERT_TRUE(store->answer(FlagStoreOperation::loadRemote, {FlagStoreStatus::ok, cached, {}}));
  drain();
  EXPECT_EQ(value("install-flag"), (FeatureFlagValue{false, FeatureFlagSource::registryDefault}));
}

// No flag in the default registry waits for the cache, so preparation completes inside start,
// before any store answer, with revision 0 and no flags.
TEST_F(FeatureFlagServiceTest, PreparationRunsInsideStartAndStartContextIsChecked) {
  make();
  struct Case {
    std::string_view name;
    FeatureFlagStartContext context;
  };
  // Each row breaks a single field and leaves the others well formed, so a throw can be traced to
  // that field.
  const Case cases[] = {
      {"underscore environment", {"te_st", std::string(64, '0'), "1", "", true}},
      {"129-byte environment", {std::string(129, 'e'), std::string(64, '0'), "1", "", true}},
      {"upper-case fingerprint", {"test", std::string(63, '0') + "A", "1", "", true}},
      {"63-digit fingerprint", {"test", std::string(63, '0'), "1", "", true}},
      {"empty app version", {"test", std::string(64, '0'), "", "", true}},
      {"129-byte writer build", {"test", std::string(64, '0'), "1", std::string(129, 'w'), true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(service->start(c.context, std::make_unique<RecordingPreparation>(prepared)), std::invalid_argument);
  }
  EXPECT_THROW(service->start(context(), nullptr), std::invalid_argument);
  EXPECT_EQ(prepared->calls, 0);
  EXPECT_TRUE(store->submitted.empty());

  // The refused starts submitted no request and left the service unstarted, which is why the same
  // instance still accepts this one. Once started, it refuses even a valid context.
  start();
  EXPECT_EQ(prepared->calls, 1);
  EXPECT_EQ(prepared->last.outcome, FeatureFlagPreparationOutcome::ready);
  EXPECT_EQ(prepared->last.snapshot.revision, 0u);
  EXPECT_TRUE(prepared->last.snapshot.flags.empty());
  EXPECT_THROW(start(), std::invalid_argument);
}

TEST_F(FeatureFlagServiceTest, AwaitedCacheDecidesThePreparationOutcome) {
  struct Case {
    std::string_view name;
    FlagStoreStatus overrides;
    std::int64_t answerAfter;
    FeatureFlagPreparationOutcome expected;
  };
  // Missing data is a normal answer and stays ready, while a failed read degrades. In the last row
  // the clock stands exactly on the one-second deadline.
  const Case cases[] = {
      {"missing overrides still ready", FlagStoreStatus::missing, 0, FeatureFlagPreparationOutcome::ready},
      {"failed overrides degrade", FlagStoreStatus::failed, 0, FeatureFlagPreparationOutcome::degraded},
      {"late answer times out", FlagStoreStatus::missing, second, FeatureFlagPreparationOutcome::timedOut},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store = std::make_shared<ScriptedFlagStoreState>();
    clock = std::make_shared<ManualFlagClockState>();
    prepared = std::make_shared<PreparationRecord>();
    make(twoScopeRegistry(FlagStartupMode::awaitCache));
    start();
    EXPECT_EQ(prepared->calls, 0);
    clock->now += c.answerAfter;  // the answer arrives after the deadline, before its timer ran
    store->answer(FlagStoreOperation::loadOverrides, {c.overrides, std::nullopt, {}});
    store->answer(FlagStoreOperation::loadInstallation,
                  {FlagStoreStatus::ok, std::nullopt, "0f8fad5b-d9cb-469f-a165-70867728950e"});
    // Only owner work runs here, no timer. The timedOut outcome of the last row therefore comes
    // from comparing the current time with the deadline, not from the deadline timer.
    drain();
    store->answer(FlagStoreOperation::loadRemote, {FlagStoreStatus::missing, std::nullopt, {}});
    drain();
    ASSERT_EQ(prepared->calls, 1);
    EXPECT_EQ(prepared->last.outcome, c.expected);
    EXPECT_EQ(provider->count(FlagScope::installation), 0u) << "preparation never waits for, nor starts, the network";
    advance(5 * second);
    EXPECT_EQ(provider->count(FlagScope::installation), 1u) << "the initial refresh follows";
  }
}

TEST_F(FeatureFlagServiceTest, StoreThatNeverAnswersTimesOutAfterOneSecond) {
  make(twoScopeRegistry(FlagStartupMode::awaitCache));
  start();
  // One nanosecond before the deadline nothing is reported; the following advance of 1 reaches it
  // and fires the timer.
  advance(second - 1);
  EXPECT_EQ(prepared->calls, 0);
  advance(1);
  ASSERT_EQ(prepared->calls, 1);
  EXPECT_EQ(prepared->last.outcome, FeatureFlagPreparationOutcome::timedOut);
  // A timeout still delivers evaluated defaults, unlike the empty snapshot handed out when nothing
  // is awaited.
  EXPECT_EQ(prepared->last.snapshot.flags.at("account-flag"),
            (FeatureFlagValue{true, FeatureFlagSource::registryDefault}));
}

TEST_F(FeatureFlagServiceTest, UnforcedPublicationOfSameValuesIsSilentForcedOneIsNot) {
  make();
  auto observer = std::make_shared<RecordingObserver>();
  const ObserverConnection connection = service->addObserver(observer);
  startAndResolve();
  ASSERT_EQ(observer->seen.size(), 1u);
  const auto revision = service->snapshot().revision;
  // An empty cache leaves all values as they were, so there is neither a new revision nor a
  // notification.
  store->answer(FlagStoreOperation::loadRemote, {FlagStoreStatus::missing, std::nullopt, {}});
  drain();
  EXPECT_EQ(service->snapshot().revision, revision);
  EXPECT_EQ(observer->seen.size(), 1u);
  // The flag values stay equal, but the account changes, so a new revision appears. There is no
  // drain because setAccount publishes and notifies observers before it returns.
  service->setAccount({"acct", "stable", false});
  EXPECT_EQ(service->snapshot().revision, revision + 1);
  EXPECT_EQ(observer->seen.size(), 2u);
}

TEST_F(FeatureFlagServiceTest, AccountBindingChangesTheCacheIdentityAndQueuesTheOldCacheForDeletion) {
  make();
  startAndResolve();
  service->setAccount({"account-a", "stable", true});
  EXPECT_EQ(service->snapshot().accountFingerprint, sha256Hex("account-a"));
  ASSERT_EQ(provider->count(FlagScope::account), 1u);
  // Kept as a copy to compare with the request that the channel switch produces.
  const FlagFetchRequest first = provider->fetched.back();
  EXPECT_EQ(first.distinctId, "account-a");
  EXPECT_EQ(first.personProperties.at("update_channel"), "stable");
  EXPECT_EQ(first.flagKeys, std::vector<std::string>{"windows-account"});
  ASSERT_EQ(store->submitted.back().operation, FlagStoreOperation::loadRemote);

  const auto publishedBefore = service->snapshot().revision;
  service->setAccount({"account-a", "stable", false});
  EXPECT_EQ(service->snapshot().revision, publishedBefore) << "repeating the binding changes nothing";

  // Only the channel differs, yet this counts as a new binding: the running fetch is cancelled, a
  // new one starts and the old identity is queued for clearing. The cache is not read although
  // loadCachedValues is true.
  service->setAccount({"account-a", "beta", true});
  ASSERT_EQ(provider->cancelled.back(), FlagScope::account);
  const FlagFetchRequest second = provider->fetched.back();
  EXPECT_EQ(second.identity.scopeKey, first.identity.scopeKey) << "same subject, same cache file";
  EXPECT_NE(second.identity.evaluationContextFingerprint, first.identity.evaluationContextFingerprint)
      << "values evaluated for the old channel no longer match";
  bool clearedOld = false;
  bool loadedNew = false;
  // Searches the whole history so that the test does not depend on where the clear falls among the
  // other requests.
  for (const auto& request : store->submitted) {
    clearedOld |= request.operation == FlagStoreOperation::clearRemote && request.identity == first.identity;
    loadedNew |= request.operation == FlagStoreOperation::loadRemote && request.identity == second.identity;
  }
  EXPECT_TRUE(clearedOld);
  EXPECT_FALSE(loadedNew) << "a switch never loads the cache";

  // Channel names are matched exactly, so "Beta" and an empty name are malformed and clear the
  // account. Rebinding a valid account first in each round makes sure there is a fingerprint to
  // lose.
  for (const char* channel : {"Beta", ""}) {
    SCOPED_TRACE(channel);
    service->setAccount({"account-a", "beta", false});
    service->setAccount({"account-a", channel, false});
    EXPECT_TRUE(service->snapshot().accountFingerprint.empty());
  }
}

TEST_F(FeatureFlagServiceTest, AnswerForAnOlderAccountIsIgnored) {
  make();
  startAndResolve();
  service->setAccount({"account-a", "stable", false});
  // Taken out of the pending list so that the later answer() finds the request of account-b, while
  // this callback can still be completed by hand.
  auto stale = std::move(provider->pending.back().callback);
  provider->pending.pop_back();
  service->setAccount({"account-b", "stable", false});
  stale->onFetchCompleted(complete({{"windows-account", false}}));
  drain();
  // The default is true and the late answer says false, so accepting it would show. The callback
  // carries the generation and request id of its own fetch, which no longer match after the second
  // binding.
  EXPECT_EQ(value("account-flag"), (FeatureFlagValue{true, FeatureFlagSource::registryDefault}));
  ASSERT_TRUE(provider->answer(FlagScope::account, complete({{"windows-account", false}})));
  drain();
  EXPECT_EQ(value("account-flag"), (FeatureFlagValue{false, FeatureFlagSource::remote}));
}

TEST_F(FeatureFlagServiceTest, BackOffDelaysWithSeedZero) {
  make();
  startAndResolve();
  advance(5 * second);  // the initial refresh finds the fetch in flight
  // The delay doubles from 27 to 432 seconds; the next doubling would give 864, but it stays at
  // 810 from there on.
  const std::int64_t expectedSeconds[] = {27, 54, 108, 216, 432, 810, 810};
  for (const auto delay : expectedSeconds) {
    SCOPED_TRACE(delay);
    // Also proves that the previous round's advance ended the back-off, because the timer must
    // have started this fetch.
    ASSERT_EQ(provider->count(FlagScope::installation), 1u);
    failInstallationFetch();
    ASSERT_TRUE(clock->nextDue());
    EXPECT_EQ(*clock->nextDue() - clock->now, delay * second);
    service->refreshNow(2, true);
    EXPECT_EQ(provider->count(FlagScope::installation), 0u) << "no fetch, forced or not, inside the back-off";
    advance(delay * second);
  }
}

TEST_F(FeatureFlagServiceTest, UnforcedRefreshesAreSpacedAndForcedOnesWaitForTheFetchInFlight) {
  make();
  startAndResolve();
  service->refreshNow(2, true);  // in flight: remembered
  ASSERT_TRUE(provider->answer(FlagScope::installation, complete({{"windows-install", true}})));
  drain();
  ASSERT_EQ(provider->count(FlagScope::installation), 1u)
      << "the remembered forced refresh runs after a complete answer";
  ASSERT_TRUE(provider->answer(FlagScope::installation, complete({{"windows-install", true}})));
  drain();
  const auto fetches = provider->fetched.size();
  service->refreshNow(3, false);
  // Written directly so that the initial refresh timer does not fire and start a fetch of its own.
  // The last fetch began at the old time: 899 seconds later an unforced refresh is still too
  // early, and one more second reaches the 900-second spacing.
  clock->now += 899 * second;
  service->refreshNow(2, false);
  EXPECT_EQ(provider->fetched.size(), fetches);
  clock->now += second;
  service->refreshNow(2, false);
  EXPECT_EQ(provider->fetched.size(), fetches + 1);

  // This request is remembered too, but only a complete answer releases it; the failure that
  // follows must not lead to an immediate fetch.
  service->refreshNow(2, true);  // in flight again
  failInstallationFetch();
  EXPECT_EQ(provider->count(FlagScope::installation), 0u) << "after a failure the back-off timer decides";
}

TEST_F(FeatureFlagServiceTest, CompleteAnswerErasesMissingFlagsPartialKeepsThemAndBacksOff) {
  make(FeatureFlagRegistry({{"a", "windows-a", FlagScope::installation, FlagStartupMode::noWait, false, 1},
                            {"b", "windows-b", FlagScope::installation, FlagStartupMode::noWait, false, 1}}));
  startAndResolve();
  ASSERT_TRUE(provider->answer(FlagScope::installation, complete({{"windows-a", true}, {"windows-b", true}})));
  drain();
  service->refreshNow(2, true);
  ASSERT_TRUE(provider->answer(FlagScope::installation,
                               {FlagFetchStatus::partial, FlagFetchFailure::none, {{"windows-a", false}}}));
  drain();
  EXPECT_EQ(value("a"), (FeatureFlagValue{false, FeatureFlagSource::remote}));
  EXPECT_EQ(value("b"), (FeatureFlagValue{true, FeatureFlagSource::remote}));
  // The timer due first may be the initial refresh, which starts no fetch inside the back-off, so
  // the loop below steps from timer to timer until a fetch is pending.
  EXPECT_TRUE(clock->nextDue()) << "partial answers back off";
  while (provider->count(FlagScope::installation) == 0 && clock->nextDue()) advance(*clock->nextDue() - clock->now);
  ASSERT_TRUE(provider->answer(FlagScope::installation, complete({{"windows-a", true}})));
  drain();
  // The complete answer left out windows-b, so its earlier remote true is erased and the default
  // false returns.
  EXPECT_EQ(value("b"), (FeatureFlagValue{false, FeatureFlagSource::registryDefault}));
}

TEST_F(FeatureFlagServiceTest, MalformedAnswersCountAsInvalidResponses) {
  struct Case {
    std::string_view name;
    FlagFetchResult result;
  };
  std::vector<FlagFetchEntry> many;
  // The keys are distinct and well formed, which leaves the number of entries as the only fault of
  // that answer.
  for (int i = 0; i < 129; ++i) many.push_back({"windows-" + std::to_string(i), true});
  const Case cases[] = {
      {"129 entries", complete(many)},
      {"underscore key", complete({{"windows_install", true}})},
      {"duplicated key", complete({{"windows-install", true}, {"windows-install", false}})},
      {"complete with a failure",
       {FlagFetchStatus::complete, FlagFetchFailure::quotaLimited, {{"windows-install", true}}}},
      {"failed without a failure", {FlagFetchStatus::failed, FlagFetchFailure::none, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store = std::make_shared<ScriptedFlagStoreState>();
    provider = std::make_shared<ScriptedFlagProviderState>();
    clock = std::make_shared<ManualFlagClockState>();
    make();
    startAndResolve();
    ASSERT_TRUE(provider->answer(FlagScope::installation, c.result));
    drain();
    // An unacceptable answer is dropped as a whole. The usable windows-install entry beside a
    // contradictory status is neither applied nor saved.
    EXPECT_EQ(value("install-flag").source, FeatureFlagSource::registryDefault);
    EXPECT_EQ(store->count(FlagStoreOperation::saveRemote), 0u);
    EXPECT_TRUE(clock->nextDue());
  }
}

TEST_F(FeatureFlagServiceTest, ProviderRefusalIsHandledAsNetworkFailure) {
  make();
  provider->throwOnFetch = true;
  const std::int64_t started = clock->now;
  startAndResolve();
  // With this timer in place nextDue would report 5 seconds instead of the back-off. The remaining
  // 27 seconds equal the first delay after an ordinary network failure, and no exception left the
  // drain.
  clock->timers.erase(clock->timers.begin());  // the initial refresh at +5 s
  ASSERT_TRUE(clock->nextDue());
  EXPECT_EQ(*clock->nextDue() - started, 27 * second);
}

TEST_F(FeatureFlagServiceTest, CacheLoadAfterAFetchAnswerIsIgnoredAndForeignCacheIsNotApplied) {
  make();
  startAndResolve();
  const FlagCacheIdentity identity = store->pending.back().request.identity;
  ASSERT_TRUE(provider->answer(FlagScope::installation, complete({{"windows-install", false}})));
  drain();
  StoredFlagSnapshot cached;
  cached.identity = identity;
  // Identity and version both match, so this true would be accepted if it came first. It is
  // ignored only because a fetch has already answered for the scope.
  cached.entries = {{"install-flag", {2, true}}};
  ASSERT_TRUE(store->answer(FlagStoreOperation::loadRemote, {FlagStoreStatus::ok, cached, {}}));
  drain();
  EXPECT_EQ(value("install-flag"), (FeatureFlagValue{false, FeatureFlagSource::remote}));

  service->setAccount({"acct", "stable", true});
  FlagCacheIdentity foreign = store->pending.back().request.identity;
  // Only the evaluation context differs from the request. The entry's false contradicts the
  // default true, so applying it would be noticed.
  foreign.evaluationContextFingerprint = "v1:" + std::string(64, 'e');
  cached.identity = foreign;
  cached.entries = {{"account-flag", {1, false}}};
  ASSERT_TRUE(store->answer(FlagStoreOperation::loadRemote, {FlagStoreStatus::ok, cached, {}}));
  drain();
  EXPECT_EQ(value("account-flag").source, FeatureFlagSource::registryDefault);
}

TEST_F(FeatureFlagServiceTest, SavesAreSerialisedAndRetriedAtMostThreeTimes) {
  make();
  startAndResolve();
  ASSERT_TRUE(provider->answer(FlagScope::installation, complete({{"windows-install", true}})));
  drain();
  // Forced, because an unforced refresh would fall within the fetch spacing.
  service->refreshNow(2, true);
  ASSERT_TRUE(provider->answer(FlagScope::installation, complete({{"windows-install", false}})));
  drain();
  ASSERT_EQ(store->count(FlagStoreOperation::saveRemote), 1u) << "one save in flight, the newer one waits";
  ASSERT_TRUE(store->answer(FlagStoreOperation::saveRemote, {FlagStoreStatus::ok, std::nullopt, {}}));
  drain();
  ASSERT_EQ(store->count(FlagStoreOperation::saveRemote), 1u);
  // The save that waited carries the newest values, so the second answer's false is what gets
  // written.
  EXPECT_FALSE(store->pending.back().request.snapshot->entries.at("install-flag").value);

  // The save already pending is the first attempt. Failures one and two are each followed by a
  // retry 30 seconds later, and the third failure schedules none, so the queue is empty after the
  // loop.
  for (int attempt = 1; attempt <= 3; ++attempt) {
    SCOPED_TRACE(attempt);
    ASSERT_TRUE(store->answer(FlagStoreOperation::saveRemote, {FlagStoreStatus::failed, std::nullopt, {}}));
    drain();
    advance(30 * second);
  }
  EXPECT_EQ(store->count(FlagStoreOperation::saveRemote), 0u);
}

TEST_F(FeatureFlagServiceTest, RemoteOffClearsTheEnvironmentsCacheAndHidesRemoteValues) {
  make();
  startAndResolve();
  ASSERT_TRUE(provider->answer(FlagScope::installation, complete({{"windows-install", true}})));
  drain();
  service->setRefreshEnabled(false);
  EXPECT_EQ(value("install-flag").source, FeatureFlagSource::registryDefault);
  EXPECT_EQ(provider->cancelAllCalls, 1);
  const auto& clear = store->submitted.back();
  EXPECT_EQ(clear.operation, FlagStoreOperation::clearRemote);
  // The request names the environment and no single scope, as environmentWideIdentity builds it.
  EXPECT_TRUE(clear.identity.scopeKey.empty());
  // Switching on again starts from the installation id, which the installation scope needs before
  // it can load or fetch.
  service->setRefreshEnabled(true);
  EXPECT_EQ(store->submitted.back().operation, FlagStoreOperation::loadInstallation);
}

TEST_F(FeatureFlagServiceTest, NothingReachesTheServiceAfterStop) {
  make(twoScopeRegistry(FlagStartupMode::awaitCache));
  auto observer = std::make_shared<RecordingObserver>();
  const ObserverConnection connection = service->addObserver(observer);
  start();
  // Held back so that it can complete after stop, as a store still busy with a read would do. The
  // closed gate then drops the completion instead of posting it.
  auto overrides = std::move(store->pending.front().callback);
  service->stop();
  overrides->onStoreCompleted({FlagStoreStatus::missing, std::nullopt, {}});
  // Goes past both the one-second preparation deadline and the initial refresh, so any timer still
  // able to post would leave work on the executor.
  advance(10 * second);
  EXPECT_EQ(owner.pending(), 0u);
  EXPECT_EQ(prepared->calls, 0);
  EXPECT_TRUE(observer->seen.empty());
  // After stop, adding an observer on the owner executor does not throw but returns a connection
  // that is not connected.
  EXPECT_FALSE(service->addObserver(std::make_shared<RecordingObserver>()).isConnected());
  EXPECT_THROW(start(), std::invalid_argument);
}

TEST_F(FeatureFlagServiceTest, ControlOffTheOwnerExecutorThrows) {
  make();
  std::string error;
  std::thread other([&] {
    // The exception has to be caught within the thread, since one that escapes a thread function
    // ends the process. The message is read only after join, so it needs no lock.
    try {
      service->addObserver(std::make_shared<RecordingObserver>());
    } catch (const std::logic_error& e) {
      error = e.what();
    }
    // Reading the snapshot is the one operation allowed on a thread other than the owner, and so
    // it does not throw here.
    EXPECT_EQ(service->snapshot().revision, 0u);
  });
  other.join();
  EXPECT_EQ(error, "Feature flag control requires owner executor");
  EXPECT_THROW(FeatureFlagService(owner, twoScopeRegistry(), nullptr, nullptr, nullptr), std::invalid_argument);
}

TEST_F(FeatureFlagServiceTest, EmptyRegistryLoadsNothing) {
  make(FeatureFlagRegistry({}));
  start();
  // With no flag registered there is nothing to override or fetch, so start does not touch the
  // store, not even for the installation id.
  EXPECT_TRUE(store->submitted.empty());
  service->setAccount({"acct", "stable", false});
  EXPECT_TRUE(service->snapshot().flags.empty());
}

// A flag is on for an account only in a snapshot evaluated for that account: right after a
// sign-in the published snapshot may still be the previous account's, or no account's.
TEST(FeatureFlagForAccount, OnlyTheAccountTheSnapshotWasEvaluatedForSeesItsValue) {
  FeatureFlagSnapshot snapshot;
  snapshot.flags["windows-notes"] = {true, FeatureFlagSource::remote};
  snapshot.accountFingerprint = sha256Hex("user_a");
  struct Case {
    std::string_view name;
    bool enabled;
    std::string fingerprint;
    std::optional<std::string> account;
    bool expected;
  };
  // The flag counts as on only if it is enabled and the fingerprint equals the hash of the given
  // id. The last row stores the plain id "user_a" as fingerprint and must fail, which shows that
  // the id is hashed before comparing.
  const Case cases[] = {
      {"evaluated for the account", true, sha256Hex("user_a"), "user_a", true},
      {"evaluated for the previous account", true, sha256Hex("user_a"), "user_b", false},
      {"evaluated for no account", true, "", "user_a", false},
      {"no account signed in", true, sha256Hex("user_a"), std::nullopt, false},
      {"off for the account", false, sha256Hex("user_a"), "user_a", false},
      {"the id itself is not its fingerprint", true, "user_a", "user_a", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    snapshot.flags["windows-notes"].enabled = c.enabled;
    snapshot.accountFingerprint = c.fingerprint;
    EXPECT_EQ(featureEnabledForAccount(snapshot, "windows-notes", c.account), c.expected);
  }
  // The last row left a fingerprint that does not match user_a, and the unknown key still throws.
  // The key is thus checked even when the account alone would already make the answer false.
  try {
    featureEnabledForAccount(snapshot, "windows-unknown", "user_a");
    ADD_FAILURE() << "an unknown flag was answered";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Unregistered feature flag");
  }
}

}  // namespace
}  // namespace murmurquill
