/*
 * Describes one property and judges whether a value fits its kind. `accepts` just answers, so a
 * lookup can pass over a misfit, while `checkValue` turns the same answer into an exception for
 * setters.
 */
#include "platform/winui/DependencyProperty.h"

#include "platform/winui/HresultError.h"

namespace murmurquill::platform::winui {

DependencyProperty::DependencyProperty(std::u16string_view ownerName, std::u16string_view name, Options options)
    : ownerName_(ownerName), name_(name), options_(std::move(options)) {}

std::u16string DependencyProperty::qualifiedName() const {
  if (!options_.attached) return name_;
  return ownerName_ + u"." + name_;
}

bool DependencyProperty::accepts(const Value& v) const noexcept {
  if (v.empty()) return true;
  switch (options_.kind) {
    case ValueKind::Any:
      return true;
    case ValueKind::Bool:
      return v.holds<bool>();
    case ValueKind::Int:
    // Enumerations are stored as their number and share the test for Int; whether `enumInfo` lists
    // that number is not checked here.
    case ValueKind::Enum:
      return v.holds<std::int32_t>();
    case ValueKind::Double:
      return v.holds<double>();
    case ValueKind::String:
      return v.holds<std::u16string>();
    case ValueKind::Color:
      return v.holds<Color>();
    case ValueKind::Thickness:
      return v.holds<Thickness>();
    case ValueKind::CornerRadius:
      return v.holds<CornerRadius>();
    case ValueKind::GridLength:
      return v.holds<GridLength>();
    case ValueKind::Duration:
      return v.holds<Duration>();
    case ValueKind::Point:
      return v.holds<Point>();
    case ValueKind::Object: {
      // A value that holds no object is refused even when no type is required; without an
      // `objectType`, an object of any type fits.
      auto o = v.object();
      if (!o) return false;
      return !options_.objectType || o->isA(*options_.objectType);
    }
  }
  // Reached just for a kind outside the enumeration, since each case above returns.
  return false;
}

void DependencyProperty::checkValue(const Value& v) const {
  if (!accepts(v)) throw hresult_invalid_argument(u"The value does not fit the property " + qualifiedName());
}

}  // namespace murmurquill::platform::winui
