#include "Services/Foundation/Diagnostics/HotkeyDiagnosticLog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <map>
#include <set>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "Services/Foundation/Diagnostics/LogWriterTestSupport.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnosticTestSupport.h"
#include "platform/core/Environment.h"
#include "platform/fs/FileFaults.h"
#include "platform/sync/NamedMutex.h"
#include "platform/sync/SyncTestSupport.h"

namespace murmurquill {
namespace {

using namespace std::chrono_literals;
using platform::testing::TempFolder;

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Counts finished batches so a test can wait for one with a bound that fails loudly.
class BatchWatcher {
 public:
  HotkeyDiagnosticLog::Options options(std::chrono::milliseconds window = std::chrono::hours(1)) {
    HotkeyDiagnosticLog::Options o;
    o.batchWindow = window;
    o.mutexTimeout = 200ms;
    o.afterBatch = [this](bool written, std::size_t count) {
      std::lock_guard lock(mutex);
      outcomes.emplace_back(written, count);
      changed.notify_all();
    };
    return o;
  }
  // Waits until `n` batches finished; false after the bound.
  bool waitFor(std::size_t n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 30s, [&] { return outcomes.size() >= n; });
  }
  // Waits until finished batches hold `n` records in all; false after the bound.
  bool waitForRecords(std::size_t n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 30s, [&] {
      std::size_t records = 0;
      for (const auto& [written, count] : outcomes) records += count;
      return records >= n;
    });
  }
  std::pair<bool, std::size_t> outcome(std::size_t i) {
    std::lock_guard lock(mutex);
    return outcomes.at(i);
  }

 private:
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<bool, std::size_t>> outcomes;
};

class HotkeyDiagnosticLogTest : public ::testing::Test {
 protected:
  platform::testing::ScopedRuntimeFolder runtime;  // keeps the named mutex private to this test
  TempFolder dir;
  BatchWatcher watcher;
};

// `stage` is a literal, which lives as long as a record's stage must.
HotkeyDiagnosticEvent event(const char* stage, std::uint32_t detail = 0) {
  HotkeyDiagnosticEvent e;
  e.stage = stage;
  e.detail = detail;
  return e;
}

// A record can meet the lock busy while the writer wakes for a batch; it is then dropped by
// design. Tests that need a record in the file record again until one is taken.
void recordUntilAccepted(const HotkeyDiagnosticLog& log, const HotkeyDiagnosticEvent& e) {
  for (;;) {
    const auto before = log.droppedTotal();
    e.record();
    if (log.droppedTotal() == before) return;
  }
}

