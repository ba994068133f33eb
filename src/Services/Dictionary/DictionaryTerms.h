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
// 5. `DictionaryReplacement` is the same function prepared once for a list of entries (the
//    dictionary changes far less often than transcripts arrive): it gives exactly what
//    `applyDictionaryTerms` gives, but runs the expression of an entry only when the entry's key
//    occurs in the text being replaced, ignoring case. One pass over the text's case folding finds
//    every such key however many entries there are, and after an entry that changed the text, one
//    more pass finds the keys the change brought in. With a few entries, or without ICU's case
//    folding, every entry runs, as in the plain function. Immutable once built; `apply` may run
//    on several threads at once. `icu` must outlive it.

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
  // Optional: with it, entries whose keys do not occur in the text are passed over unrun.
  platform::unicode::icu::UStrFoldCaseFn foldCase = nullptr;

  bool complete() const noexcept { return open && close && setText && replaceAll; }
};

// Binds the four entry points of `library` (null: all empty).
IcuRegexFunctions bindIcuRegexFunctions(std::shared_ptr<const platform::unicode::icu::IcuLibrary> library);
const IcuRegexFunctions& icuRegexFunctions();

inline constexpr std::int32_t kMaxReplacedLength = 1048576;

class DictionaryReplacement {
 public:
  // Throws like `applyDictionaryTerms` where ICU is missing.
  explicit DictionaryReplacement(std::vector<DictionaryEntry> entries);
  DictionaryReplacement(std::vector<DictionaryEntry> entries, const IcuRegexFunctions& icu);
  ~DictionaryReplacement();
  DictionaryReplacement(const DictionaryReplacement&) = delete;
  DictionaryReplacement& operator=(const DictionaryReplacement&) = delete;

  const std::vector<DictionaryEntry>& entries() const noexcept { return entries_; }
  std::string apply(std::string_view text) const;

 private:
  struct Prepared;
  std::vector<DictionaryEntry> entries_;
  const IcuRegexFunctions& icu_;
  std::unique_ptr<const Prepared> prepared_;
};

std::string applyDictionaryTerms(std::string_view text, const std::vector<DictionaryEntry>& entries);
std::string applyDictionaryTerms(std::string_view text, const std::vector<DictionaryEntry>& entries,
                                 const IcuRegexFunctions& icu);

}  // namespace murmurquill
