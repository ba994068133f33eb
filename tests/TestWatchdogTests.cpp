// The test executables' watchdog (cmake/TestMain.cpp): a hung test ends its process as a
// failure that names the test and shows where each thread stands, well before ctest's limit.
// And the run's own temporary folder: removed at the run's end, kept and named by the watchdog,
// removed by the next run after a run killed outright.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

extern "C" void __sanitizer_print_stack_trace() __attribute__((weak));

namespace {

constexpr const char* childSwitch = "MQ_WATCHDOG_TEST_CHILD";

std::mutex neverMutex;
std::condition_variable neverSignalled;

// Named so the stacks can be recognised in the child's output.
[[gnu::noinline]] void helperBlockedForever() {
  std::unique_lock lock(neverMutex);
  neverSignalled.wait(lock, [] { return false; });
}
[[gnu::noinline]] void testBodyBlockedForever() { helperBlockedForever(); }

// Runs only in the child the test below starts: a test that never ends, beside a thread that
// never ends either.
TEST(TestWatchdogChild, NeverEnds) {
  if (std::getenv(childSwitch) == nullptr) GTEST_SKIP() << "the hung test runs only as the watchdog test's child";
  std::thread([] { helperBlockedForever(); }).detach();  // the process ends with the watchdog
  testBodyBlockedForever();
}

// Runs only as a child of the tests below: writes a file into its temporary folder, names the
// folder, then ends ("end"), hangs for the watchdog ("hang") or waits to be killed ("wait").
TEST(TestWatchdogChild, WritesATemporaryFile) {
  const char* mode = std::getenv(childSwitch);
  if (mode == nullptr) GTEST_SKIP() << "runs only as the watchdog test's child";
  const auto folder = std::filesystem::temp_directory_path();
  std::ofstream(folder / "written") << "a test's file\n";
  std::printf("temporary folder %s\n", folder.c_str());
  std::fflush(stdout);
  if (std::string(mode) != "end") testBodyBlockedForever();
}

struct ChildRun {
  int exitCode = -1;
  bool ended = false;
  std::string output;
};

// Starts this executable on one child test (`mode` for it) with a one-second watchdog, reading
// what it writes until it ends, `killAt` appears in it or `limit` passes (then it is killed).
// A child started in `temporary` (its TMPDIR) rather than in this run's folder makes its own.
ChildRun runChild(const char* test, const char* mode, std::chrono::seconds limit, const std::string& killAt = {},
                  const std::filesystem::path& temporary = {}) {
  ChildRun run;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return run;
  const std::string filter = std::string("--gtest_filter=TestWatchdogChild.") + test;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(out[1], STDERR_FILENO);
    ::setenv(childSwitch, mode, 1);
    ::setenv("MQ_TEST_WATCHDOG_SECONDS", "1", 1);
    if (!temporary.empty()) ::setenv("TMPDIR", temporary.c_str(), 1);
    const char* argv[] = {"/proc/self/exe", filter.c_str(), nullptr};
    ::execv(argv[0], const_cast<char* const*>(argv));
    ::_exit(127);
  }
  ::close(out[1]);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    if (!killAt.empty() && run.output.find(killAt) != std::string::npos) break;
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[4096];
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) {
      run.ended = true;
      break;
    }
    run.output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  if (!run.ended) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  return run;
}

