#pragma once
// The dictionary's UTF-16 text helpers and the before/after excerpt of a learned entry.
//
// 1. `trimWhitespace` drops leading and trailing units for which the C library's `iswspace` holds.
// 2. `lowercaseInvariant` lower-cases with the invariant locale's simple mapping (length kept);
//    it throws `DictionaryError::invalidArgument` when the mapping fails.
// 3. `containsIgnoringCase` ignores case and accents for the user's locale; an empty query is
//    always contained, a non-empty one never in an empty text; a failing search answers false.
// 4. `learnedEvidence` never throws: an entry that is not learned, evidence that is missing,
//    unreadable, unchanged or longer than 2000 units gives the empty record.
// All functions are thread-safe.

#include <string>
#include <string_view>
#include <vector>

#include "Services/Dictionary/DictionaryRecords.h"

namespace murmurquill {

struct LearnedEvidenceSegment {
  std::u16string text;
  bool highlighted = false;  // an occurrence of the learned term

  friend bool operator==(const LearnedEvidenceSegment&, const LearnedEvidenceSegment&) = default;
};

struct LearnedEvidence {
  std::u16string originalText;
  std::u16string correctedText;
  std::u16string heardAs;
  std::u16string before;
  std::u16string removed;
  std::u16string inserted;
  std::u16string after;
  std::string dictatedAt;  // as stored
  std::vector<LearnedEvidenceSegment> afterSegments;

  bool empty() const noexcept { return originalText.empty() && correctedText.empty(); }
  friend bool operator==(const LearnedEvidence&, const LearnedEvidence&) = default;
};

std::u16string trimWhitespace(std::u16string_view text);
std::u16string lowercaseInvariant(std::u16string_view text);
bool containsIgnoringCase(std::u16string_view text, std::u16string_view query);

LearnedEvidence learnedEvidence(const DictionaryEntry& entry) noexcept;

// The longest learned texts that are compared; longer ones give no evidence.
inline constexpr std::size_t kMaxEvidenceTextLength = 2000;

}  // namespace murmurquill