TEST(FormatLocalTimestamp, ZoneOffsetsAndFallbacks) {
  struct Case {
    std::string_view name;
    const char* zone;
    std::int64_t timeMs;
    std::string_view expected;
  };
  const Case cases[] = {
      {"an hour ahead in winter", "Europe/Berlin", 1765872000123, "2025-12-16T09:00:00.123+01:00"},
      {"behind UTC, crossing midnight", "America/New_York", 1765850400007, "2025-12-15T21:00:00.007-05:00"},
      {"half-hour offset", "Asia/Kolkata", 1765872000000, "2025-12-16T13:30:00.000+05:30"},
      {"UTC", "UTC", 0, "1970-01-01T00:00:00.000+00:00"},
      {"before 1601 cannot be converted", "UTC", -11644473600001, "unavailable"},
      {"overflowing time cannot be converted", "UTC", std::numeric_limits<std::int64_t>::max(), "unavailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::ScopedEnvironmentVariable tz("TZ", std::string(c.zone));
    EXPECT_EQ(formatLocalTimestamp(c.timeMs), c.expected);
  }
  const auto failingZone = [](const platform::CalendarTime&) { return std::optional<platform::CalendarTime>(); };
  EXPECT_EQ(detail::formatLocalTimestampWith(1765872000123, failingZone), "2025-12-16T08:00:00.123+00:00")
      << "zone not applied: UTC with +00:00";
}

TEST_F(HotkeyDiagnosticLogTest, BatchIsAHeaderAndOneLinePerRecordSessionLast) {
  platform::ScopedEnvironmentVariable tz("TZ", std::string("Europe/Berlin"));
  platform::ManualClock clock(1765872000123);
  platform::ScopedClockOverride over(clock);
  std::string firstSeq, secondSeq, dropped;
  {
    HotkeyDiagnosticLog log(dir.path(), HotkeyDiagnosticLog::defaultMaxBytes, watcher.options());
    log.activate();
    recordUntilAccepted(log, event("started"));
    firstSeq = std::to_string(1 + log.droppedTotal());
    auto withSession = event("command_routed");
    withSession.seq = 99;  // overwritten by record
    withSession.press = 7;
    withSession.source_tick = 4000000000u;
    withSession.session.bytes = {0x0b, 0x7e, 0x4c, 0x1a, 0x3f, 0x7e, 0x4a, 0x9b,
                                 0x9a, 0x51, 0x2a, 0x5c, 0x0e, 0x1d, 0x7f, 0x11};
    clock.advance(5ms);
    recordUntilAccepted(log, withSession);
    // Each record that met the lock busy took a sequence number and counts in the header.
    secondSeq = std::to_string(2 + log.droppedTotal());
    dropped = std::to_string(log.droppedTotal());
  }
  const auto pid = std::to_string(::getpid());
  EXPECT_EQ(platform::testing::readFileBytes(dir / HotkeyDiagnosticLog::fileName),
            "schema=1 pid=" + pid +
                " batch_first_ms=1765872000123 batch_last_ms=1765872000128 queue_dropped_total=" + dropped +
                " io_lost_total=0\n"
                "time_ms=1765872000123 time=2025-12-16T09:00:00.123+01:00 seq=" +
                firstSeq +
                " stage=started press=0 "
                "source_tick=0 delay_ms=0 flags=0 state=0 detail=0\n"
                "time_ms=1765872000128 time=2025-12-16T09:00:00.128+01:00 seq=" +
                secondSeq +
                " stage=command_routed press=7 "
                "source_tick=4000000000 delay_ms=0 flags=0 state=0 detail=0 "
                "session=0b7e4c1a-3f7e-4a9b-9a51-2a5c0e1d7f11\n");
}

TEST_F(HotkeyDiagnosticLogTest, FullBufferDropsAndTheNextHeaderCountsIt) {
  // The buffer is filled first, then 976 more records meet it full. A record can also meet the
  // lock busy while the writer wakes in its window (often, on a slow or loaded machine); those are
  // dropped and counted the same, so the fill goes on until the buffer has taken 1024.
  constexpr std::uint64_t pastFull = 976;
  std::uint64_t attempts = 0;
  std::uint64_t droppedAtFlush = 0;
  std::uint64_t stoppedSeq = 0;
  std::uint64_t droppedAtStop = 0;
  {
    HotkeyDiagnosticLog log(dir.path(), HotkeyDiagnosticLog::defaultMaxBytes, watcher.options());
    log.activate();
    while (attempts - log.droppedTotal() < HotkeyDiagnosticLog::capacity) {
      event("input").record();
      ++attempts;
    }
    const auto droppedWhileFilling = log.droppedTotal();
    for (std::uint64_t i = 0; i < pastFull; ++i) event("input").record();
    attempts += pastFull;
    droppedAtFlush = log.droppedTotal();
    EXPECT_EQ(droppedAtFlush, droppedWhileFilling + pastFull) << "every record past the full buffer is counted";
    log.requestFlush();
    ASSERT_TRUE(watcher.waitFor(1));
    EXPECT_EQ(watcher.outcome(0), std::make_pair(true, std::size_t{HotkeyDiagnosticLog::capacity}));
    recordUntilAccepted(log, event("stopped"));
    // Tries that met the writer's lock while it wrote were dropped and counted too.
    droppedAtStop = log.droppedTotal();
    stoppedSeq = attempts + 1 + (droppedAtStop - droppedAtFlush);
  }
  const auto lines = linesOf(platform::testing::readFileBytes(dir / HotkeyDiagnosticLog::fileName));
  ASSERT_EQ(lines.size(), HotkeyDiagnosticLog::capacity + 1 + 2);
  EXPECT_NE(lines[0].find(" queue_dropped_total=" + std::to_string(droppedAtFlush) + " "), std::string::npos)
      << "the header after the drops counts them";
  EXPECT_NE(lines[1025].find(" queue_dropped_total=" + std::to_string(droppedAtStop) + " "), std::string::npos)
      << "a running total";
  EXPECT_NE(lines[1026].find(" seq=" + std::to_string(stoppedSeq) + " stage=stopped"), std::string::npos)
      << "dropped records used up their numbers";
}

TEST_F(HotkeyDiagnosticLogTest, FirstRecordOfTheLogHasSequenceOne) {
  {
    HotkeyDiagnosticLog log(dir.path(), HotkeyDiagnosticLog::defaultMaxBytes, watcher.options());
    log.activate();
    event("started").record();
  }
  const auto lines = linesOf(platform::testing::readFileBytes(dir / HotkeyDiagnosticLog::fileName));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find(" seq=1 stage=started "), std::string::npos);
}

