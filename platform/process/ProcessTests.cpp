#include <gtest/gtest.h>

#include "platform/process/ChildProcess.h"
#include "platform/process/ProcessInfo.h"
#include "platform/process/TerminationRequests.h"

#include <signal.h>

#include <condition_variable>
#include <mutex>

namespace murmurquill::platform {
namespace {

TEST(ProcessInfo, ImagePathOfThisProcessIsTheTestProgram) {
  auto path = processImagePath(currentProcessId());
  ASSERT_TRUE(path.has_value());
  EXPECT_TRUE(path->is_absolute());
  EXPECT_EQ(path->filename(), "mq_platform_process_tests");
  EXPECT_FALSE(processImagePath(0).has_value());
}

TEST(ChildProcess, RunsProgramAndReportsExitCode) {
  auto child = ChildProcess::start({"/bin/sh", {"-c", "exit 7"}, {}, {}, false});
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->waitFor(std::chrono::seconds(30)), 7);
}

TEST(ChildProcess, TerminateAsksTheChildToEnd) {
  auto child = ChildProcess::start({"/bin/sh", {"-c", "trap 'exit 5' TERM; while :; do sleep 0.01; done"}, {}, {}, true});
  ASSERT_NE(child, nullptr);
  // Give the shell a moment to install its trap: retry the request until the child ends.
  std::optional<int> code;
  for (int i = 0; i < 1000 && !code; ++i) {
    child->terminate();
    code = child->waitFor(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(code.has_value());
  EXPECT_TRUE(*code == 5 || *code == 128 + 15);
}

TEST(ChildProcess, RelativeProgramIsRefusedWithoutPathSearch) {
  int error = 0;
  EXPECT_EQ(ChildProcess::start({"sh", {"-c", "exit 0"}, {}, {}, false}, &error), nullptr);
  EXPECT_NE(error, 0);
}

TEST(ChildProcess, PassesEnvironmentOverrides) {
  auto child = ChildProcess::start(
      {"/bin/sh", {"-c", "test \"$MQ_CHILD_VALUE\" = hello"}, {{"MQ_CHILD_VALUE", "hello"}}, {}, false});
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->waitFor(std::chrono::seconds(30)), 0);
}

TEST(ChildProcess, KillEndsARunningChild) {
  auto child = ChildProcess::start({"/bin/sh", {"-c", "while :; do :; done"}, {}, {}, true});
  ASSERT_NE(child, nullptr);
  EXPECT_FALSE(child->waitFor(std::chrono::milliseconds(1)).has_value());
  child->kill();
  EXPECT_EQ(child->waitFor(std::chrono::milliseconds(0)), 128 + 9);
}

TEST(TerminationRequests, SignalReachesTheCallbackInsteadOfEndingTheProcess) {
  std::mutex m;
  std::condition_variable cv;
  int requests = 0;
  auto watcher = TerminationRequests::start([&] {
    std::lock_guard lock(m);
    ++requests;
    cv.notify_all();
  });
  ASSERT_NE(watcher, nullptr);
  EXPECT_EQ(TerminationRequests::start([] {}), nullptr);
  ::raise(SIGTERM);
  std::unique_lock lock(m);
  EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return requests == 1; }));
}

}  // namespace
}  // namespace murmurquill::platform
