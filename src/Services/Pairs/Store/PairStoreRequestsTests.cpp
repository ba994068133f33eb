#include <gtest/gtest.h>

#include "Services/Pairs/Store/PairStoreTestSupport.h"
#include "platform/fs/FsTestSupport.h"

namespace murmurquill::pairs {
namespace {

using platform::testing::TempFolder;
using storetest::OpenDatabase;

constexpr std::int64_t dayMs = 86400000;
constexpr std::int64_t now = 100 * dayMs;

std::vector<std::string> ids(const std::vector<PairRecord>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.pair_id);
  return out;
}

TEST(PairStoreRequests, RecoveryClosesOnlyEarlierRunsOpenPairsAndListsUnreportedOnes) {
  TempFolder temp;
  // This process started at 1,000,000 with run "run-now".
  OpenDatabase db(temp / pairDatabaseFileName);
  auto earlier = storetest::openRecord("earlier", 500'000);
  earlier.process_run_id = "run-old";
  auto current = storetest::openRecord("current", 500'000);
  auto openedLater = storetest::openRecord("later", 1'500'000);
  openedLater.process_run_id = "run-other";
  auto terminatedOld = storetest::closedRecord("terminated-old", 600'000);
  terminatedOld.process_run_id = "run-old";
  terminatedOld.close_reason = "mq_terminating";
  auto terminatedNow = storetest::closedRecord("terminated-now", 700'000);
  terminatedNow.close_reason = "mq_terminating";
  auto reported = storetest::closedRecord("reported", 800'000);
  reported.enqueued_at_ms = 800'001;
  auto flagDue = storetest::closedRecord("flag-due", 900'000);
  flagDue.enqueued_at_ms = 900'001;
  flagDue.flagged_at_ms = 900'002;
  for (const auto& r : {earlier, current, openedLater, terminatedOld, terminatedNow, reported, flagDue}) {
    ASSERT_EQ(upsertPair(db.db, r, db.ctx, true), PairStoreStatus::ok) << r.pair_id;
  }

  const auto result = db.run(PairStoreOperation::repairAndList, PairRecord{}, now);
  ASSERT_EQ(result.status, PairStoreStatus::ok);
  EXPECT_EQ(ids(result.list), (std::vector<std::string>{"terminated-old", "terminated-now", "flag-due", "earlier"}));
  const auto& repaired = result.list.back();
  EXPECT_EQ(repaired.close_reason, "mq_restart");
  EXPECT_EQ(repaired.outcome, "no_final");
  EXPECT_EQ(repaired.closed_at_ms, now);
  EXPECT_TRUE(repaired.repaired_at_launch);
  EXPECT_FALSE(repaired.t1.has_value());
  EXPECT_EQ(repaired.t0, earlier.t0);
  EXPECT_TRUE(result.list[0].reported_after_restart);
  EXPECT_FALSE(result.list[1].reported_after_restart) << "closed by this run";
  EXPECT_EQ(db.rows("SELECT pair_id FROM pair_record WHERE closed_at_ms IS NULL ORDER BY pair_id"),
            (std::vector<std::vector<std::optional<std::string>>>{{"current"}, {"later"}}));
}

TEST(PairStoreRequests, TextsGoAfterThirtyDaysUnlessFlaggedAndRowsAfterNinety) {
  TempFolder temp;
  OpenDatabase db(temp / pairDatabaseFileName);
  auto old = storetest::closedRecord("old", now - 31 * dayMs);
  old.flag_note = u"kept?";
  auto flagged = storetest::closedRecord("flagged", now - 31 * dayMs);
  flagged.flagged_at_ms = now - 31 * dayMs;
  flagged.flag_note = u"kept";
  auto ancient = storetest::closedRecord("ancient", now - 91 * dayMs);
  ancient.flagged_at_ms = now - 91 * dayMs;
  const auto fresh = storetest::closedRecord("fresh", now - dayMs);
  for (const auto& r : {old, flagged, ancient, fresh})
    ASSERT_EQ(upsertPair(db.db, r, db.ctx, true), PairStoreStatus::ok);
  for (const char* id : {"ancient", "fresh"}) {
    ASSERT_EQ(db.run(PairStoreOperation::recordUploadReceipt, storetest::openRecord(id), now).status,
              PairStoreStatus::ok);
  }

  ASSERT_EQ(db.run(PairStoreOperation::purge, PairRecord{}, now).status, PairStoreStatus::ok);
  EXPECT_EQ(db.rows("SELECT pair_id,t0 IS NULL,t1 IS NULL,t1_window IS NULL,flag_note IS NULL,text_purged_at_ms "
                    "FROM pair_record ORDER BY pair_id"),
            (std::vector<std::vector<std::optional<std::string>>>{{"flagged", "0", "0", "1", "0", std::nullopt},
                                                                  {"fresh", "0", "0", "1", "1", std::nullopt},
                                                                  {"old", "1", "1", "1", "1", std::to_string(now)}}));
  EXPECT_EQ(db.rows("SELECT pair_id FROM pair_upload_receipt"),
            (std::vector<std::vector<std::optional<std::string>>>{{"fresh"}}));

  ASSERT_EQ(db.run(PairStoreOperation::purge, PairRecord{}, now + 60 * dayMs).status, PairStoreStatus::ok);
  EXPECT_EQ(db.rows("SELECT pair_id FROM pair_record ORDER BY pair_id"),
            (std::vector<std::vector<std::optional<std::string>>>{{"fresh"}}));
}

// The retention pass runs once a minute for as long as the program does: with nothing due it
// leaves the database's files as they were, however many pairs it holds.
TEST(PairStoreRequests, APurgeWithNothingDueWritesNothing) {
  TempFolder temp;
  OpenDatabase db(temp / pairDatabaseFileName);
  for (int i = 0; i < 20; ++i) {
    const auto id = "pair-" + std::to_string(i);
    ASSERT_EQ(upsertPair(db.db, storetest::closedRecord(id, now - (i + 1) * dayMs), db.ctx, true),
              PairStoreStatus::ok);
    ASSERT_EQ(db.run(PairStoreOperation::recordUploadReceipt, storetest::openRecord(id), now).status,
              PairStoreStatus::ok);
  }
  // Settled as a running program leaves it: the last pass cleared the WAL.
  ASSERT_EQ(sqlite3_exec(db.db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr), SQLITE_OK);

  platform::testing::FolderActivity activity;
  ASSERT_TRUE(activity.watch(temp.path()));
  for (int minute = 0; minute < 5; ++minute) {
    ASSERT_EQ(db.run(PairStoreOperation::purge, PairRecord{}, now + minute * 60'000).status, PairStoreStatus::ok);
  }
  std::vector<std::string> changes;
  for (auto& event : activity.drain())
    if (event.starts_with("change")) changes.push_back(event);
  EXPECT_TRUE(changes.empty()) << changes.size() << " changes, the first: " << changes.front();
  EXPECT_EQ(db.rows("SELECT count(*) FROM pair_record WHERE text_purged_at_ms IS NULL"),
            (std::vector<std::vector<std::optional<std::string>>>{{"20"}}));
  EXPECT_EQ(db.rows("SELECT count(*) FROM pair_upload_receipt"),
            (std::vector<std::vector<std::optional<std::string>>>{{"20"}}));
}

TEST(PairStoreRequests, OnlyRecentFinishedUnsentPairsAreUploadable) {
  TempFolder temp;
  OpenDatabase db(temp / pairDatabaseFileName);
  std::vector<PairRecord> records;
  records.push_back(storetest::closedRecord("good-old", now - 6 * dayMs));
  records.push_back(storetest::closedRecord("good-new", now - dayMs, "discarded"));
  auto noAudio = storetest::closedRecord("no-audio", now - dayMs);
  noAudio.audio_id = "";
  records.push_back(noAudio);
  records.push_back(storetest::closedRecord("unanchored", now - dayMs, "unanchored"));
  records.push_back(storetest::closedRecord("no-final", now - dayMs, "no_final"));
  auto purged = storetest::closedRecord("purged", now - dayMs);
  purged.text_purged_at_ms = now;
  records.push_back(purged);
  records.push_back(storetest::closedRecord("sent", now - dayMs));
  records.push_back(storetest::closedRecord("too-old", now - 8 * dayMs));
  records.push_back(storetest::openRecord("open"));
  for (const auto& r : records) ASSERT_EQ(upsertPair(db.db, r, db.ctx, true), PairStoreStatus::ok) << r.pair_id;
  ASSERT_EQ(db.run(PairStoreOperation::recordUploadReceipt, storetest::openRecord("sent"), now).status,
            PairStoreStatus::ok);

  const auto listed = db.run(PairStoreOperation::listUploadable, PairRecord{}, now);
  EXPECT_EQ(listed.status, PairStoreStatus::ok);
  EXPECT_EQ(ids(listed.list), (std::vector<std::string>{"good-old", "good-new"}));

  struct Receipt {
    const char* id;
    PairStoreStatus expected;
  };
  for (const auto& c : {Receipt{"open", PairStoreStatus::noRow}, Receipt{"unknown", PairStoreStatus::noRow},
                        Receipt{"good-new", PairStoreStatus::ok}, Receipt{"good-new", PairStoreStatus::ok}}) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(db.run(PairStoreOperation::recordUploadReceipt, storetest::openRecord(c.id), now + 5).status, c.expected);
  }
  EXPECT_EQ(db.rows("SELECT pair_id,uploaded_at_ms FROM pair_upload_receipt WHERE pair_id<>'sent'"),
            (std::vector<std::vector<std::optional<std::string>>>{{"good-new", std::to_string(now + 5)}}));
}

TEST(PairStoreRequests, ListsAreCappedAndBookkeepingAnswersAsDocumented) {
  TempFolder temp;
  OpenDatabase db(temp / pairDatabaseFileName);
  db.exec("BEGIN");
  for (int i = 0; i < 210; ++i) {
    ASSERT_EQ(upsertPair(db.db, storetest::closedRecord("p" + std::to_string(i), now - i), db.ctx, true),
              PairStoreStatus::ok);
  }
  db.exec("COMMIT");
  struct Limit {
    std::uint64_t limit;
    std::size_t rows;
  };
  for (const auto& c : {Limit{0, 0}, Limit{3, 3}, Limit{1000, 200}, Limit{static_cast<std::uint64_t>(-1), 200}}) {
    SCOPED_TRACE(c.limit);
    const auto listed = db.run(PairStoreOperation::listRecent, PairRecord{}, now, c.limit);
    EXPECT_EQ(listed.status, PairStoreStatus::ok);
    EXPECT_EQ(listed.list.size(), c.rows);
    if (!listed.list.empty()) {
      EXPECT_EQ(listed.list.front().pair_id, "p0") << "newest first";
    }
  }
  EXPECT_EQ(db.run(PairStoreOperation::listUploadable, PairRecord{}, now, 1000).list.size(), 50u);

  auto unknown = storetest::openRecord("unknown");
  unknown.enqueued_at_ms = 5;
  EXPECT_EQ(db.run(PairStoreOperation::markEnqueued, unknown, now).status, PairStoreStatus::ok);
  auto flag = storetest::openRecord("p1");
  flag.flagged_at_ms = now;
  flag.flag_note = u"wrong word";
  flag.flag_event_uuid = "flag-1";
  EXPECT_EQ(db.run(PairStoreOperation::flag, flag, now).status, PairStoreStatus::ok);
  flag.pair_id = "unknown";
  EXPECT_EQ(db.run(PairStoreOperation::flag, flag, now).status, PairStoreStatus::noRow);
  EXPECT_EQ(db.rows("SELECT flag_note,flag_event_uuid FROM pair_record WHERE pair_id='p1'"),
            (std::vector<std::vector<std::optional<std::string>>>{{"wrong word", "flag-1"}}));

  auto closing = storetest::openRecord("to-close");
  ASSERT_EQ(db.run(PairStoreOperation::insert, closing, now).status, PairStoreStatus::ok);
  closing.closed_at_ms = now;
  closing.outcome = "accepted";
  const auto closed = db.run(PairStoreOperation::close, closing, now);
  EXPECT_EQ(closed.status, PairStoreStatus::ok);
  EXPECT_TRUE(closed.record.store_close.empty()) << "the result carries the record as submitted";
  const auto back = queryPairRecords(db.db, "SELECT * FROM pair_record WHERE pair_id='to-close'", {});
  EXPECT_EQ(back.at(0).store_close, "ok");
  EXPECT_EQ(db.run(static_cast<PairStoreOperation>(42), closing, now).status, PairStoreStatus::failed);
}

}  // namespace
}  // namespace murmurquill::pairs
