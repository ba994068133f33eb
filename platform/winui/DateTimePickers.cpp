/*
 * Provides two pickers and an expander, each composed from ordinary elements rather than a
 * template. The constructors build the inner elements, and create() then hands them over as the
 * control's content, which is also the route the type factories take. Setters store the new state,
 * refresh what is shown and, for date, time and expansion, raise an event last, so handlers find
 * state and display already in step.
 */
#include "platform/winui/DateTimePickers.h"

#include <cstdio>
#include <stdexcept>

#include "platform/core/Utf.h"
#include "platform/tz/TimeZones.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/TextElements.h"

namespace murmurquill::platform::winui {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 as YYYY-MM-DD (the civil calendar, proleptic Gregorian).
std::u16string dayText(std::int64_t days) {
  // Shifts day zero to 0000-03-01. With years starting in March the leap day falls at the end of a
  // year, which keeps the month arithmetic regular.
  days += 719468;
  // Splits into 400-year eras of 146097 days, rounding down for negative days too: a shifted day
  // of -1 lands in era -1, not 0.
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t doe = days - era * 146097;
  // Day 0 becomes 719468 after the shift: era 4, day of era 135080, year of era 369, day of year
  // 306. From these come month index 10, day 1, month 1 and year 1970.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, and each run of five from March or August has 153 days.
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February close a March-based year, so they belong to the next calendar year.
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld", static_cast<long long>(year), static_cast<long long>(month),
                static_cast<long long>(day));
  return utf8ToUtf16(text).value_or(u"");
}

std::shared_ptr<Border> pickerFrame(const std::shared_ptr<TextBlock>& label) {
  auto frame = std::make_shared<Border>();
  frame->setValue(Border::BorderThicknessProperty(), Thickness{1, 1, 1, 1});
  frame->setValue(Border::CornerRadiusProperty(), CornerRadius{4, 4, 4, 4});
  frame->setValue(Border::PaddingProperty(), Thickness{10, 5, 10, 5});
  label->setVerticalAlignment(VerticalAlignment::Center);
  frame->setChild(label);
  return frame;
}

std::shared_ptr<Object> makeCalendarDatePickerObject() { return CalendarDatePicker::create(); }
std::shared_ptr<Object> makeTimePickerObject() { return TimePicker::create(); }
std::shared_ptr<Object> makeExpanderObject() { return Expander::create(); }

}  // namespace

const TypeInfo& CalendarDatePicker::staticType() noexcept {
  static const TypeInfo t(u"CalendarDatePicker", &ContentControl::staticType(), &makeCalendarDatePickerObject, {});
  return t;
}

CalendarDatePicker::CalendarDatePicker() : label_(std::make_shared<TextBlock>()) {
  frame_ = pickerFrame(label_);
  refresh();
}

std::shared_ptr<CalendarDatePicker> CalendarDatePicker::create() {
  auto picker = std::make_shared<CalendarDatePicker>();
  picker->setContent(std::static_pointer_cast<Object>(picker->frame_));
  return picker;
}

// Compares whole timestamps, so another time on the same day still raises dateChanged though the
// label reads the same. An empty value brings the placeholder back and raises the event as well.
void CalendarDatePicker::setDate(std::optional<std::int64_t> unixSeconds) {
  if (date_ == unixSeconds) return;
  date_ = unixSeconds;
  refresh();
  RoutedEventArgs args;
  dateChanged.invoke(shared_from_this(), args);
}

void CalendarDatePicker::setPlaceholderText(std::u16string text) {
  placeholder_ = std::move(text);
  refresh();
}

std::u16string CalendarDatePicker::shownText() const {
  if (!date_) return placeholder_;
  // Uses the offset for the chosen instant, or zero when none is available.
  const std::int64_t local = *date_ + tz::currentUtcOffsetSeconds(*date_).value_or(0);
  // Rounds down so times before 1970 fall on the right day: -1 gives (-1 - 86399) / 86400 = -1,
  // which is 1969-12-31, where plain division would give day 0.
  const std::int64_t days = (local >= 0 ? local : local - (kSecondsPerDay - 1)) / kSecondsPerDay;
  return dayText(days);
}

