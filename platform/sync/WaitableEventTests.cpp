/*
 * Checks the wait and creation rules of events in a single thread; the zero time-outs make each
 * wait a plain poll that cannot hang.
 */
#include "platform/sync/WaitableEvent.h"

#include <gtest/gtest.h>

namespace murmurquill::platform::sync {
namespace {

using namespace std::chrono_literals;

TEST(WaitableEvent, ManualStaysAutoIsConsumedLowestIndexWins) {
  WaitableEvent manual(true, false), automatic(false, false);
  EXPECT_EQ(waitForAnyEvent({&manual, &automatic}, 0ms), wait::timeout);
  automatic.set();
  manual.set();
  EXPECT_EQ(waitForAnyEvent({&manual, &automatic}, 0ms), wait::object0);
  // The previous wait stopped at index 0, so the automatic event kept its signal. The null entry
  // still counts as index 0, which gives object0 + 1.
  EXPECT_EQ(waitForAnyEvent({nullptr, &automatic}, 0ms), wait::object0 + 1);
  EXPECT_EQ(waitForAnyEvent({nullptr, &automatic}, 0ms), wait::timeout) << "an auto-reset event wakes one wait";
  EXPECT_TRUE(manual.isSignalled());
  manual.reset();
  EXPECT_FALSE(manual.isSignalled());
}

TEST(WaitableEvent, ScriptedCreationFailureReportsItsError) {
  win32Error error = 0;
  {
    ScopedEventCreationFault fault(1, win32::notEnoughMemory);
    EXPECT_EQ(createWaitableEvent(true, false, error), nullptr);
    EXPECT_EQ(error, win32::notEnoughMemory);
    // The count of 1 was used up by the first creation, so this one succeeds though the fault is
    // still in scope.
    EXPECT_NE(createWaitableEvent(true, false, error), nullptr);
  }
}

}  // namespace
}  // namespace murmurquill::platform::sync
