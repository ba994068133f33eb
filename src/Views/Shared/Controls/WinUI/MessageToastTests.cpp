/*
 * Drives a real toast on a test window and checks what it shows, where it sits and when it moves.
 * Time stands still until `advance` moves the manual clock and the dispatcher queue by the same
 * amount, so timer ticks and animation values can be checked at exact milliseconds. Most tests
 * call `show`, step through time and read the toast's accessors. The expected numbers follow from
 * the toast's constants: 350 ms in, 3350 ms until the way out, 250 ms out, a width of 320 and a
 * distance of 24.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "Views/Shared/Controls/WinUI/KitTestSupport.h"
#include "Views/Shared/Controls/WinUI/MessageToast.h"
#include "platform/core/Clock.h"
#include "platform/winui/Automation.h"
#include "platform/winui/Composition.h"
#include "platform/winui/Input.h"
#include "platform/winui/Layout.h"

namespace murmurquill::winUI {
namespace {

using namespace std::chrono_literals;
using testing::KitFixture;

// The toast on a window of 800 × 600 with the system clock and the queue moving together.
class MessageToastTest : public KitFixture {
 protected:
  MessageToastTest() : clockScope(clock) {
    window->appWindow().resize({800, 600});
    ui.queue().runUntilIdle();
    toast = MessageToast::create(*root);
  }
  // The setting is static and outlives the fixture; without the reset a test that turns animations
  // off would change the ones after it.
  ~MessageToastTest() override { winui::UISettings::setAnimationsEnabled(true); }

  // The clock moves first, so a handler run by the queue already reads the new time when it
  // compares it with a deadline.
  void advance(std::chrono::milliseconds by) {
    clock.advance(by);
    ui.queue().advanceBy(by);
  }
  // Converts the same ticks the toast reads, so a deadline built from this differs from the
  // toast's own time by exactly the amount added.
  std::chrono::system_clock::time_point now() const {
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::nanoseconds(platform::systemTimeUnixTicks() * 100)));
  }
  double slideX() const { return toast->slide()->get<double>(winui::TranslateTransform::XProperty()); }
  bool open() const { return toast->popup()->isOpen(); }

  // Declared before `clockScope`, which is built from it. Destruction runs backwards: the toast
  // goes first, then the override, then the clock.
  platform::ManualClock clock;
  platform::ScopedClockOverride clockScope;
  std::shared_ptr<MessageToast> toast;
};

TEST_F(MessageToastTest, AMessageSlidesInStaysAndSlidesOutOnTheQueuesClock) {
  toast->show(u"Saved", MessageStatus::success, u"", nullptr, {});
  ASSERT_TRUE(open());
  EXPECT_EQ(toast->messageText()->text(), u"Saved");
  EXPECT_DOUBLE_EQ(slideX(), 344) << "starts outside, to the right";
  advance(175ms);
  EXPECT_GT(slideX(), 0);
  // A cubic ease-out has covered 1 - 0.5³ = 0.875 of the way at half time, which leaves X at about
  // 43, well under 172.
  EXPECT_LT(slideX(), 344 * 0.5) << "eased out: more than half the way after half the time";
  advance(175ms);
  EXPECT_DOUBLE_EQ(slideX(), 0);
  // 175 + 175 + 2990 = 3340 ms since `show`, so the next 10 ms reach the tick at 3350.
  advance(3350ms - 350ms - 10ms);
  EXPECT_DOUBLE_EQ(slideX(), 0) << "fully visible until 3350 ms after show";
  EXPECT_FALSE(toast->hiding());
  advance(10ms);
  EXPECT_TRUE(toast->hiding()) << "slides out 3350 ms after show";
  advance(125ms);
  EXPECT_GT(slideX(), 0);
  // A cubic ease-in has covered 0.5³ = 0.125 at half time, again about 43.
  EXPECT_LT(slideX(), 344 * 0.5) << "eased in: slow start";
  EXPECT_TRUE(open());
  advance(125ms);
  EXPECT_FALSE(open()) << "gone 250 ms later";
  EXPECT_FALSE(toast->hiding());
}

TEST_F(MessageToastTest, WithAnimationsOffTheCardFadesInsteadOfSliding) {
  winui::UISettings::setAnimationsEnabled(false);
  toast->show(u"Saved", MessageStatus::info, u"", nullptr, {});
  // The resting opacity is 1, so a 0 right after `show` proves that the fade has begun from its
  // start value.
  EXPECT_DOUBLE_EQ(toast->border()->opacity(), 0);
  EXPECT_DOUBLE_EQ(slideX(), 0);
  advance(350ms);
  EXPECT_DOUBLE_EQ(toast->border()->opacity(), 1);
  // 350 + 3000 = 3350 ms: the fade out starts here, and the next 125 ms are half of it.
  advance(3000ms);
  advance(125ms);
  EXPECT_GT(toast->border()->opacity(), 0);
  EXPECT_LT(toast->border()->opacity(), 1);
  EXPECT_DOUBLE_EQ(slideX(), 0);
  advance(125ms);
  EXPECT_FALSE(open());
}

TEST_F(MessageToastTest, AnActionKeepsTheToastUntilItsDeadlineRoundedUpAndRunsOnce) {
  int runs = 0;
  toast->show(
      u"Deleted", MessageStatus::success, u"Undo", [&] { ++runs; }, now() + 5s + 400us);
  ASSERT_TRUE(toast->actionButton());
  EXPECT_EQ(winui::Grid::getColumn(*toast->actionButton()), 2);
  EXPECT_EQ(toast->contentGrid()->columnDefinitions().size(), 3u);
  // 5 s and 400 µs, rounded up to the next whole millisecond.
  EXPECT_EQ(toast->hideTimer().interval(), std::chrono::duration_cast<winui::TimeSpan>(5001ms));
  advance(4000ms);
  EXPECT_FALSE(toast->hiding());
  toast->actionButton()->invoke();
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(open()) << "the click dismisses at once";
  EXPECT_FALSE(toast->actionButton());
  EXPECT_EQ(toast->contentGrid()->columnDefinitions().size(), 2u);
  // Goes past the old deadline at 5001 ms to show that the dismissed toast leaves no timer behind
  // that would run the action.
  advance(5000ms);
  EXPECT_EQ(runs, 1);
}

TEST_F(MessageToastTest, DeadlinesAndActionsThatDoNotQualify) {
  struct Case {
    const char* name;
    std::chrono::nanoseconds ahead;
    bool callable;
    const char16_t* label;
    bool offered;
    std::chrono::milliseconds interval;
  };
  // All cases share one toast, and the one that offers an action comes first, so the later ones
  // also show that its button is gone.
  const Case cases[] = {
      {"a fraction of a millisecond ahead", 400us, true, u"Undo", true, 1ms},
      {"a deadline that passed", -1s, true, u"Undo", false, 3350ms},
      {"no label", 5s, true, u"", false, 3350ms},
      {"no action", 5s, false, u"Undo", false, 3350ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty function counts as not callable, which is the "no action" case.
    std::function<void()> action;
    if (c.callable) action = [] {};
    toast->show(u"Message", MessageStatus::warning, c.label, action,
                now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(c.ahead));
    EXPECT_EQ(toast->actionButton() != nullptr, c.offered);
    EXPECT_EQ(toast->hideTimer().interval(), std::chrono::duration_cast<winui::TimeSpan>(c.interval));
  }
}

TEST_F(MessageToastTest, AClickDuringTheSlideOutOrAfterTheDeadlineDoesNothing) {
  int runs = 0;
  toast->show(
      u"Deleted", MessageStatus::success, u"Undo", [&] { ++runs; }, now() + 1s);
  // The deadline is also the timer's interval, so this lands on the first tick: the way out has
  // begun and the popup is still open.
  advance(1000ms);
  ASSERT_TRUE(toast->hiding());
  EXPECT_FALSE(toast->actionButton()->isEnabled());
  // Enabled by hand so that the click reaches the handler and its own check is tested, not just
  // the disabled button.
  toast->actionButton()->setIsEnabled(true);  // even if something enabled it again
  toast->actionButton()->invoke();
  EXPECT_EQ(runs, 0);
}

TEST_F(MessageToastTest, StatusesPickTheirIconAndUnknownValuesShowAsErrors) {
  struct Case {
    MessageStatus status;
    const char16_t* icon;
  };
  for (const auto& c : {Case{MessageStatus::error, u"Icons/Status/error-circle-filled.svg"},
                        Case{MessageStatus::success, u"Icons/Status/success-circle-filled.svg"},
                        Case{MessageStatus::warning, u"Icons/Status/warning.svg"},
                        Case{MessageStatus::info, u"Icons/Status/info-circle-filled.svg"},
                        Case{static_cast<MessageStatus>(7), u"Icons/Status/error-circle-filled.svg"}}) {
    toast->show(u"Message", c.status, u"", nullptr, {});
    ASSERT_TRUE(toast->statusIcon());
    EXPECT_EQ(toast->statusIcon()->tag().get<std::u16string>(), c.icon);
    // The text and one icon; a second icon would make it three.
    EXPECT_EQ(toast->contentGrid()->children().size(), 2u) << "the old icon goes";
  }
}

TEST_F(MessageToastTest, TheCardSitsAtTheBottomRightAndShrinksInANarrowWindow) {
  struct Case {
    double windowWidth;
    double cardWidth;
  };
  // Card widths are the window less 48, held between 0 and 320: 360 gives 312, 48 gives 0, and 30
  // would be negative and gives 0 as well. The offsets are 456, 24, 24 and 6.
  for (const auto& c : {Case{800, 320}, Case{360, 312}, Case{48, 0}, Case{30, 0}}) {
    SCOPED_TRACE(c.windowWidth);
    window->appWindow().resize({static_cast<std::int32_t>(c.windowWidth), 600});
    toast->show(u"Saved", MessageStatus::success, u"", nullptr, {});
    window->xamlRoot()->updateLayout();
    EXPECT_DOUBLE_EQ(toast->border()->width(), c.cardWidth);
    EXPECT_DOUBLE_EQ(toast->popup()->get<double>(winui::Popup::HorizontalOffsetProperty()),
                     std::max(0.0, c.windowWidth - c.cardWidth - 24));
    const double height = toast->border()->desiredSize().height;
    EXPECT_GT(height, 0);
    EXPECT_DOUBLE_EQ(toast->popup()->get<double>(winui::Popup::VerticalOffsetProperty()), 600 - height - 24);
    EXPECT_EQ(toast->clip()->rect(), (winui::Rect{0, 0, c.cardWidth + 24, height}));
  }
}

TEST_F(MessageToastTest, ALongMessageMakesTheCardTallEnoughForEveryLine) {
  // The deadline an hour ahead makes the action appear, so its column takes width from the text
  // and forces more wrapping.
  toast->show(
      u"Recording deleted. It is gone from this computer and from every other device.", MessageStatus::success, u"Undo",
      [] {}, now() + 1h);
  window->xamlRoot()->updateLayout();
  // 20 is the height of one line in the card's template.
  EXPECT_GT(toast->messageText()->actualHeight(), 20) << "the text wraps";
  EXPECT_DOUBLE_EQ(toast->container()->actualHeight(), toast->border()->actualHeight());
  // 16 is the card's padding, 8 above and 8 below.
  EXPECT_GE(toast->border()->actualHeight(), toast->messageText()->actualHeight() + 16);
}

TEST_F(MessageToastTest, ANewMessageReplacesTheOldOneAndTheLiveRegionIsAnnounced) {
  // The toast looks up an existing peer, so one is created beforehand; the following call discards
  // events raised up to now.
  auto peer = winui::FrameworkElementAutomationPeer::createPeerForElement(*toast->border());
  winui::takeRaisedAutomationEvents();
  toast->show(u"First", MessageStatus::info, u"", nullptr, {});
  advance(3000ms);
  toast->show(u"Second", MessageStatus::info, u"", nullptr, {});
  EXPECT_EQ(toast->messageText()->text(), u"Second");
  // 6340 ms after the first message and 3340 after the second. Had the first timer survived, the
  // way out would have begun 350 ms into the second message.
  advance(3340ms);
  EXPECT_FALSE(toast->hiding()) << "a full display time of its own";
  const auto events = winui::takeRaisedAutomationEvents();
  // One event for each `show`.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].event, winui::AutomationEvents::LiveRegionChanged);
  EXPECT_EQ(events[1].name, u"Second");
  EXPECT_EQ(toast->border()->get<std::int32_t>(winui::AutomationProperties::LiveSettingProperty()), 2);
}

TEST_F(MessageToastTest, EmptyMessagesAndClosedToastsChangeNothing) {
  toast->show(u"Shown", MessageStatus::info, u"", nullptr, {});
  toast->show(u"", MessageStatus::error, u"", nullptr, {});
  EXPECT_TRUE(open());
  EXPECT_EQ(toast->messageText()->text(), u"Shown");
  toast->close();
  EXPECT_FALSE(open());
  toast->show(u"After", MessageStatus::info, u"", nullptr, {});
  EXPECT_FALSE(open());
  EXPECT_FALSE(toast->popup()->child());
}

TEST_F(MessageToastTest, AThemeChangeRethemesTheCard) {
  toast->show(u"Saved", MessageStatus::success, u"", nullptr, {});
  // The toast is already open, so the new theme arrives through the host's theme event and
  // `place`, not through `show`.
  root->setRequestedTheme(winui::ElementTheme::Dark);
  EXPECT_EQ(toast->border()->requestedTheme(), winui::ElementTheme::Dark);
}

}  // namespace
}  // namespace murmurquill::winUI
