#include "Services/Foundation/Diagnostics/RecordingDiagnosticLog.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <optional>
#include <sstream>

#include "Services/Foundation/Diagnostics/LogWriterTestSupport.h"
#include "platform/core/Clock.h"
#include "platform/core/ClockWaits.h"
#include "platform/core/Thread.h"
#include "platform/fs/FileFaults.h"
#include "platform/fs/FsTestSupport.h"
#include "platform/core/ThreadTestSupport.h"

namespace murmurquill {
namespace {

using namespace std::chrono_literals;
using platform::testing::TempFolder;
using testing::LogWriterWatch;
using testing::threadEnds;

std::filesystem::path gen(const std::filesystem::path& dir, int n) {
  return dir / (std::string(RecordingDiagnosticLog::fileName) + "." + std::to_string(n));
}

// Writes the lines through a log that is destroyed afterwards, so all of them are in the file.
void writeAndClose(const std::filesystem::path& dir, std::uint64_t maxBytes, std::initializer_list<std::string> lines) {
  RecordingDiagnosticLog log(dir, maxBytes);
  for (const auto& l : lines) log.write(l);
}

TEST(RecordingDiagnosticLog, InvalidConfigurationIsRefused) {
  struct Case {
    std::string_view name;
    std::filesystem::path directory;
    std::uint64_t maxBytes;
  };
  const Case cases[] = {
      {"folder without a root", "Logs", 10},
      {"drive-relative folder", "C:Logs", 10},
      {"backslash-rooted folder is relative here", "\\Logs", 10},
      {"zero cap", "/tmp/logs", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      RecordingDiagnosticLog log(c.directory, c.maxBytes);
      ADD_FAILURE() << "expected invalid_argument";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "Invalid diagnostic log configuration");
    }
  }
}

// What an earlier run left, a line cut by its kill among them, and what the next run's first
// line makes of it.
TEST(RecordingDiagnosticLog, ALineTornByAKillIsEndedBeforeTheNextRunsFirstLine) {
  struct Case {
    std::string_view name;
    std::optional<std::string> before;
    std::string after;
  };
  const Case cases[] = {
      {"no file yet", std::nullopt, "next\n"},
      {"an empty file", std::string(), "next\n"},
      {"whole lines", "one\ntwo\n", "one\ntwo\nnext\n"},
      {"a torn last line", "one\ntw", "one\ntw\nnext\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    if (c.before) platform::testing::writeFileBytes(dir / RecordingDiagnosticLog::fileName, *c.before);
    writeAndClose(dir.path(), 1 << 20, {"next\n"});
    EXPECT_EQ(platform::testing::readFileBytes(dir / RecordingDiagnosticLog::fileName), c.after);
  }
}

TEST(RecordingDiagnosticLog, LongLinesAreCutToTheLineCapWithoutSplittingUtf8) {
  TempFolder dir;
  const std::string exact = std::string(4095, 'a') + "\n";
  const std::string over = std::string(4096, 'b') + "\n";
  // "é" takes bytes 4094 and 4095: cutting at 4095 would split it.
  const std::string split = std::string(4094, 'c') + "\xC3\xA9" + "tail\n";
  writeAndClose(dir.path(), 1 << 20, {exact, over, split});
  const auto text = platform::testing::readFileBytes(dir / RecordingDiagnosticLog::fileName);
  const std::string expected = exact + std::string(4095, 'b') + "\n" + std::string(4094, 'c') + "\n";
  EXPECT_EQ(text.size(), expected.size());
  EXPECT_TRUE(text == expected) << "lines differ";
}

TEST(RecordingDiagnosticLog, FullQueueDropsUntilTheWriterTakesTheBatch) {
  TempFolder dir;
  std::promise<void> writerBlocked;
  std::promise<void> releaseWriter;
  auto release = releaseWriter.get_future().share();
  bool first = true;
  {
    RecordingDiagnosticLog log(dir.path(), 1 << 22, [&](std::size_t) {
      if (!first) return;
      first = false;
      writerBlocked.set_value();
      release.wait();
    });
    log.write("first\n");
    ASSERT_EQ(writerBlocked.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    for (int i = 0; i < 1024; ++i) log.write("queued " + std::to_string(i) + "\n");
    log.write("dropped\n");
    releaseWriter.set_value();
  }
  const auto text = platform::testing::readFileBytes(dir / RecordingDiagnosticLog::fileName);
  EXPECT_EQ(text.find("dropped"), std::string::npos);
  EXPECT_NE(text.find("queued 1023\n"), std::string::npos);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1025);

  // Once the writer has the batch, lines are accepted again.
  writeAndClose(dir.path(), 1 << 22, {"again\n"});
  EXPECT_NE(platform::testing::readFileBytes(dir / RecordingDiagnosticLog::fileName).find("again\n"),
            std::string::npos);
}

TEST(RecordingDiagnosticLog, RotatesAboveTheCapButNotAtIt) {
  TempFolder dir;
  const auto current = dir / RecordingDiagnosticLog::fileName;
  // Whole lines before: a torn one would be ended first, one byte more.
  platform::testing::writeFileBytes(current, std::string(89, 'x') + "\n");
  writeAndClose(dir.path(), 100, {"123456789\n"});  // 90 + 10 = 100: appended
  EXPECT_EQ(platform::testing::readFileBytes(current).size(), 100u);
  EXPECT_FALSE(std::filesystem::exists(gen(dir.path(), 1)));

  platform::testing::writeFileBytes(current, std::string(90, 'y') + "\n");
  writeAndClose(dir.path(), 100, {"123456789\n"});  // 91 + 10 > 100: rotate first
  EXPECT_EQ(platform::testing::readFileBytes(current), "123456789\n");
  EXPECT_EQ(platform::testing::readFileBytes(gen(dir.path(), 1)), std::string(90, 'y') + "\n");
}

TEST(RecordingDiagnosticLog, RotationShiftsGenerationsAcrossGapsAndDropsTheOldest) {
  struct Case {
    std::string_view name;
    std::vector<int> present;  // generations present before (0 = current)
    std::vector<std::pair<int, std::string>> after;
  };
  const Case cases[] = {
      {"only the current file", {0}, {{1, "g0"}, {0, "new\n"}}},
      {".1 missing, .2 present", {0, 2}, {{1, "g0"}, {3, "g2"}, {0, "new\n"}}},
      {"all present: .3 is deleted", {0, 1, 2, 3}, {{1, "g0"}, {2, "g1"}, {3, "g2"}, {0, "new\n"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    for (int g : c.present) {
      platform::testing::writeFileBytes(g == 0 ? dir / RecordingDiagnosticLog::fileName : gen(dir.path(), g),
                                        "g" + std::to_string(g) + std::string(8, '-'));
    }
    writeAndClose(dir.path(), 12, {"new\n"});
    for (const auto& [g, content] : c.after) {
      const auto path = g == 0 ? dir / RecordingDiagnosticLog::fileName : gen(dir.path(), g);
      EXPECT_EQ(platform::testing::readFileBytes(path).substr(0, content.size()), content) << "generation " << g;
    }
    if (c.present.size() == 4) {
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 4);
    }
  }
}

TEST(RecordingDiagnosticLog, LineLongerThanTheCapKeepsOnlyTheCap) {
  TempFolder dir;
  writeAndClose(dir.path(), 5, {"abcdefgh\n", "\xE2\x82\xAC\xE2\x82\xAC\n"});
  EXPECT_EQ(platform::testing::readFileBytes(dir / RecordingDiagnosticLog::fileName), "\xE2\x82\xAC")
      << "never half a character";
  EXPECT_EQ(platform::testing::readFileBytes(gen(dir.path(), 1)), "abcde");
}

TEST(RecordingDiagnosticLog, FailedStepLosesOneLineAndTheFolderComesBack) {
  TempFolder dir;
  const auto logs = dir / "Logs";
  {
    // One failed open: it must hit the first line only, whatever the writer's timing.
    platform::fs::ScopedFileFault fault(
        platform::fs::FileFault(platform::fs::FileOperation::open, platform::win32::diskFull)
            .onlyUnder(logs)
            .atMost(1));
    RecordingDiagnosticLog log(logs, 1 << 20);
    log.write("lost\n");
    log.write("kept\n");
  }
  // The first line met the fault; the second was written.
  EXPECT_EQ(platform::testing::readFileBytes(logs / RecordingDiagnosticLog::fileName), "kept\n");
  std::filesystem::remove_all(logs);
  writeAndClose(logs, 1 << 20, {"recreated\n"});
  EXPECT_EQ(platform::testing::readFileBytes(logs / RecordingDiagnosticLog::fileName), "recreated\n");
}

// Waits until the log file holds exactly `expected`; real time bounds it only as a safety net.
// The writer thread tells no one when a line reached the file: the file is looked at in turn.
bool fileHolds(const std::filesystem::path& dir, const std::string& expected) {
  return platform::becomesTrue(
      [&] { return platform::testing::readFileBytes(dir / RecordingDiagnosticLog::fileName) == expected; },
      testing::logWriterWaitBound);
}

// At rest the log holds no thread: the first line starts the writer, lines within its idle time
// go to the same writer, and once it has ended the next line starts another, the order kept.
TEST(RecordingDiagnosticLog, TheWriterRunsOnlyWhileLinesComeAndTheNextLineStartsAnother) {
  platform::ManualClock clock;
  platform::ScopedClockOverride over(clock);
  TempFolder dir;
  LogWriterWatch watch;
  std::string written;
  {
    RecordingDiagnosticLog log(dir.path(), 1 << 20, [&](std::size_t) { watch.batchWritten(); }, watch.startSeam());
    EXPECT_EQ(watch.starts(), 0u) << "a log nobody writes to holds no thread";

    log.write("one\n");
    written += "one\n";
    ASSERT_TRUE(fileHolds(dir.path(), written));
    const auto first = watch.writerOf(0);
    EXPECT_NE(first, platform::currentThreadId()) << "written on a thread of the log's own";
    EXPECT_EQ(watch.starts(), 1u);

    clock.advance(RecordingDiagnosticLog::writerIdleEnd - 1ms);
    log.write("two\n");
    written += "two\n";
    ASSERT_TRUE(fileHolds(dir.path(), written));
    EXPECT_EQ(watch.writerOf(1), first) << "a line within the idle time goes to the running writer";
    EXPECT_EQ(watch.starts(), 1u);

    clock.advance(RecordingDiagnosticLog::writerIdleEnd + 1ms);
    EXPECT_TRUE(threadEnds(first)) << "the writer stayed after the lines stopped";

    for (const char* line : {"three\n", "four\n", "five\n"}) {
      log.write(line);
      written += line;
    }
    ASSERT_TRUE(fileHolds(dir.path(), written)) << "lines after the writer ended were lost or reordered";
    EXPECT_EQ(watch.starts(), 2u) << "the first line after the rest starts one writer";
    EXPECT_NE(watch.writerOf(2), first);
    EXPECT_NE(watch.writerOf(2), platform::currentThreadId());
  }  // destroyed while its writer waits out the idle time: the stop ends the wait
  EXPECT_EQ(platform::testing::readFileBytes(dir / RecordingDiagnosticLog::fileName), written);
}

// A writer that cannot start costs no line: the caller writes it before `write` returns, in order
// with what the writers wrote before and after.
TEST(RecordingDiagnosticLog, ALineWhoseWriterCannotStartIsWrittenOnTheCallersThread) {
  struct Step {
    const char* line;
    bool startAllowed;
  };
  struct Case {
    std::string_view name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"every start refused", {{"a\n", false}, {"b\n", false}, {"c\n", false}}},
      {"refused, then started", {{"a\n", false}, {"b\n", true}}},
      {"started, ended, then refused", {{"a\n", true}, {"b\n", false}, {"c\n", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::ManualClock clock;
    platform::ScopedClockOverride over(clock);
    TempFolder dir;
    LogWriterWatch watch;
    std::string written;
    {
      RecordingDiagnosticLog log(dir.path(), 1 << 20, [&](std::size_t) { watch.batchWritten(); }, watch.startSeam());
      for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const auto& step = c.steps[i];
        SCOPED_TRACE(step.line);
        watch.allowStarts(step.startAllowed);
        log.write(step.line);
        written += step.line;
        if (!step.startAllowed) {
          EXPECT_EQ(platform::testing::readFileBytes(dir / RecordingDiagnosticLog::fileName), written)
              << "not in the file when write returned";
          EXPECT_EQ(watch.writerOf(i), platform::currentThreadId());
          continue;
        }
        ASSERT_TRUE(fileHolds(dir.path(), written));
        const auto writer = watch.writerOf(i);
        EXPECT_NE(writer, platform::currentThreadId());
        // Let it end, so that the next line has to start a writer again.
        clock.advance(RecordingDiagnosticLog::writerIdleEnd + 1ms);
        EXPECT_TRUE(threadEnds(writer));
      }
      EXPECT_EQ(watch.starts(), c.steps.size()) << "each line found no writer and tried to start one";
    }
    EXPECT_EQ(platform::testing::readFileBytes(dir / RecordingDiagnosticLog::fileName), written);
  }
}

}  // namespace
}  // namespace murmurquill
