// The pool at the process's end. Ending the pool's threads cannot be undone, so each case runs in
// a process of its own: this executable started again on one disabled test, which the case's
// parent test below runs and reads the exit status of.

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "Services/Foundation/Threading/PooledDeadlineTimer.h"
#include "Services/Foundation/Threading/PooledSerialExecutor.h"
#include "Services/Foundation/Threading/SerialExecutorTestSupport.h"
#include "Services/Foundation/Threading/SerialPool.h"
#include "platform/core/Clock.h"
#include "platform/core/ThreadStart.h"
#include "platform/core/ThreadTestSupport.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MQ_TEST_LEAK_CHECK_AT_EXIT 1
#endif
#endif

namespace murmurquill {
namespace {

// What a child reports when the machine did not let it set up its case.
constexpr int notArranged = 77;

class FnItem final : public ISerialWorkItem {
 public:
  explicit FnItem(std::function<void()> fn) : fn_(std::move(fn)) {}
  void run() override { fn_(); }

 private:
  std::function<void()> fn_;
};

std::unique_ptr<ISerialWorkItem> work(std::function<void()> fn) { return std::make_unique<FnItem>(std::move(fn)); }

long currentThreadId() { return static_cast<long>(::syscall(SYS_gettid)); }

// Memory a pool thread holds through its thread_local storage alone, as a path check's kept
// string does; counted while it lives.
std::atomic<int> heldStorage{0};
struct HeldThroughStorage {
  HeldThroughStorage() : text(std::make_unique<std::string>(130, 'x')) { ++heldStorage; }
  ~HeldThroughStorage() { --heldStorage; }
  std::unique_ptr<std::string> text;
};
void holdThroughStorage() {
  thread_local HeldThroughStorage held;
  (void)held;
}

// Runs this executable again on one disabled test; its exit status (-1 when it could not run).
int runChild(const std::string& test, const std::string& environment = {}) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string command = environment + " MQ_TEST_WATCHDOG_SECONDS=60 timeout 120 '" + self +
                              "' --gtest_also_run_disabled_tests --gtest_filter=SerialPoolAtExit." + test;
  const int status = std::system(command.c_str());
  return status == -1 || !WIFEXITED(status) ? -1 : WEXITSTATUS(status);
}

// Threads that ran items on several executors at once all end, each after its thread_local
// storage is destroyed; later posts still start a thread, which ends after its item and is kept
// parked no more; a refused start is refused as before; and a keeper waiting for an armed
// deadline stays until the deadline is given up.
TEST(SerialPoolAtExit, DISABLED_EndingLeavesNoThreadAndKeepsPostsAndRefusals) {
  constexpr int executors = 4;
  std::vector<std::unique_ptr<PooledSerialExecutor>> busy;
  TestLatch release;
  std::vector<TestLatch> started(executors);
  for (int i = 0; i < executors; ++i) {
    busy.push_back(std::make_unique<PooledSerialExecutor>());
    busy.back()->post(work([&, i] {
      holdThroughStorage();
      started[i].signal();
      EXPECT_TRUE(release.wait());
    }));
  }
  for (auto& latch : started) ASSERT_TRUE(latch.wait());
  EXPECT_EQ(heldStorage.load(), executors);
  release.signal();
  busy.clear();
  ASSERT_GE(SerialPool::instance().counts().threads, 1u) << "the pool kept no thread at rest";

  ASSERT_TRUE(SerialPool::instance().endThreadsForExit(std::chrono::seconds(10)));
  EXPECT_EQ(SerialPool::instance().counts().threads, 0u);
  EXPECT_EQ(heldStorage.load(), 0) << "a pool thread's thread_local storage outlived the end";

  // Posted after the end: a thread is started for it and ends after it.
  PooledSerialExecutor later;
  TestLatch ran;
  long ranOn = 0;
  later.post(work([&] {
    holdThroughStorage();
    ranOn = currentThreadId();
    ran.signal();
  }));
  ASSERT_TRUE(ran.wait()) << "an item posted after the end never ran";
  ASSERT_TRUE(SerialPool::instance().endThreadsForExit(std::chrono::seconds(10)));
  EXPECT_EQ(heldStorage.load(), 0);
  EXPECT_TRUE(platform::threadHasEnded(static_cast<std::uint32_t>(ranOn), std::chrono::seconds(10)))
      << "the thread of a later item was kept";

  {
    platform::ScopedThreadStartRefusals refusals({.role = platform::ThreadRole::pool});
    PooledSerialExecutor refused;
    EXPECT_THROW(refused.post(work([] {})), std::system_error);
  }

  // An armed deadline keeps its keeper (a destructor may wait for it); given up, the keeper ends.
  PooledSerialExecutor timers;
  auto timer = std::make_unique<PooledDeadlineTimer>(timers);
  timer->arm(platform::steadyNow() + std::chrono::hours(1), [] {});
  ASSERT_TRUE(platform::becomesTrue([] { return SerialPool::instance().counts().idle == 1; }, std::chrono::seconds(10)))
      << "no keeper came to wait for the deadline";
  EXPECT_FALSE(SerialPool::instance().endThreadsForExit(std::chrono::milliseconds(20)));
  EXPECT_EQ(SerialPool::instance().counts().threads, 1u);
  timer->cancel();
  EXPECT_TRUE(SerialPool::instance().endThreadsForExit(std::chrono::seconds(10)));
  EXPECT_EQ(SerialPool::instance().counts().threads, 0u);
}

std::thread* unjoined = nullptr;

// Sets the machine up for the leak check's mistake: an ended, unjoined thread whose system id a
// parked pool thread then gets, the pool thread holding memory through its thread_local storage
// alone. Without the pool's end at the process's end the leak check at exit reports that memory.
TEST(SerialPoolAtExit, DISABLED_APoolThreadWithTheIdOfAnEndedThread) {
  static std::atomic<long> endedId{0};
  // Never joined: its entry with the leak checker keeps the id.
  unjoined = new std::thread([] { endedId = currentThreadId(); });
  ASSERT_TRUE(platform::becomesTrue([&] { return endedId.load() != 0; }, std::chrono::seconds(10)));
  ASSERT_TRUE(platform::threadHasEnded(static_cast<std::uint32_t>(endedId.load()), std::chrono::seconds(10)));

  // The system's next id is set to come just before it; another process may take it first, so
  // each try holds its thread and the next try starts another.
  std::vector<std::unique_ptr<PooledSerialExecutor>> held;
  TestLatch release;
  bool arranged = false;
  for (int attempt = 0; attempt < 20 && !arranged; ++attempt) {
    {
      std::ofstream lastId("/proc/sys/kernel/ns_last_pid");
      lastId << (endedId.load() - 1) << std::flush;
      if (!lastId) {
        std::fprintf(stderr, "the system's next thread id cannot be set here\n");
        std::exit(notArranged);
      }
    }
    // A parked thread would take the item: every pool thread is held by an earlier try.
    auto executor = std::make_unique<PooledSerialExecutor>();
    TestLatch ran;
    executor->post(work([&] {
      holdThroughStorage();
      arranged = currentThreadId() == endedId.load();
      ran.signal();
      if (!arranged) EXPECT_TRUE(release.wait(std::chrono::seconds(60)));
    }));
    ASSERT_TRUE(ran.wait());
    if (!arranged) held.push_back(std::move(executor));
  }
  release.signal();
  held.clear();
  if (!arranged) {
    std::fprintf(stderr, "no pool thread got the ended thread's id\n");
    std::exit(notArranged);
  }
  // Returns with the thread parked, its storage held, for the process's end.
}

struct ChildCase {
  const char* test;
  bool needsLeakCheck;
};

TEST(SerialPoolAtExit, ChildProcessesEndClean) {
  const std::vector<ChildCase> cases = {
      {"DISABLED_EndingLeavesNoThreadAndKeepsPostsAndRefusals", false},
      {"DISABLED_APoolThreadWithTheIdOfAnEndedThread", true},
  };
  for (const ChildCase& c : cases) {
    SCOPED_TRACE(c.test);
#ifndef MQ_TEST_LEAK_CHECK_AT_EXIT
    if (c.needsLeakCheck) continue;
#endif
    const int status = runChild(c.test, c.needsLeakCheck ? "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0" : "");
    if (status == notArranged) {
      std::printf("[ SKIPPED  ] %s: the machine did not let the case be set up\n", c.test);
      continue;
    }
    EXPECT_EQ(status, 0) << "the child failed (a leak reported at exit, or a failed check: its output is above)";
  }
}

}  // namespace
}  // namespace murmurquill
