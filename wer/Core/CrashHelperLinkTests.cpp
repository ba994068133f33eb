#include "wer/Core/CrashHelperLink.h"

#include <gtest/gtest.h>

namespace murmurquill::wer {
namespace {

TEST(CrashHelperRequest, RoundTripsAndRefusesAnythingElse) {
  CrashInput input;
  input.threadId = 4343;
  input.exceptionCode = werRecord::stackBufferOverrun;
  input.parameterCount = 1;
  input.firstParameter = 0x1122334455667702ull;
  input.context = {0x7f0000001234, 0x7ffd00000100, 0x7ffd00000180};
  auto bytes = encodeCrashRequest(input);
  const auto decoded = decodeCrashRequest(bytes.data(), bytes.size());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->threadId, input.threadId);
  EXPECT_EQ(decoded->exceptionCode, input.exceptionCode);
  EXPECT_EQ(decoded->parameterCount, 1u);
  EXPECT_EQ(decoded->firstParameter, input.firstParameter);
  EXPECT_EQ(decoded->context, input.context);
  EXPECT_TRUE(decoded->fatal);
  EXPECT_EQ(decoded->size, kMinimumInputSize);

  struct Case {
    const char* what;
    std::size_t at;
    std::uint8_t value;
  };
  for (const auto& c :
       {Case{"magic", 0, 0}, Case{"version", 4, 2}, Case{"fatal flag of 2", 20, 2}, Case{"padding", 60, 1}}) {
    auto changed = bytes;
    changed[c.at] = c.value;
    EXPECT_FALSE(decodeCrashRequest(changed.data(), changed.size())) << c.what;
  }
  EXPECT_FALSE(decodeCrashRequest(bytes.data(), bytes.size() - 1));
  EXPECT_FALSE(decodeCrashRequest(nullptr, kCrashRequestSize));
  EXPECT_FALSE(askCrashHelper(CrashHelperLink{}, input, 0));  // no helper: the caller reports
}

}  // namespace
}  // namespace murmurquill::wer
