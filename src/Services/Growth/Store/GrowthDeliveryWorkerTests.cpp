/*
 * Runs GrowthEventService on a real SQLite file with two scripted channels and a manual clock,
 * then checks what the channels received and how the outbox rows were left. Some tests call
 * dispatchDueEvents, which runs a pass on the test's own thread; the worker tests call start and
 * wait for deliveries from the pool. A fact reaches the outbox when it completes a milestone,
 * which here the first and the fifth dictation of an account do.
 */
#include "Services/Growth/Store/GrowthEventService.h"

#include <gtest/gtest.h>

#include "Services/Authentication/AuthenticationTestSupport.h"
#include "Services/Foundation/Threading/SerialPoolTestSupport.h"
#include "Services/Growth/Store/GrowthStoreTestSupport.h"
#include "platform/core/Clock.h"
#include "platform/core/ClockWaits.h"
#include "platform/fs/FsTestSupport.h"

namespace murmurquill {
namespace {

using namespace std::chrono_literals;
using testing::queryRows;
using Rows = std::vector<std::vector<std::string>>;
using Outcome = GrowthDeliveryOutcome;

class GrowthDeliveryTest : public ::testing::Test {
 protected:
  GrowthDeliveryTest() {
    // recordFact answers true but stores nothing when the signed-in account differs from the
    // fact's, so user_1 has to be published before its facts.
    authentication.publish(testing::signedInSnapshot("user_1"));
    // The file is new, so enrolled must be false: with true the service would find no installation
    // row, take the history for lost, become ineligible and make no milestones.
    store = std::make_unique<GrowthEventService>(database, "6f1c2d3e-4a5b-4c6d-8e7f-0a1b2c3d4e5f", true, &channel0,
                                                 &channel1, false, "fresh", &authentication);
  }
  // The store keeps raw pointers to the channels and the authentication source; resetting it here
  // stops its worker while they still exist.
  ~GrowthDeliveryTest() override { store.reset(); }

