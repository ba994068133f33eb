/*
 * Exercises named jobs with real files and real processes: membership, reused process ids, ending
 * the members, the life of a name and unusual names. A reused id is imitated by recordJobMember
 * with a creation time one below the live one. Each test has its own tag and jobName adds the test
 * process's id, so test processes running side by side do not share a job file.
 */
#include "platform/process/JobObject.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>

#include <string>

#include "platform/core/Clock.h"
#include "platform/process/ChildProcess.h"
#include "platform/process/JobObjectTestControl.h"
#include "platform/process/JobTermination.h"

namespace murmurquill::platform::process {
namespace {

std::u16string jobName(const std::string& tag) {
  const std::string name = "Local\\MurmurQuill.Runtime.jobtest." + std::to_string(::getpid()) + "." + tag;
  // Widening char by char gives correct UTF-16 only for ASCII, so tags must be ASCII.
  return std::u16string(name.begin(), name.end());
}

TEST(JobObject, MembershipIsTheAssignedProcessOnly) {
  auto job = JobObject::create(jobName("members"));
  ASSERT_TRUE(job);
  const ProcessId self = currentProcessId();
  const auto parent = static_cast<ProcessId>(::getppid());
  // Opened before the assignment, so the change in its answer below shows that contains reads the
  // file again on each call.
  auto query = JobObject::openForQuery(jobName("members"));
  ASSERT_TRUE(query);
  EXPECT_FALSE(query->contains(self));
  ASSERT_TRUE(job->assign(self));
  EXPECT_TRUE(query->contains(self));
  EXPECT_FALSE(query->contains(parent));
}

TEST(JobObject, AReusedProcessIdIsNotAMember) {
  auto job = JobObject::create(jobName("reused"));
  ASSERT_TRUE(job);
  const ProcessId self = currentProcessId();
  const auto created = processCreationFileTime(self);
  ASSERT_TRUE(created);
  // The record of an earlier process that had this id.
  ASSERT_TRUE(testing::recordJobMember(jobName("reused"), self, *created - 1));
  EXPECT_FALSE(job->contains(self));
  // The outdated record stays in the file; contains passes over it and finds the new one on a
  // later line.
  ASSERT_TRUE(job->assign(self));
  EXPECT_TRUE(job->contains(self));
}

// Ending a job ends its members, and never a process whose number only an earlier member had.
TEST(JobObject, EndingTheJobEndsItsMembersOnly) {
  auto job = JobObject::create(jobName("ending"));
  ASSERT_TRUE(job);
  // With exec the shell is replaced by sleep, so the assigned id is that of the sleeping process
  // itself.
  ChildProcessOptions options{"/bin/sh", {"-c", "exec sleep 300"}, {}, {}, true};
  auto member = ChildProcess::start(options);
  auto bystander = ChildProcess::start(options);
  ASSERT_TRUE(member && bystander);
  ASSERT_TRUE(job->assign(member->id()));
  const auto created = processCreationFileTime(bystander->id());
  ASSERT_TRUE(created);
  // The record of an earlier process that had the bystander's number.
  ASSERT_TRUE(testing::recordJobMember(jobName("ending"), bystander->id(), *created - 1));
  EXPECT_TRUE(terminateJobProcesses(*job));
  // SIGKILL is 9, so the expected code is 137. This wait also makes sure the member is gone before
  // the members are counted below.
  EXPECT_EQ(member->waitFor(std::chrono::seconds(30)), 128 + SIGKILL);
  // No value from a wait of zero time means that the child is still running.
  EXPECT_EQ(bystander->waitFor(std::chrono::milliseconds(0)), std::nullopt) << "a bystander was ended";
  EXPECT_EQ(activeJobProcesses(*job), 0u);
}

TEST(JobObject, TheJobLivesAsLongAsItsCreatorsHandle) {
  EXPECT_FALSE(JobObject::openForQuery(jobName("lifetime")));
  auto job = JobObject::create(jobName("lifetime"));
  ASSERT_TRUE(job);
  ASSERT_TRUE(job->assign(currentProcessId()));
  {
    // Creating an existing name opens that job; closing that handle keeps it.
    auto again = JobObject::create(jobName("lifetime"));
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->contains(currentProcessId()));
  }
  auto query = JobObject::openForQuery(jobName("lifetime"));
  ASSERT_TRUE(query);
  job->close();
  EXPECT_FALSE(job->isOpen());
  // The query handle is still open, but its file is gone, so it finds no records.
  EXPECT_FALSE(query->contains(currentProcessId()));
  EXPECT_FALSE(JobObject::openForQuery(jobName("lifetime")));
}

TEST(JobObject, NamesAreCheckedAndNeverReachOutsideTheJobFolder) {
  // The 200-character tag alone passes the limit of 120 bytes. The name with separators is
  // accepted because it becomes hex digits, and opening it again below must lead to the same file.
  const struct {
    const char* label;
    std::u16string name;
    bool accepted;
  } cases[] = {
      {"empty", u"", false},
      {"longer than a job name may be", jobName(std::string(200, 'x')), false},
      {"with path separators, still one job", u"../../jobtest-" + jobName("path"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto job = JobObject::create(c.name);
    ASSERT_EQ(job.has_value(), c.accepted);
    if (!job) continue;
    EXPECT_TRUE(job->assign(currentProcessId()));
    auto query = JobObject::openForQuery(c.name);
    ASSERT_TRUE(query);
    EXPECT_TRUE(query->contains(currentProcessId()));
  }
}

}  // namespace
}  // namespace murmurquill::platform::process
