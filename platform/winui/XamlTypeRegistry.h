#pragma once
// The element types markup may name, by their names in the presentation namespace, and the
// owners of attached properties ("Grid", "AutomationProperties", "VisualStateManager").

#include <map>
#include <string>
#include <string_view>

#include "platform/winui/Object.h"

namespace murmurquill::platform::winui {

class XamlTypeRegistry {
 public:
  // Every type of this layer. Immutable once built; safe to share between threads.
  static const XamlTypeRegistry& builtIn();

  XamlTypeRegistry() = default;
  void add(const TypeInfo& type);
  const TypeInfo* find(std::u16string_view name) const;

 private:
  std::map<std::u16string, const TypeInfo*, std::less<>> types_;
};

}  // namespace murmurquill::platform::winui
