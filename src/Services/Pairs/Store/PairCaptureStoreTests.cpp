#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <string_view>

#include <sqlite3.h>
#include <thread>

#include "Services/Foundation/Threading/SerialPoolTestSupport.h"
#include "Services/Pairs/Store/PairStoreTestSupport.h"
#include "platform/core/Clock.h"
#include "platform/fs/FsTestSupport.h"
#include "platform/core/ThreadTestSupport.h"

namespace murmurquill::pairs {
namespace {

using platform::testing::TempFolder;
using storetest::ResultSlots;
using storetest::SlotCallback;

// Holds the worker inside a callback until released.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool released = false;
  void enterAndWait() {
    std::unique_lock lock(mutex);
    entered = true;
    changed.notify_all();
    changed.wait(lock, [this] { return released; });
  }
  bool waitEntered() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [this] { return entered; });
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
};

struct StoreFixture : ::testing::Test {
  // A store of an earlier test, destroyed with its 200 ms shutdown on a loaded machine, may still
  // be retiring its worker; each test starts once none is, so it sees only its own stores.
  StoreFixture() { waitUntilNoWorkerRetires(); }
  // The process's next store is refused while an earlier one's worker retires; a test's "next
  // start" is a store made in the same process, so it waits as the fixture does.
  void waitUntilNoWorkerRetires() {
    const auto startProbe = [&] {
      PairCaptureStore probe(temp / "probe" / pairDatabaseFileName, storetest::context(),
                             std::make_shared<storetest::DiagnosticLog>(), probeConnection);
      probe.shutdown(std::chrono::seconds(30));
    };
    // A retiring worker's end marks no event outside its store: the start is tried in turn.
    const bool started = platform::becomesTrue([&] {
      try {
        startProbe();
        return true;
      } catch (const std::runtime_error&) {
        return false;
      }
    }, std::chrono::seconds(30));
    if (!started) startProbe();  // throws what the last start met
  }
  std::filesystem::path path() const { return temp / "acct" / pairDatabaseFileName; }
  std::unique_ptr<PairCaptureStore> makeStore(PairCaptureContext context = storetest::context()) {
    return std::make_unique<PairCaptureStore>(path(), std::move(context), diagnostics, connection);
  }
  std::unique_ptr<IPairStoreCallback> slot(std::uint64_t id, std::function<void()> during = {}) {
    return std::make_unique<SlotCallback>(slots, id, std::move(during));
  }
  static PairStoreRequest request(std::uint64_t id, PairStoreOperation operation, PairRecord record = {}) {
    return PairStoreRequest{id, operation, std::move(record), 5'000'000, pairStoreListLimit};
  }
  // True once the store refuses new requests, which it does from the start of its shutdown.
  bool waitUntilStopping(PairCaptureStore& store) {
    // The start of a shutdown on another thread marks no event: a request is tried in turn.
    return platform::becomesTrue([&] {
      auto probe = std::make_shared<ResultSlots>();
      store.submit(request(999, PairStoreOperation::markEnqueued), std::make_unique<SlotCallback>(probe, 999));
      return probe->count() == 1;
    }, std::chrono::seconds(10));
  }

  TempFolder temp;
  ObserverConnection probeConnection;
  std::shared_ptr<storetest::DiagnosticLog> diagnostics = std::make_shared<storetest::DiagnosticLog>();
  ObserverConnection connection;
  std::shared_ptr<ResultSlots> slots = std::make_shared<ResultSlots>();
};

TEST_F(StoreFixture, ARequestSubmittedAtOnceRunsOnceTheFileIsOpen) {
  auto store = makeStore();
  store->submit(request(1, PairStoreOperation::insert, storetest::openRecord("p1")), slot(1));
  store->submit(request(2, PairStoreOperation::insert, storetest::openRecord("p1")), slot(2));
  ASSERT_TRUE(slots->waitFor(2));
  EXPECT_EQ(slots->results[0].requestId, 1u);
  EXPECT_EQ(slots->results[0].status, PairStoreStatus::ok);
  EXPECT_EQ(slots->results[1].status, PairStoreStatus::unchanged);
  const auto seen = diagnostics->snapshot();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].stage, "store_init");
  EXPECT_EQ(seen[0].status, "ok");
  EXPECT_EQ(seen[0].reason, "none");
  EXPECT_EQ(seen[0].attempt, 1);
}

