#pragma once
// A long list for the accessibility tests: a virtualising list of items "Dictation 1" to
// "Dictation <count>", each also the name readers are told for it, of which only the few near
// its viewport get containers.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/winui/ListView.h"
#include "platform/winui/Shapes.h"

namespace murmurquill::platform::xdisplay::testing {

inline std::shared_ptr<winui::ListView> longNamedList(std::u16string_view name, std::size_t count, double height) {
  auto list = std::make_shared<winui::ListView>();
  list->setVirtualizing(true);
  list->setHeight(height);
  winui::AutomationProperties::setName(*list, std::u16string(name));
  std::vector<winui::Value> items;
  for (std::size_t i = 0; i < count; ++i) {
    const auto number = std::to_string(i + 1);
    items.emplace_back(u"Dictation " + std::u16string(number.begin(), number.end()));
  }
  list->setItemsSource(items);
  for (std::size_t i = 0; i < count; ++i) list->setItemAutomationName(i, items[i].text());
  return list;
}

}  // namespace murmurquill::platform::xdisplay::testing
