/*
 * Exercises ObserverList and ObserverConnection through an observer that counts its calls and can
 * run a reaction set by the test. The single-threaded tests compare exact ids, logs and counts,
 * including when a callback changes the list that is calling it. Two threaded tests hold a
 * callback open until isConnected turns false, which shows that the disconnect or close has begun,
 * and then check that it did not return before the callback finished. The last test runs
 * notifications against a stream of short-lived registrations.
 */
#include "Services/Foundation/Threading/ObserverList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Services/Foundation/Threading/SerialExecutorTestSupport.h"
#include "platform/core/ClockWaits.h"

namespace murmurquill {
namespace {

class IStateObserver {
 public:
  virtual ~IStateObserver() = default;
  virtual void onChanged(const std::string& state) = 0;
  // The label is taken by value so that a test can see whether one observer's change to it reaches
  // the next observer or the caller.
  virtual void onCount(std::string label, int count) = 0;
};

// An observer whose reaction to each call is set per test.
class Observer final : public IStateObserver {
 public:
  explicit Observer(std::string name, std::vector<std::string>* log = nullptr) : name_(std::move(name)), log_(log) {}
  ~Observer() override {
    // Runs in the destructor body, while the members still exist, so the hook marks the moment the
    // last shared owner let go.
    if (onDestroy) onDestroy();
  }

  void onChanged(const std::string& state) override {
    // Counting and logging come before the reaction, so a reaction that throws or resets still
    // leaves its call on record, and a nested call is logged after the outer one.
    ++calls;
    if (log_) log_->push_back(name_ + ":" + state);
    if (reaction) reaction(state);
  }
  void onCount(std::string label, int count) override {
    label += " seen by " + name_;
    if (log_) log_->push_back(label + " " + std::to_string(count));
  }

  // Atomic because two notifying threads may call the same observer at once.
  std::atomic<int> calls{0};
  // Has no lock of its own, so a test sets it before the notification that will run it.
  std::function<void(const std::string&)> reaction;
  std::function<void()> onDestroy;