void CalendarDatePicker::refresh() { label_->setText(shownText()); }

const TypeInfo& TimePicker::staticType() noexcept {
  static const TypeInfo t(u"TimePicker", &ContentControl::staticType(), &makeTimePickerObject, {});
  return t;
}

TimePicker::TimePicker() : label_(std::make_shared<TextBlock>()) {
  frame_ = pickerFrame(label_);
  refresh();
}

std::shared_ptr<TimePicker> TimePicker::create() {
  auto picker = std::make_shared<TimePicker>();
  picker->setContent(std::static_pointer_cast<Object>(picker->frame_));
  return picker;
}

// Accepts minutes since midnight from 0 to 1439, or empty for no time. The range check comes
// first, so a rejected value such as 1440 leaves the old time in place and raises nothing.
void TimePicker::setSelectedTime(std::optional<std::int32_t> minutes) {
  if (minutes && (*minutes < 0 || *minutes >= 24 * 60)) throw std::invalid_argument("time of day");
  if (minutes_ == minutes) return;
  minutes_ = minutes;
  refresh();
  RoutedEventArgs args;
  selectedTimeChanged.invoke(shared_from_this(), args);
}

std::u16string TimePicker::shownText() const {
  if (!minutes_) return u"--:--";
  char text[32];
  // On the 24-hour clock, 545 minutes gives 545 / 60 = 9 and a remainder of 5, shown as "09:05".
  std::snprintf(text, sizeof text, "%02d:%02d", *minutes_ / 60, *minutes_ % 60);
  return utf8ToUtf16(text).value_or(u"");
}

void TimePicker::refresh() { label_->setText(shownText()); }

const TypeInfo& Expander::staticType() noexcept {
  static const TypeInfo t(u"Expander", &ContentControl::staticType(), &makeExpanderObject, {});
  return t;
}

Expander::Expander() : layout_(std::make_shared<StackPanel>()), headerButton_(std::make_shared<Button>()) {
  layout_->setValue(StackPanel::SpacingProperty(), 8.0);
  headerButton_->setHorizontalAlignment(HorizontalAlignment::Stretch);
  headerButton_->setValue(Control::HorizontalContentAlignmentProperty(), HorizontalAlignment::Left);
  layout_->children().append(headerButton_);
  // The handler captures a bare this, so the subscription must not outlive the expander; its
  // handle is kept in headerClick_.
  headerClick_ = headerButton_->click.addRevocable([this](auto&&, RoutedEventArgs&) { setIsExpanded(!expanded_); });
  refresh();
}

std::shared_ptr<Expander> Expander::create() {
  auto expander = std::make_shared<Expander>();
  expander->setContent(std::static_pointer_cast<Object>(expander->layout_));
  return expander;
}

void Expander::setHeader(std::u16string header) {
  header_ = std::move(header);
  refresh();
}

std::u16string Expander::header() const { return header_; }

// Header clicks and callers both come through here. Setting the current state again raises
// nothing.
void Expander::setIsExpanded(bool expanded) {
  if (expanded_ == expanded) return;
  expanded_ = expanded;
  refresh();
  RoutedEventArgs args;
  if (expanded) {
    expanding.invoke(shared_from_this(), args);
  } else {
    collapsed.invoke(shared_from_this(), args);
  }
}

// The header button is child 0 and the body, when there is one, child 1. The old body must be
// removed before body_ is overwritten, since body_ tells whether that slot is filled. Null just
// removes the body, and refresh gives a new one the current visibility.
void Expander::setBody(std::shared_ptr<UIElement> body) {
  if (body_) layout_->children().removeAt(1);
  body_ = std::move(body);
  if (body_) layout_->children().append(body_);
  refresh();
}

// Arrow and header text form one string, so a change to either rebuilds it. A collapsed body stays
// in the layout's children and only its visibility changes.
void Expander::refresh() {
  // A chevron that points the way the body goes.
  headerButton_->setContent((expanded_ ? std::u16string(u"\u25B4  ") : std::u16string(u"\u25BE  ")) + header_);
  if (body_) body_->setVisibility(expanded_ ? Visibility::Visible : Visibility::Collapsed);
}

}  // namespace murmurquill::platform::winui
