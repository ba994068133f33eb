/*
 * Exercises the SQLite-backed queue of installation events through its public functions, with a
 * few direct SQL statements to count rows or plant values. Each fixture test gets its own database
 * file in a fresh temporary folder and passes the time in as plain seconds, so leases, retries and
 * expiry are tested without sleeping. Events follow one path: enqueue, lease (which counts an
 * attempt), then settle as delivered, discarded or to be retried. One test runs a second process
 * that exits while holding a lease, and the last tests cover the first-launch record and a path
 * that cannot be opened.
 */
#include <gtest/gtest.h>

#include <limits>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>

#include "Services/Analytics/Client/InstallationOutbox.h"
#include "platform/fs/FsTestSupport.h"

namespace murmurquill {
namespace {

namespace fs = std::filesystem;

class InstallationOutboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid and a random number keep test processes running at the same time out of each other's
    // folders.
    dir_ = fs::temp_directory_path() /
           ("mq-outbox-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}()));
    // The "nested" folder is not created here, so every fixture test also relies on the open call
    // making missing parents.
    path_ = dir_ / "nested" / "outbox.db";
    db_ = openInstallationOutbox(path_);
  }
  void TearDown() override {
    // The connection is closed before its folder is deleted, so SQLite no longer has the file open
    // when it goes.
    closeInstallationOutbox(db_);
    fs::remove_all(dir_);
  }
  // Counts every row in the table, including leased and expired ones that a lease call would
  // refuse. That lets a test tell "gone" from "not available now".
  std::int64_t count() {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db_, "SELECT COUNT(*) FROM events", -1, &stmt, nullptr);
    sqlite3_step(stmt);
    const auto n = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    return n;
  }
  // Passes only when the call throws a std::runtime_error with exactly this text. A call that
  // returns is recorded as a failure, and an exception of another type escapes to the test
  // framework, which fails the test.
  static void expectError(const char* text, const std::function<void()>& call) {
    try {
      call();
      ADD_FAILURE() << "expected " << text;
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), text);
    }
  }

  fs::path dir_;
  fs::path path_;
  sqlite3* db_ = nullptr;
};

TEST_F(InstallationOutboxTest, OpenCreatesMissingFoldersAndReopensTheSameQueue) {
  enqueueInstallationEvent(db_, "a", "body-a", 100);
  closeInstallationOutbox(db_);
  db_ = openInstallationOutbox(path_);
  const auto leased = leaseInstallationEvent(db_, "lease-1", 100);
  ASSERT_TRUE(leased);
  EXPECT_EQ(leased->body, "body-a");
}

TEST_F(InstallationOutboxTest, DuplicateUuidKeepsTheFirstBodyWithoutError) {
  enqueueInstallationEvent(db_, "a", "first", 100);
  enqueueInstallationEvent(db_, "a", "second", 101);
  EXPECT_EQ(count(), 1);
  EXPECT_EQ(leaseInstallationEvent(db_, "l", 101)->body, "first");
}

TEST_F(InstallationOutboxTest, BoundsOfIdAndBody) {
  // 65536 bytes is the largest accepted body and 65537 the first refused one. The final count of 1
  // shows that the refused calls left no row behind.
  enqueueInstallationEvent(db_, "exact", std::string(65536, 'x'), 100);
  expectError("installation_event_bounds",
              [&] { enqueueInstallationEvent(db_, "over", std::string(65537, 'x'), 100); });
  expectError("installation_event_bounds", [&] { enqueueInstallationEvent(db_, "", "b", 100); });
  expectError("first_launch_bounds", [&] { recordFirstLaunchEvent(db_, "", "", 100); });
  expectError("first_launch_bounds", [&] { recordFirstLaunchEvent(db_, "u", std::string(65537, 'x'), 100); });
  EXPECT_EQ(count(), 1);
}

