/*
 * Drives the replace, move and cleanup functions on real temp folders and checks both the returned
 * error and what is left on disk. Failures are brought about by scoped faults, by folder
 * permissions or by a missing path. The cleanup test needs writers in three states: this process,
 * a forked child that stays alive, and an id that belongs to no process.
 */
#include "platform/fs/FileReplace.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>

#include "platform/fs/FileFaults.h"
#include "platform/fs/FsTestSupport.h"

namespace murmurquill::platform::fs {
namespace {

// Counts hidden entries too, so a leftover temp sibling with its leading dot shows up.
std::size_t entriesIn(const std::filesystem::path& folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}

TEST(FileReplace, EveryFailedStepLeavesTheOldFileIntactAndNoTempBehind) {
  struct Case {
    std::string_view name;
    FileFault fault;
    win32Error expected;
  };
  // The cases follow the order of the steps: create, write (cut and not begun), flush, rename. The
  // folder sync has its own test, since the new file is already in place by then.
  const Case cases[] = {
      {"temp sibling cannot be created", FileFault(FileOperation::open, win32::accessDenied), win32::accessDenied},
      {"write cut half-way by a full disk", FileFault(FileOperation::write, win32::diskFull).cutAfter(4),
       win32::diskFull},
      {"nothing written, disk full", FileFault(FileOperation::write, win32::diskFull), win32::diskFull},
      {"flush to the device fails", FileFault(FileOperation::flush, win32::genFailure), win32::genFailure},
      {"rename over the target fails", FileFault(FileOperation::rename, win32::accessDenied), win32::accessDenied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempFolder folder;
    const auto target = folder / "prefs.json";
    testing::writeFileBytes(target, "{\"old\":true}");
    {
      // The fault ends with this block, before the folder is examined.
      ScopedFileFault fault(c.fault);
      EXPECT_EQ(replaceFileDurably(target, "{\"new\":true,\"longer\":1}"), c.expected);
      // One hit shows that the call got as far as the step under test and neither failed earlier
      // nor tried again.
      EXPECT_EQ(fault.hits(), 1u);
    }
    EXPECT_EQ(testing::readFileBytes(target), "{\"old\":true}");
    EXPECT_EQ(entriesIn(folder.path()), 1u) << "the temp sibling is removed";
  }
}

TEST(FileReplace, FailedFolderSyncIsReportedThoughTheNewFileIsInPlace) {
  testing::TempFolder folder;
  const auto target = folder / "record.json";
  // The sync comes after the rename, so the error and the new contents are seen together.
  ScopedFileFault fault(FileFault(FileOperation::syncFolder, win32::genFailure));
  EXPECT_EQ(replaceFileDurably(target, "new"), win32::genFailure) << "never report success without durability";
  EXPECT_EQ(testing::readFileBytes(target), "new");
}

TEST(FileReplace, ReplacesAndCreatesWithoutLeavingTemps) {
  testing::TempFolder folder;
  const auto target = folder / "state.json";
  // The first call finds no target and creates it, the second replaces it.
  EXPECT_EQ(replaceFileDurably(target, "first"), win32::success);
  EXPECT_EQ(replaceFileDurably(target, "second", true), win32::success);
  EXPECT_EQ(testing::readFileBytes(target), "second");
  EXPECT_EQ(entriesIn(folder.path()), 1u);
  EXPECT_EQ(std::filesystem::status(target).permissions() & std::filesystem::perms::others_all,
            std::filesystem::perms::none)
      << "a private file is not readable by others";
}

TEST(FileReplace, MissingFolderFails) {
  testing::TempFolder folder;
  // The temp sibling would go into the same missing folder, so its creation fails with ENOENT,
  // read as pathNotFound because the call creates.
  EXPECT_EQ(replaceFileDurably(folder / "missing" / "x.json", "data"), win32::pathNotFound);
}

TEST(FileReplace, UnwritableFolderKeepsTheOldFile) {
  testing::TempFolder folder;
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders; cannot show a denied folder here";
  const auto target = folder / "x.json";
  testing::writeFileBytes(target, "old");
  // Without write permission no sibling can be created, while read and search permission still let
  // the check below read the old file.
  std::filesystem::permissions(folder.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  EXPECT_EQ(replaceFileDurably(target, "new"), win32::accessDenied);
  EXPECT_EQ(testing::readFileBytes(target), "old");
}

TEST(FileReplace, MoveReplacesAnExistingTarget) {
  testing::TempFolder folder;
  testing::writeFileBytes(folder / "a.tmp", "new");
  testing::writeFileBytes(folder / "a", "old");
  EXPECT_EQ(moveFileReplaceWriteThrough(folder / "a.tmp", folder / "a"), win32::success);
  EXPECT_EQ(testing::readFileBytes(folder / "a"), "new");
  EXPECT_FALSE(std::filesystem::exists(folder / "a.tmp"));
  // The missing source fails when it is opened for the flush, before the rename, so the target
  // keeps its bytes.
  EXPECT_EQ(moveFileReplaceWriteThrough(folder / "gone", folder / "a"), win32::fileNotFound);
  EXPECT_EQ(testing::readFileBytes(folder / "a"), "new");
}

TEST(FileFaults, SkipTimesAndFolderScopeSelectWhichCallsFail) {
  testing::TempFolder folder;
  testing::TempFolder other;
  // Of the matching calls under the folder, the first is let through (seen 1), the second fails
  // (hits 1), and the third passes since hits has reached the limit of 1.
  ScopedFileFault fault(
      FileFault(FileOperation::rename, win32::accessDenied).onlyUnder(folder.path()).afterSucceeding(1).atMost(1));
  // A call outside the scope does not use up the skip; otherwise the next one would already fail.
  EXPECT_EQ(replaceFileDurably(other / "x", "1"), win32::success) << "outside the scope";
  EXPECT_EQ(replaceFileDurably(folder / "x", "1"), win32::success) << "skipped once";
  EXPECT_EQ(replaceFileDurably(folder / "x", "2"), win32::accessDenied);
  EXPECT_EQ(replaceFileDurably(folder / "x", "3"), win32::success) << "fails only once";
  EXPECT_EQ(fault.hits(), 1u);
}

TEST(FileReplace, TemporaryNamesAreReadExactlyAsTheWriterMakesThem) {
  struct Case {
    std::string_view name;
    std::optional<std::string_view> target;
    std::uint32_t writer = 0;
  };
  const Case cases[] = {
      {".state.json.1234.0.tmp", "state.json", 1234},
      {".a.4294967295.17.tmp", "a", 4294967295u},
      {"..hidden.7.3.tmp", ".hidden", 7},
      {".x.1.2.3.tmp", "x.1", 2},
      {"state.json.1234.0.tmp", std::nullopt},  // no leading dot
      {".state.json.1234.tmp", std::nullopt},   // no counter
      {"..1234.0.tmp", std::nullopt},           // no target
      {"...1.0.tmp", std::nullopt},             // "." is no file name
      {".state.json.01234.0.tmp", std::nullopt},
      {".state.json.1234.00.tmp", std::nullopt},
      {".state.json.4294967296.0.tmp", std::nullopt},  // no process id that large
      {".state.json.12a4.0.tmp", std::nullopt},
      {".state.json.-1.0.tmp", std::nullopt},
      {".state.json.1234.0.tmp.bak", std::nullopt},
      {".state.json.1234.0.TMP", std::nullopt},
      {".tmp", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = parseReplaceTemporaryName(c.name);
    // Checked before the values, which exist only for a name that was accepted.
    ASSERT_EQ(parsed.has_value(), c.target.has_value());
    if (parsed) {
      EXPECT_EQ(parsed->target, *c.target);
      EXPECT_EQ(parsed->writer, c.writer);
    }
  }
}

// A child process that stays alive until the test ends: a second instance still writing.
class LiveWriter {
 public:
  // The fork happens in the initializer, so parent and child both run the body, with pid_ 0 in the
  // child and the child's id in the parent.
  LiveWriter() : pid_(::fork()) {
    if (pid_ == 0) {
      ::pause();
      ::_exit(0);
    }
  }
  // The wait reaps the child, which would otherwise stay as a zombie that still has its /proc
  // entry.
  ~LiveWriter() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // A copy would kill and wait for the same process twice.
  LiveWriter(const LiveWriter&) = delete;
  LiveWriter& operator=(const LiveWriter&) = delete;
  std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }

 private:
  pid_t pid_;
};

TEST(FileReplace, AStartRemovesOnlyTheTemporariesOfWritersThatAreGone) {
  testing::TempFolder folder;
  LiveWriter live;
  ASSERT_GT(live.pid(), 0u);
  const std::uint32_t self = static_cast<std::uint32_t>(::getpid());
  const auto dead = testing::processIdNeverAlive();
  testing::writeFileBytes(folder / "outside-target", "kept");
  struct Entry {
    std::string name;
    bool removed;
  };
  const Entry entries[] = {
      {testing::replaceTemporaryName("state.json", dead, 0), true},
      {testing::replaceTemporaryName("state.json", dead, 41), true},
      {testing::replaceTemporaryName("other.json", dead, 0), true},
      {testing::replaceTemporaryName("state.json", self, 3), false},        // this process may be writing it
      {testing::replaceTemporaryName("state.json", live.pid(), 0), false},  // so may a live process
      {testing::replaceTemporaryName("foreign.json", dead, 0), false},      // a target the caller did not name
      {"state.json", false},
      {".state.json.tmp", false},
      {"state.json." + std::to_string(dead) + ".0.tmp", false},
  };
  for (const auto& entry : entries) testing::writeFileBytes(folder / entry.name, "temp");
  // Named like a temporary but a link (to a file outside) and a folder: neither is touched.
  const auto link = folder / testing::replaceTemporaryName("state.json", dead, 7);
  // The link leads to a file with known contents, so a write through it or its removal would show.
  std::filesystem::create_symlink(folder / "outside-target", link);
  const auto subfolder = folder / testing::replaceTemporaryName("state.json", dead, 8);
  std::filesystem::create_directory(subfolder);
  // Carries the temp name of a writer that is gone, one level down: it stays because the cleanup
  // does not descend.
  testing::writeFileBytes(subfolder / testing::replaceTemporaryName("state.json", dead, 9), "inside");

  // foreign.json is left out, so its sibling stays though its writer is gone.
  const auto isOurs = [](std::string_view target) { return target == "state.json" || target == "other.json"; };
  // Three: counters 0 and 41 of state.json and counter 0 of other.json.
  EXPECT_EQ(removeAbandonedReplaceTemporaries(folder.path(), isOurs), 3u);
  for (const auto& entry : entries) {
    EXPECT_EQ(std::filesystem::exists(folder / entry.name), !entry.removed) << entry.name;
  }
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(testing::readFileBytes(folder / "outside-target"), "kept");
  EXPECT_TRUE(std::filesystem::exists(subfolder / testing::replaceTemporaryName("state.json", dead, 9)));

  // The one-target form takes that target's temporaries and no other's.
  testing::writeFileBytes(folder / testing::replaceTemporaryName("state.json", dead, 10), "temp");
  testing::writeFileBytes(folder / testing::replaceTemporaryName("other.json", dead, 10), "temp");
  EXPECT_EQ(removeAbandonedReplaceTemporaries(folder / "state.json"), 1u);
  EXPECT_TRUE(std::filesystem::exists(folder / testing::replaceTemporaryName("other.json", dead, 10)));
  // A folder that cannot be opened counts as nothing to remove, not as an error.
  EXPECT_EQ(removeAbandonedReplaceTemporaries(folder / "missing-folder" / "x.json"), 0u);
}

}  // namespace
}  // namespace murmurquill::platform::fs
