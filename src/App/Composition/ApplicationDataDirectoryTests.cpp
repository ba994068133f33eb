/*
 * Checks the two directory functions against real folders and environment variables. The first
 * test walks a table: each case lays out its own temporary data directory, then compares the
 * answer with the expected one. The second takes the three kinds of configured path in turn:
 * absolute, relative and empty.
 */
#include "App/Composition/ApplicationDataDirectory.h"

#include "platform/core/Environment.h"
#include "platform/fs/FsTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace murmurquill {
namespace {

namespace fs = std::filesystem;
using platform::ScopedEnvironmentVariable;
using platform::testing::TempFolder;

void touch(const fs::path& file) {
  // An ofstream creates no missing folders and fails silently, so without this the cases expecting
  // false would pass with no file on disk.
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "{}";
}

TEST(HasExistingApplicationData, OnlyJsonFilesOrHistoryCountAsAnEarlierRun) {
  struct Case {
    std::string_view name;
    // Receives the data directory already created, and may fill it or remove it.
    std::function<void(const fs::path&)> prepare;
    bool expected;
  };
  const Case cases[] = {
      {"fresh directory", [](const fs::path&) {}, false},
      {"directory that does not exist yet", [](const fs::path& d) { fs::remove_all(d); }, false},
      {"preference file", [](const fs::path& d) { touch(d / "Preferences" / "abc.json"); }, true},
      {"feature flag file", [](const fs::path& d) { touch(d / "FeatureFlags" / "flags.json"); }, true},
      {"history folder", [](const fs::path& d) { fs::create_directories(d / "History"); }, true},
      {"history as a plain file", [](const fs::path& d) { touch(d / "History"); }, true},
      {"preferences with only a text file", [](const fs::path& d) { touch(d / "Preferences" / "notes.txt"); }, false},
      {"extension compared case-sensitively", [](const fs::path& d) { touch(d / "Preferences" / "abc.JSON"); }, false},
      {"nested json file is not looked at", [](const fs::path& d) { touch(d / "Preferences" / "sub" / "a.json"); },
       false},
      {"folder named like a json file",
       [](const fs::path& d) { fs::create_directories(d / "FeatureFlags" / "a.json"); }, false},
      {"temporary sibling of a preference file", [](const fs::path& d) { touch(d / "Preferences" / "a.json.tmp.1.0"); },
       false},
      // The folder cannot be listed: a run that cannot tell is never taken for a first launch.
      {"preferences that cannot be listed", [](const fs::path& d) { touch(d / "Preferences"); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so one case's files cannot decide the next one's result.
    TempFolder temp;
    const fs::path data = temp.path() / "data";
    fs::create_directories(data);
    c.prepare(data);
    EXPECT_EQ(hasExistingApplicationData(data), c.expected);
  }
}

TEST(ResolveApplicationDataDirectory, AbsoluteIsKeptRelativeIsRefusedEmptyIsTheDefault) {
  TempFolder temp;
  EXPECT_EQ(resolveApplicationDataDirectory(temp.path() / "data"), temp.path() / "data");
  // Caught by hand rather than with EXPECT_THROW, because the message is checked as well as the
  // type.
  try {
    resolveApplicationDataDirectory("data");
    ADD_FAILURE() << "a relative directory was accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Application data directory must be absolute");
  }
  {
    ScopedEnvironmentVariable localData("XDG_DATA_HOME", (temp.path() / "local").string());
    // The braces give an empty path, which selects the default branch.
    EXPECT_EQ(resolveApplicationDataDirectory({}), temp.path() / "local" / "Murmur Quill");
  }
  {
    ScopedEnvironmentVariable localData("XDG_DATA_HOME", std::nullopt);
    // HOME goes too, since by the XDG convention it supplies the data folder when XDG_DATA_HOME is
    // unset. With neither, value() is called on an empty optional and throws.
    ScopedEnvironmentVariable home("HOME", std::nullopt);
    EXPECT_THROW(resolveApplicationDataDirectory({}), std::bad_optional_access);
  }
}

}  // namespace
}  // namespace murmurquill
