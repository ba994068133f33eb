/*
 * Drives the recovery record through a file in a temporary folder and a hand-moved clock, then
 * checks both the JSON on disk and the answers given to the caller. Tests that only post saves use
 * the manual executor, where nothing reaches the disk until runUntilIdle works off the queue.
 * Tests of reserveAdoptionAttempt use CountingExecutor instead: the call waits for its save, so
 * another thread has to run it. Runs are simulated by creating a new object over the same record
 * with the same or another run identity.
 */
#include "App/Runtime/NativeApplicationRecovery.h"

#include "Services/Foundation/Threading/ThreadSerialExecutor.h"
#include "Services/Foundation/Threading/SerialExecutorTestSupport.h"
#include "platform/core/Clock.h"
#include "platform/fs/FsTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <thread>

namespace murmurquill {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using platform::testing::TempFolder;
using namespace std::chrono_literals;

const std::string runA = "Local\\MurmurQuill.Runtime.run-a";
const std::string runB = "Local\\MurmurQuill.Runtime.run-b";
// System time of the manual clock at the start of each test, in milliseconds; expected attempt
// times are written as offsets from it.
constexpr std::int64_t startMs = 1765872000000;

using platform::testing::readFileBytes;

// The folder is made first because an ofstream does not create one. Binary mode keeps the byte
// count exact, which the size limit cases rely on, and the temporary stream closes at the end of
// its statement, so the content is written out before a recovery object reads it.
void writeAll(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A record the reader accepts, from which cases change or remove one key at a time. It carries no
// adoptionBlocked key, so a block found on disk afterwards comes from the reading itself.
json validRecord(const std::string& runId) {
  return json{{"schemaVersion", 1},
              {"runId", runId},
              {"intent", "running"},
              {"runtimeFailed", false},
              {"attempts", json::array()}};
}

// Forwards to a worker thread and tells how many saves were posted, so a test can act once a
// reservation has put its attempt in the queue.
class CountingExecutor final : public ISerialExecutor {
 public:
  void post(std::unique_ptr<ISerialWorkItem> item) override {
    {
      // Counted before the item is handed over: waitForPosts(n) tells that post number n was made,
      // not that its item has run. The lock is released before the worker is called.
      std::lock_guard lock(mutex_);
      ++posted_;
    }
    changed_.notify_all();
    worker_.post(std::move(item));
  }
  bool isCurrent() const override { return worker_.isCurrent(); }
  // Gives up after ten seconds of real time, whatever the manual clock says, so a post that never
  // comes fails the test instead of hanging it.
  bool waitForPosts(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return posted_ >= count; });
  }
  ThreadSerialExecutor& worker() { return worker_; }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t posted_ = 0;
  ThreadSerialExecutor worker_;
};

class NativeApplicationRecoveryTest : public ::testing::Test {
 protected:
  // Declaration order matters: record is built from temp and clockOverride from clock. Destruction
  // runs the other way, so the override ends while the clock still exists.
  TempFolder temp;
  fs::path record = temp / "root" / "state" / "main-recovery.json";
  platform::ManualClock clock{startMs};
  platform::ScopedClockOverride clockOverride{clock};
  ManualSerialExecutor manual;

  // Runs the first save that create() posts, so on return the record is on disk and the queue is
  // empty. Later pending() and runUntilIdle() counts then cover only what the test itself caused.
  std::shared_ptr<NativeApplicationRecovery> createManual(const std::string& run = runA, bool restore = false) {
    auto recovery = NativeApplicationRecovery::create(manual, record, run, restore);
    manual.runUntilIdle();
    return recovery;
  }
  json onDisk() { return json::parse(readFileBytes(record)); }
};

TEST_F(NativeApplicationRecoveryTest, FirstRunWritesTheFiveStartingKeysCompactly) {
  auto recovery = createManual();
  // Compares raw text rather than parsed JSON, so spacing and key order count too; nlohmann's
  // default object type sorts keys by name. The absent adoptionBlocked key shows that a missing
  // record is not treated as a damaged one.
  EXPECT_EQ(
      readFileBytes(record),
      R"({"attempts":[],"intent":"running","runId":"Local\\MurmurQuill.Runtime.run-a","runtimeFailed":false,"schemaVersion":1})");
  EXPECT_FALSE(fs::exists(fs::path(record.string() + ".native.tmp")));
  EXPECT_FALSE(recovery->savedRootWindow());
}

