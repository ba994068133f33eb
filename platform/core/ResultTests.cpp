#include "platform/core/Result.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace murmurquill::platform {
namespace {

// A value and an error of one type stay apart: only `failure` makes an error.
Result<std::string, std::string> parseName(std::string_view text) {
  if (text.empty()) return failure(std::string("empty name"));
  return std::string(text);
}

TEST(Result, HoldsEitherTheValueOrTheErrorAndSaysWhich) {
  const auto good = parseName("quill");
  ASSERT_TRUE(good.ok());
  EXPECT_TRUE(static_cast<bool>(good));
  EXPECT_EQ(good.value(), "quill");
  EXPECT_EQ(good.valueOr("fallback"), "quill");

  const auto bad = parseName("");
  ASSERT_FALSE(bad.ok());
  EXPECT_FALSE(static_cast<bool>(bad));
  EXPECT_EQ(bad.error(), "empty name");
  EXPECT_EQ(bad.valueOr("fallback"), "fallback");
}

TEST(Result, ReadingTheWrongHalfIsAProgrammingError) {
  const auto good = parseName("quill");
  const auto bad = parseName("");
  EXPECT_THROW((void)good.error(), std::logic_error);
  EXPECT_THROW((void)bad.value(), std::logic_error);
  EXPECT_THROW((void)parseName("").value(), std::logic_error);
}

TEST(Result, MovesAValueThatCannotBeCopied) {
  Result<std::unique_ptr<int>, int> made = std::make_unique<int>(7);
  ASSERT_TRUE(made.ok());
  std::unique_ptr<int> taken = std::move(made).value();
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(*taken, 7);

  Result<std::unique_ptr<int>, int> refused = failure(5);
  EXPECT_EQ(refused.error(), 5);
  EXPECT_EQ(std::move(refused).valueOr(nullptr), nullptr);
}

TEST(Result, AnOutcomeCarriesOnlySuccessOrItsError) {
  enum class Step { open, write };
  const auto run = [](bool fail) -> Outcome<Step> {
    if (fail) return failure(Step::write);
    return std::monostate{};
  };
  EXPECT_TRUE(run(false).ok());
  ASSERT_FALSE(run(true).ok());
  EXPECT_EQ(run(true).error(), Step::write);
}

}  // namespace
}  // namespace murmurquill::platform
