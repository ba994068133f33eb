/*
 * Answers kind checks and by-name property lookups by walking from a type description along its
 * base pointers until something matches or the chain ends in null. Each walk starts at the type
 * itself, so a derived declaration hides one of the same name in a base.
 */
#include "platform/winui/Object.h"

#include "platform/winui/DependencyProperty.h"

namespace murmurquill::platform::winui {

TypeInfo::TypeInfo(std::u16string_view name, const TypeInfo* base, Factory factory,
                   std::initializer_list<const DependencyProperty*> properties,
                   const DependencyProperty* contentProperty)
    : name_(name), base_(base), factory_(factory), properties_(properties), contentProperty_(contentProperty) {}

bool TypeInfo::isA(const TypeInfo& other) const noexcept {
  // Descriptions are compared by address, not by name, so a type must keep a single instance.
  for (auto t = this; t; t = t->base_)
    if (t == &other) return true;
  return false;
}

// Skips attached properties, so a name declared only as attached yields null here.
const DependencyProperty* TypeInfo::findProperty(std::u16string_view name) const noexcept {
  for (auto t = this; t; t = t->base_)
    for (auto p : t->properties_)
      if (!p->attached() && p->name() == name) return p;
  return nullptr;
}

const DependencyProperty* TypeInfo::findAttachedProperty(std::u16string_view name) const noexcept {
  for (auto t = this; t; t = t->base_)
    for (auto p : t->properties_)
      if (p->attached() && p->name() == name) return p;
  return nullptr;
}

const DependencyProperty* TypeInfo::contentProperty() const noexcept {
  for (auto t = this; t; t = t->base_)
    if (t->contentProperty_) return t->contentProperty_;
  return nullptr;
}

}  // namespace murmurquill::platform::winui
