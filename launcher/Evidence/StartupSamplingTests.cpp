/*
 * Tests the sample budget against real files and the collector start against real processes. Each
 * budget case writes a file into a fresh scratch root, asks once for a sample under a fixed clock,
 * and compares the answer and the file's exact text afterwards. The collector tests run a small
 * script in place of the launcher and watch whether it lives and ends with its job.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "launcher/Evidence/EvidenceTestSupport.h"
#include "launcher/Evidence/StartupSampling.h"
#include "platform/core/Clock.h"

namespace murmurquill::launcher {
namespace {

using namespace evidence_test;
using namespace std::chrono_literals;

struct BudgetCase {
  const char* title;
  std::optional<std::string> file;  // nullopt: no budget file
  bool granted;
  std::optional<json> after;  // nullopt: unchanged
};

TEST(StartupSampleBudget, GrantsAtMostThreeADay) {
  // The extra 123 ms must vanish: grants are stored as whole seconds, here 1765872000.
  platform::ManualClock clock(1765872000123);
  const platform::ScopedClockOverride useClock(clock);
  const std::int64_t now = 1765872000;
  const auto ago = [&](std::int64_t seconds) { return std::to_string(now - seconds); };
  // Trailing spaces keep the JSON valid, so the 1,025-byte case can be turned down for its size
  // alone.
  const auto padded = [](std::string text, std::size_t size) {
    text.resize(size, ' ');
    return text;
  };
  const BudgetCase cases[] = {
      {"no file", std::nullopt, true, json::array({now})},
      {"one too old", "[" + ago(100) + "," + ago(50000) + "," + ago(90000) + "]", true,
       json::array({now - 100, now - 50000, now})},
      {"three within the day", "[" + ago(10) + "," + ago(20) + "," + ago(86399) + "]", false, std::nullopt},
      {"an entry in the future", "[" + std::to_string(now + 10) + "," + ago(10) + "," + ago(20) + "]", true,
       json::array({now - 10, now - 20, now})},
      {"exactly a day ago counts no more", "[" + ago(86400) + "," + ago(1) + "," + ago(2) + "]", true,
       json::array({now - 1, now - 2, now})},
      {"strings and fractions", "[\"" + ago(1) + "\"," + ago(2) + ".5," + ago(3) + "]", true,
       json::array({now - 3, now})},
      {"not an array", "{\"at\":" + ago(1) + "}", true, json::array({now})},
      {"not JSON", "[1,2", true, json::array({now})},
      {"over 1,024 bytes", padded("[" + ago(1) + "," + ago(2) + "," + ago(3) + "]", 1025), true, json::array({now})},
  };
  // Expected lists hold the surviving entries in file order with now at the end, as the comparison
  // is on text.
  for (const auto& c : cases) {
    const ScratchRoot scratch;
    const fs::path file = scratch.path() / "state" / "startup-sample-budget.json";
    if (c.file) writeAll(file, *c.file);
    if (c.file && std::string(c.title) == "over 1,024 bytes") {
      ASSERT_EQ(fs::file_size(file), 1025u);
    }
    EXPECT_EQ(reserveStartupSample(scratch.path()), c.granted) << c.title;
    if (c.after) {
      EXPECT_EQ(readAll(file), c.after->dump()) << c.title;
    } else {
      // A case without an expected list must supply a file, since this reads it.
      EXPECT_EQ(readAll(file), *c.file) << c.title;
    }
    // A grant moves the temporary file away, and a refusal for a full budget comes before it is
    // created.
    EXPECT_FALSE(fs::exists(file.string() + ".tmp")) << c.title;
  }
}

TEST(StartupSampleBudget, RefusesWhenItCannotKeepTheCount) {
  const ScratchRoot scratch;
  // The budget cannot be written: the state folder is a file.
  fs::remove_all(scratch.path() / "state");
  // A path below a plain file reads as no budget yet, so the refusal has to come from the failed
  // write.
  writeAll(scratch.path() / "state", "");
  EXPECT_FALSE(reserveStartupSample(scratch.path()));
}

class CollectorStart : public ::testing::Test {
 protected:
  // A stand-in for the launcher program that runs until it is ended.
  fs::path program() {
    const fs::path path = scratch.path() / "collector.sh";
    // exec puts sleep in the shell's place, so the process started is the one that sleeps.
    writeAll(path, "#!/bin/sh\nexec sleep 60\n");
    ::chmod(path.c_str(), 0700);
    return path;
  }
  ScratchRoot scratch;
};

TEST_F(CollectorStart, StartsOnlyForARuntimeJobAndEndsWithItsJob) {
  // Another product part, a name that stops before the run id, and the right name in another
  // namespace.
  for (const char* name : {"Local\\Other.Runtime.0123456789abcdef0123456789abcdef", "Local\\MurmurQuill.Runtime",
                           "Global\\MurmurQuill.Runtime.0123456789abcdef0123456789abcdef"}) {
    EXPECT_FALSE(startStartupThreadSnapshot(name, program())) << name;
  }
  auto collector = startStartupThreadSnapshot(std::string(runtimeJobPrefix) + runA, program());
  ASSERT_TRUE(collector);
  // The script would run for 60 s. Still running here and gone within 10 s of the close, it must
  // have been ended by its job.
  EXPECT_FALSE(collector->process->waitFor(200ms));
  collector->job->close();
  EXPECT_TRUE(collector->process->waitFor(10s));
}

TEST_F(CollectorStart, AProgramThatCannotStartGivesNoCollector) {
  // The job name is a good one, so the refusal comes from the program and not from the name check.
  EXPECT_FALSE(startStartupThreadSnapshot(std::string(runtimeJobPrefix) + runA, scratch.path() / "missing"));
}

}  // namespace
}  // namespace murmurquill::launcher
