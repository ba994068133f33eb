#include "platform/core/Environment.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <string_view>

// Allocations made on each thread, so a test can see a read that allocates. Every operator new /
// delete of this test program goes through malloc and free, so the sanitizers still check them.
// The thread sanitizer's runtime defines them itself and a program cannot replace them there: under
// it nothing is counted, and the tests that count say so instead of passing on a count of zero.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define MQ_ENVIRONMENT_TESTS_CANNOT_COUNT 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define MQ_ENVIRONMENT_TESTS_CANNOT_COUNT 1
#endif

namespace {
thread_local std::size_t allocationsOnThisThread = 0;
#ifdef MQ_ENVIRONMENT_TESTS_CANNOT_COUNT
constexpr bool allocationsCounted = false;
#else
constexpr bool allocationsCounted = true;
#endif
}  // namespace

#ifndef MQ_ENVIRONMENT_TESTS_CANNOT_COUNT
void* operator new(std::size_t size) {
  ++allocationsOnThisThread;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#endif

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

// The check a hot path makes on every call (is the variable still what it was?) reads in place.
TEST(Environment, AVariableIsComparedInPlaceAsAReadWouldSeeIt) {
  if (!allocationsCounted) RecordProperty("allocations", "not counted: the thread sanitizer owns operator new");
  const std::string longName = std::string(testVariable) + "_LONGER";
  const std::string_view prefixName = std::string_view(testVariable).substr(0, 10);
  struct Case {
    std::string_view name;
    std::optional<std::string> set;
    std::optional<std::string> setLonger;  // a variable whose name starts with the one compared
    std::string_view compared;
    bool is;
  };
  const Case cases[] = {
      {"missing is the empty value", std::nullopt, std::nullopt, "", true},
      {"missing is no other value", std::nullopt, std::nullopt, "unix:path=/run/bus", false},
      {"empty is the empty value", std::string(), std::nullopt, "", true},
      {"the same value", "unix:path=/run/bus", std::nullopt, "unix:path=/run/bus", true},
      {"a longer value", "unix:path=/run/bus,guid=1", std::nullopt, "unix:path=/run/bus", false},
      {"a shorter value", "unix:path=/run", std::nullopt, "unix:path=/run/bus", false},
      {"set is not the empty value", "x", std::nullopt, "", false},
      {"a longer name is another variable", std::nullopt, "unix:path=/run/bus", "unix:path=/run/bus", false},
      {"beside a longer name, its own value", "a", "b", "a", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnvironmentVariable scoped(testVariable, c.set);
    ScopedEnvironmentVariable longer(longName, c.setLonger);
    const std::size_t before = allocationsOnThisThread;
    const bool is = environmentVariableIs(testVariable, c.compared);
    if (allocationsCounted) EXPECT_EQ(allocationsOnThisThread, before) << "compared without a copy";
    EXPECT_EQ(is, c.is);
    EXPECT_EQ(is, environmentVariable(testVariable).value_or("") == c.compared) << "as a read sees it";
    EXPECT_EQ(environmentVariableIs(prefixName, c.compared), c.compared.empty()) << "a shorter name is another variable";
  }
  EXPECT_TRUE(environmentVariableIs("A=B", "")) << "a name that cannot be set reads as missing";
  EXPECT_FALSE(environmentVariableIs("A=B", "x"));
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