TEST_F(StoreFixture, AFinalOpenFailureAnswersEveryRequestFailedAndIsNotRetried) {
  platform::ManualClock clock;
  platform::ScopedClockOverride useClock(clock);
  makeStore()->shutdown();  // the file now belongs to account "a…"
  diagnostics->seen.clear();
  auto store = makeStore(storetest::context(std::string(64, 'b')));
  store->submit(request(1, PairStoreOperation::insert, storetest::openRecord("p1")), slot(1));
  ASSERT_TRUE(slots->waitFor(1));
  EXPECT_EQ(slots->results[0].status, PairStoreStatus::failed);
  clock.advance(std::chrono::minutes(10));
  store->submit(request(2, PairStoreOperation::listRecent), slot(2));
  ASSERT_TRUE(slots->waitFor(2));
  EXPECT_EQ(slots->results[1].status, PairStoreStatus::failed);
  const auto seen = diagnostics->snapshot();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].status, "failed");
  EXPECT_EQ(seen[0].reason, "scope_mismatch");
}

TEST_F(StoreFixture, RetryableFailuresAreRetriedAfterOneFiveThirtyAndThenEvery120Seconds) {
  platform::ManualClock clock;
  platform::ScopedClockOverride useClock(clock);
  // A file where the account's folder should be: the folder cannot be made.
  std::ofstream(temp / "acct") << "in the way";
  auto store = makeStore();
  ASSERT_TRUE(diagnostics->waitFor(1));
  const std::chrono::seconds gaps[] = {std::chrono::seconds(1), std::chrono::seconds(5), std::chrono::seconds(30),
                                       std::chrono::seconds(120), std::chrono::seconds(120)};
  std::size_t expected = 1;
  std::uint64_t requestId = 0;
  for (const auto gap : gaps) {
    SCOPED_TRACE(gap.count());
    clock.advance(gap - std::chrono::milliseconds(1));
    // A request round trip shows the worker went past its wait without a new attempt.
    ++requestId;
    store->submit(request(requestId, PairStoreOperation::listRecent), slot(requestId));
    ASSERT_TRUE(slots->waitFor(requestId));
    EXPECT_EQ(diagnostics->snapshot().size(), expected) << "no attempt before the delay";
    if (expected == 5) std::filesystem::remove(temp / "acct");
    clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(diagnostics->waitFor(++expected));
  }
  const auto seen = diagnostics->snapshot();
  ASSERT_EQ(seen.size(), 6u);
  const char* statuses[] = {"failed", "retrying", "retrying", "retrying", "retrying", "recovered"};
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].status, statuses[i]) << i;
    EXPECT_EQ(seen[i].attempt, static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(seen[i].reason, i < 5 ? "filesystem" : "none");
  }
  store->submit(request(100, PairStoreOperation::insert, storetest::openRecord("p1")), slot(100));
  ASSERT_TRUE(slots->waitFor(requestId + 1));
  EXPECT_EQ(slots->results.back().status, PairStoreStatus::ok);
}

TEST_F(StoreFixture, The2049thWaitingRequestFailsAtOnceOnTheCallersThread) {
  Gate gate;
  auto store = makeStore();
  store->submit(request(1, PairStoreOperation::listRecent), slot(1, [&] { gate.enterAndWait(); }));
  ASSERT_TRUE(gate.waitEntered());
  for (std::uint64_t id = 2; id < 2 + maxQueuedPairStoreRequests; ++id) {
    store->submit(request(id, PairStoreOperation::markEnqueued), slot(id));
  }
  EXPECT_EQ(slots->count(), 0u);
  store->submit(request(5000, PairStoreOperation::markEnqueued), slot(5000));
  ASSERT_EQ(slots->count(), 1u) << "answered before submit returned";
  EXPECT_EQ(slots->results[0].requestId, 5000u);
  EXPECT_EQ(slots->results[0].status, PairStoreStatus::failed);
  gate.release();
  ASSERT_TRUE(slots->waitFor(2 + maxQueuedPairStoreRequests));
}

