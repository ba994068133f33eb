/*
 * Runs the growth store against a SQLite file in a temporary folder and checks it from outside:
 * tests call the store, then read the tables back with SQL as rows of text. Two scripted channels
 * stand in for the transports and keep the events they encoded apart from the deliveries they
 * received, so what was queued and what was sent can be checked separately. The worker is never
 * started here; deliveries happen only where a test calls the dispatch itself. States the public
 * calls do not produce directly, such as a claim left by an earlier run, are inserted into the
 * file between two opens.
 */
#include "Services/Growth/Store/GrowthEventService.h"

#include <gtest/gtest.h>

#include "Services/Authentication/AuthenticationTestSupport.h"
#include "Services/Foundation/Configuration/ConfigurationProvider.h"
#include "Services/Growth/Store/GrowthStoreTestSupport.h"
#include "platform/core/Clock.h"
#include "platform/fs/FsTestSupport.h"

namespace murmurquill {
namespace {

using namespace std::chrono_literals;
using testing::queryRows;
using Rows = std::vector<std::vector<std::string>>;

// This id must come back unchanged in the installations row and in the events given to the
// channels.
constexpr std::string_view kDevice = "6f1c2d3e-4a5b-4c6d-8e7f-0a1b2c3d4e5f";

// Declaration order matters: the clock override refers to the clock, and the database path is
// built from the folder. A test's store is a local of the test body, so it is destroyed before the
// channels and the authentication source it borrows.
class GrowthEventServiceTest : public ::testing::Test {
 protected:
  // Signs in the account that the default fact names. Facts of another account are ignored, so
  // without this the milestone tests would find empty tables.
  GrowthEventServiceTest() { authentication.publish(testing::signedInSnapshot("user_1")); }

  // The defaults describe a new, eligible installation. Opening again on the same path plays a
  // later start, which is why several tests close the first store in a block of its own. The path
  // is read at the call, so a test may change it beforehand.
  std::unique_ptr<GrowthEventService> open(bool eligible = true, bool enrolled = false, std::string reason = "fresh") {
    return std::make_unique<GrowthEventService>(database, std::string(kDevice), eligible, &channel0, &channel1,
                                                enrolled, std::move(reason), &authentication);
  }
  // Facts built here differ by operation id and kind alone, the two things that decide whether a
  // fact is new. The time is the present, inside the limit of 60 s ahead.
  GrowthFact fact(std::string operation, GrowthFactKind kind = GrowthFactKind::realDictation) {
    return {"user_1", "production", std::move(operation), kind, 0, platform::systemTimeMs()};
  }
  Rows rows(const std::string& sql) const { return queryRows(database, sql); }
  // Row order is insertion order, so for one event the channel 0 row comes before the channel 1
  // row. Numbers are compared as text.
  Rows outbox() const { return rows("SELECT channel, state, attempts FROM outbox ORDER BY rowid"); }
  std::vector<std::string> milestoneNames() const {
    std::vector<std::string> names;
    for (const auto& row : rows("SELECT name FROM milestones ORDER BY rowid")) names.push_back(row[0]);
    return names;
  }

