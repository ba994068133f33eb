/*
 * Checks the growth database's statement cache and transactions against a real SQLite file. The
 * fixture opens a connection on a temporary file and attaches the cache to it; its helpers write
 * and read rows through cached statements, so tests exercise reuse just by calling them. Teardown
 * has to empty the cache before closing the connection, because SQLite refuses to close while
 * prepared statements remain.
 */
#include "Services/Growth/Store/GrowthSqlite.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/fs/FsTestSupport.h"

namespace murmurquill::growth {
namespace {

// A connection of its own on a file with one table, and a cache of its statements.
class GrowthSqliteCacheTest : public ::testing::Test {
 protected:
  GrowthSqliteCacheTest() {
    db = openSqliteDatabase(temp / "cache.sqlite3",
                            "PRAGMA journal_mode=WAL; CREATE TABLE IF NOT EXISTS t(k TEXT PRIMARY KEY, v INTEGER);",
                            1000, growthSqliteErrors);
    cache.attach(db);
  }
  ~GrowthSqliteCacheTest() override {
    cache.clear();
    EXPECT_EQ(sqlite3_close(db), SQLITE_OK) << "a statement of the cache outlived clear()";
  }

  // The key must be new, as this is a plain INSERT on the primary key. A missing value is left
  // unbound, so the row gets NULL as long as the statement carries no binding over from its
  // previous use.
  void put(std::string_view key, std::optional<std::int64_t> value) {
    Statement insert(cache, "INSERT INTO t(k, v) VALUES(?1, ?2)", growthSqliteErrors);
    insert.text(1, key);
    if (value) insert.integer(2, *value);
    insert.run();
  }
  // "null" for a NULL value, "absent" for no row.
  std::string valueOf(std::string_view key) {
    // The NULL test is a column of its own, since SQLite's integer read gives 0 for NULL, the same
    // as for a stored 0.
    Statement select(cache, "SELECT v IS NULL, v FROM t WHERE k=?1", growthSqliteErrors);
    select.text(1, key);
    if (!select.step()) return "absent";
    return select.columnInteger(0) ? "null" : std::to_string(select.columnInteger(1));
  }
  bool anyStatementBusy() const {
    // Walks the connection's prepared statements; SQLite counts one as busy once it was stepped
    // and has neither run to its end nor been reset.
    for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s != nullptr; s = sqlite3_next_stmt(db, s)) {
      if (sqlite3_stmt_busy(s)) return true;
    }
    return false;
  }

  platform::testing::TempFolder temp;
  sqlite3* db = nullptr;
  StatementCache cache;
};

TEST_F(GrowthSqliteCacheTest, AReusedStatementKeepsNoValueOfItsEarlierUse) {
  put("a", 7);
  put("b", std::nullopt);  // the same statement again, its second value left unbound
  EXPECT_EQ(valueOf("a"), "7");
  // Resetting a SQLite statement keeps its bindings, so without clearing them "b" would read 7
  // here.
  EXPECT_EQ(valueOf("b"), "null");
  EXPECT_EQ(valueOf("c"), "absent");
}

TEST_F(GrowthSqliteCacheTest, AStatementLeftMidwayHoldsNothingOnceGone) {
  put("a", 1);
  put("b", 2);
  {
    Statement all(cache, "SELECT k FROM t ORDER BY k", growthSqliteErrors);
    ASSERT_TRUE(all.step());
    EXPECT_TRUE(anyStatementBusy());
  }
  EXPECT_FALSE(anyStatementBusy()) << "the read would stay open and hold back checkpoints";
  Statement all(cache, "SELECT k FROM t ORDER BY k", growthSqliteErrors);
  ASSERT_TRUE(all.step());
  EXPECT_EQ(all.columnText(0), "a") << "a reused statement starts from its first row";
}

TEST_F(GrowthSqliteCacheTest, TheSameTextTwiceAtOnceGivesTwoStatements) {
  put("a", 1);
  put("b", 2);
  Statement outer(cache, "SELECT k FROM t ORDER BY k", growthSqliteErrors);
  ASSERT_TRUE(outer.step());
  {
    Statement inner(cache, "SELECT k FROM t ORDER BY k", growthSqliteErrors);
    ASSERT_TRUE(inner.step());
    ASSERT_TRUE(inner.step());
    EXPECT_EQ(inner.columnText(0), "b");
  }
  EXPECT_EQ(outer.columnText(0), "a") << "the inner statement must not have moved the outer one";
  ASSERT_TRUE(outer.step());
  EXPECT_EQ(outer.columnText(0), "b");
}

TEST_F(GrowthSqliteCacheTest, AStatementInUseStaysValidWhileManyOthersAreAdded) {
  put("a", 1);
  Statement held(cache, "SELECT k FROM t", growthSqliteErrors);
  // Each number makes a different text, so the cache is asked for 40 further statements while
  // `held` is in use; if that moved or finalized `held`, the step below would fail.
  for (int i = 0; i < 40; ++i) {
    const std::string sql = "SELECT " + std::to_string(i) + " FROM t";
    Statement(cache, sql.c_str(), growthSqliteErrors).step();
  }
  ASSERT_TRUE(held.step());
  EXPECT_EQ(held.columnText(0), "a");
}

TEST_F(GrowthSqliteCacheTest, ATransactionThroughTheCacheCommitsOrRollsBack) {
  {
    Transaction transaction(cache, growthSqliteErrors);
    put("kept", 1);
    transaction.commit();
  }
  {
    Transaction transaction(cache, growthSqliteErrors);
    put("dropped", 2);
  }
  // Autocommit is on again only when no transaction is open, so this shows that leaving the scope
  // without a commit ended it.
  EXPECT_TRUE(sqlite3_get_autocommit(db));
  EXPECT_EQ(valueOf("kept"), "1");
  EXPECT_EQ(valueOf("dropped"), "absent");
  {
    Transaction transaction(cache, growthSqliteErrors);
    // The nested constructor throws, so its destructor never runs and cannot roll back the outer
    // transaction, which still commits "again".
    EXPECT_THROW(Transaction nested(cache, growthSqliteErrors), std::runtime_error) << "no transaction within one";
    put("again", 3);
    transaction.commit();
  }
  EXPECT_EQ(valueOf("again"), "3");
}

TEST_F(GrowthSqliteCacheTest, AStatementThatDoesNotPrepareThrowsTheGivenText) {
  try {
    Statement(cache, "SELECT nothing FROM nowhere", growthSqliteErrors);
    FAIL() << "prepared";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "growth statement preparation failed");
  }
  put("a", 1);  // the cache is still usable
  EXPECT_EQ(valueOf("a"), "1");
}

}  // namespace
}  // namespace murmurquill::growth
