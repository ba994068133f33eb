/*
 * Checks that thread starts can be made to fail on demand and that a notice runs at the very end
 * of a thread. The refusal tests put a rule in force for a scope, start threads through
 * `startThread`, and record which starts threw `std::system_error`. Successful starts are joined
 * at once, so the pattern of refusals depends only on the order of the calls. The end-notice test
 * uses a bare `std::thread` and a shared list of strings that shows the order of destruction.
 */
#include "platform/core/ThreadStart.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace murmurquill::platform {
namespace {

TEST(ThreadStartRefusalsText, ParsesTheEnvironmentForm) {
  struct Case {
    std::string_view text;
    bool valid;
    std::uint32_t everyNth;
    std::optional<ThreadRole> role;
    // Defaulted, so that only the rows that tie `every` to one role have to name it; the other
    // rows then check that no such role was set.
    std::optional<ThreadRole> of = std::nullopt;
  };
  const Case cases[] = {
      {"every=2,of=pool", true, 2, std::nullopt, ThreadRole::pool},
      {"of=pool", false, 0, std::nullopt},
      {"every=2,of=nobody", false, 0, std::nullopt},
      {"every=3", true, 3, std::nullopt},
      {"role=pool", true, 0, ThreadRole::pool},
      {"every=1,role=timer", true, 1, ThreadRole::timer},
      {"role=inputEvents,every=7", true, 7, ThreadRole::inputEvents},
      {"", false, 0, std::nullopt},
      {"every=0", false, 0, std::nullopt},
      {"every=-2", false, 0, std::nullopt},
      {"every=3x", false, 0, std::nullopt},
      {"role=nobody", false, 0, std::nullopt},
      {"every", false, 0, std::nullopt},
      {"often=3", false, 0, std::nullopt},
      {"every=3,", false, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    const auto parsed = parseThreadStartRefusals(c.text);
    ASSERT_EQ(parsed.has_value(), c.valid);
    // The assertion above has already matched validity, so a refused text ends here and the empty
    // optional is not dereferenced.
    if (!parsed) continue;
    EXPECT_EQ(parsed->everyNth, c.everyNth);
    EXPECT_EQ(parsed->role, c.role);
    EXPECT_EQ(parsed->everyNthOf, c.of);
  }
}

TEST(ThreadStartRefusals, EveryNthStartOfOneRoleCountsThatRoleOnly) {
  ScopedThreadStartRefusals refuse({.everyNth = 2, .everyNthOf = ThreadRole::pool});
  std::vector<bool> refused;
  for (ThreadRole role : {ThreadRole::pool, ThreadRole::worker, ThreadRole::pool, ThreadRole::worker,
                          ThreadRole::worker, ThreadRole::pool, ThreadRole::pool}) {
    try {
      // Joining before the next start keeps the starts in sequence. When `startThread` throws
      // there is nothing to join.
      startThread(role, [] {}).join();
      refused.push_back(false);
    } catch (const std::system_error&) {
      refused.push_back(true);
    }
  }
  // The pool starts are the 1st, 3rd, 6th and 7th in the list. Every second one of those is
  // refused, so the 3rd and 7th entries are true; the worker starts in between neither count nor
  // fail.
  EXPECT_EQ(refused, (std::vector<bool>{false, false, true, false, false, false, true}));
}

TEST(ThreadStartRefusals, EveryNthStartIsRefusedAndRunsNothing) {
  ScopedThreadStartRefusals refuse({.everyNth = 3});
  std::atomic<int> ran{0};
  std::vector<bool> refused;
  for (int i = 0; i < 6; ++i) {
    try {
      // The callback captures `ran` by reference, which is sound because the join ends the thread
      // within the same statement.
      startThread(ThreadRole::worker, [&] { ++ran; }).join();
      refused.push_back(false);
    } catch (const std::system_error& e) {
      // This is the code `std::thread` itself reports when the system has no resources for another
      // thread, so callers meet the same error as in a real shortage.
      EXPECT_EQ(e.code(), std::errc::resource_unavailable_try_again);
      refused.push_back(true);
    }
  }
  EXPECT_EQ(refused, (std::vector<bool>{false, false, true, false, false, true}));
  // Starts 3 and 6 of the six are refused, so four callbacks ran and a refused start ran none.
  EXPECT_EQ(ran.load(), 4);
  // Exact values, so starts made by tests that ran earlier in the same process must not be
  // included in these counts.
  EXPECT_EQ(threadStartCounts().started, 4u);
  EXPECT_EQ(threadStartCounts().refused, 2u);
}

TEST(ThreadStartRefusals, ARoleIsRefusedAloneAndTheScopeEnds) {
  {
    ScopedThreadStartRefusals refuse({.role = ThreadRole::pool});
    EXPECT_THROW(startThread(ThreadRole::pool, [] {}), std::system_error);
    EXPECT_NO_THROW(startThread(ThreadRole::timer, [] {}).join());
    {
      // The inner rule replaces the outer one instead of adding to it: pool starts pass while it
      // is in force.
      ScopedThreadStartRefusals inner({.role = ThreadRole::timer});
      EXPECT_NO_THROW(startThread(ThreadRole::pool, [] {}).join());
      EXPECT_THROW(startThread(ThreadRole::timer, [] {}), std::system_error);
    }
    // The end of the inner scope brings the outer rule back, not a state without rules.
    EXPECT_THROW(startThread(ThreadRole::pool, [] {}), std::system_error);
  }
  EXPECT_NO_THROW(startThread(ThreadRole::pool, [] {}).join());
}

// What the threads below did as they ended, in order.
std::mutex endingMutex;
// Written under `endingMutex` by ending threads. The test touches it without the lock only before
// its thread starts and after the join.
std::vector<std::string> ending;
void noteEnding(std::string what) {
  std::lock_guard lock(endingMutex);
  ending.push_back(std::move(what));
}

// The end notice comes after the thread's thread_local objects are destroyed, those made before
// it was asked for and those made after; a later call replaces it.
TEST(ThreadEndNotice, ComesAfterEveryThreadLocalObjectIsDestroyed) {
  // Writes its name to the list when destroyed. As a function-local `thread_local` it is built
  // when control reaches its declaration, so the order of lines in the thread decides what exists
  // before the notice is asked for.
  struct Held {
    explicit Held(std::string name) : name(std::move(name)) {}
    ~Held() { noteEnding("destroyed " + name); }
    std::string name;
  };
  ending.clear();
  std::thread([] {
    thread_local Held before("before");
    (void)before;
    EXPECT_TRUE(callAtThreadEnd([] { noteEnding("replaced notice"); }));
    EXPECT_TRUE(callAtThreadEnd([] { noteEnding("end notice"); }));
    thread_local Held after("after");
    (void)after;
  }).join();
  // Thread-local objects are destroyed in reverse order of construction, hence "after" first. The
  // first notice is missing because the second call replaced it.
  EXPECT_EQ(ending, (std::vector<std::string>{"destroyed after", "destroyed before", "end notice"}));
}

TEST(ThreadStartRefusals, RoleNamesRoundTrip) {
  for (auto role : {ThreadRole::pool, ThreadRole::timer, ThreadRole::logWriter, ThreadRole::inputEvents,
                    ThreadRole::capture, ThreadRole::transfer, ThreadRole::window, ThreadRole::worker,
                    ThreadRole::http}) {
    // Two listed roles with the same name would fail here, since a name can lead back to only one
    // of them.
    EXPECT_EQ(threadRoleNamed(threadRoleName(role)), role);
  }
}

}  // namespace
}  // namespace murmurquill::platform
