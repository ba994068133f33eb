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

}  // namespace murmurquill