 private:
  std::string name_;
  // Not owned; a test declares its log before the observers so that it outlives them.
  std::vector<std::string>* log_;
};

// Spins until `condition` holds; false after the bound so that a hang fails the test.
bool spinUntil(const std::function<bool()>& condition) {
  const auto deadline = platform::realSteadyNow() + std::chrono::seconds(10);
  while (!condition()) {
    if (platform::realSteadyNow() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(ObserverList, NullObserverIsNotRegisteredAndUsesNoId) {
  ObserverList<IStateObserver> list;
  // A weak pointer that never had an owner is turned away before the list's state is reached, so
  // the id counter stays at 1 for the next observer.
  ObserverConnection none = list.add(std::weak_ptr<IStateObserver>());
  EXPECT_EQ(none.id(), 0u);
  none.reset();
  auto observer = std::make_shared<Observer>("a");
  ObserverConnection first = list.add(observer);
  EXPECT_EQ(first.id(), 1u);
}

TEST(ObserverList, ExpiredButNonNullObserverGetsAnIdAndIsPrunedLater) {
  ObserverList<IStateObserver> list;
  // The temporary is the only shared owner, so the observer is dead after this statement. The weak
  // pointer still refers to its control block, which is how the list tells it from an empty one.
  std::weak_ptr<IStateObserver> expired = std::make_shared<Observer>("gone");
  ObserverConnection connection = list.add(expired);
  EXPECT_EQ(connection.id(), 1u);
  EXPECT_FALSE(connection.isConnected());
  // Prunes the dead entry, so the reset that follows finds no entry with id 1 and returns without
  // waiting.
  list.notify(&IStateObserver::onChanged, std::string("x"));
  connection.reset();
  auto live = std::make_shared<Observer>("live");
  EXPECT_EQ(list.add(live).id(), 2u);
}

TEST(ObserverList, IdsCountUpAndAreNeverReused) {
  ObserverList<IStateObserver> list;
  auto a = std::make_shared<Observer>("a");
  auto b = std::make_shared<Observer>("b");
  ObserverConnection ca = list.add(a);
  ObserverConnection cb = list.add(b);
  EXPECT_EQ(ca.id(), 1u);
  EXPECT_EQ(cb.id(), 2u);
  ca.reset();
  EXPECT_FALSE(list.isConnected(1));
  // The reset erased entry 1, so this is not a duplicate; ids 1 and 2 are spent and the counter
  // gives 3.
  ObserverConnection again = list.add(a);
  EXPECT_EQ(again.id(), 3u);
}

TEST(ObserverList, SameObserverTwiceIsCalledOnceAndTheEmptySecondConnectionIsHarmless) {
  ObserverList<IStateObserver> list;
  auto a = std::make_shared<Observer>("a");
  ObserverConnection first = list.add(a);
  ObserverConnection second = list.add(a);
  EXPECT_EQ(second.id(), 0u);
  list.notify(&IStateObserver::onChanged, std::string("x"));
  EXPECT_EQ(a->calls, 1);
  // With id 0 the reset never reaches disconnect, so the first registration stays in place.
  second.reset();
  list.notify(&IStateObserver::onChanged, std::string("y"));
  EXPECT_EQ(a->calls, 2);
  EXPECT_TRUE(first.isConnected());
}

TEST(ObserverList, ObserversAreCalledInRegistrationOrderWithAFreshCopyOfByValueArguments) {
  std::vector<std::string> log;
  ObserverList<IStateObserver> list;
  auto a = std::make_shared<Observer>("a", &log);
  auto b = std::make_shared<Observer>("b", &log);
  ObserverConnection ca = list.add(a);
  ObserverConnection cb = list.add(b);
  const std::string label = "count";
  // Each call copies the label afresh. If the observers shared one copy, the second entry would
  // read "count seen by a seen by b 3".
  list.notify(&IStateObserver::onCount, label, 3);
  EXPECT_EQ(log, (std::vector<std::string>{"count seen by a 3", "count seen by b 3"}));
  EXPECT_EQ(label, "count");
}

TEST(ObserverList, ThrowingObserverIsDeactivatedAndTheOthersAreStillCalled) {
  ObserverList<IStateObserver> list;
  auto thrower = std::make_shared<Observer>("thrower");
  thrower->reaction = [](const std::string&) { throw std::runtime_error("observer failed"); };
  auto other = std::make_shared<Observer>("other");
  ObserverConnection ct = list.add(thrower);
  ObserverConnection co = list.add(other);
  EXPECT_NO_THROW(list.notify(&IStateObserver::onChanged, std::string("x")));
  // The first round left the thrower inactive, so only the other observer is called here, which
  // gives the counts 1 and 2.
  EXPECT_NO_THROW(list.notify(&IStateObserver::onChanged, std::string("y")));
  EXPECT_EQ(thrower->calls, 1);
  EXPECT_EQ(other->calls, 2);
  EXPECT_FALSE(ct.isConnected());
  // It may register again and then gets a new id.
  ObserverConnection again = list.add(thrower);
  EXPECT_EQ(again.id(), 3u);
}

TEST(ObserverList, ObserverDestroyedBetweenNotificationsIsSkippedAndRemoved) {
  ObserverList<IStateObserver> list;
  auto gone = std::make_shared<Observer>("gone");
  auto stays = std::make_shared<Observer>("stays");
  ObserverConnection cg = list.add(gone);
  ObserverConnection cs = list.add(stays);
  // Releases the observer, not its connection; the entry stays in the list until the next notify
  // prunes it.
  gone.reset();
  list.notify(&IStateObserver::onChanged, std::string("x"));
  EXPECT_EQ(stays->calls, 1);
  EXPECT_FALSE(cg.isConnected());
  cg.reset();
  EXPECT_TRUE(cs.isConnected());
}

TEST(ObserverList, ObserverReleasedByItsOwnersDuringNotifyIsDestroyedAtItsEndOnTheNotifyingThread) {
  std::vector<std::string> log;
  ObserverList<IStateObserver> list;
  auto first = std::make_shared<Observer>("first", &log);
  auto second = std::make_shared<Observer>("second", &log);
  first->onDestroy = [&] { log.push_back("first destroyed"); };
  // Captured by reference, because a captured shared pointer would make the observer own itself.
  // The reset drops the test's reference, and the snapshot's reference then keeps the observer
  // alive until notify ends, after the second observer was called.
  first->reaction = [&](const std::string&) { first.reset(); };
  ObserverConnection c1 = list.add(first);
  ObserverConnection c2 = list.add(second);
  list.notify(&IStateObserver::onChanged, std::string("x"));
  EXPECT_EQ(log, (std::vector<std::string>{"first:x", "second:x", "first destroyed"}));
}

TEST(ObserverList, ObserverThatResetsItsOwnConnectionInsideItsCallbackIsNotCalledAgain) {
  ObserverList<IStateObserver> list;
  auto a = std::make_shared<Observer>("a");
  ObserverConnection connection = list.add(a);
  // The reset runs on the notifying thread, so disconnect finds that thread among the entry's
  // callers and does not wait for the call it is inside.
  a->reaction = [&](const std::string&) { connection.reset(); };
  list.notify(&IStateObserver::onChanged, std::string("x"));
  list.notify(&IStateObserver::onChanged, std::string("y"));
  EXPECT_EQ(a->calls, 1);
}

TEST(ObserverList, ObserverAddedInsideACallbackIsCalledFromTheNextNotificationOn) {
  std::vector<std::string> log;
  ObserverList<IStateObserver> list;
  auto a = std::make_shared<Observer>("a", &log);
  auto late = std::make_shared<Observer>("late", &log);
  ObserverConnection ca = list.add(a);
  ObserverConnection cl;
  a->reaction = [&](const std::string&) {
    // Id 0 means nothing is registered yet, so only the first call adds. That round's snapshot was
    // already taken, which is why "late:1" is missing from the log.
    if (!cl.id()) cl = list.add(late);
  };
  list.notify(&IStateObserver::onChanged, std::string("1"));
  list.notify(&IStateObserver::onChanged, std::string("2"));
  EXPECT_EQ(log, (std::vector<std::string>{"a:1", "a:2", "late:2"}));
}

TEST(ObserverList, NestedNotificationOnOneThreadCompletes) {
  std::vector<std::string> log;
  ObserverList<IStateObserver> list;
  auto a = std::make_shared<Observer>("a", &log);
  ObserverConnection ca = list.add(a);
  a->reaction = [&](const std::string& state) {
    if (state == "outer") {
      // The observer is still active, so it is called again at once: its count for this thread
      // goes from 1 to 2 and is back at 1 when the inner notify returns.
      list.notify(&IStateObserver::onChanged, std::string("inner"));
      // Disconnecting while two calls of this observer run on this very thread must not wait.
      ca.reset();
    }
  };
  list.notify(&IStateObserver::onChanged, std::string("outer"));
  EXPECT_EQ(log, (std::vector<std::string>{"a:outer", "a:inner"}));
}

TEST(ObserverList, DisconnectFromAnotherThreadWaitsForTheCallbackInFlight) {
  ObserverList<IStateObserver> list;
  auto a = std::make_shared<Observer>("a");
  ObserverConnection connection = list.add(a);
  // Copied up front because the reset sets the handle's id to 0 on the other thread while the
  // callback still needs the number.
  const auto id = connection.id();
  TestLatch inCallback;
  std::atomic<bool> callbackReturned{false};
  std::atomic<bool> resetReturnedEarly{false};
  a->reaction = [&](const std::string&) {
    inCallback.signal();
    // The disconnect has begun once the registration reads as inactive; it must now wait for
    // this call to return.
    EXPECT_TRUE(spinUntil([&] { return !list.isConnected(id); }));
    // Set as the last step of the callback, so a reset that returns before this point reads false
    // and is reported as early.
    callbackReturned = true;
  };
  std::thread disconnector([&] {
    ASSERT_TRUE(inCallback.wait());
    // Disconnect marks the entry inactive and then waits for its pending calls to reach 0. The
    // wait releases the mutex, which lets isConnected in the callback see the change.
    connection.reset();
    resetReturnedEarly = !callbackReturned;
  });
  list.notify(&IStateObserver::onChanged, std::string("x"));
  disconnector.join();
  EXPECT_TRUE(callbackReturned);
  EXPECT_FALSE(resetReturnedEarly);
  list.notify(&IStateObserver::onChanged, std::string("y"));
  EXPECT_EQ(a->calls, 1);
}

TEST(ObserverList, ConnectionOutlivesTheList) {
  auto a = std::make_shared<Observer>("a");
  ObserverConnection connection;
  {
    ObserverList<IStateObserver> list;
    // The handle holds only a weak reference, so it does not keep the list's state alive beyond
    // the inner scope.
    connection = list.add(a);
    EXPECT_TRUE(connection.isConnected());
  }
  EXPECT_FALSE(connection.isConnected());
  connection.reset();
  connection.reset();
}

TEST(ObserverList, DestroyingTheListWhileAnotherThreadIsInACallbackWaitsForIt) {
  auto list = std::make_unique<ObserverList<IStateObserver>>();
  // The other thread goes through this pointer because list.reset() modifies the unique_ptr while
  // the callback is running. The list itself remains until its destructor has finished waiting.
  ObserverList<IStateObserver>* const raw = list.get();
  auto a = std::make_shared<Observer>("a");
  ObserverConnection connection = raw->add(a);
  const auto id = connection.id();
  TestLatch inCallback;
  std::atomic<bool> callbackReturned{false};
  std::atomic<bool> destroyedEarly{false};
  a->reaction = [&](const std::string&) {
    inCallback.signal();
    EXPECT_TRUE(spinUntil([&] { return !raw->isConnected(id); }));
    callbackReturned = true;
  };
  std::thread notifier([&] { raw->notify(&IStateObserver::onChanged, std::string("x")); });
  ASSERT_TRUE(inCallback.wait());
  // The destructor's close deactivates the entry, which lets the callback stop spinning, and then
  // blocks until that call has been counted off.
  list.reset();
  destroyedEarly = !callbackReturned;
  notifier.join();
  EXPECT_FALSE(destroyedEarly);
  EXPECT_FALSE(connection.isConnected());
}

TEST(ObserverList, DestroyingTheListFromInsideItsOwnCallbackNeitherBlocksNorUsesFreedState) {
  std::vector<std::string> log;
  auto list = std::make_unique<ObserverList<IStateObserver>>();
  auto a = std::make_shared<Observer>("a", &log);
  auto b = std::make_shared<Observer>("b", &log);
  ObserverConnection ca = list->add(a);
  ObserverConnection cb = list->add(b);
  // Destroys the list with its own notify still on the stack. Close sees this thread among the
  // callers and does not wait, and notify's strong reference keeps the state for the rest of the
  // loop.
  a->reaction = [&](const std::string&) { list.reset(); };
  list->notify(&IStateObserver::onChanged, std::string("x"));
  EXPECT_EQ(list, nullptr);
  // The list was closed by its destructor: b's counted call is skipped.
  EXPECT_EQ(log, (std::vector<std::string>{"a:x"}));
}

TEST(ObserverList, CloseDeactivatesEverythingButLaterAddsWork) {
  ObserverList<IStateObserver> list;
  auto a = std::make_shared<Observer>("a");
  auto b = std::make_shared<Observer>("b");
  ObserverConnection ca = list.add(a);
  ObserverConnection cb = list.add(b);
  list.close();
  EXPECT_FALSE(list.isConnected(ca.id()));
  EXPECT_FALSE(list.isConnected(cb.id()));
  list.notify(&IStateObserver::onChanged, std::string("x"));
  EXPECT_EQ(a->calls, 0);
  // Close pruned the old entries but did not turn the counter back, so after ids 1 and 2 this
  // registration gets 3.
  ObserverConnection again = list.add(a);
  EXPECT_EQ(again.id(), 3u);
  list.notify(&IStateObserver::onChanged, std::string("y"));
  EXPECT_EQ(a->calls, 1);
}

TEST(ObserverList, CloseFromInsideACallbackDoesNotWaitForThatCallback) {
  ObserverList<IStateObserver> list;
  auto a = std::make_shared<Observer>("a");
  auto b = std::make_shared<Observer>("b");
  ObserverConnection ca = list.add(a);
  ObserverConnection cb = list.add(b);
  // Observer b is already counted in the snapshot but has not begun. Close must not wait for it
  // either, since only this same thread can go on to skip it.
  a->reaction = [&](const std::string&) { list.close(); };
  list.notify(&IStateObserver::onChanged, std::string("x"));
  EXPECT_EQ(a->calls, 1);
  EXPECT_EQ(b->calls, 0) << "a call counted before close is skipped";
}

TEST(ObserverList, ConnectionMoveAssignmentUnregistersTheOldRegistration) {
  ObserverList<IStateObserver> list;
  auto a = std::make_shared<Observer>("a");
  auto b = std::make_shared<Observer>("b");
  ObserverConnection held = list.add(a);
  ObserverConnection other = list.add(b);
  // Disconnects registration 1 first, then takes over registration 2 and leaves the source empty.
  held = std::move(other);
  EXPECT_EQ(other.id(), 0u);
  list.notify(&IStateObserver::onChanged, std::string("x"));
  EXPECT_EQ(a->calls, 0);
  EXPECT_EQ(b->calls, 1);
  ObserverConnection& alias = held;
  // A self-move through a reference must leave the state and id alone; otherwise b would be
  // unregistered here.
  held = std::move(alias);
  EXPECT_TRUE(held.isConnected());
}

TEST(ObserverList, ConcurrentNotifyAddAndDisconnectStayConsistent) {
  ObserverList<IStateObserver> list;
  std::atomic<bool> stop{false};
  auto steady = std::make_shared<Observer>("steady");
  ObserverConnection steadyConnection = list.add(steady);
  std::vector<std::thread> threads;
  // With two notifiers, up to two snapshots may have counted the same transient observer when it
  // is reset.
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      while (!stop) list.notify(&IStateObserver::onChanged, std::string("x"));
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 300; ++i) {
      auto transient = std::make_shared<Observer>("transient");
      ObserverConnection c = list.add(transient);
      c.reset();
      // No call of it runs on another thread once reset returned, and none starts later, also
      // from notifications that counted it before the reset.
      const int after = transient->calls;
      const int steadyBefore = steady->calls;
      // Each notifier can have one notification in flight that still adds one call, so at least
      // two of these four calls come from notifications begun after the reset.
      EXPECT_TRUE(spinUntil([&] { return steady->calls >= steadyBefore + 4; }));
      EXPECT_EQ(transient->calls, after);
    }
    // The notifiers loop until this is set. The check in the loop is an EXPECT, which lets the
    // thread carry on to this line after a failure; returning early would leave the joins waiting
    // forever.
    stop = true;
  });
  for (auto& t : threads) t.join();
  EXPECT_TRUE(steadyConnection.isConnected());
  EXPECT_GT(steady->calls, 0);
}

}  // namespace
}  // namespace murmurquill
