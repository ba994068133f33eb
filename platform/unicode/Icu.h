#pragma once
// The ICU library as the system's text services bind it: a module handle and its C entry points,
// looked up by their plain ICU names.
//
// 1. `IcuLibrary::load` gives a handle, or null when ICU is absent. Absence is a state callers must
//    handle anyway (the library may be missing from a system); the test switch `setIcuAbsent` makes
//    it happen on demand.
// 2. `entryPoint` returns the address of a known entry point, or null for an unknown (or withheld)
//    name. Cast it to the matching `*Fn` type below before calling; the types are this layer's own
//    and match the addresses it hands out exactly.
// 3. A handle stays valid while any copy of its shared pointer lives; the library is released when
//    the last one goes (`loadedIcuLibraryCount` tells tests whether one is still held).
// 4. Everything here is thread-safe; the entry points are those of ICU's C API and thread-safe in
//    the way ICU documents (an iterator is used by one thread at a time).
// ICU is linked into the program on this platform, so "loading" binds the linked entry points.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace murmurquill::platform::unicode::icu {

using UChar = char16_t;
using UChar32 = std::int32_t;
using UBool = std::int8_t;
// ICU status: 0 or less is success, above 0 a failure.
using UErrorCode = std::int32_t;
struct UBreakIterator;      // opaque
struct UNormalizer2;        // opaque
struct URegularExpression;  // opaque

inline constexpr UErrorCode kZeroError = 0;
inline constexpr UErrorCode kBufferOverflowError = 15;
constexpr bool isSuccess(UErrorCode status) noexcept { return status <= 0; }

inline constexpr std::int32_t kBreakCharacter = 0;            // UBRK_CHARACTER
inline constexpr std::int32_t kBreakDone = -1;                // UBRK_DONE
inline constexpr std::int32_t kPropertyAlphabetic = 0;        // UCHAR_ALPHABETIC
inline constexpr std::int32_t kPropertyNumericType = 0x1009;  // UCHAR_NUMERIC_TYPE
inline constexpr std::int32_t kCharTypeNonSpacingMark = 6;    // U_NON_SPACING_MARK
inline constexpr std::int32_t kCharTypeFormat = 16;           // U_FORMAT_CHAR
inline constexpr std::uint32_t kRegexCaseInsensitive = 2;     // UREGEX_CASE_INSENSITIVE

using UbrkOpenFn = UBreakIterator* (*)(std::int32_t type, const char* locale, const UChar* text,
                                       std::int32_t textLength, UErrorCode* status);
using UbrkCloseFn = void (*)(UBreakIterator* iterator);
// Points an open iterator at another text, from its start.
using UbrkSetTextFn = void (*)(UBreakIterator* iterator, const UChar* text, std::int32_t textLength,
                               UErrorCode* status);
using UbrkFirstFn = std::int32_t (*)(UBreakIterator* iterator);
using UbrkNextFn = std::int32_t (*)(UBreakIterator* iterator);
using UbrkLastFn = std::int32_t (*)(UBreakIterator* iterator);
using UbrkPreviousFn = std::int32_t (*)(UBreakIterator* iterator);
using UbrkFollowingFn = std::int32_t (*)(UBreakIterator* iterator, std::int32_t offset);
using UbrkPrecedingFn = std::int32_t (*)(UBreakIterator* iterator, std::int32_t offset);
using UbrkIsBoundaryFn = UBool (*)(UBreakIterator* iterator, std::int32_t offset);
using UIsalnumFn = UBool (*)(UChar32 c);
using UIsUWhiteSpaceFn = UBool (*)(UChar32 c);
using UCharTypeFn = std::int8_t (*)(UChar32 c);
using UHasBinaryPropertyFn = UBool (*)(UChar32 c, std::int32_t property);
using UGetIntPropertyValueFn = std::int32_t (*)(UChar32 c, std::int32_t property);
using Unorm2GetNfcInstanceFn = const UNormalizer2* (*)(UErrorCode* status);
using Unorm2NormalizeFn = std::int32_t (*)(const UNormalizer2* normalizer, const UChar* src, std::int32_t length,
                                           UChar* dest, std::int32_t capacity, UErrorCode* status);
using UStrToLowerFn = std::int32_t (*)(UChar* dest, std::int32_t destCapacity, const UChar* src, std::int32_t srcLength,
                                       const char* locale, UErrorCode* status);
// Case folding of a whole string; `options` 0 is the default (full) folding.
using UStrFoldCaseFn = std::int32_t (*)(UChar* dest, std::int32_t destCapacity, const UChar* src,
                                        std::int32_t srcLength, std::uint32_t options, UErrorCode* status);
// Regular expressions. `parseError` is ICU's UParseError record; callers here pass null.
using UregexOpenFn = URegularExpression* (*)(const UChar* pattern, std::int32_t patternLength, std::uint32_t flags,
                                             void* parseError, UErrorCode* status);
using UregexCloseFn = void (*)(URegularExpression* regex);
using UregexSetTextFn = void (*)(URegularExpression* regex, const UChar* text, std::int32_t textLength,
                                 UErrorCode* status);
// Measure with a null destination and capacity 0 (status kBufferOverflowError), then write.
using UregexReplaceAllFn = std::int32_t (*)(URegularExpression* regex, const UChar* replacement,
                                            std::int32_t replacementLength, UChar* dest, std::int32_t capacity,
                                            UErrorCode* status);

// Whether the whole text set last matches, from `startIndex`.
using UregexMatchesFn = UBool (*)(URegularExpression* regex, std::int32_t startIndex, UErrorCode* status);

// Generic entry point address; cast to the `*Fn` type of its name before calling.
using EntryPoint = void (*)();

class IcuLibrary {
 public:
  struct Options {
    // Behave as if the library were missing.
    bool absent = false;
    // Entry points to report as missing, to model an older or partial library.
    std::vector<std::string> withheldEntryPoints;
  };

  // Loads the library, honouring the process-wide absence switch. Null when absent.
  static std::shared_ptr<const IcuLibrary> load();
  // Loads with explicit options (the absence switch applies as well). Null when absent.
  static std::shared_ptr<const IcuLibrary> load(const Options& options);

  ~IcuLibrary();
  IcuLibrary(const IcuLibrary&) = delete;
  IcuLibrary& operator=(const IcuLibrary&) = delete;

  // The entry point named `name` (ICU's C name, for example "ubrk_open"), or null.
  EntryPoint entryPoint(std::string_view name) const noexcept;

 private:
  explicit IcuLibrary(std::vector<std::string> withheld);
  std::vector<std::string> withheld_;
};

// Number of library handles currently held in the process.
std::size_t loadedIcuLibraryCount() noexcept;

// Test switch: while set, `IcuLibrary::load` reports the library as absent. Code that binds the
// library once per process must see the switch before its first use.
void setIcuAbsent(bool absent) noexcept;
bool isIcuAbsent() noexcept;

}  // namespace murmurquill::platform::unicode::icu
