/*
 * Tests openLocalFile with small shell programs as the desktop's opener and with scripts inside
 * the process. A shell program notes what it was given in a file beside itself, which the test
 * reads after the call returns. The tests with in-process scripts cover the path checks and the
 * answers, including one that throws.
 */
#include "platform/process/LocalFileOpener.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <stdexcept>

#include "platform/core/Environment.h"
#include "platform/fs/FsTestSupport.h"

namespace murmurquill::platform::process {
namespace {

std::filesystem::path scriptedFileOpener(const std::filesystem::path& folder, const std::string& name, int code) {
  const auto program = folder / name;
  // Writes the argument count and the first argument to a file named after the program: one
  // argument "/t/a.ics" leaves "1|/t/a.ics".
  std::ofstream(program) << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > \"$0.seen\"\nexit " << code << "\n";
  ::chmod(program.c_str(), 0700);
  return program;
}

// A missing file reads as an empty string, so an opener that never ran fails the comparison.
std::string fileSeenBy(const std::filesystem::path& program) {
  std::ifstream in(program.string() + ".seen");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(LocalFileOpener, TheOpenersExitCodeGivesTheAnswer) {
  testing::TempFolder folder;
  // A name a shell would act on shows that the path travels as one argument, unexpanded.
  const auto file = folder.path() / "event $(touch x); a.ics";
  std::ofstream(file) << "BEGIN:VCALENDAR\r\n";
  struct Case {
    int code;
    LocalFileOpenResult result;
  };
  const Case cases[] = {
      {0, LocalFileOpenResult::opened},
      {3, LocalFileOpenResult::noAssociation},
      {4, LocalFileOpenResult::failed},
      {2, LocalFileOpenResult::failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // The exit code is part of the name, so each case has its own record and cannot pass on an
    // earlier one's.
    const auto opener = scriptedFileOpener(folder.path(), "opener" + std::to_string(c.code), c.code);
    ScopedEnvironmentVariable named("MURMURQUILL_BROWSER_PROGRAM", opener.string());
    EXPECT_EQ(openLocalFile(file), c.result);
    // A count of 1 shows that the spaces and the semicolon did not split the path.
    EXPECT_EQ(fileSeenBy(opener), "1|" + file.string());
  }
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "x"));
}

TEST(LocalFileOpener, OnlyExistingAbsoluteRegularFilesAreHandedOn) {
  testing::TempFolder folder;
  const auto file = folder.path() / "a.ics";
  std::ofstream(file) << "x";
  // This script would answer opened for any path, so a failed below can come only from the checks
  // before it.
  ScopedLocalFileOpenScript script([](const std::filesystem::path&) { return LocalFileOpenResult::opened; });
  EXPECT_EQ(openLocalFile("a.ics"), LocalFileOpenResult::failed);
  EXPECT_EQ(openLocalFile(folder.path()), LocalFileOpenResult::failed);
  EXPECT_EQ(openLocalFile(folder.path() / "missing.ics"), LocalFileOpenResult::failed);
  EXPECT_TRUE(script.opened().empty());
  EXPECT_EQ(openLocalFile(file), LocalFileOpenResult::opened);
  EXPECT_EQ(script.opened(), std::vector<std::filesystem::path>{file});
}

TEST(LocalFileOpener, AScriptAnswersAndAThrowingScriptIsAFailure) {
  testing::TempFolder folder;
  const auto file = folder.path() / "a.ics";
  std::ofstream(file) << "x";
  {
    ScopedLocalFileOpenScript script([](const std::filesystem::path&) { return LocalFileOpenResult::noAssociation; });
    EXPECT_EQ(openLocalFile(file), LocalFileOpenResult::noAssociation);
  }
  {
    // The lambda spells out its return type because a body that only throws would be deduced as
    // void.
    ScopedLocalFileOpenScript script(
        [](const std::filesystem::path&) -> LocalFileOpenResult { throw std::runtime_error("no desktop"); });
    EXPECT_EQ(openLocalFile(file), LocalFileOpenResult::failed);
  }
}

}  // namespace
}  // namespace murmurquill::platform::process