TEST_F(HotkeyDiagnosticLogTest, FailedBatchesAreCountedLaterAndReportedOncePerRun) {
  auto sink = std::make_shared<testing::CollectedDiagnosticLines>();
  recordingDiagnosticSink.store(sink);
  {
    HotkeyDiagnosticLog log(dir.path(), HotkeyDiagnosticLog::defaultMaxBytes, watcher.options());
    log.activate();
    std::size_t batches = 0;
    auto batchOf = [&](int n) {
      for (int i = 0; i < n; ++i) recordUntilAccepted(log, event("input"));
      log.requestFlush();
      ASSERT_TRUE(watcher.waitFor(++batches));
    };
    {
      platform::fs::ScopedFileFault fault(
          platform::fs::FileFault(platform::fs::FileOperation::open, platform::win32::accessDenied)
              .onlyUnder(dir.path()));
      batchOf(2);
      batchOf(3);
      batchOf(1);
    }
    EXPECT_EQ(sink->count("stage=hotkey_diagnostic_write_failed"), 1u) << "one line for three failures in a row";
    EXPECT_EQ(log.ioLostTotal(), 6u);
    batchOf(1);
    {
      platform::fs::ScopedFileFault fault(
          platform::fs::FileFault(platform::fs::FileOperation::open, platform::win32::accessDenied)
              .onlyUnder(dir.path()));
      batchOf(4);
    }
    EXPECT_EQ(sink->count("stage=hotkey_diagnostic_write_failed"), 2u) << "a failure after a success is reported";
  }
  recordingDiagnosticSink.store(nullptr);
  const auto lines = linesOf(platform::testing::readFileBytes(dir / HotkeyDiagnosticLog::fileName));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(" io_lost_total=6"), std::string::npos) << "counts the earlier failed batches only";
}

TEST_F(HotkeyDiagnosticLogTest, BatchIsLostWhileAnotherHolderKeepsTheNamedMutex) {
  auto holder = platform::sync::NamedMutex::createOrOpen(HotkeyDiagnosticLog::mutexName);
  ASSERT_EQ(holder.mutex.wait(0ms), platform::wait::object0);
  {
    HotkeyDiagnosticLog log(dir.path(), HotkeyDiagnosticLog::defaultMaxBytes, watcher.options());
    log.activate();
    recordUntilAccepted(log, event("input"));
    log.requestFlush();
    ASSERT_TRUE(watcher.waitFor(1));
    EXPECT_FALSE(watcher.outcome(0).first);
    EXPECT_EQ(log.ioLostTotal(), 1u);
    EXPECT_EQ(holder.mutex.release(), platform::win32::success);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / HotkeyDiagnosticLog::fileName));
}

