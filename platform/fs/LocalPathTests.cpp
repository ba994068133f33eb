#include "platform/fs/LocalPath.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/fs/FsTestSupport.h"

namespace murmurquill::platform::fs {
namespace {

namespace fs = std::filesystem;

TEST(LocalPathTest, ALinkAnywhereOnThePathIsAReparsePoint) {
  testing::TempFolder temp;
  fs::create_directories(temp / "real" / "inner");
  fs::create_directory_symlink(temp / "real", temp / "link");
  EXPECT_TRUE(isFreeOfReparsePoints(temp / "real" / "inner" / "missing" / "file"));
  EXPECT_FALSE(isFreeOfReparsePoints(temp / "link"));
  EXPECT_FALSE(isFreeOfReparsePoints(temp / "link" / "inner" / "file"));
  // A link to a file, and one that points nowhere, are links all the same.
  fs::create_directories(temp / "real" / "data");
  fs::create_symlink(temp / "real" / "data", temp / "real" / "file-link");
  fs::create_symlink(temp / "nowhere", temp / "real" / "dangling");
  EXPECT_FALSE(isFreeOfReparsePoints(temp / "real" / "file-link"));
  EXPECT_FALSE(isFreeOfReparsePoints(temp / "real" / "dangling"));
  EXPECT_FALSE(isFreeOfReparsePoints(temp / "real" / "dangling" / "below"));
  EXPECT_TRUE(isFreeOfReparsePoints(temp / "real" / "data"));
}

// The walk up cuts the path's text: every spelling of the same place must still reach each
// ancestor, the link's among them, and a relative path stops at its first element.
TEST(LocalPathTest, EverySpellingOfAPathReachesTheLinkAboveIt) {
  testing::TempFolder temp;
  fs::create_directories(temp / "real" / "inner");
  fs::create_directory_symlink(temp / "real", temp / "link");
  const std::string base = temp.path().native();
  const std::string relativeBase = fs::relative(temp.path(), fs::current_path()).native();
  struct Case {
    std::string path;
    bool free;
  };
  const Case cases[] = {
      {base + "/link/inner/file", false},
      {base + "/link/inner/", false},
      {base + "/link//inner//file", false},
      {base + "//link/inner///", false},
      {base + "/link/", false},
      {base + "/real/inner/file", true},
      {base + "/real//inner/", true},
      {base + "///real/missing/", true},
      {relativeBase + "/link/inner/file", false},
      {relativeBase + "/real/inner/file", true},
      {"/", true},
      {"//", true},
  };
  for (const Case& c : cases) EXPECT_EQ(isFreeOfReparsePoints(c.path), c.free) << c.path;
}

TEST(LocalPathTest, DriveTypesFollowTheFileSystemAndTheOverride) {
  EXPECT_EQ(driveTypeOf("relative/path"), DriveType::unknown);
  EXPECT_EQ(driveTypeOf("/dev/shm/mq-missing/deeper"), DriveType::ramDisk);  // tmpfs on every Linux
  EXPECT_EQ(driveTypeOf("/proc/self"), DriveType::fixed);
  {
    ScopedDriveTypeOverride remote(DriveType::remote);
    EXPECT_EQ(driveTypeOf("/dev/shm"), DriveType::remote);
    ScopedDriveTypeOverride fixed(DriveType::fixed);
    EXPECT_EQ(driveTypeOf("/dev/shm"), DriveType::fixed);
  }
  EXPECT_EQ(driveTypeOf("/dev/shm"), DriveType::ramDisk);
}

TEST(LocalPathTest, ADuplicatedRawHandleKeepsTheLockAfterTheOriginalCloses) {
  testing::TempFolder temp;
  FileOpenOptions exclusive;
  exclusive.access = fileAccess::write;
  exclusive.share = fileShare::read;
  exclusive.disposition = CreateDisposition::openAlways;
  exclusive.deleteOnClose = true;  // the file goes with the last of both handles
  auto first = openFile(temp / "native.lock", exclusive);
  ASSERT_EQ(first.error, win32::success);
  auto copy = duplicateNativeHandle(first.handle.nativeHandle());
  ASSERT_EQ(copy.error, win32::success);
  EXPECT_EQ(fileIdentity(copy.handle), fileIdentity(temp / "native.lock"));
  EXPECT_EQ(copy.handle.path(), temp / "native.lock");
  first.handle.close();
  EXPECT_EQ(openFile(temp / "native.lock", exclusive).error, win32::sharingViolation);
  EXPECT_TRUE(std::filesystem::exists(temp / "native.lock"));
  copy.handle.close();
  EXPECT_FALSE(std::filesystem::exists(temp / "native.lock"));
  EXPECT_EQ(openFile(temp / "native.lock", exclusive).error, win32::success);
  EXPECT_EQ(duplicateNativeHandle(-1).error, win32::invalidHandle);
  EXPECT_EQ(duplicateNativeHandle(987654).error, win32::invalidHandle);
}

}  // namespace
}  // namespace murmurquill::platform::fs
