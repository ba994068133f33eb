/*
 * Drives the three controls through their public calls and reads back the text, visibility and
 * event counts they produce. The handlers count into locals captured by reference, so a test can
 * tell a change that was announced from one that was passed over in silence.
 */
#include "platform/winui/DateTimePickers.h"

#include <gtest/gtest.h>

#include "platform/core/LocaleFormat.h"
#include "platform/winui/Panels.h"

namespace murmurquill::platform::winui {
namespace {

TEST(DateTimePickers, TheDatePickerShowsTheDayInTheCurrentZone) {
  // Pins the zone so the expected days do not depend on the machine. Auckland is 13 hours ahead of
  // UTC in early March, so 12:00 UTC reads as 01:00 the next day.
  ScopedLocaleOverride zone({.locale = {}, .timeZone = "Pacific/Auckland", .nowUnixMilliseconds = {}});
  auto picker = CalendarDatePicker::create();
  picker->setPlaceholderText(u"Pick a date");
  EXPECT_EQ(picker->shownText(), u"Pick a date");
  int changes = 0;
  picker->dateChanged.add([&](auto&&, RoutedEventArgs&) { ++changes; });
  picker->setDate(1740830400);  // 2025-03-01 12:00 UTC is already 2 March in Auckland
  EXPECT_EQ(picker->shownText(), u"2025-03-02");
  picker->setDate(1740830400);
  EXPECT_EQ(changes, 1) << "an unchanged date raises nothing";
  // Midnight UTC on 31 December 1969 is noon in Auckland, so the day stays the same.
  picker->setDate(-86400);  // before 1970
  EXPECT_EQ(picker->shownText(), u"1969-12-31");
  picker->setDate(std::nullopt);
  EXPECT_EQ(picker->shownText(), u"Pick a date");
  EXPECT_EQ(changes, 3);
}

TEST(DateTimePickers, TheTimePickerHoldsATimeOfDayOrNone) {
  auto picker = TimePicker::create();
  EXPECT_EQ(picker->shownText(), u"--:--");
  picker->setSelectedTime(14 * 60 + 5);
  EXPECT_EQ(picker->shownText(), u"14:05");
  // 24 * 60 is 1440, the first minute past the range. The later check for 845 shows that a refused
  // value leaves the old one in place.
  EXPECT_THROW(picker->setSelectedTime(24 * 60), std::invalid_argument);
  EXPECT_THROW(picker->setSelectedTime(-1), std::invalid_argument);
  EXPECT_EQ(picker->selectedTime(), 14 * 60 + 5);
  picker->setSelectedTime(std::nullopt);
  EXPECT_EQ(picker->shownText(), u"--:--");
}

TEST(DateTimePickers, TheExpanderShowsItsBodyOnlyWhileExpanded) {
  auto expander = Expander::create();
  auto body = std::make_shared<StackPanel>();
  expander->setBody(body);
  expander->setHeader(u"Details");
  // The expander starts collapsed, so a body handed to it is hidden without any toggle.
  EXPECT_EQ(body->visibility(), Visibility::Collapsed);
  int opened = 0;
  int closed = 0;
  expander->expanding.add([&](auto&&, RoutedEventArgs&) { ++opened; });
  expander->collapsed.add([&](auto&&, RoutedEventArgs&) { ++closed; });
  RoutedEventArgs click;
  expander->headerButton()->click.invoke(expander->headerButton(), click);
  EXPECT_TRUE(expander->isExpanded());
  EXPECT_EQ(body->visibility(), Visibility::Visible);
  expander->setIsExpanded(false);
  EXPECT_EQ(body->visibility(), Visibility::Collapsed);
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(closed, 1);
}

}  // namespace
}  // namespace murmurquill::platform::winui
