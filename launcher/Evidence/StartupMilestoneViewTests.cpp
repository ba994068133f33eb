/*
 * Stamps milestones with the application's own `StartupMilestones` and reads them back through the
 * launcher's view, so both sides must agree on section name and layout. The table is attached
 * first and the view then finds the same section through job name and process id. Ticks depend on
 * the clock, so they are checked to be positive and removed before records are compared.
 */
#include <gtest/gtest.h>

#include "App/Startup/StartupMilestones.h"
#include "launcher/Evidence/EvidenceTestSupport.h"
#include "launcher/Evidence/StartupMilestoneView.h"
#include "platform/registry/Registry.h"

namespace murmurquill::launcher {
namespace {

using namespace evidence_test;

// One call of the application's `record`, with the fields in its argument order.
struct MilestoneStamp {
  const char* name;
  std::int32_t detail;
  std::int32_t revision;
};

struct MilestoneCase {
  const char* title;
  std::vector<MilestoneStamp> stamps;
  // The record with every "tick_ms" taken out (ticks come from the clock).
  json expected;
};

// Works on its own copy, so the caller's record keeps its ticks. A missing tick throws from `at`
// and fails the test.
json withoutTicks(json record) {
  for (auto& [name, value] : record.items()) {
    // Attempts lie two levels deeper, by revision and then by milestone name, so their ticks are
    // taken out in loops of their own.
    if (name == "auth_attempts") {
      for (auto& [revision, group] : value.items()) {
        for (auto& [milestone, entry] : group.items()) {
          EXPECT_GT(entry.at("tick_ms").get<std::int64_t>(), 0) << milestone;
          entry.erase("tick_ms");
        }
      }
      continue;
    }
    EXPECT_GT(value.at("tick_ms").get<std::int64_t>(), 0) << name;
    value.erase("tick_ms");
  }
  return record;
}

TEST(StartupMilestoneRecord, RendersWhatTheApplicationStamped) {
  const ScratchRoot scratch;
  const platform::registry::RegistryHive hive(scratch.path() / "registry");
  const std::string job = std::string(runtimeJobPrefix) + runA;
  const MilestoneCase cases[] = {
      {"empty table", {}, json::object()},
      {"two attempts of one milestone",
       {{"controller.ready", 7, 0}, {"controller.ready", 8, 1}},
       {{"controller.ready", {{"detail", 8}, {"revision", 1}}},
        {"auth_attempts",
         {{"0", {{"controller.ready", {{"detail", 7}, {"revision", 0}}}}},
          {"1", {{"controller.ready", {{"detail", 8}, {"revision", 1}}}}}}}}},
      {"no attempt (slot 200)",
       {{"navigation.start", 3, -1}},
       {{"navigation.start", {{"detail", 3}, {"revision", -1}}}}},
      {"the highest attempt replaces a top-level milestone",
       {{"bridge.ready", 1, -1}, {"bridge.ready", 2, 2}, {"native.started", 5, -1}},
       {{"bridge.ready", {{"detail", 2}, {"revision", 2}}},
        {"native.started", {{"detail", 5}, {"revision", -1}}},
        {"auth_attempts", {{"2", {{"bridge.ready", {{"detail", 2}, {"revision", 2}}}}}}}}},
  };
  std::uint32_t pid = 40000;
  for (const auto& c : cases) {
    // The process id is part of the section's name, so a new one gives each case a fresh table
    // without the stamps of the case before.
    ++pid;
    StartupMilestones table;
    table.attach(job, pid, hive);
    ASSERT_TRUE(table.attached()) << c.title;
    for (const auto& stamp : c.stamps) table.record(stamp.name, stamp.detail, stamp.revision);
    StartupMilestoneView view;
    view.open(job, pid, [] { return true; });
    ASSERT_TRUE(view.mapped()) << c.title;
    EXPECT_EQ(withoutTicks(readStartupMilestones(view)), c.expected) << c.title;
  }
}

TEST(StartupMilestoneRecord, SlotReadersFollowTheApplicationsLayout) {
  const ScratchRoot scratch;
  const platform::registry::RegistryHive hive(scratch.path() / "registry");
  const std::string job = std::string(runtimeJobPrefix) + runA;
  StartupMilestones table;
  table.attach(job, 4242, hive);
  table.record("navigation.start", -9, -1);
  StartupMilestoneView view;
  view.open(job, 4242, [] { return true; });
  // Index 4 of the fifth row: the row of stamps that belong to no attempt.
  EXPECT_NE(view.tickAt(200), 0u);
  EXPECT_EQ(view.detailAt(200), -9);
  EXPECT_EQ(view.revisionAt(200), -1);
  // Slot 4 is the same milestone in the first row and must stay unstamped; 245 = 5 x 49 lies just
  // past the table and must read as 0.
  EXPECT_EQ(view.tickAt(4), 0u);
  EXPECT_EQ(view.tickAt(245), 0u);
}

TEST(StartupMilestoneRecord, AViewStaysEmptyWithoutAProcessOrConsentAndDropsTheEarlierOne) {
  const ScratchRoot scratch;
  const platform::registry::RegistryHive hive(scratch.path() / "registry");
  const std::string job = std::string(runtimeJobPrefix) + runA;
  StartupMilestones table;
  table.attach(job, 4343, hive);
  // Gives the table content, so a mapping left over from the first open would show up as a
  // non-empty record.
  table.record("bridge.ready", 1, -1);
  struct Case {
    const char* title;
    std::string job;
    std::uint32_t pid;
    bool consent;
  };
  const Case cases[] = {{"process id 0", job, 0, true}, {"no job", "", 4343, true}, {"consent off", job, 4343, false}};
  for (const auto& c : cases) {
    StartupMilestoneView view;
    // Opens successfully first, so each case below proves that a refused open also drops what the
    // view held.
    view.open(job, 4343, [] { return true; });
    ASSERT_TRUE(view.mapped());
    view.open(c.job, c.pid, [&] { return c.consent; });
    EXPECT_FALSE(view.mapped()) << c.title;
    EXPECT_EQ(readStartupMilestones(view), json::object()) << c.title;
    EXPECT_EQ(view.detailAt(0), 0) << c.title;
  }
}

}  // namespace
}  // namespace murmurquill::launcher
