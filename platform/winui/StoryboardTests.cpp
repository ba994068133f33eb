/*
 * Pins down how storyboards run on the UI thread's queue clock: the values they write, when they
 * complete, who wins over whom, and how often they wake the thread. Each scene loads a small grid
 * from XAML, begins its storyboard and moves the clock by hand, so values can be checked at exact
 * times. The base opacity of 0.8 is what a test should see again once no animation holds the
 * property. The last two tests put the scene in a window, since being shown or hidden changes the
 * wakes.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/core/Utf.h"
#include "platform/winui/Animation.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/Panels.h"
#include "platform/winui/VisualRevision.h"
#include "platform/winui/Window.h"
#include "platform/winui/WinuiTestSupport.h"
#include "platform/winui/XamlReader.h"

namespace murmurquill::platform::winui {
namespace {

using namespace std::chrono_literals;
using testing::UiThread;
using testing::xaml;

// A grid holding one Border "Target" (Opacity 0.8) and the storyboard "Run" whose children are
// `animations`, all aimed at the border's Opacity unless they say otherwise.
struct StoryboardScene {
  // Held by reference, so the UiThread has to be declared before the scene and outlive it.
  UiThread& ui;
  std::shared_ptr<Grid> root;
  // A second owner besides the grid's resources; the storyboard goes away only when both let go.
  std::shared_ptr<Storyboard> storyboard;
  std::shared_ptr<Border> target;
  int completions = 0;

  StoryboardScene(UiThread& thread, std::u16string_view animations, std::u16string_view storyboardAttributes = u"")
      : ui(thread) {
    root = XamlReader::load<Grid>(xaml(u"Grid", u"",
                                       u"<Grid.Resources><Storyboard x:Key=\"Run\" " +
                                           std::u16string(storyboardAttributes) + u">" + std::u16string(animations) +
                                           u"</Storyboard></Grid.Resources><Border x:Name=\"Target\" "
                                           u"Opacity=\"0.8\"/>"));
    storyboard = root->resources()->lookup(u"Run")->get<std::shared_ptr<Storyboard>>();
    target = root->findName<Border>(u"Target");
    // Captures `this` to count, so the scene has to stay at its address while the storyboard can
    // still complete.
    storyboard->completed.add([this](const auto&) { ++completions; });
  }
  // The root is where the name in Storyboard.TargetName is looked up. A storyboard whose target
  // was set as an object can begin without it.
  void begin() { storyboard->begin(root.get()); }
  // Moves the clock to `at` after begin (the scene begins at the queue's present time).
  void advance(std::chrono::milliseconds by) { ui.queue().advanceBy(std::chrono::duration_cast<TimeSpan>(by)); }
};

TEST(StoryboardClock, KeyFramesMoveWithTheQueueClockAndHoldTheEndAboveLocalValuesUntilStopped) {
  UiThread ui;
  StoryboardScene scene(ui,
                        uR"(
    <DoubleAnimationUsingKeyFrames Storyboard.TargetName="Target" Storyboard.TargetProperty="Opacity">
      <DiscreteDoubleKeyFrame KeyTime="0:0:0" Value="1"/>
      <SplineDoubleKeyFrame KeyTime="0:0:0.7" KeySpline="0.1,0.9 0.2,1" Value="0.25"/>
    </DoubleAnimationUsingKeyFrames>)");
  // No time passes in this call, so what is checked straight after it was done by `begin` itself.
  scene.begin();
  EXPECT_EQ(scene.target->opacity(), 1) << "the frame at 0 is applied inside begin";
  EXPECT_EQ(scene.completions, 0);
  EXPECT_EQ(scene.storyboard->currentState(), ClockState::Active);
  scene.advance(350ms);
  // Halfway in time, an ease-out spline is far more than halfway in value.
  EXPECT_LT(scene.target->opacity(), 1 - 0.75 * 0.75);
  EXPECT_GT(scene.target->opacity(), 0.25);
  // 350 and 349 make 699 ms, one short of the last key frame at 700.
  scene.advance(349ms);
  EXPECT_EQ(scene.completions, 0) << "not before its end";
  scene.advance(1ms);
  EXPECT_EQ(scene.completions, 1) << "exactly at its end";
  EXPECT_EQ(scene.target->opacity(), 0.25);
  EXPECT_EQ(scene.storyboard->currentState(), ClockState::Filling);
  scene.target->setOpacity(0.9);  // a held animation wins over local values
  EXPECT_EQ(scene.target->opacity(), 0.25);
  // Holding the end value must not raise Completed a second time.
  scene.advance(5s);
  EXPECT_EQ(scene.completions, 1);
  // The 0.9 set during the hold was kept underneath, so stopping uncovers that and not the 0.8
  // from the markup.
  scene.storyboard->stop();
  EXPECT_EQ(scene.target->opacity(), 0.9);
  EXPECT_EQ(scene.storyboard->currentState(), ClockState::Stopped);
}

TEST(StoryboardClock, EachKindOfKeyFrameReachesItsValueInItsOwnWay) {
  struct Case {
    const char16_t* frame;
    // The opacity expected at these many milliseconds after begin. A straight line from 0.8 to 0
    // gives 0.8 * 0.75 = 0.6 at 250 and 0.8 * 0.05 = 0.04 at 950; the discrete frame keeps 0.8
    // until its key time. The easing frame names no easing function and so runs straight too.
    double at250, at950, at1000;
  };
  // From the border's 0.8 towards 0 at 1 s; values are read on the clock's frames (every 50 ms is one).
  const Case cases[] = {
      {u"<DiscreteDoubleKeyFrame KeyTime=\"0:0:1\" Value=\"0\"/>", 0.8, 0.8, 0},
      {u"<LinearDoubleKeyFrame KeyTime=\"0:0:1\" Value=\"0\"/>", 0.6, 0.04, 0},
      {u"<EasingDoubleKeyFrame KeyTime=\"0:0:1\" Value=\"0\"/>", 0.6, 0.04, 0},
      // A spline along the straight line is the linear frame.
      {u"<SplineDoubleKeyFrame KeyTime=\"0:0:1\" KeySpline=\"0.25,0.25 0.75,0.75\" Value=\"0\"/>", 0.6, 0.04, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utf16ToUtf8OrThrow(c.frame));
    // A new thread helper per case, so that no clock or storyboard carries over from the case
    // before.
    UiThread ui;
    StoryboardScene scene(
        ui, u"<DoubleAnimationUsingKeyFrames Storyboard.TargetName=\"Target\" Storyboard.TargetProperty=\"Opacity\">" +
                std::u16string(c.frame) + u"</DoubleAnimationUsingKeyFrames>");
    scene.begin();
    // None of the cases has a frame at 0, so the run starts from the value the property already
    // had.
    EXPECT_NEAR(scene.target->opacity(), 0.8, 1e-9);
    scene.advance(250ms);
    EXPECT_NEAR(scene.target->opacity(), c.at250, 1e-6);
    scene.advance(700ms);
    EXPECT_NEAR(scene.target->opacity(), c.at950, 1e-9);
    scene.advance(50ms);
    EXPECT_NEAR(scene.target->opacity(), c.at1000, 1e-9);
    EXPECT_EQ(scene.completions, 1);
  }
}

TEST(StoryboardClock, BeginTimeWaitsAndAutoReverseComesBack) {
  UiThread ui;
  StoryboardScene scene(ui,
                        uR"(
    <DoubleAnimation Storyboard.TargetName="Target" Storyboard.TargetProperty="Opacity"
                     From="0" To="1" Duration="0:0:1" BeginTime="0:0:0.5" AutoReverse="True"/>)");
  scene.begin();
  scene.advance(250ms);
  // From is 0, but it isn't applied while the storyboard waits for BeginTime.
  EXPECT_EQ(scene.target->opacity(), 0.8) << "untouched before its begin";
  scene.advance(750ms);  // 1.0 s: half way out
  EXPECT_NEAR(scene.target->opacity(), 0.5, 1e-9);
  scene.advance(500ms);  // 1.5 s: at To
  EXPECT_NEAR(scene.target->opacity(), 1, 1e-9);
  scene.advance(250ms);  // 1.75 s: on the way back
  EXPECT_NEAR(scene.target->opacity(), 0.75, 1e-9);
  EXPECT_EQ(scene.completions, 0);
  scene.advance(750ms);  // 2.5 s: back at From, the end
  EXPECT_NEAR(scene.target->opacity(), 0, 1e-9);
  EXPECT_EQ(scene.completions, 1);
  // The wait counts as part of the length: 0.5 s, then 1 s out and 1 s back.
  EXPECT_EQ(scene.storyboard->totalLength(), std::chrono::duration_cast<TimeSpan>(2500ms));
}

TEST(StoryboardClock, FillStopRemovesTheValuesAtTheEndAndAZeroLengthStoryboardCompletesInBegin) {
  UiThread ui;
  StoryboardScene timed(ui,
                        uR"(<DoubleAnimation Storyboard.TargetName="Target" Storyboard.TargetProperty="Opacity"
                             To="0" Duration="0:0:0.2"/>)",
                        u"FillBehavior=\"Stop\"");
  timed.begin();
  timed.advance(100ms);
  // The animation has no From, so it starts at 0.8 and is at 0.4 halfway to 0.
  EXPECT_NEAR(timed.target->opacity(), 0.4, 1e-9) << "from the value the property had";
  timed.advance(100ms);
  EXPECT_EQ(timed.completions, 1);
  // With FillBehavior Stop nothing is held at the end: the local 0.8 is back without a call to
  // `stop`.
  EXPECT_EQ(timed.target->opacity(), 0.8);
  EXPECT_FALSE(timed.storyboard->isActive());

  // Its only key frame is at 0, so the whole run has no length. One `begin` both applies the value
  // and completes, without the clock moving.
  StoryboardScene instant(ui,
                          uR"(
    <ObjectAnimationUsingKeyFrames Storyboard.TargetName="Target" Storyboard.TargetProperty="Opacity">
      <DiscreteObjectKeyFrame KeyTime="0" Value="0.3"/>
    </ObjectAnimationUsingKeyFrames>)");
  instant.begin();
  EXPECT_EQ(instant.completions, 1);
  EXPECT_EQ(instant.target->opacity(), 0.3) << "text values take the property's type";
}

TEST(StoryboardClock, ASecondStoryboardTakesOverFromTheFirstOnesPresentValue) {
  UiThread ui;
  StoryboardScene first(ui,
                        uR"(<DoubleAnimation Storyboard.TargetName="Target" Storyboard.TargetProperty="Opacity"
                                 From="1" To="0" Duration="0:0:1"/>)");
  first.begin();
  first.advance(500ms);
  ASSERT_NEAR(first.target->opacity(), 0.5, 1e-9);
  // Built in code rather than loaded, to aim another storyboard at the same border while the first
  // is still running.
  auto second = std::make_shared<Storyboard>();
  auto up = std::make_shared<DoubleAnimation>();
  up->setValue(DoubleAnimation::ToProperty(), 1.0);
  // Ten million ticks of 100 ns make one second.
  up->setValue(Timeline::DurationProperty(), Duration{Duration::Kind::TimeSpan, TimeSpan{10'000'000}});
  Storyboard::setTarget(*up, first.target);
  // The qualified form of the property path, in parentheses, has to reach the same property as the
  // plain name in the markup.
  Storyboard::setTargetProperty(*up, u"(UIElement.Opacity)");
  second->children().append(up);
  // There is no From, so the start is the animated 0.5 on screen and not the local 0.8.
  second->begin();
  EXPECT_NEAR(first.target->opacity(), 0.5, 1e-9) << "starts where the first one was";
  first.advance(500ms);
  // Half of the way from 0.5 to 1. The first storyboard reaches its end at this very moment and
  // would have written 0.
  EXPECT_NEAR(first.target->opacity(), 0.75, 1e-9) << "the first one no longer writes";
  EXPECT_EQ(first.completions, 1) << "the first one still ends on its own clock";
  first.storyboard->stop();
  EXPECT_NEAR(first.target->opacity(), 0.75, 1e-9) << "and stopping it leaves the property to the second";
  second->stop();
  // The first one was stopped before, so no animation is left and the local value shows.
  EXPECT_EQ(first.target->opacity(), 0.8);
}

TEST(StoryboardClock, BeginAgainRestartsAndAStoryboardNobodyHoldsStopsMoving) {
  UiThread ui;
  StoryboardScene scene(ui,
                        uR"(<DoubleAnimation Storyboard.TargetName="Target" Storyboard.TargetProperty="Opacity"
                                 From="0" To="1" Duration="0:0:1"/>)");
  scene.begin();
  scene.advance(600ms);
  // Begins again without a stop, 600 ms into the first run.
  scene.begin();
  EXPECT_EQ(scene.target->opacity(), 0) << "from the start again";
  scene.advance(600ms);
  // 1.2 s have passed since the first begin, beyond that run's end at 1 s, yet only 0.6 s of the
  // second run.
  EXPECT_EQ(scene.completions, 0) << "the first run's end does not count";
  EXPECT_NEAR(scene.target->opacity(), 0.6, 1e-9);
  // Jumps to the end value and completes at once, without waiting for the remaining 400 ms.
  scene.storyboard->skipToFill();
  EXPECT_EQ(scene.target->opacity(), 1);
  EXPECT_EQ(scene.completions, 1);

  scene.storyboard->begin(scene.root.get());
  scene.advance(100ms);
  // Drops the dictionary's reference; the reset below drops the scene's. Both have to go before
  // the storyboard has no owner.
  scene.root->resources()->remove(u"Run");
  scene.storyboard.reset();
  const double left = scene.target->opacity();
  scene.advance(2s);
  // The value stays where the last frame left it: it neither runs on to 1 nor falls back to 0.8.
  EXPECT_EQ(scene.target->opacity(), left);
}

TEST(StoryboardClock, ARepeatingChildStartsOverAndNeverCompletes) {
  struct Case {
    const char16_t* attributes;
    // Time since begin, chosen to land in a later cycle or on the way back in all but the first
    // case.
    std::chrono::milliseconds at;
    double opacity;
  };
  // From 1 to 0.5 in 400 ms, once more and again; reversing, each cycle lasts 800 ms.
  const Case cases[] = {
      {u"", 200ms, 0.75},
      {u"", 600ms, 0.75},
      {u"", 4100ms, 0.875},
      {u"AutoReverse=\"True\"", 600ms, 0.75},
      {u"AutoReverse=\"True\"", 1000ms, 0.75},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::utf16ToUtf8(c.attributes).value_or("") + " " + std::to_string(c.at.count()));
    UiThread ui;
    StoryboardScene scene(ui,
                          u"<DoubleAnimation Storyboard.TargetName=\"Target\" Storyboard.TargetProperty=\"Opacity\" "
                          u"From=\"1\" To=\"0.5\" Duration=\"0:0:0.4\" RepeatBehavior=\"Forever\" " +
                              std::u16string(c.attributes) + u"/>");
    scene.begin();
    scene.advance(c.at);
    // Worked out: 4100 ms is ten cycles of 400 plus 100 ms, a quarter of the way, so 1 - 0.5 *
    // 0.25 = 0.875. When reversing, 600 ms is 200 ms into the way back, and 1000 ms is 200 ms into
    // the second cycle, both halfway at 0.75.
    EXPECT_NEAR(scene.target->opacity(), c.opacity, 1e-9);
    EXPECT_EQ(scene.completions, 0);
    EXPECT_EQ(scene.storyboard->currentState(), ClockState::Active);
    scene.storyboard->stop();
    EXPECT_EQ(scene.target->opacity(), 0.8) << "stopping removes the value";
  }
}

// The loading pulse of a page: 0.7 s out, 0.7 s back, without end.
constexpr std::u16string_view endlessPulse =
    uR"(
    <DoubleAnimationUsingKeyFrames Storyboard.TargetName="Target" Storyboard.TargetProperty="Opacity"
                                   Duration="0:0:0.7" AutoReverse="True" RepeatBehavior="Forever">
      <DiscreteDoubleKeyFrame KeyTime="0:0:0" Value="1"/>
      <SplineDoubleKeyFrame KeyTime="0:0:0.7" Value="0.45" KeySpline="0.42,0 0.58,1"/>
    </DoubleAnimationUsingKeyFrames>)";

TEST(StoryboardClock, ARunningStoryboardWakesItsThreadOncePerFrameAndNotAtAllWhileItsWindowIsHidden) {
  UiThread ui;
  StoryboardScene scene(ui, endlessPulse);
  auto window = Window::create();
  window->setContent(scene.root);
  // The window has to be shown before the run, because the wakes counted next are those of a
  // visible window.
  window->activate();
  scene.begin();
  // A second of a shown window: one wake per drawn frame (and at the 0.7 s turn), not one per 10 ms.
  const auto wakesShown = ui.queue().advanceBy(std::chrono::duration_cast<TimeSpan>(1s));
  // Dividing one duration by the other gives a whole number of frames, with a part frame cut off.
  // The upper bound of two more leaves room for the extra wake at the turn.
  const auto framesPerSecond = static_cast<std::size_t>(TimeSpan{1s} / displayFrameInterval);
  EXPECT_GE(wakesShown, framesPerSecond);
  EXPECT_LE(wakesShown, framesPerSecond + 2);
  EXPECT_LT(scene.target->opacity(), 1) << "it moves while shown";

  window->appWindow().hide();  // into the tray
  // Lets a wake that was already scheduled run out first, so that the frozen value and the count
  // of zero below start from a settled state.
  EXPECT_LE(ui.queue().advanceBy(displayFrameInterval), 1u) << "at most the frame that was due";
  const double frozen = scene.target->opacity();
  EXPECT_EQ(ui.queue().advanceBy(std::chrono::duration_cast<TimeSpan>(60s)), 0u) << "nothing wakes while hidden";
  EXPECT_EQ(scene.target->opacity(), frozen);
  // An endless storyboard has no end to report, so not even a single far-off timer may remain.
  EXPECT_EQ(ui.queue().pendingCount(), 0u);

  // Shown again at 61.6 s = 44 whole cycles of 1.4 s: it picks up at the present time, the cycle's start.
  ui.queue().advanceBy(std::chrono::duration_cast<TimeSpan>(600ms) - displayFrameInterval);
  // The clock stands at 61.6 s: 1 s shown, one frame, 60 s hidden, then 600 ms less that same
  // frame.
  window->appWindow().show();
  // Read before the clock moves again, so showing the window must itself bring the value up to
  // date.
  EXPECT_NEAR(scene.target->opacity(), 1, 1e-9);
  EXPECT_GE(ui.queue().advanceBy(std::chrono::duration_cast<TimeSpan>(100ms)), 5u) << "and moves on at frame pace";
  EXPECT_LT(scene.target->opacity(), 1);
  scene.storyboard->stop();
  EXPECT_EQ(ui.queue().advanceBy(std::chrono::duration_cast<TimeSpan>(1s)), 0u) << "a stopped storyboard wakes nothing";
  window->close();
}

TEST(StoryboardClock, AStoryboardInAHiddenWindowStillCompletesAtItsEndWithOneWake) {
  UiThread ui;
  StoryboardScene scene(ui,
                        uR"(
    <DoubleAnimation Storyboard.TargetName="Target" Storyboard.TargetProperty="Opacity" From="0" To="1" Duration="0:0:1"/>)");
  auto window = Window::create();
  window->setContent(scene.root);  // never shown
  scene.begin();
  // A finite storyboard still owes its Completed event, but while hidden it may not wake for the
  // frames in between.
  EXPECT_EQ(ui.queue().advanceBy(std::chrono::duration_cast<TimeSpan>(999ms)), 0u);
  EXPECT_EQ(scene.completions, 0);
  // The single wake falls on the end itself, 1000 ms after begin, and brings both the event and
  // the final value.
  EXPECT_EQ(ui.queue().advanceBy(std::chrono::duration_cast<TimeSpan>(1ms)), 1u);
  EXPECT_EQ(scene.completions, 1);
  EXPECT_EQ(scene.target->opacity(), 1) << "the end value is held";
  window->close();
}

}  // namespace
}  // namespace murmurquill::platform::winui
