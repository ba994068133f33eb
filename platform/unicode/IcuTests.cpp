/*
 * Checks loading ICU at run time: a handle from `IcuLibrary::load` resolves plain C names to
 * addresses, which the last two tests cast to typed function pointers and call. The absence switch
 * and the count of loaded libraries outlive a single handle, so one test puts the switch back and
 * another compares the count with its starting value.
 */
#include "platform/unicode/Icu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace murmurquill::platform::unicode::icu {
namespace {

const char* const kEntryPointNames[] = {
    "ubrk_open",
    "ubrk_close",
    "ubrk_first",
    "ubrk_next",
    "ubrk_last",
    "ubrk_previous",
    "u_isalnum",
    "u_isUWhiteSpace",
    "u_charType",
    "u_hasBinaryProperty",
    "u_getIntPropertyValue",
    "unorm2_getNFCInstance",
    "unorm2_normalize",
    "u_strToLower",
    "uregex_open",
    "uregex_close",
    "uregex_setText",
    "uregex_replaceAll",
};

TEST(IcuLibrary, OffersEveryEntryPointTheTextServicesBind) {
  const auto library = IcuLibrary::load();
  ASSERT_NE(library, nullptr);
  for (const char* name : kEntryPointNames) {
    SCOPED_TRACE(name);
    EXPECT_NE(library->entryPoint(name), nullptr);
  }
}

TEST(IcuLibrary, UnknownOrVersionedNamesAreNotEntryPoints) {
  const auto library = IcuLibrary::load();
  ASSERT_NE(library, nullptr);
  // Lookup wants the exact unsuffixed name: a version suffix, another letter case or an empty name
  // gives null.
  EXPECT_EQ(library->entryPoint("ubrk_open_72"), nullptr);
  EXPECT_EQ(library->entryPoint("UBRK_OPEN"), nullptr);
  EXPECT_EQ(library->entryPoint(""), nullptr);
}

TEST(IcuLibrary, WithheldEntryPointIsMissingAndOthersRemain) {
  const auto library = IcuLibrary::load({.absent = false, .withheldEntryPoints = {"u_strToLower"}});
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(library->entryPoint("u_strToLower"), nullptr);
  EXPECT_NE(library->entryPoint("ubrk_open"), nullptr);
}

TEST(IcuLibrary, AbsenceSwitchAndOptionBothHideTheLibrary) {
  EXPECT_EQ(IcuLibrary::load({.absent = true, .withheldEntryPoints = {}}), nullptr);
  setIcuAbsent(true);
  EXPECT_TRUE(isIcuAbsent());
  EXPECT_EQ(IcuLibrary::load(), nullptr);
  // The checks above are EXPECTs, so a failing one still reaches this reset; a switch left on
  // would make `load` return null in later tests.
  setIcuAbsent(false);
  EXPECT_NE(IcuLibrary::load(), nullptr);
}

TEST(IcuLibrary, LastHandleReleasesTheLibrary) {
  const std::size_t before = loadedIcuLibraryCount();
  {
    auto library = IcuLibrary::load();
    ASSERT_NE(library, nullptr);
    // The copy shares the one loaded library, so the count rises by one, not two, and falls once
    // both handles have left this scope.
    auto copy = library;
    EXPECT_EQ(loadedIcuLibraryCount(), before + 1);
  }
  EXPECT_EQ(loadedIcuLibraryCount(), before);
}

TEST(IcuLibrary, BoundBreakIteratorFindsGraphemeBoundaries) {
  const auto library = IcuLibrary::load();
  ASSERT_NE(library, nullptr);
  const auto open = reinterpret_cast<UbrkOpenFn>(library->entryPoint("ubrk_open"));
  const auto close = reinterpret_cast<UbrkCloseFn>(library->entryPoint("ubrk_close"));
  const auto first = reinterpret_cast<UbrkFirstFn>(library->entryPoint("ubrk_first"));
  const auto next = reinterpret_cast<UbrkNextFn>(library->entryPoint("ubrk_next"));
  const std::u16string text = u"e\u0301x";
  UErrorCode status = kZeroError;
  UBreakIterator* iterator =
      open(kBreakCharacter, "root", text.data(), static_cast<std::int32_t>(text.size()), &status);
  ASSERT_TRUE(isSuccess(status));
  ASSERT_NE(iterator, nullptr);
  std::vector<std::int32_t> boundaries{first(iterator)};
  for (std::int32_t at = next(iterator); at != kBreakDone; at = next(iterator)) boundaries.push_back(at);
  close(iterator);
  // The e at 0 and the combining accent at 1 form one grapheme, so 1 is no boundary; x spans 2 to
  // 3, the end of the text.
  EXPECT_EQ(boundaries, (std::vector<std::int32_t>{0, 2, 3}));
}

TEST(IcuLibrary, BoundLowercaseReportsOverflowOnPreflight) {
  const auto library = IcuLibrary::load();
  ASSERT_NE(library, nullptr);
  const auto lower = reinterpret_cast<UStrToLowerFn>(library->entryPoint("u_strToLower"));
  const std::u16string text = u"ABC";
  UErrorCode status = kZeroError;
  // No buffer and capacity 0 ask only for the length: ICU reports overflow yet returns the 3 units
  // the result needs.
  const std::int32_t length = lower(nullptr, 0, text.data(), 3, "", &status);
  EXPECT_EQ(status, kBufferOverflowError);
  EXPECT_EQ(length, 3);
}

}  // namespace
}  // namespace murmurquill::platform::unicode::icu
