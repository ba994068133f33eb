/*
 * Exercises object-name escaping and the named mutex across handles, threads and processes. Most
 * mutex tests first set up a scoped runtime folder, since a name becomes a file there, then open
 * one or more handles on the same name and check the Win32-style code of each wait and release.
 * Contention is produced on a second thread or in a child process. The DISABLED_ tests at the end
 * are the bodies those children run; they report back through a ready signal, and their parents
 * wait for it before judging the result.
 */
#include "platform/sync/NamedMutex.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <future>
#include <string_view>
#include <thread>

#include "platform/sync/ObjectNames.h"
#include "platform/sync/SyncTestSupport.h"

namespace murmurquill::platform::sync {
namespace {

constexpr const char* mutexName = "Local\\MurmurQuill.HotkeyDiagnosticLog";
using testing::childBound;

// EXPECT is used because ASSERT macros work only in functions returning void; a failed open is
// recorded and the test goes on.
NamedMutex openMutex(std::string_view name = mutexName) {
  auto opened = NamedMutex::createOrOpen(name);
  EXPECT_EQ(opened.error, win32::success);
  // A member of a local object is not moved implicitly on return, so the move is spelled out.
  return std::move(opened.mutex);
}

TEST(ObjectNames, NamesAreEscapedSoNoTwoShareAFileAndNoneEscapesTheFolder) {
  struct Case {
    std::string_view name;
    std::string_view input;
    // An empty optional means the name must be refused.
    std::optional<std::string> expected;
  };
  // The percent row is the one that keeps the mapping reversible: "a/b" becomes "a%2Fb", so a
  // literal "a%2Fb" has to become "a%252Fb" or the two names would share a file.
  const Case cases[] = {
      {"session prefix dropped", "Local\\MurmurQuill.HotkeyDiagnosticLog", "mutex.MurmurQuill.HotkeyDiagnosticLog"},
      {"global prefix names the same space", "Global\\A", "mutex.A"},
      {"blank escaped", "Local\\Murmur QuillProcessSingletonStartup", "mutex.Murmur%20QuillProcessSingletonStartup"},
      {"slash escaped", "a/b", "mutex.a%2Fb"},
      {"underscore stays distinct from slash", "a_b", "mutex.a_b"},
      {"percent escaped so escapes cannot collide", "a%2Fb", "mutex.a%252Fb"},
      {"parent reference cannot climb", "..\\..", "mutex...%5C.."},
      {"empty refused", "", std::nullopt},
      {"prefix alone refused", "Local\\", std::nullopt},
      {"over-long refused",
       std::string_view("xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
                        "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
                        "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"),
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(objectFileName("mutex", c.input), c.expected);
  }
}

TEST(NamedMutex, SecondHandleTimesOutUntilTheOwnerReleases) {
  testing::ScopedRuntimeFolder runtime;
  auto first = NamedMutex::createOrOpen(mutexName);
  ASSERT_EQ(first.error, win32::success);
  // Holds only if the runtime folder starts without this mutex, which is why the folder is set up
  // first.
  EXPECT_FALSE(first.alreadyExisted);
  auto second = NamedMutex::createOrOpen(mutexName);
  ASSERT_EQ(second.error, win32::success);
  EXPECT_TRUE(second.alreadyExisted);

  EXPECT_EQ(first.mutex.wait(std::chrono::milliseconds(0)), wait::object0);
  std::uint32_t other = 0;
  // Ownership belongs to a thread, so the contender gets its own. The join comes before `other` is
  // read, so the read cannot race with the write.
  std::thread([&] { other = second.mutex.wait(std::chrono::milliseconds(20)); }).join();
  EXPECT_EQ(other, wait::timeout);
  EXPECT_EQ(first.mutex.release(), win32::success);
  // Wait and release run in one thread because only the owning thread may release. A thread that
  // ended while owning would spoil the clean release being tested.
  std::thread([&] {
    other = second.mutex.wait(std::chrono::milliseconds(0));
    EXPECT_EQ(second.mutex.release(), win32::success);
  }).join();
  EXPECT_EQ(other, wait::object0) << "a released mutex is not abandoned";
}

// Another process opening the same mutex holds its probe for a moment; on a loaded machine that
// moment can be long. An opener meeting it waits its turn instead of failing.
TEST(NamedMutex, OpeningWhileAnotherOpenerProbesWaitsInsteadOfFailing) {
  testing::ScopedRuntimeFolder runtime;
  auto first = NamedMutex::createOrOpen(mutexName);
  ASSERT_EQ(first.error, win32::success);
  const auto where = objectPath("mutex", mutexName);
  ASSERT_EQ(where.error, win32::success);
  // The prober is an opener between its two steps: it holds the exclusive probe of the name
  // (possible once the first handle, whose shared hold blocks it, is closed).
  first.mutex.close();
  const int prober = ::open(where.path.c_str(), O_RDWR | O_CLOEXEC);
  // This descriptor has its own open file description, so its lock conflicts with the opener's
  // even though both are in one process.
  ASSERT_GE(prober, 0);
  // The exclusive lock stays in place after the call, and it is what the opener below runs into.
  ASSERT_TRUE(detail::tryLastHandle(prober));

  // The explicit launch policy forces a real thread; a deferred task would make wait_for report
  // `deferred` instead of `timeout`.
  auto opening = std::async(std::launch::async, [] { return NamedMutex::createOrOpen(mutexName); });
  EXPECT_EQ(opening.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
      << "an opener meeting a probe in progress waits";
  // Replaces the exclusive lock on the same descriptor with a shared one, beside which the opener
  // can take its own.
  EXPECT_TRUE(detail::holdLiveness(prober));  // the prober moves on to its shared hold
  auto second = opening.get();
  EXPECT_EQ(second.error, win32::success);
  // The prober's shared lock counts as an open handle although it is no NamedMutex.
  EXPECT_TRUE(second.alreadyExisted);
  EXPECT_EQ(second.mutex.wait(std::chrono::milliseconds(0)), wait::object0);
  EXPECT_EQ(second.mutex.release(), win32::success);
  ::close(prober);
}

// Recursion is counted per owner: two waits succeed, the first two releases undo them, and the
// third finds no owner. The other thread tries in between, while the count is two.
TEST(NamedMutex, OwnerRecursesOthersCannotReleaseAndSharedHandleStillExcludes) {
  testing::ScopedRuntimeFolder runtime;
  auto m = openMutex();
  EXPECT_EQ(m.release(), win32::notOwner) << "not owned yet";
  ASSERT_EQ(m.wait(std::chrono::milliseconds(0)), wait::object0);
  EXPECT_EQ(m.wait(std::chrono::milliseconds(0)), wait::object0) << "recursion by the owner";
  std::uint32_t fromOtherThread = 0;
  win32Error releaseFromOtherThread = win32::success;
  std::thread([&] {
    releaseFromOtherThread = m.release();
    fromOtherThread = m.wait(std::chrono::milliseconds(10));
  }).join();
  EXPECT_EQ(releaseFromOtherThread, win32::notOwner);
  EXPECT_EQ(fromOtherThread, wait::timeout) << "one handle used by two threads still excludes";
  EXPECT_EQ(m.release(), win32::success);
  EXPECT_EQ(m.release(), win32::success);
  EXPECT_EQ(m.release(), win32::notOwner) << "one release per wait";
}

TEST(NamedMutex, ClosingAnOwnedHandleAbandonsIt) {
  testing::ScopedRuntimeFolder runtime;
  auto owner = openMutex();
  auto waiter = openMutex();
  ASSERT_EQ(owner.wait(std::chrono::milliseconds(0)), wait::object0);
  owner.close();
  // Abandonment is reported once and still grants ownership. After the waiter releases, its next
  // wait is an ordinary `object0`.
  EXPECT_EQ(waiter.wait(std::chrono::milliseconds(0)), wait::abandoned);
  EXPECT_EQ(waiter.release(), win32::success);
  EXPECT_EQ(waiter.wait(std::chrono::milliseconds(0)), wait::object0);
  EXPECT_EQ(waiter.release(), win32::success);
  NamedMutex invalid;
  EXPECT_EQ(invalid.wait(std::chrono::milliseconds(0)), wait::failed);
  EXPECT_EQ(NamedMutex::createOrOpen("").error, win32::invalidName);
}

TEST(NamedMutex, AnotherProcessHoldsItAndAbandonsItWhenKilled) {
  // Parent and child meet on the name only if both resolve it in the same runtime folder, so the
  // folder is set before the child starts.
  testing::ScopedRuntimeFolder runtime;
  auto m = openMutex();
  testing::ChildProcess child("NamedMutex.DISABLED_ChildHoldsMutex", {});
  // Without the ready signal the timeout below could not be tied to the child, which might not own
  // the mutex yet.
  ASSERT_TRUE(child.waitReady(childBound)) << "child never took the mutex";
  EXPECT_EQ(m.wait(std::chrono::milliseconds(50)), wait::timeout);
  child.kill();
  // A process ended by a signal is reported as 128 plus the signal number, here 128 + 9 = 137.
  // Such a death runs no destructors, so the waiter must learn of it without the owner's help.
  EXPECT_EQ(child.wait(), 128 + SIGKILL);
  EXPECT_EQ(m.wait(std::chrono::seconds(10)), wait::abandoned) << "abandoned counts as owned";
  EXPECT_EQ(m.release(), win32::success);
}

TEST(NamedMutex, AnotherProcessReleasesItCleanly) {
  testing::ScopedRuntimeFolder runtime;
  auto m = openMutex();
  ASSERT_EQ(m.wait(std::chrono::milliseconds(0)), wait::object0);
  testing::ChildProcess child("NamedMutex.DISABLED_ChildTakesAndReleasesMutex", {});
  // The child signals only after it has taken and released the mutex, so silence here shows that
  // it is blocked.
  EXPECT_FALSE(child.waitReady(std::chrono::milliseconds(100))) << "child must wait while we own it";
  EXPECT_EQ(m.release(), win32::success);
  ASSERT_TRUE(child.waitReady(childBound));
  EXPECT_EQ(child.wait(), 0);
  // The result must be `object0`, not `abandoned`: the child released before it exited.
  EXPECT_EQ(m.wait(std::chrono::milliseconds(0)), wait::object0);
  EXPECT_EQ(m.release(), win32::success);
}

TEST(NamedMutex, DISABLED_ChildHoldsMutex) {
  // Guards against a run that includes disabled tests, where no parent would kill this one and it
  // would pause forever.
  if (!testing::isTestChild()) GTEST_SKIP() << "runs only as a child of another test";
  auto m = openMutex();
  ASSERT_EQ(m.wait(std::chrono::seconds(10)), wait::object0);
  testing::signalParentReady();
  ::pause();
}

TEST(NamedMutex, DISABLED_ChildTakesAndReleasesMutex) {
  if (!testing::isTestChild()) GTEST_SKIP() << "runs only as a child of another test";
  auto m = openMutex();
  // The parent holds the mutex on purpose when this child starts, so the limit leaves ample time
  // for the handover.
  ASSERT_EQ(m.wait(std::chrono::seconds(20)), wait::object0);
  ASSERT_EQ(m.release(), win32::success);
  testing::signalParentReady();
}

}  // namespace
}  // namespace murmurquill::platform::sync

namespace murmurquill::platform::sync {
namespace {

TEST(NamedMutex, UnusableRuntimeFolderFailsCreation) {
  ScopedEnvironmentVariable missing("XDG_RUNTIME_DIR", std::string("/nonexistent/mq-runtime"));
  // `objectPath` gives this error both when no runtime folder is found and when its parent
  // directory is missing.
  EXPECT_EQ(NamedMutex::createOrOpen(mutexName).error, win32::pathNotFound);
  EXPECT_FALSE(NamedMutex::createOrOpen(mutexName).mutex.valid());
}

}  // namespace
}  // namespace murmurquill::platform::sync
