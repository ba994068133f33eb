#pragma once
// What the element tree and the markup loader need of the application: its resources, theme and
// default styles. The application registers itself for its UI thread; elements and loads on a
// thread without an application see no application resources.

#include <memory>
#include <optional>
#include <string_view>

#include "platform/winui/ResourceDictionary.h"
#include "platform/winui/Values.h"

namespace murmurquill::platform::winui {

class Style;

class ResourceHost {
 public:
  virtual ~ResourceHost() = default;
  // Application resources, then the system resources (high-contrast palette colours).
  virtual std::optional<Value> findApplicationResource(std::u16string_view key, ThemeKey theme) const = 0;
  virtual ApplicationTheme requestedTheme() const = 0;
  virtual bool highContrast() const = 0;
  // The platform's default style of a control type, or null.
  virtual std::shared_ptr<Style> defaultStyle(const TypeInfo& type) const = 0;
};

const ResourceHost* currentResourceHost() noexcept;
// Returns the previous host of this thread.
const ResourceHost* setCurrentResourceHost(const ResourceHost* host) noexcept;

}  // namespace murmurquill::platform::winui
