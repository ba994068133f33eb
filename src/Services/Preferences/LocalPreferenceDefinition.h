#pragma once
// The contract every preference definition fulfils. The preferences service knows no key of its
// own: it loads, checks, compares and stores each key's value only through its definition.
//
// Rules for implementations:
//  1. key() is not empty and never changes.
//  2. decode() and normalize() never throw; they answer nothing for anything that is not a valid
//     value. Definitions validate and never repair: a damaged stored value is refused, not fixed.
//  3. encode() is only called with values normalize() accepted; another type throws
//     std::bad_any_cast. The text is compact JSON with object members in ascending byte order.
//  4. equals() is true only when both pointers are set and both hold equal values of the
//     definition's own type.
//  5. Everything is const and quick: the service calls it under its own lock, so a definition
//     must never call back into the service.

#include <any>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace murmurquill {

class ILocalPreferenceDefinition {
 public:
  virtual ~ILocalPreferenceDefinition() = default;
  virtual const std::string& key() const = 0;
  virtual std::any defaultValue() const = 0;
  virtual std::optional<std::any> decode(std::string_view stored) const = 0;
  virtual std::optional<std::any> normalize(const std::any* candidate) const = 0;
  virtual std::string encode(const std::any& value) const = 0;
  virtual bool equals(const std::any* left, const std::any* right) const = 0;
};

// A definition whose values are of one type T: it supplies the default, reads the stored text and
// writes a value; the base keeps the rules above (the key, the any wrapping, validation of both
// stored and given values, never throwing where rule 2 says so, typed equality).
template <typename T>
class TypedPreferenceDefinition : public ILocalPreferenceDefinition {
 public:
  const std::string& key() const final { return key_; }

  std::any defaultValue() const final { return std::any(typedDefault()); }

  std::optional<std::any> decode(std::string_view stored) const final {
    try {
      std::optional<T> value = read(stored);
      if (!value) return std::nullopt;
      return checked(*value);
    } catch (...) {
      // A stored value that does not decode is not a value; the caller falls back to the default.
      return std::nullopt;
    }
  }

  std::optional<std::any> normalize(const std::any* candidate) const final {
    const T* typed = candidate == nullptr ? nullptr : std::any_cast<T>(candidate);
    if (typed == nullptr) return std::nullopt;
    try {
      return checked(*typed);
    } catch (...) {
      // A value its own check throws on is not a valid value, and the caller is told so.
      return std::nullopt;
    }
  }

  std::string encode(const std::any& value) const final { return write(std::any_cast<const T&>(value)); }

  bool equals(const std::any* left, const std::any* right) const final {
    const T* a = left == nullptr ? nullptr : std::any_cast<T>(left);
    const T* b = right == nullptr ? nullptr : std::any_cast<T>(right);
    return a != nullptr && b != nullptr && *a == *b;
  }

 protected:
  explicit TypedPreferenceDefinition(std::string key) : key_(std::move(key)) {}

  virtual T typedDefault() const = 0;
  // The value the stored text holds, not yet validated; nothing when its form is wrong.
  virtual std::optional<T> read(std::string_view stored) const = 0;
  // The value as it is kept, or nothing when it is not valid. Every value is valid unless a
  // definition says otherwise.
  virtual std::optional<T> validated(const T& value) const { return value; }
  // Compact JSON text of a valid value.
  virtual std::string write(const T& value) const = 0;

 private:
  std::optional<std::any> checked(const T& value) const {
    std::optional<T> valid = validated(value);
    if (!valid) return std::nullopt;
    return std::any(std::move(*valid));
  }

  std::string key_;
};

}  // namespace murmurquill
