/*
 * Checks that separate handles of one event share its state, and that the name lasts exactly as
 * long as some handle is open. It also checks that events stay apart from sections and from
 * similarly named events.
 */
#include "platform/sync/NamedSignalEvent.h"

#include <gtest/gtest.h>

#include "platform/sync/SharedSection.h"
#include "platform/sync/SyncTestSupport.h"

namespace murmurquill::platform::sync {
namespace {

constexpr const char* name = "Local\\MurmurQuill.MaintenanceUi.{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}";

TEST(NamedSignalEvent, OpenedHandlesSeeSetAndResetAndTheNameEndsWithItsLastHandle) {
  testing::ScopedRuntimeFolder runtime;
  // `open` must not create the event, or the `alreadyExisted` check below would fail.
  EXPECT_EQ(NamedSignalEvent::open(name).error, win32::fileNotFound);

  auto created = NamedSignalEvent::create(name);
  ASSERT_EQ(created.error, win32::success);
  EXPECT_FALSE(created.alreadyExisted);
  EXPECT_FALSE(created.event.isSignalled());

  auto opened = NamedSignalEvent::open(name);
  ASSERT_TRUE(opened.event.valid());
  EXPECT_TRUE(opened.event.set());
  EXPECT_TRUE(created.event.isSignalled());
  EXPECT_TRUE(opened.event.isSignalled());  // manual reset: looking does not consume it
  EXPECT_TRUE(created.event.reset());
  EXPECT_FALSE(opened.event.isSignalled());

  auto again = NamedSignalEvent::create(name);
  EXPECT_TRUE(again.alreadyExisted);
  // All three handles have to close before the name is free; one left open would let the final
  // `open` succeed.
  again.event.close();
  opened.event.close();
  created.event.close();
  EXPECT_EQ(NamedSignalEvent::open(name).error, win32::fileNotFound);
}

TEST(NamedSignalEvent, NamesDifferFromSectionsAndFromEachOther) {
  testing::ScopedRuntimeFolder runtime;
  auto section = SharedSection::createAnonymous(name, 4);
  ASSERT_TRUE(section.section.valid());
  // The live section has exactly this text as its name, so only the event prefix makes the lookup
  // miss.
  EXPECT_EQ(NamedSignalEvent::open(name).error, win32::fileNotFound);
  auto base = NamedSignalEvent::create(name);
  auto go = NamedSignalEvent::create(std::string(name) + ".go");
  ASSERT_TRUE(base.event.valid() && go.event.valid());
  EXPECT_FALSE(go.alreadyExisted);
  go.event.set();
  EXPECT_FALSE(base.event.isSignalled());
  EXPECT_EQ(NamedSignalEvent::create("").error, win32::invalidParameter);
  // Default-constructed handles have no mapping, so these calls must return false without touching
  // memory.
  EXPECT_FALSE(NamedSignalEvent().set());
  EXPECT_FALSE(NamedSignalEvent().isSignalled());
}

}  // namespace
}  // namespace murmurquill::platform::sync