  // One milestone: one row on each enabled channel.
  void firstDictation(std::string operation = "op-1") {
    // Use a new operation id for every dictation that should count: a repeated one is ignored by
    // the key of the facts table, though recordFact still answers true.
    ASSERT_TRUE(store->recordFact(
        {"user_1", "production", std::move(operation), GrowthFactKind::realDictation, 0, platform::systemTimeMs()}));
  }
  // Rows on the growth database as (state, attempts, nextAttempt - now) per channel.
  Rows row(int channel) const {
    // The table holds absolute times. Subtracting now turns them into the wait that is left: 30000
    // is due in 30 s, and a stored 0 shows as minus the current time.
    return queryRows(database, "SELECT state, attempts, nextAttempt - " + std::to_string(platform::systemTimeMs()) +
                                   " FROM outbox WHERE channel=" + std::to_string(channel) + " ORDER BY rowid");
  }
  // Members are constructed from top to bottom: clockOverride needs clock, and database needs
  // temp, so keep this order.
  platform::ManualClock clock;
  platform::ScopedClockOverride clockOverride{clock};
  testing::ScopedDiagnostics diagnostics;
  platform::testing::TempFolder temp;
  std::filesystem::path database = temp / "growth.sqlite3";
  testing::ScriptedAuthenticationStateSource authentication;
  testing::ScriptedGrowthTransport channel0;
  testing::ScriptedGrowthTransport channel1;
  std::unique_ptr<GrowthEventService> store;
};

TEST_F(GrowthDeliveryTest, AcceptedRowIsSentOnceAndKept) {
  channel1.enabled = false;
  firstDictation();
  store->dispatchDueEvents();
  // Finds nothing to claim, since accepted is neither pending nor deferred.
  store->dispatchDueEvents();
  EXPECT_EQ(channel0.deliveries().size(), 1u);
  EXPECT_EQ(row(0).at(0).at(0), "accepted");
  EXPECT_EQ(row(0).at(0).at(1), "1");
}

TEST_F(GrowthDeliveryTest, RetriesBackOffDoublingUpToFiveMinutes) {
  channel1.enabled = false;
  channel0.script(std::vector<Outcome>(7, Outcome::retry));
  firstDictation();
  // The wait is 30000 shifted left by the attempts before this one, at most 4, and capped at
  // 300000. Attempts 0 to 3 give 30, 60, 120 and 240 s; 4 would give 480 s and is cut to 300 s.
  const std::int64_t expected[] = {30000, 60000, 120000, 240000, 300000, 300000, 300000};
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    store->dispatchDueEvents();
    EXPECT_EQ(row(0).at(0), (std::vector<std::string>{"pending", std::to_string(i + 1), std::to_string(expected[i])}));
    store->dispatchDueEvents();
    EXPECT_EQ(channel0.deliveries().size(), i + 1) << "not due before its back-off";
    // Moving exactly to the due time is enough, because the claim accepts nextAttempt equal to
    // now.
    clock.advance(std::chrono::milliseconds(expected[i]));
  }
}

TEST_F(GrowthDeliveryTest, NotReadyChannelDefersUntilItsReadySignal) {
  channel1.ready = false;
  firstDictation();
  store->dispatchDueEvents();
  EXPECT_EQ(channel0.deliveries().size(), 1u);
  EXPECT_TRUE(channel1.deliveries().empty());
  // A row whose channel is not ready is put off without being claimed, and attempts is raised by
  // the claim, hence 0 here.
  EXPECT_EQ(row(1).at(0), (std::vector<std::string>{"deferred", "0", "30000"})) << "attempts unchanged";
  channel1.becomeReady();
  // The ready signal sets nextAttempt to 0 and leaves the state deferred, which a pass can claim
  // as well as pending.
  EXPECT_EQ(row(1).at(0).at(2), std::to_string(-platform::systemTimeMs())) << "due at once";
  store->dispatchDueEvents();
  EXPECT_EQ(channel1.deliveries().size(), 1u);
  EXPECT_EQ(row(1).at(0).at(0), "accepted");
}

TEST_F(GrowthDeliveryTest, DeferredOutcomeWaitsThirtySeconds) {
  channel1.enabled = false;
  // The script covers the first delivery; the next one gets the channel's usual accepted answer.
  channel0.script({Outcome::deferred});
  firstDictation();
  store->dispatchDueEvents();
  // Here deliver itself answered deferred, after the claim, so attempts is 1.
  EXPECT_EQ(row(0).at(0), (std::vector<std::string>{"deferred", "1", "30000"}));
  clock.advance(30s);
  store->dispatchDueEvents();
  EXPECT_EQ(row(0).at(0).at(0), "accepted");
}

TEST_F(GrowthDeliveryTest, FinalOutcomesAreNeverSentAgainAndAskForReconciliation) {
  struct Case {
    std::string_view name;
    Outcome outcome;
    std::string_view state;
  };
  // The value 9 is normalized before the state is chosen, so its row is stored as unknown.
  const Case cases[] = {
      {"rejected", Outcome::rejected, "rejected"},
      {"installation changed", Outcome::installationChanged, "installationChanged"},
      {"unknown", Outcome::unknown, "unknown"},
      {"code outside the six", static_cast<Outcome>(9), "unknown"},
  };
  int operation = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh ids per case: each case is the first dictation of its own account.
    auto snapshot = testing::signedInSnapshot("user_" + std::to_string(++operation));
    authentication.publish(snapshot);
    channel1.script({c.outcome});
    // Rows and deliveries of earlier cases remain, so the checks count from here and look at the
    // last row.
    const std::size_t before = channel1.deliveries().size();
    ASSERT_TRUE(store->recordFact(
        {*snapshot.accountId, "production", "op", GrowthFactKind::realDictation, 0, platform::systemTimeMs()}));
    store->dispatchDueEvents();
    // An hour exceeds the longest back-off of five minutes, so a row still open to claims would be
    // sent by the second pass.
    clock.advance(1h);
    store->dispatchDueEvents();
    EXPECT_EQ(channel1.deliveries().size(), before + 1);
    EXPECT_EQ(row(1).back().at(0), c.state);
    EXPECT_TRUE(
        diagnostics.contains("growth delivery requires reconciliation channel=1 state=" + std::string(c.state)));
  }
}

TEST_F(GrowthDeliveryTest, UnknownOnChannelZeroIsResentOnlyAfterTheDatabaseIsOpenedAgain) {
  channel1.enabled = false;
  channel0.script({Outcome::unknown});
  firstDictation();
  store->dispatchDueEvents();
  clock.advance(1h);
  store->dispatchDueEvents();
  EXPECT_EQ(channel0.deliveries().size(), 1u);
  EXPECT_TRUE(diagnostics.contains("growth delivery requires reconciliation channel=0 state=unknown"));
  // Opening the file sets channel-0 rows from unknown back to pending. The row's 30 s back-off
  // ended within the hour above, so it is due at once. The new service is constructed before the
  // assignment destroys the old one, so both have the file open for a moment.
  store = std::make_unique<GrowthEventService>(database, "6f1c2d3e-4a5b-4c6d-8e7f-0a1b2c3d4e5f", true, &channel0,
                                               &channel1, false, "fresh", &authentication);
  store->dispatchDueEvents();
  EXPECT_EQ(channel0.deliveries().size(), 2u);
}

