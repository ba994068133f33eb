#include "Services/Backend/AccountFile.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdexcept>

#include "platform/fs/FileFaults.h"
#include "platform/fs/FsTestSupport.h"

namespace murmurquill {
namespace {

using platform::testing::readFileBytes;
using platform::testing::TempFolder;
using platform::testing::writeFileBytes;

TEST(AccountFile, WritesCompactJsonThroughATemporarySiblingAndLeavesNoneBehind) {
  TempFolder folder;
  writeFileBytes(folder / "privacy.json", R"({"old":true})");
  writeAccountFile(folder.path(), "privacy.json", nlohmann::json{{"data_sharing", false}, {"name", "Zo\u00eb"}});
  EXPECT_EQ(readFileBytes(folder / "privacy.json"), "{\"data_sharing\":false,\"name\":\"Zo\xC3\xAB\"}");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"privacy.json"});
}

TEST(AccountFile, FailureLeavesThePreviousFileIntact) {
  struct Case {
    std::string_view name;
    platform::fs::FileOperation operation;
  };
  const Case cases[] = {
      {"the move fails", platform::fs::FileOperation::rename},
      {"the write fails", platform::fs::FileOperation::write},
      {"the flush fails", platform::fs::FileOperation::flush},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    writeFileBytes(folder / "privacy.json", R"({"old":true})");
    {
      platform::fs::ScopedFileFault fault(platform::fs::FileFault(c.operation, platform::win32::diskFull));
      try {
        writeAccountFile(folder.path(), "privacy.json", nlohmann::json{{"new", true}});
        ADD_FAILURE() << "the failure was reported as success";
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Account settings save failed");
      }
    }
    EXPECT_EQ(readFileBytes(folder / "privacy.json"), R"({"old":true})");
    EXPECT_FALSE(std::filesystem::exists(folder / "privacy.tmp")) << "the temporary file was left behind";
  }
}

TEST(AccountFile, TextThatIsNotUtf8IsRefusedBeforeAnythingIsWritten) {
  TempFolder folder;
  EXPECT_ANY_THROW(writeAccountFile(folder.path(), "privacy.json", nlohmann::json{{"bad", "\xC3"}}));
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

}  // namespace
}  // namespace murmurquill