TEST_F(InstallationOutboxTest, CountCapDropsTheOldestAndCountsIt) {
  // Ids run from e1000 to e1999 with times 100 to 1099, so there is exactly one oldest event. The
  // queue is then full at 1000 and nothing has been discarded yet.
  for (int i = 0; i < 1000; ++i) enqueueInstallationEvent(db_, "e" + std::to_string(1000 + i), "b", 100 + i);
  EXPECT_EQ(discardedInstallationEvents(db_), 0);
  enqueueInstallationEvent(db_, "newest", "b", 5000);
  EXPECT_EQ(count(), 1000);
  EXPECT_EQ(discardedInstallationEvents(db_), 1);
  EXPECT_EQ(leaseInstallationEvent(db_, "l", 5000)->uuid, "e1001") << "the oldest, e1000, was dropped";
}

TEST_F(InstallationOutboxTest, SizeCapDropsOldestUntilTenMegabytesFit) {
  const std::string big(65536, 'x');
  for (int i = 0; i < 160; ++i) enqueueInstallationEvent(db_, "e" + std::to_string(1000 + i), big, 100 + i);
  EXPECT_EQ(count(), 160) << "160 x 64 KiB is exactly 10 MiB";
  // One more byte brings the bodies to 10,485,761, so e1000 is dropped: 159 large bodies and "y"
  // remain, again 160 rows. The earlier count of 160 at exactly 10 MiB also shows that only body
  // bytes are measured, since ids or row overhead would already have passed the cap.
  enqueueInstallationEvent(db_, "one-more", "y", 1000);
  EXPECT_EQ(count(), 160);
  EXPECT_EQ(discardedInstallationEvents(db_), 1);
}

TEST_F(InstallationOutboxTest, ExpiredEventsAreNeverLeasedAndAreDeletedByTheNextEnqueue) {
  // 691,200 seconds. The test fixes only that this age is too old, not the exact second at which
  // an event expires.
  const std::int64_t eightDays = 8 * 86400;
  enqueueInstallationEvent(db_, "old", "b", 1000);
  EXPECT_FALSE(leaseInstallationEvent(db_, "l", 1000 + eightDays));
  EXPECT_FALSE(hasPendingInstallationEvents(db_, 1000 + eightDays));
  enqueueInstallationEvent(db_, "new", "b", 1000 + eightDays);
  EXPECT_EQ(count(), 1);
  EXPECT_EQ(discardedInstallationEvents(db_), 1);
}

TEST_F(InstallationOutboxTest, LeaseKeepsOtherTakersAwayForSixtySeconds) {
  enqueueInstallationEvent(db_, "a", "b", 100);
  const auto first = leaseInstallationEvent(db_, "l1", 100);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->attempts, 1);
  EXPECT_EQ(first->lease, "l1");
  // The lease taken at 100 holds through 159 and is free at 160. The refused call does not count
  // as an attempt, which is why the next lease reports 2 and not 3.
  EXPECT_FALSE(leaseInstallationEvent(db_, "l2", 159));
  const auto second = leaseInstallationEvent(db_, "l3", 160);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->attempts, 2);
}

// A failed attempt n waits 2^n seconds: 2, 4, 8 and so on up to 2048 for attempt 11. Attempt 12
// would give 4096 and is held to 3600. The first waits are shorter than the 60 second lease, so
// settling must also replace the lease time, or the next round would get nothing.
TEST_F(InstallationOutboxTest, RetryDelayDoublesAndStopsAtAnHour) {
  enqueueInstallationEvent(db_, "a", "b", 0);
  std::int64_t now = 0;
  for (int attempt = 1; attempt <= 14; ++attempt) {
    SCOPED_TRACE(attempt);
    const auto leased = leaseInstallationEvent(db_, "l" + std::to_string(attempt), now);
    ASSERT_TRUE(leased);
    ASSERT_EQ(leased->attempts, attempt);
    settleInstallationEvent(db_, *leased, false, false, now);
    const std::int64_t delay = attempt >= 12 ? 3600 : (std::int64_t{1} << attempt);
    // One second before the delay ends the event must still be refused; the next round then leases
    // it at exactly the end.
    EXPECT_FALSE(leaseInstallationEvent(db_, "early", now + delay - 1));
    now += delay;
  }
}

