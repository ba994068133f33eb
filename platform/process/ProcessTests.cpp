#include <gtest/gtest.h>

#include "platform/process/ChildProcess.h"
#include "platform/process/DetachedStart.h"
#include "platform/process/KillOnCloseJob.h"
#include "platform/process/ProcessInfo.h"
#include "platform/process/TerminationRequests.h"
#include "platform/core/Clock.h"
#include "platform/core/ProcessStartTicks.h"
#include "platform/core/ThreadTestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs/FsTestSupport.h"

namespace murmurquill::platform::process {
namespace {

TEST(ProcessInfo, ImagePathOfThisProcessIsTheTestProgram) {
  auto path = processImagePath(currentProcessId());
  ASSERT_TRUE(path.has_value());
  EXPECT_TRUE(path->is_absolute());
  EXPECT_EQ(path->filename(), "mq_platform_process_tests");
  EXPECT_FALSE(processImagePath(0).has_value());
}

// A process's start as the window code compares it: the same number as processCreationFileTime
// while the process runs as ours, none once it ended (a zombie, or reaped and gone).
TEST(ProcessInfo, TheRunningStartOfAProcessOfOursIsItsCreationTimeUntilItEnds) {
  const auto own = currentProcessId();
  ASSERT_TRUE(processCreationFileTime(own).has_value());
  EXPECT_EQ(runningProcessStartTime(own), processCreationFileTime(own)) << "this process";

  const pid_t live = ::fork();
  ASSERT_GE(live, 0);
  if (live == 0) {
    ::pause();
    ::_exit(0);
  }
  const pid_t ended = ::fork();
  ASSERT_GE(ended, 0);
  if (ended == 0) ::_exit(0);
  const auto liveId = static_cast<ProcessId>(live);
  const auto endedId = static_cast<ProcessId>(ended);
  const auto liveStart = processCreationFileTime(liveId);
  ASSERT_TRUE(liveStart.has_value());
  // The ended child stays a zombie until it is reaped.
  ASSERT_TRUE(waitForProcessEnd(endedId, std::chrono::seconds(20)));
  ASSERT_TRUE(processCreationFileTime(endedId).has_value()) << "its number and start are still in /proc";

  EXPECT_EQ(runningProcessStartTime(liveId), liveStart) << "another live process of ours";
  EXPECT_EQ(runningProcessStartTime(endedId), std::nullopt) << "a zombie";
  int status = 0;
  ASSERT_EQ(::waitpid(ended, &status, 0), ended);
  EXPECT_EQ(runningProcessStartTime(endedId), std::nullopt) << "a reaped process";
  ::kill(live, SIGKILL);
  ASSERT_EQ(::waitpid(live, &status, 0), live);
  EXPECT_EQ(runningProcessStartTime(liveId), std::nullopt) << "a killed and reaped process";
  EXPECT_EQ(runningProcessStartTime(0), std::nullopt);
}

// The same read over a small /proc tree, for what the system cannot be made to show on demand:
// other users, set-user-id programs, odd command names, and a number given to a new process.
TEST(ProcessInfo, TheRunningStartIsOnlyForARunningProcessOfTheUserAndFollowsTheNumbersOwner) {
  constexpr std::uint32_t user = 1000;
  constexpr std::uint64_t boot = 1700000000;
  testing::TempFolder proc;
  std::ofstream(proc / "stat") << "cpu  1 2 3 4\nintr 5\nbtime " << boot << "\nprocesses 7\n";
  const auto write = [&](ProcessId pid, const std::string& name, char state, const std::string& uids,
                         std::uint64_t startTicks) {
    const auto dir = proc / std::to_string(pid);
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "status") << "Name:\t" << name << "\nState:\t" << state << "\nUid:\t" << uids
                                  << "\nGid:\t1000\t1000\t1000\t1000\n";
    std::ofstream(dir / "stat") << pid << " (" << name << ") " << state
                                << " 1 100 100 0 -1 4194560 10 0 0 0 3 1 0 0 20 0 1 0 " << startTicks
                                << " 1000000 100 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 0 0 0 0 0 0\n";
  };
  struct Case {
    const char* what;
    const char* name;
    char state;
    const char* uids;  // real, effective, saved, file system
    bool answered;
  };
  ProcessId pid = 500;
  for (const Case& c : {
           Case{"running, ours", "lxterminal", 'S', "1000\t1000\t1000\t1000", true},
           Case{"running now", "editor", 'R', "1000\t1000\t1000\t1000", true},
           Case{"a name that looks like the fields", "a) Z 1 (b", 'S', "1000\t1000\t1000\t1000", true},
           Case{"a zombie", "gone", 'Z', "1000\t1000\t1000\t1000", false},
           Case{"dead", "gone", 'X', "1000\t1000\t1000\t1000", false},
           Case{"another user's", "root-tool", 'S', "0\t0\t0\t0", false},
           Case{"set-user-id: started by us, runs as another", "su", 'S', "1000\t0\t0\t0", false},
           Case{"gave its rights back only in part", "tool", 'S', "1000\t1000\t0\t1000", false},
       }) {
    SCOPED_TRACE(c.what);
    ++pid;
    write(pid, c.name, c.state, c.uids, 4200 + pid);
    EXPECT_EQ(runningProcessStartTime(pid, user, proc.path()).has_value(), c.answered);
    if (c.answered) {
      EXPECT_EQ(runningProcessStartTime(pid, user, proc.path()), processStartTickFileTime(boot, 4200 + pid));
    }
  }
  EXPECT_EQ(runningProcessStartTime(999, user, proc.path()), std::nullopt) << "no such number";
  std::filesystem::create_directories(proc / "998");
  std::ofstream(proc / "998" / "status") << "Name:\tcut\nUid:\t1000\t1000\t1000\t1000\n";
  std::ofstream(proc / "998" / "stat") << "998 (cut) S 1 100";
  EXPECT_EQ(runningProcessStartTime(998, user, proc.path()), std::nullopt) << "a stat cut short";

