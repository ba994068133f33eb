#include "platform/webview/HeadlessBrowser.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/ClockWaits.h"
#include "platform/core/ThreadTestSupport.h"
#include "platform/fs/FsTestSupport.h"
#include "platform/webview/HeadlessBrowserTestSupport.h"
#include "platform/winui/DispatcherQueueTestControl.h"

namespace murmurquill::platform::webview {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// A bound on waiting for another process to do something, in real time; not a measure.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds bound = 20s) {
  return becomesTrue(done, bound);
}

// Our child is gone and reaped: no zombie of it is left for anyone.
bool reaped(std::uint32_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD;
}

// The child has ended, whether or not it has been reaped yet.
bool ended(std::uint32_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
  return info.si_pid == static_cast<pid_t>(pid);
}

// A process of the group that still runs; its orphans' zombies, which their new parent reaps in
// its own time, no longer count.
bool groupRuns(std::uint32_t group) {
  DIR* proc = ::opendir("/proc");
  if (!proc) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long parent = 0;
    long processGroup = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %ld %ld", &state, &parent, &processGroup) != 3) continue;
    if (processGroup == static_cast<long>(group) && state != 'Z' && state != 'X') found = true;
  }
  ::closedir(proc);
  return found;
}

// NUL-ended events as the browser writes them, of sizes that straddle every read's end.
std::string framesText(int count) {
  std::string text;
  for (int n = 0; n < count; ++n) {
    const json message{{"method", "Test.frame"},
                       {"params", {{"n", n}, {"pad", std::string(static_cast<std::size_t>(n * 397 % 4099), 'x')}}}};
    text += message.dump();
    text.push_back('\0');
  }
  return text;
}

// A stand-in for the browser: a shell script given the browser's pipe (3 to read, 4 to write),
// ignoring the browser's arguments, with a file of frames it may copy to the pipe. What it heard
// and was told comes into `log` in the order the UI queue ran it.
struct ScriptedBrowser {
  platform::testing::TempFolder folder;
  winui::DispatcherQueueController controller =
      winui::DispatcherQueueController::createOnCurrentThread(winui::DispatcherQueueTime::manual);
  winui::DispatcherQueueTestControl queue{controller.dispatcherQueue()};
  std::shared_ptr<HeadlessBrowser> browser;
  std::vector<int> frames;
  std::vector<std::string> log;
  std::uint32_t pid = 0;

  ScriptedBrowser(const std::string& body, int frameCount) {
    platform::testing::writeFileBytes(folder / "frames", framesText(frameCount));
    const auto program = folder / "browser";
    std::ofstream(program) << "#!/bin/sh\nframes='" << (folder / "frames").string() << "'\n" << body << "\n";
    ::chmod(program.c_str(), 0755);
    std::string error;
    browser = HeadlessBrowser::start({program, folder / "profile", {}}, controller.dispatcherQueue(), &error);
    if (!browser) {
      ADD_FAILURE() << error;
      return;
    }
    pid = browser->processId();
    browser->setEventHandler([this](const std::string& method, const json& params, const std::string&) {
      if (method == "Test.frame") {
        frames.push_back(params.at("n").get<int>());
        log.push_back("frame " + std::to_string(frames.back()));
      } else {
        log.push_back("event " + method);
      }
    });
    browser->setExitHandler([this](int code) { log.push_back("exit " + std::to_string(code)); });
  }
  ~ScriptedBrowser() {
    browser.reset();
    queue.runUntilIdle();
  }
  std::size_t exits() const {
    return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [](const std::string& line) {
      return line.rfind("exit ", 0) == 0;
    }));
  }
};

// Frames copied to the pipe in large writes reach the UI queue whole and in the order written,
// however the reads cut them.
TEST(HeadlessBrowser, FramesReachTheQueueInOrderAcrossManyReads) {
  constexpr int count = 3000;  // about 6 MB, a hundred reads and more
  ScriptedBrowser b("cat \"$frames\" >&4\nexec cat <&3 >/dev/null", count);
  ASSERT_TRUE(b.browser);
  ASSERT_TRUE(headless_testing::turnUntil(b.queue, [&] { return b.frames.size() >= count; }))
      << b.frames.size() << " frames";
  std::vector<int> expected(count);
  for (int n = 0; n < count; ++n) expected[static_cast<std::size_t>(n)] = n;
  EXPECT_EQ(b.frames, expected);
  EXPECT_EQ(b.exits(), 0u);
  EXPECT_FALSE(b.browser->exited());
}

