#include "App/NativeHost/DesktopWidget/WidgetComposition.h"

#include <gtest/gtest.h>

#include "platform/winui/HresultError.h"

namespace murmurquill {
namespace {

namespace sc = platform::winui::systemComposition;

// The tree uses the thread's system queue when there is one and makes its own only when there is
// none, letting it go with the tree; a window is composed by one tree at a time.
TEST(WidgetCompositionTest, MakesTheSystemQueueOnlyWhenTheThreadHasNoneAndComposesAWindowOnce) {
  ASSERT_FALSE(sc::hasDispatcherQueueForCurrentThread()) << "nothing else in these tests keeps one";
  {
    auto queue =
        sc::createDispatcherQueueController({sizeof(sc::DispatcherQueueOptions), sc::DispatcherQueueThreadType::current,
                                             sc::DispatcherQueueThreadApartmentType::none});
    WidgetComposition borrowed(5001, 1);
    EXPECT_FALSE(borrowed.ownsDispatcherQueue());
  }
  {
    WidgetComposition own(5002, 1.5f);
    EXPECT_TRUE(own.ownsDispatcherQueue());
    EXPECT_TRUE(sc::hasDispatcherQueueForCurrentThread());
    EXPECT_FLOAT_EQ(own.menuBrushScale(), 1.5f);
    try {
      WidgetComposition twice(5002, 1);
      ADD_FAILURE() << "a window composed twice";
    } catch (const platform::winui::hresult_error& error) {
      EXPECT_EQ(error.code(), sc::windowAlreadyComposed);
    }
  }
  EXPECT_FALSE(sc::hasDispatcherQueueForCurrentThread());
  EXPECT_EQ(sc::desktopWindowTargetOf(5002), nullptr);
  WidgetComposition again(5002, 1);
  EXPECT_NE(sc::desktopWindowTargetOf(5002), nullptr);
}

}  // namespace
}  // namespace murmurquill
