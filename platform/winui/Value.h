#pragma once
// The value a dependency property holds: nothing, a plain value, a text or an object. Enums are
// held as their 32-bit numbers. A text is shared, never copied, between the values that hold it
// (a box, the block that shows it and that block's run hold one buffer), and compares by content.

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <variant>

#include "platform/winui/Object.h"
#include "platform/winui/Values.h"

namespace murmurquill::platform::winui {

class Value {
 public:
  using SharedText = std::shared_ptr<const std::u16string>;
  using Storage = std::variant<std::monostate, bool, std::int32_t, double, SharedText, Color, Thickness,
                               CornerRadius, GridLength, Duration, Point, std::shared_ptr<Object>>;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool v) : v_(v) {}
  Value(std::int32_t v) : v_(v) {}
  Value(double v) : v_(v) {}
  Value(std::u16string v) : v_(std::make_shared<const std::u16string>(std::move(v))) {}
  Value(std::u16string_view v) : Value(std::u16string(v)) {}
  Value(const char16_t* v) : Value(std::u16string(v)) {}
  // Holds `text` itself (null: the empty text).
  static Value sharing(SharedText text) {
    Value v;
    v.v_ = text ? std::move(text) : std::make_shared<const std::u16string>();
    return v;
  }
  Value(Color v) : v_(v) {}
  Value(Thickness v) : v_(v) {}
  Value(CornerRadius v) : v_(v) {}
  Value(GridLength v) : v_(v) {}
  Value(Duration v) : v_(v) {}
  Value(Point v) : v_(v) {}
  template <class T, std::enable_if_t<std::is_base_of_v<Object, T>, int> = 0>
  Value(std::shared_ptr<T> v) {  // a null object is the empty value
    if (v) v_ = std::shared_ptr<Object>(std::move(v));
  }
  template <class E, std::enable_if_t<std::is_enum_v<E>, int> = 0>
  Value(E v) : v_(static_cast<std::int32_t>(v)) {}

  bool empty() const noexcept { return std::holds_alternative<std::monostate>(v_); }
  const Storage& storage() const noexcept { return v_; }

  template <class T>
  bool holds() const noexcept {
    if constexpr (std::is_enum_v<T>)
      return std::holds_alternative<std::int32_t>(v_);
    else if constexpr (std::is_same_v<T, std::u16string>)
      return std::holds_alternative<SharedText>(v_);
    else
      return std::holds_alternative<T>(v_);
  }

  // The held value as T; a default T when the value holds something else. Object pointers are
  // down-cast with a kind check (null when the object is of another kind).
  template <class T>
  T get() const {
    if constexpr (std::is_enum_v<T>) {
      if (auto p = std::get_if<std::int32_t>(&v_)) return static_cast<T>(*p);
      return T{};
    } else if constexpr (std::is_same_v<T, std::u16string>) {
      return text();
    } else if constexpr (std::is_same_v<T, std::shared_ptr<Object>>) {
      if (auto p = std::get_if<std::shared_ptr<Object>>(&v_)) return *p;
      return nullptr;
    } else if constexpr (requires { T::element_type::staticType(); }) {
      if (auto p = std::get_if<std::shared_ptr<Object>>(&v_)) return as<typename T::element_type>(*p);
      return nullptr;
    } else {
      if (auto p = std::get_if<T>(&v_)) return *p;
      return T{};
    }
  }

  std::shared_ptr<Object> object() const { return get<std::shared_ptr<Object>>(); }
  // The held text without a copy (empty when the value holds something else); valid while the
  // value lives.
  const std::u16string& text() const noexcept {
    static const std::u16string none;
    if (auto p = std::get_if<SharedText>(&v_); p && *p) return **p;
    return none;
  }
  // The held text's buffer, shared; null when the value holds no text.
  SharedText sharedText() const {
    if (auto p = std::get_if<SharedText>(&v_)) return *p;
    return nullptr;
  }

  // Same value; objects compare by identity, NaN equals NaN (an "Auto" size set twice is no change).
  friend bool operator==(const Value& a, const Value& b) {
    auto da = std::get_if<double>(&a.v_);
    auto db = std::get_if<double>(&b.v_);
    if (da && db) return *da == *db || (std::isnan(*da) && std::isnan(*db));
    auto ta = std::get_if<SharedText>(&a.v_);
    auto tb = std::get_if<SharedText>(&b.v_);
    if (ta && tb) return *ta == *tb || a.text() == b.text();
    return a.v_ == b.v_;
  }

 private:
  Storage v_;
};

}  // namespace murmurquill::platform::winui
