#include "platform/fs/FileReplace.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string_view>

#include "platform/fs/FileFaults.h"
#include "platform/fs/FsTestSupport.h"

namespace murmurquill::platform::fs {
namespace {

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
      ScopedFileFault fault(c.fault);
      EXPECT_EQ(replaceFileDurably(target, "{\"new\":true,\"longer\":1}"), c.expected);
      EXPECT_EQ(fault.hits(), 1u);
    }
    EXPECT_EQ(testing::readFileBytes(target), "{\"old\":true}");
    EXPECT_EQ(entriesIn(folder.path()), 1u) << "the temp sibling is removed";
  }
}

TEST(FileReplace, FailedFolderSyncIsReportedThoughTheNewFileIsInPlace) {
  testing::TempFolder folder;
  const auto target = folder / "record.json";
  ScopedFileFault fault(FileFault(FileOperation::syncFolder, win32::genFailure));
  EXPECT_EQ(replaceFileDurably(target, "new"), win32::genFailure) << "never report success without durability";
  EXPECT_EQ(testing::readFileBytes(target), "new");
}

TEST(FileReplace, ReplacesAndCreatesWithoutLeavingTemps) {
  testing::TempFolder folder;
  const auto target = folder / "state.json";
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
  EXPECT_EQ(replaceFileDurably(folder / "missing" / "x.json", "data"), win32::pathNotFound);
}

TEST(FileReplace, UnwritableFolderKeepsTheOldFile) {
  testing::TempFolder folder;
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders; cannot show a denied folder here";
  const auto target = folder / "x.json";
  testing::writeFileBytes(target, "old");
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
  EXPECT_EQ(moveFileReplaceWriteThrough(folder / "gone", folder / "a"), win32::fileNotFound);
  EXPECT_EQ(testing::readFileBytes(folder / "a"), "new");
}

TEST(FileFaults, SkipTimesAndFolderScopeSelectWhichCallsFail) {
  testing::TempFolder folder;
  testing::TempFolder other;
  ScopedFileFault fault(
      FileFault(FileOperation::rename, win32::accessDenied).onlyUnder(folder.path()).afterSucceeding(1).atMost(1));
  EXPECT_EQ(replaceFileDurably(other / "x", "1"), win32::success) << "outside the scope";
  EXPECT_EQ(replaceFileDurably(folder / "x", "1"), win32::success) << "skipped once";
  EXPECT_EQ(replaceFileDurably(folder / "x", "2"), win32::accessDenied);
  EXPECT_EQ(replaceFileDurably(folder / "x", "3"), win32::success) << "fails only once";
  EXPECT_EQ(fault.hits(), 1u);
}

}  // namespace
}  // namespace murmurquill::platform::fs