TEST_F(NativeApplicationRecoveryTest, CreateChecksPathAndRunIdentity) {
  struct Case {
    std::string_view name;
    fs::path path;
    std::string run;
    bool accepted;
  } cases[] = {
      {"exact prefix", record, "Local\\MurmurQuill.Runtime.", true},
      {"relative path", "state/main-recovery.json", runA, false},
      {"prefix cut short", record, "Local\\MurmurQuill.Runtime", false},
      {"other prefix", record, "Global\\MurmurQuill.Runtime.x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.accepted) {
      EXPECT_NO_THROW(NativeApplicationRecovery::create(manual, c.path, c.run, false));
    } else {
      try {
        NativeApplicationRecovery::create(manual, c.path, c.run, false);
        // Reached only when create() did not throw. An exception of another type passes the catch
        // below and fails the test as well.
        ADD_FAILURE() << "accepted";
      } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "Invalid native recovery identity");
      }
    }
  }
  // Runs the save of the accepted case, whose returned object was dropped at once.
  manual.runUntilIdle();
}

TEST_F(NativeApplicationRecoveryTest, DamagedPreviousRecordBlocksAdoptionForThisRun) {
  // Starts from a record of the run under test, so a damaged value is met where that run would
  // otherwise carry it on.
  auto withKey = [](const std::string& key, json value) {
    json r = validRecord(runA);
    r[key] = std::move(value);
    return r.dump();
  };
  auto without = [](const std::string& key) {
    json r = validRecord(runA);
    r.erase(key);
    return r.dump();
  };
  std::string exactLimit = validRecord(runB).dump();
  // Trailing spaces are legal JSON whitespace, so the padding changes only the size: 65536 bytes
  // are still read, and one space more blocks.
  exactLimit.append(maxRecoveryRecordBytes - exactLimit.size(), ' ');
  json tooMany = validRecord(runB);
  // 1 is a valid whole, non-negative attempt time, so only the count can make this record invalid:
  // 257 is one above maxRecoveryAttempts.
  for (int i = 0; i < 257; ++i) tooMany["attempts"].push_back(1);
  json enough = validRecord(runB);
  for (int i = 0; i < 256; ++i) enough["attempts"].push_back(1);
  struct Case {
    std::string_view name;
    std::string previous;
    bool blocked;
  } cases[] = {
      {"exactly 65536 bytes", exactLimit, false},
      {"65537 bytes", exactLimit + " ", true},
      {"not JSON", "{", true},
      {"not an object", "[]", true},
      {"schemaVersion missing", without("schemaVersion"), true},
      {"runId missing", without("runId"), true},
      {"intent missing", without("intent"), true},
      {"attempts missing", without("attempts"), true},
      {"schemaVersion 2", withKey("schemaVersion", 2), true},
      {"runId a number", withKey("runId", 7), true},
      {"unknown intent", withKey("intent", "paused"), true},
      {"restart intent is accepted", withKey("intent", "restart"), false},
      {"256 attempts", enough.dump(), false},
      {"257 attempts", tooMany.dump(), true},
      {"negative attempt", withKey("attempts", json::array({-1})), true},
      {"fractional attempt", withKey("attempts", json::array({1.5})), true},
      {"adoptionBlocked a string", withKey("adoptionBlocked", "no"), true},
      {"same run, runtimeFailed a string", withKey("runtimeFailed", "no"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Overwrites what the row before saved, which keeps the rows independent of each other.
    writeAll(record, c.previous);
    createManual();
    // value() reads an absent key as false, so an unblocked record passes whether it leaves the
    // key out or writes false.
    EXPECT_EQ(onDisk().value("adoptionBlocked", false), c.blocked);
  }
}

// The attempt budget spans runs, while intent, failure and block describe a single run. The one
// attempt is a second old, well inside the ten-minute window, so it has to survive the change from
// run B to run A.
TEST_F(NativeApplicationRecoveryTest, OtherRunKeepsTheBudgetButNotIntentFailureOrBlock) {
  json previous = validRecord(runB);
  previous["intent"] = "exit";
  previous["runtimeFailed"] = true;
  previous["adoptionBlocked"] = true;
  previous["attempts"] = json::array({startMs - 1000});
  writeAll(record, previous.dump());
  auto recovery = createManual(runA);
  const json now = onDisk();
  EXPECT_EQ(now["intent"], "running");
  EXPECT_EQ(now["runtimeFailed"], false);
  EXPECT_EQ(now["attempts"], json::array({startMs - 1000}));
  // The key has to be present: operator[] on a const json must not be given a missing key.
  EXPECT_EQ(now["adoptionBlocked"], false) << "a block is not inherited by a new run";
  EXPECT_FALSE(recovery->isExitIntended());
}

// Counterpart of the test above: with equal identities the three values are kept. The queue has
// already run, so the check also shows that the first save does not put the starting values over
// them.
TEST_F(NativeApplicationRecoveryTest, SameRunCarriesIntentFailureAndBlock) {
  json previous = validRecord(runA);
  previous["intent"] = "exit";
  previous["runtimeFailed"] = true;
  previous["adoptionBlocked"] = true;
  writeAll(record, previous.dump());
  auto recovery = createManual(runA);
  const json now = onDisk();
  EXPECT_EQ(now["intent"], "exit");
  EXPECT_EQ(now["runtimeFailed"], true);
  EXPECT_EQ(now["adoptionBlocked"], true);
  EXPECT_TRUE(recovery->isExitIntended());
}

TEST_F(NativeApplicationRecoveryTest, OneFailedReadDoesNotBlockLaterRuns) {
  writeAll(record, "not json");
  {
    CountingExecutor executor;
    auto damaged = NativeApplicationRecovery::create(executor, record, runA, false);
    EXPECT_FALSE(damaged->reserveAdoptionAttempt({})) << "this run cannot know its budget";
  }
  CountingExecutor executor;
  // Run B is granted the first delay only if it reads the valid record that run A saved in place
  // of the damaged text; the damaged text itself would block run B too.
  auto next = NativeApplicationRecovery::create(executor, record, runB, false);
  EXPECT_EQ(next->reserveAdoptionAttempt({}), std::optional(1000ms));
}

// Attempts at 0, 1 and 2 seconds get the delays 1, 3 and 10 seconds. The fourth call, also at 2
// seconds, is refused and adds no entry to the list.
TEST_F(NativeApplicationRecoveryTest, BudgetAllowsThreeAttemptsPerTenMinutes) {
  CountingExecutor executor;
  auto recovery = NativeApplicationRecovery::create(executor, record, runA, false);
  EXPECT_EQ(recovery->reserveAdoptionAttempt({}), std::optional(1000ms));
  clock.advance(1s);
  EXPECT_EQ(recovery->reserveAdoptionAttempt({}), std::optional(3000ms));
  clock.advance(1s);
  EXPECT_EQ(recovery->reserveAdoptionAttempt({}), std::optional(10000ms));
  EXPECT_FALSE(recovery->reserveAdoptionAttempt({}));
  EXPECT_EQ(onDisk()["attempts"], json::array({startMs, startMs + 1000, startMs + 2000})) << "on disk before any wait";
  clock.advance(600000ms - 2s);  // the first attempt is now exactly ten minutes old
  // An age of exactly 600000 ms is already outside the window. Two attempts remain, so this one is
  // the third and gets 10000 ms, and the expired time is gone from the saved list.
  EXPECT_EQ(recovery->reserveAdoptionAttempt({}), std::optional(10000ms));
  EXPECT_EQ(onDisk()["attempts"], json::array({startMs + 1000, startMs + 2000, startMs + 600000}));
}

// The stored times end up a day in the future. Judged by plain age they would count for a day and
// ten minutes; here they may hold adoption back for no more than one window after the new run
// starts.
TEST_F(NativeApplicationRecoveryTest, ClockSetBackLimitsAdoptionForOneWindowOnly) {
  json previous = validRecord(runB);
  previous["attempts"] = json::array({startMs, startMs + 1, startMs + 2});
  writeAll(record, previous.dump());
  clock.setSystemTimeMs(startMs - 86400000);  // set back by a day
  CountingExecutor executor;
  auto recovery = NativeApplicationRecovery::create(executor, record, runA, false);
  EXPECT_FALSE(recovery->reserveAdoptionAttempt({}));
  clock.advance(600000ms);
  // The first delay, not the third, shows that all three old attempts have expired together.
  EXPECT_EQ(recovery->reserveAdoptionAttempt({}), std::optional(1000ms));
}

TEST_F(NativeApplicationRecoveryTest, RefusalsAfterExitIntentOrCancellation) {
  CountingExecutor executor;
  auto recovery = NativeApplicationRecovery::create(executor, record, runA, false);
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_FALSE(recovery->reserveAdoptionAttempt(stopped.get_token()));
  // The intent counts as soon as the call returns, without waiting for its save. The last
  // reservation is then refused for the intent alone: a default stop_token cannot be cancelled,
  // and the budget still has room.
  recovery->recordExitIntent();
  EXPECT_TRUE(recovery->isExitIntended());
  EXPECT_FALSE(recovery->reserveAdoptionAttempt({}));
}

TEST_F(NativeApplicationRecoveryTest, SaveThatCannotBeWrittenRefusesTheAttempt) {
  // A plain file stands where the record's folder would be, so neither folder nor record can be
  // created there, whatever rights the test runs with.
  writeAll(temp / "root" / "state-file", "x");
  const fs::path blocked = temp / "root" / "state-file" / "main-recovery.json";
  CountingExecutor executor;
  auto recovery = NativeApplicationRecovery::create(executor, blocked, runA, false);
  EXPECT_FALSE(recovery->reserveAdoptionAttempt({}));
}

TEST_F(NativeApplicationRecoveryTest, SaveThatDoesNotFinishInFiveSecondsRefusesTheAttempt) {
  CountingExecutor executor;
  auto recovery = NativeApplicationRecovery::create(executor, record, runA, false);
  std::promise<void> release;
  // Occupies the worker thread, so the reservation's save stays queued behind it and cannot
  // finish.
  struct Blocker final : ISerialWorkItem {
    std::shared_future<void> gate;
    void run() override { gate.wait(); }
  };
  auto blocker = std::make_unique<Blocker>();
  blocker->gate = release.get_future().share();
  executor.post(std::move(blocker));  // post number 2 (the first save was number 1)
  // Called from a second thread because it blocks while this one moves the clock.
  auto result = std::async(std::launch::async, [&] { return recovery->reserveAdoptionAttempt({}); });
  // The third post is the reservation's own save. Moving the clock earlier could let the five
  // seconds begin at the already advanced time.
  ASSERT_TRUE(executor.waitForPosts(3));
  clock.advance(5001ms);
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(result.get());
  // The worker still waits in the blocker; this lets it go on before the executor is destroyed.
  release.set_value();
}

TEST_F(NativeApplicationRecoveryTest, RootWindowPlacementIsValidatedAndSavedOnlyWhenChanged) {
  auto recovery = createManual();
  // Each row steps just outside one bound. The empty queue afterwards shows that the check is made
  // in the call itself and not in the save.
  const RootWindowPlacement invalid[] = {{0, 0, 0, 600, true},
                                         {0, 0, 10001, 600, true},
                                         {-100001, 0, 800, 600, true},
                                         {0, 100001, 800, 600, true},
                                         {0, 0, 800, 0, true}};
  for (const auto& placement : invalid) recovery->recordRootWindow(placement);
  EXPECT_EQ(manual.pending(), 0u);
  // Lies on three limits at once (x -100000, width 10000, height 1), so the bounds are inclusive.
  const RootWindowPlacement placement{-100000, 20, 10000, 1, false};
  recovery->recordRootWindow(placement);
  EXPECT_EQ(manual.runUntilIdle(), 1u);
  recovery->recordRootWindow(placement);
  EXPECT_EQ(manual.pending(), 0u) << "an unchanged placement is not saved again";
  EXPECT_EQ(onDisk()["rootWindow"],
            (json{{"height", 1}, {"visible", false}, {"width", 10000}, {"x", -100000}, {"y", 20}}));
  EXPECT_FALSE(recovery->savedRootWindow()) << "the saved placement is the previous run's";
}

TEST_F(NativeApplicationRecoveryTest, RecoveryLaunchRestoresThePreviousPlacement) {
  struct Case {
    std::string_view name;
    json window;
    bool restore;
    bool expected;
  } cases[] = {
      {"valid, recovery launch",
       json{{"x", 1}, {"y", 2}, {"width", 800}, {"height", 600}, {"visible", true}, {"extra", 1}}, true, true},
      {"valid, ordinary launch", json{{"x", 1}, {"y", 2}, {"width", 800}, {"height", 600}, {"visible", true}}, false,
       false},
      {"visible missing", json{{"x", 1}, {"y", 2}, {"width", 800}, {"height", 600}}, true, false},
      {"visible a string", json{{"x", 1}, {"y", 2}, {"width", 800}, {"height", 600}, {"visible", "yes"}}, true, false},
      {"fractional size", json{{"x", 1}, {"y", 2}, {"width", 800.5}, {"height", 600}, {"visible", true}}, true, false},
      // Read back from the file, a number that is not negative is an unsigned one: the lower
      // bound holds for it too.
      {"zero width", json{{"x", 1}, {"y", 2}, {"width", 0}, {"height", 600}, {"visible", true}}, true, false},
      {"zero height", json{{"x", 1}, {"y", 2}, {"width", 800}, {"height", 0}, {"visible", true}}, true, false},
      {"negative width", json{{"x", 1}, {"y", 2}, {"width", -800}, {"height", 600}, {"visible", true}}, true, false},
      {"width beyond the limit", json{{"x", 1}, {"y", 2}, {"width", 10001}, {"height", 600}, {"visible", true}}, true,
       false},
      {"x beyond the limit", json{{"x", 100001}, {"y", 2}, {"width", 800}, {"height", 600}, {"visible", true}}, true,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json previous = validRecord(runA);
    // An intended exit does not withhold the placement; it is reported beside it in exitIntended.
    previous["intent"] = "exit";
    previous["rootWindow"] = c.window;
    writeAll(record, previous.dump());
    auto recovery = createManual(runB, c.restore);
    auto saved = recovery->savedRootWindow();
    ASSERT_EQ(saved.has_value(), c.expected);
    if (c.expected) {
      EXPECT_EQ(saved->placement, (RootWindowPlacement{1, 2, 800, 600, true}));
      EXPECT_TRUE(saved->exitIntended);
      // The unknown key "extra" survives, so the window object is carried over as read rather than
      // rebuilt from the five known fields.
      EXPECT_EQ(onDisk()["rootWindow"], c.window) << "kept as it was, other keys included";
    } else {
      // A placement that is not restored leaves the new record too, even a valid one at an
      // ordinary launch.
      EXPECT_FALSE(onDisk().contains("rootWindow"));
    }
  }
}

// The save is still queued when the last outside reference goes, so it must hold everything it
// needs to write.
TEST_F(NativeApplicationRecoveryTest, SavesPostedBeforeReleaseStillReachTheDisk) {
  auto recovery = createManual();
  recovery->recordExitIntent();
  recovery.reset();
  EXPECT_EQ(manual.runUntilIdle(), 1u);
  EXPECT_EQ(onDisk()["intent"], "exit");
}

TEST_F(NativeApplicationRecoveryTest, IntentAndFailureOnlyMoveOnceAndAreSaved) {
  auto recovery = createManual();
  recovery->markRuntimeFailed();
  recovery->markRuntimeFailed();
  recovery->recordExitIntent();
  recovery->recordExitIntent();
  // Four calls give two saves: repeating a change posts nothing.
  EXPECT_EQ(manual.runUntilIdle(), 2u);
  const json now = onDisk();
  EXPECT_EQ(now["intent"], "exit");
  EXPECT_EQ(now["runtimeFailed"], true);
}

}  // namespace
}  // namespace murmurquill