// However the browser ends, what it wrote before comes first, then the calls it left
// unanswered fail, then its end is reported once, with its code; its group goes with it.
TEST(HeadlessBrowser, TheEndIsReportedOnceWithItsCodeAfterWhatCameBefore) {
  struct Case {
    const char* name;
    const char* end;  // after three frames
    int code;
  };
  const Case cases[] = {
      {"the browser exits", "exit 7", 7},
      {"the browser crashes", "kill -KILL $$", 128 + SIGKILL},
      // Ended for good by us, which is how it then ends.
      {"the browser closes its pipe and runs on", "exec 3<&- 4>&-\nexec sleep 30", 128 + SIGKILL},
      {"the browser writes what cannot be read", "head -c 67108865 /dev/zero | tr '\\000' x >&4\nexec sleep 30",
       128 + SIGKILL},
      // Its end comes from its process: what it started holds the pipe open, and is ended too.
      {"the browser exits while what it started holds the pipe", "sleep 30 &\nexit 3", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedBrowser b(std::string("cat \"$frames\" >&4\n") + c.end, 3);
    ASSERT_TRUE(b.browser);
    // Pending from here, whenever the browser ends: the queue has not run since the start.
    bool answered = false;
    b.browser->call("Test.unanswered", json::object(), {}, [&](bool ok, const json& value) {
      answered = true;
      b.log.push_back(std::string(ok ? "answer " : "failure ") + value.value("message", ""));
    });
    ASSERT_TRUE(headless_testing::turnUntil(b.queue, [&] { return b.exits() > 0; })) << ::testing::PrintToString(b.log);
    // A deadline for the code, had one been armed, passes without a second report.
    b.queue.advanceBy(std::chrono::duration_cast<winui::TimeSpan>(2s));
    EXPECT_TRUE(answered);
    const std::vector<std::string> expected = {"frame 0", "frame 1", "frame 2", "failure browser has exited",
                                               "exit " + std::to_string(c.code)};
    EXPECT_EQ(b.log, expected);
    EXPECT_TRUE(b.browser->exited());
    EXPECT_TRUE(reaped(b.pid));
    EXPECT_TRUE(eventually([&] { return !groupRuns(b.pid); })) << "the browser's group outlived it";
  }
}

// Destroying the browser while it still writes returns, ends it and its group, and none of the
// frames already read and queued is delivered after. The queue does not run before: under a
// browser that writes without pause it would never be idle.
TEST(HeadlessBrowser, DestructionWhileFramesStillArriveEndsTheBrowserAndDeliversNothingAfter) {
  for (const std::size_t queued : {std::size_t{1}, std::size_t{40}, std::size_t{400}}) {
    SCOPED_TRACE(queued);
    ScriptedBrowser b("while :; do cat \"$frames\" || exit; done >&4", 500);
    ASSERT_TRUE(b.browser);
    ASSERT_TRUE(eventually([&] { return b.queue.pendingCount() >= queued; }));
    const auto pid = b.pid;
    b.browser.reset();
    b.queue.runUntilIdle();
    b.queue.advanceBy(std::chrono::duration_cast<winui::TimeSpan>(2s));
    EXPECT_EQ(b.log, std::vector<std::string>{}) << "a callback came after the browser was gone";
    EXPECT_TRUE(reaped(pid));
    EXPECT_TRUE(eventually([&] { return !groupRuns(pid); })) << "the browser's group outlived it";
  }
}

// A browser that has just ended is destroyed before the UI queue heard of its end, or after:
// nothing is reported after the object is gone, and the end is reported once before.
TEST(HeadlessBrowser, DestructionRightAfterTheBrowserEndedReportsNothingAfterIt) {
  for (const bool queueHeard : {false, true}) {
    SCOPED_TRACE(queueHeard ? "after the queue heard the end" : "before the queue heard the end");
    // Rounds, since the watch thread may be anywhere in its handling of the end when the
    // destructor comes.
    for (int round = 0; round < 8; ++round) {
      ScriptedBrowser b("cat \"$frames\" >&4\nexit 5", 3);
      ASSERT_TRUE(b.browser);
      const auto pid = b.pid;
      if (queueHeard) {
        ASSERT_TRUE(headless_testing::turnUntil(b.queue, [&] { return b.exits() > 0; }));
      } else {
        ASSERT_TRUE(eventually([&] { return ended(pid); }));
      }
      const auto before = b.log;
      b.browser.reset();
      b.queue.runUntilIdle();
      b.queue.advanceBy(std::chrono::duration_cast<winui::TimeSpan>(2s));
      EXPECT_EQ(b.log, before);
      if (queueHeard) {
        EXPECT_EQ(b.log.back(), "exit 5");
        EXPECT_EQ(b.exits(), 1u);
      }
      EXPECT_TRUE(reaped(pid));
    }
  }
}

// The real browser through the same pipe: it answers, and its end is reported once with its code
// and takes its renderers along. (It is killed rather than closed: a browser that closes its pipe
// on the way out is ended there, so its code would be whichever of the two came first.)
TEST(HeadlessBrowser, TheRealBrowserAnswersAndItsEndIsReportedOnce) {
  const auto program = headless_testing::headlessBrowserForTests();
  if (!program) GTEST_SKIP() << headless_testing::headlessBrowserMissing;
  platform::testing::TempFolder folder;
  auto controller = winui::DispatcherQueueController::createOnCurrentThread(winui::DispatcherQueueTime::manual);
  winui::DispatcherQueueTestControl queue(controller.dispatcherQueue());
  std::string error;
  auto browser = HeadlessBrowser::start({*program, folder / "profile", {}}, controller.dispatcherQueue(), &error);
  ASSERT_TRUE(browser) << error;
  const auto pid = browser->processId();
  std::vector<int> exits;
  browser->setExitHandler([&](int code) { exits.push_back(code); });
  std::string product;
  bool answered = false;
  browser->call("Browser.getVersion", json::object(), {}, [&](bool ok, const json& value) {
    answered = true;
    if (ok) product = value.value("product", "");
  });
  ASSERT_TRUE(headless_testing::turnUntil(queue, [&] { return answered; }));
  EXPECT_FALSE(product.empty());
  ::kill(static_cast<pid_t>(pid), SIGKILL);
  ASSERT_TRUE(headless_testing::turnUntil(queue, [&] { return !exits.empty(); }));
  queue.advanceBy(std::chrono::duration_cast<winui::TimeSpan>(2s));
  EXPECT_EQ(exits, std::vector<int>{128 + SIGKILL});
  EXPECT_TRUE(browser->exited());
  EXPECT_TRUE(reaped(pid));
  EXPECT_TRUE(eventually([&] { return !groupRuns(pid); })) << "the browser's renderers outlived it";
  browser.reset();
  queue.runUntilIdle();
}

}  // namespace
}  // namespace murmurquill::platform::webview
