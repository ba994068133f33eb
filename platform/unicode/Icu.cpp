/*
 * Hands out ICU's linked C functions by name, as if they came from a library loaded at run time. A
 * lookup goes from the name through a fixed table to an adapter, whose address is returned as a
 * generic function pointer that the caller casts back to its `*Fn` type. The adapters translate
 * between this layer's integer and opaque types and ICU's own, and leave the work to ICU. Handles
 * carry just their list of withheld names; an atomic flag and an atomic count are shared by the
 * whole process.
 */
#include "platform/unicode/Icu.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/uregex.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <atomic>

namespace murmurquill::platform::unicode::icu {
namespace {

// Adapters with exactly the signatures of the `*Fn` types: ICU's own declarations use enums and
// differently named opaque structs, and calling through a mismatched function type is undefined.
::UBreakIterator* native(UBreakIterator* iterator) { return reinterpret_cast<::UBreakIterator*>(iterator); }

// The status is copied in as well as out, here and in the other adapters that take one. ICU
// functions do nothing when the status already holds a failure, so callers can chain calls and
// check once, but must start from kZeroError. The iterator pointer is merely cast, so null after a
// failure stays null.
UBreakIterator* ubrkOpen(std::int32_t type, const char* locale, const UChar* text, std::int32_t textLength,
                         UErrorCode* status) {
  ::UErrorCode code = static_cast<::UErrorCode>(*status);
  ::UBreakIterator* iterator = ::ubrk_open(static_cast<::UBreakIteratorType>(type), locale, text, textLength, &code);
  *status = code;
  return reinterpret_cast<UBreakIterator*>(iterator);
}
void ubrkClose(UBreakIterator* iterator) { ::ubrk_close(native(iterator)); }
// ICU keeps a reference to the text and does not copy it, so the buffer must stay alive and
// unchanged while the iterator uses it. The same goes for the text given to ubrkOpen.
void ubrkSetText(UBreakIterator* iterator, const UChar* text, std::int32_t textLength, UErrorCode* status) {
  ::UErrorCode code = static_cast<::UErrorCode>(*status);
  ::ubrk_setText(native(iterator), text, textLength, &code);
  *status = code;
}
std::int32_t ubrkFirst(UBreakIterator* iterator) { return ::ubrk_first(native(iterator)); }
// The end of the iteration comes back as ICU's own -1, which is kBreakDone in this layer.
std::int32_t ubrkNext(UBreakIterator* iterator) { return ::ubrk_next(native(iterator)); }
std::int32_t ubrkLast(UBreakIterator* iterator) { return ::ubrk_last(native(iterator)); }
std::int32_t ubrkPrevious(UBreakIterator* iterator) { return ::ubrk_previous(native(iterator)); }
std::int32_t ubrkFollowing(UBreakIterator* iterator, std::int32_t offset) {
  return ::ubrk_following(native(iterator), offset);
}
std::int32_t ubrkPreceding(UBreakIterator* iterator, std::int32_t offset) {
  return ::ubrk_preceding(native(iterator), offset);
}
UBool ubrkIsBoundary(UBreakIterator* iterator, std::int32_t offset) {
  return ::ubrk_isBoundary(native(iterator), offset);
}
UBool uIsalnum(UChar32 c) { return ::u_isalnum(c); }
UBool uIsUWhiteSpace(UChar32 c) { return ::u_isUWhiteSpace(c); }
std::int8_t uCharType(UChar32 c) { return ::u_charType(c); }
UBool uHasBinaryProperty(UChar32 c, std::int32_t property) {
  return ::u_hasBinaryProperty(c, static_cast<::UProperty>(property));
}
std::int32_t uGetIntPropertyValue(UChar32 c, std::int32_t property) {
  return ::u_getIntPropertyValue(c, static_cast<::UProperty>(property));
}
// The normalizer is a shared instance owned by ICU. Callers must not release it, and the table has
// no entry point for that.
const UNormalizer2* unorm2GetNfcInstance(UErrorCode* status) {
  ::UErrorCode code = static_cast<::UErrorCode>(*status);
  const ::UNormalizer2* normalizer = ::unorm2_getNFCInstance(&code);
  *status = code;
  return reinterpret_cast<const UNormalizer2*>(normalizer);
}
// Returns the length the full result needs, even when it does not fit. A three-unit result with
// capacity 0 gives 3 and status 15, kBufferOverflowError; the caller then allocates, resets the
// status and calls again. The lowercase, folding and replacement adapters work the same way.
std::int32_t unorm2Normalize(const UNormalizer2* normalizer, const UChar* src, std::int32_t length, UChar* dest,
                             std::int32_t capacity, UErrorCode* status) {
  ::UErrorCode code = static_cast<::UErrorCode>(*status);
  const std::int32_t result =
      ::unorm2_normalize(reinterpret_cast<const ::UNormalizer2*>(normalizer), src, length, dest, capacity, &code);
  *status = code;
  return result;
}
// The locale changes the result: "I" becomes "i" in most languages but a dotless i in Turkish.
std::int32_t uStrToLower(UChar* dest, std::int32_t destCapacity, const UChar* src, std::int32_t srcLength,
                         const char* locale, UErrorCode* status) {
  ::UErrorCode code = static_cast<::UErrorCode>(*status);
  const std::int32_t result = ::u_strToLower(dest, destCapacity, src, srcLength, locale, &code);
  *status = code;
  return result;
}

// Full folding can lengthen the text, for example one sharp s to "ss", so a destination sized to
// the source may be too small.
std::int32_t uStrFoldCase(UChar* dest, std::int32_t destCapacity, const UChar* src, std::int32_t srcLength,
                          std::uint32_t options, UErrorCode* status) {
  ::UErrorCode code = static_cast<::UErrorCode>(*status);
  const std::int32_t result = ::u_strFoldCase(dest, destCapacity, src, srcLength, options, &code);
  *status = code;
  return result;
}

::URegularExpression* native(URegularExpression* regex) { return reinterpret_cast<::URegularExpression*>(regex); }
// `parseError` is untyped because the header does not expose ICU's record; null passes through as
// null. A returned expression is owned by the caller and released with uregexClose.
URegularExpression* uregexOpen(const UChar* pattern, std::int32_t patternLength, std::uint32_t flags, void* parseError,
                               UErrorCode* status) {
  ::UErrorCode code = static_cast<::UErrorCode>(*status);
  ::URegularExpression* regex =
      ::uregex_open(pattern, patternLength, flags, static_cast<::UParseError*>(parseError), &code);
  *status = code;
  return reinterpret_cast<URegularExpression*>(regex);
}
void uregexClose(URegularExpression* regex) { ::uregex_close(native(regex)); }
// As with the break iterator, the text is referenced and not copied; it must outlive the matches
// and replacements made on it.
void uregexSetText(URegularExpression* regex, const UChar* text, std::int32_t textLength, UErrorCode* status) {
  ::UErrorCode code = static_cast<::UErrorCode>(*status);
  ::uregex_setText(native(regex), text, textLength, &code);
  *status = code;
}
UBool uregexMatches(URegularExpression* regex, std::int32_t startIndex, UErrorCode* status) {
  ::UErrorCode code = static_cast<::UErrorCode>(*status);
  const UBool result = ::uregex_matches(native(regex), startIndex, &code);
  *status = code;
  return result;
}
// Works on the text set last. In the replacement, `$` starts a group reference and a backslash
// escapes, so literal text containing them must be escaped first.
std::int32_t uregexReplaceAll(URegularExpression* regex, const UChar* replacement, std::int32_t replacementLength,
                              UChar* dest, std::int32_t capacity, UErrorCode* status) {
  ::UErrorCode code = static_cast<::UErrorCode>(*status);
  const std::int32_t result = ::uregex_replaceAll(native(regex), replacement, replacementLength, dest, capacity, &code);
  *status = code;
  return result;
}

// Naming Fn explicitly makes the compiler check that the adapter has exactly that signature. A
// bare reinterpret_cast would accept a function of another type, and calling it through the `*Fn`
// type would be undefined. Casting to EntryPoint and back to the same type is guaranteed to give
// the original pointer.
template <class Fn>
EntryPoint erase(Fn fn) {
  return reinterpret_cast<EntryPoint>(fn);
}

struct NamedEntryPoint {
  std::string_view name;
  EntryPoint address;
};

// Each row ties the ICU name to its adapter and `*Fn` type. A new entry point needs all three, and
// until its row is here a lookup gives null.
const NamedEntryPoint kEntryPoints[] = {
    {"ubrk_open", erase<UbrkOpenFn>(&ubrkOpen)},
    {"ubrk_close", erase<UbrkCloseFn>(&ubrkClose)},
    {"ubrk_setText", erase<UbrkSetTextFn>(&ubrkSetText)},
    {"ubrk_first", erase<UbrkFirstFn>(&ubrkFirst)},
    {"ubrk_next", erase<UbrkNextFn>(&ubrkNext)},
    {"ubrk_last", erase<UbrkLastFn>(&ubrkLast)},
    {"ubrk_previous", erase<UbrkPreviousFn>(&ubrkPrevious)},
    {"ubrk_following", erase<UbrkFollowingFn>(&ubrkFollowing)},
    {"ubrk_preceding", erase<UbrkPrecedingFn>(&ubrkPreceding)},
    {"ubrk_isBoundary", erase<UbrkIsBoundaryFn>(&ubrkIsBoundary)},
    {"u_isalnum", erase<UIsalnumFn>(&uIsalnum)},
    {"u_isUWhiteSpace", erase<UIsUWhiteSpaceFn>(&uIsUWhiteSpace)},
    {"u_charType", erase<UCharTypeFn>(&uCharType)},
    {"u_hasBinaryProperty", erase<UHasBinaryPropertyFn>(&uHasBinaryProperty)},
    {"u_getIntPropertyValue", erase<UGetIntPropertyValueFn>(&uGetIntPropertyValue)},
    {"unorm2_getNFCInstance", erase<Unorm2GetNfcInstanceFn>(&unorm2GetNfcInstance)},
    {"unorm2_normalize", erase<Unorm2NormalizeFn>(&unorm2Normalize)},
    {"u_strToLower", erase<UStrToLowerFn>(&uStrToLower)},
    {"u_strFoldCase", erase<UStrFoldCaseFn>(&uStrFoldCase)},
    {"uregex_open", erase<UregexOpenFn>(&uregexOpen)},
    {"uregex_close", erase<UregexCloseFn>(&uregexClose)},
    {"uregex_setText", erase<UregexSetTextFn>(&uregexSetText)},
    {"uregex_replaceAll", erase<UregexReplaceAllFn>(&uregexReplaceAll)},
    {"uregex_matches", erase<UregexMatchesFn>(&uregexMatches)},
};

// Read when a handle is requested; handles that already exist keep working after it is set.
std::atomic<bool> gAbsent{false};
std::atomic<std::size_t> gLoaded{0};

}  // namespace

std::shared_ptr<const IcuLibrary> IcuLibrary::load() { return load(Options{}); }

std::shared_ptr<const IcuLibrary> IcuLibrary::load(const Options& options) {
  if (options.absent || gAbsent.load()) return nullptr;
  // The constructor is private, so std::make_shared could not call it.
  return std::shared_ptr<const IcuLibrary>(new IcuLibrary(options.withheldEntryPoints));
}

// Counts library objects, not shared pointers: copying a handle leaves the count alone, and it
// drops when the last copy goes.
IcuLibrary::IcuLibrary(std::vector<std::string> withheld) : withheld_(std::move(withheld)) { ++gLoaded; }

IcuLibrary::~IcuLibrary() { --gLoaded; }

EntryPoint IcuLibrary::entryPoint(std::string_view name) const noexcept {
  // Checked before the table, so a withheld name is reported missing although its adapter exists.
  if (std::find(withheld_.begin(), withheld_.end(), name) != withheld_.end()) return nullptr;
  for (const auto& entry : kEntryPoints) {
    if (entry.name == name) return entry.address;
  }
  return nullptr;
}

std::size_t loadedIcuLibraryCount() noexcept { return gLoaded.load(); }

// Affects later calls of load, in any thread; it does not release or disable anything already
// bound.
void setIcuAbsent(bool absent) noexcept { gAbsent.store(absent); }

bool isIcuAbsent() noexcept { return gAbsent.load(); }

}  // namespace murmurquill::platform::unicode::icu