TEST_F(StoreFixture, ShutdownWritesQueuedClosesUnansweredAndDropsMaintenance) {
  platform::ManualClock clock;
  platform::ScopedClockOverride useClock(clock);
  Gate gate;
  auto store = makeStore();
  for (const char* id : {"p1", "p2"}) {
    store->submit(request(1, PairStoreOperation::insert, storetest::openRecord(id)), slot(1));
  }
  store->submit(request(2, PairStoreOperation::listRecent), slot(2, [&] { gate.enterAndWait(); }));
  ASSERT_TRUE(gate.waitEntered());
  store->submit(request(3, PairStoreOperation::repairAndList), slot(3));
  store->submit(request(4, PairStoreOperation::close, storetest::closedRecord("p1", 4'000'000)), slot(4));
  store->submit(request(5, PairStoreOperation::purge), slot(5));
  store->submit(request(6, PairStoreOperation::close, storetest::closedRecord("p2", 4'000'001)), slot(6));
  store->submit(request(7, PairStoreOperation::listRecent), slot(7));

  std::thread shutdown([&] { store->shutdown(std::chrono::milliseconds(200)); });
  ASSERT_TRUE(waitUntilStopping(*store));
  gate.release();
  shutdown.join();

  EXPECT_EQ(slots->count(), 3u) << "only what ran before the shutdown was answered";
  std::sort(slots->destroyedUncalled.begin(), slots->destroyedUncalled.end());
  EXPECT_EQ(slots->destroyedUncalled, (std::vector<std::uint64_t>{3, 4, 5, 6, 7}));
  storetest::OpenDatabase db(path());
  EXPECT_EQ(db.rows("SELECT pair_id,outcome FROM pair_record ORDER BY pair_id"),
            (std::vector<std::vector<std::optional<std::string>>>{{"p1", "edited"}, {"p2", "edited"}}));
}

// Refuses, on every connection opened while set, the statements of one kind: a begin (as a
// database another program holds locked refuses "BEGIN IMMEDIATE") or the writes of pair rows.
struct StatementRefusals {
  static inline std::atomic<bool> begin{false};
  static inline std::atomic<bool> rowWrites{false};
  static int authorize(void*, int action, const char* first, const char*, const char*, const char*) {
    if (begin.load() && action == SQLITE_TRANSACTION && first != nullptr && std::string_view(first) == "BEGIN")
      return SQLITE_DENY;
    if (rowWrites.load() && (action == SQLITE_INSERT || action == SQLITE_UPDATE) && first != nullptr &&
        std::string_view(first) == "pair_record")
      return SQLITE_DENY;
    return SQLITE_OK;
  }
  static int install(sqlite3* db, char**, const sqlite3_api_routines*) {
    sqlite3_set_authorizer(db, &StatementRefusals::authorize, nullptr);
    return SQLITE_OK;
  }
  StatementRefusals() {
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(&StatementRefusals::install));
  }
  ~StatementRefusals() {
    begin = false;
    rowWrites = false;
    sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&StatementRefusals::install));
  }
};

// The closing pairs queued at shutdown while the database refuses the shutdown's one
// transaction: each is still taken and written on its own; one whose write is refused as well
// stays open in the file, and the next start's recovery closes and reports it.
TEST_F(StoreFixture, ShutdownWithTheTransactionRefusedStillWritesEachCloseOrKeepsThePairForTheNextStart) {
  struct Case {
    const char* name;
    bool writesRefused;
    std::optional<std::string> closeReason;  // p1's as stored after the shutdown; none: still open
  };
  const Case cases[] = {{"only the begin refused", false, "app_switch"}, {"the writes refused too", true, {}}};
  StatementRefusals refusals;  // before the stores open their connections
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(path().parent_path());
    slots = std::make_shared<ResultSlots>();
    Gate gate;
    auto store = makeStore();
    store->submit(request(1, PairStoreOperation::insert, storetest::openRecord("p1")), slot(1));
    store->submit(request(2, PairStoreOperation::markEnqueued), slot(2, [&] { gate.enterAndWait(); }));
    ASSERT_TRUE(gate.waitEntered());
    store->submit(request(3, PairStoreOperation::close, storetest::closedRecord("p1", 4'000'000)), slot(3));
    StatementRefusals::begin = true;
    StatementRefusals::rowWrites = c.writesRefused;
    std::thread shutdown([&] { store->shutdown(std::chrono::seconds(2)); });
    ASSERT_TRUE(waitUntilStopping(*store));
    gate.release();
    shutdown.join();
    StatementRefusals::begin = false;
    StatementRefusals::rowWrites = false;
    store.reset();
    {
      storetest::OpenDatabase db(path());
      const auto closed = db.rows("SELECT close_reason FROM pair_record WHERE pair_id='p1' AND closed_at_ms IS NOT NULL");
      EXPECT_EQ(closed, c.closeReason ? std::vector<std::vector<std::optional<std::string>>>{{c.closeReason}}
                                      : std::vector<std::vector<std::optional<std::string>>>{});
      EXPECT_EQ(db.rows("SELECT count(*) FROM pair_record").at(0).at(0), "1") << "the pair is kept either way";
    }
    // The next run repairs what this one left open and reports it. On a loaded machine the
    // shutdown's budget may run out before the refused writes are given up, and the worker then
    // retires after it: a next start in another process would not meet it.
    waitUntilNoWorkerRetires();
    auto next = makeStore(storetest::context(std::string(64, 'a'), "run-next", 3'000'000));
    next->submit(request(4, PairStoreOperation::repairAndList), slot(4));
    ASSERT_TRUE(slots->waitFor(3));
    const auto& listed = slots->results.back();
    ASSERT_EQ(listed.list.size(), 1u);
    EXPECT_EQ(listed.list[0].close_reason, c.closeReason.value_or("mq_restart"));
    // Not the 200 ms of its destructor: on a loaded machine that can run out before the worker
    // closes the file, and the next case's store would then be refused beside it.
    next->shutdown(std::chrono::seconds(30));
    next.reset();
  }
}

