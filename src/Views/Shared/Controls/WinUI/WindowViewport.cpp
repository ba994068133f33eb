/*
 * Builds a ScrollViewer that gives its content an explicit size, the larger of the viewport and a
 * minimum on each axis, and scrolls keyboard focus into view. Changes of the viewport's size lead
 * to fitViewportContent; focus events from inside lead to showFocused, which has offsetShowing
 * work out each axis. The callbacks take the viewer from the event's sender and hold the content
 * weakly, so they keep neither alive.
 */
#include "Views/Shared/Controls/WinUI/WindowViewport.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "Views/Shared/Controls/WinUI/KitMarkup.h"
#include "platform/winui/Event.h"
#include "platform/winui/Layout.h"

namespace murmurquill::winUI {

namespace {

// The content follows the viewport's size, held at the minimum below it.
void fitViewportContent(const winui::ScrollViewer& viewer, const std::weak_ptr<winui::FrameworkElement>& weak,
                        winui::Size minimum) {
  // Does nothing when the content is gone or the viewer has since been given another one: only the
  // element passed to minimumSizeViewport is ever resized.
  auto content = weak.lock();
  if (!content || viewer.content().object() != content) return;
  const double width = viewer.get<double>(winui::ScrollViewer::ViewportWidthProperty());
  const double height = viewer.get<double>(winui::ScrollViewer::ViewportHeightProperty());
  // Before the first layout pass the viewport is unknown: the content waits at the minimum.
  const double targetWidth = std::max(width, minimum.width);
  // Each axis is clamped on its own: with a minimum of 1080 by 720, a viewport of 1400 by 500
  // gives content of 1400 by 720.
  const double targetHeight = std::max(height, minimum.height);
  // An unset width is NaN and differs from any target, so the first call writes it; later calls
  // skip equal values and cause no further layout.
  if (content->width() != targetWidth) content->setWidth(targetWidth);
  if (content->height() != targetHeight) content->setHeight(targetHeight);
}

// The offset along one axis that shows [start, start + size) in a viewport of `viewport` at
// `offset`, or none when it shows already; a target larger than the viewport shows its start.
std::optional<double> offsetShowing(double start, double size, double viewport, double offset) {
  if (start >= offset && start + size <= offset + viewport) return std::nullopt;
  // A target larger than the viewport that already sits at its start yields the current offset
  // again, so nothing moves.
  if (start < offset || size > viewport) return start;
  // What remains lies past the far edge, so the ends are aligned: start 1000, size 80 and viewport
  // 640 give 1000 + 80 - 640 = 440.
  return start + size - viewport;
}

void showFocused(winui::ScrollViewer& viewer, winui::UIElement& focused) {
  auto content = std::dynamic_pointer_cast<winui::UIElement>(viewer.content().object());
  if (!content || (viewer.scrollableWidth() <= 0 && viewer.scrollableHeight() <= 0)) return;
  const auto size = focused.renderSize();
  // Measured against the content and not the viewer, so the points are already in the units of the
  // scroll offsets, whatever the current offset is.
  const winui::Point start = winui::transformPoint(focused, content.get(), {0, 0});
  const winui::Point end = winui::transformPoint(focused, content.get(), {size.width, size.height});
  // A mirroring transform can put the end before the start, hence the smaller coordinate and the
  // absolute size.
  const double x = std::min(start.x, end.x), y = std::min(start.y, end.y);
  auto horizontal = offsetShowing(x, std::abs(end.x - start.x), viewer.viewportWidth(), viewer.horizontalOffset());
  auto vertical = offsetShowing(y, std::abs(end.y - start.y), viewer.viewportHeight(), viewer.verticalOffset());
  // An axis without a value keeps its offset.
  if (horizontal || vertical) viewer.changeView(horizontal, vertical);
}

}  // namespace

std::shared_ptr<winui::ScrollViewer> minimumSizeViewport(std::shared_ptr<winui::FrameworkElement> content,
                                                         winui::Size minimum) {
  auto viewer = markupElement<winui::ScrollViewer>(
      u"ScrollViewer",
      u"HorizontalScrollMode=\"Auto\" HorizontalScrollBarVisibility=\"Auto\" VerticalScrollMode=\"Auto\" "
      u"VerticalScrollBarVisibility=\"Auto\" IsTabStop=\"False\"");
  viewer->setName(u"WindowViewport");
  viewer->setHorizontalAlignment(winui::HorizontalAlignment::Stretch);
  viewer->setVerticalAlignment(winui::VerticalAlignment::Stretch);
  content->setHorizontalAlignment(winui::HorizontalAlignment::Left);
  content->setVerticalAlignment(winui::VerticalAlignment::Top);
  // A strong capture in the callbacks would keep a replaced content alive as long as the viewer.
  std::weak_ptr<winui::FrameworkElement> weak = content;
  viewer->setContent(content);
  for (const auto* property : {&winui::ScrollViewer::ViewportWidthProperty(), &winui::ScrollViewer::ViewportHeightProperty()}) {
    viewer->registerPropertyChangedCallback(*property,
                                            [weak, minimum](winui::DependencyObject& sender, const winui::DependencyProperty&) {
                                              winui::invokeAsHandler([&] {
                                                fitViewportContent(static_cast<winui::ScrollViewer&>(sender), weak, minimum);
                                              });
                                            });
  }
  // Sizes the content at once, without waiting for a first change of the viewport.
  fitViewportContent(*viewer, weak, minimum);
  // GotFocus bubbles, so this one handler sees focus arriving on any element inside;
  // originalSource is the one that took it.
  viewer->addHandler(winui::UIElement::GotFocusEvent(),
                     [](const std::shared_ptr<winui::Object>& sender, winui::RoutedEventArgs& args) {
                       winui::invokeAsHandler([&] {
                         auto focused = std::dynamic_pointer_cast<winui::UIElement>(args.originalSource);
                         auto self = std::dynamic_pointer_cast<winui::ScrollViewer>(sender);
                         if (!focused || !self || focused->focusState() != winui::FocusState::Keyboard) return;
                         showFocused(*self, *focused);
                       });
                     });
  return viewer;
}

}  // namespace murmurquill::winUI