TEST_F(GrowthDeliveryTest, APassHandlesAtMostThirtyTwoRows) {
  channel1.enabled = false;
  // Forty accounts give forty first dictations and so forty rows; one account would reach far
  // fewer milestones. Each account must be the signed-in one when its fact is recorded.
  for (int i = 0; i < 40; ++i) {
    authentication.publish(testing::signedInSnapshot("user_" + std::to_string(i)));
    ASSERT_TRUE(store->recordFact(
        {"user_" + std::to_string(i), "production", "op", GrowthFactKind::realDictation, 0, platform::systemTimeMs()}));
  }
  store->dispatchDueEvents();
  EXPECT_EQ(channel0.deliveries().size(), 32u);
  store->dispatchDueEvents();
  // The first pass left 40 - 32 = 8 rows for this one.
  EXPECT_EQ(channel0.deliveries().size(), 40u);
}

// Rows a damaged file or another build left: event ids that are not text, channels that are no
// channel. Each row that can be sent is sent once a pass, and none holds back the rows after it.
TEST_F(GrowthDeliveryTest, DamagedOutboxRowsAreSentOnceAndHoldBackNoOther) {
  // isEnabled matters when a milestone's rows are made, not when they are sent: dispatch asks
  // isReady, so number-id below still goes out on channel 1.
  channel1.enabled = false;
  // The eventId column has TEXT affinity, so 7 is stored as text while the blob and the NULL stay
  // as they are. 4294967296 would become 0 in a 32-bit int, so the channel has to be tested in the
  // query, before it is narrowed.
  testing::execute(database,
                   "INSERT INTO outbox(eventId, channel, body, state) VALUES(X'6162', 0, 'blob-id', 'pending'),"
                   " (NULL, 0, 'null-id', 'pending'), (7, 1, 'number-id', 'pending'),"
                   " ('e-wide', 4294967296, 'wide-channel', 'pending'), ('e-7', 7, 'channel-7', 'pending'),"
                   " ('e-ok', 0, 'fine', 'pending')");
  store->dispatchDueEvents();
  EXPECT_EQ(channel0.deliveries(), (std::vector<std::string>{"blob-id", "null-id", "fine"}));
  EXPECT_EQ(channel1.deliveries(), (std::vector<std::string>{"number-id"}));
  EXPECT_EQ(queryRows(database, "SELECT state FROM outbox WHERE body IN ('blob-id', 'null-id', 'number-id', 'fine')"),
            (Rows{{"accepted"}, {"accepted"}, {"accepted"}, {"accepted"}}));
  EXPECT_EQ(queryRows(database, "SELECT state FROM outbox WHERE channel NOT IN (0, 1)"),
            (Rows{{"pending"}, {"pending"}}));
}

TEST_F(GrowthDeliveryTest, WorkerDeliversOnEveryWriteAndOnTheReadySignal) {
  channel1.ready = false;
  store->start();
  firstDictation();
  ASSERT_TRUE(channel0.waitForDeliveries(1));
  // Whether the channel-1 row was deferred before or after the signal, it is due at once now:
  // the readiness epoch closes that race. No clock moves here.
  channel1.becomeReady();
  ASSERT_TRUE(channel1.waitForDeliveries(1)) << "the ready signal wakes the worker";
  // Of dictations 2 to 5 just the fifth completes a milestone, so four facts add one delivery per
  // channel.
  for (int i = 2; i <= 5; ++i) firstDictation("op-" + std::to_string(i));
  ASSERT_TRUE(channel0.waitForDeliveries(2));
  ASSERT_TRUE(channel1.waitForDeliveries(2));
  EXPECT_EQ(channel0.events().back().name, "mq_real_dictation_5");
}

TEST_F(GrowthDeliveryTest, WorkerTakesAnotherPassAfterThirtySecondsOfPlatformTime) {
  channel1.enabled = false;
  channel0.script({Outcome::retry});
  // Recorded before start, so the pass that start posts finds it.
  firstDictation();
  store->start();
  ASSERT_TRUE(channel0.waitForDeliveries(1));
  EXPECT_FALSE(channel0.waitForDeliveries(2, 300ms)) << "nothing is due and nothing woke the worker";
  clock.advance(30s);  // the back-off has passed and so has the worker's wait
  ASSERT_TRUE(channel0.waitForDeliveries(2));
}

