#include "platform/core/ExceptionReason.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace murmurquill::platform {
namespace {

struct ReasonCase {
  std::string_view name;
  std::function<void()> raise;
  std::size_t maxBytes;
  std::string reason;
  std::string kind;
};

struct NotAStandardException {};

TEST(ExceptionReason, NamesWhatIsBeingHandledOnOneBoundedLine) {
  const ReasonCase cases[] = {
      {"a standard exception gives its text", [] { throw std::runtime_error("disk full"); }, 160, "disk full",
       "std_exception"},
      {"line feeds and other control characters become spaces",
       [] { throw std::runtime_error("first\nsecond\r\tthird\x7f"); }, 160, "first second  third ", "std_exception"},
      {"a long text is cut at the bound", [] { throw std::runtime_error("abcdefghij"); }, 4, "abcd", "std_exception"},
      {"a cut never splits a UTF-8 sequence", [] { throw std::runtime_error("ab\xC3\xA9z"); }, 3, "ab",
       "std_exception"},
      {"out of memory has a fixed text", [] { throw std::bad_alloc(); }, 160, "bad_alloc", "bad_alloc"},
      {"a system error's kind carries its category and code",
       [] { throw std::system_error(std::make_error_code(std::errc::permission_denied), "open"); }, 160,
       std::system_error(std::make_error_code(std::errc::permission_denied), "open").what(),
       "system_error:generic:" + std::to_string(static_cast<int>(std::errc::permission_denied))},
      {"anything else is unknown", [] { throw NotAStandardException{}; }, 160, "unknown_exception",
       "unknown_exception"},
      {"a thrown integer is unknown", [] { throw 7; }, 160, "unknown_exception", "unknown_exception"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.raise();
      FAIL() << "the case did not throw";
    } catch (...) {
      EXPECT_EQ(currentExceptionReason(c.maxBytes), c.reason);
      EXPECT_EQ(currentExceptionKind(), c.kind);
    }
  }
}

TEST(ExceptionReason, OutsideAHandlerThereIsNoException) {
  EXPECT_EQ(currentExceptionReason(), "no_exception");
  EXPECT_EQ(currentExceptionKind(), "no_exception");
}

}  // namespace
}  // namespace murmurquill::platform
