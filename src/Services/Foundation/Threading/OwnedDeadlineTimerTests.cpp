#include "Services/Foundation/Threading/OwnedDeadlineTimer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Services/Foundation/Threading/SerialExecutorTestSupport.h"
#include "platform/core/Clock.h"

namespace murmurquill {
namespace {

using namespace std::chrono_literals;

// The timer declared before what its callback touches, the order that freed the touched member
// under a running callback when the timer's callback held the owner by a plain pointer.
struct Owner {
  Owner(TestJournal& journal, TestLatch& started, TestLatch& release, TestLatch& destroyed)
      : journal(journal), started(started), release(release), destroyed(destroyed) {}
  ~Owner() {
    destroyedOn = std::this_thread::get_id();
    journal.add("owner destroyed");
    destroyed.signal();
  }

  void onDue() {
    started.signal();
    EXPECT_TRUE(release.wait(20s)) << "the test never let the callback go";
    touched.push_back("touched after the last owner let go");
    journal.add(touched.back());
    ranOn = std::this_thread::get_id();
  }
  static void onDueByFunction(Owner& owner) { owner.onDue(); }

  OwnedDeadlineTimer<Owner> timer;
  TestJournal& journal;
  TestLatch& started;
  TestLatch& release;
  TestLatch& destroyed;
  std::vector<std::string> touched;
  std::thread::id ranOn;
  std::thread::id destroyedOn;
};

// The last owner lets go while the callback runs: the callback still finds every member alive,
// and the owner is destroyed on the pool thread once the callback has ended.
TEST(OwnedDeadlineTimer, AnOwnerReleasedWhileItsCallbackRunsLivesUntilTheCallbackEnds) {
  struct Case {
    const char* name;
    bool byFunction;
  };
  for (const Case& c : {Case{"a member function", false}, Case{"a function of the owner", true}}) {
    SCOPED_TRACE(c.name);
    TestJournal journal;
    TestLatch started, release, destroyed;
    auto owner = std::make_shared<Owner>(journal, started, release, destroyed);
    const std::weak_ptr<Owner> weak = owner;
    if (c.byFunction) {
      owner->timer.arm(platform::steadyNow(), weak, &Owner::onDueByFunction);
    } else {
      owner->timer.arm(platform::steadyNow(), weak, &Owner::onDue);
    }
    ASSERT_TRUE(started.wait()) << "the callback never ran";
    owner.reset();
    EXPECT_FALSE(weak.expired()) << "the owner went while its callback ran";
    release.signal();
    ASSERT_TRUE(destroyed.wait()) << "the owner was never destroyed";
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(journal.entries(), (std::vector<std::string>{"touched after the last owner let go", "owner destroyed"}));
  }
}

}  // namespace
}  // namespace murmurquill
