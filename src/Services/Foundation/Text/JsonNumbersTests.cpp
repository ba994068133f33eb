#include "Services/Foundation/Text/JsonNumbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace murmurquill {
namespace {

using nlohmann::json;

// The whole numbers of stored documents and replies convert as the JSON library converts them,
// except for fractional values beyond the range, whose library conversion is undefined: they fail
// as a value of the wrong type does, whichever way a caller then answers that.
TEST(JsonNumbers, WholeNumbersConvertAsTheLibraryDoesAndFractionsBeyondTheRangeFail) {
  struct Case {
    json value;
    std::optional<std::int64_t> signedValue;  // nothing: throws
    std::optional<std::uint64_t> unsignedValue;
  };
  const Case cases[] = {
      {json(0), 0, 0u},
      {json(-7), -7, static_cast<std::uint64_t>(-7)},  // a negative integer wraps, as before
      {json(9223372036854775807LL), 9223372036854775807LL, 9223372036854775807ULL},
      {json(18446744073709551615ULL), -1, 18446744073709551615ULL},  // wraps, as before
      {json(1740823100000.0), 1740823100000LL, 1740823100000ULL},
      {json(5.9), 5, 5u},
      {json(-5.9), -5, std::nullopt},
      {json(-0.5), 0, 0u},
      {json::parse("3.3333e92"), std::nullopt, std::nullopt},
      {json::parse("-5.5e51"), std::nullopt, std::nullopt},
      {json(9223372036854775808.0), std::nullopt, 9223372036854775808ULL},
      {json(18446744073709551616.0), std::nullopt, std::nullopt},
      {json(std::nan("")), std::nullopt, std::nullopt},
      {json(INFINITY), std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump());
    if (c.signedValue) {
      EXPECT_EQ(jsonInt64(c.value), *c.signedValue);
    } else {
      EXPECT_THROW(jsonInt64(c.value), std::runtime_error);
    }
    if (c.unsignedValue) {
      EXPECT_EQ(jsonUint64(c.value), *c.unsignedValue);
    } else {
      EXPECT_THROW(jsonUint64(c.value), std::runtime_error);
    }
  }
}

TEST(JsonNumbers, OtherTypesThrowTheLibrarysTypeError) {
  for (const json& value : {json(true), json("12"), json(nullptr), json::array({1}), json::object()}) {
    SCOPED_TRACE(value.dump());
    EXPECT_THROW(jsonInt64(value), json::type_error);
    EXPECT_THROW(jsonUint64(value), json::type_error);
  }
}

}  // namespace
}  // namespace murmurquill
