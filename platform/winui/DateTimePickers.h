#pragma once
// A date picker (CalendarDatePicker: a day, or none) and a time picker (TimePicker: an optional
// time of day), and an Expander (a header that shows or hides its body). Each is a content
// control that builds its own look from a frame and text blocks, so the renderer draws it like
// any other element; pages style the parts they expose.
//
// Contract
// 1. `CalendarDatePicker::date` is an instant (Unix seconds) or nothing; the frame shows the day it
//    falls on in the current time zone as YYYY-MM-DD, or the placeholder text. DateChanged follows
//    every change, also from code.
// 2. `TimePicker::selectedTime` is minutes since midnight (0..1439) or nothing; it shows HH:MM or
//    "--:--". Values outside a day throw std::invalid_argument. SelectedTimeChanged follows it.
// 3. `Expander::isExpanded` shows (Visible) or hides (Collapsed) the body; a click on the header
//    toggles it. Expanding and collapsing raise Expanding and Collapsed.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/winui/ContentControls.h"
#include "platform/winui/Event.h"

namespace murmurquill::platform::winui {

class Border;
class StackPanel;
class TextBlock;
class Button;

class CalendarDatePicker : public ContentControl {
 public:
  MQ_WINUI_TYPE()
  // Use `create`: the parts become the content once the picker is owned.
  CalendarDatePicker();
  static std::shared_ptr<CalendarDatePicker> create();
  std::optional<std::int64_t> date() const noexcept { return date_; }
  void setDate(std::optional<std::int64_t> unixSeconds);
  void setPlaceholderText(std::u16string text);
  // What the frame shows now.
  std::u16string shownText() const;
  const std::shared_ptr<Border>& frame() const noexcept { return frame_; }
  const std::shared_ptr<TextBlock>& label() const noexcept { return label_; }

  Event<const std::shared_ptr<Object>&, RoutedEventArgs&> dateChanged;

 private:
  void refresh();
  std::optional<std::int64_t> date_;
  std::u16string placeholder_;
  std::shared_ptr<TextBlock> label_;
  std::shared_ptr<Border> frame_;
};

class TimePicker : public ContentControl {
 public:
  MQ_WINUI_TYPE()
  TimePicker();
  static std::shared_ptr<TimePicker> create();
  std::optional<std::int32_t> selectedTime() const noexcept { return minutes_; }
  void setSelectedTime(std::optional<std::int32_t> minutesSinceMidnight);
  std::u16string shownText() const;
  const std::shared_ptr<Border>& frame() const noexcept { return frame_; }
  const std::shared_ptr<TextBlock>& label() const noexcept { return label_; }

  Event<const std::shared_ptr<Object>&, RoutedEventArgs&> selectedTimeChanged;

 private:
  void refresh();
  std::optional<std::int32_t> minutes_;
  std::shared_ptr<TextBlock> label_;
  std::shared_ptr<Border> frame_;
};

class Expander : public ContentControl {
 public:
  MQ_WINUI_TYPE()
  Expander();
  static std::shared_ptr<Expander> create();
  void setHeader(std::u16string header);
  std::u16string header() const;
  bool isExpanded() const noexcept { return expanded_; }
  void setIsExpanded(bool expanded);
  // The element shown below the header while expanded.
  void setBody(std::shared_ptr<UIElement> body);
  const std::shared_ptr<UIElement>& body() const noexcept { return body_; }
  const std::shared_ptr<Button>& headerButton() const noexcept { return headerButton_; }

  Event<const std::shared_ptr<Object>&, RoutedEventArgs&> expanding;
  Event<const std::shared_ptr<Object>&, RoutedEventArgs&> collapsed;

 private:
  void refresh();
  bool expanded_ = false;
  std::u16string header_;
  std::shared_ptr<StackPanel> layout_;
  std::shared_ptr<Button> headerButton_;
  std::shared_ptr<UIElement> body_;
  EventRevoker headerClick_;
};

}  // namespace murmurquill::platform::winui
