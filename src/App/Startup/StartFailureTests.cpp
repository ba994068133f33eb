/*
 * Gives startFailureCauseOf one matching failure result and a row of near misses, most of them
 * differing from it in one respect, and expects unknown for each of the misses.
 */
#include "App/Startup/StartFailure.h"

#include <gtest/gtest.h>

#include <string>

namespace murmurquill {
namespace {

TEST(StartFailure, OnlyAFailureResultOfARefusedThreadStartNamesThatCause) {
  const std::string refused = std::string(threadStartRefusedDiagnostic);
  struct Row {
    const char* name;
    std::string text;
    StartFailureCause cause;
  };
  // The raw string pieces are joined around the diagnostic without escaping, which works because
  // that text has no quotes or backslashes. The "hresult" value plays no part in the decision:
  // only the first row has one.
  const Row rows[] = {
      {"the failure result of a refused thread start",
       R"({"diagnostic":")" + refused + R"(","hresult":-2147467259,"ready":false})",
       StartFailureCause::threadStartRefused},
      {"another failure", R"({"diagnostic":"Native authentication startup failed","ready":false})",
       StartFailureCause::unknown},
      {"a ready start with that text", R"({"diagnostic":")" + refused + R"(","ready":true})",
       StartFailureCause::unknown},
      {"no readiness named", R"({"diagnostic":")" + refused + R"("})", StartFailureCause::unknown},
      {"readiness not a boolean", R"({"diagnostic":")" + refused + R"(","ready":0})", StartFailureCause::unknown},
      {"a diagnostic that is no text", R"({"diagnostic":7,"ready":false})", StartFailureCause::unknown},
      {"the text cut short", R"({"diagnostic":")" + refused.substr(0, 20) + R"(","ready":false})",
       StartFailureCause::unknown},
      {"not an object", "[false]", StartFailureCause::unknown},
      {"damaged", R"({"diagnostic":")" + refused, StartFailureCause::unknown},
      {"empty", "", StartFailureCause::unknown},
  };
  for (const Row& row : rows) {
    // Names the row in a failure message, since all rows share one expectation.
    SCOPED_TRACE(row.name);
    EXPECT_EQ(startFailureCauseOf(row.text), row.cause);
  }
}

}  // namespace
}  // namespace murmurquill
