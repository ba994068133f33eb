/*
 * Checks that one query tells a folder from a regular file, and a missing last name from a path
 * whose parent is missing.
 */
#include "platform/fs/FileAttributes.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/fs/FsTestSupport.h"

namespace murmurquill::platform::fs {
namespace {

TEST(FileAttributesTest, TellsFoldersFilesAndTheTwoKindsOfAbsence) {
  testing::TempFolder dir;
  std::ofstream(dir.path() / "file") << "x";
  EXPECT_EQ(fileAttributes(dir.path()).error, win32::success);
  EXPECT_TRUE(fileAttributes(dir.path()).directory);
  EXPECT_EQ(fileAttributes(dir.path() / "file").error, win32::success);
  EXPECT_FALSE(fileAttributes(dir.path() / "file").directory);
  EXPECT_EQ(fileAttributes(dir.path() / "missing").error, win32::fileNotFound);
  EXPECT_EQ(fileAttributes(dir.path() / "missing" / "below").error, win32::pathNotFound);
  // A regular file used as a parent gives the same error as a parent that is missing.
  EXPECT_EQ(fileAttributes(dir.path() / "file" / "below").error, win32::pathNotFound);
}

}  // namespace
}  // namespace murmurquill::platform::fs
