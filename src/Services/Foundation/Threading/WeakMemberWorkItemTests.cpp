/*
 * Checks the weak-member work item through the order of lines in one shared string log. Target and
 * Completion write to that log as they are called and destroyed, so a single comparison shows both
 * which calls ran and when each object died. Some tests post through the manual executor, which
 * runs nothing until asked; the others build the item and call `run` themselves.
 */
#include "Services/Foundation/Threading/WeakMemberWorkItem.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Services/Foundation/Threading/SerialExecutorTestSupport.h"

namespace murmurquill {
namespace {

// An owned completion callback that records whether it was called or destroyed uncalled.
struct Completion {
  explicit Completion(std::vector<std::string>& log) : log(log) {}
  ~Completion() { log.push_back(called ? "completion destroyed after call" : "completion destroyed uncalled"); }
  void call() { called = true; }
  std::vector<std::string>& log;
  bool called = false;
};

class Target {
 public:
  // `owner` points at the test's own shared_ptr, so that a call can drop the last outside
  // reference to the object it runs on.
  Target(std::vector<std::string>& log, std::shared_ptr<Target>* owner = nullptr) : log_(log), owner_(owner) {}
  ~Target() { log_.push_back("target destroyed"); }

  void apply(std::string text, int number, std::unique_ptr<Completion> done) {
    log_.push_back("apply " + text + " " + std::to_string(number));
    done->call();
  }
  void releaseOwnerDuringCall() {
    // The owner lets go in the middle of the call; the item's strong reference must keep this
    // object alive until the call returns.
    owner_->reset();
    log_.push_back("call ends");
  }
  void signOut() { log_.push_back("signed out"); }

 private:
  std::vector<std::string>& log_;
  std::shared_ptr<Target>* owner_;
};

TEST(WeakMemberWorkItem, CallsMemberWithArgumentsMovedIn) {
  // Declared before the target, because destructors still write to the log when the test's locals
  // go away.
  std::vector<std::string> log;
  auto target = std::make_shared<Target>(log);
  ManualSerialExecutor executor;
  postWeakMember(executor, target, &Target::apply, "hello", 7, std::make_unique<Completion>(log));
  EXPECT_TRUE(log.empty()) << "post must not run the item";
  EXPECT_EQ(executor.runUntilIdle(), 1u);
  EXPECT_EQ(log, (std::vector<std::string>{"apply hello 7", "completion destroyed after call"}));
}

TEST(WeakMemberWorkItem, TargetGoneSkipsMemberAndDestroysBoundCallbackUncalled) {
  std::vector<std::string> log;
  auto target = std::make_shared<Target>(log);
  auto work =
      makeWeakMemberWorkItem<Target>(target, &Target::apply, std::string("late"), 1, std::make_unique<Completion>(log));
  // The item holds only a weak reference, so this destroys the target at once.
  target.reset();
  work->run();
  EXPECT_EQ(log, (std::vector<std::string>{"target destroyed"}));
  // The skipped run left the arguments in the item; they die only with it.
  work.reset();
  EXPECT_EQ(log, (std::vector<std::string>{"target destroyed", "completion destroyed uncalled"}));
}

TEST(WeakMemberWorkItem, TargetReleasedDuringItsCallLivesUntilTheCallReturns) {
  std::vector<std::string> log;
  std::shared_ptr<Target> owner;
  // The object gets the address of the very pointer that owns it, which is why `owner` is declared
  // first.
  owner = std::make_shared<Target>(log, &owner);
  auto work = makeWeakMemberWorkItem<Target>(owner, &Target::releaseOwnerDuringCall);
  work->run();
  EXPECT_EQ(owner, nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"call ends", "target destroyed"}));
}

TEST(WeakMemberWorkItem, MemberWithoutArguments) {
  std::vector<std::string> log;
  auto target = std::make_shared<Target>(log);
  std::weak_ptr<Target> weak = target;
  ManualSerialExecutor executor;
  postWeakMember(executor, weak, &Target::signOut);
  executor.runUntilIdle();
  EXPECT_EQ(log, (std::vector<std::string>{"signed out"}));
}

}  // namespace
}  // namespace murmurquill