// The pool may refuse the thread the store's worker needs, for a request or for the shutdown's
// drain. A refused request is answered failed at once and the next one runs; a shutdown whose
// drain never gets a thread returns in its time and still closes the file, so that no
// connection stays open for the rest of the process and the next store opens it.
TEST_F(StoreFixture, AWorkerThreadTheSystemRefusesFailsTheRequestAndStillClosesTheFile) {
  auto store = makeStore();
  store->submit(request(1, PairStoreOperation::insert, storetest::openRecord("p1")), slot(1));
  ASSERT_TRUE(slots->waitFor(1));
  ASSERT_EQ(slots->results[0].status, PairStoreStatus::ok);
  {
    BusySerialPool busy;
    ASSERT_TRUE(busy.holding());
    store->submit(request(2, PairStoreOperation::insert, storetest::openRecord("p2")), slot(2));
    ASSERT_EQ(slots->count(), 2u) << "a refused worker start answers at once";
    EXPECT_EQ(slots->results[1].status, PairStoreStatus::failed);
  }
  store->submit(request(3, PairStoreOperation::insert, storetest::openRecord("p3")), slot(3));
  ASSERT_TRUE(slots->waitFor(3)) << "the request after a refusal runs";
  EXPECT_EQ(slots->results[2].status, PairStoreStatus::ok);

  const std::filesystem::path wal = path().string() + "-wal";
  ASSERT_TRUE(std::filesystem::exists(wal)) << "the worker's connection holds the journal";
  {
    BusySerialPool busy;
    ASSERT_TRUE(busy.holding());
    store->submit(request(4, PairStoreOperation::close, storetest::closedRecord("p1", 4'000'000)), slot(4));
    store.reset();  // its drain never gets a thread
  }
  EXPECT_FALSE(std::filesystem::exists(wal)) << "the last connection's close removes the journal";
  auto next = makeStore();
  next->submit(request(5, PairStoreOperation::listRecent), slot(5));
  ASSERT_TRUE(slots->waitFor(5));
  EXPECT_EQ(slots->results[4].status, PairStoreStatus::ok);
}

TEST_F(StoreFixture, AWorkerThatOverrunsItsShutdownBlocksTheNextStoreUntilItEnds) {
  platform::ManualClock clock;
  platform::ScopedClockOverride useClock(clock);
  Gate gate;
  auto store = makeStore();
  store->submit(request(1, PairStoreOperation::listRecent), slot(1, [&] { gate.enterAndWait(); }));
  ASSERT_TRUE(gate.waitEntered());
  std::thread shutdown([&] { store->shutdown(std::chrono::milliseconds(200)); });
  ASSERT_TRUE(waitUntilStopping(*store));
  clock.advance(std::chrono::milliseconds(200));
  shutdown.join();

  diagnostics->seen.clear();
  try {
    makeStore();
    ADD_FAILURE() << "a second store started beside a retiring worker";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Previous Pair store worker is still retiring");
  }
  const auto seen = diagnostics->snapshot();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].reason, "worker_quarantined");
  EXPECT_EQ(seen[0].attempt, 0);

  gate.release();
  std::unique_ptr<PairCaptureStore> next;
  // A retiring worker's end marks no event outside its store: the start is tried in turn.
  platform::becomesTrue([&] {
    try {
      next = makeStore();
    } catch (const std::runtime_error&) {
    }
    return next != nullptr;
  }, std::chrono::seconds(10));
  EXPECT_NE(next, nullptr) << "a store starts once the retiring worker ended";
  store.reset();
}

}  // namespace
}  // namespace murmurquill::pairs
