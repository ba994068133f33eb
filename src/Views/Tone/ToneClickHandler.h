#pragma once
// Internal to the Tone page: a click handler that runs its body only while the page still lives,
// so a click queued before the page closed does nothing.

#include <memory>
#include <utility>

#include "Views/Tone/ToneView.h"
#include "platform/winui/Event.h"
#include "platform/winui/Object.h"
#include "platform/winui/RoutedEvent.h"

namespace murmurquill::tonepage {

template <class Fn>
auto onClick(std::weak_ptr<ToneView> weak, Fn body) {
  return [weak, body = std::move(body)](const std::shared_ptr<platform::winui::Object>&,
                                        platform::winui::RoutedEventArgs&) {
    platform::winui::invokeAsHandler([&] {
      if (auto view = weak.lock()) body(*view);
    });
  };
}

}  // namespace murmurquill::tonepage