TEST(TestWatchdog, AHungTestFailsTheRunWithItsNameAndEveryThreadsStack) {
  if (std::getenv(childSwitch) != nullptr) GTEST_SKIP();
  const ChildRun run = runChild("NeverEnds", "1", std::chrono::seconds(120));
  ASSERT_TRUE(run.ended) << "the watchdog did not end the hung test within 120 s:\n" << run.output;
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("TestWatchdogChild.NeverEnds: still running after 1 s"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("every thread's stack follows"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("(the test watchdog ended the run)"), std::string::npos) << run.output;
  // Frames have names where the sanitizers' symbolizer prints them (the test trees); a plain
  // build's backtrace names exported functions only.
  if (__sanitizer_print_stack_trace == nullptr) return;
  EXPECT_NE(run.output.find("testBodyBlockedForever"), std::string::npos) << "the test's own thread\n" << run.output;
  // The helper's frame appears on both blocked threads: the test's, and the one beside it.
  const auto first = run.output.find("helperBlockedForever");
  ASSERT_NE(first, std::string::npos) << run.output;
  EXPECT_NE(run.output.find("helperBlockedForever", first + 1), std::string::npos) << run.output;
}

// The folder the child named in its output, empty when it named none.
std::filesystem::path namedFolder(const std::string& output) {
  constexpr std::string_view prefix = "temporary folder ";
  const auto at = output.find(prefix);
  if (at == std::string::npos) return {};
  return output.substr(at + prefix.size(), output.find('\n', at) - at - prefix.size());
}

TEST(TestWatchdog, ARunsTemporaryFolderGoesAtItsEndStaysNamedAfterTheWatchdogAndGoesAfterAKill) {
  if (std::getenv(childSwitch) != nullptr) GTEST_SKIP();
  // The children's system temporary folder: a plain folder in this run's.
  std::string pattern = (std::filesystem::temp_directory_path() / "system-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path system = pattern;

  const ChildRun ended = runChild("WritesATemporaryFile", "end", std::chrono::seconds(120), {}, system);
  ASSERT_TRUE(ended.ended) << ended.output;
  const auto endedFolder = namedFolder(ended.output);
  ASSERT_FALSE(endedFolder.empty()) << ended.output;
  EXPECT_EQ(endedFolder.parent_path(), system) << "a folder of the run's own in the temporary folder";
  EXPECT_FALSE(std::filesystem::exists(endedFolder)) << "removed at the run's end";

  // An executable a test starts inside a running run's folder stays in it.
  const ChildRun inner = runChild("WritesATemporaryFile", "end", std::chrono::seconds(120));
  ASSERT_TRUE(inner.ended) << inner.output;
  EXPECT_EQ(namedFolder(inner.output), std::filesystem::temp_directory_path()) << inner.output;

  const ChildRun hung = runChild("WritesATemporaryFile", "hang", std::chrono::seconds(120), {}, system);
  ASSERT_TRUE(hung.ended) << hung.output;
  const auto hungFolder = namedFolder(hung.output);
  EXPECT_NE(hung.output.find("The run's temporary files are kept in " + hungFolder.string()), std::string::npos)
      << hung.output;
  EXPECT_TRUE(std::filesystem::exists(hungFolder / "written")) << "kept for a look";

  const ChildRun killed =
      runChild("WritesATemporaryFile", "wait", std::chrono::seconds(120), "temporary folder ", system);
  const auto killedFolder = namedFolder(killed.output);
  ASSERT_FALSE(killedFolder.empty()) << killed.output;
  ASSERT_TRUE(std::filesystem::exists(killedFolder / "written")) << killed.output;
  // Beside it, the folders of runs that are starting (their owner not yet written whole) or still
  // running (this one's).
  const auto starting = system / "mq-tests-starting";
  const auto running = system / "mq-tests-running";
  std::filesystem::create_directories(starting);
  std::ofstream(starting / "owner").close();
  std::filesystem::create_directories(running);
  {
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field, start;
    for (int i = 3; i <= 22 && fields >> field; ++i) start = field;
    std::ofstream(running / "owner") << ::getpid() << ' ' << start << '\n';
  }
  // The next run's start removes the folder of the one killed, keeps the one named for a look and
  // leaves those of runs starting or running alone.
  const ChildRun next = runChild("WritesATemporaryFile", "end", std::chrono::seconds(120), {}, system);
  ASSERT_TRUE(next.ended) << next.output;
  EXPECT_FALSE(std::filesystem::exists(killedFolder)) << next.output;
  EXPECT_TRUE(std::filesystem::exists(hungFolder / "written"));
  EXPECT_TRUE(std::filesystem::exists(starting)) << "a run that is starting keeps its folder";
  EXPECT_TRUE(std::filesystem::exists(running)) << "a run that runs keeps its folder";
  std::filesystem::remove_all(system);
}

}  // namespace
