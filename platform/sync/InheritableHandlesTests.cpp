#include "platform/sync/InheritableHandles.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/process/ChildProcess.h"
#include "platform/process/InheritableProcessHandle.h"

namespace murmurquill::platform::sync {
namespace {

using namespace std::chrono_literals;

TEST(SharedWordRecord, TwoViewsShareTheWords) {
  auto record = SharedWordRecord::create(4);
  ASSERT_TRUE(record);
  auto other = SharedWordRecord::adopt(::dup(record->descriptor()), 4);
  ASSERT_TRUE(other);
  EXPECT_EQ(record->exchange(1, 7), 0u);
  EXPECT_EQ(other->read(1), 7u);
  EXPECT_EQ(other->exchange(1, 9), 7u);
  EXPECT_EQ(record->read(1), 9u);
  // Out of range: nothing read or written.
  EXPECT_EQ(record->exchange(4, 1), 0u);
  EXPECT_EQ(record->read(4), 0u);
  // A record of another size, or something else, is not taken over.
  EXPECT_FALSE(SharedWordRecord::adopt(::dup(record->descriptor()), 5));
  auto event = InheritableEvent::create();
  ASSERT_TRUE(event);
  EXPECT_FALSE(SharedWordRecord::adopt(::dup(event->descriptor()), 4));
  EXPECT_FALSE(InheritableEvent::adopt(::dup(record->descriptor())));
  EXPECT_FALSE(SharedWordRecord::create(0));
}

TEST(InheritableEvent, StaysSetForEveryHolder) {
  auto event = InheritableEvent::create();
  ASSERT_TRUE(event);
  auto copy = InheritableEvent::adopt(::dup(event->descriptor()));
  ASSERT_TRUE(copy);
  EXPECT_FALSE(copy->isSet());
  EXPECT_FALSE(event->wait(0ms));
  event->set();
  EXPECT_TRUE(copy->wait(0ms));
  EXPECT_TRUE(copy->isSet());
  EXPECT_TRUE(event->isSet());
}

TEST(InheritedDescriptors, OnlyTheNamedOnesReachTheChild) {
  auto record = SharedWordRecord::create(4);
  auto event = InheritableEvent::create();
  auto own = process::InheritableProcessHandle::openOwn();
  ASSERT_TRUE(record && event && own);
  EXPECT_FALSE(own->hasEnded());
  const auto childSees = [](int fd, std::vector<int> inherited) {
    process::ChildProcessOptions options;
    options.program = "/bin/sh";
    options.arguments = {"-c", "[ -e /proc/self/fd/" + std::to_string(fd) + " ]"};
    options.inheritedDescriptors = std::move(inherited);
    auto child = process::ChildProcess::start(options);
    return child && child->waitFor(10s) == 0;
  };
  EXPECT_FALSE(childSees(record->descriptor(), {}));
  EXPECT_TRUE(childSees(record->descriptor(), {record->descriptor(), event->descriptor(), own->descriptor()}));
  EXPECT_FALSE(childSees(event->descriptor(), {record->descriptor()}));
  EXPECT_TRUE(childSees(own->descriptor(), {own->descriptor()}));
}

}  // namespace
}  // namespace murmurquill::platform::sync