TEST_F(HotkeyDiagnosticLogTest, BatchRotatesAboveTheCapButNotAtIt) {
  HotkeyDiagnosticLog log(dir.path(), 1 << 20, watcher.options());
  std::array<HotkeyDiagnosticEvent, 2> records{event("input"), event("repeats")};
  TempFolder probe;
  {
    HotkeyDiagnosticLog measure(probe.path(), 1 << 20, watcher.options());
    ASSERT_TRUE(measure.writeBatch(records.data(), records.size()));
  }
  const auto batchSize = std::filesystem::file_size(probe / HotkeyDiagnosticLog::fileName);
  for (const std::uint64_t extra : {0u, 1u}) {
    SCOPED_TRACE(extra);
    TempFolder target;
    const auto current = target / HotkeyDiagnosticLog::fileName;
    std::ofstream(current, std::ios::binary) << std::string(99 + extra, 'x') << '\n';
    HotkeyDiagnosticLog capped(target.path(), 100 + batchSize, watcher.options());
    ASSERT_TRUE(capped.writeBatch(records.data(), records.size()));
    EXPECT_EQ(std::filesystem::exists(target / "hotkey-diagnostics.log.1"), extra == 1);
    EXPECT_EQ(std::filesystem::file_size(current), extra == 1 ? batchSize : 100 + batchSize);
  }
  EXPECT_FALSE(log.writeBatch(records.data(), 0));
}

TEST_F(HotkeyDiagnosticLogTest, RecordWithoutAStageIsWrittenAsUnknown) {
  HotkeyDiagnosticLog log(dir.path(), HotkeyDiagnosticLog::defaultMaxBytes, watcher.options());
  std::array<HotkeyDiagnosticEvent, 1> records{HotkeyDiagnosticEvent{}};
  ASSERT_TRUE(log.writeBatch(records.data(), records.size()));
  const auto lines = linesOf(platform::testing::readFileBytes(dir / HotkeyDiagnosticLog::fileName));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find(" stage=unknown "), std::string::npos) << lines[1];
}

