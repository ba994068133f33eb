#pragma once
// Dependency properties: the identity of one property of a class, the kind of value it takes,
// its default and the class-level change hook.
//
// 1. A property object is created once (function-local static of its owner) and lives for the
//    process; code compares properties by address.
// 2. The kind is checked on every set: a value of another kind is refused with
//    hresult_invalid_argument, so a wrong markup value cannot land in the store.
// 3. Attached properties (Grid.Row, Canvas.Left, VisualStateManager.VisualStateGroups) may be
//    set on any dependency object.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/winui/Value.h"

namespace murmurquill::platform::winui {

class DependencyObject;

enum class ValueKind : std::int32_t {
  Any,  // texts, numbers and objects alike (Content, Tag, DataContext)
  Bool,
  Int,
  Enum,
  Double,
  String,
  Color,
  Thickness,
  CornerRadius,
  GridLength,
  Duration,
  Point,
  Object,  // an object of `objectType` or a derived type
};

// Names of an enumeration as markup writes them.
struct EnumInfo {
  std::u16string_view name;
  std::vector<std::pair<std::u16string_view, std::int32_t>> values;
  // Markup may also give the number itself (FontWeight="600").
  bool allowNumbers = false;
};

struct PropertyChangedArgs {
  const DependencyProperty& property;
  const Value& oldValue;
  const Value& newValue;
};

class DependencyProperty {
 public:
  using ChangedHook = void (*)(DependencyObject&, const PropertyChangedArgs&);
  // Refuses (throws) a value the owner cannot take, before anything is stored.
  using ValidateHook = void (*)(const DependencyObject&, const Value&);

  struct Options {
    ValueKind kind = ValueKind::Any;
    const TypeInfo* objectType = nullptr;  // for ValueKind::Object
    const EnumInfo* enumInfo = nullptr;    // for ValueKind::Enum / Int with names
    Value defaultValue;
    ChangedHook changed = nullptr;
    ValidateHook validate = nullptr;
    bool attached = false;
    // The value flows down the visual tree: an element without a value of its own in any layer
    // takes the value of the nearest ancestor whose type has a property of the same name that
    // also inherits (Foreground of a control reaches the TextBlock and the icon inside it).
    bool inherits = false;
    // A change shows only in the drawing (an opacity, a transform's offset): the window is drawn
    // again without a layout pass (VisualRevision.h).
    bool rendersOnly = false;

    Options withObjectType(const TypeInfo* t) const {
      auto o = *this;
      o.objectType = t;
      return o;
    }
    Options withEnum(const EnumInfo* e) const {
      auto o = *this;
      o.enumInfo = e;
      return o;
    }
    Options withChanged(ChangedHook h) const {
      auto o = *this;
      o.changed = h;
      return o;
    }
    Options withValidate(ValidateHook h) const {
      auto o = *this;
      o.validate = h;
      return o;
    }
    Options asAttached() const {
      auto o = *this;
      o.attached = true;
      return o;
    }
    Options asInherited() const {
      auto o = *this;
      o.inherits = true;
      return o;
    }
    Options asRenderedOnly() const {
      auto o = *this;
      o.rendersOnly = true;
      return o;
    }
  };
  static Options options(ValueKind kind, Value defaultValue = {}) {
    Options o;
    o.kind = kind;
    o.defaultValue = std::move(defaultValue);
    return o;
  }

  DependencyProperty(std::u16string_view ownerName, std::u16string_view name, Options options);
  DependencyProperty(const DependencyProperty&) = delete;
  DependencyProperty& operator=(const DependencyProperty&) = delete;

  std::u16string_view name() const noexcept { return name_; }
  std::u16string_view ownerName() const noexcept { return ownerName_; }
  // "Grid.Row" for attached properties, "Width" otherwise.
  std::u16string qualifiedName() const;
  ValueKind kind() const noexcept { return options_.kind; }
  const TypeInfo* objectType() const noexcept { return options_.objectType; }
  const EnumInfo* enumInfo() const noexcept { return options_.enumInfo; }
  const Value& defaultValue() const noexcept { return options_.defaultValue; }
  ChangedHook changedHook() const noexcept { return options_.changed; }
  ValidateHook validateHook() const noexcept { return options_.validate; }
  bool attached() const noexcept { return options_.attached; }
  bool inherits() const noexcept { return options_.inherits; }
  bool rendersOnly() const noexcept { return options_.rendersOnly; }

  // Whether `v` is a value this property may hold (an empty value always is: it clears).
  bool accepts(const Value& v) const noexcept;
  // Throws hresult_invalid_argument naming the property when `accepts` is false.
  void checkValue(const Value& v) const;

 private:
  std::u16string ownerName_;
  std::u16string name_;
  Options options_;
};

inline DependencyProperty::Options dpOptions(ValueKind kind, Value defaultValue = {}) {
  return DependencyProperty::options(kind, std::move(defaultValue));
}

}  // namespace murmurquill::platform::winui

// Defines `Class::NameProperty()`, created on first use.
#define MQ_WINUI_PROPERTY(Class, Name, ...)                                                                \
  const ::murmurquill::platform::winui::DependencyProperty& Class::Name##Property() {                      \
    static const ::murmurquill::platform::winui::DependencyProperty p(u## #Class, u## #Name, __VA_ARGS__); \
    return p;                                                                                              \
  }
