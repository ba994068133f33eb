/*
 * Converts JSON numbers to fixed-width integers, checking the range before each narrowing cast.
 * The truncated functions do their own type checks, while the json functions leave everything but
 * fractional values to the library.
 */
#include "Services/Foundation/Text/JsonNumbers.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace murmurquill {
namespace {

[[noreturn]] void invalidNumber() { throw std::runtime_error("Invalid JSON number"); }

}  // namespace

std::int64_t truncatedInt64(const nlohmann::json& value, bool acceptBoolean) {
  if (value.is_boolean() && acceptBoolean) return value.get<bool>() ? 1 : 0;
  // is_number_integer() is also true for unsigned values, which need the range check below.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto unsignedValue = value.get<std::uint64_t>();
    // Compared while still unsigned; after the cast 2^63 would look negative.
    if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) invalidNumber();
    return static_cast<std::int64_t>(unsignedValue);
  }
  if (value.is_number_float()) {
    const double whole = std::trunc(value.get<double>());
    // 2^63 is exactly representable; anything at or beyond it (or NaN) does not fit.
    if (!(whole >= -9223372036854775808.0 && whole < 9223372036854775808.0)) invalidNumber();
    return static_cast<std::int64_t>(whole);
  }
  // Reached by strings, null, arrays, objects, and booleans that were not accepted.
  invalidNumber();
}

// Truncation comes before the range check: 2147483647.9 gives 2147483647, while 2147483648 throws.
std::int32_t truncatedInt32(const nlohmann::json& value, bool acceptBoolean) {
  const std::int64_t wide = truncatedInt64(value, acceptBoolean);
  if (wide < std::numeric_limits<std::int32_t>::min() || wide > std::numeric_limits<std::int32_t>::max()) {
    invalidNumber();
  }
  return static_cast<std::int32_t>(wide);
}

std::int64_t jsonInt64(const nlohmann::json& value) {
  if (value.is_number_float()) return truncatedInt64(value);
  return value.get<std::int64_t>();
}

std::uint64_t jsonUint64(const nlohmann::json& value) {
  if (!value.is_number_float()) return value.get<std::uint64_t>();
  // Truncating first lets -0.5 through, since it becomes negative zero and passes the >= 0.0 test;
  // -1.0 fails.
  const double whole = std::trunc(value.get<double>());
  // 2^64 is exactly representable; anything at or beyond it, below zero, or NaN does not fit.
  if (!(whole >= 0.0 && whole < 18446744073709551616.0)) invalidNumber();
  return static_cast<std::uint64_t>(whole);
}

}  // namespace murmurquill