TEST_F(HotkeyDiagnosticLogTest, BatchAfterATornLineStartsOnALineOfItsOwn) {
  HotkeyDiagnosticLog log(dir.path(), HotkeyDiagnosticLog::defaultMaxBytes, watcher.options());
  std::array<HotkeyDiagnosticEvent, 1> records{event("input")};
  const auto current = dir / HotkeyDiagnosticLog::fileName;
  struct Case {
    std::string_view name;
    std::string before;
  };
  const Case cases[] = {
      {"empty file", ""},
      {"whole lines", "schema=1 pid=1\n"},
      {"a writer killed inside its batch", "schema=1 pid=1\ntime_ms=17658720"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(current, std::ios::binary | std::ios::trunc) << c.before;
    ASSERT_TRUE(log.writeBatch(records.data(), records.size()));
    const std::string text = platform::testing::readFileBytes(current);
    ASSERT_EQ(text.back(), '\n');
    const auto lines = linesOf(text);
    std::size_t headers = 0;
    for (const auto& line : lines) headers += line.starts_with("schema=1 pid=" + std::to_string(::getpid())) ? 1 : 0;
    EXPECT_EQ(headers, 1u) << "the new batch's header begins a line: " << text;
    EXPECT_EQ(lines.size(), linesOf(c.before).size() + 2) << "the torn line stays a line of its own: " << text;
  }
}

TEST_F(HotkeyDiagnosticLogTest, DestroyingTheLogWhileProducersRecordIsSafe) {
  std::atomic<bool> run{true};
  std::vector<std::thread> producers;
  {
    auto log =
        std::make_unique<HotkeyDiagnosticLog>(dir.path(), HotkeyDiagnosticLog::defaultMaxBytes, watcher.options(1ms));
    log->activate();
    for (int t = 0; t < 4; ++t) {
      producers.emplace_back([&run] {
        while (run.load()) event("input").record();
      });
    }
    EXPECT_TRUE(watcher.waitFor(1)) << "producers are running and batches are written";
    log.reset();  // producers keep recording meanwhile
    EXPECT_EQ(activeHotkeyDiagnosticLog.load(), nullptr);
  }
  run.store(false);
  for (auto& p : producers) p.join();
  const auto lines = linesOf(platform::testing::readFileBytes(dir / HotkeyDiagnosticLog::fileName));
  EXPECT_FALSE(lines.empty());
}

// Each child writes 300 records of about 135 bytes: 600 fill more than one generation of this cap,
// so the log rotates for certain, and far fewer than the three generations it keeps, so none is
// pushed out.
constexpr std::uint64_t childLogCap = 40000;

// Two processes (and this one) write batches at once; the named mutex keeps each batch whole and
// rotation consistent. Every record line carries its writer's pid in `detail`.
TEST_F(HotkeyDiagnosticLogTest, TwoProcessesWriteBatchesWithoutInterleaving) {
  // Both children take the named mutex in this test's runtime folder: their own fixtures would
  // each make a private one, and two writers that do not exclude each other rotate over each
  // other's generations.
  const std::vector<std::pair<std::string, std::string>> env{{"MQ_TEST_LOG_DIR", dir.path().string()},
                                                             {"MQ_TEST_RUNTIME_DIR", runtime.path().string()}};
  platform::testing::ChildProcess first("HotkeyDiagnosticLogTest.DISABLED_ChildWritesBatches", env);
  platform::testing::ChildProcess second("HotkeyDiagnosticLogTest.DISABLED_ChildWritesBatches", env);
  EXPECT_EQ(first.wait(), 0);
  EXPECT_EQ(second.wait(), 0);

  std::size_t batches = 0;
  std::map<std::string, std::set<std::uint64_t>> seqs;  // per writer pid, the records' sequence numbers
  std::size_t recordLines = 0;
  std::uint64_t bytes = 0;
  for (const auto* name :
       {"hotkey-diagnostics.log", "hotkey-diagnostics.log.1", "hotkey-diagnostics.log.2", "hotkey-diagnostics.log.3"}) {
    const auto path = dir / name;
    if (!std::filesystem::exists(path)) continue;
    SCOPED_TRACE(name);
    const auto text = platform::testing::readFileBytes(path);
    bytes += text.size();
    const auto lines = linesOf(text);
    ASSERT_FALSE(lines.empty());
    std::string pid;
    for (const auto& line : lines) {
      if (line.rfind("schema=1 pid=", 0) == 0) {
        pid = line.substr(13, line.find(' ', 13) - 13);
        ++batches;
        continue;
      }
      ASSERT_FALSE(pid.empty()) << "a file starts inside a batch";
      ASSERT_NE(line.find(" detail=" + pid), std::string::npos) << "record of another process inside a batch";
      const auto at = line.find(" seq=") + 5;
      seqs[pid].insert(std::stoull(line.substr(at, line.find(' ', at) - at)));
      ++recordLines;
    }
  }
  ASSERT_EQ(seqs.size(), 2u);
  std::size_t unique = 0;
  for (const auto& [pid, written] : seqs) {
    SCOPED_TRACE(pid);
    // Each writer left its own final counts beside the log: every record it made is either in a
    // file or counted as dropped (a busy hand-over) or lost (a failed batch), exactly once. The cap
    // leaves room for every generation, so rotation removes nothing.
    std::ifstream counts(dir / ("counts." + pid));
    std::uint64_t dropped = 0;
    std::uint64_t lost = 0;
    ASSERT_TRUE(counts >> dropped >> lost) << "the writer reported its counts";
    EXPECT_EQ(lost, 0u);
    EXPECT_EQ(written.size() + dropped, 300u) << "every record is in the files or counted as dropped";
    EXPECT_LE(*written.rbegin(), 300u);
    EXPECT_GT(written.size(), 0u);
    unique += written.size();
  }
  EXPECT_EQ(unique, recordLines) << "no record written twice";
  EXPECT_FALSE(std::filesystem::exists(dir / "hotkey-diagnostics.log.3")) << "the cap keeps every generation";
  EXPECT_GE(batches, 2u);
  ASSERT_GT(bytes, childLogCap) << "the writers wrote more than one generation holds (few records dropped)";
  EXPECT_TRUE(std::filesystem::exists(dir / "hotkey-diagnostics.log.1")) << "rotation happened under contention";
}

TEST_F(HotkeyDiagnosticLogTest, DISABLED_ChildWritesBatches) {
  if (!platform::testing::isTestChild()) GTEST_SKIP() << "runs only as a child of another test";
  const std::filesystem::path target = std::getenv("MQ_TEST_LOG_DIR");
  platform::ScopedEnvironmentVariable sharedRuntime("XDG_RUNTIME_DIR", std::string(std::getenv("MQ_TEST_RUNTIME_DIR")));
  auto options = watcher.options(1ms);
  // On a loaded machine the other writer may hold the lock for a while; this test is about whole
  // batches, not about the wait's time-out.
  options.mutexTimeout = 10s;
  HotkeyDiagnosticLog log(target, childLogCap, options);
  log.activate();
  const auto pid = static_cast<std::uint32_t>(::getpid());
  for (std::size_t round = 1; round <= 30; ++round) {
    for (int i = 0; i < 10; ++i) event("input", pid).record();
    log.requestFlush();
    // A record made while the writer thread holds the queue (a preempted hand-over) is dropped
    // by design, and a round whose every record was dropped makes no batch at all: wait for the
    // records that were queued, not for one batch per round.
    ASSERT_TRUE(watcher.waitForRecords(10 * round - log.droppedTotal()));
  }
  EXPECT_EQ(log.ioLostTotal(), 0u);
  std::ofstream(target / ("counts." + std::to_string(pid))) << log.droppedTotal() << ' ' << log.ioLostTotal() << '\n';
}

// The sequence numbers of the records in the log file, in file order.
std::vector<std::uint64_t> recordSeqs(const std::filesystem::path& dir) {
  std::vector<std::uint64_t> seqs;
  for (const auto& line : linesOf(platform::testing::readFileBytes(dir / HotkeyDiagnosticLog::fileName))) {
    const auto at = line.find(" seq=");
    if (at == std::string::npos) continue;
    seqs.push_back(std::stoull(line.substr(at + 5, line.find(' ', at + 5) - at - 5)));
  }
  return seqs;
}

// Options that report each batch's writer to `watch` as well as to the watcher.
HotkeyDiagnosticLog::Options watchedOptions(BatchWatcher& watcher, testing::LogWriterWatch& watch) {
  auto o = watcher.options();
  o.afterBatch = [counted = o.afterBatch, &watch](bool written, std::size_t count) {
    watch.batchWritten();
    counted(written, count);
  };
  o.mayStartWriter = watch.startSeam();
  return o;
}

// At rest the log holds no thread: the first record starts the writer, records within its idle
// time go to the same writer, and once it has ended the next record starts another.
TEST_F(HotkeyDiagnosticLogTest, TheWriterRunsOnlyWhileRecordsComeAndTheNextRecordStartsAnother) {
  platform::ManualClock clock;
  platform::ScopedClockOverride over(clock);
  testing::LogWriterWatch watch;
  std::size_t batches = 0;
  {
    HotkeyDiagnosticLog log(dir.path(), HotkeyDiagnosticLog::defaultMaxBytes, watchedOptions(watcher, watch));
    log.activate();
    EXPECT_EQ(watch.starts(), 0u) << "a log nobody records to holds no thread";
    auto batchOf = [&](const char* stage) {
      recordUntilAccepted(log, event(stage));
      log.requestFlush();
      ASSERT_TRUE(watcher.waitFor(++batches));
    };

    batchOf("first");
    const auto first = watch.writerOf(0);
    EXPECT_NE(first, platform::currentThreadId()) << "written on a thread of the log's own";
    EXPECT_EQ(watch.starts(), 1u);

    clock.advance(HotkeyDiagnosticLog::writerIdleEnd - 1ms);
    batchOf("within_idle");
    EXPECT_EQ(watch.writerOf(1), first) << "a record within the idle time goes to the running writer";
    EXPECT_EQ(watch.starts(), 1u);

    clock.advance(HotkeyDiagnosticLog::writerIdleEnd + 1ms);
    EXPECT_TRUE(testing::threadEnds(first)) << "the writer stayed after the records stopped";

    batchOf("after_rest");
    EXPECT_EQ(watch.starts(), 2u) << "the first record after the rest starts one writer";
    EXPECT_NE(watch.writerOf(2), first);
    EXPECT_NE(watch.writerOf(2), platform::currentThreadId());

    recordUntilAccepted(log, event("pending_at_exit"));
  }  // the last record is still in its batch window: the destruction writes it
  const auto seqs = recordSeqs(dir.path());
  ASSERT_EQ(seqs.size(), 4u);
  EXPECT_TRUE(std::is_sorted(seqs.begin(), seqs.end())) << "batches out of order";
  EXPECT_NE(platform::testing::readFileBytes(dir / HotkeyDiagnosticLog::fileName).find(" stage=pending_at_exit "),
            std::string::npos);
}

// A writer that cannot start costs no record: the producer writes the batch before `record`
// returns, in order with what the writers wrote before and after.
TEST_F(HotkeyDiagnosticLogTest, ARecordWhoseWriterCannotStartIsWrittenOnTheProducersThread) {
  struct Case {
    std::string_view name;
    std::vector<bool> startsAllowed;  // one record each
  };
  const Case cases[] = {
      {"every start refused", {false, false, false}},
      {"refused, then started", {false, true}},
      {"started, ended, then refused", {true, false, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::ManualClock clock;
    platform::ScopedClockOverride over(clock);
    TempFolder target;
    BatchWatcher batches;
    testing::LogWriterWatch watch;
    {
      HotkeyDiagnosticLog log(target.path(), HotkeyDiagnosticLog::defaultMaxBytes, watchedOptions(batches, watch));
      log.activate();
      for (std::size_t i = 0; i < c.startsAllowed.size(); ++i) {
        SCOPED_TRACE(i);
        watch.allowStarts(c.startsAllowed[i]);
        recordUntilAccepted(log, event("input", static_cast<std::uint32_t>(i)));
        if (!c.startsAllowed[i]) {
          EXPECT_EQ(watch.batches(), i + 1) << "not written when record returned";
          EXPECT_EQ(watch.writerOf(i), platform::currentThreadId());
          continue;
        }
        log.requestFlush();
        ASSERT_TRUE(batches.waitFor(i + 1));
        const auto writer = watch.writerOf(i);
        EXPECT_NE(writer, platform::currentThreadId());
        // Let it end, so that the next record has to start a writer again.
        clock.advance(HotkeyDiagnosticLog::writerIdleEnd + 1ms);
        EXPECT_TRUE(testing::threadEnds(writer));
      }
      EXPECT_EQ(watch.starts(), c.startsAllowed.size()) << "each record found no writer and tried to start one";
      EXPECT_EQ(log.droppedTotal(), 0u);
    }
    const auto seqs = recordSeqs(target.path());
    ASSERT_EQ(seqs.size(), c.startsAllowed.size()) << "a record was lost";
    EXPECT_TRUE(std::is_sorted(seqs.begin(), seqs.end())) << "batches out of order";
  }
}

TEST(HotkeyDiagnosticProcessLog, FailedStartIsReportedAndALaterCallStartsIt) {
  platform::testing::ScopedRuntimeFolder runtime;
  auto sink = std::make_shared<testing::CollectedDiagnosticLines>();
  recordingDiagnosticSink.store(sink);
  {
    platform::ScopedEnvironmentVariable config("XDG_CONFIG_HOME", std::nullopt);
    platform::ScopedEnvironmentVariable home("HOME", std::nullopt);
    hotkeyDiagnosticLog();
  }
  EXPECT_EQ(sink->count("stage=hotkey_diagnostic_start_failed"), 1u);
  EXPECT_EQ(activeHotkeyDiagnosticLog.load(), nullptr);
  TempFolder roaming;
  platform::ScopedEnvironmentVariable config("XDG_CONFIG_HOME", roaming.path().string());
  hotkeyDiagnosticLog();
  EXPECT_NE(activeHotkeyDiagnosticLog.load(), nullptr);
  auto* first = activeHotkeyDiagnosticLog.load();
  hotkeyDiagnosticLog();
  EXPECT_EQ(activeHotkeyDiagnosticLog.load(), first) << "one log per process";
  recordingDiagnosticSink.store(nullptr);
  activeHotkeyDiagnosticLog.store(nullptr);
}

}  // namespace
}  // namespace murmurquill
