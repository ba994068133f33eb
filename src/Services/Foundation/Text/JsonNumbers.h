#pragma once
// Whole numbers read from the backend's JSON replies, where a fractional value stands for its
// whole part. A value that does not fit the target type fails instead of wrapping around.

#include <cstdint>

#include <nlohmann/json_fwd.hpp>

namespace murmurquill {

// Any JSON number, a fractional one truncated toward zero. Throws std::runtime_error
// "Invalid JSON number" for another type (a boolean too, unless `acceptBoolean`), and for a value
// outside the range of the result.
std::int64_t truncatedInt64(const nlohmann::json& value, bool acceptBoolean = false);
std::int32_t truncatedInt32(const nlohmann::json& value, bool acceptBoolean = false);

// As `value.get<std::int64_t>()` and `value.get<std::uint64_t>()` (an integer converts as the
// library converts it, a boolean or another type throws the library's type error), except for a
// fractional value outside the range, whose conversion the library leaves undefined: it throws
// std::runtime_error "Invalid JSON number". A fractional value inside it is truncated toward zero.
std::int64_t jsonInt64(const nlohmann::json& value);
std::uint64_t jsonUint64(const nlohmann::json& value);

}  // namespace murmurquill
