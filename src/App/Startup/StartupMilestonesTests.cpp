/*
 * Drives the milestone table from both of its sides: a table attached for this process's id is
 * written with record(), and readStartupMilestone() opens the same section by name and returns
 * what landed there. Each test has its own job name and registry folder, so neither a section nor
 * a setting carries over to the next. The last test passes the section name to a child process in
 * environment variables, and the child's exit code brings the verdict back.
 */
#include "App/Startup/StartupMilestones.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/core/Thread.h"
#include "platform/process/ChildProcess.h"
#include "platform/registry/Registry.h"

namespace murmurquill {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class StartupMilestonesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hiveRoot = fs::temp_directory_path() / ("mq-milestones-" + std::to_string(platform::currentProcessId()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A killed run whose process id has been reused may have left this folder behind; its registry
    // values would decide the attach.
    fs::remove_all(hiveRoot);
    fs::create_directories(hiveRoot);
    // The counter separates tests within one process, and the process id in the section name
    // separates test processes that run side by side.
    job = "Local\\MurmurQuill.Runtime.test" + std::to_string(counter++);
  }
  void TearDown() override { fs::remove_all(hiveRoot); }

  platform::registry::RegistryHive hive() { return platform::registry::RegistryHive(hiveRoot); }
  std::string section() { return startupMilestoneSectionName(job, platform::currentProcessId()); }

  static inline int counter = 0;
  fs::path hiveRoot;
  std::string job;
};

TEST_F(StartupMilestonesTest, EntryOffsetsFollowTheSlotRule) {
  // Tag -1 is negative and selects slot 4; the entry index is 16, so the offset is (196 + 16) * 16
  // = 3392.
  EXPECT_EQ(startupMilestoneOffset(*startupMilestoneIndex("native.started"), -1), (4u * 49 + 16) * 16);
  // 6 & 3 = 2 selects slot 2, which gives (98 + 8) * 16 = 1696.
  EXPECT_EQ(startupMilestoneOffset(*startupMilestoneIndex("bridge.ready"), 6), (2u * 49 + 8) * 16);
  EXPECT_EQ(startupMilestoneIndex("controller.error_frames"), 48u);
  EXPECT_FALSE(startupMilestoneIndex("NATIVE.STARTED").has_value());
  EXPECT_EQ(startupMilestoneTableBytes, 3920u);
}

TEST_F(StartupMilestonesTest, ConsentValueDecidesWhetherATableExists) {
  struct Case {
    std::string_view name;
    std::optional<std::uint32_t> value;
    bool wrongType;
    bool attaches;
  };
  const Case cases[] = {
      {"value missing", std::nullopt, false, true},
      {"value 1", 1u, false, true},
      {"value 0", 0u, false, false},
      {"value of another type", std::nullopt, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = hive();
    // The cases share one hive folder, so the value of the case before must go first.
    h.deleteTree("Software\\MurmurQuill\\Diagnostics");
    if (c.value) h.setDword("Software\\MurmurQuill\\Diagnostics", "StartupReportsEnabled", *c.value);
    // A string "1" is no number: a value of the wrong type refuses the attach, unlike a missing
    // one.
    if (c.wrongType) h.setString("Software\\MurmurQuill\\Diagnostics", "StartupReportsEnabled", "1");
    StartupMilestones table;
    table.attach(job, platform::currentProcessId(), h);
    EXPECT_EQ(table.attached(), c.attaches);
    // Read while the table is still in scope, because its destruction closes the section. In the
    // refusing cases the nullopt shows that no section was created at all.
    EXPECT_EQ(readStartupMilestone(section(), "native.started", -1).has_value(), c.attaches);
  }
}

TEST_F(StartupMilestonesTest, WithoutJobNameNothingIsAttached) {
  StartupMilestones table;
  table.attach("", platform::currentProcessId(), hive());
  EXPECT_FALSE(table.attached());
  table.record("native.started", 1, -1);  // no-op, no crash
  // Process id 0 counts as not set, even with a valid job name.
  table.attach(job, 0, hive());
  EXPECT_FALSE(table.attached());
}

TEST_F(StartupMilestonesTest, FirstRecordingWinsOnlyForLocalReadiness) {
  StartupMilestones table;
  table.attach(job, platform::currentProcessId(), hive());
  ASSERT_TRUE(table.attached());
  table.record("local.content.ready", 11, -1);
  auto first = readStartupMilestone(section(), "local.content.ready", -1);
  table.record("local.content.ready", 22, -1);
  auto second = readStartupMilestone(section(), "local.content.ready", -1);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->tick, 0u);
  EXPECT_EQ(second->value, 11);
  EXPECT_EQ(second->tick, first->tick);

  table.record("navigation.completed", 1, 2);
  table.record("navigation.completed", 2, 2);
  // Both recordings carry tag 2 and share one entry, so the later value replaces the earlier.
  EXPECT_EQ(readStartupMilestone(section(), "navigation.completed", 2)->value, 2);
  // Another generation lands in another slot.
  EXPECT_EQ(readStartupMilestone(section(), "navigation.completed", 3)->tick, 0u);
  // Names are compared exactly, so this one is unknown and the lower-case entry keeps tick 0.
  table.record("Native.Started", 5, -1);
  EXPECT_EQ(readStartupMilestone(section(), "native.started", -1)->tick, 0u);
}

// Runs only as the child of ChildProcessReadsTheTable.
TEST(StartupMilestonesChild, DISABLED_ReadsNativeStarted) {
  const char* name = std::getenv("MQ_MILESTONE_SECTION");
  const char* expected = std::getenv("MQ_MILESTONE_VALUE");
  if (name == nullptr || expected == nullptr) GTEST_SKIP() << "helper for the cross-process test";
  auto entry = readStartupMilestone(name, "native.started", -1);
  bool ok = entry && entry->tick != 0 && entry->value == std::atoi(expected) && entry->tag == -1;
  // Leaves at once with the verdict; 3 cannot be confused with the 1 that a failed gtest run
  // returns.
  std::exit(ok ? 0 : 3);
}

TEST_F(StartupMilestonesTest, ChildProcessReadsTheTable) {
  StartupMilestones table;
  table.attach(job, platform::currentProcessId(), hive());
  ASSERT_TRUE(table.attached());
  const auto threadId = static_cast<std::int32_t>(platform::currentThreadId());
  table.record("native.started", threadId, -1);
  auto child = platform::process::ChildProcess::start(
      {platform::process::currentExecutablePath(),
       {"--gtest_filter=StartupMilestonesChild.DISABLED_ReadsNativeStarted", "--gtest_also_run_disabled_tests"},
       {{"MQ_MILESTONE_SECTION", section()}, {"MQ_MILESTONE_VALUE", std::to_string(threadId)}},
       {},
       true});
  ASSERT_NE(child, nullptr);
  // The table stays attached until the child has ended, since the child can open the section only
  // while it exists.
  EXPECT_EQ(child->waitFor(60s), 0);
}

}  // namespace
}  // namespace murmurquill
