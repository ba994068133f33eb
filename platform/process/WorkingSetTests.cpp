#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/process/WorkingSet.h"

// A sanitizer's allocator keeps its own free lists, which the malloc trim does not reach.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MQ_TRIM_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define MQ_TRIM_SANITIZER_ALLOCATOR 1
#endif
#endif

namespace murmurquill::platform::process {
namespace {

// What the trim must leave as it was: written data, tables the loader relocated at start, code,
// constants and a call through a virtual table.
int trimWrittenCounter = 0;
const char* const trimRelocatedTable[] = {"first", "second", "third"};

struct TrimShape {
  virtual ~TrimShape() = default;
  virtual int corners() const { return 0; }
};
struct TrimSquare final : TrimShape {
  int corners() const override { return 4; }
};

[[gnu::noinline]] int trimSumOfSquares(int n) {
  int sum = 0;
  for (int i = 1; i <= n; ++i) sum += i * i;
  return sum;
}


TEST(WorkingSetTrim, TheProgramRunsOnWithItsDataAsItWasAndItsCodeGivenBack) {
  trimWrittenCounter = 41;
  std::unique_ptr<TrimShape> shape = std::make_unique<TrimSquare>();
  ASSERT_EQ(shape->corners(), 4);
  ASSERT_EQ(trimSumOfSquares(10), 385);

  const WorkingSetTrim trim = trimWorkingSet();
  EXPECT_GT(trim.imageResidentBytes, 0u);
  EXPECT_GT(trim.imageReleasedBytes, 0u);
  EXPECT_LE(trim.imageReleasedBytes, trim.imageResidentBytes);
  // The writable and relocated mappings stay resident.
  EXPECT_LT(trim.imageReleasedBytes, trim.imageResidentBytes);

  struct Check {
    const char* what;
    std::function<bool()> holds;
  };
  const std::vector<Check> checks = {
      {"written data", [] { return ++trimWrittenCounter == 42; }},
      {"relocated table", [] { return std::string(trimRelocatedTable[1]) == "second"; }},
      {"code", [] { return trimSumOfSquares(10) == 385; }},
      {"virtual call", [&shape] { return shape->corners() == 4; }},
      {"constant text", [] { return std::string("constant text").size() == 13; }},
  };
  for (const Check& check : checks) EXPECT_TRUE(check.holds()) << check.what;

  // A second trim finds the mappings it may drop nearly empty again and leaves the others.
  const WorkingSetTrim again = trimWorkingSet();
  EXPECT_LT(again.imageResidentBytes, trim.imageResidentBytes);
  EXPECT_EQ(trimWrittenCounter, 42);
}

#ifndef MQ_TRIM_SANITIZER_ALLOCATOR
TEST(WorkingSetTrim, FreePagesAmidLiveBlocksGoBackToTheSystem) {
  // 32 MB of small blocks with one in every 64 kept: the free runs between them lie amid the
  // heap, below its top, where only a trim returns them.
  constexpr std::size_t blockSize = 1024;
  constexpr std::size_t blocks = 32 * 1024;
  std::vector<void*> all(blocks);
  for (void*& block : all) {
    block = std::malloc(blockSize);
    ASSERT_NE(block, nullptr);
    static_cast<volatile char*>(block)[0] = 1;
    static_cast<volatile char*>(block)[blockSize - 1] = 1;
  }
  for (std::size_t i = 0; i < blocks; ++i) {
    if (i % 64 != 0) {
      std::free(all[i]);
      all[i] = nullptr;
    }
  }
  const std::size_t before = processResidentBytes();
  const WorkingSetTrim trim = trimWorkingSet();
  EXPECT_GT(trim.residentAfterImageBytes, trim.residentAfterBytes + 16u * 1024 * 1024);
  EXPECT_LT(processResidentBytes() + 16u * 1024 * 1024, before);
  for (void* block : all) std::free(block);
}
#endif

}  // namespace
}  // namespace murmurquill::platform::process
