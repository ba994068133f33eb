#include <gtest/gtest.h>

#include <fstream>

#include "Services/Pairs/Store/PairDatabase.h"
#include "Services/Pairs/Store/PairStoreTestSupport.h"
#include "platform/fs/FsTestSupport.h"

namespace murmurquill::pairs {
namespace {

using platform::testing::TempFolder;
using storetest::OpenDatabase;

TEST(PairDatabase, ANewFileGetsItsSchemaAndScopeAndReopensUnchanged) {
  TempFolder temp;
  const auto path = temp / "PairCapture" / "production" / std::string(64, 'a') / pairDatabaseFileName;
  {
    OpenDatabase db(path);
    EXPECT_EQ(db.rows("PRAGMA user_version").at(0).at(0), "1");
    EXPECT_EQ(db.rows("PRAGMA journal_mode").at(0).at(0), "wal");
    EXPECT_EQ(db.rows("SELECT singleton,account_key,environment FROM pair_scope"),
              (std::vector<std::vector<std::optional<std::string>>>{{"1", std::string(64, 'a'), "production"}}));
    EXPECT_EQ(db.rows("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"),
              (std::vector<std::vector<std::optional<std::string>>>{
                  {"pair_record"}, {"pair_scope"}, {"pair_upload_receipt"}}));
    EXPECT_EQ(db.rows("SELECT count(*) FROM pragma_table_info('pair_record')").at(0).at(0), "39");
  }
  OpenDatabase again(path);
  EXPECT_EQ(again.rows("SELECT count(*) FROM pair_scope").at(0).at(0), "1");
}

TEST(PairDatabase, AnotherAccountsFileANewerSchemaAndAForeignFileAreFinal) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> prepare;
    PairCaptureContext context;
    std::string error;
    std::string reason;
  };
  const auto makeFile = [](const std::filesystem::path& path) { OpenDatabase db(path); };
  const Case cases[] = {
      {"other account", makeFile, storetest::context(std::string(64, 'b')), "Pair scope mismatch", "scope_mismatch"},
      {"other environment", makeFile, PairCaptureContext{"user_1", "test", std::string(64, 'a'), "run-now", 1},
       "Pair scope mismatch", "scope_mismatch"},
      {"newer schema",
       [](const std::filesystem::path& path) {
         OpenDatabase db(path);
         db.exec("PRAGMA user_version=2");
       },
       storetest::context(), "Unsupported Pair schema version", "schema_version"},
      {"not a database",
       [](const std::filesystem::path& path) {
         std::filesystem::create_directories(path.parent_path());
         std::ofstream(path, std::ios::binary) << std::string(8192, 'x');
       },
       storetest::context(), "Pair schema unavailable", "database"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder temp;
    const auto path = temp / "acct" / pairDatabaseFileName;
    c.prepare(path);
    const auto opening = openPairDatabase(path, c.context);
    EXPECT_EQ(opening.db, nullptr);
    EXPECT_FALSE(opening.retryable);
    EXPECT_EQ(opening.error, c.error);
    EXPECT_EQ(opening.reason, c.reason);
  }
}

TEST(PairDatabase, InsertAndUpdateAnswerOkNoRowOrUnchanged) {
  TempFolder temp;
  OpenDatabase db(temp / pairDatabaseFileName);
  auto open = storetest::openRecord("p1");
  open.baseline_revision = 3;
  EXPECT_EQ(upsertPair(db.db, open, db.ctx, true), PairStoreStatus::ok);

  struct Case {
    const char* name;
    PairRecord record;
    bool insert;
    PairStoreStatus expected;
  };
  auto sameId = storetest::openRecord("p1");
  auto sameDictation = storetest::openRecord("p2");
  sameDictation.dictation_id = open.dictation_id;
  auto lowerRevision = open;
  lowerRevision.baseline_revision = 2;
  auto higherRevision = open;
  higherRevision.baseline_revision = 4;
  higherRevision.t0 = u"changed";
  const Case cases[] = {
      {"same pair id", sameId, true, PairStoreStatus::unchanged},
      {"another pair's dictation", sameDictation, true, PairStoreStatus::noRow},
      {"older baseline", lowerRevision, false, PairStoreStatus::unchanged},
      {"missing pair", storetest::openRecord("nowhere"), false, PairStoreStatus::noRow},
      {"newer baseline", higherRevision, false, PairStoreStatus::ok},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(upsertPair(db.db, c.record, db.ctx, c.insert), c.expected);
  }
  auto closed = higherRevision;
  closed.closed_at_ms = 3'000'000;
  closed.outcome = "accepted";
  EXPECT_EQ(upsertPair(db.db, closed, db.ctx, false), PairStoreStatus::ok);
  EXPECT_EQ(upsertPair(db.db, higherRevision, db.ctx, false), PairStoreStatus::unchanged) << "a closed row stays";

  // Any number of rows without a dictation coexist.
  for (const char* id : {"n1", "n2"}) {
    auto r = storetest::openRecord(id);
    r.dictation_id.clear();
    EXPECT_EQ(upsertPair(db.db, r, db.ctx, true), PairStoreStatus::ok);
  }
  EXPECT_EQ(db.rows("SELECT count(*) FROM pair_record WHERE dictation_id IS NULL").at(0).at(0), "2");
  EXPECT_EQ(db.rows("SELECT count(*) FROM pair_record WHERE tone_id IS NOT NULL").at(0).at(0), "0");
}

TEST(PairDatabase, ARecordReadsBackAsWritten) {
  TempFolder temp;
  OpenDatabase db(temp / pairDatabaseFileName);
  auto r = storetest::closedRecord("p1", 5'000'000);
  r.app_name = "Notepad";
  r.language = "de";
  r.t0_initial = u"héllo";
  r.pre_context = u"before ";
  r.post_context = u" after";
  r.t1_window = u"[hello there world]";
  r.match_ratio = 0.75;
  r.field_empty_at_insert = false;
  r.send_evidence = "enter";
  r.ownership_state = "owned";
  r.t0_first_seen_ms = 123;
  r.counters = {{"poll_ticks", 9}, {"deletion_key_count", 2}};
  r.read_latency_ms_max = 44;
  r.degraded = true;
  r.tone_enabled = true;
  r.insert_verification_status = "rejected";
  r.flag_note = u"flag ✓";
  r.flagged_at_ms = 6'000'000;
  ASSERT_EQ(upsertPair(db.db, r, db.ctx, true), PairStoreStatus::ok);

  const auto back = queryPairRecords(db.db, "SELECT * FROM pair_record WHERE pair_id=?", {"p1"});
  ASSERT_EQ(back.size(), 1u);
  const auto& b = back[0];
  EXPECT_EQ(b.outcome, "edited");
  EXPECT_EQ(b.t0, r.t0);
  EXPECT_EQ(b.t1, r.t1);
  EXPECT_EQ(b.t0_initial, r.t0_initial);
  EXPECT_EQ(b.t1_window, r.t1_window);
  EXPECT_EQ(b.flag_note, r.flag_note);
  EXPECT_EQ(b.app_name, r.app_name);
  EXPECT_EQ(b.audio_id, r.audio_id);
  EXPECT_EQ(b.char_distance, r.char_distance);
  EXPECT_EQ(b.match_ratio, r.match_ratio);
  EXPECT_EQ(b.field_empty_at_insert, r.field_empty_at_insert);
  EXPECT_EQ(b.send_evidence, r.send_evidence);
  EXPECT_EQ(b.ownership_state, r.ownership_state);
  EXPECT_EQ(b.t0_first_seen_ms, r.t0_first_seen_ms);
  EXPECT_EQ(b.counters.at("poll_ticks"), 9u);
  EXPECT_EQ(b.counters.at("deletion_key_count"), 2u);
  EXPECT_EQ(b.counters.at("undo_key_count"), 0u);
  EXPECT_EQ(b.read_latency_ms_max, 44);
  EXPECT_TRUE(b.degraded);
  EXPECT_TRUE(b.tone_enabled);
  EXPECT_EQ(b.insert_verification_status, "not_found");
  // The texts live only in their columns.
  const auto audit = db.rows("SELECT audit_json FROM pair_record").at(0).at(0).value();
  EXPECT_EQ(audit.find("hello"), std::string::npos);
  EXPECT_EQ(audit.find("✓"), std::string::npos);
}

TEST(PairDatabase, AnOpenRecordStoresNoOutcomeAndAnEmptyAuditReadsDefaults) {
  TempFolder temp;
  OpenDatabase db(temp / pairDatabaseFileName);
  auto open = storetest::openRecord("p1");
  open.outcome = "edited";
  ASSERT_EQ(upsertPair(db.db, open, db.ctx, true), PairStoreStatus::ok);
  EXPECT_EQ(db.rows("SELECT outcome FROM pair_record").at(0).at(0), std::nullopt);
  db.exec("UPDATE pair_record SET audit_json='{}'");
  const auto back = queryPairRecords(db.db, "SELECT * FROM pair_record", {});
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].outcome, "no_final");
  EXPECT_EQ(back[0].read_status, "read_unavailable");
  EXPECT_FALSE(back[0].tone_enabled);
  EXPECT_TRUE(back[0].counters.empty());

  for (const char* audit : {"{\"poll_ticks\":\"7\"}", "[]", "{\"degraded\":1}", "not json"}) {
    SCOPED_TRACE(audit);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db.db, "UPDATE pair_record SET audit_json=?", -1, &s, nullptr);
    sqlite3_bind_text(s, 1, audit, -1, SQLITE_TRANSIENT);
    sqlite3_step(s);
    sqlite3_finalize(s);
    EXPECT_ANY_THROW(queryPairRecords(db.db, "SELECT * FROM pair_record", {}));
  }
  try {
    db.exec("UPDATE pair_record SET audit_json='{\"poll_ticks\":\"7\"}'");
    queryPairRecords(db.db, "SELECT * FROM pair_record", {});
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("type must be number, but is string"), std::string::npos);
  }
}

}  // namespace
}  // namespace murmurquill::pairs
