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

}  // namespace murmurquill
