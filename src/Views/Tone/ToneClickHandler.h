#pragma once
// Internal to the Tone page: a click handler that runs its body only while the page still lives,
// so a click queued before the page closed does nothing.

#include <memory>
#include <utility>

#include "Views/Tone/ToneView.h"
#include "platform/winui/Event.h"
#include "platform/winui/Object.h"
#include "platform/winui/RoutedEvent.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/ToolTip.h"

namespace murmurquill::tonepage {

template <class Fn>
auto onClick(std::weak_ptr<ToneView> weak, Fn body) {
  return [weak, body = std::move(body)](const std::shared_ptr<platform::winui::Object>& sender,
                                        platform::winui::RoutedEventArgs&) {
    platform::winui::invokeAsHandler([&] {
      // A click answers what the tooltip described: it goes, rather than stay over the panel or
      // dialog the click opens while the pointer rests on the button.
      if (auto element = platform::winui::as<platform::winui::DependencyObject>(sender))
        if (auto tip = platform::winui::as<platform::winui::ToolTip>(
                platform::winui::ToolTipService::getToolTip(*element).object()))
          tip->setIsOpen(false);
      if (auto view = weak.lock()) body(*view);
    });
  };
}

}  // namespace murmurquill::tonepage
