#pragma once
// Keyed resources with merged and theme dictionaries.
//
// Lookup in one dictionary (`find`): its own keys, then the theme dictionary of the asked theme
// ("Light", "Dark" or "HighContrast", falling back to "Default"), then the merged dictionaries
// from the last to the first, each searched the same way. So a dictionary merged later wins over
// one merged earlier, and a dictionary's own keys win over all it merges.
// Implicit styles are kept under `implicitStyleKey(type)`, a key markup cannot write.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/winui/DependencyObject.h"

namespace murmurquill::platform::winui {

enum class ThemeKey { Light, Dark, HighContrast };
std::u16string_view themeKeyName(ThemeKey key) noexcept;

class ResourceDictionary : public DependencyObject {
 public:
  MQ_WINUI_TYPE()
  ResourceDictionary();
  ~ResourceDictionary() override;

  static std::u16string implicitStyleKey(const TypeInfo& targetType);

  // Own keys only.
  bool hasKey(std::u16string_view key) const;
  std::optional<Value> lookup(std::u16string_view key) const;
  // Adds or replaces.
  void insert(std::u16string key, Value value);
  bool remove(std::u16string_view key);
  std::size_t size() const noexcept;
  std::vector<std::u16string> keys() const;

  std::vector<std::shared_ptr<ResourceDictionary>>& mergedDictionaries() noexcept { return merged_; }
  const std::vector<std::shared_ptr<ResourceDictionary>>& mergedDictionaries() const noexcept { return merged_; }
  // Keyed "Light", "Default", "HighContrast" (and "Dark").
  std::map<std::u16string, std::shared_ptr<ResourceDictionary>, std::less<>>& themeDictionaries() noexcept {
    return themes_;
  }
  const std::map<std::u16string, std::shared_ptr<ResourceDictionary>, std::less<>>& themeDictionaries() const noexcept {
    return themes_;
  }

  // The full lookup described above.
  std::optional<Value> find(std::u16string_view key, ThemeKey theme) const;

 private:
  std::vector<std::pair<std::u16string, Value>> entries_;  // in insertion order
  std::vector<std::shared_ptr<ResourceDictionary>> merged_;
  std::map<std::u16string, std::shared_ptr<ResourceDictionary>, std::less<>> themes_;
};

}  // namespace murmurquill::platform::winui
