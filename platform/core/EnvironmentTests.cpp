#include "platform/core/Environment.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace murmurquill::platform {
namespace {

constexpr const char* testVariable = "MURMURQUILL_PLATFORM_ENV_TEST";

TEST(Environment, EmptyReadsAsMissingAndFixedBuffersReportTooLong) {
  struct Case {
    std::string_view name;
    std::optional<std::string> value;
    std::size_t bufferChars;
    win32Error error;
    std::string expected;
  };
  const Case cases[] = {
      {"missing", std::nullopt, 128, win32::envVarNotFound, ""},
      {"empty is missing", std::string(), 128, win32::envVarNotFound, ""},
      {"fits with its terminator", std::string(127, 'j'), 128, win32::success, std::string(127, 'j')},
      {"128 characters need 129 units", std::string(128, 'j'), 128, win32::insufficientBuffer, ""},
      {"counted in UTF-16 units, not bytes", "\xC3\xA9\xC3\xA9", 3, win32::success, "\xC3\xA9\xC3\xA9"},
      {"a character outside the BMP takes two units", "\xF0\x9F\x8E\xA4", 2, win32::insufficientBuffer, ""},
      {"value kept as it is, blanks included", " on ", 80, win32::success, " on "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnvironmentVariable scoped(testVariable, c.value);
    const auto read = readEnvironmentVariable(testVariable, c.bufferChars);
    EXPECT_EQ(read.error, c.error);
    EXPECT_EQ(read.value, c.expected);
    EXPECT_EQ(environmentVariable(testVariable).has_value(), c.value.has_value() && !c.value->empty());
  }
}

TEST(Environment, SetAndRemoveRefuseBadNamesAndRoundTrip) {
  ScopedEnvironmentVariable restore(testVariable, std::nullopt);
  EXPECT_EQ(setEnvironmentVariable(testVariable, "stateRoot/missing-browser"), win32::success);
  EXPECT_EQ(environmentVariable(testVariable), "stateRoot/missing-browser");
  EXPECT_EQ(setEnvironmentVariable(testVariable, ""), win32::success);
  EXPECT_FALSE(environmentVariable(testVariable)) << "set to empty reads as missing";
  EXPECT_EQ(removeEnvironmentVariable(testVariable), win32::success);
  EXPECT_EQ(removeEnvironmentVariable(testVariable), win32::success) << "removing twice is fine";

  for (const std::string_view bad : {std::string_view(""), std::string_view("A=B"), std::string_view("A\0B", 3)}) {
    EXPECT_EQ(setEnvironmentVariable(bad, "x"), win32::invalidParameter);
    EXPECT_EQ(removeEnvironmentVariable(bad), win32::invalidParameter);
    EXPECT_FALSE(environmentVariable(bad));
  }
  EXPECT_EQ(setEnvironmentVariable(testVariable, std::string_view("a\0b", 3)), win32::invalidParameter);
}

TEST(Environment, ScopedVariableRestoresAnEmptyPreviousValue) {
  ASSERT_EQ(setEnvironmentVariable(testVariable, ""), win32::success);
  {
    ScopedEnvironmentVariable scoped(testVariable, std::string("changed"));
    EXPECT_EQ(environmentVariable(testVariable), "changed");
  }
  const char* raw = std::getenv(testVariable);
  ASSERT_NE(raw, nullptr) << "an empty variable is restored, not removed";
  EXPECT_STREQ(raw, "");
  removeEnvironmentVariable(testVariable);
}

}  // namespace
}  // namespace murmurquill::platform
