/*
 * Sets a brush and a font size on an outer control, reads them back from elements two levels down,
 * then clears a value and detaches an element to see which value wins. The second test animates an
 * element's visual and steps the UI thread's queue by hand, so the angles it reads depend on the
 * ticks passed and not on real time.
 */
#include <gtest/gtest.h>

#include "platform/winui/Composition.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/WinuiTestSupport.h"

// Values that flow down the tree, and composition animations on the queue's clock.

namespace murmurquill::platform::winui {
namespace {

using testing::argbOf;
using testing::UiThread;

TEST(InheritedValueTest, ForegroundAndFontSizeFlowDownUntilAnElementHasItsOwn) {
  UiThread ui;
  auto outer = std::make_shared<ContentControl>();
  auto panel = std::make_shared<StackPanel>();
  auto text = std::make_shared<TextBlock>(u"a");
  auto icon = std::make_shared<ImageIcon>();
  auto own = std::make_shared<TextBlock>(u"b");
  own->setForeground(std::make_shared<SolidColorBrush>(Color::fromArgb(0xFF00FF00)));
  panel->children().append(text);
  panel->children().append(icon);
  panel->children().append(own);
  outer->setContent(panel);
  // Set after the tree is joined, so the values must reach descendants that are already in place.
  outer->setForeground(std::make_shared<SolidColorBrush>(Color::fromArgb(0xFF112233)));
  outer->setFontSize(20);
  EXPECT_EQ(argbOf(text->getValue(TextBlock::ForegroundProperty())), 0xFF112233u);
  EXPECT_EQ(argbOf(icon->getValue(IconElement::ForegroundProperty())), 0xFF112233u);
  EXPECT_EQ(argbOf(own->getValue(TextBlock::ForegroundProperty())), 0xFF00FF00u);
  EXPECT_EQ(text->get<double>(TextBlock::FontSizeProperty()), 20);
  int changes = 0;
  // Registered after the first colour was set, so the count covers just the change below.
  icon->registerPropertyChangedCallback(IconElement::ForegroundProperty(),
                                        [&](DependencyObject&, const DependencyProperty&) { ++changes; });
  outer->setForeground(std::make_shared<SolidColorBrush>(Color::fromArgb(0xFF445566)));
  EXPECT_EQ(changes, 1) << "a change of the inherited value reaches the element's callbacks";
  EXPECT_EQ(argbOf(icon->getValue(IconElement::ForegroundProperty())), 0xFF445566u);
  // Removing the local value uncovers the inherited one as it stands now, not the colour that was
  // current when the element joined the tree.
  own->clearValue(TextBlock::ForegroundProperty());
  EXPECT_EQ(argbOf(own->getValue(TextBlock::ForegroundProperty())), 0xFF445566u);
  panel->children().remove(text);
  EXPECT_FALSE(text->getValue(TextBlock::ForegroundProperty()).object()) << "out of the tree it inherits nothing";
  EXPECT_EQ(text->get<double>(TextBlock::FontSizeProperty()), 14);
}

TEST(CompositionTest, KeyFrameAnimationsRunOnTheQueueClockAndCountedOnesHoldTheirEnd) {
  UiThread ui;
  auto element = std::make_shared<Border>();
  auto visual = ElementCompositionPreview::getElementVisual(*element);
  EXPECT_EQ(ElementCompositionPreview::getElementVisual(*element), visual);
  auto compositor = visual->compositor();
  auto animation = compositor->createScalarKeyFrameAnimation();
  animation->insertKeyFrame(0.5f, 100.0f);
  animation->insertKeyFrame(1.0f, 0.0f, compositor->createLinearEasingFunction());
  // Ten million ticks of 100 ns are one second. At 0.25 s the angle is halfway from 0 to the
  // middle key frame, 50; at 0.75 s it is halfway back from 100, again 50. The third step ends at
  // 1.75 s, past the single iteration.
  animation->setDuration(TimeSpan{10'000'000});
  visual->startAnimation(u"RotationAngleInDegrees", animation);
  ui.queue().advanceBy(TimeSpan{2'500'000});
  EXPECT_NEAR(visual->rotationAngleInDegrees(), 50, 0.01);
  ui.queue().advanceBy(TimeSpan{5'000'000});
  EXPECT_NEAR(visual->rotationAngleInDegrees(), 50, 0.01);
  ui.queue().advanceBy(TimeSpan{10'000'000});
  EXPECT_NEAR(visual->rotationAngleInDegrees(), 0, 0.01) << "one iteration, then the last key frame holds";
  // Offset is a vector, so a scalar animation cannot drive it; the next line is refused because a
  // key frame's progress must lie between 0 and 1.
  EXPECT_THROW(visual->startAnimation(u"Offset", animation), hresult_invalid_argument);
  EXPECT_THROW(animation->insertKeyFrame(1.5f, 0.0f), hresult_invalid_argument);
}

}  // namespace
}  // namespace murmurquill::platform::winui