  // The number's first owner ends and a new process gets it: the start answered is the new
  // process's, so whoever kept the first one's sees that it is not the process it knew.
  write(700, "first", 'S', "1000\t1000\t1000\t1000", 4200);
  const auto first = runningProcessStartTime(700, user, proc.path());
  ASSERT_TRUE(first.has_value());
  std::filesystem::remove_all(proc / "700");
  EXPECT_EQ(runningProcessStartTime(700, user, proc.path()), std::nullopt) << "between the two";
  write(700, "second", 'S', "1000\t1000\t1000\t1000", 4201);  // one tick later
  const auto second = runningProcessStartTime(700, user, proc.path());
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(second, first);
  EXPECT_EQ(second, processStartTickFileTime(boot, 4201));
}

// The application's crash helper (its child) and its launcher's sampler (the launcher's child)
// both need to look in, and the system keeps one tracer: the launcher's tree holds both.
TEST(InspectionPermission, TheTracerDeclaredCoversEveryProcessAskedFor) {
  const auto parent = static_cast<ProcessId>(::getppid());
  auto helper = ChildProcess::start({"/bin/sh", {"-c", "exec sleep 300"}, {}, {}, true});
  ASSERT_TRUE(helper);
  const auto child = helper->id();
  struct Case {
    const char* name;
    std::vector<ProcessId> asked;
  } cases[] = {{"the parent first", {parent, child}}, {"the helper first", {child, parent}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    allowInspectionBy(0);
    for (const auto tracer : c.asked) allowInspectionBy(tracer);
    EXPECT_EQ(declaredInspector(), parent);
    // The helper's end leaves the parent's permission in place.
    withdrawInspectionBy(child);
    EXPECT_EQ(declaredInspector(), parent);
    allowInspectionBy(child);
    withdrawInspectionBy(parent);
    EXPECT_EQ(declaredInspector(), child);
    withdrawInspectionBy(child);
    EXPECT_EQ(declaredInspector(), 0u);
  }
  // Two unrelated processes: the one asked for last.
  auto other = ChildProcess::start({"/bin/sh", {"-c", "exec sleep 300"}, {}, {}, true});
  ASSERT_TRUE(other);
  allowInspectionBy(child);
  allowInspectionBy(other->id());
  EXPECT_EQ(declaredInspector(), other->id());
  allowInspectionBy(0);
  EXPECT_EQ(declaredInspector(), 0u);
}

TEST(ChildProcess, RunsProgramAndReportsExitCode) {
  auto child = ChildProcess::start({"/bin/sh", {"-c", "exit 7"}, {}, {}, false});
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->waitFor(std::chrono::seconds(30)), 7);
}

TEST(ChildProcess, TerminateAsksTheChildToEnd) {
  auto child =
      ChildProcess::start({"/bin/sh", {"-c", "trap 'exit 5' TERM; while :; do sleep 0.01; done"}, {}, {}, true});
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

// The process state letter from /proc ("" when the process is gone).
std::string processState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string id, name, state;
  stat >> id >> name >> state;
  return state;
}

// True once `pid` has ended (gone or a zombie not yet reaped by its new parent).
bool ended(pid_t pid) {
  return becomesTrue([&] {
    const std::string state = processState(pid);
    return state.empty() || state == "Z";
  }, std::chrono::seconds(10), std::chrono::milliseconds(5));  // another process's state
}

pid_t readPid(const std::filesystem::path& path) {
  pid_t pid = 0;
  becomesTrue([&] {
    pid = 0;
    std::ifstream(path) >> pid;
    return pid > 0;
  }, std::chrono::seconds(10), std::chrono::milliseconds(5));  // another process's file
  return pid > 0 ? pid : 0;
}

ChildProcessOptions heldShell(std::string script) {
  ChildProcessOptions options;
  options.program = "/bin/sh";
  options.arguments = {"-c", std::move(script)};
  options.suspended = true;
  return options;
}

// A child that expects its pipes under fixed numbers gets them there, even when our own numbers
// are the very ones it expects in the other order (a naive move would overwrite one with the other).
TEST(ChildProcess, DescriptorsReachTheChildUnderTheNumbersAsked) {
  for (const bool suspended : {false, true}) {
    SCOPED_TRACE(suspended ? "held start" : "spawn");
    int toChild[2];
    int fromChild[2];
    ASSERT_EQ(::pipe2(toChild, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(fromChild, O_CLOEXEC), 0);
    ChildProcessOptions options{"/bin/sh", {"-c", "read line <&3; echo \"got $line\" >&4"}, {}, {}, true};
    options.suspended = suspended;
    options.descriptorsAs = {{toChild[0], 3}, {fromChild[1], 4}};
    auto child = ChildProcess::start(options);
    ASSERT_NE(child, nullptr);
    if (suspended) {
      EXPECT_TRUE(child->resume());
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    ASSERT_EQ(::write(toChild[1], "ping\n", 5), 5);
    ::close(toChild[1]);
    std::string seen;
    char buffer[64];
    ssize_t n = 0;
    while ((n = ::read(fromChild[0], buffer, sizeof buffer)) > 0) seen.append(buffer, static_cast<std::size_t>(n));
    ::close(fromChild[0]);
    EXPECT_EQ(seen, "got ping\n");
    EXPECT_EQ(child->waitFor(std::chrono::seconds(30)), 0);
  }
}

TEST(ChildProcess, SuspendedChildRunsItsProgramOnlyOnceResumed) {
  testing::TempFolder folder;
  const std::string mark = (folder / "ran").string();
  auto child = ChildProcess::start(heldShell("echo yes > '" + mark + "'"));
  ASSERT_NE(child, nullptr);
  EXPECT_FALSE(child->waitFor(std::chrono::milliseconds(50)).has_value()) << "held";
  EXPECT_FALSE(std::filesystem::exists(mark));
  EXPECT_TRUE(child->resume());
  EXPECT_FALSE(child->resume()) << "only once";
  EXPECT_EQ(child->waitFor(std::chrono::seconds(30)), 0);
  EXPECT_TRUE(std::filesystem::exists(mark));

  auto dropped = ChildProcess::start(heldShell("echo yes > '" + mark + ".dropped'"));
  ASSERT_NE(dropped, nullptr);
  const pid_t pid = static_cast<pid_t>(dropped->id());
  dropped.reset();
  EXPECT_TRUE(ended(pid));
  EXPECT_FALSE(std::filesystem::exists(mark + ".dropped")) << "a held child that is let go never runs its program";

  int error = 0;
  ChildProcessOptions missing = heldShell("exit 0");
  missing.program = folder / "no-such-program";
  EXPECT_EQ(ChildProcess::start(missing, &error), nullptr);
  EXPECT_EQ(error, ENOENT);
}

// The start runs the file that was opened and checked, in the folder asked for; a file that took
// its path afterwards, or a folder that is not there, starts nothing.
TEST(ChildProcess, RunsTheOpenedFileInItsWorkingFolderAndNothingSwappedIn) {
  testing::TempFolder folder;
  const auto program = folder / "program";
  const auto work = folder / "work";
  std::filesystem::create_directories(work);
  std::filesystem::copy_file("/bin/sh", program);
  auto opened = OpenedExecutable::open(program);
  ASSERT_TRUE(opened);
  for (const bool suspended : {false, true}) {
    SCOPED_TRACE(suspended ? "held start" : "direct");
    ChildProcessOptions options{program, {"-c", "pwd > where"}, {}, {}, true};
    options.suspended = suspended;
    options.executable = &*opened;
    options.workingDirectory = work;
    std::filesystem::remove(work / "where");
    auto child = ChildProcess::start(options);
    ASSERT_NE(child, nullptr);
    if (suspended) {
      EXPECT_TRUE(child->resume());
    }
    ASSERT_EQ(child->waitFor(std::chrono::seconds(30)), 0);
    std::string where;
    std::ifstream(work / "where") >> where;
    EXPECT_EQ(where, work.string());

    int error = 0;
    options.workingDirectory = folder / "missing";
    EXPECT_EQ(ChildProcess::start(options, &error), nullptr);
    EXPECT_EQ(error, ENOENT);
  }
  // Another file renamed onto the checked one's path: the opened file is no longer what sits
  // there, and neither runs.
  std::ofstream(folder / "other") << "#!/bin/sh\necho swapped > " << (work / "swapped").string() << "\n";
  std::filesystem::permissions(folder / "other", std::filesystem::perms::owner_all);
  std::filesystem::rename(folder / "other", program);
  ChildProcessOptions swapped{program, {}, {}, {}, true};
  swapped.executable = &*opened;
  int error = 0;
  EXPECT_EQ(ChildProcess::start(swapped, &error), nullptr);
  EXPECT_EQ(error, ETXTBSY);
  EXPECT_FALSE(std::filesystem::exists(work / "swapped"));
}

TEST(ChildProcess, NewSessionChildLeadsASessionOfItsOwn) {
  testing::TempFolder folder;
  const std::string out = (folder / "sid").string();
  for (const bool suspended : {false, true}) {
    SCOPED_TRACE(suspended ? "suspended" : "direct");
    ChildProcessOptions options = heldShell("cut -d' ' -f6 /proc/$$/stat > '" + out + "'");
    options.suspended = suspended;
    options.newSession = true;
    auto child = ChildProcess::start(options);
    ASSERT_NE(child, nullptr);
    if (suspended) child->resume();
    ASSERT_EQ(child->waitFor(std::chrono::seconds(30)), 0);
    pid_t session = 0;
    std::ifstream(out) >> session;
    EXPECT_EQ(session, static_cast<pid_t>(child->id()));
    EXPECT_NE(session, ::getsid(0));
  }
}

TEST(KillOnCloseJob, TerminateEndsEveryMemberAndWhatItStartedWithTheGivenCode) {
  testing::TempFolder folder;
  const std::string grandchild = (folder / "grandchild").string();
  for (const bool byClose : {false, true}) {
    SCOPED_TRACE(byClose ? "closed" : "terminated");
    std::filesystem::remove(grandchild);
    auto job = std::make_unique<KillOnCloseJob>();
    auto child = ChildProcess::start(heldShell("sleep 300 & echo $! > '" + grandchild + "'; wait"));
    ASSERT_NE(child, nullptr);
    ASSERT_TRUE(job->assign(*child));
    ASSERT_TRUE(child->resume());
    const pid_t started = readPid(grandchild);
    ASSERT_GT(started, 0);
    if (byClose) {
      job.reset();
      EXPECT_EQ(child->waitFor(std::chrono::seconds(30)), 128 + SIGKILL);
    } else {
      job->terminate(1460);
      EXPECT_EQ(child->waitFor(std::chrono::seconds(30)), 1460);
    }
    EXPECT_TRUE(ended(started)) << "the program's own child went with it";
  }
}

TEST(KillOnCloseJob, OnlyAHeldChildCanJoin) {
  KillOnCloseJob job;
  // exec: the shell forks its last command, and killing the shell alone would leave that sleep
  // holding the test's output open for five minutes.
  auto running = ChildProcess::start({"/bin/sh", {"-c", "exec sleep 300"}, {}, {}, true});
  ASSERT_NE(running, nullptr);
  int error = 0;
  EXPECT_FALSE(job.assign(*running, &error)) << "it may already have started others outside the job";
  EXPECT_EQ(error, ESRCH);
  running->kill();

  auto child = ChildProcess::start(heldShell("exit 3"));
  ASSERT_NE(child, nullptr);
  job.close();
  EXPECT_FALSE(job.assign(*child)) << "a closed job takes no members";
  child->resume();
  EXPECT_EQ(child->waitFor(std::chrono::seconds(30)), 3) << "a child outside the job is not ended by it";
}

// Each request names who asked, so that a stop nobody expected can be traced from the log.
TEST(TerminationRequests, SignalReachesTheCallbackInsteadOfEndingTheProcessWithItsSender) {
  std::mutex m;
  std::condition_variable cv;
  std::vector<TerminationRequest> requests;
  auto watcher = TerminationRequests::start([&](const TerminationRequest& request) {
    std::lock_guard lock(m);
    requests.push_back(request);
    cv.notify_all();
  });
  ASSERT_NE(watcher, nullptr);
  EXPECT_EQ(TerminationRequests::start([](const TerminationRequest&) {}), nullptr);
  const auto self = platform::currentProcessId();
  // What arrived, copied under the lock: the watch thread may still be adding to it.
  std::vector<TerminationRequest> seen;
  const auto waitForRequests = [&](std::size_t count) {
    std::unique_lock lock(m);
    const bool arrived = cv.wait_for(lock, std::chrono::seconds(10), [&] { return requests.size() >= count; });
    seen = requests;
    return arrived && seen.size() == count;
  };

  ::raise(SIGTERM);
  ASSERT_TRUE(waitForRequests(1));
  EXPECT_EQ(seen[0].signal, SIGTERM);
  EXPECT_EQ(seen[0].sender, self);

  // Another process sends it and stays (its name is read once the request arrives).
  ChildProcessOptions options{
      "/bin/sh", {"-c", "kill -INT " + std::to_string(self) + "; while :; do sleep 1; done"}, {}, {}, true};
  auto sender = ChildProcess::start(options);
  ASSERT_TRUE(sender);
  ASSERT_TRUE(waitForRequests(2));
  EXPECT_EQ(seen[1].signal, SIGINT);
  EXPECT_EQ(seen[1].sender, sender->id());
  EXPECT_EQ(seen[1].senderCommand, "sh");
  EXPECT_EQ(describe(seen[1]), "signal=2 sender=" + std::to_string(sender->id()) + " sender_command=sh");
  sender->kill();

  // A script's sender is named with its script: most senders here are a python3 or a shell.
  testing::TempFolder folder;
  const auto script = folder / "stopper.sh";
  std::ofstream(script) << "kill -TERM " << self << "\nwhile :; do sleep 1; done\n";
  auto scripted = ChildProcess::start(ChildProcessOptions{"/bin/sh", {script.string()}, {}, {}, true});
  ASSERT_TRUE(scripted);
  ASSERT_TRUE(waitForRequests(3));
  EXPECT_EQ(seen[2].senderCommand, "sh " + script.filename().string());
  EXPECT_EQ(describe(seen[2]),
            "signal=15 sender=" + std::to_string(scripted->id()) + " sender_command=sh_" + script.filename().string());
  scripted->kill();
  EXPECT_EQ(describe(TerminationRequest{15, 0, ""}), "signal=15 sender=0 sender_command=-")
      << "sent by the system, or by a sender gone before its name was read";
  EXPECT_EQ(describe(TerminationRequest{15, 9, "a b=c"}), "signal=15 sender=9 sender_command=a_b_c")
      << "a name cannot add fields to the line";
}

}  // namespace
}  // namespace murmurquill::platform::process
