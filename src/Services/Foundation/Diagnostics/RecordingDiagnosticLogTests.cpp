#include "Services/Foundation/Diagnostics/RecordingDiagnosticLog.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <optional>
#include <sstream>

#include "platform/fs/FileFaults.h"
#include "platform/fs/FsTestSupport.h"

namespace murmurquill {
namespace {

using platform::testing::TempFolder;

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

}  // namespace
}  // namespace murmurquill
