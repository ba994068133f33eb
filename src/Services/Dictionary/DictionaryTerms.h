#pragma once
// The replacements of the personal dictionary applied to a finished transcript, on the user's
// machine, with the system ICU's regular expressions.
//
// 1. Only "mapping" entries with a non-empty key and a source that is absent, "manual" or
//    "learned" are applied, one after the other in the order given, each to the output of the one
//    before; matching ignores case, the value is inserted literally as stored.
// 2. A key of scripts written without spaces (kana, CJK ideographs, Hangul syllables, Thai)
//    matches anywhere. Any other key matches as a whole word: a word boundary is required at each
//    end of the key that is a word character, so "ok" leaves "bookkeeping" alone and "c++" is
//    found before a blank and at the end of the text.
// 3. Every failure (ICU or one of its four regular-expression entry points missing, a transcript
//    that is not UTF-8, an expression that does not compile, a result over 1,048,576 UTF-16 units)
//    throws `DictionaryError::invalidResponse` and abandons the whole call.
// 4. The process-wide binding is made once, on the first call, and never retried. Thread-safe.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Services/Dictionary/DictionaryRecords.h"
#include "platform/unicode/Icu.h"

namespace murmurquill {

struct IcuRegexFunctions {
  std::shared_ptr<const platform::unicode::icu::IcuLibrary> module;
  platform::unicode::icu::UregexOpenFn open = nullptr;
  platform::unicode::icu::UregexCloseFn close = nullptr;
  platform::unicode::icu::UregexSetTextFn setText = nullptr;
  platform::unicode::icu::UregexReplaceAllFn replaceAll = nullptr;

  bool complete() const noexcept { return open && close && setText && replaceAll; }
};

// Binds the four entry points of `library` (null: all empty).
IcuRegexFunctions bindIcuRegexFunctions(std::shared_ptr<const platform::unicode::icu::IcuLibrary> library);
const IcuRegexFunctions& icuRegexFunctions();

inline constexpr std::int32_t kMaxReplacedLength = 1048576;

std::string applyDictionaryTerms(std::string_view text, const std::vector<DictionaryEntry>& entries);
std::string applyDictionaryTerms(std::string_view text, const std::vector<DictionaryEntry>& entries,
                                 const IcuRegexFunctions& icu);

}  // namespace murmurquill
