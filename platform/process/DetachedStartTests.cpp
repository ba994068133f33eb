#include "platform/process/DetachedStart.h"
#include "platform/process/ChildProcess.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "platform/fs/FsTestSupport.h"
#include "platform/core/ThreadTestSupport.h"

namespace murmurquill::platform::process {
namespace {

namespace fs = std::filesystem;

int exitCodeOf(const ProcessHandle& handle) {
  int status = 0;
  if (::waitpid(static_cast<pid_t>(handle.id()), &status, 0) != static_cast<pid_t>(handle.id())) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(DetachedStart, RunsTheOpenedFileAndNothingOnceItsPathWasSwapped) {
  platform::testing::TempFolder temp;
  fs::copy_file("/bin/true", temp / "program");
  fs::copy_file("/bin/false", temp / "other");
  auto opened = OpenedExecutable::open(temp / "program");
  ASSERT_TRUE(opened);
  ASSERT_TRUE(opened->readAll());
  auto started = startOutsideJob(*opened, {"A=1"}, temp.path());
  ASSERT_TRUE(started);
  EXPECT_EQ(exitCodeOf(*started), 0);

  // Another file takes the path between the check and the start: the checked file lost its name,
  // so neither it nor the newcomer is started.
  auto checked = OpenedExecutable::open(temp / "program");
  ASSERT_TRUE(checked && checked->readAll());
  fs::rename(temp / "other", temp / "program");
  int error = 0;
  EXPECT_FALSE(startOutsideJob(*checked, {"A=1"}, temp.path(), &error));
  EXPECT_EQ(error, ETXTBSY);
}

TEST(DetachedStart, RefusesAFileWrittenToAfterItWasOpened) {
  platform::testing::TempFolder temp;
  fs::copy_file("/bin/true", temp / "program");
  auto opened = OpenedExecutable::open(temp / "program");
  ASSERT_TRUE(opened);
  std::ofstream(temp / "program", std::ios::app) << "appended";
  EXPECT_FALSE(opened->unchangedSinceOpen());
  EXPECT_FALSE(opened->readAll());
  int error = 0;
  EXPECT_FALSE(startOutsideJob(*opened, {}, temp.path(), &error));
  EXPECT_EQ(error, ETXTBSY);
}

TEST(DetachedStart, OpenRefusesWhatIsNotARegularFile) {
  platform::testing::TempFolder temp;
  EXPECT_FALSE(OpenedExecutable::open(temp.path()));
  EXPECT_FALSE(OpenedExecutable::open(temp / "missing"));
}

TEST(ProcessHandle, OpensLiveProcessesAndSeesTheirEnd) {
  auto self = ProcessHandle::open(platform::currentProcessId());
  ASSERT_TRUE(self);
  EXPECT_FALSE(self->hasEnded());
  EXPECT_TRUE(self->creationFileTime());

  platform::testing::TempFolder temp;
  auto program = OpenedExecutable::open("/bin/true");
  ASSERT_TRUE(program);
  auto child = startOutsideJob(*program, {}, temp.path());
  ASSERT_TRUE(child);
  const auto pid = child->id();
  // A child started outside the job: its end is looked for in turn.
  EXPECT_TRUE(becomesTrue([&] { return child->hasEnded(); }, std::chrono::seconds(10), std::chrono::milliseconds(5)));
  EXPECT_FALSE(child->creationFileTime());
  // Reaped: the id names no process any more.
  win32Error error = 0;
  EXPECT_FALSE(ProcessHandle::open(pid, &error));
  EXPECT_EQ(error, win32::invalidParameter);
  EXPECT_FALSE(ProcessHandle::open(0, &error));
}

// The handle ends and waits for the process it was opened on; once that one is gone, neither
// reaches anything (a later process with the same id included).
TEST(ProcessHandle, EndsAndWaitsForItsOwnProcessOnly) {
  platform::testing::TempFolder temp;
  auto program = OpenedExecutable::open("/bin/sleep");
  ASSERT_TRUE(program);
  auto child = startOutsideJob(*program, {}, temp.path());
  ASSERT_TRUE(child);
  // sleep without an operand ends at once; the handle still sees that end.
  EXPECT_TRUE(child->waitForEnd(std::chrono::seconds(30)));
  EXPECT_FALSE(child->kill()) << "a process that ended is never signalled";

  ChildProcessOptions options{"/bin/sh", {"-c", "exec sleep 300"}, {}, {}, true};
  auto running = ChildProcess::start(options);
  ASSERT_TRUE(running);
  auto handle = ProcessHandle::open(running->id());
  ASSERT_TRUE(handle);
  EXPECT_FALSE(handle->waitForEnd(std::chrono::milliseconds(0)));
  EXPECT_TRUE(handle->kill());
  EXPECT_EQ(running->waitFor(std::chrono::seconds(30)), 128 + SIGKILL);
}

// A number kept from earlier (a record, a log, a pid file) is signalled only while it still names
// the process that was known then: once that one ended, or the number names a process with
// another start (the system gave it out again), nothing is sent.
TEST(ProcessHandle, SignalsASavedNumberOnlyWhileItIsStillTheProcessMeant) {
  enum class Then { running, zombie, reaped, startDiffers };
  struct Case {
    const char* name;
    Then then;
    bool signalled;
  } cases[] = {
      {"still running", Then::running, true},
      {"ended, not yet reaped", Then::zombie, false},
      {"ended and reaped", Then::reaped, false},
      {"its number now names a process with another start", Then::startDiffers, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChildProcessOptions options{"/bin/sh", {"-c", "exec sleep 300"}, {}, {}, true};
    auto child = ChildProcess::start(options);
    ASSERT_TRUE(child);
    const auto pid = child->id();
    // Known to be this child: it is not reaped yet.
    const auto started = runningProcessStartTime(pid);
    ASSERT_TRUE(started);
    const std::uint64_t saved = c.then == Then::startDiffers ? *started + 1 : *started;
    if (c.then == Then::zombie) {
      ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
      siginfo_t info{};
      ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
    }
    if (c.then == Then::reaped) child->kill();
    EXPECT_EQ(signalIfStartedAt(pid, saved, SIGTERM), c.signalled);
    if (c.then == Then::running) {
      EXPECT_EQ(child->waitFor(std::chrono::seconds(30)), 128 + SIGTERM);
    } else if (c.then == Then::startDiffers) {
      EXPECT_EQ(child->waitFor(std::chrono::milliseconds(0)), std::nullopt) << "the process was signalled";
      child->kill();
    } else if (c.then == Then::zombie) {
      EXPECT_EQ(child->waitFor(std::chrono::seconds(30)), 128 + SIGKILL);
    }
  }
}

}  // namespace
}  // namespace murmurquill::platform::process
