/*
 * Stores keyed values in a flat vector and answers two kinds of question: lookup() scans this
 * dictionary's own entries, while find() starts with lookup() and then recurses into theme and
 * merged dictionaries. insert() overwrites the value of a key already present, so each key occurs
 * once and keys() lists them in the order they were first added.
 */
#include "platform/winui/ResourceDictionary.h"

#include <algorithm>

namespace murmurquill::platform::winui {

std::u16string_view themeKeyName(ThemeKey key) noexcept {
  switch (key) {
    case ThemeKey::Light:
      return u"Light";
    case ThemeKey::Dark:
      return u"Dark";
    case ThemeKey::HighContrast:
      return u"HighContrast";
  }
  return u"Default";
}

const TypeInfo& ResourceDictionary::staticType() noexcept {
  static const TypeInfo t(u"ResourceDictionary", &DependencyObject::staticType(), &makeObject<ResourceDictionary>, {});
  return t;
}

ResourceDictionary::ResourceDictionary() = default;
ResourceDictionary::~ResourceDictionary() = default;

std::u16string ResourceDictionary::implicitStyleKey(const TypeInfo& targetType) {
  // For a type named Border the key is U+0001 followed by "type:Border"; types that share a name
  // share the key.
  return u"\u0001type:" + std::u16string(targetType.name());
}

bool ResourceDictionary::hasKey(std::u16string_view key) const { return lookup(key).has_value(); }

std::optional<Value> ResourceDictionary::lookup(std::u16string_view key) const {
  for (const auto& [k, v] : entries_)
    if (k == key) return v;
  return std::nullopt;
}

void ResourceDictionary::insert(std::u16string key, Value value) {
  for (auto& [k, v] : entries_)
    if (k == key) {
      v = std::move(value);
      return;
    }
  entries_.emplace_back(std::move(key), std::move(value));
}

bool ResourceDictionary::remove(std::u16string_view key) {
  return std::erase_if(entries_, [&](const auto& e) { return e.first == key; }) > 0;
}

std::size_t ResourceDictionary::size() const noexcept { return entries_.size(); }

std::vector<std::u16string> ResourceDictionary::keys() const {
  std::vector<std::u16string> out;
  for (const auto& e : entries_) out.push_back(e.first);
  return out;
}

std::optional<Value> ResourceDictionary::find(std::u16string_view key, ThemeKey theme) const {
  if (auto v = lookup(key)) return v;
  if (!themes_.empty()) {
    auto it = themes_.find(themeKeyName(theme));
    // Default stands in for an absent dictionary, not for an absent key: when "Light" exists but
    // lacks the key, the search goes straight on to the merged dictionaries.
    if (it == themes_.end()) it = themes_.find(std::u16string_view(u"Default"));
    if (it != themes_.end() && it->second)
      if (auto v = it->second->find(key, theme)) return v;
  }
  for (auto it = merged_.rbegin(); it != merged_.rend(); ++it)
    if (*it)
      if (auto v = (*it)->find(key, theme)) return v;
  return std::nullopt;
}

}  // namespace murmurquill::platform::winui
