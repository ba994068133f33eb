#pragma once
// On/off preferences that are on until the user turns them off. Values are std::any holding bool.

#include "Services/Preferences/LocalPreferenceDefinition.h"

#include <string>

namespace murmurquill {

inline constexpr std::string_view widgetShowAlwaysPreferenceKey = "widget.showAlways";
inline constexpr std::string_view muteWhileDictatingPreferenceKey = "audio.muteWhileDictating";

// Any boolean preference whose default is true. Stored as the JSON literal true or false; every
// other stored form (1, "true", null, {}) is refused, so the key falls back to true.
class EnabledByDefaultPreferenceDefinition : public TypedPreferenceDefinition<bool> {
 public:
  explicit EnabledByDefaultPreferenceDefinition(std::string key);

 protected:
  bool typedDefault() const override;
  std::optional<bool> read(std::string_view stored) const override;
  std::string write(const bool& value) const override;
};

// "widget.showAlways": the floating widget stays shown at all times.
class ShowToolkitBarAlwaysPreferenceDefinition : public EnabledByDefaultPreferenceDefinition {
 public:
  ShowToolkitBarAlwaysPreferenceDefinition();
};

}  // namespace murmurquill
