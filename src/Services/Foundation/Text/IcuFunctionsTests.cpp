/*
 * Loads ICU complete, with one symbol withheld, and not at all, and checks both the resulting
 * table and the number of libraries still loaded. The count shows whether a rejected library was
 * really released.
 */
#include "Services/Foundation/Text/IcuFunctions.h"

#include "Services/Foundation/Text/UnicodeText.h"

#include <gtest/gtest.h>

namespace murmurquill {
namespace {

TEST(IcuFunctions, ProcessTableIsBoundWhenIcuIsPresent) {
  EXPECT_TRUE(icuFunctions().bound());
  EXPECT_TRUE(isUnicodeServiceAvailable());
  // The same address twice: later calls return the one table and do not bind again.
  EXPECT_EQ(&icuFunctions(), &icuFunctions());
}

TEST(IcuFunctions, LibraryMissingAnyEntryPointIsNotKept) {
  const char* const names[] = {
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
  };
  // A baseline rather than zero, because the process table may already hold a library.
  const std::size_t heldBefore = platform::unicode::icu::loadedIcuLibraryCount();
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const auto table =
        loadIcuFunctions(platform::unicode::icu::IcuLibrary::load({.absent = false, .withheldEntryPoints = {name}}));
    EXPECT_FALSE(table.bound());
    // When the last name is withheld, ubrk_open was found, yet the caller must still get null: a
    // partly filled table is never returned.
    EXPECT_EQ(table.ubrkOpen, nullptr);
    EXPECT_EQ(platform::unicode::icu::loadedIcuLibraryCount(), heldBefore) << "library kept loaded";
  }
}

TEST(IcuFunctions, CompleteLibraryIsBoundAndHeld) {
  const std::size_t heldBefore = platform::unicode::icu::loadedIcuLibraryCount();
  {
    const auto table = loadIcuFunctions(platform::unicode::icu::IcuLibrary::load());
    EXPECT_TRUE(table.bound());
    EXPECT_NE(table.uStrToLower, nullptr);
    EXPECT_EQ(platform::unicode::icu::loadedIcuLibraryCount(), heldBefore + 1);
  }
  // The table held the last reference, so leaving its scope unloads the library.
  EXPECT_EQ(platform::unicode::icu::loadedIcuLibraryCount(), heldBefore);
}

TEST(IcuFunctions, AbsentLibraryGivesAnEmptyTable) {
  EXPECT_FALSE(loadIcuFunctions(nullptr).bound());
  // The switch is process-wide, so it is put back right after the load. The test calls
  // loadIcuFunctions because icuFunctions() would answer with a table cached earlier.
  platform::unicode::icu::setIcuAbsent(true);
  const auto table = loadIcuFunctions();
  platform::unicode::icu::setIcuAbsent(false);
  EXPECT_FALSE(table.bound());
}

}  // namespace
}  // namespace murmurquill
