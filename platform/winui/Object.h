#pragma once
// The root of every object of the UI layer and the run-time type descriptions that the markup
// loader and the kind checks use.
//
// 1. Every class that markup can name has one `TypeInfo`, created on first use and never freed
//    or changed afterwards; so type descriptions may be read from any thread.
// 2. `isA` follows the single-inheritance chain; `as<T>` is the checked down-cast.
// 3. A type lists the dependency properties it declares; lookups by name walk the base chain.

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace murmurquill::platform::winui {

class DependencyProperty;
class Object;

class TypeInfo {
 public:
  using Factory = std::shared_ptr<Object> (*)();

  TypeInfo(std::u16string_view name, const TypeInfo* base, Factory factory,
           std::initializer_list<const DependencyProperty*> properties,
           const DependencyProperty* contentProperty = nullptr);
  TypeInfo(const TypeInfo&) = delete;
  TypeInfo& operator=(const TypeInfo&) = delete;

  std::u16string_view name() const noexcept { return name_; }
  const TypeInfo* base() const noexcept { return base_; }
  bool isA(const TypeInfo& other) const noexcept;
  // Null for abstract types.
  Factory factory() const noexcept { return factory_; }
  // A property declared by this type or a base, by its name ("Width"); null when none.
  const DependencyProperty* findProperty(std::u16string_view name) const noexcept;
  // An attached property this type owns ("Row" of Grid), by name; null when none.
  const DependencyProperty* findAttachedProperty(std::u16string_view name) const noexcept;
  // The property that child elements of a markup node fill; inherited from the base.
  const DependencyProperty* contentProperty() const noexcept;

 private:
  std::u16string name_;
  const TypeInfo* base_;
  Factory factory_;
  std::vector<const DependencyProperty*> properties_;
  const DependencyProperty* contentProperty_;
};

class Object : public std::enable_shared_from_this<Object> {
 public:
  virtual ~Object() = default;
  virtual const TypeInfo& type() const noexcept = 0;
  bool isA(const TypeInfo& t) const noexcept { return type().isA(t); }

 protected:
  Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
};

template <class T>
std::shared_ptr<T> as(const std::shared_ptr<Object>& o) noexcept {
  if (!o || !o->isA(T::staticType())) return nullptr;
  return std::static_pointer_cast<T>(o);
}

template <class T>
std::shared_ptr<Object> makeObject() {
  return std::make_shared<T>();
}

}  // namespace murmurquill::platform::winui

// Declares the type description of a class: put in the public part of the class body.
#define MQ_WINUI_TYPE()                                                         \
  static const ::murmurquill::platform::winui::TypeInfo& staticType() noexcept; \
  const ::murmurquill::platform::winui::TypeInfo& type() const noexcept override { return staticType(); }