// The attempt count is read back from the file, where a damaged disk or an older build may have
// left any number: the lease still counts sensibly and the retry waits as after many attempts.
TEST_F(InstallationOutboxTest, AnAttemptCountOutOfRangeInTheFileIsHeldToWhatALeaseCounts) {
  struct Case {
    const char* name;
    std::int64_t stored;
    std::int32_t leased;
  };
  // Adding one to the largest 64-bit integer would overflow, 2^40 does not fit the 32-bit result,
  // and -7 must count as no attempts, so that its next lease is attempt 1.
  const Case cases[] = {
      {"the largest integer", std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int32_t>::max()},
      {"beyond 32 bits", std::int64_t{1} << 40, std::numeric_limits<std::int32_t>::max()},
      {"negative", -7, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string uuid = std::string("stored-") + c.name;
    enqueueInstallationEvent(db_, uuid, "b", 0);
    sqlite3_stmt* stmt = nullptr;
    // The queue's own functions only raise the count by leasing, so the odd value is written
    // straight into the row.
    sqlite3_prepare_v2(db_, "UPDATE events SET attempts = ? WHERE uuid = ?", -1, &stmt, nullptr);
    sqlite3_bind_int64(stmt, 1, c.stored);
    sqlite3_bind_text(stmt, 2, uuid.c_str(), -1, SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_DONE);
    sqlite3_finalize(stmt);
    const auto leased = leaseInstallationEvent(db_, "lease", 0);
    ASSERT_TRUE(leased);
    EXPECT_EQ(leased->attempts, c.leased);
    settleInstallationEvent(db_, *leased, false, false, 0);
    // The limit is tested before the shift because shifting a 64-bit value by 2147483647 is
    // undefined. For the negative case the lease counts 1 and the delay is 2 seconds.
    const std::int64_t delay = c.leased >= 12 ? 3600 : (std::int64_t{1} << c.leased);
    EXPECT_FALSE(leaseInstallationEvent(db_, "early", delay - 1));
    const auto again = leaseInstallationEvent(db_, "again", delay);
    ASSERT_TRUE(again);
    // Delivering the event empties the queue; otherwise the next case, which starts again at time
    // 0, could find this row beside its own.
    settleInstallationEvent(db_, *again, true, false, delay);
  }
}

TEST_F(InstallationOutboxTest, SettleWithAStaleLeaseChangesNothingButADiscardStillCounts) {
  enqueueInstallationEvent(db_, "a", "b", 100);
  // The "old" lease ends at 160, so at 161 "new" takes the same event and the first copy becomes
  // stale.
  auto stale = *leaseInstallationEvent(db_, "old", 100);
  const auto current = *leaseInstallationEvent(db_, "new", 161);
  settleInstallationEvent(db_, stale, true, false, 162);
  EXPECT_EQ(count(), 1) << "the new taker's event must not be deleted by the old lease";
  // A stale discard leaves the row for its current holder but still raises the discard counter to
  // 1.
  settleInstallationEvent(db_, stale, false, true, 162);
  EXPECT_EQ(count(), 1);
  EXPECT_EQ(discardedInstallationEvents(db_), 1);
  settleInstallationEvent(db_, current, true, false, 162);
  EXPECT_EQ(count(), 0);
  EXPECT_EQ(discardedInstallationEvents(db_), 1) << "delivery is not a discard";
}

TEST_F(InstallationOutboxTest, DeliveredEventIsNotSentAgain) {
  enqueueInstallationEvent(db_, "a", "b", 100);
  const auto leased = *leaseInstallationEvent(db_, "l", 100);
  settleInstallationEvent(db_, leased, true, false, 100);
  // 7200 seconds is past both the 60 second lease and the longest retry delay of 3600, so only a
  // removed row explains the empty result.
  EXPECT_FALSE(leaseInstallationEvent(db_, "l2", 100 + 7200));
  EXPECT_FALSE(hasPendingInstallationEvents(db_, 100));
}

TEST_F(InstallationOutboxTest, PendingCoversQueuedAndLeasedEvents) {
  EXPECT_FALSE(hasPendingInstallationEvents(db_, 100));
  enqueueInstallationEvent(db_, "a", "b", 100);
  EXPECT_TRUE(hasPendingInstallationEvents(db_, 100));
}

constexpr const char* dyingOutboxVariable = "MQ_TEST_OUTBOX_PATH";

TEST_F(InstallationOutboxTest, EventSurvivesAProcessThatDiesRightAfterQueuingIt) {
  platform::testing::ChildProcess child("InstallationOutboxDyingChild.DISABLED_QueuesLeasesAndDies",
                                        {{dyingOutboxVariable, path_.string()}});
  // Exit code 0 means the child queued the event and really held the lease when it ended; without
  // that the checks below would prove nothing.
  ASSERT_EQ(child.wait(), 0);
  EXPECT_TRUE(hasPendingInstallationEvents(db_, 100));
  EXPECT_FALSE(leaseInstallationEvent(db_, "l", 120)) << "the dead taker's lease still holds";
  // The child leased at 100, so its claim runs out at 160. Its attempt was stored with the lease,
  // which makes this one the second.
  const auto again = leaseInstallationEvent(db_, "l", 160);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, "kept");
  EXPECT_EQ(again->attempts, 2);
}