  platform::ManualClock clock;
  platform::ScopedClockOverride clockOverride{clock};
  testing::ScopedDiagnostics diagnostics;
  platform::testing::TempFolder temp;
  // Nothing in the fixture creates these two folders; the opening store has to.
  std::filesystem::path database = temp / "Preferences" / "Attribution" / "growth.sqlite3";
  testing::ScriptedAuthenticationStateSource authentication;
  testing::ScriptedGrowthTransport channel0;
  testing::ScriptedGrowthTransport channel1;
};

TEST_F(GrowthEventServiceTest, FirstStartRecordsTheInstallationAsItStarts) {
  struct Case {
    bool eligible;
    bool enrolled;
    const char* reason;
    bool stillEligible;
    const char* storedReason;
  };
  // With no stored row, the result is eligible only if the caller says so and the installation was
  // not enrolled before. Enrolment also replaces the caller's reason: the third case passes true
  // and "fresh" but stores 0 and "history_missing".
  for (const Case& c :
       {Case{true, false, "fresh", true, "fresh"},
        Case{false, false, "pre_counter_upgrade", false, "pre_counter_upgrade"},
        Case{true, true, "fresh", false, "history_missing"}, Case{false, true, "unknown", false, "history_missing"}}) {
    SCOPED_TRACE(std::string(c.reason) + (c.enrolled ? " enrolled" : ""));
    // The store of the previous turn is closed by now. Without the removal its row would still be
    // there, and the enrolled cases would no longer meet a missing history.
    std::filesystem::remove(database);
    auto store = open(c.eligible, c.enrolled, c.reason);
    EXPECT_EQ(store->isEligible(), c.stillEligible);
    EXPECT_EQ(rows("SELECT id, eligible, ruleVersion, reason, firstVersion FROM installations"),
              (Rows{{std::string(kDevice), c.stillEligible ? "1" : "0", "1", c.storedReason,
                     std::string(applicationVersion())}}));
  }
}

TEST_F(GrowthEventServiceTest, EnrolledInstallationWithoutHistoryStaysIneligible) {
  { EXPECT_FALSE(open(true, true)->isEligible()) << "the history was lost: counts would restart"; }
  EXPECT_EQ(rows("SELECT eligible, reason FROM installations"), (Rows{{"0", "history_missing"}}));
  // These arguments would make a new installation eligible; the stored 0 outweighs them.
  EXPECT_FALSE(open(true, false)->isEligible()) << "once stored as ineligible, always ineligible";
}

// Only the reason follows the latest ineligible start; the eligibility flag has no way back to 1.
TEST_F(GrowthEventServiceTest, IneligibleStartOverwritesTheStoredReason) {
  { open(false, false, "pre_counter_upgrade"); }
  { open(false, false, "unknown"); }
  EXPECT_EQ(rows("SELECT eligible, reason FROM installations"), (Rows{{"0", "unknown"}}));
}

TEST_F(GrowthEventServiceTest, UnknownChannelZeroRowsAreSentAgainAfterReopenChannelOneRowsAreNot) {
  { auto store = open(); }
  // Plays a run that ended between claiming a row and settling it, so whether the event went out
  // is not known.
  testing::execute(database,
                   "INSERT INTO outbox(eventId, channel, body, state) VALUES('a', 0, 'b', 'unknown'),"
                   " ('a', 1, 'b', 'unknown')");
  auto store = open();
  // Reopening changes the state alone: attempts keeps the 0 it had by default from the insert.
  EXPECT_EQ(outbox(), (Rows{{"0", "pending", "0"}, {"1", "unknown", "0"}}));
}

// An open runs the schema script only when a table is missing; either way it requeues the claimed
// channel-0 rows and leaves the rows of the tables it had.
TEST_F(GrowthEventServiceTest, ReopenRestoresALostTableKeepsTheRestAndRequeuesClaimedRows) {
  // The empty name is the turn in which no table is dropped, so it covers an open that finds the
  // schema complete.
  for (const std::string lost : {"", "installations", "facts", "milestones", "accounts", "outbox"}) {
    SCOPED_TRACE("lost table: " + (lost.empty() ? std::string("none") : lost));
    std::filesystem::remove_all(database.parent_path());
    { auto store = open(); }
    testing::execute(database,
                     "INSERT INTO outbox(eventId, channel, body, state) VALUES('a', 0, 'b', 'unknown');"
                     "INSERT INTO facts(installation, kind) VALUES('i', 1);"
                     "INSERT INTO milestones(installation, name, eventId) VALUES('i', 'n', 'e');"
                     "INSERT INTO accounts(installation, account) VALUES('i', 'u');");
    if (!lost.empty()) testing::execute(database, "DROP TABLE " + lost);
    auto store = open();
    // Holds even when the installations table was the one lost: the store is opened as not
    // enrolled, so the missing row is written anew as eligible.
    EXPECT_TRUE(store->isEligible());
    EXPECT_EQ(rows("SELECT id FROM installations"), (Rows{{std::string(kDevice)}}));
    // Only the dropped table comes back empty. In the other turns the claimed row survives and is
    // pending again.
    EXPECT_EQ(outbox(), lost == "outbox" ? Rows{} : (Rows{{"0", "pending", "0"}}));
    EXPECT_EQ(rows("SELECT installation FROM facts"), lost == "facts" ? Rows{} : (Rows{{"i"}}));
    EXPECT_EQ(rows("SELECT eventId FROM milestones"), lost == "milestones" ? Rows{} : (Rows{{"e"}}));
    EXPECT_EQ(rows("SELECT account FROM accounts"), lost == "accounts" ? Rows{} : (Rows{{"u"}}));
  }
}

TEST_F(GrowthEventServiceTest, UnopenableDatabaseThrowsWithItsReason) {
  std::ofstream(temp / "file") << "x";
  // A regular file stands where the parent folder should be, so creating the folder fails. The
  // exception type derives from std::runtime_error, so a caller that catches that sees this
  // failure too.
  database = temp / "file" / "growth.sqlite3";
  EXPECT_THROW(open(), std::filesystem::filesystem_error);
}

TEST_F(GrowthEventServiceTest, FirstAndFifthRealDictationMakeMilestonesOnEveryEnabledChannel) {
  auto store = open();
  // Facts 1 and 5 add a milestone and 2 to 4 add none; the sixth shows that nothing follows the
  // fifth. Two milestones on two channels give the four outbox rows below.
  for (int i = 1; i <= 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(store->recordFact(fact("op-" + std::to_string(i))));
    const auto expected = i < 5 ? std::vector<std::string>{"mq_first_real_dictation"}
                                : std::vector<std::string>{"mq_first_real_dictation", "mq_real_dictation_5"};
    EXPECT_EQ(milestoneNames(), expected);
  }
  EXPECT_EQ(outbox(),
            (Rows{{"0", "pending", "0"}, {"1", "pending", "0"}, {"0", "pending", "0"}, {"1", "pending", "0"}}));
  // Nothing has been dispatched yet: a channel sees the event when its body is encoded, while the
  // fact is being recorded.
  const auto events = channel1.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "mq_first_real_dictation");
  EXPECT_EQ(events[0].installationId, kDevice);
  EXPECT_EQ(events[0].appVersion, applicationVersion());
  EXPECT_EQ(events[0].operationId, "op-1");
  EXPECT_EQ(events[1].name, "mq_real_dictation_5");
  EXPECT_EQ(channel0.events()[0].eventId, events[0].eventId) << "one event, one id, on both channels";
}

TEST_F(GrowthEventServiceTest, EachKindMakesItsFirstMilestoneOnce) {
  auto store = open();
  for (const auto kind :
       {GrowthFactKind::realEdit, GrowthFactKind::dictionarySaved, GrowthFactKind::dictionaryApplied}) {
    // The same two operation ids serve all three kinds. If an id counted as used across kinds, the
    // second and third kind would get no milestone.
    EXPECT_TRUE(store->recordFact(fact("a", kind)));
    EXPECT_TRUE(store->recordFact(fact("b", kind)));
  }
  EXPECT_EQ(milestoneNames(), (std::vector<std::string>{"mq_first_real_edit", "mq_first_dictionary_saved",
                                                        "mq_first_dictionary_applied"}));
}

TEST_F(GrowthEventServiceTest, DuplicateFactsCountOnce) {
  auto store = open();
  // A repeat answers true, since the fact is already stored. Five calls would reach the
  // fifth-dictation milestone if calls were counted instead of distinct operations.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(store->recordFact(fact("same")));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM facts"), (Rows{{"1"}}));
  EXPECT_EQ(milestoneNames(), std::vector<std::string>{"mq_first_real_dictation"});
}

TEST_F(GrowthEventServiceTest, InvalidFactsAreRefusedAndStoreNothing) {
  auto store = open();
  struct Case {
    std::string_view name;
    void (*change)(GrowthFact&);
  };
  // Each change spoils one field of an otherwise valid fact; 61000 ms is just past the 60 s
  // allowed for a clock that runs ahead.
  const Case cases[] = {
      {"registration kind", [](GrowthFact& f) { f.kind = GrowthFactKind::registration; }},
      {"confirmation 3", [](GrowthFact& f) { f.confirmation = 3; }},
      {"account of 65 bytes", [](GrowthFact& f) { f.account = std::string(65, 'u'); }},
      {"operation with a space", [](GrowthFact& f) { f.operationId = "op 1"; }},
      {"more than 60 s ahead", [](GrowthFact& f) { f.occurredAtMs += 61000; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GrowthFact f = fact("op-1");
    c.change(f);
    // False means refused, unlike a fact of another account, which is ignored with true. The
    // 65-byte account is not the signed-in one either, so its refusal shows that validity is
    // checked first.
    EXPECT_FALSE(store->recordFact(f));
  }
  EXPECT_EQ(rows("SELECT COUNT(*) FROM facts"), (Rows{{"0"}}));
}

TEST_F(GrowthEventServiceTest, FactsOutsideTheSignedInAccountOrProductionAreIgnored) {
  auto store = open();
  GrowthFact other = fact("op-1");
  other.account = "user_2";
  // True tells the caller that there is nothing to retry, not that a row was written.
  EXPECT_TRUE(store->recordFact(other));
  GrowthFact test = fact("op-2");
  test.environment = "test";
  EXPECT_TRUE(store->recordFact(test));
  authentication.publish(testing::signingOutSnapshot("user_1"));
  auto noProfile = testing::signedInSnapshot("user_1");
  // The account still matches, but its update channel, which tells beta from other accounts, is
  // now unknown.
  noProfile.profile.reset();
  authentication.publish(noProfile);
  EXPECT_TRUE(store->recordFact(fact("op-3"))) << "a user without a profile cannot be classified";
  EXPECT_EQ(rows("SELECT COUNT(*) FROM facts"), (Rows{{"0"}}));
}

TEST_F(GrowthEventServiceTest, BetaAccountsRowsAreSkippedWithEmptyBodies) {
  auto beta = testing::signedInSnapshot("user_1");
  beta.profile->updateChannel = "beta";
  authentication.publish(beta);
  auto store = open();
  EXPECT_TRUE(store->recordFact(fact("op-1")));
  // The milestone still gets a row per channel, so it is used up for this account, but no body is
  // kept.
  EXPECT_EQ(rows("SELECT channel, state, body FROM outbox"),
            (Rows{{"0", "skipped_beta", ""}, {"1", "skipped_beta", ""}}));
  store->dispatchDueEvents();
  EXPECT_TRUE(channel0.deliveries().empty());
  EXPECT_TRUE(channel1.deliveries().empty());
}

TEST_F(GrowthEventServiceTest, DisabledChannelsGetNoRows) {
  channel1.enabled = false;
  auto store = open();
  EXPECT_TRUE(store->recordFact(fact("op-1")));
  EXPECT_EQ(outbox(), (Rows{{"0", "pending", "0"}}));
}

TEST_F(GrowthEventServiceTest, IneligibleFactsAreKeptButNeverCount) {
  {
    auto store = open(false, false, "pre_counter_upgrade");
    // Five distinct dictations would make both dictation milestones on an eligible installation.
    // Here they are stored with eligible 0, which keeps them out of the count.
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(store->recordFact(fact("old-" + std::to_string(i))));
  }
  EXPECT_EQ(rows("SELECT COUNT(*) FROM facts WHERE eligible=0"), (Rows{{"5"}}));
  EXPECT_TRUE(milestoneNames().empty());
}

TEST_F(GrowthEventServiceTest, EncoderWithoutABodyRollsTheWholeFactBack) {
  auto store = open();
  // Channel 0 can still encode, so its row must be undone together with the fact and the
  // milestone.
  channel1.encodes = false;
  EXPECT_FALSE(store->recordFact(fact("op-1")));
  EXPECT_TRUE(diagnostics.contains("growth transaction failed"));
  EXPECT_EQ(
      rows("SELECT (SELECT COUNT(*) FROM facts), (SELECT COUNT(*) FROM milestones), (SELECT COUNT(*) FROM outbox)"),
      (Rows{{"0", "0", "0"}}));
  channel1.encodes = true;
  // This works only because the fact itself was rolled back. Had it stayed, the second call would
  // be a duplicate and the milestone would be lost.
  EXPECT_TRUE(store->recordFact(fact("op-1"))) << "the same fact makes its milestone once it can be encoded";
  EXPECT_EQ(milestoneNames(), std::vector<std::string>{"mq_first_real_dictation"});
}

TEST_F(GrowthEventServiceTest, FailedEnrollmentTurnsMilestonesOffAtOnceAndForGood) {
  auto store = open();
  EXPECT_TRUE(store->markEnrollmentWriteFailed());
  EXPECT_TRUE(diagnostics.contains("growth history unknown; milestones disabled"));
  EXPECT_FALSE(store->isEligible());
  // Recording still succeeds after the switch; the fact merely makes no milestone.
  EXPECT_TRUE(store->recordFact(fact("op-1")));
  EXPECT_TRUE(milestoneNames().empty());
  EXPECT_EQ(rows("SELECT eligible, reason FROM installations"), (Rows{{"0", "enrollment_write_failed"}}));
}

TEST_F(GrowthEventServiceTest, MilestoneCarriesTheAccountsFirstVisitAndRegistrationTime) {
  auto store = open();
  // The manual clock does not move between this reading and the next call, so the store sees
  // exactly this time as the first visit.
  const auto firstVisit = platform::systemTimeMs();
  store->recordAccount("user_1", "production", std::nullopt);
  clock.advance(5s);
  store->recordAccount("user_1", "production", firstVisit - 1000);
  clock.advance(5s);
  // This time is earlier than the stored one and is still ignored: the first value to arrive wins,
  // not the smallest.
  store->recordAccount("user_1", "production", firstVisit - 9999);
  EXPECT_EQ(rows("SELECT firstVisit, registeredAt FROM accounts"),
            (Rows{{std::to_string(firstVisit), std::to_string(firstVisit - 1000)}}))
      << "the first visit stays; the first known registration time stays";
  EXPECT_TRUE(store->recordFact(fact("op-1")));
  const auto event = channel0.events().at(0);
  EXPECT_EQ(event.firstVisitMs, firstVisit);
  EXPECT_EQ(event.registeredAtMs, firstVisit - 1000);
}

TEST_F(GrowthEventServiceTest, AccountBaselinesNeedAValidAccountInProduction) {
  auto store = open();
  store->recordAccount("user 1", "production", std::nullopt);
  store->recordAccount("user_1", "test", std::nullopt);
  store->recordAccount(std::string(129, 'a'), "production", std::nullopt);
  // recordAccount returns nothing, so the empty table is the only sign that the space, the
  // environment and the 129 bytes were each refused.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM accounts"), (Rows{{"0"}}));
}

TEST_F(GrowthEventServiceTest, RegistrationsWaitForTheirAccountAndAreStoredOnce) {
  auto store = open();
  const auto now = platform::systemTimeMs();
  EXPECT_FALSE(store->recordRegistration({"user_1", "apple", now, std::nullopt}));
  // An empty last value means it is not yet known whether the account is beta, so the row has to
  // wait. The unsupported method above was refused outright.
  EXPECT_TRUE(store->recordRegistration({"user_1", "email", now, std::nullopt}));
  // This call does know that the account is not beta, yet the waiting row is not released by it
  // and the event keeps "email".
  EXPECT_TRUE(store->recordRegistration({"user_1", "google", now, false})) << "a second sign-up changes nothing";
  EXPECT_EQ(rows("SELECT channel, state FROM outbox"), (Rows{{"0", "awaiting_account"}}));
  store->dispatchDueEvents();
  EXPECT_TRUE(channel0.deliveries().empty()) << "held until the account is known";
  store->releaseAwaitingAccount("user_2", false);
  EXPECT_EQ(rows("SELECT state FROM outbox"), (Rows{{"awaiting_account"}}));
  store->releaseAwaitingAccount("user_1", false);
  EXPECT_EQ(rows("SELECT state FROM outbox"), (Rows{{"pending"}}));
  store->dispatchDueEvents();
  EXPECT_EQ(channel0.deliveries().size(), 1u);
  const auto event = channel0.events().at(0);
  EXPECT_EQ(event.name, "user_registered");
  EXPECT_EQ(event.authMethod, "email");
  EXPECT_EQ(event.kind, 2);
  EXPECT_TRUE(channel1.deliveries().empty()) << "registrations go over channel 0 only";
}

// What a release matches: a waiting row of an event that is this installation's registration of
// the account in its environment, by the row's event id as stored (a blob of the same bytes or a
// NULL is no match), whatever its channel.
TEST_F(GrowthEventServiceTest, ReleaseChangesOnlyWaitingRowsOfTheAccountsRegistration) {
  { auto store = open(); }
  // The second argument is ready SQL text: environment, account, name and event id, in the column
  // order of the table.
  const auto milestone = [&](std::string_view installation, const std::string& rest) {
    testing::execute(database, "INSERT INTO milestones VALUES('" + std::string(installation) + "', " + rest + ")");
  };
  // Only this event meets all the conditions. Each of the next four differs from it in a single
  // column.
  milestone(kDevice, "'production', 'user_1', 'user_registered', 'mine'");
  milestone(kDevice, "'production', 'user_1', 'first_dictation', 'other name'");
  milestone(kDevice, "'production', 'user_2', 'user_registered', 'other account'");
  milestone(kDevice, "'test', 'user_1', 'user_registered', 'other environment'");
  milestone("another-device", "'production', 'user_1', 'user_registered', 'other installation'");
  // Rows 1 and 2 should change. Row 3 has the right event but is not waiting, rows 4 and 5 hold a
  // blob and a NULL as event id, and rows 6 to 9 belong to the other events.
  const std::string waiting =
      "INSERT INTO outbox(eventId, channel, body, state) VALUES ('mine', 0, 'b', 'awaiting_account'),"
      " ('mine', 1, 'b', 'awaiting_account'), ('mine', 7, 'b', 'pending'), (CAST('mine' AS BLOB), 0, 'b',"
      " 'awaiting_account'), (NULL, 0, 'b', 'awaiting_account'), ('other name', 0, 'b', 'awaiting_account'),"
      " ('other account', 0, 'b', 'awaiting_account'), ('other environment', 0, 'b', 'awaiting_account'),"
      " ('other installation', 0, 'b', 'awaiting_account')";
  for (const auto& [beta, released] : {std::pair{false, "pending"}, std::pair{true, "skipped_beta"}}) {
    // The first turn has already released its rows, so the outbox is refilled; the milestones stay
    // as they are.
    testing::execute(database, "DELETE FROM outbox");
    testing::execute(database, waiting);
    // The store is a temporary and is closed at the end of this statement, before the rows are
    // read.
    open()->releaseAwaitingAccount("user_1", beta);
    Rows expected(9, {"awaiting_account"});
    expected[0] = expected[1] = {released};
    expected[2] = {"pending"};
    // Row 3 must stay pending in the beta turn too: a release does not skip rows that are already
    // queued.
    EXPECT_EQ(rows("SELECT state FROM outbox ORDER BY rowid"), expected) << "beta " << beta;
  }
}

TEST_F(GrowthEventServiceTest, BetaRegistrationsAreNeverSent) {
  auto store = open();
  const auto now = platform::systemTimeMs();
  EXPECT_TRUE(store->recordRegistration({"user_1", "email", now, true}));
  EXPECT_TRUE(store->recordRegistration({"user_2", "email", now, std::nullopt}));
  store->releaseAwaitingAccount("user_2", true);
  // A registration known to be beta is stored without a body. One that had to wait was encoded
  // first, and skipping it changes only its state. Event 0 being the one for user_2 shows that the
  // first registration was never encoded.
  EXPECT_EQ(rows("SELECT state, body FROM outbox ORDER BY rowid"),
            (Rows{{"skipped_beta", ""}, {"skipped_beta", "body:user_registered:" + channel0.events().at(0).eventId}}));
}

TEST_F(GrowthEventServiceTest, RegistrationsNeedAnEnabledAnalyticsChannel) {
  channel0.enabled = false;
  auto store = open();
  // The missing channel is not reported as a failure: the answer is true and no row is left to be
  // sent later.
  EXPECT_TRUE(store->recordRegistration({"user_1", "email", platform::systemTimeMs(), false}));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM outbox"), (Rows{{"0"}}));
}

TEST_F(GrowthEventServiceTest, RegistrationOnlyStoreKeepsNoFactsAndUsesChannelZero) {
  database = temp / "Preferences" / "Attribution" / "posthog-registration-test.sqlite3";
  auto store = GrowthEventService::createRegistrationOnly(database, "test", &channel0);
  EXPECT_FALSE(store->isEligible());
  GrowthFact f = fact("op-1");
  // Facts and account baselines are dropped quietly in this mode, even for the signed-in
  // production account.
  EXPECT_TRUE(store->recordFact(f));
  store->recordAccount("user_1", "production", std::nullopt);
  // Known not to be beta, so the row is pending at once. The call names no environment; the event
  // and its milestone take the one the store was created with.
  EXPECT_TRUE(store->recordRegistration({"user_1", "google", platform::systemTimeMs(), false}));
  EXPECT_EQ(rows("SELECT (SELECT COUNT(*) FROM facts), (SELECT COUNT(*) FROM accounts)"), (Rows{{"0", "0"}}));
  EXPECT_EQ(rows("SELECT installation, environment, name FROM milestones"), (Rows{{"", "test", "user_registered"}}));
  EXPECT_EQ(outbox(), (Rows{{"0", "pending", "0"}}));
  EXPECT_EQ(channel0.events().at(0).environment, "test");
  EXPECT_TRUE(channel0.events().at(0).installationId.empty());
}

}  // namespace
}  // namespace murmurquill