TEST_F(GrowthDeliveryTest, AStoppedWorkerDeliversNothingUntilStartedAgain) {
  channel1.enabled = false;
  store->start();
  firstDictation();
  ASSERT_TRUE(channel0.waitForDeliveries(1));
  store->stop();
  // Facts are still stored while the worker is stopped; without an executor the wake posts no
  // pass.
  firstDictation("op-2");
  firstDictation("op-3");
  firstDictation("op-4");
  firstDictation("op-5");
  // Reaches the deadline the worker had armed; stop must have cancelled it.
  clock.advance(30s);
  EXPECT_FALSE(channel0.waitForDeliveries(2, 300ms)) << "a stopped worker delivered";
  store->start();
  ASSERT_TRUE(channel0.waitForDeliveries(2)) << "the worker did not take up its work again";
  EXPECT_EQ(channel0.events().back().name, "mq_real_dictation_5");
}

// A write commits before it wakes the worker: when the pool has no thread for the pass the
// caller still hears that its facts were stored, and the next write wakes the worker again.
TEST_F(GrowthDeliveryTest, AWakeWithoutAThreadKeepsTheFactsStoredAndTheNextWriteDeliversThem) {
  channel1.enabled = false;
  store->start();
  firstDictation();
  ASSERT_TRUE(channel0.waitForDeliveries(1));
  {
    // While this holds the pool, posting a pass fails. The service marks a pass as queued after a
    // successful post, so the failure does not block later wakes.
    BusySerialPool busy;
    ASSERT_TRUE(busy.holding());
    for (int i = 2; i <= 5; ++i) {
      EXPECT_TRUE(store->recordFact({"user_1", "production", "op-" + std::to_string(i), GrowthFactKind::realDictation,
                                     0, platform::systemTimeMs()}))
          << "a stored fact reported as failed";
    }
  }
  // The rows of the first and the fifth dictation, both committed although no pass could be
  // posted.
  EXPECT_EQ(row(0).size(), 2u);
  EXPECT_FALSE(channel0.waitForDeliveries(2, 100ms));
  firstDictation("op-6");  // no milestone of its own; no clock moves
  ASSERT_TRUE(channel0.waitForDeliveries(2)) << "delivery stopped after a refused wake";
  EXPECT_EQ(channel0.events().back().name, "mq_real_dictation_5");
}

// A start the pool has no thread for tells its caller, and leaves the worker stopped, so that a
// later start runs it.
TEST_F(GrowthDeliveryTest, AStartWithoutAThreadRaisesAndALaterStartDelivers) {
  channel1.enabled = false;
  firstDictation();
  {
    BusySerialPool busy;
    ASSERT_TRUE(busy.holding());
    // The service sets its executor after the first post succeeds, so this failure does not make
    // the next start return early as already running.
    EXPECT_THROW(store->start(), std::system_error);
  }
  store->start();
  ASSERT_TRUE(channel0.waitForDeliveries(1)) << "the worker never ran";
}

TEST_F(GrowthDeliveryTest, StoppingAWaitingWorkerReturnsPromptly) {
  store->start();
  // Real time is measured because the manual clock stands still. The worker may be waiting on its
  // 30 s deadline, which stopping has to cancel rather than sit out.
  const auto started = platform::realSteadyNow();
  store.reset();
  EXPECT_LT(platform::realSteadyNow() - started, 5s);
}

TEST_F(GrowthDeliveryTest, ClaimIsKeptWhenAPassFails) {
  channel1.enabled = false;
  firstDictation();
  struct Throwing final : IGrowthEventTransport {
    bool isEnabled() const override { return true; }
    bool isReady() const override { return true; }
    ObserverConnection addReadyObserver(std::weak_ptr<IGrowthTransportReadyObserver>) override { return {}; }
    std::optional<std::string> encode(const GrowthEvent&) override { return "x"; }
    GrowthDeliveryOutcome deliver(const std::string&) override { throw std::runtime_error("lost"); }
  } throwing;
  // Closes the first service before another opens the file.
  store.reset();
  store = std::make_unique<GrowthEventService>(database, "6f1c2d3e-4a5b-4c6d-8e7f-0a1b2c3d4e5f", true, nullptr,
                                               &throwing, false, "fresh", &authentication);
  // The row was made for channel 0, which is now null. On channel 1 it reaches the throwing
  // transport.
  testing::execute(database, "UPDATE outbox SET channel=1");
  store->dispatchDueEvents();
  EXPECT_TRUE(diagnostics.contains("growth dispatch failed; durable claim retained"));
  // The claim was committed before deliver ran, and the exception skipped the settlement, so the
  // claimed state stands.
  EXPECT_EQ(row(1).at(0).at(0), "unknown") << "an unclear delivery is never repeated";
  // throwing is a local and is destroyed before the fixture, so the store that points to it must
  // go first.
  store.reset();
}

}  // namespace
}  // namespace murmurquill