// The dying process of the test above.
TEST(InstallationOutboxDyingChild, DISABLED_QueuesLeasesAndDies) {
  // Keeps the body from running, and from ending the whole test process, when disabled tests are
  // switched on by hand.
  if (!platform::testing::isTestChild()) GTEST_SKIP() << "runs only as a child of another test";
  sqlite3* db = openInstallationOutbox(std::getenv(dyingOutboxVariable));
  enqueueInstallationEvent(db, "crash", "kept", 100);
  const auto leased = leaseInstallationEvent(db, "dying", 100);
  ::_exit(leased ? 0 : 1);  // no settle, no close: as if the process crashed mid-send
}

TEST_F(InstallationOutboxTest, FirstLaunchCandidateIsDecidedOncePerFile) {
  EXPECT_TRUE(claimFirstLaunchCandidate(db_, false));
  // The first answer is stored in the file, so a later call with the opposite argument still gets
  // true.
  EXPECT_TRUE(claimFirstLaunchCandidate(db_, true));
}

TEST_F(InstallationOutboxTest, ExistingInstallIsNeverACandidate) {
  EXPECT_FALSE(claimFirstLaunchCandidate(db_, true));
  EXPECT_FALSE(claimFirstLaunchCandidate(db_, false));
}

TEST_F(InstallationOutboxTest, FirstLaunchIsRecordedOncePerFile) {
  EXPECT_TRUE(recordFirstLaunchEvent(db_, "first", "launch-body", 100));
  EXPECT_FALSE(recordFirstLaunchEvent(db_, "second", "other-body", 101));
  EXPECT_EQ(count(), 1);
  EXPECT_EQ(leaseInstallationEvent(db_, "l", 101)->uuid, "first");
}

TEST_F(InstallationOutboxTest, FirstLaunchWithoutBodyConsumesTheLaunchAndQueuesNothing) {
  // An empty body still writes the first-launch record, so a later call with a real body returns
  // false and queues nothing.
  EXPECT_TRUE(recordFirstLaunchEvent(db_, "first", "", 100));
  EXPECT_FALSE(recordFirstLaunchEvent(db_, "second", "body", 101));
  EXPECT_EQ(count(), 0);
}

TEST_F(InstallationOutboxTest, FirstLaunchWhoseEventUuidIsTakenRollsBackEntirely) {
  enqueueInstallationEvent(db_, "same", "queued", 100);
  // A plain enqueue ignores a taken uuid, but here it must throw: the launch record and its event
  // are written together or not at all.
  EXPECT_THROW(recordFirstLaunchEvent(db_, "same", "launch", 100), std::runtime_error);
  EXPECT_TRUE(recordFirstLaunchEvent(db_, "other", "launch", 100)) << "the failed call left no first-launch row";
}

TEST(InstallationOutboxOpen, UnopenableFileFails) {
  const auto dir = fs::temp_directory_path() / ("mq-outbox-dir-" + std::to_string(::getpid()));
  fs::create_directories(dir / "is-a-folder");
  try {
    sqlite3* db = openInstallationOutbox(dir / "is-a-folder");
    closeInstallationOutbox(db);
    ADD_FAILURE() << "a folder cannot be an outbox";
  } catch (const std::runtime_error& error) {
    const std::string text = error.what();
    // Either text is accepted because the failure may show up when the path is opened or only at
    // the first statement.
    EXPECT_TRUE(text == "installation_outbox_open" || text == "installation_outbox_sql") << text;
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace murmurquill
